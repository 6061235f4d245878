#include "app/window/UnitMain.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "app/trim/TrimFormats.h"
#include "app/window/Dialogs.h"
#include "app/window/PositionBar.h"
#include "app/window/PreviewHost.h"
#include "app/window/SpanPanel.h"
#include "app/window/timeline/Timeline.h"
#include "app/window/UnitMain_Shared.h"

using namespace UnitMainParts;

// The maker's addresses behind the web buttons.
const char* const OndrixHomePage = "https://ondrix.org";
const char* const OndrixNewsPage = "https://ondrix.org/news/";
const char* const OndrixSupportMail = "support@ondrix.org";
// The rows of the save formats' table, in the order the filter index counts them.
const char* const TfrmMain::SaveFilter = SaveDialogFilter();
const char* const TfrmMain::OpenFilter =
    "Video/Audio Files|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;"
    "*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;"
    "*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS|Video Files|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;"
    "*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;|Audio Files|*.MP3;*.AAC;*.WAV;*.WMA;"
    "*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS|All Files|*.*";

namespace {

// A label that shows as much of a long text as fits, with the middle left out; the
// whole text stays its text and its hint.
class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override
    {
        return QSize(fontMetrics().horizontalAdvance(QStringLiteral("Ready")), QLabel::minimumSizeHint().height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = contentsRect();
        p.setPen(palette().color(foregroundRole()));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()));
    }
};

// The pictures of the buttons other than Play: drawn here, in the colours of the
// generated play and pause pictures.
QIcon DrawnIcon(const QString& Kind)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(32, 96, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    if (Kind == "stop") {
        p.drawRect(4, 4, 8, 8);
    } else if (Kind == "next" || Kind == "previous") {
        QPainterPath path;
        if (Kind == "next") {
            path.addPolygon(QPolygonF({QPointF(3, 3), QPointF(10, 8), QPointF(3, 13)}));
            p.drawPath(path);
            p.drawRect(11, 3, 2, 10);
        } else {
            path.addPolygon(QPolygonF({QPointF(13, 3), QPointF(6, 8), QPointF(13, 13)}));
            p.drawPath(path);
            p.drawRect(3, 3, 2, 10);
        }
    } else if (Kind == "home") {
        p.drawPolygon(QPolygonF({QPointF(8, 2), QPointF(15, 8), QPointF(1, 8)}));
        p.drawRect(3, 8, 10, 6);
    } else if (Kind == "mail") {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 1.5));
        p.drawRect(QRectF(2, 4, 12, 9));
        p.drawPolyline(QPolygonF({QPointF(2, 4), QPointF(8, 9), QPointF(14, 4)}));
    } else if (Kind == "news") {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 1.5));
        p.drawRect(QRectF(2, 2, 12, 12));
        for (int y : {5, 8, 11})
            p.drawLine(4, y, 12, y);
    }
    return QIcon(pm);
}

} // namespace

void TfrmMain::LayOut(QWidget* Parent)
{
    // The timeline's band lies above the bar: the rest is laid out as in a window that
    // much lower, and what lies under the band moves down by it.
    const int band = Parent == this && tlTimeline ? TimelineBand() : 0;
    for (const auto& a : FAnchored) {
        if (a->Control->parentWidget() != Parent)
            continue;
        const int dw = Parent->width() - a->ParentDesign.width();
        const int dh = Parent->height() - band - a->ParentDesign.height();
        QRect r = a->Design;
        if ((a->Anchors & akLeft) && (a->Anchors & akRight))
            r.setWidth(std::max(0, a->Design.width() + dw));
        else if (a->Anchors & akRight)
            r.moveLeft(a->Design.left() + dw);
        if ((a->Anchors & akTop) && (a->Anchors & akBottom))
            r.setHeight(std::max(0, a->Design.height() + dh));
        else if (a->Anchors & akBottom)
            r.moveTop(a->Design.top() + dh);
        if (band && a->Design.top() >= Scaled(425))
            r.translate(0, band);
        a->Control->setGeometry(r);
    }
    if (Parent == this && cbSoundTrack && !cbSoundTrack->isHidden()) {
        QRect list = lvInputFiles->geometry();
        list.setBottom(cbSoundTrack->geometry().top() - Scaled(3));
        lvInputFiles->setGeometry(list);
    }
    if (Parent == this && FSpans)
        FSpans->Fit();
    if (Parent == this)
        LayOutTimes();
    if (band)
        LayOutTimeline();
}

