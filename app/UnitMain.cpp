#include "app/UnitMain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include "app/Dialogs.h"
#include "app/PositionBar.h"
#include "app/PreviewHost.h"
#include "app/Previewer.h"
#include "app/UnitFunction.h"
#include "media/span/Span.h"
#include "platform/FileSystem.h"

const char* const OndrixHomePage = "https://ondrix.org";
const char* const OndrixNewsPage = "https://ondrix.org/news/";
const char* const OndrixSupportMail = "support@ondrix.org";
const char* const UnreadableFilesText =
    "We cannot read this file.This is a not a valid file or its format is not currently supported.";

const char* const TfrmMain::SaveFilter = "*.MP4|*.MP4|*.MP3|*.MP3";
const char* const TfrmMain::OpenFilter =
    "Video/Audio Files|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;"
    "*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;"
    "*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS|Video Files|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;"
    "*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;|Audio Files|*.MP3;*.AAC;*.WAV;*.WMA;"
    "*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS|All Files|*.*";

namespace {

enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
constexpr int DesignWidth = 765;
constexpr int DesignHeight = 482;
// Playback counts as ended this close to the duration; the marks refuse the same margin.
constexpr int64_t EndMargin = 200000;
// What a file of unknown length counts as long until its end is seen (100 hours: its
// milliseconds still fit the entry's fields). Marks anywhere before that are accepted.
constexpr int64_t UnknownDuration = int64_t(100) * 3600 * 1000000;
// The end learnt from the last picture of a file of unknown length lies this far after
// that picture's time, within the end margin, so an end mark there keeps the picture.
constexpr int64_t LearntEndAfterLastPicture = 100000;

QString ToQString(const TPathFileName& Name)
{
    return QString::fromStdU16String(Name);
}

TPathFileName ToPath(const QString& Name)
{
    return Name.toStdU16String();
}

// Half to the even neighbour, as the toolkit's Round.
int RoundEven(double Value)
{
    return static_cast<int>(std::nearbyint(Value));
}

// The span a play-list entry keeps as its start and length, and back.
TSpan SpanOf(const rInputStreamInfo& Entry)
{
    return TSpan::FromLength(Entry.TrimStart, Entry.TrimLength);
}

void StoreSpan(rInputStreamInfo& Entry, const TSpan& Span)
{
    Entry.TrimStart = Span.StartMs;
    Entry.TrimLength = Span.LengthMs();
}

// "hh:mm:ss.mmm" of milliseconds.
QString MillisecondsText(int64_t Ms)
{
    if (Ms < 0)
        Ms = 0;
    return QStringLiteral("%1.%2")
        .arg(QString::fromStdString(SecondsToTimeText(static_cast<int32_t>(Ms / 1000))))
        .arg(static_cast<int>(Ms % 1000), 3, 10, QChar('0'));
}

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

// The window's dialogs, with word to the window when one has closed: it covered the
// window, and a paused picture must be shown again.
class TNotifyingDialogs : public TDialogs {
public:
    TNotifyingDialogs(TDialogs& AInner, std::function<void()> AClosed) : FInner(AInner), FClosed(std::move(AClosed)) {}
    QStringList OpenFiles(QWidget* Parent, const QString& Filter) override
    {
        return Closed(FInner.OpenFiles(Parent, Filter));
    }
    QString SaveFile(QWidget* Parent, const QString& Filter, int& FilterIndex) override
    {
        return Closed(FInner.SaveFile(Parent, Filter, FilterIndex));
    }
    void Message(QWidget* Parent, const QString& Text) override
    {
        FInner.Message(Parent, Text);
        FClosed();
    }
    void Information(QWidget* Parent, const QString& Text) override
    {
        FInner.Information(Parent, Text);
        FClosed();
    }
    bool Confirm(QWidget* Parent, const QString& Text) override { return Closed(FInner.Confirm(Parent, Text)); }
    bool OpenUrl(const QUrl& Url) override { return FInner.OpenUrl(Url); }

private:
    template <typename T>
    T Closed(T Value)
    {
        FClosed();
        return Value;
    }
    TDialogs& FInner;
    std::function<void()> FClosed;
};

class TPlayListItem : public QTreeWidgetItem {
public:
    explicit TPlayListItem(std::unique_ptr<rInputStreamInfo> AEntry) : Entry(std::move(AEntry)) {}
    // Deleting the item frees its entry.
    std::unique_ptr<rInputStreamInfo> Entry;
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

struct TfrmMain::TAnchored {
    QWidget* Control;
    QRect Design;          // at this screen's density
    QSize ParentDesign;    // the parent's size when laid out
    int Anchors;
};

TfrmMain::TfrmMain(TDialogs* ADialogs, QWidget* Parent) : QWidget(Parent), FDialogs(ADialogs)
{
    if (!FDialogs) {
        FOwnDialogs = std::make_unique<TQtDialogs>();
        FDialogs = FOwnDialogs.get();
    }
    FNotifyingDialogs = std::make_unique<TNotifyingDialogs>(*FDialogs, [this] {
        if (FRedrawPaused)
            FRedrawPaused->start();
    });
    FDialogs = FNotifyingDialogs.get();
    // A save with the preview on shows its pictures in the frame previewer.
    InstallFramePreviewer();
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    Timer->stop();
    // End the threads first, then take the handlers away: a handler that is running
    // must not see itself replaced. What they queued here is dropped with the window.
    FFPlayer.Stop(true);
    Saver.StopTasks();
    Saver.ClearTasks();
    InstallFramePreviewer(true);
    FFPlayer.OnState = nullptr;
    FFPlayer.OnPosition = nullptr;
    FFPlayer.OnFileOpen = nullptr;
    panPreview->SetPlayer(nullptr);
    Saver.OnProgress = nullptr;
    Saver.OnTerminate = nullptr;
}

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

void TfrmMain::LayOut(QWidget* Parent)
{
    for (const auto& a : FAnchored) {
        if (a->Control->parentWidget() != Parent)
            continue;
        const int dw = Parent->width() - a->ParentDesign.width();
        const int dh = Parent->height() - a->ParentDesign.height();
        QRect r = a->Design;
        if ((a->Anchors & akLeft) && (a->Anchors & akRight))
            r.setWidth(std::max(0, a->Design.width() + dw));
        else if (a->Anchors & akRight)
            r.moveLeft(a->Design.left() + dw);
        if ((a->Anchors & akTop) && (a->Anchors & akBottom))
            r.setHeight(std::max(0, a->Design.height() + dh));
        else if (a->Anchors & akBottom)
            r.moveTop(a->Design.top() + dh);
        a->Control->setGeometry(r);
    }
    if (Parent == this && cbSoundTrack && !cbSoundTrack->isHidden()) {
        QRect list = lvInputFiles->geometry();
        list.setBottom(cbSoundTrack->geometry().top() - Scaled(3));
        lvInputFiles->setGeometry(list);
    }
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

    QFont statusFont = font;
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

    lvInputFiles = new QTreeWidget(this);
    lvInputFiles->setColumnCount(1);
    lvInputFiles->setHeaderLabels({"Play List"});
    lvInputFiles->header()->setSectionResizeMode(QHeaderView::Stretch);
    lvInputFiles->setRootIsDecorated(false);
    lvInputFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvInputFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvInputFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvInputFiles->setFocusPolicy(Qt::NoFocus);
    Place(lvInputFiles, 609, 26, 150, 375, akTop | akRight | akBottom);

    auto button = [this](const QString& text, int l, int t, int w, int h, int anchors) {
        auto* b = new QPushButton(text, this);
        b->setFocusPolicy(Qt::NoFocus);
        Place(b, l, t, w, h, anchors);
        return b;
    };
    bbAdd = button("Add...", 608, 403, 48, 20, akRight | akBottom);
    bbRemove = button("Remove", 659, 403, 48, 20, akRight | akBottom);
    bbClear = button("Clear", 711, 403, 48, 20, akRight | akBottom);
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

    tbPreview = new TPositionBar(this);
    tbPreview->setRange(0, 0);
    tbPreview->SetThumbLength(Scaled(20));
    tbPreview->SetThumbHidden(true);
    tbPreview->setEnabled(false);
    Place(tbPreview, 5, 426, 750, 28, akLeft | akRight | akBottom);

    bbPlay = button("", 6, 457, 30, 20, akLeft | akBottom);
    bbStop = button("", 38, 457, 30, 20, akLeft | akBottom);
    bbPrevious = button("", 70, 457, 30, 20, akLeft | akBottom);
    bbNext = button("", 103, 457, 30, 20, akLeft | akBottom);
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

    bbSetStart = button("Set Start", 419, 457, 50, 20, akRight | akBottom);
    bbSetEnd = button("Set End", 471, 457, 50, 20, akRight | akBottom);
    bbVideoSave = button("Save Video", 523, 457, 80, 20, akRight | akBottom);
    bbSetStart->setEnabled(false);
    bbSetEnd->setEnabled(false);
    bbVideoSave->setEnabled(false);
    cbAll = new QCheckBox("Save the Whole", this);
    cbAll->setFocusPolicy(Qt::NoFocus);
    cbAll->setEnabled(false);
    Place(cbAll, 606, 461, 97, 17, akRight | akBottom);
    pbConvert = new QProgressBar(this);
    pbConvert->setRange(0, 100);
    pbConvert->setValue(0);
    pbConvert->setTextVisible(false);
    pbConvert->hide();
    Place(pbConvert, 606, 465, 100, 12, akRight | akBottom);
    bbConvertStop = button("Stop", 709, 457, 50, 20, akRight | akBottom);
    bbConvertStop->hide();
    bbConvertStop->setEnabled(false);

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

    Timer = new QTimer(this);
    Timer->setInterval(1000);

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
            FFPlayer.Seek(FPosition);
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
        QMetaObject::invokeMethod(this, [this, percent] { SaverProgress(percent); }, Qt::QueuedConnection);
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

    bbPlay->setFocus();
    FOpened = false;
    FEndReached = false;
    Timer->start();
}

void TfrmMain::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (!FShownOnce) {
        FShownOnce = true;
        // Centred on the screen.
        if (QScreen* s = screen()) {
            const QRect avail = s->availableGeometry();
            move(avail.center() - rect().center());
        }
        ApplySizeLimits();
        FormShow();
    }
}

void TfrmMain::FormShow()
{
    if (!FFPlayer.AVLibLoaded()) {
        if (!FFPlayer.LoadAVLib(ExeFolder() + u"LibAV"))
            FDialogs->Message(this, QString::fromStdString(FFPlayer.LastErrMsg()));
    }
}

void TfrmMain::ApplySizeLimits()
{
    // The outer size is limited, in the screen's own pixels; Qt's sizes are in pixels of
    // 96 dots per inch, scaled by the device pixel ratio. The frame is whatever the
    // window manager adds.
    const QSize least = MinimumOuterSize(ScreenDensity());
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const QSize frame = frameGeometry().size() - size();
    setMinimumSize(std::max(1, static_cast<int>(std::ceil(least.width() / ratio)) - frame.width()),
                   std::max(1, static_cast<int>(std::ceil(least.height() / ratio)) - frame.height()));
}

int TfrmMain::ScreenDensity() const
{
    return static_cast<int>(std::lround(logicalDpiY() * devicePixelRatioF()));
}

QSize TfrmMain::MinimumOuterSize(int Density)
{
    return Density == 96 ? QSize(600, 400) : QSize(800, 535);
}

void TfrmMain::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    LayOut(this);
}

