/*
 * Converts between microsecond times and text. Two formatters print whole milliseconds for the
 * window and for file names. ParseTypedPlace reads typed text into a time or a picture number: it
 * trims blanks, treats a leading '#' or 'f' as a picture, and otherwise splits on colons and
 * checks each field's digits and bounds through ReadWhole and ReadSeconds, keeping every time
 * below a hundred hours.
 */
#include "app/window/TimeText.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// Digits only, and at least one; the value must stay below Limit.
bool ReadWhole(const std::string& Text, int64_t Limit, int64_t& Value)
{
    // Refusing an empty text makes an empty field such as "1:" or ".5" invalid.
    if (Text.empty())
        return false;
    Value = 0;
    for (const char c : Text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        Value = Value * 10 + (c - '0');
        // Checking after each digit keeps Value below Limit times ten, so the limits used here (at
        // most 2^40) cannot overflow.
        if (Value >= Limit)
            return false;
    }
    return true;
}

// "ss" or "ss.fff" as microseconds; digits past the microsecond are cut.
bool ReadSeconds(const std::string& Text, int64_t Limit, int64_t& Us)
{
    // With no point, substr takes the whole text as the seconds.
    const size_t point = Text.find('.');
    int64_t whole = 0;
    if (!ReadWhole(Text.substr(0, point), Limit, whole))
        return false;
    int64_t fraction = 0;
    if (point != std::string::npos) {
        const std::string digits = Text.substr(point + 1);
        // "5." is refused.
        if (digits.empty())
            return false;
        // The first fraction digit is worth 100000 µs: "05.25" gives 5 * 1000000 + 200000 + 50000
        // = 5250000.
        int64_t scale = 100000;
        for (const char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            fraction += (c - '0') * scale;
            scale /= 10;
        }
    }
    Us = whole * 1000000 + fraction;
    return true;
}

std::string Trimmed(const std::string& Text)
{
    size_t b = 0, e = Text.size();
    // A text of blanks only comes back empty.
    while (b < e && std::isspace(static_cast<unsigned char>(Text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(Text[e - 1])))
        --e;
    return Text.substr(b, e - b);
}

// A hundred hours: a longer place is no time of any file the window plays.
constexpr int64_t MaxSeconds = int64_t(100) * 3600;

} // namespace

std::string ExactTimeText(int64_t Us)
{
    // Truncates to milliseconds and shows a negative time as 0; 1999 µs prints as .001.
    const int64_t ms = Us > 0 ? Us / 1000 : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

std::string FileTimeText(int64_t Us)
{
    const int64_t ms = Us > 0 ? Us / 1000 : 0;
    char text[48];
    // Below an hour the minutes field is at most 59, so no hours are written.
    if (ms >= 3600000)
        std::snprintf(text, sizeof text, "%lldh%02lldm%02lld.%03lld", static_cast<long long>(ms / 3600000),
                      static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                      static_cast<long long>(ms % 1000));
    else
        std::snprintf(text, sizeof text, "%lldm%02lld.%03lld", static_cast<long long>(ms / 60000),
                      static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

TTypedPlace ParseTypedPlace(const std::string& Text)
{
    TTypedPlace place;
    std::string text = Trimmed(Text);
    if (text.empty())
        return place;
    // Blanks after the sign are trimmed, so "# 12" gives 12; "#" alone is Invalid.
    if (text[0] == '#' || text[0] == 'f' || text[0] == 'F') {
        int64_t n = 0;
        if (ReadWhole(Trimmed(text.substr(1)), int64_t(1) << 40, n)) {
            place.Kind = TTypedPlace::Picture;
            place.Number = n;
        }
        return place;
    }
    // The comma is turned into a point before splitting, so "1:05,25" reads like "1:05.25".
    for (char& c : text)
        if (c == ',')
            c = '.';
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        // A trailing colon yields an empty last field, which ReadSeconds refuses.
        fields.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    if (fields.size() > 3)
        return place;
    // Only the last field has a fraction; every field after the first is two digits.
    for (size_t i = 0; i + 1 < fields.size(); ++i)
        if (fields[i].find('.') != std::string::npos)
            return place;
    // "1:5" is refused, while "1:05.5" passes because only the digits before the point are
    // counted.
    for (size_t i = 1; i < fields.size(); ++i)
        if (fields[i].substr(0, fields[i].find('.')).size() != 2)
            return place;
    int64_t us = 0;
    if (fields.size() == 1) {
        // A single field is seconds up to 100 hours: "65.25" gives 65250000 µs.
        if (!ReadSeconds(fields[0], MaxSeconds, us))
            return place;
    } else {
        int64_t seconds = 0;
        // seconds holds microseconds; the limit 60 applies to its whole seconds.
        if (!ReadSeconds(fields.back(), 60, seconds))
            return place;
        int64_t minutes = 0, hours = 0;
        const std::string& m = fields[fields.size() - 2];
        // Minutes must be below 60 when hours are present, and below 6000 in the m:ss form.
        if (!ReadWhole(m, fields.size() == 3 ? 60 : MaxSeconds / 60, minutes))
            return place;
        if (fields.size() == 3 && !ReadWhole(fields[0], MaxSeconds / 3600, hours))
            return place;
        // "1:02:05.250" gives (3600 + 120) * 1000000 + 5250000 = 3725250000 µs.
        us = (hours * 3600 + minutes * 60) * 1000000 + seconds;
    }
    place.Kind = TTypedPlace::Time;
    place.Us = us;
    return place;
}
