/*
 * Names every format and I/O entry point the program calls through av::, from opening input and
 * probing streams to muxing and the custom I/O context. The slots are typed from the library's
 * declarations, so each call through them is checked against the real signature.
 */
#pragma once
// Entry points of the library, one typed slot per name; every name is required.
#include "media/binding/EntryPoints.h"
#include "media/binding/LibAV.h"

// Bind walks this list in order, so the first name the module lacks is the one named in the
// ELoaderError text.
#define ONDRIX_AVFORMAT_ENTRIES(X) \
  X(avformat_version) \
  X(avformat_alloc_context) \
  X(avformat_free_context) \
  X(avformat_open_input) \
  X(avformat_close_input) \
  X(avformat_find_stream_info) \
  X(av_find_input_format) \
  X(av_probe_input_format) \
  X(av_guess_format) \
  X(av_guess_codec) \
  X(avformat_alloc_output_context2) \
  X(avformat_new_stream) \
  X(avformat_query_codec) \
  X(avformat_write_header) \
  X(av_write_trailer) \
  X(av_interleaved_write_frame) \
  X(av_write_frame) \
  X(av_read_frame) \
  X(av_read_play) \
  X(av_read_pause) \
  X(av_seek_frame) \
  X(avformat_seek_file) \
  X(av_dump_format) \
  X(av_sdp_create) \
  X(av_pkt_dump_log2) \
  X(av_filename_number_test) \
  X(av_codec_get_id) \
  X(av_codec_get_tag) \
  X(avformat_get_class) \
  X(av_muxer_iterate) \
  X(av_demuxer_iterate) \
  X(avio_open) \
  X(avio_closep) \
  X(avio_alloc_context) \
  X(avio_context_free) \
  X(avio_size) \
  X(avio_feof) \
  X(avio_seek) \
  X(avio_flush) \
  X(av_stream_get_codec_timebase) \
  X(av_stream_get_side_data) \
  X(av_stream_new_side_data) \

namespace av {
ONDRIX_AVFORMAT_ENTRIES(ONDRIX_DECLARE_SLOT)
}

// Reached through the loader's table; when it throws, the loader frees the module again.
void BindAVFormat(const TPathFileName& FileName, TModuleHandle Handle);
void UnbindAVFormat();