void TfrmMain::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::ActivationChange && !isActiveWindow())
        FMayBeCovered = true;
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == panBackground && Event->type() == QEvent::Resize)
        panBackgroundResize();
    return QWidget::eventFilter(Watched, Event);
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

// ---------------------------------------------------------------------------------------
// The play list

rInputStreamInfo* TfrmMain::Entry(int Row) const
{
    auto* item = static_cast<TPlayListItem*>(lvInputFiles->topLevelItem(Row));
    return item ? item->Entry.get() : nullptr;
}

int TfrmMain::SelectedRow() const
{
    const QList<QTreeWidgetItem*> sel = lvInputFiles->selectedItems();
    return sel.isEmpty() ? -1 : lvInputFiles->indexOfTopLevelItem(sel.first());
}

rInputStreamInfo* TfrmMain::SelectedEntry() const
{
    const int row = SelectedRow();
    return row < 0 ? nullptr : Entry(row);
}

void TfrmMain::SelectRow(int Row)
{
    QTreeWidgetItem* item = lvInputFiles->topLevelItem(Row);
    lvInputFiles->clearSelection();
    if (item) {
        item->setSelected(true);
        lvInputFiles->setCurrentItem(item);
        lvInputFiles->scrollToItem(item);
    }
}

rInputStreamInfo* TfrmMain::CurrentEntry() const
{
    if (FShownEntry && FFPlayer.Playing())
        return FShownEntry;
    return SelectedEntry();
}

