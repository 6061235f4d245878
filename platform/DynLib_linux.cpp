#include "platform/DynLib.h"

#include <dlfcn.h>

namespace {

// dlerror() puts the file name in front of its text ("/x/libfoo.so: cannot open ...");
// the callers name the file themselves, so keep only the system's explanation.
std::string SystemMessage(const std::string& FileName)
{
    const char* e = dlerror();
    std::string text = e ? e : "unknown error";
    const std::string prefix = FileName + ": ";
    if (!FileName.empty() && text.compare(0, prefix.size(), prefix) == 0)
        text.erase(0, prefix.size());
    return text;
}

} // namespace

TModuleHandle LoadModule(const std::string& FileName, std::string& Error)
{
    dlerror();
    void* h = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        Error = SystemMessage(FileName);
    return h;
}

void* ModuleSymbol(TModuleHandle Handle, const char* Name, std::string& Error)
{
    dlerror();
    void* p = dlsym(Handle, Name);
    if (!p) {
        const char* e = dlerror();
        std::string text = e ? e : "undefined symbol";
        // "<file>: undefined symbol: name" -> "undefined symbol: name"
        auto pos = text.find(": undefined symbol");
        if (pos != std::string::npos)
            text.erase(0, pos + 2);
        Error = text;
    }
    return p;
}

void FreeModule(TModuleHandle Handle)
{
    if (Handle)
        dlclose(Handle);
}
