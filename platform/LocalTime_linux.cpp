#include "platform/LocalTime.h"

#include <ctime>

int LocalTimeZoneBias()
{
    // The standard-time offset: January and July differ by daylight saving, and the
    // smaller eastward offset of the two is the zone's own (north and south alike).
    const time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    long offsets[2];
    for (int i = 0; i < 2; ++i) {
        struct tm probe {};
        probe.tm_year = t.tm_year;
        probe.tm_mon = i == 0 ? 0 : 6;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        const time_t when = std::mktime(&probe);
        struct tm local {};
        localtime_r(&when, &local);
        offsets[i] = local.tm_gmtoff;
    }
    const long standard = offsets[0] < offsets[1] ? offsets[0] : offsets[1];
    return static_cast<int>(-standard / 60);
}

double NowAsDays()
{
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // Local wall-clock seconds since 1970 as if they were UTC, then days since 1899-12-30.
    const double localSeconds = static_cast<double>(now) + static_cast<double>(local.tm_gmtoff);
    return localSeconds / 86400.0 + 25569.0;
}