void TfrmMain::FormCreate()
{
    QApplication::setApplicationName("Ondrix");
    setWindowTitle(QStringLiteral("Ondrix %1").arg("1.0"));
    FScale = logicalDpiX() / 96.0;
    // Tahoma where there is one; otherwise a condensed face of about its width, so the
    // captions fit the controls' sizes.
    QFont font;
    font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow"});
    font.setPointSize(8);
    setFont(font);
    resize(Scaled(DesignWidth), Scaled(DesignHeight));
    setAcceptDrops(true);

    // The concerns below the form tell it, and each other upwards, through the window's
    // signals, connected here as the parts they reach are made.
    connect(this, &TfrmMain::RoomChanged, this, [this] { LayOut(this); });
    // The controls are made in the order they stack and take the focus in.
    BuildStatusLine(font);
    BuildWebButtons();
    BuildPreview();
    BuildPlayList();
    BuildTransport();
    BuildMarksAndSave();
    FSpans = new TSpanPanel(*this);
    FSpansSaving = [this] { return FSpans->Saving(); };
    connect(this, &TfrmMain::ListChanged, FSpans, &TSpanPanel::PlayListChanged);
    connect(this, &TfrmMain::SpansStopAsked, FSpans, &TSpanPanel::StopSaving);
    BuildTimeline();
    connect(this, &TfrmMain::ListedSpanPicked, FSpans, &TSpanPanel::SelectSpan);
    connect(tlTimeline, &TTimeline::HandleMoved, this, [this](int, bool, qint64 Us) {
        // The picture under the handle shows while it moves; the play stays paused.
        if (FPlayTag == 1)
            bbPlayClick();
        TimelineSeek(Us);
    });
    BuildTimes();
    // In this order: the span list, then the timeline and the time fields, as drawn before.
    connect(this, &TfrmMain::MarksDrawn, FSpans, &TSpanPanel::MarksShown);
    connect(this, &TfrmMain::MarksDrawn, this, &TfrmMain::UpdateTimelineSpans);
    connect(this, &TfrmMain::MarksDrawn, this, &TfrmMain::UpdateMarkFields);
    SetHints();

    Timer = new QTimer(this);
    Timer->setInterval(1000);
    ConnectControls();
    BindKeys();
    BindTimeKeys();
    BindPlayerAndSaver();
    // The design's size with the timeline's band: the panel as the design has it.
    resize(Scaled(DesignWidth), Scaled(DesignHeight) + TimelineBand());
    LayOut(this);

    bbPlay->setFocus();
    FOpened = false;
    FEndReached = false;
    Timer->start();
}

void TfrmMain::BuildStatusLine(const QFont& Base)
{
    QFont statusFont = Base;
    statusFont.setPointSize(9);
    QFont boldFont = statusFont;
    boldFont.setBold(true);

    // The status line reaches up to the web buttons; its labels sit side by side, the
    // state (or a note) taking what the span and the times leave, so at any width the
    // span and the clock stay whole and apart.
    panStatus = new QWidget(this);
    Place(panStatus, 0, 0, 660, 25, akLeft | akTop | akRight);
    auto* statusLine = new QHBoxLayout(panStatus);
    statusLine->setContentsMargins(Scaled(5), 0, Scaled(2), 0);
    statusLine->setSpacing(Scaled(4));
    auto statusLabel = [&](const QString& text, const QFont& f) {
        auto* l = new QLabel(text, panStatus);
        l->setFont(f);
        l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        statusLine->addWidget(l);
        return l;
    };
    labStatus = statusLabel("Status:", boldFont);
    labState = new TElidedLabel("Ready", panStatus);
    labState->setFont(statusFont);
    labState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    labState->setMinimumWidth(labState->minimumSizeHint().width());
    statusLine->addWidget(labState, 1);
    labSpan = statusLabel("", statusFont);
    statusLine->addSpacing(Scaled(6));
    labPtsCaption = statusLabel("Time", boldFont);
    labPts = statusLabel("", statusFont);
    labDurationCaption = statusLabel("/", statusFont);
    labDuration = statusLabel("", statusFont);
    UpdateTimeCaptions();
}

