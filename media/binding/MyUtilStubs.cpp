/*
 * Defines one slot per listed name; BindMyUtil fills each one from the loaded module by name, and
 * UnbindMyUtil sets them all back to null.
 */
#include "media/binding/MyUtilStubs.h"

namespace mu {
ONDRIX_MYUTIL_ENTRIES(ONDRIX_DEFINE_SLOT)
}

void BindMyUtil(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, mu::name);
    ONDRIX_MYUTIL_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
}

void UnbindMyUtil()
{
#define ONDRIX_UNBIND(name) mu::name = nullptr;
    ONDRIX_MYUTIL_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
}
