/*
 * Defines the filter library's slots and fills or clears them from the entry list, in list order,
 * on bind and unbind.
 */
#include "media/binding/AVFilterStubs.h"

namespace av {
ONDRIX_AVFILTER_ENTRIES(ONDRIX_DEFINE_SLOT)
}

void BindAVFilter(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, av::name);
    ONDRIX_AVFILTER_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
}

void UnbindAVFilter()
{
#define ONDRIX_UNBIND(name) av::name = nullptr;
    ONDRIX_AVFILTER_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
}
