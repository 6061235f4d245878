// The video output path: the filter graph of a stream with a filter chain, the picture
// hooks run on every decoded picture, and the step from a decoded picture to encoded
// packets (frame-rate synchronisation, start and end of the output, crop, scale, pad,
// encoding) with the preview picture on the way.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/binding/SwScaleStubs.h"
#include "media/convert/Previewer.h"
#include "media/convert/run/Run.h"
#include "media/picture/PictureWork.h"
#include "media/span/Span.h"

namespace {

// The "sws_flags" value of the job's scaler options.
int ScalerFlags(const TRun& Run)
{
    int64_t flags = Run.Settings.SwsFlags;
    if (SwsContext* defaults = Run.ScalerOptionDefaults())
        av::av_opt_get_int(defaults, "sws_flags", 0, &flags);
    return static_cast<int>(flags);
}

// A filter of the graph, made from its name and argument text; null when it cannot be.
AVFilterContext* CreateFilter(AVFilterGraph* Graph, const char* Filter, const char* Name, const char* Args)
{
    const AVFilter* filter = av::avfilter_get_by_name(Filter);
    AVFilterContext* context = nullptr;
    if (!filter || av::avfilter_graph_create_filter(&context, filter, Name, Args, nullptr, Graph) < 0)
        return nullptr;
    return context;
}

using TInOutPtr = TFilterInOutPtr;

TInOutPtr MakeInOut(const char* Label, AVFilterContext* Filter)
{
    TInOutPtr io(av::avfilter_inout_alloc());
    if (!io)
        return nullptr;
    io->name = av::av_strdup(Label);
    io->filter_ctx = Filter;
    io->pad_idx = 0;
    io->next = nullptr;
    if (!io->name)
        return nullptr;
    return io;
}

} // namespace

bool PlanesOwned(const AVFrame* Frame)
{
    for (int i = 0; i < 4 && Frame->data[i]; ++i) {
        bool inside = false;
        for (int b = 0; b < AV_NUM_DATA_POINTERS && Frame->buf[b] && !inside; ++b)
            inside = Frame->data[i] >= Frame->buf[b]->data && Frame->data[i] < Frame->buf[b]->data + Frame->buf[b]->size;
        if (!inside)
            return false;
    }
    return Frame->data[0] != nullptr;
}

namespace {

// The number of encoder ticks the output may hold, when it has a recording time.
int64_t FrameLimit(int64_t RecordingTime, AVRational TimeBase)
{
    if (RecordingTime == NoRecordingLimit || TimeBase.num <= 0 || TimeBase.den <= 0)
        return INT64_MAX;
    // Ticks that start before the end (TSpan::StartsBeforeEnd): one that starts at it, or
    // within an end mark's reach before it, shows the end's own picture. A span cut at
    // exact picture times has its end on a tick give or take the rounding of a
    // microsecond, which must not let that picture in.
    const double ticks =
        static_cast<double>(RecordingTime - MarkReachUs) / 1000000.0 / av_q2d(TimeBase);
    return std::max<int64_t>(static_cast<int64_t>(std::ceil(ticks)), 0);
}

// Makes the crop, scale and pad steps of OutStream fit the decoded picture's size and
// pixel format when they were made for others (a recording joined from pieces of other
// sizes changes them at any picture); the encoder keeps its own. False when the picture
// cannot be fitted.
bool FollowPictureSize(TRun& Run, TOutputStream& OutStream, const AVFrame* Picture)
{
    if (Picture->width == OutStream.SourceWidth && Picture->height == OutStream.SourceHeight &&
        Picture->format == OutStream.SourceFormat)
        return true;
    const TJobSettings& s = Run.Settings;
    const AVCodecContext* enc = OutStream.Encoder;
    const int width = Picture->width - s.CropLeft - s.CropRight;
    const int height = Picture->height - s.CropTop - s.CropBottom;
    const int targetWidth = enc->width - s.PadLeft - s.PadRight;
    const int targetHeight = enc->height - s.PadTop - s.PadBottom;
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0 || Picture->format < 0)
        return false;
    const bool resample = width != targetWidth || height != targetHeight || Picture->format != enc->pix_fmt;
    OutStream.Scaler.reset();
    if (resample) {
        OutStream.Scaler.reset(av::sws_getContext(width, height, static_cast<AVPixelFormat>(Picture->format),
                                                  targetWidth, targetHeight, enc->pix_fmt, ScalerFlags(Run),
                                                  nullptr, nullptr, nullptr));
        if (!OutStream.Scaler)
            return false;
        if (!OutStream.PictTmp) {
            TFramePtr tmp = MakeFrame();
            if (!tmp)
                return false;
            tmp->format = enc->pix_fmt;
            tmp->width = enc->width;
            tmp->height = enc->height;
            if (av::av_frame_get_buffer(tmp.get(), 0) < 0)
                return false;
            OutStream.PictTmp = std::move(tmp);
        }
    }
    OutStream.VideoResample = resample;
    OutStream.ResampleHeight = height;
    OutStream.SourceWidth = Picture->width;
    OutStream.SourceHeight = Picture->height;
    OutStream.SourceFormat = Picture->format;
    return true;
}

} // namespace

