#pragma once
// The records of one run of a job (run/Run.h): its input files' state, its input and
// output streams, the start of each output and the codecs it opened.
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/job/JobSettings.h"
#include "media/convert/run/Deinterlacer.h"
#include "media/convert/run/EncodeWorkers.h"
#include "media/probe/AVProbe.h"

struct TOutputStream;
// Keeps the quality data of an encoded packet in the stream's Coded record.
void NoteCodedPicture(TOutputStream& OutStream, const AVPacket* Packet);
// Whether every plane of the frame lies in memory that the frame holds a reference to;
// the hooks' work picture, for one, is not (it is reused for the next picture).
bool PlanesOwned(const AVFrame* Frame);

struct TInputFileState {
    int EofReached = 0;        // reading returned an error or the end of the file
    int IstIndex = 0;          // index in InputStreams of the file's first stream
    int FileStreamCount = 0;   // the file's streams at set-up; later ones are not read
    int64_t TsOffset = 0;      // µs added to the file's timestamps: the input's, moved by
                               // joins and timestamp discontinuities
};

struct TInputStream {
    TInputStream() = default;
    ~TInputStream();
    TInputStream(const TInputStream&) = delete;
    TInputStream& operator=(const TInputStream&) = delete;

    int FileIndex = 0;
    int StreamIndex = 0;
    AVStream* Stream = nullptr;          // owned by the input file
    AVCodecContext* Decoder = nullptr;   // the job's decoder context of the stream
    int Discard = 0;                     // no output takes this stream: its packets are dropped
    int DecodingNeeded = 0;
    int64_t WallStart = 0;               // av_gettime at set-up, with rate emulation
    int64_t NextPts = 0;                 // µs: expected time of the next data
    int64_t Pts = 0;                     // µs: time of the data being processed
    int IsStart = 0;                     // nothing of this stream went out yet (audio sync)
    int Flushed = 0;                     // join: the decoder was drained at the end of its file
    AVFilterContext* OutputFilter = nullptr;   // sink and source of the stream's filter graph
    AVFilterContext* InputFilter = nullptr;
    TFilterGraphPtr FilterGraph;
    TFramePtr PicRef;                    // the filtered picture currently held
    // The picture size and pixel format the filter graph was built for; a decoded
    // picture of another makes it be built again.
    int FilterWidth = 0, FilterHeight = 0, FilterFormat = -1;
    int ChainWidth = 0, ChainHeight = 0;     // the size the filter chain first got
    int Quality = 0;                     // of the last decoded picture, in lambda units
    // How the decoded pictures are turned to stand upright (the stream's display matrix);
    // the pictures go on turned, so nothing after the decoder sees them on their side.
    TPictureTurn Turn;
    TSwsPtr TurnScaler;                  // to 4:2:0 for a format the turn cannot take
    TFramePtr TurnSource;
    // Interlaced pictures made progressive before they are turned (the fields are rows of
    // the stored picture); made at the first interlaced picture of a re-encoded stream.
    TDeinterlacer Deinterlacer;
    // µs the input offset lost when it was rounded to the stream's time base (coarse in
    // some containers: AVI sound counts whole frames); the clock puts them back.
    int64_t OffsetRemainder = 0;

    // Decoding work objects, made on first use and kept for the run.
    TFramePtr Frame;
    // Decoded audio to interleaved signed 16-bit, and what it was made for.
    TSwrPtr SampleConverter;
    int ConverterFormat = -1;
    int ConverterRate = 0;
    AVChannelLayout ConverterLayout{};
};

// What the encoder told of the last picture it coded, from its packet's quality data.
struct TCodedPicture {
    int Quality = 0;            // lambda units (118 per quantiser step)
    int PictType = 0;           // AVPictureType
    int ErrorCount = 0;         // planes with a squared error below
    uint64_t Error[4] = {};
    int Size = 0;               // bytes of the packet
};

