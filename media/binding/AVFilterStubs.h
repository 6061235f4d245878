#pragma once
// Entry points of the library, one typed slot per name; every name is required.
#include "media/binding/EntryPoints.h"
#include "media/binding/LibAV.h"

#define ONDRIX_AVFILTER_ENTRIES(X) \
  X(avfilter_version) \
  X(avfilter_get_by_name) \
  X(avfilter_graph_alloc) \
  X(avfilter_graph_free) \
  X(avfilter_graph_create_filter) \
  X(avfilter_link) \
  X(avfilter_graph_parse_ptr) \
  X(avfilter_graph_config) \
  X(avfilter_inout_alloc) \
  X(avfilter_inout_free) \
  X(av_buffersrc_add_frame_flags) \
  X(av_buffersink_get_frame) \
  X(av_buffersink_get_frame_flags) \

namespace av {
ONDRIX_AVFILTER_ENTRIES(ONDRIX_DECLARE_SLOT)
}

void BindAVFilter(const TPathFileName& FileName, TModuleHandle Handle);
void UnbindAVFilter();
