// The spans of the window's play list on a real X server: the span list under the play
// list with its keys, the saves of spans joined, apart and cut out (checked picture for
// picture as the command line's), the whole play list at once, cut lists read and written
// by the window and the command line, and the session kept across a restart.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QHeaderView>
#include <QTreeWidget>

#include "app/window/Dialogs.h"
#include "app/window/Session.h"
#include "app/window/UnitMain.h"
#include "app/window/SpanPanel.h"
#include "media/span/CutList.h"
#include "media/startup/MediaStartup.h"
#include "platform/QtMainThread.h"
#include "tests/app/SpanChecks.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class TAnswers : public TDialogs {
public:
    QList<QStringList> OpenAnswers;
    struct TSaveAnswer {
        QString Name;
        int Filter;
    };
    QList<TSaveAnswer> SaveAnswers;
    QList<int> ShownSaveFilters;
    QStringList Messages, Informations, Questions;
    QList<bool> ConfirmAnswers;

    QStringList OpenFiles(QWidget*, const QString&) override
    {
        return OpenAnswers.isEmpty() ? QStringList() : OpenAnswers.takeFirst();
    }
    QString SaveFile(QWidget*, const QString&, int& FilterIndex) override
    {
        ShownSaveFilters << FilterIndex;
        if (SaveAnswers.isEmpty())
            return {};
        const TSaveAnswer a = SaveAnswers.takeFirst();
        FilterIndex = a.Filter;
        return a.Name;
    }
    void Message(QWidget*, const QString& Text) override { Messages << Text; }
    void Information(QWidget*, const QString& Text) override { Informations << Text; }
    bool Confirm(QWidget*, const QString& Text) override
    {
        Questions << Text;
        return ConfirmAnswers.isEmpty() ? false : ConfirmAnswers.takeFirst();
    }
    bool OpenUrl(const QUrl&) override { return true; }
    // The name each save dialog came up with.
    QStringList ProposedNames;
    void Propose(const QString&, const QString& Name) override { ProposedNames << Name; }
};

QString Q(const std::string& S)
{
    return QString::fromStdString(S);
}

// A span in the list's form from seconds; End < 0: to the end of the file.
TNamedSpan SpanOf(double Start, double End, const char* Name = "")
{
    return {static_cast<int32_t>(std::lround(Start * 1000)), End < 0 ? -1 : static_cast<int32_t>(std::lround(End * 1000)),
            Name};
}

// What "ondrix-cli trim --cuts LIST -o OUTPUT" saves against the pictures it should hold;
// empty when they agree.
std::string CliTrimFault(const std::string& List, const std::string& Output, const std::vector<TPictureSpan>& Pictures)
{
    const TCommandResult r =
        RunCommand(ShellQuote(BinPath("ondrix-cli")) + " trim --cuts " + ShellQuote(List) + " -o " + ShellQuote(Output));
    if (r.Status != 0)
        return "ondrix-cli trim failed: " + r.Err;
    const TPlayedMedia played = PlayMedia(Output);
    const TPlayedStream* video = played.Opened ? played.Find(AVMEDIA_TYPE_VIDEO) : nullptr;
    if (!video)
        return Output + ": no pictures read";
    return PicturesFault(*video, Pictures);
}

struct TSaveCase {
    const char* What;
    TSpanSaveMode Mode;
    int Filter;   // the save dialog's type, from 1
    std::vector<TNamedSpan> Spans;
    // Each output's name in the scratch folder with the pictures it holds.
    std::vector<std::pair<std::string, std::vector<TPictureSpan>>> Outputs;
    bool Sound;   // the joins' sound is measured
    bool PicturesExact;   // a coded type: every picture where the marks put it
};

// The files given to the window are read on a thread of their own: they are all in once
// it is adding none.
void WaitAdded(TfrmMain& W)
{
    QTRY_VERIFY_WITH_TIMEOUT(!W.Adding(), 30000);
}

} // namespace

class WindowSpansTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void theSpanListFollowsTheMarksAndTheKeys();
    void savesSpansJoinedApartAndCutOut();
    void spansApartAskOnlyAboutTheFilesTheyWrite();
    void theSaveDialogsProposeNamesForWhatTheyWrite();
    void aLongNameLeavesItsSpansInSightInThePlayList();
    void theOriginalFormatJoinsAndCutsOutExactly();
    void thePlayListSavesEveryFilesSpansWithASummary();
    void stopLeavesNoFileAndTheWindowAnswersMeanwhile();
    void cutListsGoBetweenTheWindowAndTheCommandLine();
    void aCutListOfCutsKeepsTheCuts();
    void aSessionComesBackAfterARestart();
    void screenshots();

