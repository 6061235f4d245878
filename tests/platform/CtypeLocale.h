#pragma once
// Switches LC_CTYPE for one test and puts the previous setting back, so that the
// 8-bit name rules can be checked under a plain and under a UTF-8 character set.
#include <clocale>
#include <string>

class TCtypeLocale {
public:
    explicit TCtypeLocale(const char* Name)
    {
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        FOld = old ? old : "C";
        FOk = std::setlocale(LC_CTYPE, Name) != nullptr;
    }
    ~TCtypeLocale() { std::setlocale(LC_CTYPE, FOld.c_str()); }
    TCtypeLocale(const TCtypeLocale&) = delete;
    TCtypeLocale& operator=(const TCtypeLocale&) = delete;
    bool Ok() const { return FOk; }

private:
    std::string FOld;
    bool FOk = false;
};
