/*
 * Lists the codec library's entry names once, as an X-macro, and declares in namespace av one
 * extern slot per name. The .cpp file expands the same list three times: to define the slots, to
 * look each name up on bind and to clear each slot on unbind. A name added here is therefore
 * declared, defined, bound and cleared with no other edit.
 */
#pragma once
// Entry points of the library, one typed slot per name; every name is required.
#include "media/binding/EntryPoints.h"
#include "media/binding/LibAV.h"

// Each name must be declared by the headers LibAV.h brings in, because decltype needs it, and
// exported by the module, because BindEntryPoint throws otherwise.
#define ONDRIX_AVCODEC_ENTRIES(X) \
  X(avcodec_version) \
  X(avcodec_configuration) \
  X(avcodec_find_decoder) \
  X(avcodec_find_decoder_by_name) \
  X(avcodec_find_encoder) \
  X(avcodec_find_encoder_by_name) \
  X(avcodec_alloc_context3) \
  X(avcodec_free_context) \
  X(avcodec_open2) \
  X(avcodec_close) \
  X(avcodec_get_class) \
  X(avcodec_get_name) \
  X(avcodec_string) \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context) \
  X(avcodec_parameters_copy) \
  X(avcodec_parameters_alloc) \
  X(avcodec_parameters_free) \
  X(avcodec_send_packet) \
  X(avcodec_receive_frame) \
  X(avcodec_send_frame) \
  X(avcodec_receive_packet) \
  X(avcodec_flush_buffers) \
  X(avcodec_decode_subtitle2) \
  X(avcodec_encode_subtitle) \
  X(avsubtitle_free) \
  X(avcodec_descriptor_get) \
  X(av_codec_iterate) \
  X(av_codec_is_encoder) \
  X(av_codec_is_decoder) \
  X(av_get_bits_per_sample) \
  X(av_get_audio_frame_duration2) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_unref) \
  X(av_packet_ref) \
  X(av_packet_rescale_ts) \
  X(av_packet_get_side_data) \
  X(av_new_packet) \
  X(av_packet_make_writable) \
  X(av_bsf_get_by_name) \
  X(av_bsf_alloc) \
  X(av_bsf_init) \
  X(av_bsf_send_packet) \
  X(av_bsf_receive_packet) \
  X(av_bsf_free) \
  X(av_bsf_get_class) \

namespace av {
ONDRIX_AVCODEC_ENTRIES(ONDRIX_DECLARE_SLOT)
}

// Binds in list order and throws ELoaderError at the first name the module lacks.
void BindAVCodec(const TPathFileName& FileName, TModuleHandle Handle);
// Resets every slot to null; FreePacket checks its slot against this.
void UnbindAVCodec();