private:
    TfrmMain& Window() { return *FWindow; }
    TSpanPanel& Panel() { return *FWindow->SpanPanel(); }
    void NewWindow();
    // Adds a file and the spans as the user would: the marks, then A.
    void AddWithSpans(const std::string& File, const std::vector<TNamedSpan>& Spans);
    void WaitForSpans();
    void SeekTo(int64_t Us);

    std::unique_ptr<TQtDispatcher> FDispatcher;
    std::unique_ptr<TScratchDir> FScratch;
    std::unique_ptr<TAnswers> FDialogs;
    std::unique_ptr<TfrmMain> FWindow;
    std::string FClip;   // 20 s of frame-numbered pictures, a tone stepping each second
};

void WindowSpansTest::initTestCase()
{
    FDispatcher = std::make_unique<TQtDispatcher>();
    FScratch = std::make_unique<TScratchDir>("ondrix-window-spans");
    // The user's own settings stay untouched.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(FScratch->Path("settings")));
    LoadTestLibraries();
    FClip = FScratch->Path("clip.mp4");
    fs::copy_file(MadeMedia("clip20.mp4", ClipRecipe(20, 160, 120)), FClip);
}

void WindowSpansTest::NewWindow()
{
    FWindow.reset();
    FDialogs = std::make_unique<TAnswers>();
    FWindow = std::make_unique<TfrmMain>(FDialogs.get());
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    FWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
}

void WindowSpansTest::init()
{
    TfrmMain::OpenSettings()->clear();
    NewWindow();
}

void WindowSpansTest::cleanup()
{
    FWindow.reset();
    // The outputs of one case stay out of the next.
    for (const auto& entry : fs::directory_iterator(FScratch->Path()))
        if (entry.path().filename() != "clip.mp4" && entry.path().filename() != "data")
            fs::remove_all(entry.path());
}

void WindowSpansTest::AddWithSpans(const std::string& File, const std::vector<TNamedSpan>& Spans)
{
    TfrmMain& w = Window();
    w.AddFiles({Q(File)});
    WaitAdded(w);
    const int row = w.lvInputFiles->topLevelItemCount() - 1;
    w.SelectRow(row);
    rInputStreamInfo* entry = w.Entry(row);
    QVERIFY(entry);
    for (const TNamedSpan& s : Spans) {
        entry->TrimStart = s.StartMs;
        entry->TrimLength = s.EndMs < 0 ? 20000 - s.StartMs : s.EndMs - s.StartMs;
        QTest::keyClick(&w, Qt::Key_A);
        // An open end is what a cut list gives; the marks always have one.
        if (s.EndMs < 0 || !s.Name.empty()) {
            std::string reason;
            for (int i = 0; i < entry->Spans.Count(); ++i)
                if (entry->Spans.At(i).StartMs == s.StartMs) {
                    if (s.EndMs < 0)
                        QVERIFY(entry->Spans.Remark(i, s.StartMs, -1, reason) >= 0);
                    Panel().RenameSpan(i, Q(s.Name));
                }
        }
    }
    QCOMPARE(entry->Spans.Count(), static_cast<int>(Spans.size()));
}

void WindowSpansTest::WaitForSpans()
{
    QTRY_VERIFY_WITH_TIMEOUT(!Panel().Saving(), 300000);
}

void WindowSpansTest::SeekTo(int64_t Us)
{
    TfrmMain& w = Window();
    w.FFPlayer.Seek(Us);
    QTRY_VERIFY2_WITH_TIMEOUT(w.Position() <= Us + 1000 && w.Position() > Us - 200000,
                              qPrintable(QString("at %1 for %2").arg(w.Position()).arg(Us)), 20000);
}

// ---------------------------------------------------------------------------------------

