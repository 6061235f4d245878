// The second half of a run: pick the input that lags most, read one packet, re-time it
// and hand it to decoding and dispatch, until the inputs end, a limit is reached or the
// owner asks to stop; then drain, write the trailers, report and close the codecs.
// With Join the inputs are played one after the other into one output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FFmpegLogger.h"
#include "media/binding/FormatText.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/run/Run.h"

namespace {

int MaxFramesOf(const TRun& Run, const TOutputStream& Ost)
{
    const int type = Ost.Encoder->codec_type;
    return type >= 0 && type < static_cast<int>(Run.Settings.MaxFrames.size()) ? Run.Settings.MaxFrames[type] : INT32_MAX;
}

std::string ReadErrorText(const AVFormatContext* Input, int Code)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av::av_strerror(Code, reason, sizeof reason) < 0 || reason[0] == 0)
        std::snprintf(reason, sizeof reason, "error %d", Code);
    return Format("Could not read '%s': %s", {WideToUtf8(ContextFileName(Input)), std::string(reason)});
}

void MoveFifo(AVFifo& From, AVFifo& To)
{
    const size_t bytes = av::av_fifo_can_read(&From);
    if (bytes == 0)
        return;
    const size_t free = av::av_fifo_can_write(&To);
    if (free < bytes && av::av_fifo_grow2(&To, bytes - free) < 0)
        throw FFmpegException("av_fifo_realloc2() failed");
    std::vector<uint8_t> buffer(bytes);
    av::av_fifo_read(&From, buffer.data(), bytes);
    av::av_fifo_write(&To, buffer.data(), bytes);
}

} // namespace

double TRun::OutputTime(const TOutputStream& OutStream) const
{
    // An encoded video stream advances by the frames it wrote. A copied one is measured
    // like every other stream by what reached the muxer: its packets are not frames of
    // the codec tick (a millisecond time base would make 25 fps look 40 times slower).
    if (OutStream.EncodingNeeded && OutStream.Encoder->codec_type == AVMEDIA_TYPE_VIDEO)
        return static_cast<double>(OutStream.SyncOpts) * av_q2d(OutStream.Encoder->time_base);
    if (OutStream.MuxTime == AV_NOPTS_VALUE)
        return 0.0;
    return static_cast<double>(OutStream.MuxTime) * av_q2d(OutStream.Stream->time_base);
}

double TRun::JoinEndTime(const TOutputStream& OutStream) const
{
    const AVCodecContext* enc = OutStream.Encoder;
    if (!OutStream.EncodingNeeded || enc->codec_type != AVMEDIA_TYPE_AUDIO || enc->sample_rate <= 0)
        return OutputTime(OutStream);
    const int frameBytes =
        enc->ch_layout.nb_channels * av::av_get_bytes_per_sample(av::av_get_packed_sample_fmt(enc->sample_fmt));
    const size_t waiting = OutStream.Fifo && frameBytes > 0 ? av::av_fifo_can_read(OutStream.Fifo.get()) / frameBytes : 0;
    return static_cast<double>(OutStream.SyncOpts + static_cast<int64_t>(waiting)) / enc->sample_rate;
}

int TRun::ChooseInputFile(int CurrentFile, double& TimeLeft) const
{
    const int group = StreamsPerOutputFile;
    TimeLeft = -1e100;
    const auto left = [this](const TOutputStream& Ost, double OutputTime) {
        // A sound stream closed at the recording time has nothing left to record, though
        // its time stays short of the limit when the encoder cannot code a short last
        // frame (MP2, AC-3): the samples that would not fill one are left out.
        if (Ost.AudioFinished)
            return 0.0;
        return static_cast<double>(OutputOf(Ost).RecordingTime) / 1000000.0 - OutputTime;
    };
    if (Settings.Join) {
        // Joined files are read one after the other.
        for (int k = group * CurrentFile; k < group * (CurrentFile + 1) && k < OutputStreamCount; ++k) {
            const TOutputStream& ost = *OutputStreams[k];
            TimeLeft = std::max(TimeLeft, left(ost, OutputTime(ost)));
            if (MaxFramesOf(*this, ost) <= ost.FrameNumber)
                return -1;
        }
        return CurrentFile;
    }
    double minInputTime = 1e100;
    double minOutputTime = 1e100;
    int chosen = -1;
    for (const auto& ostPtr : OutputStreams) {
        const TOutputStream& ost = *ostPtr;
        const TInputStream& ist = *InputStreams[ost.SourceIndex];
        if (!InputFileStates[ist.FileIndex]->EofReached) {
            const double inputTime = static_cast<double>(ist.Pts);
            const double outputTime = OutputTime(ost);
            if (inputTime < minInputTime) {
                minInputTime = inputTime;
                if (Settings.InputSync)
                    chosen = ist.FileIndex;
            }
            TimeLeft = std::max(TimeLeft, left(ost, outputTime));
            if (outputTime < minOutputTime) {
                minOutputTime = outputTime;
                if (!Settings.InputSync)
                    chosen = ist.FileIndex;
            }
        }
        if (MaxFramesOf(*this, ost) <= ost.FrameNumber)
            return -1;
    }
    return chosen;
}

