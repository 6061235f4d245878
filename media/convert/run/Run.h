#pragma once
// One run of a job (TRun): made when the job starts, destroyed when the run ends, and every
// library object it owns goes with it; codecs still open are closed on the way. It holds
// the records of the run's files and streams (run/RunRecords.h), its work buffers and
// statistics, and its stages, which work over what the run sees of its job (TRunJob).
// The job learns what the run did through Finished, OutputReceivedPackets, the hook state
// it hands back and Summary.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/FrameHook.h"
#include "media/convert/job/InputFile.h"
#include "media/convert/job/JobSettings.h"
#include "media/convert/job/OutputFile.h"
#include "media/convert/run/EncodeWorkers.h"
#include "media/convert/run/RunRecords.h"

class TPreviewer;

// A codec's answers that mean "nothing more for now": it wants input first, or it has
// given everything it had.
inline bool IsTryAgain(int Result)
{
    return Result == AVERROR(EAGAIN) || Result == AVERROR_EOF;
}

// What a run sees of its job. The job's settings and files are set up before the start
// and left alone while the run is under way, so the run reads them as they are. The
// owner's hooks come bound to the job (empty when not set). The preview and the video
// hook plug-ins are the two things the run changes: the preview's flags and window live
// with the job under PreviewLock (the owner's thread turns them on and off meanwhile),
// and the plug-ins keep their own state between pictures.
struct TRunJob {
    const TJobSettings& Settings;
    const std::vector<TInputFile>& Inputs;
    const std::vector<TOutputFile>& Outputs;
    // Decoders named for the typed input streams and encoders for the output streams.
    const std::array<const AVCodec*, MaxCodecs>& InputCodecs;
    int InputCodecCount = 0;
    const std::array<const AVCodec*, MaxCodecs>& OutputCodecs;
    // Null before the job was reset.
    const TOptionStore* OptionStore = nullptr;
    const std::vector<TCutRange>& CutRanges;
    THookChain& HookChain;
    // Whether the plug-ins run on the next picture, and the pictures offered so far.
    bool HooksActive = false;
    int HookFrameNumber = 0;
    const std::atomic<bool>& StopRequested;
    std::atomic<uint8_t>& PreviewFlags;
    std::shared_ptr<TPreviewer>& ActivePreviewer;

    std::function<void(int Level, const std::string& Msg)> OnLog;
    std::function<void(THookAction& Action, int64_t Pts)> OnBeforeHook;
    std::function<void(TBitmap* Bitmap, int FrameNumber, int64_t Pts, bool& Update, bool& StopHook)> OnCustomHook;
    std::function<void(TBitmap* Bitmap, int FrameNumber, int64_t Pts)> OnPreviewBitmap;
    std::function<void(int FrameNumber, int Fps, int CurrentDurationMs, float Quality, float OutputBitRate,
                       int64_t CurrentSize, int TotalDurationMs)>
        OnProgress;
};

struct TRun {
    explicit TRun(TRunJob AJob);
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // ---- What the job asks of its run --------------------------------------------------

    // The run over the job's tables (outputs, inputs, stream maps). Raises FFmpegException
    // on failure; sets Finished := !StopRequested at its end.
    void Transcode();
    // The run went to its end without a stop.
    bool Finished = false;
    // Whether the muxer of output file FileIndex (of the one joined file) was handed a packet.
    bool OutputReceivedPackets(int FileIndex) const;
    // What the run did, for the job to keep.
    TRunSummary Summary() const;
    // The owner's picture hook asked to stop: the job lets go of it.
    bool CustomHookStopped() const { return FCustomHookGiven && !OnCustomHook; }

    // ---- The job, as the stages read it ----------------------------------------------------

    TRunJob Job;
    const TJobSettings& Settings;
    const std::vector<TInputFile>& Inputs;
    const std::vector<TOutputFile>& Outputs;
    const std::array<const AVCodec*, MaxCodecs>& InputCodecs;
    const int InputCodecCount;
    const std::array<const AVCodec*, MaxCodecs>& OutputCodecs;
    const std::vector<TCutRange>& CutRanges;
    THookChain& HookChain;
    std::atomic<uint8_t>& PreviewFlags;
    std::shared_ptr<TPreviewer>& ActivePreviewer;
    // The owner's hooks; the picture hook is cleared when it asks to stop.
    std::function<void(int Level, const std::string& Msg)> OnLog;
    decltype(TRunJob::OnBeforeHook) OnBeforeHook;
    decltype(TRunJob::OnCustomHook) OnCustomHook;
    decltype(TRunJob::OnPreviewBitmap) OnPreviewBitmap;
    decltype(TRunJob::OnProgress) OnProgress;

