// The span panel's saves: the spans of one file or of the whole play list, several
// files at a time, with their progress in the play list; and the cut lists.
#include "app/window/SpanPanel.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/trim/UnitFunction.h"
#include "app/window/Dialogs.h"
#include "app/window/UnitMain_Shared.h"
#include "media/span/CutList.h"
#include "platform/FileSystem.h"

using namespace UnitMainParts;

namespace {

const char* const CutListFilter = "Cut list|*.JSON";

// Counted from 1 as the save dialog's filter lists them.
constexpr int Mp3Type = 2;
constexpr int H264Type = 3;
constexpr int OriginalType = 4;

// The name the save of a file's spans proposes: what its outputs are named after, so the
// source's name with the spans' names or numbers after it apart ("clip.mp4": clip-1.mp4,
// clip-2.mp4), and with what tells the one output from the source otherwise.
QString SpansSaveName(const rInputStreamInfo& Entry, const std::vector<TNamedSpan>& Spans, TSpanSaveMode Mode,
                      int Type)
{
    const QFileInfo source(ToQString(Entry.FileName));
    const QString base = source.completeBaseName();
    const QString extension = Type == Mp3Type ? QStringLiteral(".mp3") : QStringLiteral(".mp4");
    if (Mode == TSpanSaveMode::Joined)
        return base + QStringLiteral(" joined") + extension;
    if (Mode == TSpanSaveMode::CutOut)
        return base + QStringLiteral(" cut") + extension;
    if (Spans.size() == 1) {
        // A single span is written under the name chosen itself.
        std::vector<TPathFileName> used;
        return QFileInfo(ToQString(SpanOutputName(ToPath(base + extension), Spans.front(), 1, used))).fileName();
    }
    return base + extension;
}

// The output of a file saved with the play list: its own name in Folder, in the type's
// extension (the source's codecs keep a Matroska or QuickTime container).
TPathFileName OutputInFolder(const QString& Folder, const TPathFileName& Source, int Type)
{
    const QFileInfo source(ToQString(Source));
    QString ext = Type == Mp3Type ? QStringLiteral("mp3") : QStringLiteral("mp4");
    const QString own = source.suffix().toLower();
    if (Type == OriginalType && (own == "mkv" || own == "mov"))
        ext = own;
    return ToPath(Folder + "/" + source.completeBaseName() + "." + ext);
}

} // namespace

void TSpanPanel::Started(bool Value)
{
    FRunOpen = Value;
    bbSaveSpans->setText(Value ? QStringLiteral("Stop") : QStringLiteral("Save..."));
    bbSaveSpans->setToolTip(Value ? QStringLiteral("Stop saving the spans") : QStringLiteral("Save the spans of this file"));
    bbAddSpan->setEnabled(!Value && CurrentSpans());
    acSavePlayList->setEnabled(!Value);
    // The progress bar takes the place of the whole-file box, as in a save of the marks.
    W.cbAll->setVisible(!Value);
    W.pbConvert->setVisible(Value);
    W.pbConvert->setRange(0, 100);
    W.pbConvert->setValue(0);
    if (Value)
        W.bbVideoSave->setEnabled(false);
    else
        W.UpdateSaveButton();
}

void TSpanPanel::ShowRunProgress()
{
    // The whole run: each file counts alike, an ended one as done.
    int sum = 0;
    for (int p : FPercents)
        sum += p;
    W.pbConvert->setValue(FPercents.empty() ? 0 : sum / static_cast<int>(FPercents.size()));
}

