/*
 * Defines one null-initialised slot per codec entry name, fills each from the module when bound
 * and resets each to null when unbound.
 */
#include "media/binding/AVCodecStubs.h"

namespace av {
ONDRIX_AVCODEC_ENTRIES(ONDRIX_DEFINE_SLOT)
}

void BindAVCodec(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, av::name);
    ONDRIX_AVCODEC_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
}

void UnbindAVCodec()
{
#define ONDRIX_UNBIND(name) av::name = nullptr;
    ONDRIX_AVCODEC_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
}
