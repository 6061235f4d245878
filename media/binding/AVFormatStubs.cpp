/*
 * Defines the format library's slots and fills or clears them from the entry list, in list order,
 * on bind and unbind.
 */
#include "media/binding/AVFormatStubs.h"

namespace av {
ONDRIX_AVFORMAT_ENTRIES(ONDRIX_DEFINE_SLOT)
}

void BindAVFormat(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, av::name);
    ONDRIX_AVFORMAT_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
}

void UnbindAVFormat()
{
#define ONDRIX_UNBIND(name) av::name = nullptr;
    ONDRIX_AVFORMAT_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
}