void TfrmMain::SelectionChanged()
{
    // Picking another entry while a file is on show changes nothing that belongs to it.
    if (FShownEntry && FFPlayer.Playing())
        return;
    UpdateSpanText();
    UpdateSaveButton();
}

rInputStreamInfo* TfrmMain::SelectedOrFirst()
{
    if (SelectedRow() < 0 && lvInputFiles->topLevelItemCount() > 0)
        SelectRow(0);
    return SelectedEntry();
}

void TfrmMain::bbAddClick()
{
    const QStringList files = FDialogs->OpenFiles(this, OpenFilter);
    if (files.isEmpty())
        return;
    AddFiles(files);
}

void TfrmMain::AddFiles(const QStringList& Files)
{
    QString unreadable;
    QStringList missing;
    for (const QString& chosen : Files) {
        const QString full = QFileInfo(chosen).absoluteFilePath();
        const TPathFileName path = ToPath(full);
        // The same file twice is one entry: compared by full path, links resolved.
        bool known = false;
        for (int i = 0; i < lvInputFiles->topLevelItemCount() && !known; ++i) {
            const TPathFileName& other = Entry(i)->FileName;
            known = other == path || SameFile(other, path);
        }
        if (known)
            continue;
        bool loaded = false;
        try {
            loaded = FAddProbe.LoadFile(path);
        } catch (const std::exception& e) {
            // Missing libraries: nothing more can be read.
            FDialogs->Message(this, QString::fromStdString(e.what()));
            break;
        }
        if (!loaded) {
            // A name that is no file at all (and no pattern the probe reads) is not a
            // question of format.
            if (!QFileInfo::exists(full))
                missing << full + ": no such file";
            else
                unreadable += "\r\n" + full;
            continue;
        }
        TFileStreamInfo info;
        FAddProbe.GetFileStreamInfo(info);
        FAddProbe.Close();
        auto entry = std::make_unique<rInputStreamInfo>();
        entry->FileName = path;
        entry->Title = info.Title;
        entry->Author = info.Author;
        // The source's own comment travels with it; the maker's address only fills a gap.
        entry->Comment = info.Comment.empty() ? TSaveComponent::CommentText() : info.Comment;
        entry->Album = info.Album;
        entry->Year = info.Year;
        entry->Track = info.Track;
        auto* item = new TPlayListItem(std::move(entry));
        item->setText(0, QFileInfo(full).fileName());
        item->setToolTip(0, full);
        lvInputFiles->addTopLevelItem(item);
    }
    if (!missing.isEmpty())
        FDialogs->Information(this, missing.join("\r\n"));
    if (!unreadable.isEmpty())
        FDialogs->Information(this, unreadable + "\r\r" + UnreadableFilesText);
    FEntryCount = lvInputFiles->topLevelItemCount();
    if (FEntryCount > 0) {
        bbRemove->setEnabled(true);
        bbClear->setEnabled(true);
    }
    if (FEntryCount > 1 && FOpened) {
        bbNext->setEnabled(true);
        bbPrevious->setEnabled(true);
    }
}

void TfrmMain::UpdateListButtons()
{
    FEntryCount = lvInputFiles->topLevelItemCount();
    if (FEntryCount == 0) {
        bbRemove->setEnabled(false);
        bbClear->setEnabled(false);
        bbSetStart->setEnabled(false);
        bbSetEnd->setEnabled(false);
        bbVideoSave->setEnabled(false);
    }
    if (FEntryCount <= 1) {
        bbPrevious->setEnabled(false);
        bbNext->setEnabled(false);
    }
}

