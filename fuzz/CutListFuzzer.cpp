// The cut-list reader on any text: it reads a list or says where the text goes wrong, and
// what it reads is written and read back to the same list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/span/CutList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    TCutList list;
    std::string error;
    if (!ReadCutList(text, "/lists", list, error)) {
        if (error.rfind("line ", 0) != 0 || !list.Files.empty())
            __builtin_trap();
        return 0;
    }
    TCutList back;
    if (!ReadCutList(WriteCutList(list, "/lists"), "/lists", back, error) || !(back == list))
        __builtin_trap();
    return 0;
}