// ---- Filter graph ------------------------------------------------------------------------

int TRun::ConfigureFilters(TInputStream& InStream, TOutputStream& OutStream, const AVFrame* Source)
{
    AVCodecContext* enc = OutStream.Encoder;
    const AVCodecContext* dec = InStream.Decoder;
    // Decoded pictures come turned upright (see TInputStream::Turn).
    const bool sideways = InStream.Turn.SwapsSides();
    const int sourceWidth = Source ? Source->width : sideways ? dec->height : dec->width;
    const int sourceHeight = Source ? Source->height : sideways ? dec->width : dec->height;
    const int sourceFormat = Source ? Source->format : static_cast<int>(dec->pix_fmt);
    const AVRational sourceAspect = Source                                              ? Source->sample_aspect_ratio
                                    : sideways && dec->sample_aspect_ratio.num > 0 ? av_inv_q(dec->sample_aspect_ratio)
                                                                                   : dec->sample_aspect_ratio;
    if (Settings.CropTop + Settings.CropBottom + Settings.CropLeft + Settings.CropRight != 0) {
        LastErrorText = "Cannot enable crop options and filters at the same time.";
        return -1;
    }
    InStream.FilterGraph.reset(av::avfilter_graph_alloc());
    AVFilterGraph* graph = InStream.FilterGraph.get();
    if (!graph)
        return -1;

    // Pictures enter with their times in microseconds, the pipeline's unit.
    char args[256];
    const AVRational sar =
        sourceAspect.num > 0 && sourceAspect.den > 0 ? sourceAspect : AVRational{0, 1};
    mu::my_snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d",
                    sourceWidth, sourceHeight, sourceFormat, sar.num, sar.den);
    // Filters that make pictures of their own (tpad, fps) step by the input's rate.
    const AVRational rate =
        InStream.Stream->avg_frame_rate.num > 0 ? InStream.Stream->avg_frame_rate : InStream.Stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        const size_t used = std::strlen(args);
        mu::my_snprintf(args + used, sizeof args - used, ":frame_rate=%d/%d", rate.num, rate.den);
    }
    InStream.InputFilter = CreateFilter(graph, "buffer", "src", args);
    if (!InStream.InputFilter)
        return -1;
    if (MakeVideoSink(graph, "out", enc->pix_fmt, InStream.OutputFilter) < 0 || !InStream.OutputFilter)
        return -1;
    InStream.FilterWidth = sourceWidth;
    InStream.FilterHeight = sourceHeight;
    InStream.FilterFormat = sourceFormat;

    AVFilterContext* last = InStream.InputFilter;
    const int padWidth = Settings.PadLeft + Settings.PadRight;
    const int padHeight = Settings.PadTop + Settings.PadBottom;
    if (OutStream.VideoCrop) {
        mu::my_snprintf(args, sizeof args, "x=%d:y=%d:w=%d:h=%d", OutStream.LeftBand, OutStream.TopBand,
                        enc->width - padWidth, enc->height - padHeight);
        AVFilterContext* crop = CreateFilter(graph, "crop", nullptr, args);
        if (!crop || av::avfilter_link(last, 0, crop, 0) != 0)
            return -1;
        last = crop;
    }
    // The chain gets pictures of the size it got first, whatever the input turns into.
    if (!Source) {
        InStream.ChainWidth = enc->width - padWidth;
        InStream.ChainHeight = enc->height - padHeight;
    }
    if (sourceWidth - (Settings.CropLeft + Settings.CropRight) != InStream.ChainWidth ||
        sourceHeight - (Settings.CropTop + Settings.CropBottom) != InStream.ChainHeight) {
        mu::my_snprintf(args, sizeof args, "w=%d:h=%d:flags=%d", InStream.ChainWidth, InStream.ChainHeight,
                        ScalerFlags(*this));
        AVFilterContext* scale = CreateFilter(graph, "scale", nullptr, args);
        if (!scale || av::avfilter_link(last, 0, scale, 0) != 0)
            return -1;
        last = scale;
    }

    // A graph made again for pictures of another size ends in the encoder's size, which
    // cannot change any more.
    AVFilterContext* end = InStream.OutputFilter;
    if (Source) {
        mu::my_snprintf(args, sizeof args, "w=%d:h=%d:flags=%d", enc->width - padWidth, enc->height - padHeight,
                        ScalerFlags(*this));
        end = CreateFilter(graph, "scale", "fit", args);
        if (!end || av::avfilter_link(end, 0, InStream.OutputFilter, 0) != 0)
            return -1;
    }
    if (!Settings.VideoFilters.empty()) {
        // The chain's open input is the end of what is built so far, its open output the sink.
        TInOutPtr outputs = MakeInOut("in", last);
        TInOutPtr inputs = MakeInOut("out", end);
        if (!outputs || !inputs)
            return -1;
        // The parser takes the lists and leaves in them what it did not link.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* out = outputs.release();
        const int parsed = av::avfilter_graph_parse_ptr(graph, Settings.VideoFilters.c_str(), &in, &out, nullptr);
        inputs.reset(in);
        outputs.reset(out);
        if (parsed < 0)
            return -1;
    } else if (av::avfilter_link(last, 0, end, 0) < 0) {
        return -1;
    }

    char scalerOptions[128];
    mu::my_snprintf(scalerOptions, sizeof scalerOptions, "flags=%d", ScalerFlags(*this));
    av::av_freep(&graph->scale_sws_opts);
    graph->scale_sws_opts = av::av_strdup(scalerOptions);

    if (av::avfilter_graph_config(graph, nullptr) < 0)
        return -1;

    const AVFilterLink* sinkInput = InStream.OutputFilter->inputs[0];
    const int w = sinkInput->w;
    const int h = sinkInput->h;
    if (Source)
        return w + padWidth == enc->width && h + padHeight == enc->height ? 0 : -1;
    if (padWidth + padHeight != 0 && (w != Settings.FrameWidth || h != Settings.FrameHeight)) {
        LastErrorText = "Cannot enable pad options and the filters which resize frame at the same time. "
                        "(crop, rotate, scale, transpose, etc.)";
        return -1;
    }
    enc->width = w + padWidth;
    enc->height = h + padHeight;
    // A pixel aspect the chain set (setsar, a scale to another shape) is the stream's;
    // the encoder and the muxer learn it before they are opened.
    const AVRational filtered = sinkInput->sample_aspect_ratio;
    if (filtered.num > 0 && filtered.den > 0 &&
        static_cast<int64_t>(filtered.num) * sar.den != static_cast<int64_t>(sar.num) * filtered.den) {
        enc->sample_aspect_ratio = filtered;
        OutStream.Stream->sample_aspect_ratio = filtered;
    }
    return 0;
}

