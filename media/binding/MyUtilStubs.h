#pragma once
// Entry points of the library, one typed slot per name; every name is required.
#include "media/binding/EntryPoints.h"
#include "support/myutil/myutil.h"

#define ONDRIX_MYUTIL_ENTRIES(X) \
  X(my_fclose) \
  X(my_fopen) \
  X(my_fprintf) \
  X(my_fread) \
  X(my_fseek) \
  X(my_ftell) \
  X(my_fwrite) \
  X(my_snprintf) \
  X(my_strtod) \
  X(my_strtok) \
  X(my_strtol) \
  X(my_vsprintf) \

namespace mu {
ONDRIX_MYUTIL_ENTRIES(ONDRIX_DECLARE_SLOT)
}

void BindMyUtil(const TPathFileName& FileName, TModuleHandle Handle);
void UnbindMyUtil();