bool TSpanPanel::StartRun(std::vector<TSpanSaveFile> Files, int Jobs)
{
    // Every output is named and asked about before anything is written.
    QStringList existing;
    for (TSpanSaveFile& f : Files) {
        NameSpanOutputs(f);
        for (const TPathFileName& out : f.Outputs) {
            if (out == f.Source || SameFile(out, f.Source)) {
                W.FDialogs->Message(&W, QStringLiteral("\"%1\" is the file being saved from. Choose another name.")
                                            .arg(ToQString(out)));
                return false;
            }
            if (QFileInfo::exists(ToQString(out)))
                existing << ToQString(out);
        }
    }
    if (!existing.isEmpty() &&
        !W.FDialogs->Confirm(&W, QStringLiteral("%1 already exist%2:\r\n%3\r\nDo you want to replace %4?")
                                     .arg(existing.size() == 1 ? QStringLiteral("This file")
                                                               : QStringLiteral("%1 files").arg(existing.size()),
                                          existing.size() == 1 ? QStringLiteral("s") : QString(),
                                          existing.join("\r\n"),
                                          existing.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"))))
        return false;
    if (!W.Saver.LoadAVLib(ExeFolder() + u"LibAV")) {
        W.FDialogs->Message(&W, QString::fromStdString(W.Saver.LastErrMsg()));
        return false;
    }
    FRunFiles = Files;
    FPercents.assign(Files.size(), 0);
    FStates.clear();
    FSaved.clear();
    FFailed.clear();
    for (const rInputStreamInfo* entry : FRunEntries)
        FStates[entry] = QStringLiteral("waiting");
    Started(true);
    W.ShowNote(QStringLiteral("Saving the spans of %1").arg(Files.size() == 1 ? QStringLiteral("1 file")
                                                                               : QStringLiteral("%1 files").arg(Files.size())));
    RefreshPlayList();
    FSaver.Start(std::move(Files), Jobs);
    return true;
}

void TSpanPanel::SaveSpans()
{
    if (Saving() || W.Saving())
        return;
    rInputStreamInfo* entry = W.CurrentEntry();
    if (!entry)
        entry = W.SelectedOrFirst();
    if (!entry)
        return;
    if (entry->Spans.Empty()) {
        W.FDialogs->Message(&W, "There are no spans to save: mark a span (I, O) and add it to the list (A).");
        return;
    }
    const TSpanSaveMode mode = Mode();
    const std::vector<TNamedSpan> spans = entry->Spans.ForSave(mode);
    if (spans.empty()) {
        W.FDialogs->Message(&W, "The spans take the whole file: nothing is left to save.");
        return;
    }
    std::string error;
    if (!W.Saver.LoadAVLib(ExeFolder() + u"LibAV") || !W.Saver.CheckSource(entry->FileName, error)) {
        W.FDialogs->Message(&W, QString::fromStdString(error.empty() ? W.Saver.LastErrMsg() : error));
        return;
    }
    TSpanSaveFile file;
    QString note;
    // The question about files already there comes with the outputs' names: apart, the
    // name chosen is only what they are named after.
    W.FSaveNameProposal = SpansSaveName(*entry, spans, mode, W.FSaveFilterIndex);
    const bool chosen = W.ChooseOutput(*entry, file.Output, file.Format, file.KeepCodecs, note, false);
    W.FSaveNameProposal.clear();
    if (!chosen)
        return;
    file.Source = entry->FileName;
    file.AudioTrack = entry->AudioTrack;
    file.Spans = spans;
    file.Join = mode != TSpanSaveMode::Apart;
    FRunEntries = {entry};
    StartRun({file}, 1);
    SaveSessionNow();
}

void TSpanPanel::SavePlayListSpans()
{
    if (Saving() || W.Saving())
        return;
    std::vector<TSpanSaveFile> files;
    std::vector<const rInputStreamInfo*> entries;
    const TSpanSaveMode mode = Mode();
    for (int row = 0; row < W.FPlayList.Count(); ++row) {
        const rInputStreamInfo* entry = W.Entry(row);
        if (!entry->Spans.Empty() && !entry->Spans.ForSave(mode).empty())
            entries.push_back(entry);
    }
    if (entries.empty()) {
        W.FDialogs->Message(&W, "No file in the play list has spans to save: mark a span (I, O) and add it (A).");
        return;
    }
    // The dialog gives the folder and the type: each file keeps its own name in it.
    int type = W.FSaveFilterIndex;
    const QString chosen = W.FDialogs->SaveFile(&W, TfrmMain::SaveFilter, type);
    if (chosen.isEmpty())
        return;
    W.FSaveFilterIndex = type;
    const QString folder = QFileInfo(chosen).absolutePath();
    for (const rInputStreamInfo* entry : entries) {
        TSpanSaveFile f;
        f.Source = entry->FileName;
        f.AudioTrack = entry->AudioTrack;
        f.Spans = entry->Spans.ForSave(mode);
        f.Join = mode != TSpanSaveMode::Apart;
        f.KeepCodecs = type == OriginalType;
        f.Format = type == Mp3Type ? TTrimFormat::Mp3 : type == H264Type ? TTrimFormat::H264 : TTrimFormat::Mpeg4;
        f.Output = OutputInFolder(folder, entry->FileName, type);
        files.push_back(f);
    }
    FRunEntries = entries;
    StartRun(files, FJobs);
    SaveSessionNow();
}

void TSpanPanel::StopSaving()
{
    if (!Saving())
        return;
    FSaver.Stop();
    bbSaveSpans->setEnabled(false);
    W.ShowNote("Stopping the save of the spans");
}

void TSpanPanel::FileEnded(int File, const TSpanSaveResult& Result)
{
    if (File >= static_cast<int>(FRunFiles.size()))
        return;
    const TSpanSaveFile& f = FRunFiles[static_cast<size_t>(File)];
    const QString name = QFileInfo(ToQString(f.Source)).fileName();
    for (const TPathFileName& out : Result.Written)
        FSaved << ToQString(out);
    if (!Result.Saved)
        FFailed << QStringLiteral("%1: %2").arg(name, QString::fromStdString(Result.Message));
    if (File < static_cast<int>(FRunEntries.size()))
        FStates[FRunEntries[static_cast<size_t>(File)]] =
            Result.Saved ? QStringLiteral("saved") : Result.Stopped ? QStringLiteral("stopped") : QStringLiteral("failed");
    if (File < static_cast<int>(FPercents.size()))
        FPercents[static_cast<size_t>(File)] = 100;
    ShowRunProgress();
    RefreshPlayList();
}

void TSpanPanel::RunEnded()
{
    if (!FRunOpen || FSaver.Running())
        return;
    FSaver.Wait();
    Started(false);
    bbSaveSpans->setEnabled(true);
    QString summary;
    if (!FSaved.isEmpty())
        summary += QStringLiteral("Saved:\r\n") + FSaved.join("\r\n");
    if (!FFailed.isEmpty())
        summary += (summary.isEmpty() ? QString() : QStringLiteral("\r\n\r\n")) + QStringLiteral("Not saved:\r\n") +
                   FFailed.join("\r\n");
    FLastSummary = summary;
    W.ShowNote(QStringLiteral("Spans saved: %1 file%2, %3 not saved")
                   .arg(FSaved.size())
                   .arg(FSaved.size() == 1 ? "" : "s")
                   .arg(FFailed.size()));
    W.FDialogs->Information(&W, summary);
    FStates.clear();
    FRunEntries.clear();
    RefreshPlayList();
}

void TSpanPanel::SaveCutListAs()
{
    TCutList list;
    list.Format = W.FSaveFilterIndex == Mp3Type ? "mp3" : "mp4";
    const TSpanSaveMode mode = Mode();
    list.Joined = mode != TSpanSaveMode::Apart;
    // The spans as listed, cuts too: the list says they are cut out, and opened again
    // they are the cuts, not what was kept around them.
    list.CutOut = mode == TSpanSaveMode::CutOut;
    for (int row = 0; row < W.FPlayList.Count(); ++row) {
        const rInputStreamInfo* entry = W.Entry(row);
        // A file without spans would be saved whole by the list's reader.
        if (entry->Spans.Empty() || entry->Spans.ForSave(mode).empty())
            continue;
        TCutListFile file;
        file.Path = QString::fromStdU16String(entry->FileName).toStdString();
        for (const TNamedSpan& s : entry->Spans.Spans())
            file.Spans.push_back({s.StartMs, s.EndMs, s.Name});
        list.Files.push_back(file);
    }
    if (list.Files.empty()) {
        W.FDialogs->Message(&W, "No file in the play list has spans for a cut list.");
        return;
    }
    int filter = 1;
    // A list of one file is named after it; the list is a text, whatever the save's type.
    W.FSaveNameProposal = list.Files.size() == 1
                              ? QFileInfo(QString::fromStdString(list.Files.front().Path)).completeBaseName() +
                                    QStringLiteral(".json")
                              : QStringLiteral("cuts.json");
    QString name = W.FDialogs->SaveFile(&W, CutListFilter, filter);
    W.FSaveNameProposal.clear();
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().toLower() != "json")
        name += ".json";
    std::string error;
    if (!SaveCutList(name.toStdString(), list, error)) {
        W.FDialogs->Message(&W, QString::fromStdString(error));
        return;
    }
    W.ShowNote(QStringLiteral("Cut list saved to %1").arg(name));
}

void TSpanPanel::OpenCutList()
{
    const QStringList names = W.FDialogs->OpenFiles(&W, CutListFilter);
    if (names.isEmpty())
        return;
    TCutList list;
    std::string error;
    if (!LoadCutList(names.front().toStdString(), list, error)) {
        W.FDialogs->Message(&W, QString::fromStdString(error));
        return;
    }
    QStringList paths;
    for (const TCutListFile& f : list.Files)
        paths << QString::fromStdString(f.Path);
    W.AddFiles(paths, [this, list, name = names.front()] { CutListRead(list, name); });
}

void TSpanPanel::CutListRead(const TCutList& List, const QString& Name)
{
    QStringList refused;
    for (const TCutListFile& f : List.Files) {
        const int row = W.FPlayList.Find(ToPath(QFileInfo(QString::fromStdString(f.Path)).absoluteFilePath()));
        rInputStreamInfo* entry = W.Entry(row);
        if (!entry)
            continue;
        std::vector<TNamedSpan> spans;
        for (const TCutListSpan& s : f.Spans)
            spans.push_back({s.StartMs, s.EndMs, s.Name});
        std::string reason;
        if (!entry->Spans.Assign(spans, reason))
            refused << QString::fromStdString(f.Path + ": " + reason);
    }
    if (List.CutOut)
        cbSpanMode->setCurrentIndex(static_cast<int>(TSpanSaveMode::CutOut));
    else if (List.Joined)
        cbSpanMode->setCurrentIndex(*List.Joined ? static_cast<int>(TSpanSaveMode::Joined)
                                                 : static_cast<int>(TSpanSaveMode::Apart));
    if (List.Format == "mp3")
        W.FSaveFilterIndex = Mp3Type;
    else if (List.Format == "mp4" && W.FSaveFilterIndex == Mp3Type)
        W.FSaveFilterIndex = 1;
    if (!refused.isEmpty())
        W.FDialogs->Message(&W, refused.join("\r\n"));
    FShown = W.CurrentEntry();
    Fill();
    W.ShowNote(QStringLiteral("Cut list %1 opened").arg(Name));
    SaveSessionNow();
}
