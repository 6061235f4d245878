/*
 * Defines one slot per listed name; BindSwScale fills each one from the loaded module by name, and
 * UnbindSwScale sets them all back to null.
 */
#include "media/binding/SwScaleStubs.h"

namespace av {
ONDRIX_SWSCALE_ENTRIES(ONDRIX_DEFINE_SLOT)
}

void BindSwScale(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, av::name);
    ONDRIX_SWSCALE_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
}

void UnbindSwScale()
{
#define ONDRIX_UNBIND(name) av::name = nullptr;
    ONDRIX_SWSCALE_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
}