// ---- Picture hooks -----------------------------------------------------------------------

void TRun::PreProcessPicture(TInputStream& InStream, AVFrame* Picture)
{
    const AVCodecContext* dec = InStream.Decoder;
    const int64_t pts = InStream.Pts;
    TRun::THookState& state = Hooks;
    ++state.FrameNumber;

    // Whether the plug-ins run on this picture.
    if (!OnCustomHook && state.Active) {
        if (OnBeforeHook) {
            try {
                OnBeforeHook(state.Action, pts);
            } catch (const std::exception& e) {
                LogLine(0, std::string("Error occurs OnBeforeHook: ") + e.what());
                state.Action = haStop;
            }
            if (state.Action == haStop)
                state.Active = false;
        } else if (!CutRanges.empty()) {
            state.Action = haIgnore;
            for (size_t i = state.CutIndex; i < CutRanges.size(); ++i) {
                if (CutRanges[i].Start <= pts && pts <= CutRanges[i].Stop) {
                    state.CutIndex = i;
                    state.Action = haContinue;
                    break;
                }
                if (i == CutRanges.size() - 1 && CutRanges[i].Stop < pts) {
                    state.Action = haStop;
                    state.Active = false;
                }
            }
        }
    }

    const bool hooks = state.Active && state.Action == haContinue;
    if (!Settings.Deinterlace && !OnCustomHook && !hooks)
        return;

    // The work picture: the decoder keeps its own pictures as references for the next
    // ones, so whatever changes a picture does it on a copy.
    const int format = Picture->format >= 0 ? Picture->format : dec->pix_fmt;
    const int width = Picture->width > 0 ? Picture->width : dec->width;
    const int height = Picture->height > 0 ? Picture->height : dec->height;
    const int need = av::av_image_get_buffer_size(static_cast<AVPixelFormat>(format), width, height, 1);
    if (need > 0 && (!HookBuffer || HookBufferSize < need)) {
        HookBuffer.reset(static_cast<uint8_t*>(av::av_malloc(static_cast<size_t>(need))));
        HookBufferSize = HookBuffer ? need : 0;
    }
    if (need <= 0 || !HookBuffer) {
        LogLine(0, "hook buf malloc error.");
        return;
    }
    uint8_t* work[4] = {};
    int workLines[4] = {};
    av::av_image_fill_arrays(work, workLines, HookBuffer.get(), static_cast<AVPixelFormat>(format), width, height, 1);
    bool copied = false;
    if (Settings.Deinterlace) {
        if (PictureDeinterlace(work, workLines, Picture->data, Picture->linesize, format, width, height) < 0)
            LogLine(0, "Deinterlacing failed.");
        else
            copied = true;
    }
    if (!copied)
        av::av_image_copy(work, workLines, const_cast<const uint8_t**>(Picture->data), Picture->linesize,
                          static_cast<AVPixelFormat>(format), width, height);

    if (OnCustomHook)
        RunCustomHook(work, workLines, format, width, height, pts);
    else if (hooks)
        FrameHookProcess(HookChain, work, workLines, format, width, height, pts);

    for (int i = 0; i < 4; ++i) {
        Picture->data[i] = work[i];
        Picture->linesize[i] = workLines[i];
    }
}

