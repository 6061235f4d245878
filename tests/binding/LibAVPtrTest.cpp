/*
 * Builds one object of each owning pointer type from LibAVPtr.h through the loaded libraries' own
 * calls, then lets every owner go out of scope at the end of the test, so their release calls run
 * in reverse order of creation. The default-constructed owners at the end check that destroying an
 * owner of nothing is allowed.
 */
#include "media/binding/LibAVPtr.h"

#include <gtest/gtest.h>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/SwResampleStubs.h"
#include "media/binding/SwScaleStubs.h"
#include "tests/support/TestSupport.h"

namespace {

// Every owner gets a fully built object, with the buffers its free call must release;
// the leak checker of the sanitizer build tells whether each owner frees all of it.
TEST(LibAVPtr, OwnersReleaseWhatTheyHold)
{
    // Stops the test if loading fails, because every av:: call below needs the libraries.
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());

    TFramePtr frame = MakeFrame();
    ASSERT_TRUE(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 48;
    // Format, width and height must be set before av_frame_get_buffer, which then allocates the
    // picture planes the frame owner must free; align 0 lets the library choose.
    ASSERT_EQ(av::av_frame_get_buffer(frame.get(), 0), 0);

    TPacketPtr packet = MakePacket();
    ASSERT_TRUE(packet);
    ASSERT_EQ(av::av_new_packet(packet.get(), 1000), 0);

    TCodecContextPtr codec(av::avcodec_alloc_context3(av::avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE)));
    ASSERT_TRUE(codec);
    codec->sample_rate = 8000;
    codec->sample_fmt = AV_SAMPLE_FMT_S16;
    codec->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    ASSERT_EQ(av::avcodec_open2(codec.get(), codec->codec, nullptr), 0);

    AVDictionary* dict = nullptr;
    ASSERT_GE(av::av_dict_set(&dict, "title", "x", 0), 0);
    TDictionaryPtr dictionary(dict);

    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // The resampler goes to its owner before swr_init, so it is freed even if initialisation
    // fails.
    ASSERT_EQ(av::swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_FLTP, 44100, 0, nullptr), 0);
    TSwrPtr resampler(swr);
    ASSERT_EQ(av::swr_init(resampler.get()), 0);

    TSwsPtr scaler(av::sws_getContext(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    ASSERT_TRUE(scaler);

    TFilterGraphPtr graph(av::avfilter_graph_alloc());
    ASSERT_TRUE(graph);
    AVFilterContext* null = nullptr;
    ASSERT_GE(av::avfilter_graph_create_filter(&null, av::avfilter_get_by_name("anullsrc"), "src", nullptr, nullptr, graph.get()), 0);

    TLibAVMemPtr<char> text(av::av_strdup("owned by the libraries' allocator"));
    ASSERT_TRUE(text);

    // Owners of nothing are fine too.
    TFormatInputPtr noInput;
    TFormatOutputPtr noOutput;
    TCodecContextPtr noCodec;
}

} // namespace
