/*
 * Defines one slot per listed name; BindSwResample fills each one from the loaded module by name,
 * and UnbindSwResample sets them all back to null.
 */
#include "media/binding/SwResampleStubs.h"

namespace av {
ONDRIX_SWRESAMPLE_ENTRIES(ONDRIX_DEFINE_SLOT)
}

void BindSwResample(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, av::name);
    ONDRIX_SWRESAMPLE_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
}

void UnbindSwResample()
{
#define ONDRIX_UNBIND(name) av::name = nullptr;
    ONDRIX_SWRESAMPLE_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
}