    int InputFileCount() const { return static_cast<int>(Inputs.size()); }
    int OutputFileCount() const { return static_cast<int>(Outputs.size()); }
    // The output an output stream of the run writes to.
    const TOutputFile& OutputOf(const TOutputStream& OutStream) const { return Outputs[OutStream.FileIndex]; }
    // The encoder context of stream StreamIndex of output FileIndex (joined outputs share
    // the contexts of the output that created the file); null when there is none.
    AVCodecContext* EncoderOf(int FileIndex, int StreamIndex) const;
    AVCodecContext* OptionDefaults(AVMediaType Type) const;
    SwsContext* ScalerOptionDefaults() const;
    // Calls OnLog when it is assigned.
    void LogLine(int Level, const std::string& Msg) const;
    // Why the last step of the set-up failed, for the exception that follows.
    std::string LastErrorText;

    // ---- Records -------------------------------------------------------------------------

    // Declared before the records so that they close after the records that use them.
    TOpenCodecs OpenCodecs;

    // One record per input file, per stream of every input file and per stream of every
    // output, in order.
    std::vector<std::unique_ptr<TInputFileState>> InputFileStates;
    std::vector<std::unique_ptr<TInputStream>> InputStreams;
    std::vector<std::unique_ptr<TOutputStream>> OutputStreams;
    int OutputStreamCount = 0;
    int StreamsPerOutputFile = 0;      // streams of output 0; with Join one group per input
    int JoinedInput = 0;               // with Join: the input being read
    TPacketPtr OutPacket;              // the packet handed on by CopyPacket, reused
    TLibAVMemPtr<uint8_t> SubtitleBuffer;   // encoded subtitles

    TMyFilePtr VstatsFile;             // opened on first use
    int64_t TimerStart = 0;
    int64_t VideoSize = 0;
    int64_t AudioSize = 0;
    int64_t ExtraSize = 0;
    int FramesDuplicated = 0;
    int FramesDropped = 0;
    // Every input came to its end (rather than a limit or a stop ending the run).
    bool InputsEnded = false;
    std::string EndedEarly;            // see TRunSummary
    TLibAVMemPtr<uint8_t> BitBuffer;
    int BitBufferSize = 262144;
    TLibAVMemPtr<uint8_t> AudioBuffer;
    TLibAVMemPtr<uint8_t> AudioOutBuffer;
    TLibAVMemPtr<uint8_t> AudioConvertBuffer;
    TLibAVMemPtr<uint8_t> AudioPadBuffer;
    // Bytes AudioBuffer and AudioConvertBuffer hold while they exist (both grow only).
    int AudioBufferSize = 0;
    int AudioConvertBufferSize = 0;
    TLibAVMemPtr<uint8_t> SampleBuffer;
    int SampleBufferSize = 0;
    TLibAVMemPtr<uint8_t> HookBuffer;
    int HookBufferSize = 0;
    // Created on first use by the video path.
    std::shared_ptr<TRGBConverter> HookConverter;
    std::shared_ptr<TRGBConverter> PreviewConverter;
    int64_t LastPreviewTime = 0;
    // By muxer: the files whose start is being found or known.
    std::vector<std::pair<const AVFormatContext*, TMuxStart>> MuxStarts;

    // ---- Picture hooks of the run -----------------------------------------------------
    // Taken from the job when the run begins and handed back when it ends: whether the
    // plug-ins still run (cleared once they stopped for good) and the pictures offered so
    // far. What the plug-ins do with the current picture, and the first cut range that can
    // still hold a picture (the ranges are sorted by their end, the pictures come in order).
    struct THookState {
        bool Active = false;
        int FrameNumber = 0;
        THookAction Action = haContinue;
        size_t CutIndex = 0;
    };
    THookState Hooks;

    // ---- Stages ----------------------------------------------------------------------------

    // Set-up steps of Transcode, in the order it takes them.
    void CreateInputStreams();
    // Refuses an output that would start after the end of its input.
    void CheckStartTimes() const;
    void CreateOutputStreams();
    void MapStreams();
    void PrepareStreams();
    void PrepareCopy(TOutputStream& OutStream, TInputStream& InStream);
    void PrepareEncoding(int Index, TOutputStream& OutStream, TInputStream& InStream);
    void OpenPassLogFile(int Index);
    void ListStreamMapping();
    void OpenOutputCodecs();
    void OpenInputCodecs();
    void InitInputTimes();
    void MapMetadata();
    void WriteHeaders();

    // Reads, re-times and dispatches packets until the inputs end, a limit is reached or
    // a stop is asked; then drains, writes the trailers and reports.
    void MainLoop();
    // Seconds: encoded video by its frame count, everything else by what reached the muxer.
    double OutputTime(const TOutputStream& OutStream) const;
    double JoinEndTime(const TOutputStream& OutStream) const;