struct TOutputStream {
    TOutputStream() = default;
    ~TOutputStream();
    TOutputStream(const TOutputStream&) = delete;
    TOutputStream& operator=(const TOutputStream&) = delete;

    int FileIndex = 0;
    int StreamIndex = 0;
    int SourceIndex = 0;                 // index in InputStreams of the stream that feeds it
    AVStream* Stream = nullptr;          // the muxer's stream
    AVCodecContext* Encoder = nullptr;   // the job's encoder context of the stream
    int EncodingNeeded = 0;
    int FrameNumber = 0;                 // frames or packets written so far
    int64_t MuxedPackets = 0;            // packets handed to the muxer
    TInputStream* SyncInput = nullptr;   // whose times this stream follows
    int64_t SyncOpts = 0;                // encoder time base: video frames, audio samples
    const TBsfChain* Filters = nullptr;  // the stream's bitstream filters (the job's table)

    int VideoResample = 0;               // the picture goes through Scaler
    TFramePtr PictTmp;                   // target of scaling and padding
    TSwsPtr Scaler;
    int ResampleHeight = 0;
    // The decoded picture size and pixel format the steps above were made for; the input
    // may change them at any picture (joined recordings).
    int SourceWidth = 0, SourceHeight = 0, SourceFormat = -1;
    int VideoCrop = 0, TopBand = 0, LeftBand = 0;
    int VideoPad = 0, PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;

    int AudioResample = 0;
    TSwrPtr Resampler;                   // made on first use by the audio path
    int ReformatPair = 0;
    TSwrPtr ReformatContext;
    TFifoPtr Fifo;                       // audio bytes waiting for a whole encoder frame
    TMyFilePtr LogFile;                  // two-pass log

    // Output paths: the frame handed to the encoder (reused); the audio stream took all
    // the sound its recording time allows and its encoder has been drained; what the
    // encoder said of its last packet.
    TFramePtr EncodeFrame;
    // A copy of the last picture handed to the encoder, at a constant rate: the picture on
    // show while ticks go by until the next one, which is what fills them.
    TFramePtr OnShow;
    bool RepeatsPictures = false;        // the output may fill ticks with a picture again
    double Lead = 0;                     // s the first picture began before the start (fine ticks)
    int AudioFinished = 0;
    TCodedPicture Coded;

    // End of what was written so far (presentation time + duration, in the muxer
    // stream's time base); the muxer no longer exposes its own running time.
    int64_t MuxTime = AV_NOPTS_VALUE;
    int64_t LastDts = AV_NOPTS_VALUE;    // of the last packet handed to the muxer, same base
    // What the muxer's times are moved by, in the same base, once the output's start is
    // known (see TMuxStart).
    int64_t MuxShift = AV_NOPTS_VALUE;
};

// The start of one output file. Its first packets wait until every stream of the file
// has given one; then all of them go to the muxer moved by one common offset that takes
// the earliest (sound encoders start before zero) to zero. The muxer would otherwise move
// each stream when its first time below zero shows, after pictures were already queued.
struct TMuxStart {
    bool Known = false;
    int64_t Offset = 0;   // µs
    std::vector<std::pair<TOutputStream*, TPacketPtr>> Waiting;
};

// The codecs a run opened and has not closed yet, newest first; the destructor closes
// those still open, so a run that ends by an exception leaves none behind. The contexts
// themselves belong to the job's files.
class TOpenCodecs {
public:
    TOpenCodecs() = default;
    ~TOpenCodecs() { CloseAll(); }
    TOpenCodecs(const TOpenCodecs&) = delete;
    TOpenCodecs& operator=(const TOpenCodecs&) = delete;

    // Opens Codec on Context and keeps it; the library's result (negative: not opened).
    int Open(AVCodecContext* Context, const AVCodec* Codec);
    // Closes one context opened here (an encoder's two-pass statistics with it); nothing
    // when it is not open.
    void Close(AVCodecContext* Context);
    void CloseAll();
    bool Empty() const { return FOpen.empty(); }

private:
    std::list<AVCodecContext*> FOpen;
};