void TRun::RunCustomHook(uint8_t* const Data[4], const int LineSize[4], int Format, int Width, int Height,
                                  int64_t Pts)
{
    if (!HookConverter)
        HookConverter = std::make_shared<TRGBConverter>();
    TRGBConverter& converter = *HookConverter;
    const int format = Format;
    bool stopHook = !PictureToBitmap(converter, Data, LineSize, format, Height, Width);
    if (stopHook) {
        LogLine(0, "Cannot initialize the toRGB conversion context");
    } else {
        bool update = true;
        try {
            TCanvasLock lock(*converter.Bitmap);
            OnCustomHook(converter.Bitmap.get(), Hooks.FrameNumber, Pts, update, stopHook);
        } catch (const std::exception& e) {
            LogLine(0, std::string("Error occurs OnCustomHook: ") + e.what());
            update = false;
        }
        if (update && !BitmapToPicture(converter, Data, LineSize, format, Height, Width)) {
            LogLine(0, "Cannot initialize the fromRGB conversion context");
            stopHook = true;
        }
    }
    if (stopHook) {
        OnCustomHook = nullptr;
        Hooks.Action = haStop;
        Hooks.Active = false;
    }
}

// ---- Encoding ------------------------------------------------------------------------------

namespace {

// How long a picture shows: its own duration, else the stream's frame rate; the codec's
// tick is a millisecond in some containers (Matroska), far shorter than a picture.
double PictureDuration(const TInputStream& InStream, const AVFrame* Picture, double Tick)
{
    const AVCodecContext* dec = InStream.Decoder;
    const AVRational rate =
        InStream.Stream->avg_frame_rate.num > 0 ? InStream.Stream->avg_frame_rate : InStream.Stream->r_frame_rate;
    if (Picture && Picture->pkt_duration > 0)
        return static_cast<double>(Picture->pkt_duration) * av_q2d(InStream.Stream->time_base);
    if (rate.num > 0 && rate.den > 0)
        return av_q2d(av_inv_q(rate));
    if (dec->time_base.num > 0 && dec->time_base.den > 0)
        return av_q2d(dec->time_base) * std::max(dec->ticks_per_frame, 1);
    return Tick;
}

} // namespace