    // Keeps the stream's clock, decodes (or passes on) one packet and hands the result to
    // every output stream it feeds. Without a packet the decoder is drained, and with
    // DrainEncoders the encoders behind it too. 0, or -1 when the decoder failed.
    int DecodePacket(TInputStream& InStream, int InputIndex, const AVPacket* Packet, bool DrainEncoders = true);
    void CopyPacket(TOutputStream& OutStream, TInputStream& InStream, const AVPacket* Packet);
    void FlushEncoders(int InputIndex);
    // Writes what the encoder has ready (after a frame was sent, or everything after the
    // drain request); returns the number of packets written.
    int ReceiveEncodedPackets(TOutputStream& OutStream);

    // ---- Encoders on threads of their own (run/EncodeWorkers.h) --------------------------
    // Whether the job's encoders may code on threads of their own: not with one thread,
    // nor where the job's thread needs an encoder's results at once or the muxer's order
    // would change (copied or subtitle streams, statistics, PSNR, two passes, a size
    // limit, inputs chosen by what each output wrote).
    bool EncodeWorkersAllowed() const;
    // Starts them when allowed; the headers are written by then.
    void StartEncodeWorkers();
    // Hands Frame (null: the drain request) to the stream's encoder. Coded here, what the
    // encoder gives is written at once and the count of packets returned; handed to the
    // stream's worker, its packets are written in their turn and -1 is returned.
    int SendToEncoder(TOutputStream& OutStream, const AVFrame* Frame);
    // One encoded packet (encoder time base) on its way to the muxer, with its statistics.
    void WriteEncodedPacket(TOutputStream& OutStream, AVPacket* Packet);
    // The one way to the muxer: the stream's bitstream filters, then the interleaver.
    // Packet timestamps are in the muxer stream's time base; the packet is consumed. A
    // null packet drains the filters.
    void WritePacket(TOutputStream& OutStream, AVPacket* Packet);
    // Outputs still waiting for a packet of each of their streams start with what they have.
    void StartOutputs();
    // The text for an output that could not be written; the library's own words where the
    // open-file texts have none (a full disk, a quota, a file too large).
    static std::string WriteErrorText(const char* What, int Code);
    void SubtitleOut(AVFormatContext* OutputFile, TOutputStream& OutStream, TInputStream& InStream,
                     const AVSubtitle* Subtitle, int64_t Pts);

    // Video and audio output paths and the progress report.
    // Builds the stream's filter graph for the decoder's pictures, and sizes the encoder
    // from what the graph gives; with Source, for pictures like it, ending in the size
    // the encoder has already.
    int ConfigureFilters(TInputStream& InStream, TOutputStream& OutStream, const AVFrame* Source = nullptr);
    void PreProcessPicture(TInputStream& InStream, AVFrame* Picture);
    void AudioOut(AVFormatContext* OutputFile, TOutputStream& OutStream, TInputStream& InStream, const uint8_t* Buf,
                  int Size);
    void VideoOut(AVFormatContext* OutputFile, TOutputStream& OutStream, TInputStream& InStream, AVFrame* Picture,
                  int& EncodedSize);
    void VideoStats(AVFormatContext* OutputFile, TOutputStream& OutStream, int EncodedSize);
    void PrintReport(bool IsLast);
    // Seconds of the stream's sync input since the start point.
    double SyncTime(const TOutputStream& OutStream) const;
    // The owner's picture hook on a bitmap of the picture; may write the bitmap back.
    // Keeps a copy of the picture just handed to the encoder (see TOutputStream::OnShow).
    void KeepOnShow(TOutputStream& OutStream, const uint8_t* const Data[4], const int LineSize[4]);
    // Data is a picture of the given format and size (the decoded one, turned upright).
    void RunCustomHook(uint8_t* const Data[4], const int LineSize[4], int Format, int Width, int Height, int64_t Pts);
    // A bitmap of the picture being encoded for the preview, at most every PreviewInterval.
    void PreviewStep(const uint8_t* const Data[4], const int LineSize[4], const AVCodecContext* Encoder,
                     int64_t FramePts);

    // Steps of MainLoop: the input file to read next (-1: the run is over), with the
    // most seconds any output still has to record (each up to its own recording time);
    // whether every output reached its recording time, or the size limit is reached;
    // the switch of a joined output to the next file (false after the last one); the
    // offset, scale and discontinuity correction of a packet read; the end of the run.
    int ChooseInputFile(int CurrentFile, double& TimeLeft) const;
    bool LimitReached(double TimeLeft) const;
    bool JoinNextFile(int& CurrentFile);
    void RetimePacket(TInputStream& Ist, const AVFormatContext* Input, AVPacket* Packet);
    void FinishRun();
    // Steps of FinishRun after the inputs came to their end: refuses an output that
    // received nothing at all; notes an output whose input ended before the output had
    // its length.
    void CheckSomethingWritten() const;
    void CheckOutputLengths();
    // Where the inputs end on the run's clock, µs; AV_NOPTS_VALUE when one does not tell.
    int64_t InputsEnd() const;