void TfrmMain::BuildWebButtons()
{
    auto webButton = [this](const QString& icon, int left) {
        auto* b = new QToolButton(this);
        b->setAutoRaise(true);
        b->setIcon(DrawnIcon(icon));
        b->setFocusPolicy(Qt::NoFocus);
        Place(b, left, 1, 25, 25, akTop | akRight);
        return b;
    };
    sbHome = webButton("home", 666);
    sbEmail = webButton("mail", 700);
    sbNews = webButton("news", 731);
    sbNews->setToolTip("News");
}

void TfrmMain::BuildPreview()
{
    panBackground = new QWidget(this);
    panBackground->setAutoFillBackground(true);
    {
        QPalette pal = panBackground->palette();
        pal.setColor(QPalette::Window, Qt::black);
        panBackground->setPalette(pal);
    }
    Place(panBackground, 0, 24, 600, 400, akLeft | akTop | akRight | akBottom);
    panBackground->installEventFilter(this);

    panPreview = new TPreviewHost(panBackground);
    panPreview->setObjectName("panPreview");
    panPreview->setGeometry(0, 0, Scaled(600), Scaled(400));
    panPreview->SetPlayer(&FFPlayer);
    shaPreview = new QWidget(panPreview);
    shaPreview->setAutoFillBackground(true);
    shaPreview->setPalette(panBackground->palette());
    shaPreview->setGeometry(Scaled(128), Scaled(176), Scaled(65), Scaled(65));
}

void TfrmMain::BuildPlayList()
{
    lvInputFiles = new QTreeWidget(this);
    lvInputFiles->setColumnCount(2);
    lvInputFiles->setHeaderLabels({"Play List", "Length"});
    lvInputFiles->header()->setStretchLastSection(false);
    lvInputFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvInputFiles->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lvInputFiles->setRootIsDecorated(false);
    lvInputFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvInputFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvInputFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvInputFiles->setFocusPolicy(Qt::NoFocus);
    // A row ends in the file's spans and its save's state ("(2 spans)  42%"): a long name
    // gives way in its middle, so that they still show in the narrow list.
    lvInputFiles->setTextElideMode(Qt::ElideMiddle);
    Place(lvInputFiles, 609, 26, 150, 375, akTop | akRight | akBottom);

    bbAdd = NewButton("Add...", 608, 403, 48, 20, akRight | akBottom);
    bbRemove = NewButton("Remove", 659, 403, 48, 20, akRight | akBottom);
    bbClear = NewButton("Clear", 711, 403, 48, 20, akRight | akBottom);
    bbRemove->setEnabled(false);
    bbClear->setEnabled(false);
    // The track list takes the foot of the play list while it shows: the status line and
    // the row of buttons below have no room left at the least width, and there it keeps
    // the list's own width at any size. The popup shows the whole names.
    cbSoundTrack = new QComboBox(this);
    cbSoundTrack->setFocusPolicy(Qt::NoFocus);
    cbSoundTrack->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbSoundTrack->setMinimumContentsLength(6);
    cbSoundTrack->setToolTip("Sound track played and saved");
    cbSoundTrack->hide();
    Place(cbSoundTrack, 609, 378, 150, 22, akRight | akBottom);
}

