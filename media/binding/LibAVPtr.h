#pragma once
// Move-only owners of the media libraries' handles, so that no free call is scattered
// through the code that uses them.
#include <cstdio>
#include <memory>

#include "media/binding/LibAV.h"

struct TFormatContextDeleter { void operator()(AVFormatContext* P) const; };    // nothing opened yet: free only
struct TFormatInputDeleter { void operator()(AVFormatContext* P) const; };      // CloseMediaInput
struct TFormatOutputDeleter { void operator()(AVFormatContext* P) const; };     // closes pb, frees context
struct TCodecContextDeleter { void operator()(AVCodecContext* P) const; };
struct TFrameDeleter { void operator()(AVFrame* P) const; };
struct TPacketDeleter { void operator()(AVPacket* P) const; };
struct TSwrDeleter { void operator()(SwrContext* P) const; };
struct TSwsDeleter { void operator()(SwsContext* P) const; };
struct TFilterGraphDeleter { void operator()(AVFilterGraph* P) const; };
struct TDictionaryDeleter { void operator()(AVDictionary* P) const; };
struct TLibAVMemDeleter { void operator()(void* P) const; };                  // av_free
struct TBsfDeleter { void operator()(AVBSFContext* P) const; };
struct TFifoDeleter { void operator()(AVFifo* P) const; };
struct TFilterInOutDeleter { void operator()(AVFilterInOut* P) const; };
struct TSubtitleDeleter { void operator()(AVSubtitle* P) const; };            // frees the rects, not the struct
struct TMyFileDeleter { void operator()(FILE* P) const; };                    // my_fclose

using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextDeleter>;
using TFormatInputPtr = std::unique_ptr<AVFormatContext, TFormatInputDeleter>;
using TFormatOutputPtr = std::unique_ptr<AVFormatContext, TFormatOutputDeleter>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrDeleter>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsDeleter>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;
using TDictionaryPtr = std::unique_ptr<AVDictionary, TDictionaryDeleter>;
template <class T>
using TLibAVMemPtr = std::unique_ptr<T, TLibAVMemDeleter>;
using TBsfPtr = std::unique_ptr<AVBSFContext, TBsfDeleter>;
using TFifoPtr = std::unique_ptr<AVFifo, TFifoDeleter>;
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, TFilterInOutDeleter>;
// A decoded subtitle held on the stack: the owner frees what the decoder put into it.
using TSubtitleGuard = std::unique_ptr<AVSubtitle, TSubtitleDeleter>;
// A file of the support library (my_fopen).
using TMyFilePtr = std::unique_ptr<FILE, TMyFileDeleter>;

TFramePtr MakeFrame();
TPacketPtr MakePacket();