int64_t TRun::PictureRepeats(const AVFormatContext* OutputFile, TOutputStream& OutStream, double Duration)
{
    const double tick = av_q2d(OutStream.Encoder->time_base);
    const double syncTime = SyncTime(OutStream);
    const double duration = Duration;
    // Frame-rate synchronisation.
    int64_t frames = 1;
    if (Settings.VideoSync > 0 || (Settings.VideoSync != 0 && tick > 0.001)) {
        const double vdelta = syncTime / tick - static_cast<double>(OutStream.SyncOpts);
        if (vdelta < -1.1) {
            frames = 0;
        } else if (Settings.VideoSync == 2 || (Settings.VideoSync < 0 && (OutputFile->oformat->flags & AVFMT_VARIABLE_FPS))) {
            if (vdelta <= -0.6)
                frames = 0;
            else if (vdelta > 0.6)
                OutStream.SyncOpts = std::llround(syncTime / tick);
        } else {
            if (vdelta > 1.1)
                frames = std::llround(vdelta);
            OutStream.RepeatsPictures = true;
        }
        if (frames == 0) {
            ++FramesDropped;
            if (Settings.Verbose > 2 && OnLog)
                LogLine(1, "*** drop!");
        } else if (frames > 1) {
            FramesDuplicated += static_cast<int>(frames - 1);
            if (Settings.Verbose > 2 && OnLog)
                LogLine(1, Format("*** %d dup!", {frames - 1}));
        }
    } else {
        // The input's own times, on the encoder's ticks. A tick already written cannot
        // take another picture (the encoders want rising times): the picture takes the
        // next one. Asked to pass pictures through (0), nothing is left out; left to
        // choose, a picture no longer on show by then is, and counted.
        const int64_t next = OutStream.SyncOpts;
        // The first picture opens the output in full, also when it began before the
        // start; the pictures after it keep their distance from it.
        if (OutStream.FrameNumber == 0)
            OutStream.Lead = std::max(0.0, -syncTime);
        const double shown = syncTime + OutStream.Lead;
        const int64_t at = std::llround(shown / tick);
        // On fine ticks the end of the output is no tick's edge: it ends before the
        // picture on show at its end, also when the end falls inside that picture (an end
        // a millisecond or less before a picture's time is at that picture).
        const int64_t recording = OutputOf(OutStream).RecordingTime;
        if (recording != NoRecordingLimit && syncTime + duration > static_cast<double>(recording) / 1000000.0 + 0.001)
            return 0;
        if (at >= next) {
            OutStream.SyncOpts = at;
        } else if (Settings.VideoSync != 0 && shown + duration <= static_cast<double>(next) * tick + 1e-6) {
            ++FramesDropped;
            if (Settings.Verbose > 2 && OnLog)
                LogLine(1, "*** drop!");
            return 0;
        }
    }

    return frames;
}

