/*
 * Holds the device library's slots and binds them from the list; after every name is bound it
 * calls avdevice_register_all, so each successful bind also registers the devices.
 */
#include "media/binding/AVDeviceStubs.h"

namespace av {
ONDRIX_AVDEVICE_ENTRIES(ONDRIX_DEFINE_SLOT)
}

void BindAVDevice(const TPathFileName& FileName, TModuleHandle Handle)
{
#define ONDRIX_BIND(name) BindEntryPoint(Handle, FileName, #name, av::name);
    ONDRIX_AVDEVICE_ENTRIES(ONDRIX_BIND)
#undef ONDRIX_BIND
    av::avdevice_register_all();
}

void UnbindAVDevice()
{
#define ONDRIX_UNBIND(name) av::name = nullptr;
    ONDRIX_AVDEVICE_ENTRIES(ONDRIX_UNBIND)
#undef ONDRIX_UNBIND
}
