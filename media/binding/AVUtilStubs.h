/*
 * Names the utility entry points the program calls through av::: logging, memory, dictionaries,
 * frames, rational arithmetic, pixel and sample formats, images, channel layouts, options and
 * FIFOs. The loader and the logger depend on some of them directly: av_log_set_callback,
 * av_log_set_level, av_log_get_level and av_reduce.
 */
#pragma once
// Entry points of the library, one typed slot per name; every name is required.
#include "media/binding/EntryPoints.h"
#include "media/binding/LibAV.h"

// The loader calls av_log_set_callback through this table as soon as libavutil binds.
// SetLibraryLogLevel needs both av_log_set_level and av_log_get_level. DoubleToRational calls
// av_reduce.
#define ONDRIX_AVUTIL_ENTRIES(X) \
  X(avutil_version) \
  X(av_log) \
  X(av_vlog) \
  X(av_log_set_callback) \
  X(av_log_set_level) \
  X(av_log_get_level) \
  X(av_log_default_callback) \
  X(av_default_item_name) \
  X(av_malloc) \
  X(av_mallocz) \
  X(av_realloc) \
  X(av_free) \
  X(av_freep) \
  X(av_strdup) \
  X(av_strlcpy) \
  X(av_strstart) \
  X(av_fast_realloc) \
  X(av_dict_get) \
  X(av_dict_set) \
  X(av_dict_free) \
  X(av_dict_copy) \
  X(av_dict_count) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_frame_unref) \
  X(av_frame_get_buffer) \
  X(av_frame_make_writable) \
  X(av_frame_ref) \
  X(av_frame_clone) \
  X(av_frame_copy_props) \
  X(av_rescale) \
  X(av_rescale_q) \
  X(av_rescale_rnd) \
  X(av_rescale_q_rnd) \
  X(av_reduce) \
  X(av_gcd) \
  X(av_compare_ts) \
  X(av_find_nearest_q_idx) \
  X(av_d2q) \
  X(av_strerror) \
  X(av_gettime) \
  X(av_gettime_relative) \
  X(av_usleep) \
  X(av_parse_time) \
  X(av_parse_video_rate) \
  X(av_parse_video_size) \
  X(av_get_pix_fmt) \
  X(av_get_pix_fmt_name) \
  X(av_get_pix_fmt_string) \
  X(av_pix_fmt_desc_get) \
  X(av_get_sample_fmt) \
  X(av_get_sample_fmt_name) \
  X(av_get_sample_fmt_string) \
  X(av_get_bytes_per_sample) \
  X(av_sample_fmt_is_planar) \
  X(av_get_packed_sample_fmt) \
  X(av_samples_get_buffer_size) \
  X(av_samples_alloc) \
  X(av_samples_set_silence) \
  X(av_get_picture_type_char) \
  X(av_image_alloc) \
  X(av_image_fill_arrays) \
  X(av_image_get_buffer_size) \
  X(av_image_copy) \
  X(av_image_fill_linesizes) \
  X(av_channel_layout_default) \
  X(av_channel_layout_uninit) \
  X(av_channel_layout_copy) \
  X(av_channel_layout_compare) \
  X(av_channel_layout_describe) \
  X(av_opt_find) \
  X(av_opt_set) \
  X(av_opt_get) \
  X(av_opt_get_int) \
  X(av_opt_set_int) \
  X(av_opt_set_bin) \
  X(av_opt_set_defaults) \
  X(av_opt_set_sample_fmt) \
  X(av_opt_set_chlayout) \
  X(av_fifo_alloc2) \
  X(av_fifo_write) \
  X(av_fifo_read) \
  X(av_fifo_can_read) \
  X(av_fifo_grow2) \
  X(av_fifo_freep2) \

namespace av {
// Slots stay null until BindAVUtil fills them.
ONDRIX_AVUTIL_ENTRIES(ONDRIX_DECLARE_SLOT)
}

void BindAVUtil(const TPathFileName& FileName, TModuleHandle Handle);
// After this, SetLibraryLogLevel returns early, because the loader reports libavutil as not
// loaded.
void UnbindAVUtil();
