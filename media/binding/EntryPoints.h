#pragma once
// Machinery shared by the entry-point tables: a slot per name, typed from the
// library's own declaration, and the lookup that fails a load on a missing name.
#include <stdexcept>
#include <string>

#include "platform/DynLib.h"
#include "platform/WideText.h"

// Raised by a library's Bind when a name is missing; the loader keeps its text.
class ELoaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Looks a name up in the module; throws ELoaderError "Load function %s@%s error: %s".
void* LookupEntryPoint(TModuleHandle Handle, const TPathFileName& FileName, const char* Name);

template <class TSlot>
void BindEntryPoint(TModuleHandle Handle, const TPathFileName& FileName, const char* Name, TSlot& Slot)
{
    Slot = reinterpret_cast<TSlot>(LookupEntryPoint(Handle, FileName, Name));
}

#define ONDRIX_DECLARE_SLOT(name) extern decltype(&::name) name;
#define ONDRIX_DEFINE_SLOT(name) decltype(&::name) name = nullptr;
