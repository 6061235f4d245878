// What the window remembers between runs (its place and size, the last folders, the save
// type), the name it proposes for a save, and the save's time left and folder.
#include "app/window/TimesPanel.h"

#include <algorithm>

#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QCheckBox>
#include <QSettings>
#include <QUrl>

#include "app/trim/TimeLeft.h"
#include "app/window/TimeText.h"
#include "app/window/UnitMain_Shared.h"

using namespace UnitMainParts;

namespace {

// Settings keys.
const char* const GeometryKey = "window/geometry";
// The open folder and the save folder are stored under separate keys, so choosing sources never
// moves where the save dialog starts.
const char* const OpenFolderKey = "folders/open";
const char* const SaveFolderKey = "folders/save";
const char* const SaveTypeKey = "save/type";
// The save dialog's types, counted from 1 (see TfrmMain::SaveFilter).
constexpr int SaveTypes = 4;
// The filter index of the MP3 type: SuggestedSaveName gives an .mp3 extension only for this index,
// and an .mp4 one for every other type.
constexpr int Mp3SaveType = 2;

// The window's dialogs, starting where the user last opened and saved files (two
// folders kept apart: the sources often lie elsewhere than the cuts), with the save's
// name proposed, and the folders and the save type remembered for the next run.
class TRememberingDialogs : public TDialogs {
public:
    // AInner is held by reference and not owned, so the wrapped dialogs must outlive this object.
    // The two callbacks are called again each time the save dialog opens, so the folder and name
    // they give always match the entry at that moment.
    TRememberingDialogs(TDialogs& AInner, std::function<QString()> ASourceFolder, std::function<QString()> ASaveName)
        : FInner(AInner), FSourceFolder(std::move(ASourceFolder)), FSaveName(std::move(ASaveName))
    {
    }
    // Proposes the remembered open folder with no name, then stores the folder of the first chosen
    // file. A cancelled dialog returns an empty list and leaves the stored folder as it was.
    QStringList OpenFiles(QWidget* Parent, const QString& Filter) override
    {
        const auto settings = TfrmMain::OpenSettings();
        FInner.Propose(settings->value(OpenFolderKey).toString(), {});
        const QStringList files = FInner.OpenFiles(Parent, Filter);
        if (!files.isEmpty())
            settings->setValue(OpenFolderKey, QFileInfo(files.first()).absolutePath());
        return files;
    }
    // Starts in the last save folder, or in the source's folder when none is stored yet, as on a
    // first run. The folder and filter index are recorded only when a name is chosen, so
    // cancelling keeps both stored values.
    QString SaveFile(QWidget* Parent, const QString& Filter, int& FilterIndex) override
    {
        const auto settings = TfrmMain::OpenSettings();
        QString folder = settings->value(SaveFolderKey).toString();
        if (folder.isEmpty())
            folder = FSourceFolder();
        FInner.Propose(folder, FSaveName());
        const QString chosen = FInner.SaveFile(Parent, Filter, FilterIndex);
        if (!chosen.isEmpty()) {
            settings->setValue(SaveFolderKey, QFileInfo(chosen).absolutePath());
            settings->setValue(SaveTypeKey, FilterIndex);
        }
        return chosen;
    }
    // The remaining calls pass straight through to the wrapped dialogs.
    void Message(QWidget* Parent, const QString& Text) override { FInner.Message(Parent, Text); }
    void Information(QWidget* Parent, const QString& Text) override { FInner.Information(Parent, Text); }
    bool Confirm(QWidget* Parent, const QString& Text) override { return FInner.Confirm(Parent, Text); }
    bool OpenUrl(const QUrl& Url) override { return FInner.OpenUrl(Url); }
    void Propose(const QString& Folder, const QString& Name) override { FInner.Propose(Folder, Name); }

private:
    TDialogs& FInner;
    std::function<QString()> FSourceFolder;
    std::function<QString()> FSaveName;
};

QString Q(const std::string& Text)
{
    return QString::fromStdString(Text);
}

} // namespace

// Puts the remembering wrapper around the current dialogs. The wrapper is owned by FTimes and
// FDialogs then points into it, so FDialogs is valid only while FTimes->Dialogs lives.
void TfrmMain::RememberFolders()
{
    FTimes->Dialogs = std::make_unique<TRememberingDialogs>(
        *FDialogs,
        [this]() -> QString {
            // The source folder comes from the file on show, or else from the selected entry; it
            // is empty when there is neither.
            rInputStreamInfo* entry = CurrentEntry();
            if (!entry)
                entry = SelectedEntry();
            return entry ? QFileInfo(ToQString(entry->FileName)).absolutePath() : QString();
        },
        [this]() -> QString {
            // A proposal already set in FSaveNameProposal wins over the name derived from the
            // entry.
            if (!FSaveNameProposal.isEmpty())
                return FSaveNameProposal;
            rInputStreamInfo* entry = CurrentEntry();
            if (!entry)
                entry = SelectedEntry();
            return entry ? SuggestedSaveName(*entry) : QString();
        });
    FDialogs = FTimes->Dialogs.get();
}