bool TRun::LimitReached(double TimeLeft) const
{
    if (TimeLeft <= 0)
        return true;
    return Settings.LimitFileSize != 0 && Outputs[0].Context->pb &&
           av::avio_seek(Outputs[0].Context->pb, 0, SEEK_CUR) > Settings.LimitFileSize;
}

bool TRun::JoinNextFile(int& CurrentFile)
{
    const int group = StreamsPerOutputFile;
    const TInputFileState& ended = *InputFileStates[CurrentFile];
    const bool lastFile = CurrentFile >= InputFileCount() - 1;
    for (int i = ended.IstIndex; i < ended.IstIndex + ended.FileStreamCount; ++i) {
        TInputStream& ist = *InputStreams[i];
        if (!ist.DecodingNeeded)
            continue;
        // The encoders are shared with the next file and keep going: today's encoders
        // take no frames once drained, so they are drained after the last file only (the
        // end of the run skips flushed streams).
        DecodePacket(ist, i, nullptr, lastFile);
        av::avcodec_flush_buffers(ist.Decoder);
        ist.Flushed = 1;
    }
    // Where the streams stand is read below: what the workers coded is written first.
    EncodeWorkers.Drain();
    // The next file starts where the longest stream of this one ended. An encoded sound
    // stream ends where its samples reached, not where the muxer stands: the encoder holds
    // its delay back, and starting the next file's sound at the muxer's time would take
    // its clock back over samples already sent.
    double maxTime = 0;
    for (int g = group * CurrentFile; g < group * (CurrentFile + 1) && g < OutputStreamCount; ++g)
        maxTime = std::max(maxTime, JoinEndTime(*OutputStreams[g]));
    for (int k = group * (CurrentFile + 1); k < OutputStreamCount; ++k) {
        // Where the shared streams stand is where the group of the file that just ended
        // left them.
        TOutputStream& from = *OutputStreams[group * CurrentFile + k % group];
        TOutputStream& to = *OutputStreams[k];
        to.SyncOpts = from.SyncOpts;
        to.FrameNumber = from.FrameNumber;
        to.MuxTime = from.MuxTime;
        to.LastDts = from.LastDts;
        to.MuxShift = from.MuxShift;
        // Sound short of a whole encoder frame goes out with the next file's.
        if (k < group * (CurrentFile + 2) && from.Fifo && to.Fifo)
            MoveFifo(*from.Fifo, *to.Fifo);
    }
    if (lastFile)
        return false;
    InputFileStates[CurrentFile + 1]->TsOffset += std::llround(maxTime * 1000000.0);
    ++CurrentFile;
    return true;
}

