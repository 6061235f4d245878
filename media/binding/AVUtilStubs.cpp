/*
 * Defines the utility library's slots and fills or clears them from the entry list, in list order,
 * on bind and unbind.
 */
#include "media/binding/AVUtilStubs.h"

namespace av {
ONDRIX_AVUTIL_ENTRIES(ONDRIX_DEFINE_SLOT)
}

void BindAVUtil(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, av::name);
    ONDRIX_AVUTIL_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
}

void UnbindAVUtil()
{
#define ONDRIX_UNBIND(name) av::name = nullptr;
    ONDRIX_AVUTIL_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
}
