#pragma once
// Opens a media file far enough to report its start, duration, bit rate and tags.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"
#include "platform/WideText.h"

struct TFileStreamInfo {
    int64_t StartTime = -1;   // microseconds
    int64_t Duration = -1;    // microseconds
    int32_t BitRate = -1;
    int64_t Timestamp = -1;   // creation time, microseconds since the epoch
    int32_t Year = -1;
    int32_t Track = -1;
    std::string Title;
    std::string Author;
    std::string Copyright;
    std::string Comment;
    std::string Album;
    std::string Genre;
    // How the first video stream's pictures are turned for showing (see TPictureTurn).
    int32_t Rotation = 0;
    bool Mirrored = false;
};

// How a video stream's pictures are to be turned to stand upright, as its display matrix
// says (phones store a portrait clip as landscape pictures with such a matrix): turned
// Rotation degrees clockwise (0, 90, 180 or 270), then mirrored left to right when
// Mirrored. A stream without a matrix, or with one that is no quarter turn, is not turned.
struct TPictureTurn {
    int Rotation = 0;
    bool Mirrored = false;
    bool Turns() const { return Rotation != 0 || Mirrored; }
    // The upright picture is as wide as the stored one is high.
    bool SwapsSides() const { return Rotation == 90 || Rotation == 270; }
};
TPictureTurn StreamPictureTurn(const AVStream* Stream);

// The file-open message for a library error code, filled with the file name.
std::string FileOpenErrorText(const std::string& FileName, int Code);

// Raised when the libraries the probe needs are not loaded.
class EAVProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCustomAVProbe {
public:
    TCustomAVProbe();
    virtual ~TCustomAVProbe();
    TCustomAVProbe(const TCustomAVProbe&) = delete;
    TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

    // Forgets the current context and takes the given one without owning it; null detaches.
    virtual void AttachContext(AVFormatContext* Context);
    virtual void Close();

    bool LoadFile(const TPathFileName& FileName, const std::string& FormatName = {});
    // The same over a byte stream the caller owns and keeps open until Close (memory, a
    // network source); Name stands for it in messages and in the format guess.
    bool LoadStream(AVIOContext* IO, const std::string& Name, const std::string& FormatName = {});
    void GetFileStreamInfo(TFileStreamInfo& Info);
    bool CheckLibraries() const;

    AVFormatContext* FormatContext() const { return FFormatContext; }
    bool OwnsContext() const { return FOwnsContext; }
    const std::string& LastError() const { return FLastError; }
    const std::string& FormatName() const { return FFormatName; }
    int StreamCount() const { return FStreamCount; }
    int ProgramCount() const { return FProgramCount; }
    int AudioStreamCount() const { return FAudioStreamCount; }
    int VideoStreamCount() const { return FVideoStreamCount; }
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    int FirstAudioStream() const { return FFirstAudioStream; }
    int FirstVideoStream() const { return FFirstVideoStream; }
    int FirstSubtitleStream() const { return FFirstSubtitleStream; }

protected:
    void CloseContext();

private:
    void RecountStreams();
    // The named input format, or null for none; false with LastError when it is unknown.
    bool FindInputFormat(const std::string& FormatName, const AVInputFormat*& Found);
    // Reads the stream information of the context that OpenResult opened.
    bool FinishLoad(const std::string& Name, int OpenResult, const std::string& FormatName);

    AVFormatContext* FFormatContext = nullptr;
    bool FOwnsContext = false;
    std::string FLastError;
    std::string FFormatName;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStream = -1;
    int FFirstVideoStream = -1;
    int FFirstSubtitleStream = -1;
};

class TAVProbe : public TCustomAVProbe {
public:
    ~TAVProbe() override;
    void Close() override;

private:
    // Picture extraction state; released by Close when present.
    TCodecContextPtr FDecoder;
    TSwsPtr FScaler;
    TFramePtr FFrame;
};
