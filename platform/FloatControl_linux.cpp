/*
 * Reads and writes the x87 control word through glibc's macros on x86; elsewhere reading gives 0
 * and writing does nothing.
 */
#include "platform/FloatControl.h"

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>

uint16_t GetFPUControlWord()
{
    fpu_control_t cw;
    _FPU_GETCW(cw);
    return static_cast<uint16_t>(cw);
}

void SetFPUControlWord(uint16_t Word)
{
    fpu_control_t cw = Word;
    _FPU_SETCW(cw);
}
#else
uint16_t GetFPUControlWord() { return 0; }
void SetFPUControlWord(uint16_t) {}
#endif
