#pragma once
// Entry points of the library, one typed slot per name; every name is required.
#include "media/binding/EntryPoints.h"
#include "media/binding/LibAV.h"

#define ONDRIX_AVDEVICE_ENTRIES(X) \
  X(avdevice_version) \
  X(avdevice_register_all) \

namespace av {
ONDRIX_AVDEVICE_ENTRIES(ONDRIX_DECLARE_SLOT)
}

void BindAVDevice(const TPathFileName& FileName, TModuleHandle Handle);
void UnbindAVDevice();
