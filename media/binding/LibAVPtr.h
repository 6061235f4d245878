#pragma once
// Move-only owners of the media libraries' handles, so that no free call is scattered
// through the code that uses them.
#include <memory>

#include "media/binding/LibAV.h"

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

TFramePtr MakeFrame();
TPacketPtr MakePacket();
