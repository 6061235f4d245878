/*
 * C-linkage functions that each forward to the standard function of the same name, passing
 * arguments and results through unchanged. MYUTIL_BUILD is defined before the header is included.
 */
#define MYUTIL_BUILD
#include "myutil.h"

#include <cstdlib>
#include <cstring>

extern "C" {

FILE* my_fopen(const char* filename, const char* mode) { return std::fopen(filename, mode); }

int my_fclose(FILE* stream) { return std::fclose(stream); }

int my_fprintf(FILE* stream, const char* format, ...)
{
    // The variadic wrappers gather their arguments into a va_list and call the v-form, because a
    // ... list cannot be passed on directly.
    va_list ap;
    va_start(ap, format);
    int r = std::vfprintf(stream, format, ap);
    va_end(ap);
    return r;
}

size_t my_fread(void* ptr, size_t size, size_t nmemb, FILE* stream) { return std::fread(ptr, size, nmemb, stream); }

size_t my_fwrite(const void* ptr, size_t size, size_t nmemb, FILE* stream) { return std::fwrite(ptr, size, nmemb, stream); }

int my_fseek(FILE* stream, long offset, int whence) { return std::fseek(stream, offset, whence); }

long my_ftell(FILE* stream) { return std::ftell(stream); }

int my_snprintf(char* str, size_t size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The result is the length the whole output would have had, so a value at or above size shows
    // that the text was cut short.
    int r = std::vsnprintf(str, size, format, ap);
    va_end(ap);
    return r;
}

int my_vsprintf(char* str, const char* format, va_list ap) { return std::vsprintf(str, format, ap); }

// strtod reads the decimal point of the calling thread's locale, so while a TClassicNumbers lives
// on that thread it expects '.'.
double my_strtod(const char* nptr, char** endptr) { return std::strtod(nptr, endptr); }

// strtok keeps its position per process, exactly as the standard function does.
char* my_strtok(char* str, const char* delim) { return std::strtok(str, delim); }

long my_strtol(const char* nptr, char** endptr, int base) { return std::strtol(nptr, endptr, base); }
}
