#pragma once
// The machine's local time as the C library sees it (TZ, the zone files).

// Minutes to add to local standard time to get UTC (west of Greenwich positive), without
// daylight saving.
int LocalTimeZoneBias();

// Local wall-clock time now, in days since 1899-12-30 (1970-01-01 is day 25569).
double NowAsDays();