void TfrmMain::bbRemoveClick()
{
    if (lvInputFiles->topLevelItemCount() == 0)
        return;
    if (SelectedRow() < 0)
        SelectRow(lvInputFiles->topLevelItemCount() - 1);
    // Rows first: taking the current item away makes the view select its neighbour.
    std::vector<int> rows;
    for (int i = 0; i < lvInputFiles->topLevelItemCount(); ++i)
        if (lvInputFiles->topLevelItem(i)->isSelected())
            rows.push_back(i);
    // The file on show goes with its entry: nothing may be marked or saved from it
    // under another entry's name.
    for (int row : rows)
        if (FShownEntry && Entry(row) == FShownEntry)
            StopShownFile();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        delete lvInputFiles->takeTopLevelItem(*it);
    UpdateListButtons();
    UpdateSpanText();
    UpdateSaveButton();
}

void TfrmMain::DeleteKey()
{
    if (SelectedRow() >= 0)
        bbRemoveClick();
}

void TfrmMain::StopShownFile()
{
    if (FFPlayer.Playing())
        bbStopClick();
    FShownEntry = nullptr;
    FAwaitingEnd = false;
    FEndHeld = false;
    FEndReached = false;
    bbSetEnd->setEnabled(false);
}

void TfrmMain::bbClearClick()
{
    if (FShownEntry)
        StopShownFile();
    lvInputFiles->clear();
    FEntryCount = 0;
    bbClear->setEnabled(false);
    bbRemove->setEnabled(false);
    bbPrevious->setEnabled(false);
    bbNext->setEnabled(false);
    bbSetStart->setEnabled(false);
    bbSetEnd->setEnabled(false);
    bbVideoSave->setEnabled(false);
    UpdateSpanText();
}

void TfrmMain::bbNextClick()
{
    const int count = lvInputFiles->topLevelItemCount();
    if (count == 0)
        return;
    if (SelectedRow() < 0)
        SelectRow(0);
    const int row = SelectedRow();
    SelectRow(row < count - 1 ? row + 1 : 0);
    if (FOpened) {
        bbNext->setEnabled(false);
        bbStopClick();
        bbPlayClick();
        bbNext->setEnabled(true);
    }
}

void TfrmMain::bbPreviousClick()
{
    const int count = lvInputFiles->topLevelItemCount();
    if (count == 0)
        return;
    if (SelectedRow() < 0)
        SelectRow(count - 1);
    const int row = SelectedRow();
    SelectRow(row <= 0 ? count - 1 : row - 1);
    if (FOpened) {
        bbPrevious->setEnabled(false);
        bbStopClick();
        bbPlayClick();
        bbPrevious->setEnabled(true);
    }
}

void TfrmMain::lvInputFilesDblClick()
{
    if (SelectedRow() < 0)
        return;
    bbStopClick();
    bbPlayClick();
}

void TfrmMain::TimerTimer()
{
    if (!FEndReached)
        return;
    FEndReached = false;
    const int count = lvInputFiles->topLevelItemCount();
    bbStopClick();
    if (count == 0)
        return;
    // On from the file that ended, whichever entry the user selected meanwhile.
    int row = SelectedRow();
    for (int i = 0; i < count && FShownEntry; ++i)
        if (Entry(i) == FShownEntry)
            row = i;
    SelectRow(row < 0 || row >= count - 1 ? 0 : row + 1);
    bbPlayClick();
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

// ---------------------------------------------------------------------------------------
// The preview

void TfrmMain::bbPlayClick()
{
    if (FPlayTag == 1) {
        FFPlayer.TogglePause();
        SetPlayPicture("play.bmp", "Play (Space)");
        FPlayTag = 2;
        FPreviewTag = 1;
    } else if (FPlayTag == 2) {
        FFPlayer.TogglePause();
        SetPlayPicture("pause.bmp", "Pause (Space)");
        FPlayTag = 1;
        FPreviewTag = 0;
        if (FEndHeld) {
            // Going on from the last picture: on to the next entry, as any end does.
            FEndHeld = false;
            FAwaitingEnd = false;
            FEndReached = true;
        }
        CheckForEnd();
    } else {
        if (lvInputFiles->topLevelItemCount() == 0) {
            const QStringList files = FDialogs->OpenFiles(this, OpenFilter);
            if (files.isEmpty())
                return;
            AddFiles(files);
            if (lvInputFiles->topLevelItemCount() == 0)
                return;
        }
        rInputStreamInfo* entry = SelectedOrFirst();
        if (!entry)
            return;
        FPreviewPanelSet = panBackground->findChild<QWidget*>("panPreview", Qt::FindDirectChildrenOnly) != nullptr;
        ++FPlayGeneration;
        panPreview->SetShowingPicture(true);
        FFPlayer.SetAudioTrack(entry->AudioTrack);
        if (!FFPlayer.Open(entry->FileName, static_cast<unsigned long>(panPreview->winId()))) {
            ShowSoundTracks(false);
            panPreview->SetShowingPicture(false);
            panPreview->RepaintNow();
            // Nothing is on show: no earlier file's span stays drawn.
            FDuration = 0;
            UpdateSpanText();
            FDialogs->Message(this, QString::fromStdString(FFPlayer.LastErrMsg()));
            return;
        }
        FEndReached = false;
        FOpened = true;
        FShownEntry = entry;
        ListSoundTracks(*entry);
        FAwaitingEnd = false;
        FEndHeld = false;
        tbPreview->setEnabled(true);
        cbAll->setEnabled(true);
        FEntryCount = lvInputFiles->topLevelItemCount();
        if (FEntryCount > 0) {
            bbRemove->setEnabled(true);
            bbClear->setEnabled(true);
            bbStop->setEnabled(true);
            if (!FSaving)
                bbSetStart->setEnabled(true);
        }
        if (FEntryCount > 1) {
            bbNext->setEnabled(true);
            bbPrevious->setEnabled(true);
        }
        SetPlayPicture("pause.bmp", "Pause (Space)");
        FPlayTag = 1;
        FPreviewTag = 0;
        UpdateSpanText();
        UpdateSaveButton();
    }
    // Uncover the player's picture.
    shaPreview->setGeometry(0, 0, 0, 0);
    shaPreview->hide();
}

void TfrmMain::ListSoundTracks(const rInputStreamInfo& Entry)
{
    cbSoundTrack->clear();
    std::vector<std::string> tracks;
    if (Saver.LoadAVLib(ExeFolder() + u"LibAV"))
        tracks = Saver.SoundTracks(Entry.FileName);
    for (const std::string& track : tracks)
        cbSoundTrack->addItem(QString::fromStdString(track));
    // One track is no choice: the list shows only when there is one to make.
    const bool choice = tracks.size() >= 2;
    if (choice) {
        const int chosen =
            Entry.AudioTrack >= 1 && Entry.AudioTrack <= static_cast<int>(tracks.size()) ? Entry.AudioTrack : 1;
        cbSoundTrack->setCurrentIndex(chosen - 1);
    }
    ShowSoundTracks(choice);
}

void TfrmMain::ShowSoundTracks(bool Value)
{
    if (Value == !cbSoundTrack->isHidden())
        return;
    cbSoundTrack->setVisible(Value);
    LayOut(this);
}

void TfrmMain::cbSoundTrackChange(int AIndex)
{
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry || AIndex < 0 || entry->AudioTrack == AIndex + 1 || (entry->AudioTrack == 0 && AIndex == 0))
        return;
    entry->AudioTrack = AIndex + 1;
    if (!FFPlayer.Playing())
        return;
    // The player takes its sound stream when it opens the file: it opens it again with
    // the new one and goes back to the picture on show, paused as it was.
    const int64_t at = std::max<int64_t>(FPosition, 0);
    const bool paused = FFPlayer.Paused();
    FFPlayer.Stop(true);
    // The stop's reports are of the play this one replaces.
    ++FPlayGeneration;
    FFPlayer.SetAudioTrack(entry->AudioTrack);
    panPreview->SetShowingPicture(true);
    if (!FFPlayer.Open(entry->FileName, static_cast<unsigned long>(panPreview->winId()))) {
        FDialogs->Message(this, QString::fromStdString(FFPlayer.LastErrMsg()));
        bbStopClick();
        return;
    }
    if (paused)
        FFPlayer.Pause();
    if (at > 0)
        FFPlayer.Seek(at);
    shaPreview->setGeometry(0, 0, 0, 0);
    shaPreview->hide();
}

