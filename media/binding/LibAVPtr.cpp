/*
 * Defines the release functions behind the owning pointer types. Each forwards to the library's
 * free call through the loader's slots. The input and output format deleters go through the
 * unicode protocol's close functions, so I/O opened there is also closed there.
 */
#include "media/binding/LibAVPtr.h"

#include <mutex>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/MyUtilStubs.h"
#include "media/binding/SwResampleStubs.h"
#include "media/binding/SwScaleStubs.h"
#include "media/binding/UnicodeProtocol.h"

void TFormatContextDeleter::operator()(AVFormatContext* P) const
{
    av::avformat_free_context(P);
}

void TFormatInputDeleter::operator()(AVFormatContext* P) const
{
    CloseMediaInput(&P);
}

void TFormatOutputDeleter::operator()(AVFormatContext* P) const
{
    if (!P)
        return;
    // A format with AVFMT_NOFILE opened no pb, so only formats that do their own I/O have pb
    // closed before the context is freed.
    if (P->oformat && !(P->oformat->flags & AVFMT_NOFILE))
        CloseMediaOutput(&P->pb);
    av::avformat_free_context(P);
}

void TCodecContextDeleter::operator()(AVCodecContext* P) const
{
    // Two-pass statistics are read into memory of the program's, not the codec's.
    if (P)
        av::av_freep(&P->stats_in);
    // The context is freed while LibraryLock is held, so this is serialised against every other
    // holder of that lock.
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    av::avcodec_free_context(&P);
}

void TFrameDeleter::operator()(AVFrame* P) const { av::av_frame_free(&P); }
void TPacketDeleter::operator()(AVPacket* P) const { av::av_packet_free(&P); }
void TSwrDeleter::operator()(SwrContext* P) const { av::swr_free(&P); }
void TSwsDeleter::operator()(SwsContext* P) const { av::sws_freeContext(P); }
void TFilterGraphDeleter::operator()(AVFilterGraph* P) const { av::avfilter_graph_free(&P); }
void TDictionaryDeleter::operator()(AVDictionary* P) const { av::av_dict_free(&P); }
void TLibAVMemDeleter::operator()(void* P) const { av::av_free(P); }
void TBsfDeleter::operator()(AVBSFContext* P) const { av::av_bsf_free(&P); }
void TFifoDeleter::operator()(AVFifo* P) const { av::av_fifo_freep2(&P); }
void TFilterInOutDeleter::operator()(AVFilterInOut* P) const { av::avfilter_inout_free(&P); }
// avsubtitle_free releases the rectangles and resets the fields but leaves the struct itself,
// which may live on the stack.
void TSubtitleDeleter::operator()(AVSubtitle* P) const
{
    if (P)
        av::avsubtitle_free(P);
}
void TMyFileDeleter::operator()(FILE* P) const
{
    if (P)
        mu::my_fclose(P);
}

TFramePtr MakeFrame() { return TFramePtr(av::av_frame_alloc()); }
TPacketPtr MakePacket() { return TPacketPtr(av::av_packet_alloc()); }
