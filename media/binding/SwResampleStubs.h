#pragma once
// Entry points of the library, one typed slot per name; every name is required.
#include "media/binding/EntryPoints.h"
#include "media/binding/LibAV.h"

#define ONDRIX_SWRESAMPLE_ENTRIES(X) \
  X(swresample_version) \
  X(swr_alloc_set_opts2) \
  X(swr_init) \
  X(swr_convert) \
  X(swr_free) \
  X(swr_set_compensation) \
  X(swr_set_matrix) \
  X(swr_get_delay) \
  X(swr_get_class) \

namespace av {
ONDRIX_SWRESAMPLE_ENTRIES(ONDRIX_DECLARE_SLOT)
}

void BindSwResample(const TPathFileName& FileName, TModuleHandle Handle);
void UnbindSwResample();