void TfrmMain::bbStopClick()
{
    FFPlayer.Stop(true);
    ShowSoundTracks(false);
    {
        const bool was = FUpdatingPosition;
        FUpdatingPosition = true;
        tbPreview->setValue(0);
        FUpdatingPosition = was;
    }
    tbPreview->SetThumbHidden(true);
    bbStop->setEnabled(false);
    labDuration->setText("");
    labPts->setText("");
    UpdateTimeCaptions();
    FAwaitingEnd = false;
    FEndHeld = false;
    bbSetStart->setEnabled(false);
    UpdateSpanText();
    SetPlayPicture("play.bmp", bbPlay->toolTip());
    FPlayTag = 0;
    panPreview->SetShowingPicture(false);
    panPreview->RepaintNow();
}

void TfrmMain::panPreviewClick()
{
    // One pause state for the picture, the button and Space: a click does what the
    // button would.
    if (!FFPlayer.Playing() || (FPlayTag != 1 && FPlayTag != 2))
        return;
    bbPlayClick();
}

void TfrmMain::panPreviewDblClick()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    panPreviewClick();
}

void TfrmMain::FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                                int& AScreenHeight)
{
    if (FPreviewPanelSet) {
        FAspectRatio = (AFrameWidth > 0 && AFrameHeight > 0) ? static_cast<double>(AFrameWidth) / AFrameHeight : 1.0;
        FitPreviewPanel();
        AScreenWidth = panPreview->width();
        AScreenHeight = panPreview->height();
    }
    // A length the file does not tell is learnt at its end; until then marks go anywhere.
    FDurationKnown = ADuration > 0;
    FDuration = FDurationKnown ? ADuration : UnknownDuration;
    FPosition = 0;
    labDuration->setText(FDurationKnown
                             ? QString::fromStdString(SecondsToTimeText(static_cast<int32_t>(ADuration / 1000000)))
                             : QStringLiteral("--:--:--"));
    labPts->setText("0.0");
    UpdateTimeCaptions();
    tbPreview->setRange(0, std::max(0, tbPreview->width()));
    tbPreview->setSingleStep(1);
    tbPreview->SetThumbHidden(ADuration <= 0);
    FUpdatingPosition = true;
    tbPreview->setValue(0);
    FUpdatingPosition = false;
    // A file marked before shows its span again, on the bar as in the status line.
    UpdateSpanText();
}

void TfrmMain::FFPlayerPosition(int64_t APTS)
{
    FPosition = APTS;
    labPts->setText(QString::fromStdString(SecondsToTimeText(static_cast<int32_t>(APTS / 1000000))));
    if (APTS > 0 && FDurationKnown && !tbPreview->isSliderDown())
        tbPreview->setValue(static_cast<int>(static_cast<int64_t>(tbPreview->maximum()) * APTS / FDuration));
    if (FEndHeld && APTS + EndMargin < FDuration)
        FEndHeld = false;
    CheckForEnd();
}

void TfrmMain::CheckForEnd()
{
    // With a span open the file plays up to its last picture and waits there (the
    // player's end of stream); a file of unknown length ends only there.
    if (FAwaitingEnd || !FDurationKnown)
        return;
    MarkEndIfThere();
}

