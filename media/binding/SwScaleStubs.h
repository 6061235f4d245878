#pragma once
// Entry points of the library, one typed slot per name; every name is required.
#include "media/binding/EntryPoints.h"
#include "media/binding/LibAV.h"

#define ONDRIX_SWSCALE_ENTRIES(X) \
  X(swscale_version) \
  X(sws_getContext) \
  X(sws_getCachedContext) \
  X(sws_freeContext) \
  X(sws_scale) \
  X(sws_get_class) \

namespace av {
ONDRIX_SWSCALE_ENTRIES(ONDRIX_DECLARE_SLOT)
}

void BindSwScale(const TPathFileName& FileName, TModuleHandle Handle);
void UnbindSwScale();
