/*
 * Resolves one named symbol in a loaded module. A failed lookup becomes an ELoaderError naming the
 * function, the file and the trimmed system message.
 */
#include "media/binding/EntryPoints.h"

#include "media/binding/FormatText.h"

void* LookupEntryPoint(TModuleHandle Handle, const TPathFileName& FileName, const char* Name)
{
    std::string error;
    void* p = ModuleSymbol(Handle, Name, error);
    if (!p)
        throw ELoaderError(Format("Load function %s@%s error: %s", {Name, WideToUtf8(FileName), TrimSystemMessage(error)}));
    return p;
}
