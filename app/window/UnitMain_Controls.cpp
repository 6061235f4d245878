// The window's controls at the design's sizes, the play button's picture and state, and
// the note in the status line: what every concern of the window draws with.
#include "app/window/UnitMain.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <QBitmap>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "app/trim/UnitFunction.h"
#include "app/window/Dialogs.h"
#include "platform/FileSystem.h"
#include "app/window/UnitMain_Shared.h"

using namespace UnitMainParts;

namespace {

// A file in the folder by its name in any letter case: the code and the file system
// need not agree on it.
QString FileAnyCase(const QString& Folder, const QString& Name)
{
    const QString exact = Folder + Name;
    if (QFileInfo::exists(exact))
        return exact;
    for (const QString& file : QDir(Folder).entryList(QDir::Files))
        if (file.compare(Name, Qt::CaseInsensitive) == 0)
            return Folder + file;
    return exact;
}

} // namespace

int TfrmMain::Scaled(int Value) const
{
    return RoundEven(Value * FScale);
}

void TfrmMain::Place(QWidget* Control, int Left, int Top, int Width, int Height, int Anchors)
{
    QWidget* parent = Control->parentWidget();
    const QRect r(Scaled(Left), Scaled(Top), Width < 0 ? Control->sizeHint().width() : Scaled(Width),
                  Height < 0 ? Control->sizeHint().height() : Scaled(Height));
    Control->setGeometry(r);
    auto a = std::make_unique<TAnchored>();
    a->Control = Control;
    a->Design = r;
    a->ParentDesign = parent == this ? QSize(Scaled(DesignWidth), Scaled(DesignHeight)) : parent->size();
    a->Anchors = Anchors;
    FAnchored.push_back(std::move(a));
}

QPushButton* TfrmMain::NewButton(const QString& Text, int Left, int Top, int Width, int Height, int Anchors)
{
    auto* b = new QPushButton(Text, this);
    b->setFocusPolicy(Qt::NoFocus);
    Place(b, Left, Top, Width, Height, Anchors);
    return b;
}

void TfrmMain::ShowNote(const QString& Text)
{
    labState->setText(Text);
    labState->setToolTip(Text);
}

bool TfrmMain::SetPlayPicture(const QString& Name, const QString& Hint)
{
    const QString path = FileAnyCase(ToQString(ExeFolder()) + "ondrix/", Name);
    QImage image;
    if (!image.load(path, "BMP")) {
        const int err = QFileInfo::exists(path) ? 0 : ENOENT;
        FDialogs->Message(this, QStringLiteral("Cannot open file \"%1\". %2")
                                    .arg(path, err ? QString::fromLocal8Bit(std::strerror(err))
                                                   : QStringLiteral("The picture cannot be read.")));
        return false;
    }
    // The bottom-left pixel names the colour shown transparent.
    QPixmap pm = QPixmap::fromImage(image);
    pm.setMask(pm.createMaskFromColor(image.pixelColor(0, image.height() - 1), Qt::MaskInColor));
    bbPlay->setIcon(QIcon(pm));
    bbPlay->setToolTip(Hint);
    FPlayPicture = Name.toLower();
    return true;
}

void TfrmMain::HoldAtEnd()
{
    FFPlayer.Pause();
    SetPlayPicture("play.bmp", "Play (Space)");
    FPlayTag = 2;
    FPreviewTag = 1;
    FEndHeld = true;
}
