#pragma once
// What the files of the main window share: its design sizes and anchors, the time
// margins of the player's end, and the conversions between the window's texts and the
// media's names. Only the window's own files include it.
#include <cmath>
#include <cstdint>

#include <QRect>
#include <QSize>
#include <QString>

#include "app/window/UnitMain.h"
#include "app/window/Marks.h"

namespace UnitMainParts {

enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
constexpr int DesignWidth = 765;
constexpr int DesignHeight = 482;
// Playback counts as ended this close to the duration; the marks refuse the same margin.
constexpr int64_t EndMargin = TMarks::EndMarginUs;
// What a file of unknown length counts as long until its end is seen (100 hours: its
// milliseconds still fit the entry's fields). Marks anywhere before that are accepted.
constexpr int64_t UnknownDuration = int64_t(100) * 3600 * 1000000;
// The end learnt from the last picture of a file of unknown length lies this far after
// that picture's time, within the end margin, so an end mark there keeps the picture.
constexpr int64_t LearntEndAfterLastPicture = 100000;

inline QString ToQString(const TPathFileName& Name)
{
    return QString::fromStdU16String(Name);
}

inline TPathFileName ToPath(const QString& Name)
{
    return Name.toStdU16String();
}

// A file's length as the play list shows it: m:ss, or h:mm:ss from an hour; nothing
// when the file does not tell it.
inline QString LengthText(int64_t Us)
{
    if (Us <= 0)
        return {};
    const int64_t s = (Us + 500000) / 1000000;
    return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg((s / 60) % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// Half to the even neighbour, as the toolkit's Round.
inline int RoundEven(double Value)
{
    return static_cast<int>(std::nearbyint(Value));
}

} // namespace UnitMainParts

struct TfrmMain::TAnchored {
    QWidget* Control;
    QRect Design;          // at this screen's density
    QSize ParentDesign;    // the parent's size when laid out
    int Anchors;
};
