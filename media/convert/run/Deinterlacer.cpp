/*
 * Runs pictures through a libavfilter graph of a "buffer" source, "yadif" and a "buffersink",
 * built for one size and pixel format. Send builds the graph on the first picture and records that
 * picture's size and format, which Fits compares against. Pictures go in through Send, Finish
 * marks the end of input, and Receive pulls results with their pts turned back to microseconds.
 * Reset drops the graph so the next Send builds it again.
 */
#include "media/convert/run/Deinterlacer.h"

#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/MyUtilStubs.h"
#include "media/picture/PictureWork.h"

bool TDeinterlacer::Fits(const AVFrame* Picture) const
{
    return Picture->width == FWidth && Picture->height == FHeight && Picture->format == FFormat;
}

bool TDeinterlacer::Open(const AVFrame* Picture)
{
    // The old graph goes first; if a step below fails, the local graph is freed on return and
    // Active stays false.
    Reset();
    TFilterGraphPtr graph(av::avfilter_graph_alloc());
    if (!graph)
        return false;
    // An aspect ratio that is unknown or not positive is passed on as 0/1.
    const AVRational sar = Picture->sample_aspect_ratio.num > 0 && Picture->sample_aspect_ratio.den > 0
                               ? Picture->sample_aspect_ratio
                               : AVRational{0, 1};
    // The 1/1000000 time base means the source reads each picture's pts as microseconds.
    char args[160];
    mu::my_snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d",
                    Picture->width, Picture->height, Picture->format, sar.num, sar.den);
    AVFilterContext* source = nullptr;
    AVFilterContext* yadif = nullptr;
    AVFilterContext* sink = nullptr;
    // Mode 0: one picture for each picture, not one for each field; parity from each
    // picture's own field order; only pictures marked interlaced are touched.
    if (av::avfilter_graph_create_filter(&source, av::avfilter_get_by_name("buffer"), "in", args, nullptr,
                                         graph.get()) < 0 ||
        av::avfilter_graph_create_filter(&yadif, av::avfilter_get_by_name("yadif"), "deinterlace",
                                         "mode=send_frame:parity=auto:deint=interlaced", nullptr, graph.get()) < 0 ||
        av::avfilter_graph_create_filter(&sink, av::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph.get()) < 0)
        return false;
    if (av::avfilter_link(source, 0, yadif, 0) < 0 || av::avfilter_link(yadif, 0, sink, 0) < 0 ||
        av::avfilter_graph_config(graph.get(), nullptr) < 0)
        return false;
    // The graph and its sizes are kept only after all three filters are made, linked and
    // configured.
    FGraph = std::move(graph);
    FSource = source;
    FSink = sink;
    FWidth = Picture->width;
    FHeight = Picture->height;
    FFormat = Picture->format;
    return true;
}

bool TDeinterlacer::Send(AVFrame* Picture, int FieldOrder)
{
    if (!FGraph && !Open(Picture))
        return false;
    // A picture the decoder left unmarked is flagged only when PictureInterlaced says so for
    // FieldOrder; top field first for AV_FIELD_TT and AV_FIELD_TB.
    if (!Picture->interlaced_frame && PictureInterlaced(Picture, FieldOrder)) {
        Picture->interlaced_frame = 1;
        Picture->top_field_first = FieldOrder == AV_FIELD_TT || FieldOrder == AV_FIELD_TB;
    }
    return av::av_buffersrc_add_frame_flags(FSource, Picture, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
}

bool TDeinterlacer::Finish()
{
    // A null frame marks the end of input, so the picture the filter held back can come out.
    return FGraph && av::av_buffersrc_add_frame_flags(FSource, nullptr, 0) >= 0;
}

bool TDeinterlacer::Receive(AVFrame* Picture)
{
    if (!FGraph || av::av_buffersink_get_frame(FSink, Picture) < 0)
        return false;
    // The filter counts in half its input's time steps.
    if (Picture->pts != AV_NOPTS_VALUE)
        Picture->pts = av::av_rescale_q(Picture->pts, FSink->inputs[0]->time_base, AV_TIME_BASE_Q);
    return true;
}

void TDeinterlacer::Reset()
{
    FGraph.reset();
    FSource = nullptr;
    FSink = nullptr;
    FWidth = FHeight = 0;
    // A format of -1 makes Fits false for every picture until the graph is built again.
    FFormat = -1;
}