void TfrmMain::HoldAtEnd()
{
    FFPlayer.Pause();
    SetPlayPicture("play.bmp", "Play (Space)");
    FPlayTag = 2;
    FPreviewTag = 1;
    FEndHeld = true;
}

void TfrmMain::MarkEndIfThere()
{
    // A pause in the last moments waits for the user, who may still mark or step back;
    // the end counts once playback goes on.
    if (FPlayTag == 2 || FPosition + EndMargin < FDuration)
        return;
    FEndReached = true;
    SetPlayPicture("play.bmp", "Play (Space)");
    FPlayTag = 0;
}

void TfrmMain::FFPlayerState(TPlayState AState)
{
    static const char* const labels[] = {"Play", "Pause", "Play", "Step", "Ready", "End"};
    // The play thread's first report can come after a pause the user already made.
    if (AState == psPlay && FFPlayer.Paused())
        AState = psPause;
    labState->setText(labels[AState]);
    labState->setToolTip(QString());
    if (AState == psStop) {
        panPreview->SetShowingPicture(false);
        panPreview->RepaintNow();
        shaPreview->setGeometry(panPreview->rect());
        shaPreview->show();
    } else if (AState == psEnd) {
        if (!FDurationKnown) {
            // The end of the stream is the end: the length is known from here on.
            FDuration = std::max<int64_t>(FPosition, 0) + LearntEndAfterLastPicture;
            labDuration->setText(QString::fromStdString(SecondsToTimeText(static_cast<int32_t>(FDuration / 1000000))));
        }
        if (FAwaitingEnd && FPlayTag != 0) {
            HoldAtEnd();
        } else if (!FDurationKnown && FPlayTag == 1) {
            FEndReached = true;
            SetPlayPicture("play.bmp", "Play (Space)");
            FPlayTag = 0;
        }
        if (FPlayTag != 2)
            FFPlayer.Stop(false);
    }
}

void TfrmMain::FitPreviewPanel()
{
    const int bw = panBackground->width();
    const int bh = panBackground->height();
    int h = bh;
    int w = RoundEven(h * FAspectRatio);
    int left = RoundEven((bw - w) / 2.0);
    int top = 0;
    if (bw < w) {
        w = bw;
        h = RoundEven(w / FAspectRatio);
        left = 0;
        top = RoundEven((bh - h) / 2.0);
    }
    panPreview->setGeometry(left, top, w, h);
}

void TfrmMain::panBackgroundResize()
{
    FitPreviewPanel();
}

void TfrmMain::tbPreviewMouseDown()
{
    FRedrawPaused->stop();
    FFPlayer.Pause();
}

void TfrmMain::tbPreviewMouseUp()
{
    if (!FUpdatingPosition && !(QApplication::mouseButtons() & Qt::LeftButton) && tbPreview->maximum() > 0 &&
        FDurationKnown)
        FFPlayer.Seek(FDuration * tbPreview->value() / tbPreview->maximum());
    // The play button says whether it plays: a pause chosen before the drag stays.
    if (FPlayTag != 2)
        FFPlayer.Resume();
}

void TfrmMain::tbAudioVolumeChange()
{
    FFPlayer.SetAudioVolume(tbAudioVolume->value());
}

void TfrmMain::cbMuteClick()
{
    FFPlayer.SetMute(cbMute->isChecked());
}

void TfrmMain::bbSetStartClick()
{
    if (!bbSetStart->isEnabled())
        return;
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry)
        return;
    // The end the user marked stays while it still lies after the new start; else it is
    // gone and Save waits for a new one, rather than saving an end nobody marked.
    TSpan span = SpanOf(*entry);
    std::string reason;
    const TMarkResult result = span.SetStart(FPosition, FDuration > 0 ? FDuration / 1000 : -1, EndMargin / 1000, reason);
    StoreSpan(*entry, span);
    bbSetEnd->setEnabled(true);
    if (result == TMarkResult::EndCleared || (result == TMarkResult::Kept && !span.HasEnd()))
        bbVideoSave->setEnabled(cbAll->isChecked() && !FSaving);
    UpdateSpanText(QString::fromStdString(reason));
}

void TfrmMain::bbSetEndClick()
{
    if (!bbSetEnd->isEnabled())
        return;
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry)
        return;
    // A refused end changes nothing: the start stays where the user put it.
    TSpan span = SpanOf(*entry);
    std::string reason;
    if (span.SetEnd(FPosition, FDuration > 0 ? FDuration / 1000 : -1, EndMargin / 1000, reason) != TMarkResult::Refused) {
        StoreSpan(*entry, span);
        if (!FSaving)
            bbVideoSave->setEnabled(true);
    }
    UpdateSpanText(QString::fromStdString(reason));
}

void TfrmMain::StepForward()
{
    if (FFPlayer.Playing() && FFPlayer.Paused())
        FFPlayer.StepFrame();
}

void TfrmMain::StepBack()
{
    // The player counts every press, also those made while it still looks for the
    // picture of an earlier one (key repeat).
    if (FFPlayer.Playing() && FFPlayer.Paused())
        FFPlayer.StepFrameBack();
}

void TfrmMain::JumpToStart()
{
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry || !FFPlayer.Playing())
        return;
    FFPlayer.Seek(TSpan::ShowTimeOf(SpanOf(*entry).StartMs));
}

void TfrmMain::JumpToEnd()
{
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry || !FFPlayer.Playing() || !SpanOf(*entry).HasEnd())
        return;
    FFPlayer.Seek(TSpan::ShowTimeOf(SpanOf(*entry).EndMs));
}