    // Steps of DecodePacket: whether the stream's time has reached the start point; the
    // packet to the outputs that copy the stream; the clock of a picture; the pace of
    // the input with rate emulation; decoded data to the encoding outputs; a stream that
    // is not decoded; a subtitle stream; the work buffer of the samples; a decoded sound
    // frame as interleaved 16-bit samples in SampleBuffer (bytes; 0 none, -1 failure); a
    // decoded picture through its preparation (false: refused by the filter graph).
    bool OutputAllowed(const TInputStream& InStream, int InputIndex) const;
    // Whether interlaced pictures of the input stream are made progressive on their own:
    // it feeds a video encoder, none of whose outputs is coded interlaced, and the job did
    // not ask for the "deinterlace" option's filter.
    bool DeinterlaceWanted(int InputIndex) const;
    bool StartReached(const TOutputStream& OutStream, int64_t Pts) const;
    void CopyToOutputs(TInputStream& InStream, int InputIndex, const AVPacket* Packet);
    static void AdvanceVideoClock(TInputStream& InStream);
    void EmulateRate(const TInputStream& InStream) const;
    void EncodeDecoded(TInputStream& InStream, int InputIndex, AVFrame* Picture, const uint8_t* Data, int Size,
                       const AVSubtitle* Subtitle, const AVPacket* Packet);
    int PassPacketOn(TInputStream& InStream, int InputIndex, const AVPacket* Packet, bool DrainEncoders);
    int DecodeSubtitle(TInputStream& InStream, int InputIndex, const AVPacket* Packet, bool DrainEncoders);
    void GrowSampleBuffer(int64_t Bytes);
    int DecodedSamples(TInputStream& InStream, AVFrame* Frame);
    bool TakeDecodedPicture(TInputStream& InStream, AVFrame* Frame);
    // Tells the stream's filter graph that no picture follows and sends on what it held.
    void DrainFilters(TInputStream& InStream, int InputIndex);
    // The graph made again for pictures like Frame when they are not what it was built
    // for; what the old one held goes out first. False when it cannot be.
    bool FollowFilterSource(TInputStream& InStream, int InputIndex, const AVFrame* Frame);

    // Steps of AudioOut, on the sample layout of the stream's two ends: the resampler
    // (channels, rate and format at once) or the format converter; keeping the output in
    // step with the input's clock (false when nothing is left to send); the conversion
    // into the encoder's form (false when it failed and the run goes on); the encoding,
    // up to the recording time.
    struct TAudioShape {
        int InChannels = 0, OutChannels = 0;
        AVSampleFormat OutFormat = AV_SAMPLE_FMT_NONE;
        int InSampleBytes = 2;   // decoded audio arrives as signed 16-bit
        int OutSampleBytes = 0;
        int InFrameBytes = 0, OutFrameBytes = 0;
    };
    void PrepareResampler(TOutputStream& OutStream, const TInputStream& InStream, const TAudioShape& Shape);
    void PrepareReformat(TOutputStream& OutStream, AVSampleFormat OutFormat);
    bool SyncAudio(TOutputStream& OutStream, TInputStream& InStream, const TAudioShape& Shape, double SyncTime,
                   const uint8_t*& Buf, int& Size);
    bool ConvertAudio(TOutputStream& OutStream, const TInputStream& InStream, const TAudioShape& Shape, bool Reformat,
                      const uint8_t*& Data, int& Bytes);
    void EncodeAudio(TOutputStream& OutStream, const TAudioShape& Shape, const uint8_t* Data, int Bytes);
    // At the end of the sound: what the resampler still holds, through EncodeAudio.
    void DrainResampler(TOutputStream& OutStream);

    // Steps of VideoOut: how many times the picture goes out to hold the frame rate (0:
    // dropped); the picture cropped, scaled and padded for the encoder (false when that
    // failed and the run goes on); its encoding, Frames times.
    struct TFormattedPicture {
        uint8_t* Data[4] = {};
        int LineSize[4] = {};
        AVFrame* Owner = nullptr;        // the stream's work picture, when Data are its planes
    };
    int64_t PictureRepeats(const AVFormatContext* OutputFile, TOutputStream& OutStream, double Duration);
    bool FormatPicture(TOutputStream& OutStream, AVFrame* Picture, TFormattedPicture& Out);
    void EncodePicture(TOutputStream& OutStream, const TInputStream& InStream, AVFrame* Picture,
                       const TFormattedPicture& Formatted, int64_t Frames, int& EncodedSize, bool OwnTickReached = true);

    // ---- Encoders on threads of their own ------------------------------------------------
    // Last, so that the workers end before any codec is closed or record destroyed.
    TEncodeWorkers EncodeWorkers;

private:
    bool FCustomHookGiven = false;
};
