#pragma once
#include <cstdint>

// The x87 control word. SSE exceptions are masked by the ABI already; the x87 word
// is the one a host or a plug-in may have unmasked.
uint16_t GetFPUControlWord();
void SetFPUControlWord(uint16_t Word);
