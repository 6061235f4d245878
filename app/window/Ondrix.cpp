// Ondrix: the window. Files named on the command line join the play list.
#include <clocale>
#include <cstring>
#include <iostream>

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "app/window/UnitMain.h"
#include "app/window/SpanPanel.h"
#include "media/convert/component/ConvertComponent.h"
#include "media/startup/MediaStartup.h"
#include "platform/QtMainThread.h"

namespace {

const char* const WindowUsage =
    "Usage: ondrix [FILE]...\n"
    "Cut a span out of a video or audio file and save it as MP4 (MPEG-4 video, MP3 sound) or MP3.\n"
    "\n"
    "Each FILE joins the play list. Play a file in the window, mark the span with Set Start and\n"
    "Set End at the picture on show, and save it with Save Video (or the whole file with Save\n"
    "the Whole ticked).\n"
    "\n"
    "Options:\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Keys:\n"
    "  Space        play / pause\n"
    "  I, O         Set Start, Set End\n"
    "  Left, Right  one picture back / forward (while paused)\n"
    "  Home, End    go to the start mark / the end mark\n"
    "  A            add the marked span to the file's span list\n"
    "  F2           rename the selected span\n"
    "  Delete       remove the selected span (the span list has the focus) or file\n"
    "  Esc          stop a save\n"
    "\n"
    "The same saves are made from a terminal with ondrix-cli(1).\n";

} // namespace

int main(int argc, char** argv)
{
    // Answered before any display is needed, so they work from a terminal, a package
    // build or a desktop without X.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << WindowUsage;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "ondrix " << ConverterVersion << "\n";
            return 0;
        }
    }
    TMediaStartup startup;
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TQtDispatcher dispatcher;
    TfrmMain frmMain;
    frmMain.show();
    // The play list, marks and spans of the last session come back first; files named on
    // the command line join them.
    frmMain.SpanPanel()->RestoreSession();
    QStringList files = QApplication::arguments().mid(1);
    files.removeAll(QStringLiteral("--"));
    if (!files.isEmpty())
        QTimer::singleShot(0, &frmMain, [&frmMain, files] { frmMain.AddFiles(files); });
    return app.exec();
}
