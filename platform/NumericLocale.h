#pragma once
// Numbers read and written with "." on the calling thread, whatever the locale, for as long
// as the object lives. The media libraries and the engine parse and print numbers with the
// C library, which follows LC_NUMERIC; option values and progress lines are not the
// user's prose, so a decimal-comma locale must not change their meaning. Everything else
// of the locale (above all the character set of names) stays the thread's.
class TClassicNumbers {
public:
    TClassicNumbers();
    ~TClassicNumbers();
    TClassicNumbers(const TClassicNumbers&) = delete;
    TClassicNumbers& operator=(const TClassicNumbers&) = delete;

private:
    void* FOwn = nullptr;
    void* FPrevious = nullptr;
};
