#pragma once
// What the media code needs set up once per process, done by one object that a program's
// main (or a test main) creates before anything else of the media code runs and keeps
// until the end: every floating-point exception masked (the libraries' arithmetic must
// never trap in the host), the libraries' log output forwarded to the log receivers,
// and the "unicode" protocol registered. The destructor undoes the first two.
#include <cstdint>

class TMediaStartup {
public:
    TMediaStartup();
    ~TMediaStartup();
    TMediaStartup(const TMediaStartup&) = delete;
    TMediaStartup& operator=(const TMediaStartup&) = delete;

private:
    uint16_t FSavedControlWord;
};