void TRun::RetimePacket(TInputStream& Ist, const AVFormatContext* Input, AVPacket* Packet)
{
    const AVRational timeBase = Ist.Stream->time_base;
    TInputFileState& file = *InputFileStates[Ist.FileIndex];

    // Offset and scale.
    const int64_t offset = av::av_rescale_q(file.TsOffset, AV_TIME_BASE_Q, timeBase);
    Ist.OffsetRemainder = file.TsOffset - av::av_rescale_q(offset, timeBase, AV_TIME_BASE_Q);
    if (Packet->dts != AV_NOPTS_VALUE)
        Packet->dts += offset;
    if (Packet->pts != AV_NOPTS_VALUE)
        Packet->pts += offset;
    if (const double scale = Inputs[Ist.FileIndex].TsScales[Packet->stream_index]; scale != 0.0) {
        if (Packet->dts != AV_NOPTS_VALUE)
            Packet->dts = std::llround(static_cast<double>(Packet->dts) * scale);
        if (Packet->pts != AV_NOPTS_VALUE)
            Packet->pts = std::llround(static_cast<double>(Packet->pts) * scale);
    }

    // Discontinuities of formats that declare them.
    if (Packet->dts == AV_NOPTS_VALUE || Ist.NextPts == AV_NOPTS_VALUE || !(Input->iformat->flags & AVFMT_TS_DISCONT))
        return;
    const int64_t packetTime = av::av_rescale_q(Packet->dts, timeBase, AV_TIME_BASE_Q);
    const int64_t delta = packetTime - Ist.NextPts;
    if ((static_cast<double>(std::llabs(delta)) > Settings.DtsDeltaThreshold * 1000000.0 || packetTime + 1 < Ist.Pts) &&
        !Settings.CopyTs) {
        file.TsOffset -= delta;
        if (Settings.Verbose > 2 && OnLog)
            LogLine(1, Format("timestamp discontinuity %d, new offset= %d", {delta, file.TsOffset}));
        const int64_t shift = av::av_rescale_q(delta, AV_TIME_BASE_Q, timeBase);
        Packet->dts -= shift;
        if (Packet->pts != AV_NOPTS_VALUE)
            Packet->pts -= shift;
    }
}

void TRun::FinishRun()
{
    // Drain what the decoders and filters hold, close the files.
    for (size_t i = 0; i < InputStreams.size(); ++i) {
        TInputStream& ist = *InputStreams[i];
        if (ist.DecodingNeeded && !ist.Flushed)
            DecodePacket(ist, static_cast<int>(i), nullptr);
    }
    // Everything the encoders gave reaches the muxer before the trailer; the workers end
    // before their encoders are closed.
    EncodeWorkers.Drain();
    EncodeWorkers.Stop();
    const int owners = Settings.Join ? std::min(StreamsPerOutputFile, OutputStreamCount) : OutputStreamCount;
    for (int i = 0; i < owners; ++i)
        if (OutputStreams[i]->Filters && !OutputStreams[i]->Filters->empty())
            WritePacket(*OutputStreams[i], nullptr);
    if (!Job.StopRequested) {
        CheckSomethingWritten();
        CheckOutputLengths();
    }
    StartOutputs();
    for (int i = 0; i < OutputFileCount(); ++i) {
        if (Settings.Join && i > 0)
            break;
        AVFormatContext* file = Outputs[i].Context.get();
        int r = av::av_write_trailer(file);
        if (r >= 0 && file->pb && file->pb->error < 0)
            r = file->pb->error;
        if (r < 0)
            throw FFmpegException(WriteErrorText("av_write_trailer()", r));
        MarkOutputComplete(Outputs[i].Context);
    }
    PrintReport(true);

    // Encoders first, then decoders, as they were opened.
    for (int i = 0; i < owners; ++i)
        OpenCodecs.Close(OutputStreams[i]->Encoder);
    for (const auto& ist : InputStreams)
        OpenCodecs.Close(ist->Decoder);
}

void TRun::CheckSomethingWritten() const
{
    // A file with no packet at all would still be a valid file (a header and a trailer),
    // and would pass for a saved span while it holds nothing. A limit of the job's own
    // (a size, a frame count) may end a run before anything was written: that is asked for.
    if (!InputsEnded)
        return;
    const int files = Settings.Join ? std::min(OutputFileCount(), 1) : OutputFileCount();
    for (int i = 0; i < files; ++i) {
        if (!OutputReceivedPackets(i))
            throw FFmpegException(
                Format("Nothing to write to output file #%d: the input gave no picture and no sound for it", {i}));
    }
}

bool TRun::OutputReceivedPackets(int FileIndex) const
{
    return std::any_of(OutputStreams.begin(), OutputStreams.end(), [&](const auto& Ost) {
        return (Settings.Join || Ost->FileIndex == FileIndex) && Ost->MuxedPackets > 0;
    });
}