void TfrmMain::MarkStart()
{
    if (!bbSetStart->isEnabled())
        return;
    bbSetStartClick();
    const rInputStreamInfo* entry = CurrentEntry();
    FAwaitingEnd = FFPlayer.Playing() && entry && entry->TrimLength == 0;
}

void TfrmMain::MarkEnd()
{
    bbSetEndClick();
    const rInputStreamInfo* entry = CurrentEntry();
    if (entry && entry->TrimLength > 0)
        FAwaitingEnd = false;
}

void TfrmMain::UpdateTimeCaptions()
{
    labPtsCaption->setVisible(!labPts->text().isEmpty());
    labDurationCaption->setVisible(!labDuration->text().isEmpty());
}

void TfrmMain::ShowNote(const QString& Text)
{
    labState->setText(Text);
    labState->setToolTip(Text);
}

int TfrmMain::BarValueOf(int64_t Us) const
{
    if (FDuration <= 0)
        return 0;
    return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(tbPreview->maximum()) * Us / FDuration, 0,
                                                tbPreview->maximum()));
}

void TfrmMain::UpdateSpanText(const QString& Refusal)
{
    // The bar and the status line draw the one stored span, none while no file is on
    // show (a duration of 0: the last open failed). A mark that was not taken says why
    // in the span's place until the next mark: the two do not fit side by side, and the
    // bar still shows the span (so does the hint).
    const rInputStreamInfo* entry = FDuration != 0 ? CurrentEntry() : nullptr;
    const TSpan span = entry ? SpanOf(*entry) : TSpan();
    if (span.Empty() || FDuration <= 0) {
        tbPreview->SetSelStart(0);
        tbPreview->SetSelEnd(0);
    } else {
        const int start = BarValueOf(static_cast<int64_t>(span.StartMs) * 1000);
        tbPreview->SetSelStart(start);
        tbPreview->SetSelEnd(span.HasEnd() ? BarValueOf(static_cast<int64_t>(span.EndMs) * 1000) : start);
    }
    QString text;
    if (!span.Empty())
        text = QStringLiteral("Span %1 - %2")
                   .arg(MillisecondsText(span.StartMs),
                        span.HasEnd() ? MillisecondsText(span.EndMs) : QStringLiteral("?"));
    labSpan->setText(Refusal.isEmpty() ? text : Refusal);
    labSpan->setToolTip(text);
}

// ---------------------------------------------------------------------------------------
// The save

void TfrmMain::cbAllClick()
{
    UpdateSaveButton();
}

void TfrmMain::UpdateSaveButton()
{
    // The whole file when ticked; otherwise the span of the entry, which stays marked
    // after a save so that it can be saved again.
    const rInputStreamInfo* entry = CurrentEntry();
    bbVideoSave->setEnabled(!FSaving && (cbAll->isChecked() || (entry && entry->TrimLength > 0)));
}

bool TfrmMain::ChooseOutput(const rInputStreamInfo& Entry, TPathFileName& Output, bool& Mp3, QString& Note)
{
    for (;;) {
        int filterIndex = 1;
        const QString chosen = FDialogs->SaveFile(this, SaveFilter, filterIndex);
        if (chosen.isEmpty())
            return false;
        Mp3 = filterIndex == 2;
        Note.clear();
        // A typed extension that names one of the types is what the user asked for;
        // any other extension gives way to the type chosen.
        const QString suffix = QFileInfo(chosen).suffix().toLower();
        if (suffix == "mp3" || suffix == "mp4") {
            const bool typedMp3 = suffix == "mp3";
            if (typedMp3 != Mp3)
                Note = typedMp3 ? QStringLiteral("Saving as MP3, sound only: the name ends in .mp3")
                                : QStringLiteral("Saving as MP4, with the pictures: the name ends in .mp4");
            Mp3 = typedMp3;
            Output = ToPath(chosen);
        } else {
            Output = TSaveComponent::OutputName(ToPath(chosen), Mp3);
        }
        const QString name = ToQString(Output);
        if (!QFileInfo::exists(name))
            return true;
        if (Output == Entry.FileName || SameFile(Output, Entry.FileName)) {
            FDialogs->Message(this, QStringLiteral("\"%1\" is the file being saved from. Choose another name.").arg(name));
            continue;
        }
        // The question is about the file that will really be replaced.
        if (FDialogs->Confirm(this, QStringLiteral("\"%1\" already exists.\r\nDo you want to replace it?").arg(name)))
            return true;
    }
}