bool TRun::FormatPicture(TOutputStream& OutStream, AVFrame* Picture, TFormattedPicture& Out)
{
    const AVCodecContext* enc = OutStream.Encoder;
    const auto fail = [this](const char* Text) {
        if (Settings.ExitOnError)
            throw FFmpegException(Text);
        LogLine(0, Text);
    };

    // Crop.
    TPicture cropped;
    uint8_t* const* formatted = Picture->data;
    const int* formattedLines = Picture->linesize;
    if (!Settings.UseFilters && OutStream.VideoCrop) {
        if (PictureCrop(cropped.Data, cropped.LineSize, Picture->data, Picture->linesize, Picture->format,
                        OutStream.TopBand, OutStream.LeftBand) < 0) {
            fail("error cropping picture");
            return false;
        }
        formatted = cropped.Data;
        formattedLines = cropped.LineSize;
    }

    // The picture the encoder gets, and what padding copies from.
    AVFrame* tmp = OutStream.PictTmp.get();
    const bool intoTmp = OutStream.VideoPad || (!Settings.UseFilters && OutStream.VideoResample);
    // The encoder may still hold the last picture made here; a fresh buffer then.
    if (intoTmp && (!tmp || av::av_frame_make_writable(tmp) < 0))
        throw FFmpegException("Video encoding failed");
    uint8_t* const* final = formatted;
    const int* finalLines = formattedLines;
    const uint8_t* const* padSource = formatted;
    const int* padSourceLines = formattedLines;
    TPicture padded;
    uint8_t* const* scaleTarget = tmp ? tmp->data : nullptr;
    const int* scaleTargetLines = tmp ? tmp->linesize : nullptr;
    if (OutStream.VideoPad) {
        final = tmp->data;
        finalLines = tmp->linesize;
        if (OutStream.VideoResample) {
            if (PictureCrop(padded.Data, padded.LineSize, tmp->data, tmp->linesize, enc->pix_fmt, OutStream.PadTop,
                            OutStream.PadLeft) < 0) {
                fail("error padding picture");
                return false;
            }
            scaleTarget = padded.Data;
            scaleTargetLines = padded.LineSize;
        }
    }
    if (!Settings.UseFilters && OutStream.VideoResample) {
        padSource = nullptr;
        padSourceLines = nullptr;
        final = tmp->data;
        finalLines = tmp->linesize;
        av::sws_scale(OutStream.Scaler.get(), formatted, formattedLines, 0, OutStream.ResampleHeight, scaleTarget,
                      scaleTargetLines);
    }
    if (OutStream.VideoPad)
        PicturePad(final, finalLines, padSource, padSourceLines, enc->height, enc->width, enc->pix_fmt,
                   OutStream.PadTop, OutStream.PadBottom, OutStream.PadLeft, OutStream.PadRight, Settings.PadColor);
    Out.Owner = tmp && final == tmp->data ? tmp : nullptr;
    for (int p = 0; p < 4; ++p) {
        Out.Data[p] = final[p];
        Out.LineSize[p] = finalLines[p];
    }
    return true;
}

