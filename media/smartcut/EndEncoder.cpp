#include "media/smartcut/EndEncoder.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/smartcut/CutFailure.h"
#include "media/smartcut/NalUnits.h"

namespace smartcut {

const char* H264ProfileName(int Profile)
{
    switch (Profile) {
    case FF_PROFILE_H264_BASELINE:
    case FF_PROFILE_H264_CONSTRAINED_BASELINE: return "baseline";
    case FF_PROFILE_H264_MAIN: return "main";
    case FF_PROFILE_H264_HIGH: return "high";
    case FF_PROFILE_H264_HIGH_10: return "high10";
    case FF_PROFILE_H264_HIGH_422: return "high422";
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE: return "high444";
    default: return nullptr;
    }
}

const char* PreferredEncoder(AVCodecID Codec)
{
    switch (Codec) {
    case AV_CODEC_ID_H264: return "libx264";
    case AV_CODEC_ID_HEVC: return "libx265";
    case AV_CODEC_ID_MPEG2VIDEO: return "mpeg2video";
    case AV_CODEC_ID_MPEG4: return "mpeg4";
    case AV_CODEC_ID_VP9: return "libvpx-vp9";
    default: return nullptr;
    }
}

const AVCodec* FindEncoder(AVCodecID Codec)
{
    const AVCodec* codec = nullptr;
    if (const char* name = PreferredEncoder(Codec))
        codec = av::avcodec_find_encoder_by_name(name);
    return codec ? codec : av::avcodec_find_encoder(Codec);
}

void TEndEncoder::OpenDecoder(const AVCodecParameters* Par)
{
    const AVCodec* codec = av::avcodec_find_decoder(Par->codec_id);
    if (!codec)
        Fail("No decoder for the source's video");
    FDecoder.reset(av::avcodec_alloc_context3(codec));
    if (!FDecoder || av::avcodec_parameters_to_context(FDecoder.get(), Par) < 0)
        Fail("Out of memory");
    FDecoder->pkt_timebase = FSpan.Tb;
    // Up to a group of large pictures is decoded before the first one to code again:
    // the decoder's own threads (as many as the machine has) shorten that wait.
    FDecoder->thread_count = 0;
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    if (int r = av::avcodec_open2(FDecoder.get(), codec, nullptr); r < 0)
        Fail("Cannot open the video decoder", r);
}

// The source's codec with settings as close to the source as the encoder allows. The
// quality is set by a constant rate factor well under the encoders' usual "looks the
// same" points (x264's 18, x265's 20): these pictures are a second generation next to
// copied first-generation ones, and only a part of a group is coded, so the extra size
// is small. The codecs without such a factor code every picture at the finest common
// quantiser. No pictures out of order: the coded part's decoding times then never pass
// its showing times, which leaves room for them before the copied part's first
// decoding time.
void TEndEncoder::OpenEncoder(const AVFrame* First, const AVStream* In)
{
    const AVCodecParameters* par = In->codecpar;
    const AVCodec* codec = FindEncoder(par->codec_id);
    if (!codec)
        Fail(Format("No encoder for the source's video (%s)", {av::avcodec_get_name(par->codec_id)}));
    FEncoder.reset(av::avcodec_alloc_context3(codec));
    if (!FEncoder)
        Fail("Out of memory");
    AVCodecContext* c = FEncoder.get();
    c->width = First->width;
    c->height = First->height;
    c->pix_fmt = static_cast<AVPixelFormat>(First->format);
    c->framerate = In->avg_frame_rate.num > 0 ? In->avg_frame_rate : In->r_frame_rate;
    // The MPEG video codecs count time in pictures (MPEG-1/2 know only their standard
    // rates, MPEG-4 no step finer than 1/65535 s): their parts are coded on the
    // picture clock and their times brought back to the stream's.
    FEncTb = FSpan.Tb;
    const bool pictureClock = par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO ||
                              par->codec_id == AV_CODEC_ID_MPEG4;
    if (pictureClock && c->framerate.num > 0 && c->framerate.den > 0)
        FEncTb = AVRational{c->framerate.den, c->framerate.num};
    c->time_base = FEncTb;
    c->sample_aspect_ratio = par->sample_aspect_ratio;
    c->color_range = par->color_range;
    c->color_primaries = par->color_primaries;
    c->color_trc = par->color_trc;
    c->colorspace = par->color_space;
    c->chroma_sample_location = par->chroma_location;
    c->field_order = par->field_order;
    if (FSpan.Interlaced)
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->max_b_frames = 0;
    // A part is shorter than one of the source's groups; MPEG-1/2 cut longer groups
    // down with a warning.
    c->gop_size = pictureClock ? 600 : 1 << 20;
    const std::string name = codec->name;
    if (name == "libx264") {
        if (par->level > 0)
            c->level = par->level;
        if (const char* profile = H264ProfileName(par->profile))
            av::av_opt_set(c->priv_data, "profile", profile, 0);
        av::av_opt_set(c->priv_data, "crf", "14", 0);
        // The parts are short: x264's look-ahead would hold most of a part before the
        // first picture came out, and the slower presets gain little at this quality
        // (the rate factor holds the quality; a faster preset only spends more bits on
        // these few pictures). superfast keeps CABAC and the loop filter.
        av::av_opt_set(c->priv_data, "preset", "superfast", 0);
        // Without B pictures or look-ahead, x264's look-ahead thread only holds pictures
        // (some 8 MiB at 1080p) and changes nothing in the output. One thread a core
        // rather than its one and a half: each thread holds pictures of its own (some
        // 20 MiB more at 1080p on two cores), which a part this short does not repay.
        av::av_opt_set(c->priv_data, "x264-params", "sync-lookahead=0", 0);
        c->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    } else if (name == "libx265") {
        if (par->profile == FF_PROFILE_HEVC_MAIN)
            av::av_opt_set(c->priv_data, "profile", "main", 0);
        else if (par->profile == FF_PROFILE_HEVC_MAIN_10)
            av::av_opt_set(c->priv_data, "profile", "main10", 0);
        av::av_opt_set(c->priv_data, "crf", "16", 0);
        av::av_opt_set(c->priv_data, "preset", "veryfast", 0);
        // x265 writes its own lines to the terminal unless told not to.
        std::string params = "log-level=error";
        if (par->level > 0)
            params += Format(":level-idc=%d.%d", {par->level / 30, par->level % 30 / 3});
        av::av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    } else if (name == "libvpx-vp9") {
        // Constant quality: no bit rate, the quantiser a low rate factor chooses.
        c->bit_rate = 0;
        av::av_opt_set(c->priv_data, "crf", "15", 0);
        av::av_opt_set(c->priv_data, "deadline", "good", 0);
        av::av_opt_set(c->priv_data, "cpu-used", "4", 0);
    } else {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 2;
        c->bit_rate = par->bit_rate;
    }
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    if (int r = av::avcodec_open2(c, codec, nullptr); r < 0)
        Fail(Format("Cannot open the encoder \"%s\"", {codec->name}), r);
}

void TEndEncoder::Decode(const AVPacket* Packet, const TReencodePart& Part, bool Head, const AVStream* In)
{
    if (!FDecoder)
        OpenDecoder(In->codecpar);
    // An H.264 picture outside the part that no other picture refers to (a flag of its
    // slices) need not be decoded: most of a head's decoding is of pictures before the
    // cut, and with pictures out of order many of those are such. (HEVC's pictures of the
    // kind may still be referred to from a higher temporal layer, so it decodes them all.)
    if (FDecoder->codec_id == AV_CODEC_ID_H264)
        FDecoder->skip_frame =
            Packet->pts < Part.First || Packet->pts >= Part.Limit ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    // A damaged packet is passed over: the count of pictures at the part's end tells
    // whether the span lost one.
    for (int tries = 0; av::avcodec_send_packet(FDecoder.get(), Packet) == AVERROR(EAGAIN); ++tries) {
        if (tries == 16)
            Fail("The video decoder takes no more packets");
        Receive(Part, Head, In);
    }
    Receive(Part, Head, In);
}

void TEndEncoder::Receive(const TReencodePart& Part, bool Head, const AVStream* In)
{
    TFramePtr frame = MakeFrame();
    for (;;) {
        const int r = av::avcodec_receive_frame(FDecoder.get(), frame.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0)
            Fail("The source's video does not decode", r);
        int64_t t = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (t != AV_NOPTS_VALUE && t >= Part.First && t < Part.Limit && FPartPictures < Part.Expected) {
            if (!FEncoder)
                OpenEncoder(frame.get(), In);
            frame->pts = av::av_rescale_q(t - FSpan.Shift, FSpan.Tb, FEncTb);
            // The decoder's picture types would force the encoder's hand.
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            frame->key_frame = 0;
            if (int e = av::avcodec_send_frame(FEncoder.get(), frame.get()); e < 0)
                Fail("The encoder refused a picture", e);
            ++FPartPictures;
            FCoded();
            Drain(Head);
        }
        av::av_frame_unref(frame.get());
    }
}

void TEndEncoder::FinishPart(const TReencodePart& Part, bool Head, const AVStream* In)
{
    if (FDecoder) {
        av::avcodec_send_packet(FDecoder.get(), nullptr);
        Receive(Part, Head, In);
    }
    if (FPartPictures != Part.Expected)
        Fail(Format("%d of the span's pictures did not decode", {Part.Expected - FPartPictures}));
    if (FEncoder) {
        if (int e = av::avcodec_send_frame(FEncoder.get(), nullptr); e < 0)
            Fail("The encoder does not finish", e);
        Drain(Head);
    }
    // A head with as many decoding times as pictures (nothing out of order) may still
    // reach past the copied part's first decoding time when the source reorders: the
    // last ones are pulled below it, one tick apart, never past their showing times.
    const size_t n = FHead.size();
    for (size_t k = 0; k < n; ++k) {
        AVPacket* p = FHead[k].get();
        p->dts = std::min(p->dts, FSpan.CopyDts - static_cast<int64_t>(n - k));
        FMux(p, FSpan.Tb);
    }
    FHead.clear();
    FEncoder.reset();
    FDecoder.reset();
    FPartPictures = 0;
}

void TEndEncoder::Drain(bool Head)
{
    TPacketPtr out = MakePacket();
    for (;;) {
        const int r = av::avcodec_receive_packet(FEncoder.get(), out.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0)
            Fail("The encoder failed", r);
        out->stream_index = 0;
        av::av_packet_rescale_ts(out.get(), FEncTb, FSpan.Tb);
        if (out->dts == AV_NOPTS_VALUE)
            out->dts = out->pts;
        TPacketPtr held;
        if (FSpan.LengthPrefixed) {
            held = PacketWith(ToLengthPrefixed(out->data, static_cast<size_t>(out->size), FSpan.LengthSize), out.get());
        } else {
            held = MakePacket();
            if (!held || av::av_packet_ref(held.get(), out.get()) < 0)
                Fail("Out of memory");
        }
        av::av_packet_unref(out.get());
        // The head's packets wait for the part's end, when their decoding times can be
        // set; a head is less than a group. The others go out at once.
        if (Head)
            FHead.push_back(std::move(held));
        else
            FMux(held.get(), FSpan.Tb);
    }
}

} // namespace smartcut