void WindowSpansTest::theSpanListFollowsTheMarksAndTheKeys()
{
    TfrmMain& w = Window();
    TSpanPanel& p = Panel();
    // No file, no list: the play list keeps its room.
    QVERIFY(!p.isVisible());
    w.AddFiles({Q(FClip)});
    WaitAdded(w);
    QVERIFY(p.isVisible());
    QVERIFY(w.lvInputFiles->geometry().bottom() < p.geometry().top());
    QTest::mouseClick(w.bbPlay, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 200000, 10000);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Paused(), 5000);

    // A before any end is marked adds nothing and says why.
    QTest::keyClick(&w, Qt::Key_A);
    QCOMPARE(p.lvSpans->topLevelItemCount(), 0);
    QVERIFY(w.labState->text().contains("Mark a start and an end first"));

    auto mark = [&](int64_t StartUs, int64_t EndUs) {
        SeekTo(StartUs);
        QTest::keyClick(&w, Qt::Key_I);
        SeekTo(EndUs);
        QTest::keyClick(&w, Qt::Key_O);
    };
    mark(6000000, 8000000);
    QTest::keyClick(&w, Qt::Key_A);
    mark(2000000, 4000000);
    QTest::keyClick(&w, Qt::Key_A);
    // In order of time, each with its number and times; the play list says so.
    QCOMPARE(p.lvSpans->topLevelItemCount(), 2);
    QCOMPARE(p.lvSpans->topLevelItem(0)->text(0), QString("1"));
    QCOMPARE(p.lvSpans->topLevelItem(0)->text(1), QString("0:02.000"));
    QCOMPARE(p.lvSpans->topLevelItem(0)->text(2), QString("0:04.000"));
    QCOMPARE(p.lvSpans->topLevelItem(1)->text(1), QString("0:06.000"));
    QCOMPARE(w.lvInputFiles->topLevelItem(0)->text(0), QString("clip.mp4  (2 spans)"));
    // The same span again overlaps and is refused.
    QTest::keyClick(&w, Qt::Key_A);
    QCOMPARE(p.lvSpans->topLevelItemCount(), 2);
    QVERIFY2(w.labState->text().contains("overlaps"), qPrintable(w.labState->text()));

    // A click selects the second span and moves the marks to it.
    const QRect second = p.lvSpans->visualItemRect(p.lvSpans->topLevelItem(1));
    QTest::mouseClick(p.lvSpans->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(p.CurrentSpans()->Selected(), 1);
    QCOMPARE(w.CurrentEntry()->TrimStart, 6000);
    QCOMPARE(w.CurrentEntry()->TrimLength, 2000);
    // And the picture goes to the span's start.
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 5960000 && w.Position() <= 6000000, 20000);
    // Marking again moves it: a new end at 9 s.
    SeekTo(9000000);
    QTest::keyClick(&w, Qt::Key_O);
    QCOMPARE(p.lvSpans->topLevelItem(1)->text(2), QString("0:09.000"));
    QCOMPARE(p.CurrentSpans()->At(1), (TNamedSpan{6000, 9000, ""}));

    // F2 names it in place.
    QTest::keyClick(&w, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    QVERIFY(editor && editor != p.lvSpans);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "interview");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(p.CurrentSpans()->At(1).Name, std::string("interview"));
    QCOMPARE(p.lvSpans->topLevelItem(1)->text(0), QString("interview"));

    // Delete with the span list in focus takes the span, not the file.
    QTest::mouseClick(p.lvSpans->viewport(), Qt::LeftButton, {}, p.lvSpans->visualItemRect(p.lvSpans->topLevelItem(0)).center());
    QCOMPARE(p.CurrentSpans()->Selected(), 0);
    QVERIFY(p.lvSpans->hasFocus());
    QTest::keyClick(&w, Qt::Key_Delete);
    QCOMPARE(p.lvSpans->topLevelItemCount(), 1);
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 1);
    QCOMPARE(w.lvInputFiles->topLevelItem(0)->text(0), QString("clip.mp4  (1 span)"));
    QCOMPARE(p.CurrentSpans()->At(0).Name, std::string("interview"));
}