void TfrmMain::BuildTransport()
{
    tbPreview = new TPositionBar(this);
    tbPreview->setRange(0, 0);
    tbPreview->SetThumbLength(Scaled(20));
    tbPreview->SetThumbHidden(true);
    tbPreview->setEnabled(false);
    Place(tbPreview, 5, 426, 750, 28, akLeft | akRight | akBottom);

    bbPlay = NewButton("", 6, 457, 30, 20, akLeft | akBottom);
    bbStop = NewButton("", 38, 457, 30, 20, akLeft | akBottom);
    bbPrevious = NewButton("", 70, 457, 30, 20, akLeft | akBottom);
    bbNext = NewButton("", 103, 457, 30, 20, akLeft | akBottom);
    bbStop->setIcon(DrawnIcon("stop"));
    bbPrevious->setIcon(DrawnIcon("previous"));
    bbNext->setIcon(DrawnIcon("next"));
    bbStop->setEnabled(false);
    bbPrevious->setEnabled(false);
    bbNext->setEnabled(false);

    labVolume = new QLabel("Volume", this);
    Place(labVolume, 144, 453, -1, -1, akLeft | akBottom);
    cbMute = new QCheckBox("Mute", this);
    cbMute->setFocusPolicy(Qt::NoFocus);
    Place(cbMute, 184, 452, 50, 17, akLeft | akBottom);
    tbAudioVolume = new QSlider(Qt::Horizontal, this);
    // The player's volume grows up to 128 and no further: the slider ends there.
    tbAudioVolume->setRange(0, MaxAudioVolume);
    tbAudioVolume->setValue(MaxAudioVolume);
    tbAudioVolume->setTickInterval(16);
    tbAudioVolume->setFocusPolicy(Qt::NoFocus);
    tbAudioVolume->setToolTip("Volume");
    Place(tbAudioVolume, 136, 469, 100, 12, akLeft | akBottom);
}

void TfrmMain::BuildMarksAndSave()
{
    bbSetStart = NewButton("Set Start", 419, 457, 50, 20, akRight | akBottom);
    bbSetEnd = NewButton("Set End", 471, 457, 50, 20, akRight | akBottom);
    bbVideoSave = NewButton("Save Video", 523, 457, 80, 20, akRight | akBottom);
    bbSetStart->setEnabled(false);
    bbSetEnd->setEnabled(false);
    bbVideoSave->setEnabled(false);
    cbAll = new QCheckBox("Save the Whole", this);
    cbAll->setFocusPolicy(Qt::NoFocus);
    cbAll->setEnabled(false);
    // As wide as its text needs in the font at hand: a fixed width cut it off.
    Place(cbAll, 606, 461, -1, 17, akRight | akBottom);
    pbConvert = new QProgressBar(this);
    pbConvert->setRange(0, 100);
    pbConvert->setValue(0);
    pbConvert->setTextVisible(false);
    pbConvert->hide();
    // Tall enough for its percentage and the time left.
    Place(pbConvert, 606, 459, 100, 17, akRight | akBottom);
    bbConvertStop = NewButton("Stop", 709, 457, 50, 20, akRight | akBottom);
    bbConvertStop->hide();
    bbConvertStop->setEnabled(false);
}

void TfrmMain::SetHints()
{
    // Hints name the keys as well.
    sbHome->setToolTip(QString::fromLatin1(OndrixHomePage));
    sbEmail->setToolTip(QStringLiteral("Mailto:%1").arg(OndrixSupportMail));
    bbAdd->setToolTip("Add files to the play list (or drop them on the window)");
    bbRemove->setToolTip("Remove the selected file (Delete)");
    bbClear->setToolTip("Clear the play list");
    bbPlay->setToolTip("Play (Space)");
    bbStop->setToolTip("Stop");
    bbPrevious->setToolTip("Previous");
    bbNext->setToolTip("Next");
    tbPreview->setToolTip("Position (Left/Right: one picture back/forward while paused; Home/End: the marks)");
    bbSetStart->setToolTip("Set Start (I)");
    bbSetEnd->setToolTip("Set End (O)");
    bbVideoSave->setToolTip("Save the marked span as MP4 or MP3");
    bbConvertStop->setToolTip("Stop saving (Esc)");
    cbMute->setToolTip("Mute");
    cbAll->setToolTip("Save the whole file instead of the marked span");

    // The play button's picture comes from the ondrix folder beside the program.
    SetPlayPicture("play.bmp", "Play (Space)");
}