void TRun::CheckOutputLengths()
{
    // Only an input that came to its end can leave an output short; a limit or a stop
    // ends every output where it was meant to end, and so does the shortest input when
    // it was asked to.
    if (!InputsEnded || Settings.Shortest)
        return;
    // Container lengths and the last frames' ends differ by a frame or so; a source cut
    // short differs by far more.
    constexpr double Tolerance = 0.5;
    // A length guessed from the bit rate (MP3 without a header of its lengths) may be
    // seconds off for a whole, good file: it cannot tell that the file is short.
    const bool guessed = std::any_of(Inputs.begin(), Inputs.end(), [](const TInputFile& Input) {
        return Input.Context && Input.Context->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    });
    const int64_t inputsEnd = guessed ? AV_NOPTS_VALUE : InputsEnd();
    const int files = Settings.Join ? std::min(OutputFileCount(), 1) : OutputFileCount();
    for (int i = 0; i < files; ++i) {
        const TOutputFile& output = Outputs[i];
        double expected;
        if (output.RecordingTime != NoRecordingLimit)
            expected = static_cast<double>(output.RecordingTime) / 1000000.0;
        else if (inputsEnd != AV_NOPTS_VALUE)
            expected = static_cast<double>(inputsEnd - output.StartTime) / 1000000.0;
        else
            continue;
        double reached = 0;
        for (const auto& ost : OutputStreams)
            if (Settings.Join || ost->FileIndex == i)
                reached = std::max(reached, OutputTime(*ost));
        if (reached + Tolerance >= expected)
            continue;
        const std::string text = Format("The input ended early: output file #%d ends at %f s instead of %f s",
                                        {i, reached, expected});
        if (EndedEarly.empty())
            EndedEarly = text;
        LogLine(1, text);
    }
}

void TRun::MainLoop()
{
    TPacketPtr packet = MakePacket();
    if (!packet)
        throw FFmpegException("av_mallocz fail");
    int currentFile = 0;
    int64_t lastReportTime = TimerStart;

    while (!Job.StopRequested) {
        // The input whose output lags most, within the limits.
        double timeLeft = 0;
        currentFile = ChooseInputFile(currentFile, timeLeft);
        if (currentFile < 0) {
            InputsEnded = std::all_of(InputFileStates.begin(), InputFileStates.end(),
                                            [](const auto& State) { return State->EofReached != 0; });
            break;
        }
        if (LimitReached(timeLeft))
            break;

        AVFormatContext* input = Inputs[currentFile].Context.get();
        const int readResult = av::av_read_frame(input, packet.get());
        if (readResult == AVERROR(EAGAIN) && std::strcmp(input->iformat->name, "ffm") != 0)
            continue;
        if (readResult < 0) {
            // A read that a stop interrupted is no failure of the input.
            if (Job.StopRequested)
                break;
            // Only a clean end of the file ends an input; a file that cannot be read on
            // (a broken or vanished file, a cut-short packet) is a failure, not an end.
            const int ioError = input->pb ? input->pb->error : 0;
            if (readResult != AVERROR_EOF || ioError < 0)
                throw FFmpegException(ReadErrorText(input, readResult != AVERROR_EOF ? readResult : ioError));
            InputFileStates[currentFile]->EofReached = 1;
            if (Settings.Shortest && !Settings.Join) {
                InputsEnded = true;
                break;
            }
            if (!Settings.Join)
                continue;
            // Joined: the next file continues the shared output streams.
            if (!JoinNextFile(currentFile)) {
                InputsEnded = true;
                break;
            }
            JoinedInput = currentFile;
            continue;
        }

        if (Settings.PacketDump)
            av::av_pkt_dump_log2(nullptr, LibraryLevelFromLogLevel(2), packet.get(), Settings.HexDump ? 1 : 0,
                                 input->streams[packet->stream_index]);

        // Streams that appeared after set-up, and streams no output takes, are dropped.
        const TInputFileState& state = *InputFileStates[currentFile];
        if (packet->stream_index < state.FileStreamCount &&
            !InputStreams[state.IstIndex + packet->stream_index]->Discard) {
            const int inputIndex = state.IstIndex + packet->stream_index;
            TInputStream& ist = *InputStreams[inputIndex];
            RetimePacket(ist, input, packet.get());
            if (DecodePacket(ist, inputIndex, packet.get()) < 0) {
                const std::string message =
                    Format("Error while decoding stream #%d.%d (%s)",
                           {ist.FileIndex, ist.StreamIndex, MediaTypeText(ist.Decoder->codec_type)});
                if (Settings.ExitOnError)
                    throw FFmpegException(message);
                if (Settings.Verbose >= 0)
                    LogLine(1, message);
                av::av_packet_unref(packet.get());
                continue;
            }
        }

        // Release; report now and then.
        av::av_packet_unref(packet.get());
        const int64_t now = av::av_gettime();
        if (now - lastReportTime > Settings.ProgressInterval) {
            lastReportTime = now;
            PrintReport(false);
        }
    }

    FinishRun();
    Finished = !Job.StopRequested;
}