void WindowSpansTest::savesSpansJoinedApartAndCutOut()
{
    // Marks as the command line's test of joins has them: 10.5 s lies inside picture 262,
    // 4.5 s inside picture 112, the first one left out of a span ending there. The window
    // joins in order of time.
    const std::vector<TNamedSpan> three = {SpanOf(10.5, 11.5), SpanOf(2, 4.5, "intro"), SpanOf(6.52, 8)};
    const std::vector<TPictureSpan> joined = {{50, 62}, {163, 37}, {262, 25}};
    const TSaveCase cases[] = {
        {"joined, MPEG-4", TSpanSaveMode::Joined, 1, three, {{"joined.mp4", joined}}, true, true},
        {"joined, H.264", TSpanSaveMode::Joined, 3, three, {{"joined.mp4", joined}}, false, true},
        {"apart: named after the source and each span's name or number",
         TSpanSaveMode::Apart,
         1,
         three,
         {{"part-intro.mp4", {{50, 62}}}, {"part-2.mp4", {{163, 37}}}, {"part-3.mp4", {{262, 25}}}},
         false,
         true},
        {"cut out: the start and the end taken away",
         TSpanSaveMode::CutOut,
         1,
         {SpanOf(2, 4.5), SpanOf(10.5, -1)},
         {{"kept.mp4", {{0, 50}, {112, 150}}}},
         true,
         true},
        // The source's codecs, spans apart: whole groups copied, the ends coded again.
        {"apart, original format",
         TSpanSaveMode::Apart,
         4,
         {SpanOf(2, 4.5), SpanOf(6.52, 8)},
         {{"orig-1.mp4", {{50, 62}}}, {"orig-2.mp4", {{163, 37}}}},
         false,
         true},
    };
    for (const TSaveCase& c : cases) {
        NewWindow();
        AddWithSpans(FClip, c.Spans);
        Panel().SetMode(c.Mode);
        const std::string first = c.Outputs.front().first;
        const std::string base = c.Mode == TSpanSaveMode::Apart ? first.substr(0, first.find('-')) + ".mp4" : first;
        FDialogs->SaveAnswers << TAnswers::TSaveAnswer{Q(FScratch->Path(base)), c.Filter};
        Panel().SaveSpans();
        QVERIFY2(Panel().Saving(), c.What);
        WaitForSpans();
        QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
        QCOMPARE(FDialogs->Informations.size(), 1);
        QVERIFY2(!FDialogs->Informations[0].contains("Not saved"), qPrintable(FDialogs->Informations[0]));
        for (const auto& [name, pictures] : c.Outputs) {
            QVERIFY2(FDialogs->Informations[0].contains(Q(FScratch->Path(name))), qPrintable(FDialogs->Informations[0]));
            const TPlayedMedia played = PlayMedia(FScratch->Path(name));
            QVERIFY2(played.Opened, qPrintable(Q(name)));
            const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
            QVERIFY2(video, qPrintable(Q(name)));
            const std::string fault = PicturesFault(*video, pictures);
            QVERIFY2(fault.empty(), qPrintable(Q(std::string(c.What) + ": " + name + ": " + fault)));
            if (c.Sound) {
                const std::string sound = ContinuousSoundFault(played, pictures);
                QVERIFY2(sound.empty(), qPrintable(Q(std::string(c.What) + ": " + sound)));
            }
        }
        // The work files of the join are gone; apart, no file takes the chosen name.
        for (const auto& entry : fs::directory_iterator(FScratch->Path()))
            QVERIFY2(entry.path().filename().string().front() != '.', qPrintable(Q(entry.path().string())));
        if (c.Mode == TSpanSaveMode::Apart)
            QVERIFY(!fs::exists(FScratch->Path(base)));
        cleanup();
    }
}

// Apart, the name chosen is only what the outputs are named after: a file of that name is
// none of the save's business, the outputs that are there already are.
void WindowSpansTest::spansApartAskOnlyAboutTheFilesTheyWrite()
{
    AddWithSpans(FClip, {SpanOf(2, 3), SpanOf(5, 6)});
    Panel().SetMode(TSpanSaveMode::Apart);
    const std::string base = FScratch->Path("part.mp4");
    const std::string second = FScratch->Path("part-2.mp4");
    std::ofstream(base) << "not these spans";
    std::ofstream(second) << "an older save";

    // No: nothing is written, and the one question named the output that is there.
    FDialogs->SaveAnswers << TAnswers::TSaveAnswer{Q(base), 1};
    FDialogs->ConfirmAnswers << false;
    Panel().SaveSpans();
    QVERIFY(!Panel().Saving());
    QCOMPARE(FDialogs->Questions.size(), 1);
    QVERIFY2(FDialogs->Questions[0].contains(Q(second)) && !FDialogs->Questions[0].contains(Q(base)),
             qPrintable(FDialogs->Questions[0]));
    QVERIFY(!fs::exists(FScratch->Path("part-1.mp4")));

    // Yes: the spans replace it, and the file of the chosen name stays as it was.
    FDialogs->Questions.clear();
    FDialogs->SaveAnswers << TAnswers::TSaveAnswer{Q(base), 1};
    FDialogs->ConfirmAnswers << true;
    Panel().SaveSpans();
    QVERIFY(Panel().Saving());
    WaitForSpans();
    QCOMPARE(FDialogs->Questions.size(), 1);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    for (const std::string& out : {FScratch->Path("part-1.mp4"), second})
        QVERIFY2(PlayMedia(out).Opened, out.c_str());
    std::ifstream kept(base);
    std::string text;
    std::getline(kept, text);
    QCOMPARE(text, std::string("not these spans"));
}

