// The way from the encoders to the muxers: what an encoder gives (coded here or on the
// stream's worker) with its statistics, the stream's bitstream filters, the common start
// of an output's streams and the interleaver.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLogger.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/convert/run/Run.h"
#include "platform/Thread.h"

// ---- Encoders ----------------------------------------------------------------------------

int TRun::ReceiveEncodedPackets(TOutputStream& OutStream)
{
    AVCodecContext* enc = OutStream.Encoder;
    const bool audio = enc->codec_type == AVMEDIA_TYPE_AUDIO;
    int written = 0;
    TPacketPtr packet = MakePacket();
    if (!packet)
        throw FFmpegException("av_mallocz fail");
    for (;;) {
        const int r = av::avcodec_receive_packet(enc, packet.get());
        if (IsTryAgain(r))
            break;
        if (r < 0)
            throw FFmpegException(audio ? "Audio encoding failed" : "Video encoding failed");
        if (OutStream.LogFile && enc->stats_out)
            mu::my_fprintf(OutStream.LogFile.get(), "%s", enc->stats_out);
        WriteEncodedPacket(OutStream, packet.get());
        ++written;
    }
    return written;
}

void TRun::WriteEncodedPacket(TOutputStream& OutStream, AVPacket* Packet)
{
    const AVCodecContext* enc = OutStream.Encoder;
    const bool audio = enc->codec_type == AVMEDIA_TYPE_AUDIO;
    if (audio)
        AudioSize += Packet->size;
    else
        VideoSize += Packet->size;
    NoteCodedPicture(OutStream, Packet);
    // A picture lasts one picture of the encoder's rate (a tick, unless it ticks finer to
    // keep the pictures' own times); the muxers end a stream with its last packet's
    // duration, and would otherwise cut the last picture off.
    if (!audio && Packet->duration == 0) {
        const double ticks = enc->framerate.num > 0 && enc->framerate.den > 0 && enc->time_base.num > 0
                                 ? 1.0 / (av_q2d(enc->framerate) * av_q2d(enc->time_base))
                                 : 1.0;
        Packet->duration = std::max<int64_t>(1, std::llround(ticks));
    }
    Packet->stream_index = OutStream.StreamIndex;
    av::av_packet_rescale_ts(Packet, enc->time_base, OutStream.Stream->time_base);
    WritePacket(OutStream, Packet);
}

int TRun::SendToEncoder(TOutputStream& OutStream, const AVFrame* Frame)
{
    if (EncodeWorkers.Takes(OutStream)) {
        EncodeWorkers.Submit(OutStream, Frame);
        return -1;
    }
    AVCodecContext* enc = OutStream.Encoder;
    const int r = av::avcodec_send_frame(enc, Frame);
    // A second drain request (an encoder drained before) is refused harmlessly.
    if (r < 0 && !(r == AVERROR_EOF && !Frame))
        throw FFmpegException(enc->codec_type == AVMEDIA_TYPE_AUDIO ? "Audio encoding failed" : "Video encoding failed");
    return ReceiveEncodedPackets(OutStream);
}

bool TRun::EncodeWorkersAllowed() const
{
    if (!Settings.EncodeWorkers || Settings.CodecThreads() <= 1 || Settings.VstatsFileName || Settings.Psnr || Settings.Pass != 0 || Settings.QpHistogram ||
        Settings.LimitFileSize != 0)
        return false;
    // With several inputs read side by side, the next one is chosen by what each output
    // wrote, which the workers would leave behind.
    if (InputFileCount() != 1 && !Settings.Join)
        return false;
    for (const auto& ost : OutputStreams) {
        const AVCodecContext* enc = ost->Encoder;
        if (!ost->EncodingNeeded || !enc ||
            (enc->codec_type != AVMEDIA_TYPE_AUDIO && enc->codec_type != AVMEDIA_TYPE_VIDEO) ||
            (enc->flags & AV_CODEC_FLAG_PSNR) || ost->LogFile)
            return false;
    }
    return !OutputStreams.empty();
}

void TRun::StartEncodeWorkers()
{
    if (!EncodeWorkersAllowed())
        return;
    std::vector<TOutputStream*> streams;
    for (const auto& ost : OutputStreams)
        streams.push_back(ost.get());
    EncodeWorkers.Start(
        streams, [this](TOutputStream& Ost, AVPacket* Packet) { WriteEncodedPacket(Ost, Packet); }, LogSenderId());
}
// ---- To the muxer ------------------------------------------------------------------------

std::string TRun::WriteErrorText(const char* What, int Code)
{
    std::string text = FileOpenErrorText(What, Code);
    if (text != FileOpenErrorText(What, AVERROR_UNKNOWN))
        return text;
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av::av_strerror(Code, reason, sizeof reason) < 0 || reason[0] == 0)
        return text;
    return Format("%s: %s", {What, reason});
}

