// Ondrix: the window. Files named on the command line join the play list.
#include <clocale>

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "app/UnitMain.h"
#include "media/startup/MediaStartup.h"
#include "platform/QtMainThread.h"

int main(int argc, char** argv)
{
    TMediaStartup startup;
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TQtDispatcher dispatcher;
    TfrmMain frmMain;
    frmMain.show();
    const QStringList files = QApplication::arguments().mid(1);
    if (!files.isEmpty())
        QTimer::singleShot(0, &frmMain, [&frmMain, files] { frmMain.AddFiles(files); });
    return app.exec();
}