// The spans' save and the cut list propose names of their own, not the marked span's
// (whose times would name files that hold other spans, and a cut list ".mp4").
void WindowSpansTest::theSaveDialogsProposeNamesForWhatTheyWrite()
{
    AddWithSpans(FClip, {SpanOf(2, 3), SpanOf(5, 6)});
    TfrmMain& w = Window();
    rInputStreamInfo* entry = w.SelectedEntry();
    QVERIFY(entry);
    entry->TrimStart = 8000;
    entry->TrimLength = 1000;
    const struct {
        TSpanSaveMode Mode;
        const char* Proposed;
    } cases[] = {
        {TSpanSaveMode::Apart, "clip.mp4"},   // written as clip-1.mp4, clip-2.mp4
        {TSpanSaveMode::Joined, "clip joined.mp4"},
        {TSpanSaveMode::CutOut, "clip cut.mp4"},
    };
    for (const auto& c : cases) {
        Panel().SetMode(c.Mode);
        Panel().SaveSpans();   // cancelled
        QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
        QCOMPARE(FDialogs->ProposedNames.size(), 1);
        QCOMPARE(FDialogs->ProposedNames.takeFirst(), QString(c.Proposed));
    }
    Panel().SaveCutListAs();
    QCOMPARE(FDialogs->ProposedNames.size(), 1);
    QCOMPARE(FDialogs->ProposedNames.takeFirst(), QString("clip.json"));
    // The dialog that only gives a folder proposes what it always did.
    Panel().SavePlayListSpans();
    QCOMPARE(FDialogs->ProposedNames.size(), 1);
    QCOMPARE(FDialogs->ProposedNames.takeFirst(), QString("clip 0m08.000-0m09.000.mp4"));
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
}

// At the window's least size, the end of a play list row (the spans, a save's state) still
// shows when the file's name is longer than the list is wide.
void WindowSpansTest::aLongNameLeavesItsSpansInSightInThePlayList()
{
    const std::string file = FScratch->Path("a rather long name for a holiday clip.mp4");
    fs::copy_file(FClip, file);
    AddWithSpans(file, {SpanOf(2, 3), SpanOf(5, 6)});
    TfrmMain& w = Window();
    w.resize(w.minimumSize());
    QTRY_COMPARE_WITH_TIMEOUT(w.size(), w.minimumSize(), 5000);
    QTreeWidget* list = w.lvInputFiles;
    const QString text = list->topLevelItem(0)->text(0);
    QVERIFY2(text.endsWith("(2 spans)"), qPrintable(text));
    // The text as the list draws it in its first column, less the cell's margins.
    const QString shown =
        list->fontMetrics().elidedText(text, list->textElideMode(), list->header()->sectionSize(0) - 8);
    QVERIFY2(shown != text, "the name fits: the case shows nothing");
    QVERIFY2(shown.endsWith("2 spans)"), qPrintable(shown));
}

// The source's codecs joined and cut out: one exact cut writes the spans one after the
// other into the output, each span's pictures where the marks put them.
void WindowSpansTest::theOriginalFormatJoinsAndCutsOutExactly()
{
    AddWithSpans(FClip, {SpanOf(2, 3), SpanOf(5.5, 6.52)});
    const struct {
        TSpanSaveMode Mode;
        const char* Name;
        std::vector<TPictureSpan> Pictures;
    } cases[] = {
        {TSpanSaveMode::Joined, "orig-joined.mp4", {{50, 25}, {137, 26}}},
        {TSpanSaveMode::CutOut, "orig-cut.mp4", {{0, 50}, {75, 62}, {163, 337}}},
    };
    for (const auto& c : cases) {
        Panel().SetMode(c.Mode);
        FDialogs->SaveAnswers << TAnswers::TSaveAnswer{Q(FScratch->Path(c.Name)), 4};
        Panel().SaveSpans();
        QVERIFY2(Panel().Saving(), c.Name);
        WaitForSpans();
        QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
        QCOMPARE(FDialogs->Informations.size(), 1);
        const QString summary = FDialogs->Informations.takeFirst();
        QVERIFY2(!summary.contains("Not saved") && summary.contains(Q(FScratch->Path(c.Name))), qPrintable(summary));
        const TPlayedMedia played = PlayMedia(FScratch->Path(c.Name));
        QVERIFY2(played.Opened, c.Name);
        QCOMPARE(played.Errors(), 0);
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        QVERIFY2(video, c.Name);
        QCOMPARE(video->CodecId, AV_CODEC_ID_MPEG4);
        const std::string fault = PicturesFault(*video, c.Pictures);
        QVERIFY2(fault.empty(), qPrintable(Q(std::string(c.Name) + ": " + fault)));
    }
}