namespace {

// Outputs whose muxers take times below zero as they are need no common start.
bool NeedsCommonStart(const AVFormatContext* File)
{
    return !(File->oformat->flags & (AVFMT_NOTIMESTAMPS | AVFMT_TS_NEGATIVE)) &&
           File->avoid_negative_ts != AVFMT_AVOID_NEG_TS_DISABLED;
}

// Waiting packets beyond which an output starts without the streams that gave none yet.
constexpr size_t MaxStartWaiting = 256;

void WriteToMuxer(AVFormatContext* File, TOutputStream& Ost, AVPacket* Packet, int64_t Offset)
{
    if (Offset != 0) {
        if (Ost.MuxShift == AV_NOPTS_VALUE) {
            // The common offset on the stream's own ticks: rounded down where that keeps
            // the stream's first time at zero or above, so pictures keep their ticks.
            const int64_t first = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
            const AVRational base = Ost.Stream->time_base;
            Ost.MuxShift = av::av_rescale_q_rnd(Offset, AV_TIME_BASE_Q, base, AV_ROUND_DOWN);
            if (first != AV_NOPTS_VALUE && first + Ost.MuxShift < 0)
                Ost.MuxShift = std::max(av::av_rescale_q_rnd(Offset, AV_TIME_BASE_Q, base, AV_ROUND_UP), -first);
        }
        if (Packet->dts != AV_NOPTS_VALUE)
            Packet->dts += Ost.MuxShift;
        if (Packet->pts != AV_NOPTS_VALUE)
            Packet->pts += Ost.MuxShift;
    }
    // A packet shown before it is decoded cannot be muxed; said for what it is rather
    // than in the muxer's general "invalid argument".
    const int64_t pts = Packet->pts, dts = Packet->dts;
    if (pts != AV_NOPTS_VALUE && dts != AV_NOPTS_VALUE && pts < dts)
        throw FFmpegException(Format("Invalid timestamps in output stream %d:%d: presentation time %d before decoding time %d",
                                     {Ost.FileIndex, Ost.StreamIndex, pts, dts}));
    if (const int r = av::av_interleaved_write_frame(File, Packet); r < 0) {
        if (r == AVERROR(EINVAL))
            throw FFmpegException(Format("Invalid packet in output stream %d:%d (presentation time %s, decoding time %s): "
                                         "the muxer refused its timestamps",
                                         {Ost.FileIndex, Ost.StreamIndex,
                                          pts == AV_NOPTS_VALUE ? std::string("none") : std::to_string(pts),
                                          dts == AV_NOPTS_VALUE ? std::string("none") : std::to_string(dts)}));
        throw FFmpegException(TRun::WriteErrorText("av_interleaved_write_frame()", r));
    }
    // Most muxers write through a buffer and do not look at how its writes went: a full
    // disk shows only in the I/O context, and would otherwise pass for a finished run.
    if (File->pb && File->pb->error < 0)
        throw FFmpegException(TRun::WriteErrorText("av_interleaved_write_frame()", File->pb->error));
}

// Finds the output's common start from the packets waiting and sends them on.
void StartOutput(AVFormatContext* File, TMuxStart& Start)
{
    int64_t earliest = 0;
    for (const auto& [ost, packet] : Start.Waiting) {
        const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (t != AV_NOPTS_VALUE)
            earliest = std::min(earliest, av::av_rescale_q(t, ost->Stream->time_base, AV_TIME_BASE_Q));
    }
    Start.Known = true;
    Start.Offset = -earliest;
    std::vector<std::pair<TOutputStream*, TPacketPtr>> waiting;
    waiting.swap(Start.Waiting);
    for (auto& [ost, packet] : waiting)
        WriteToMuxer(File, *ost, packet.get(), Start.Offset);
}

TMuxStart& MuxStartOf(TRun& Run, const AVFormatContext* File)
{
    for (auto& [file, start] : Run.MuxStarts)
        if (file == File)
            return start;
    Run.MuxStarts.emplace_back(File, TMuxStart{});
    return Run.MuxStarts.back().second;
}

void ToMuxer(TRun& Run, TOutputStream& Ost, AVPacket* Packet)
{
    AVFormatContext* file = Run.Outputs[Ost.FileIndex].Context.get();
    TRun* run = &Run;
    if (!run || !NeedsCommonStart(file)) {
        WriteToMuxer(file, Ost, Packet, 0);
        return;
    }
    TMuxStart& start = MuxStartOf(*run, file);
    if (start.Known) {
        WriteToMuxer(file, Ost, Packet, start.Offset);
        return;
    }
    TPacketPtr held = MakePacket();
    if (!held || av::av_packet_ref(held.get(), Packet) < 0)
        throw FFmpegException("av_mallocz fail");
    av::av_packet_unref(Packet);
    start.Waiting.emplace_back(&Ost, std::move(held));
    std::vector<bool> seen(file->nb_streams, false);
    size_t streams = 0;
    for (const auto& [ost, packet] : start.Waiting)
        if (ost->StreamIndex >= 0 && static_cast<unsigned>(ost->StreamIndex) < file->nb_streams && !seen[ost->StreamIndex]) {
            seen[ost->StreamIndex] = true;
            ++streams;
        }
    if (streams >= file->nb_streams || start.Waiting.size() >= MaxStartWaiting)
        StartOutput(file, start);
}

void MuxPacket(TRun& Run, TOutputStream& Ost, AVPacket* Packet)
{
    AVFormatContext* file = Run.Outputs[Ost.FileIndex].Context.get();
    // Muxers refuse a decoding time that goes back. Joined inputs whose first packets lie
    // before their own start (encoder priming of MP3 or AAC in MP4) overlap the end of the
    // input before them by those packets; they are moved just past it.
    if (Packet->dts != AV_NOPTS_VALUE && Ost.LastDts != AV_NOPTS_VALUE && !(file->oformat->flags & AVFMT_NOTIMESTAMPS)) {
        const int64_t least = (file->oformat->flags & AVFMT_TS_NONSTRICT) ? Ost.LastDts : Ost.LastDts + 1;
        if (Packet->dts < least) {
            if (Run.Settings.Verbose > 1 && Run.OnLog)
                Run.OnLog(1,
                             Format("Non-monotonous DTS in output stream %d:%d; previous: %d, current: %d; changing to %d",
                                    {Ost.FileIndex, Ost.StreamIndex, Ost.LastDts, Packet->dts, least}));
            Packet->dts = least;
            if (Packet->pts != AV_NOPTS_VALUE && Packet->pts < least)
                Packet->pts = least;
        }
    }
    if (Packet->dts != AV_NOPTS_VALUE)
        Ost.LastDts = Packet->dts;
    const int64_t t = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
    if (t != AV_NOPTS_VALUE) {
        const int64_t end = t + std::max<int64_t>(Packet->duration, 0);
        if (Ost.MuxTime == AV_NOPTS_VALUE || end > Ost.MuxTime)
            Ost.MuxTime = end;
    }
    ++Ost.MuxedPackets;
    ToMuxer(Run, Ost, Packet);
}

// Filter Level and the ones after it; what comes out of the last goes to the muxer. A
// null Packet drains them.
void FilterPacket(TRun& Run, TOutputStream& Ost, size_t Level, AVPacket* Packet)
{
    const TBsfChain& chain = *Ost.Filters;
    if (Level >= chain.size()) {
        if (Packet)
            MuxPacket(Run, Ost, Packet);
        return;
    }
    AVBSFContext* filter = chain[Level].get();
    const auto report = [&](int Result) {
        if (!Run.OnLog && !Run.Settings.ExitOnError)
            return;
        const AVCodec* codec = Ost.Encoder->codec;
        const std::string text =
            FileOpenErrorText(Format("%s failed for stream %d, codec %s",
                                     {filter->filter->name, Ost.StreamIndex, codec ? codec->name : "copy"}),
                              Result);
        if (Run.Settings.ExitOnError)
            throw FFmpegException(text);
        Run.OnLog(0, text);
    };
    const int sent = av::av_bsf_send_packet(filter, Packet);
    if (sent < 0 && sent != AVERROR_EOF) {
        report(sent);
        // What the filter refused goes on as it is.
        FilterPacket(Run, Ost, Level + 1, Packet);
        return;
    }
    TPacketPtr out = MakePacket();
    if (!out)
        throw FFmpegException("av_mallocz fail");
    for (;;) {
        const int r = av::av_bsf_receive_packet(filter, out.get());
        if (IsTryAgain(r))
            break;
        if (r < 0) {
            report(r);
            break;
        }
        FilterPacket(Run, Ost, Level + 1, out.get());
        av::av_packet_unref(out.get());
    }
    if (!Packet)
        FilterPacket(Run, Ost, Level + 1, nullptr);
}

} // namespace

void TRun::StartOutputs()
{
    for (auto& [file, start] : MuxStarts)
        if (!start.Known)
            StartOutput(const_cast<AVFormatContext*>(file), start);
}

void TRun::WritePacket(TOutputStream& OutStream, AVPacket* Packet)
{
    if (!OutStream.Filters || OutStream.Filters->empty()) {
        if (Packet)
            MuxPacket(*this, OutStream, Packet);
        return;
    }
    FilterPacket(*this, OutStream, 0, Packet);
}