void TfrmMain::ConnectControls()
{
    connect(bbAdd, &QPushButton::clicked, this, &TfrmMain::bbAddClick);
    connect(bbRemove, &QPushButton::clicked, this, &TfrmMain::bbRemoveClick);
    connect(bbClear, &QPushButton::clicked, this, &TfrmMain::bbClearClick);
    connect(bbNext, &QPushButton::clicked, this, &TfrmMain::bbNextClick);
    connect(bbPrevious, &QPushButton::clicked, this, &TfrmMain::bbPreviousClick);
    connect(lvInputFiles, &QTreeWidget::itemDoubleClicked, this, [this] { lvInputFilesDblClick(); });
    connect(lvInputFiles, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::SelectionChanged);
    connect(Timer, &QTimer::timeout, this, &TfrmMain::TimerTimer);
    connect(sbHome, &QToolButton::clicked, this, &TfrmMain::sbHomeClick);
    connect(sbEmail, &QToolButton::clicked, this, &TfrmMain::sbEmailClick);
    connect(sbNews, &QToolButton::clicked, this, &TfrmMain::sbNewsClick);
    connect(bbPlay, &QPushButton::clicked, this, &TfrmMain::bbPlayClick);
    connect(bbStop, &QPushButton::clicked, this, &TfrmMain::bbStopClick);
    connect(panPreview, &TPreviewHost::Clicked, this, &TfrmMain::panPreviewClick);
    connect(panPreview, &TPreviewHost::DoubleClicked, this, &TfrmMain::panPreviewDblClick);
    // A paused picture that was covered (by a dialog of the window's, or by another
    // window while this one was not active) is shown again by asking the player for the
    // picture at its time: what the player holds by then is the next picture. Not on
    // every exposure: a seek of the window's own would drop one of the user's.
    FRedrawPaused = new QTimer(this);
    FRedrawPaused->setSingleShot(true);
    FRedrawPaused->setInterval(50);
    connect(panPreview, &TPreviewHost::ExposedWhilePaused, this, [this] {
        if (FMayBeCovered)
            FRedrawPaused->start();
    });
    connect(FRedrawPaused, &QTimer::timeout, this, [this] {
        FMayBeCovered = !isActiveWindow();
        if (FFPlayer.Playing() && FFPlayer.Paused() && FPosition >= 0 && !tbPreview->isSliderDown())
            FFPlayer.Seek(RedrawPlace());
    });
    connect(tbPreview, &TPositionBar::MouseDown, this, &TfrmMain::tbPreviewMouseDown);
    connect(tbPreview, &TPositionBar::MouseUp, this, &TfrmMain::tbPreviewMouseUp);
    connect(tbAudioVolume, &QSlider::valueChanged, this, &TfrmMain::tbAudioVolumeChange);
    connect(cbSoundTrack, &QComboBox::activated, this, &TfrmMain::cbSoundTrackChange);
    connect(cbMute, &QCheckBox::clicked, this, &TfrmMain::cbMuteClick);
    connect(bbSetStart, &QPushButton::clicked, this, &TfrmMain::MarkStart);
    connect(bbSetEnd, &QPushButton::clicked, this, &TfrmMain::MarkEnd);
    connect(bbVideoSave, &QPushButton::clicked, this, &TfrmMain::bbVideoSaveClick);
    connect(bbConvertStop, &QPushButton::clicked, this, &TfrmMain::bbConvertStopClick);
    connect(cbAll, &QCheckBox::toggled, this, &TfrmMain::cbAllClick);
}