void TRun::EncodePicture(TOutputStream& OutStream, const TInputStream& InStream, AVFrame* Picture,
                                  const TFormattedPicture& Formatted, int64_t Frames, int& EncodedSize,
                                  bool OwnTickReached)
{
    AVCodecContext* enc = OutStream.Encoder;
    uint8_t* const* final = Formatted.Data;
    const int* finalLines = Formatted.LineSize;
    const int64_t frames = Frames;
    if (!OutStream.EncodeFrame && !(OutStream.EncodeFrame = MakeFrame()))
        throw FFmpegException("Video encoding failed");
    AVFrame* frame = OutStream.EncodeFrame.get();
    const AVCodecContext* defaults = OptionDefaults(AVMEDIA_TYPE_VIDEO);
    const bool interlacedCoding =
        defaults && (defaults->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME));
    AVFrame* onShow = OutStream.OnShow.get();
    for (int64_t i = 0; i < frames && !Job.StopRequested; ++i) {
        // Ticks before this picture's own are filled with the picture on show until it
        // comes, not with this one ahead of its time; cut short by a limit before its own
        // tick, the run holds nothing of it.
        const bool repeat = (i + 1 < frames || !OwnTickReached) && onShow;
        // The encoder takes a reference to the picture where one can be had (the decoded
        // picture, its cropped view, the scaled or padded one); other memory it copies.
        av::av_frame_unref(frame);
        const AVFrame* owner = nullptr;
        if (repeat)
            owner = onShow;
        else if (Formatted.Owner)
            owner = Formatted.Owner;
        else if (PlanesOwned(Picture))
            owner = Picture;
        if (owner && av::av_frame_ref(frame, owner) < 0)
            throw FFmpegException("Video encoding failed");
        for (int p = 0; p < 4 && !repeat; ++p) {
            frame->data[p] = final[p];
            frame->linesize[p] = finalLines[p];
        }
        frame->format = enc->pix_fmt;
        frame->width = enc->width;
        frame->height = enc->height;
        frame->interlaced_frame = Picture->interlaced_frame;
        if (interlacedCoding)
            frame->top_field_first = Settings.TopFieldFirst == -1 ? Picture->top_field_first : Settings.TopFieldFirst;
        frame->quality = Settings.SameQuality ? InStream.Quality : enc->global_quality;
        if (Settings.MeThreshold == 0)
            frame->pict_type = AV_PICTURE_TYPE_NONE;
        frame->key_frame = 0;
        frame->pts = OutStream.SyncOpts;
        // Handed to a worker (-1), the picture is previewed as it goes; coded here, when
        // the encoder gave something for it.
        const int written = SendToEncoder(OutStream, frame);
        if (written != 0 && PreviewFlags != 0)
            PreviewStep(final, finalLines, enc, frame->pts);
        if (written > 0)
            EncodedSize = OutStream.Coded.Size;
        av::av_frame_unref(frame);
        ++OutStream.SyncOpts;
        ++OutStream.FrameNumber;
    }
    if (OutStream.RepeatsPictures)
        KeepOnShow(OutStream, final, finalLines);
}

void TRun::KeepOnShow(TOutputStream& OutStream, const uint8_t* const Data[4], const int LineSize[4])
{
    const AVCodecContext* enc = OutStream.Encoder;
    TFramePtr& kept = OutStream.OnShow;
    // The encoder may still hold the copy it was given last; the copy then gets a buffer of its own.
    if (kept && (kept->width != enc->width || kept->height != enc->height || kept->format != enc->pix_fmt ||
                 av::av_frame_make_writable(kept.get()) < 0))
        kept.reset();
    if (!kept) {
        TFramePtr made = MakeFrame();
        if (!made)
            return;
        made->format = enc->pix_fmt;
        made->width = enc->width;
        made->height = enc->height;
        if (av::av_frame_get_buffer(made.get(), 0) < 0)
            return;
        kept = std::move(made);
    }
    av::av_image_copy(kept->data, kept->linesize, const_cast<const uint8_t**>(Data), LineSize, enc->pix_fmt,
                      enc->width, enc->height);
}