void WindowSpansTest::thePlayListSavesEveryFilesSpansWithASummary()
{
    const std::string second = FScratch->Path("second.mp4");
    const std::string gone = FScratch->Path("gone.mp4");
    fs::copy_file(FClip, second);
    fs::copy_file(FClip, gone);
    AddWithSpans(FClip, {SpanOf(2, 4.5), SpanOf(6.52, 8)});
    AddWithSpans(second, {SpanOf(10.5, 11.5)});
    AddWithSpans(gone, {SpanOf(1, 2)});
    // A file without spans is left alone.
    const std::string plain = FScratch->Path("plain.mp4");
    fs::copy_file(FClip, plain);
    Window().AddFiles({Q(plain)});
    WaitAdded(Window());
    fs::remove(gone);
    fs::create_directories(FScratch->Path("out"));
    Panel().SetMode(TSpanSaveMode::Joined);
    Panel().SetJobs(2);
    // The dialog gives the folder and the type.
    FDialogs->SaveAnswers << TAnswers::TSaveAnswer{Q(FScratch->Path("out/any name.mp4")), 1};
    Panel().SavePlayListSpans();
    QVERIFY(Panel().Saving());
    // Each file shows how far it is in the play list.
    QTRY_VERIFY_WITH_TIMEOUT(Window().lvInputFiles->topLevelItem(0)->text(0).contains("%") ||
                                 Window().lvInputFiles->topLevelItem(0)->text(0).contains("saved"),
                             60000);
    WaitForSpans();
    QCOMPARE(FDialogs->Informations.size(), 1);
    const QString summary = FDialogs->Informations[0];
    QVERIFY2(summary.contains(Q(FScratch->Path("out/clip.mp4"))), qPrintable(summary));
    QVERIFY2(summary.contains(Q(FScratch->Path("out/second.mp4"))), qPrintable(summary));
    QVERIFY2(summary.contains("Not saved:\r\ngone.mp4: "), qPrintable(summary));
    QVERIFY2(!summary.contains("plain"), qPrintable(summary));
    QCOMPARE(Panel().LastSummary(), summary);
    struct {
        const char* Name;
        std::vector<TPictureSpan> Pictures;
    } outputs[] = {{"out/clip.mp4", {{50, 62}, {163, 37}}}, {"out/second.mp4", {{262, 25}}}};
    for (const auto& o : outputs) {
        const TPlayedMedia played = PlayMedia(FScratch->Path(o.Name));
        QVERIFY2(played.Opened, o.Name);
        const std::string fault = PicturesFault(*played.Find(AVMEDIA_TYPE_VIDEO), o.Pictures);
        QVERIFY2(fault.empty(), qPrintable(Q(std::string(o.Name) + ": " + fault)));
    }
    QVERIFY(!fs::exists(FScratch->Path("out/plain.mp4")));
    QVERIFY(!fs::exists(FScratch->Path("out/gone.mp4")));
    // The states go once the summary is read.
    QCOMPARE(Window().lvInputFiles->topLevelItem(0)->text(0), QString("clip.mp4  (2 spans)"));
}

