#pragma once
// The twelve functions of the support library. Each behaves exactly like the standard
// function without the prefix. The program never links this library; these
// declarations type the loader's slots.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#if defined(MYUTIL_BUILD)
#define MYUTIL_API __attribute__((visibility("default")))
#else
#define MYUTIL_API
#endif

extern "C" {
MYUTIL_API FILE* my_fopen(const char* filename, const char* mode);
MYUTIL_API int my_fclose(FILE* stream);
MYUTIL_API int my_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
MYUTIL_API size_t my_fread(void* ptr, size_t size, size_t nmemb, FILE* stream);
MYUTIL_API size_t my_fwrite(const void* ptr, size_t size, size_t nmemb, FILE* stream);
MYUTIL_API int my_fseek(FILE* stream, long offset, int whence);
MYUTIL_API long my_ftell(FILE* stream);
MYUTIL_API int my_snprintf(char* str, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
MYUTIL_API int my_vsprintf(char* str, const char* format, va_list ap);
MYUTIL_API double my_strtod(const char* nptr, char** endptr);
MYUTIL_API char* my_strtok(char* str, const char* delim);
MYUTIL_API long my_strtol(const char* nptr, char** endptr, int base);
}
