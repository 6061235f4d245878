/*
 * Destroys the run's stream records and keeps a list, newest first, of the codec contexts the run
 * opened. Open adds a context only when avcodec_open2 succeeds. Close removes it, frees its
 * statistics text and closes it, calling the library under its lock.
 */
#include "media/convert/run/RunRecords.h"

#include <algorithm>
#include <mutex>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"

TInputStream::~TInputStream()
{
    av::av_channel_layout_uninit(&ConverterLayout);
}

TOutputStream::~TOutputStream() = default;

int TOpenCodecs::Open(AVCodecContext* Context, const AVCodec* Codec)
{
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    const int r = av::avcodec_open2(Context, Codec, nullptr);
    if (r >= 0)
        FOpen.push_front(Context);
    return r;
}

void TOpenCodecs::Close(AVCodecContext* Context)
{
    const auto it = std::find(FOpen.begin(), FOpen.end(), Context);
    if (it == FOpen.end())
        return;
    FOpen.erase(it);
    // An encoder of a second pass reads the first pass's statistics while it is open.
    av::av_freep(&Context->stats_in);
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    av::avcodec_close(Context);
}

void TOpenCodecs::CloseAll()
{
    // Close erases the front entry each time, so the loop ends once the list is empty.
    while (!FOpen.empty())
        Close(FOpen.front());
}