void TfrmMain::BindKeys()
{
    // Keys of a trimmer; they act wherever the focus is inside the window.
    auto key = [this](QKeySequence seq, void (TfrmMain::*slot)()) {
        auto* s = new QShortcut(seq, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    key(QKeySequence(Qt::Key_Space), &TfrmMain::bbPlayClick);
    key(QKeySequence(Qt::Key_I), &TfrmMain::MarkStart);
    key(QKeySequence(Qt::Key_O), &TfrmMain::MarkEnd);
    key(QKeySequence(Qt::Key_Right), &TfrmMain::StepForward);
    key(QKeySequence(Qt::Key_Left), &TfrmMain::StepBack);
    key(QKeySequence(Qt::Key_Home), &TfrmMain::JumpToStart);
    key(QKeySequence(Qt::Key_End), &TfrmMain::JumpToEnd);
    key(QKeySequence(Qt::Key_Delete), &TfrmMain::DeleteKey);
    key(QKeySequence(Qt::Key_Escape), &TfrmMain::bbConvertStopClick);
}

void TfrmMain::BindPlayerAndSaver()
{
    // The player: file open and positions arrive on this thread already; the state
    // report comes from the play thread and is queued here without waiting.
    FFPlayer.OnFileOpen = [this](TCustomPlayer*, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                 int& AScreenWidth, int& AScreenHeight) {
        FFPlayerFileOpen(ADuration, AFrameWidth, AFrameHeight, AScreenWidth, AScreenHeight);
    };
    FFPlayer.OnPosition = [this](TCustomPlayer*, int64_t APTS) { FFPlayerPosition(APTS); };
    FFPlayer.OnState = [this](TCustomPlayer*, TPlayState AState) {
        const unsigned generation = FPlayGeneration.load();
        QMetaObject::invokeMethod(
            this,
            [this, AState, generation] {
                // A report of a play that has since been replaced changes nothing.
                if (generation == FPlayGeneration.load())
                    FFPlayerState(AState);
            },
            Qt::QueuedConnection);
    };

    // The converter reports from its worker thread while holding its event lock: the
    // handlers only queue the change for this thread.
    Saver.OnProgress = [this](int, int ACurrentDuration, int ATotalOutputDuration) {
        const int percent = ATotalOutputDuration > 0
                                ? static_cast<int>(static_cast<int64_t>(ACurrentDuration) * 100 / ATotalOutputDuration)
                                : -1;
        QMetaObject::invokeMethod(
            this,
            [this, percent, ACurrentDuration, ATotalOutputDuration] {
                SaverProgress(percent);
                ShowTimeLeft(ACurrentDuration, ATotalOutputDuration);
            },
            Qt::QueuedConnection);
    };
    Saver.OnTerminate = [this](int AIndex, bool AFinished, bool AException, const std::string& AMessage,
                               const std::string& AEndedEarly) {
        if (AIndex >= 0) {
            QMetaObject::invokeMethod(
                this,
                [this, AFinished, AException, AMessage, AEndedEarly] {
                    SaverTaskEnded(AFinished, AException, AMessage, AEndedEarly);
                },
                Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(this, [this] { SaverRunEnded(); }, Qt::QueuedConnection);
        }
    };
}

void TfrmMain::sbHomeClick()
{
    FDialogs->OpenUrl(QUrl(QString::fromLatin1(OndrixHomePage).toLower()));
}

void TfrmMain::sbNewsClick()
{
    FDialogs->OpenUrl(QUrl(QString::fromLatin1(OndrixNewsPage)));
}

void TfrmMain::sbEmailClick()
{
    QUrl url(QStringLiteral("mailto:%1").arg(OndrixSupportMail));
    url.setQuery(QStringLiteral("subject=%1&Body=%2").arg(windowTitle(), "Welcome you for using this software!"));
    FDialogs->OpenUrl(url);
}

void TfrmMain::DeleteKey()
{
    if (FSpans && FSpans->TakesDelete())
        return;
    if (SelectedRow() >= 0)
        bbRemoveClick();
}