void TfrmMain::bbVideoSaveClick()
{
    if (FSaving || !bbVideoSave->isEnabled())
        return;
    if (!Saver.LoadAVLib(ExeFolder() + u"LibAV")) {
        FDialogs->Message(this, QString::fromStdString(Saver.LastErrMsg()));
        close();
        return;
    }
    // The marks stay through the save; Set End comes back as it was.
    FSetEndBeforeSave = bbSetEnd->isEnabled();
    bbSetStart->setEnabled(false);
    bbSetEnd->setEnabled(false);
    bbVideoSave->setEnabled(false);
    cbAll->hide();
    FSaveDone = false;
    FSaveStopped = false;

    // The file on show, or with nothing on show the selected entry.
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry)
        entry = SelectedOrFirst();
    if (!entry) {
        ReturnToIdle();
        return;
    }
    // The source must still open; a file gone since it was added says so.
    std::string sourceError;
    bool opened = false;
    try {
        opened = Saver.CheckSource(entry->FileName, sourceError);
    } catch (const std::exception& e) {
        sourceError = e.what();
    }
    if (!opened) {
        FDialogs->Message(this, QString::fromStdString(sourceError));
        ReturnToIdle();
        return;
    }

    TPathFileName output;
    bool mp3 = false;
    QString note;
    if (!ChooseOutput(*entry, output, mp3, note)) {
        bbSetStart->setEnabled(FFPlayer.Playing());
        bbSetEnd->setEnabled(FSetEndBeforeSave && FFPlayer.Playing());
        cbAll->show();
        cbAll->setChecked(false);
        cbAllClick();
        return;
    }
    TSaveRequest request;
    request.Source = entry->FileName;
    request.Whole = cbAll->isChecked();
    const TSpan span = SpanOf(*entry);
    request.StartMs = span.StartMs;
    request.EndMs = span.EndMs;
    request.Mp3 = mp3;
    request.AudioTrack = entry->AudioTrack;
    request.Output = output;
    FOutputName = request.Output;
    ShowNote(note.isEmpty() ? QStringLiteral("Saving to %1").arg(ToQString(output)) : note);

    pbConvert->setRange(0, 100);
    pbConvert->setValue(0);
    pbConvert->show();
    bbConvertStop->show();
    bbConvertStop->setEnabled(true);
    Saver.ClearTasks();
    FTaskFailed = false;
    FTaskMessage.clear();
    FTaskEndedEarly.clear();
    std::string error;
    if (Saver.AddSaveTask(request, error) < 0) {
        Saver.ClearTasks();
        FDialogs->Message(this, QString::fromStdString(error));
        ReturnToIdle();
        return;
    }
    FSaving = true;
    // One worker; the events bring the rest back here. This handler returns to the
    // event loop at once, so the window never waits for the conversion.
    Saver.StartTasks(1);
}

void TfrmMain::bbConvertStopClick()
{
    if (!FSaving || !bbConvertStop->isEnabled())
        return;
    FSaveStopped = true;
    // Not StopTasks, which waits for the worker to finish writing: the end of the run
    // comes back through the terminate events, and the partial file goes then.
    Saver.RequestStop();
    bbConvertStop->setEnabled(false);
    bbConvertStop->hide();
    cbAll->show();
    cbAll->setChecked(false);
}

void TfrmMain::SaverProgress(int APercent)
{
    if (!FSaving)
        return;
    if (APercent < 0) {
        // The length to expect is unknown: a busy bar instead of a percentage.
        pbConvert->setRange(0, 0);
        return;
    }
    pbConvert->setRange(0, 100);
    pbConvert->setValue(std::clamp(APercent, 0, 100));
}

void TfrmMain::SaverTaskEnded(bool AFinished, bool AException, const std::string& AMessage,
                              const std::string& AEndedEarly)
{
    if (!AEndedEarly.empty())
        FTaskEndedEarly = AEndedEarly;
    if (AFinished && !AException) {
        pbConvert->setRange(0, 100);
        pbConvert->setValue(100);
    }
    if (AException) {
        FTaskFailed = true;
        FTaskMessage = AMessage;
    }
}

void TfrmMain::SaverRunEnded()
{
    if (!FSaving)
        return;
    FSaveDone = true;
    ReturnToIdle();
    Saver.ClearTasks();
    if (FSaveStopped)
        ShowNote(QStringLiteral("Save stopped"));
    else if (!FTaskFailed) {
        QString note = QStringLiteral("Saved as %1 to %2")
                           .arg(QFileInfo(ToQString(FOutputName)).suffix().toUpper(), ToQString(FOutputName));
        // A file cut short is saved as far as it goes: the note says where the saved
        // file really ends, with the engine's figures.
        double endsAt = 0, expected = 0;
        if (TSaveComponent::EarlyEndFigures(FTaskEndedEarly, endsAt, expected))
            note += QStringLiteral("; the source ended early: the file ends at %1 s instead of %2 s")
                        .arg(endsAt, 0, 'f', 2)
                        .arg(expected, 0, 'f', 2);
        else if (!FTaskEndedEarly.empty())
            note += QStringLiteral("; ") + QString::fromStdString(FTaskEndedEarly);
        ShowNote(note);
    }
    // A stopped save leaves nothing behind, and neither does one that failed: the
    // converter drops their files, and a file the name held before stays as it was.
    if (FTaskFailed && !FSaveStopped)
        FDialogs->Message(this, QString::fromStdString(FTaskMessage.empty() ? "The conversion failed." : FTaskMessage));
}

void TfrmMain::ReturnToIdle()
{
    FSaving = false;
    pbConvert->setValue(0);
    pbConvert->hide();
    bbConvertStop->setEnabled(false);
    bbConvertStop->hide();
    bbSetStart->setEnabled(FFPlayer.Playing());
    bbSetEnd->setEnabled(FSetEndBeforeSave && FFPlayer.Playing());
    cbAll->show();
    cbAll->setChecked(false);
    cbAllClick();
}

// ---------------------------------------------------------------------------------------
// Closing, dropping

void TfrmMain::closeEvent(QCloseEvent* Event)
{
    if (FSaving) {
        if (!FDialogs->Confirm(this, QStringLiteral("A save is under way. Stop it, delete the unfinished file and "
                                                    "close?"))) {
            Event->ignore();
            return;
        }
        FSaveStopped = true;
        Saver.StopTasks();
        Saver.ClearTasks();
        FSaving = false;
    }
    FFPlayer.Stop(true);
    Event->accept();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* Event)
{
    if (Event->mimeData()->hasUrls())
        Event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* Event)
{
    QStringList files;
    for (const QUrl& url : Event->mimeData()->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    if (!files.isEmpty()) {
        AddFiles(files);
        Event->acceptProposedAction();
    }
}
