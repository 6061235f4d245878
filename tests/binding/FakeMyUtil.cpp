// A support library that looks like the real one but lacks my_fseek and my_strtok, so
// a load must fail on the first of them in binding order. Never called.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

extern "C" {
FILE* my_fopen(const char*, const char*) { return nullptr; }
int my_fclose(FILE*) { return 0; }
int my_fprintf(FILE*, const char*, ...) { return 0; }
size_t my_fread(void*, size_t, size_t, FILE*) { return 0; }
size_t my_fwrite(const void*, size_t, size_t, FILE*) { return 0; }
long my_ftell(FILE*) { return 0; }
int my_snprintf(char*, size_t, const char*, ...) { return 0; }
int my_vsprintf(char*, const char*, va_list) { return 0; }
double my_strtod(const char*, char**) { return 0; }
long my_strtol(const char*, char**, int) { return 0; }
}