void WindowSpansTest::stopLeavesNoFileAndTheWindowAnswersMeanwhile()
{
    // A minute at 640 x 480, twice: far more than the time the test takes to stop it.
    const std::string first = FScratch->Path("long-a.mp4");
    const std::string second = FScratch->Path("long-b.mp4");
    fs::copy_file(MadeMedia("window-spans-long.mp4", ClipRecipe(60, 640, 480)), first);
    fs::copy_file(first, second);
    AddWithSpans(first, {SpanOf(1, 30), SpanOf(31, 59)});
    AddWithSpans(second, {SpanOf(1, 59)});
    Panel().SetMode(TSpanSaveMode::Joined);
    Panel().SetJobs(1);
    fs::create_directories(FScratch->Path("out"));
    FDialogs->SaveAnswers << TAnswers::TSaveAnswer{Q(FScratch->Path("out/x.mp4")), 1};
    Panel().SavePlayListSpans();
    QVERIFY(Panel().Saving());
    // The save runs on its own threads: the window goes on answering, and shows it.
    QCOMPARE(Panel().bbSaveSpans->text(), QString("Stop"));
    QVERIFY(!Window().bbVideoSave->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(Window().lvInputFiles->topLevelItem(0)->text(0).contains("%"), 60000);
    QCOMPARE(Window().lvInputFiles->topLevelItem(1)->text(0), QString("long-b.mp4  (1 span)  waiting"));
    // Closing asks first; a no keeps the window and the save.
    QVERIFY(!Window().close());
    QVERIFY(Window().isVisible());
    QVERIFY(Panel().Saving());
    QCOMPARE(FDialogs->Questions.size(), 1);
    QVERIFY(FDialogs->Questions[0].startsWith("The spans are being saved. Stop"));
    // Esc stops it, as it stops a save of the marked span.
    QTest::keyClick(&Window(), Qt::Key_Escape);
    WaitForSpans();
    QCOMPARE(FDialogs->Informations.size(), 1);
    const QString summary = FDialogs->Informations[0];
    QVERIFY2(summary.startsWith("Not saved:\r\nlong-a.mp4: stopped\r\nlong-b.mp4: stopped"), qPrintable(summary));
    // Nothing of it is left: no output, no work file of the join.
    QVERIFY(fs::is_empty(FScratch->Path("out")));
    QCOMPARE(Panel().bbSaveSpans->text(), QString("Save..."));
    QVERIFY(Panel().bbSaveSpans->isEnabled());
}

void WindowSpansTest::cutListsGoBetweenTheWindowAndTheCommandLine()
{
    // Written by the window, read by "ondrix-cli trim --cuts".
    AddWithSpans(FClip, {SpanOf(10.5, 11.5, "late"), SpanOf(2, 4.5, "early")});
    Panel().SetMode(TSpanSaveMode::Joined);
    FDialogs->SaveAnswers << TAnswers::TSaveAnswer{Q(FScratch->Path("cuts")), 1};
    Panel().SaveCutListAs();
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    const std::string list = FScratch->Path("cuts.json");
    QVERIFY(fs::exists(list));
    const std::string fault = CliTrimFault(list, FScratch->Path("from-list.mp4"), {{50, 62}, {262, 25}});
    QVERIFY2(fault.empty(), fault.c_str());

    // Written for the command line (by hand, relative to its folder), opened by the window.
    NewWindow();
    const std::string text = R"({
  "ondrix-cuts": 1,
  "format": "mp3",
  "joined": false,
  "files": [
    { "path": "clip.mp4",
      "spans": [ { "start": 65000 }, { "start": 1000, "end": 2500, "name": "intro" } ] }
  ]
})";
    std::ofstream(FScratch->Path("hand.json")) << text;
    FDialogs->OpenAnswers << QStringList{Q(FScratch->Path("hand.json"))};
    Panel().OpenCutList();
    WaitAdded(Window());
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 1);
    Window().SelectRow(0);
    QCOMPARE(Panel().lvSpans->topLevelItemCount(), 2);
    QCOMPARE(Panel().lvSpans->topLevelItem(0)->text(0), QString("intro"));
    QCOMPARE(Panel().lvSpans->topLevelItem(0)->text(1), QString("0:01.000"));
    QCOMPARE(Panel().lvSpans->topLevelItem(1)->text(1), QString("1:05.000"));
    QCOMPARE(Panel().lvSpans->topLevelItem(1)->text(2), QString("end"));
    QCOMPARE(Panel().Mode(), TSpanSaveMode::Apart);
    // Its format is the save dialog's type next time.
    Panel().SaveSpans();
    QCOMPARE(FDialogs->ShownSaveFilters.last(), 2);

    // A list that is not one says where and why, and changes nothing.
    std::ofstream(FScratch->Path("bad.json")) << "{ \"ondrix-cuts\": 1, \"format\": \"ogg\", \"files\": [] }";
    FDialogs->OpenAnswers << QStringList{Q(FScratch->Path("bad.json"))};
    Panel().OpenCutList();
    QCOMPARE(FDialogs->Messages.size(), 1);
    QVERIFY2(FDialogs->Messages[0].contains("bad.json: line 1"), qPrintable(FDialogs->Messages[0]));
    QCOMPARE(Panel().lvSpans->topLevelItemCount(), 2);
}

// Saved while the spans are cut out, a list holds the cuts as listed and says they are
// cuts: opened again it shows them, and the command line keeps what lies around them.
void WindowSpansTest::aCutListOfCutsKeepsTheCuts()
{
    AddWithSpans(FClip, {SpanOf(2, 4.5, "advert"), SpanOf(10.5, -1)});
    Panel().SetMode(TSpanSaveMode::CutOut);
    FDialogs->SaveAnswers << TAnswers::TSaveAnswer{Q(FScratch->Path("cuts")), 1};
    Panel().SaveCutListAs();
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    const std::string list = FScratch->Path("cuts.json");

    NewWindow();
    FDialogs->OpenAnswers << QStringList{Q(list)};
    Panel().OpenCutList();
    WaitAdded(Window());
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    Window().SelectRow(0);
    QCOMPARE(Window().Entry(0)->Spans.Spans(), (std::vector<TNamedSpan>{SpanOf(2, 4.5, "advert"), SpanOf(10.5, -1)}));
    QCOMPARE(Panel().Mode(), TSpanSaveMode::CutOut);

    // The pictures before 2 s and from 4.5 s to 10.5 s, as the window's own cut-out saves.
    const std::string fault = CliTrimFault(list, FScratch->Path("kept.mp4"), {{0, 50}, {112, 150}});
    QVERIFY2(fault.empty(), fault.c_str());
}