// Each call opens its own user-scope store in the platform's native format. Callers keep it only
// for one function, and QSettings writes its changes when it is destroyed.
std::unique_ptr<QSettings> TfrmMain::OpenSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ondrix"),
                                       QStringLiteral("Ondrix"));
}

void TfrmMain::RestoreSettings()
{
    const auto settings = OpenSettings();
    const QByteArray geometry = settings->value(GeometryKey).toByteArray();
    // Stored geometry is used only when restoreGeometry accepts it, and FRestoredPlace then
    // records that the window's place came from the last run.
    if (!geometry.isEmpty() && restoreGeometry(geometry))
        FRestoredPlace = true;
    const int type = settings->value(SaveTypeKey).toInt();
    // A missing or unknown type reads as 0 or lies out of range and is ignored, so the default
    // index stays; a stored 5, for example, is outside 1..4 and is dropped.
    if (type >= 1 && type <= SaveTypes)
        FSaveFilterIndex = type;
}

// The folders are stored as the dialogs close, so only the geometry and the type are written here.
void TfrmMain::SaveSettings()
{
    const auto settings = OpenSettings();
    settings->setValue(GeometryKey, saveGeometry());
    settings->setValue(SaveTypeKey, FSaveFilterIndex);
}

QString TfrmMain::SuggestedSaveName(const rInputStreamInfo& Entry) const
{
    QString name = QFileInfo(ToQString(Entry.FileName)).completeBaseName();
    const TSpan span = TMarks::SpanOf(Entry);
    if (!cbAll->isChecked() && span.HasEnd())
        name += QStringLiteral(" %1-%2").arg(Q(FileTimeText(int64_t(span.StartMs) * 1000)),
                                              Q(FileTimeText(int64_t(span.EndMs) * 1000)));
    return name + (FSaveFilterIndex == Mp3SaveType ? QStringLiteral(".mp3") : QStringLiteral(".mp4"));
}

void TfrmMain::SaveStarted()
{
    // Starts the clock that ShowTimeLeft measures elapsed time against, so it must run before any
    // progress is reported.
    FTimes->SaveClock.start();
    bbShowFolder->hide();
    pbConvert->setFormat("%p%");
    pbConvert->setToolTip(QString());
}

void TfrmMain::ShowTimeLeft(int CurrentMs, int TotalMs)
{
    if (!FSaving)
        return;
    // A negative result means no estimate is available; the bar then shows only the percentage and
    // the tooltip is cleared.
    const int64_t left = TimeLeftMs(CurrentMs, TotalMs, FTimes->SaveClock.elapsed());
    // QProgressBar itself replaces %p% with the bar's percentage.
    const QString text = left >= 0 ? QStringLiteral("%p% \u00b7 %1 left").arg(Q(ClockText(left))) : QStringLiteral("%p%");
    pbConvert->setFormat(text);
    // The tooltip works out its own percentage: 30000 of 120000 ms gives 25. The value is clamped
    // to 0..100, and it is 0 when the total is unknown.
    pbConvert->setToolTip(left >= 0 ? QStringLiteral("%1%, %2 left")
                                          .arg(TotalMs > 0 ? std::clamp<int64_t>(int64_t(CurrentMs) * 100 / TotalMs, 0, 100) : 0)
                                          .arg(Q(ClockText(left)))
                                    : QString());
}

void TfrmMain::SaveFinished(bool Saved)
{
    if (!Saved) {
        // The line said where the file was going: after a failure it must not go on
        // saying so (the message, once closed, is gone).
        if (FTaskFailed && !FSaveStopped) {
            // Only the first line of the task's message reaches the status line: "Disk full\nwhile
            // writing" shows as "Not saved: Disk full".
            const QString why = QString::fromStdString(FTaskMessage).section('\n', 0, 0).trimmed();
            ShowNote(QStringLiteral("Not saved: %1").arg(why.isEmpty() ? QStringLiteral("the conversion failed") : why));
        }
        return;
    }
    // The folder of the saved file is kept for the Show Folder button.
    FTimes->SavedFolder = QFileInfo(ToQString(FOutputName)).absolutePath();
    bbShowFolder->setToolTip(QStringLiteral("Show the saved file in its folder (%1)").arg(FTimes->SavedFolder));
    bbShowFolder->show();
}

void TfrmMain::bbShowFolderClick()
{
    // Does nothing until a save has succeeded and set the folder.
    if (!FTimes->SavedFolder.isEmpty())
        FDialogs->OpenUrl(QUrl::fromLocalFile(FTimes->SavedFolder));
}
