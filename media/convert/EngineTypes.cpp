/*
 * Small helpers the engine's parts share: copying text with the libraries' allocator, holding the
 * one process-wide preview mutex, and looking up per-type codec defaults and type names. Also
 * creating a pixel-format-limited video filter sink and pulling one picture from it per call.
 */
#include "media/convert/EngineTypes.h"

#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVUtilStubs.h"

TLibText LibStrDup(const std::string& Text)
{
    return TLibText(av::av_strdup(Text.c_str()));
}

std::mutex& PreviewLock()
{
    // A function-local static, so every job of the process gets the same mutex, made on first use.
    static std::mutex lock;
    return lock;
}

AVCodecContext* TOptionStore::CodecDefaultsOf(AVMediaType Type) const
{
    // AVMEDIA_TYPE_VIDEO is 0 and AVMEDIA_TYPE_ATTACHMENT is 4, so this check keeps the index
    // inside the five-entry array. AVMEDIA_TYPE_UNKNOWN and any other value give null.
    if (Type < AVMEDIA_TYPE_VIDEO || Type > AVMEDIA_TYPE_ATTACHMENT)
        return nullptr;
    return CodecDefaults[Type].get();
}

std::string MediaTypeText(int Type)
{
    switch (Type) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
    }
}

int MakeVideoSink(AVFilterGraph* Graph, const char* Name, AVPixelFormat PixFmt, AVFilterContext*& SinkContext)
{
    SinkContext = nullptr;
    if (PixFmt == AV_PIX_FMT_NONE)
        return -1;
    const AVFilter* sink = av::avfilter_get_by_name("buffersink");
    if (!sink)
        return AVERROR_FILTER_NOT_FOUND;
    int ret = av::avfilter_graph_create_filter(&SinkContext, sink, Name, nullptr, nullptr, Graph);
    if (ret < 0)
        return ret;
    // The encoder takes one pixel format; the graph converts to it before the sink.
    return av::av_opt_set_bin(SinkContext, "pix_fmts", reinterpret_cast<const uint8_t*>(&PixFmt), sizeof PixFmt,
                              AV_OPT_SEARCH_CHILDREN);
}

int PullFilteredPicture(AVFilterContext* SinkContext, TFramePtr& PictureRef, TPicture& Picture, int64_t& Pts)
{
    if (!SinkContext)
        return -1;
    // A new frame each call: the previous one stays with whoever holds the earlier PictureRef, so
    // its planes remain valid.
    TFramePtr frame = MakeFrame();
    if (!frame || av::av_buffersink_get_frame(SinkContext, frame.get()) < 0)
        return -1;
    Pts = frame->pts;
    for (int i = 0; i < 4; ++i)
        Picture.Data[i] = frame->data[i];
    for (int i = 0; i < 4; ++i)
        Picture.LineSize[i] = frame->linesize[i];
    // Ownership moves to the caller; Picture's plane pointers point into this frame and are valid
    // only while PictureRef holds it.
    PictureRef = std::move(frame);
    return 1;
}