void TRun::VideoOut(AVFormatContext* OutputFile, TOutputStream& OutStream, TInputStream& InStream,
                             AVFrame* Picture, int& EncodedSize)
{
    AVCodecContext* enc = OutStream.Encoder;
    EncodedSize = 0;
    const double tick = av_q2d(enc->time_base);
    if (tick <= 0)
        throw FFmpegException("Video encoding failed");

    // The output starts with the picture on show at the start point: pictures decoded
    // from before it (the input was sought to the key frame ahead of it) that are gone
    // by then are not part of the output.
    const double duration = PictureDuration(InStream, Picture, tick);
    const int64_t sinceStart = InStream.Pts - OutputOf(OutStream).StartTime;
    if (TSpan::EndsByStart(sinceStart + std::llround(duration * 1000000.0), 0))
        return;

    int64_t frames = PictureRepeats(OutputFile, OutStream, duration);
    if (frames <= 0)
        return;
    // Limits: the frame count and the recording time.
    const int64_t wanted = frames;
    frames = std::min<int64_t>(frames, static_cast<int64_t>(Settings.MaxFrames[AVMEDIA_TYPE_VIDEO]) - OutStream.FrameNumber);
    frames = std::min<int64_t>(frames, FrameLimit(OutputOf(OutStream).RecordingTime, enc->time_base) - OutStream.SyncOpts);
    if (frames <= 0)
        return;

    if (!Settings.UseFilters && !FollowPictureSize(*this, OutStream, Picture)) {
        LogLine(0, Format("Cannot fit a picture of %dx%d to the output", {Picture->width, Picture->height}));
        return;
    }
    TFormattedPicture formatted;
    if (!FormatPicture(OutStream, Picture, formatted))
        return;
    EncodePicture(OutStream, InStream, Picture, formatted, frames, EncodedSize, frames == wanted);
}

// ---- Preview -------------------------------------------------------------------------------

void TRun::PreviewStep(const uint8_t* const Data[4], const int LineSize[4], const AVCodecContext* Encoder,
                                int64_t FramePts)
{
    // The lock covers the flags and the previewer only. The picture is handed over
    // without it: both hand-offs wait for the main thread, which may at that moment be
    // waiting for the lock to change the flags.
    uint8_t flags;
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard<std::mutex> lock(PreviewLock());
        flags = PreviewFlags;
        if ((flags & 1) && !ActivePreviewer)
            ActivePreviewer = MakePreviewer();
        if (flags & 1)
            previewer = ActivePreviewer;
    }
    const bool toEvent = (flags & 2) && OnPreviewBitmap;
    if (!toEvent && !previewer)
        return;
    const int64_t now = av::av_gettime();
    if (now - LastPreviewTime <= Settings.PreviewInterval)
        return;
    LastPreviewTime = now;
    if (!PreviewConverter)
        PreviewConverter = std::make_shared<TRGBConverter>();
    uint8_t dropped = 0;
    if (PictureToBitmap(*PreviewConverter, Data, LineSize, Encoder->pix_fmt, Encoder->height, Encoder->width)) {
        const TBitmap* bitmap = PreviewConverter->Bitmap.get();
        const int64_t pts = av::av_rescale_q(FramePts, Encoder->time_base, AV_TIME_BASE_Q);
        if (toEvent)
            OnPreviewBitmap(PreviewConverter->Bitmap.get(), Hooks.FrameNumber, pts);
        // Closed by the user: this job previews no more.
        if (previewer && !previewer->Preview(bitmap, Hooks.FrameNumber, pts))
            dropped = 1;
    } else {
        LogLine(0, "Cannot initialize the toRGB conversion context");
        dropped = 3;
    }
    if (!dropped)
        return;
    // Let go of the window outside the lock, after the flags are cleared.
    std::shared_ptr<TPreviewer> closed;
    std::lock_guard<std::mutex> lock(PreviewLock());
    if ((dropped & 1) && (PreviewFlags & 1))
        closed = std::move(ActivePreviewer);
    PreviewFlags = static_cast<uint8_t>(PreviewFlags & ~dropped);
}