void WindowSpansTest::aSessionComesBackAfterARestart()
{
    const std::string second = FScratch->Path("second.mp4");
    fs::copy_file(FClip, second);
    Panel().RestoreSession();
    WaitAdded(Window());
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 0);
    AddWithSpans(FClip, {SpanOf(2, 4.5, "intro"), SpanOf(6.52, 8)});
    AddWithSpans(second, {SpanOf(10.5, 11.5)});
    Window().Entry(1)->TrimStart = 12000;
    Window().Entry(1)->TrimLength = 0;
    Panel().SetMode(TSpanSaveMode::CutOut);
    Panel().SetJobs(3);
    Window().SelectRow(0);
    FWindow.reset();
    QVERIFY(QFileInfo::exists(SessionFileName()));

    NewWindow();
    Panel().RestoreSession();
    WaitAdded(Window());
    TfrmMain& w = Window();
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 2);
    QCOMPARE(w.Entry(0)->FileName, Utf8ToWide(FClip));
    QCOMPARE(w.Entry(1)->FileName, Utf8ToWide(second));
    QCOMPARE(w.Entry(0)->Spans.Spans(), (std::vector<TNamedSpan>{SpanOf(2, 4.5, "intro"), SpanOf(6.52, 8)}));
    QCOMPARE(w.Entry(1)->Spans.Spans(), (std::vector<TNamedSpan>{SpanOf(10.5, 11.5)}));
    QCOMPARE(w.Entry(1)->TrimStart, 12000);
    QCOMPARE(w.Entry(1)->TrimLength, 0);
    QCOMPARE(Panel().Mode(), TSpanSaveMode::CutOut);
    QCOMPARE(Panel().Jobs(), 3);
    QCOMPARE(w.SelectedRow(), 0);
    QCOMPARE(Panel().lvSpans->topLevelItemCount(), 2);
    QCOMPARE(w.lvInputFiles->topLevelItem(0)->text(0), QString("clip.mp4  (2 spans)"));

    // A file gone since is left out; a text that is not a session is passed over.
    FWindow.reset();
    fs::remove(second);
    NewWindow();
    Panel().RestoreSession();
    WaitAdded(Window());
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 1);
    QVERIFY2(FDialogs->Informations.isEmpty(), qPrintable(FDialogs->Informations.join("\n")));
    FWindow.reset();
    std::ofstream(SessionFileName().toStdString()) << "not json";
    NewWindow();
    Panel().RestoreSession();
    WaitAdded(Window());
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 0);
    FWindow.reset();
    fs::remove(SessionFileName().toStdString());
}

void WindowSpansTest::screenshots()
{
    const QByteArray folder = qgetenv("ONDRIX_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("set ONDRIX_SCREENSHOTS to a folder to keep pictures of the window");
    TMediaRecipe recipe = ClipRecipe(40, 640, 480, 25);
    recipe.Tags = {{"title", "Interview"}};
    const std::string source = MakeMedia(recipe, FScratch->Path("interview.mp4"));
    TfrmMain& w = Window();
    w.AddFiles({Q(source), Q(FClip)});
    WaitAdded(w);
    w.SelectRow(0);
    QTest::mouseClick(w.bbPlay, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 300000, 10000);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Paused(), 5000);
    const std::pair<int64_t, int64_t> spans[] = {{3000000, 9000000}, {14000000, 21000000}, {27000000, 33500000}};
    for (const auto& [start, end] : spans) {
        SeekTo(start);
        QTest::keyClick(&w, Qt::Key_I);
        SeekTo(end);
        QTest::keyClick(&w, Qt::Key_O);
        QTest::keyClick(&w, Qt::Key_A);
    }
    Panel().RenameSpan(0, "Intro");
    Panel().RenameSpan(2, "Answer");
    Panel().SetMode(TSpanSaveMode::Joined);
    QTest::mouseClick(Panel().lvSpans->viewport(), Qt::LeftButton, {},
                      Panel().lvSpans->visualItemRect(Panel().lvSpans->topLevelItem(1)).center());
    QTest::qWait(1500);
    const QRect r = w.frameGeometry();
    const QPixmap shot = w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    QVERIFY(shot.save(QString::fromLocal8Bit(folder) + "/window-spans.png", "PNG"));
}

// QTEST_MAIN's own body, after the media code's process set-up; the session goes to a
// data folder of the test's own.
int main(int argc, char** argv)
{
    TMediaStartup startup;
    const std::string data = fs::temp_directory_path() / ("ondrix-spans-data-" + std::to_string(::getpid()));
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    WindowSpansTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int status = QTest::qExec(&test, argc, argv);
    std::error_code code;
    fs::remove_all(data, code);
    return status;
}
#include "WindowSpansTest.moc"
