#include "media/smartcut/SmartCut.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/smartcut/CutFailure.h"
#include "media/smartcut/CutPlan.h"
#include "media/smartcut/EndEncoder.h"
#include "media/smartcut/NalUnits.h"
#include "platform/FileSystem.h"
#include "platform/WorkFile.h"

using namespace smartcut;

namespace {

TFormatInputPtr OpenSource(const TPathFileName& Source)
{
    const std::string name = MediaFileName(Source);
    if (name.empty())
        Fail(MediaNameTooLongText(Source));
    AVFormatContext* raw = nullptr;
    if (int r = OpenMediaInput(&raw, name.c_str(), nullptr, nullptr); r < 0)
        Fail(Format("Cannot open '%s'", {WideToUtf8(Source)}), r);
    TFormatInputPtr input(raw);
    if (int r = av::avformat_find_stream_info(input.get(), nullptr); r < 0)
        Fail(Format("Cannot read the streams of '%s'", {WideToUtf8(Source)}), r);
    return input;
}

class TCutRun {
public:
    TCutRun(const TSmartCutRequest& Request, const TSmartCut::TProgress& Progress, std::atomic<bool>& Stop)
        : FRequest(Request), FProgress(Progress), FStop(Stop)
    {
    }

    TSmartCutResult Run()
    {
        // Opening the output would empty the source before it was read.
        if (SameFile(FRequest.Output, FRequest.Source) ||
            ExpandFileName(FRequest.Output) == ExpandFileName(FRequest.Source))
            Fail(Format("Output '%s' is its own input", {WideToUtf8(FRequest.Output)}));
        std::vector<TSmartCutSpan> spans = FRequest.Spans;
        if (spans.empty())
            spans.push_back({FRequest.StartMs, FRequest.EndMs});
        // Every span is planned before any is written: a span that cannot be cut leaves
        // no output, and the progress knows the whole count.
        std::vector<TSpanState> states;
        int64_t total = 0;
        for (const TSmartCutSpan& span : spans) {
            FStartMs = span.StartMs;
            FEndMs = span.EndMs;
            FPackets.clear();
            Index();
            if (FNote.empty())
                FNote = FSpanNote;
            total += FPlan.Total;
            states.push_back({std::move(FPackets), FPlan, FSeek, FStartMs});
        }
        FTotal = total;
        FJoining = states.size() > 1;
        for (size_t k = 0; k < states.size(); ++k) {
            FPackets = std::move(states[k].Packets);
            FPlan = std::move(states[k].Plan);
            FSeek = states[k].Seek;
            FStartMs = states[k].StartMs;
            FJoined = k > 0;
            Write(k + 1 == states.size());
            const int64_t end = FPlan.EndPts == NoLimit ? FPlan.LastEnd : FPlan.EndPts;
            FOffset += end - FPlan.FirstPts;
        }
        TSmartCutResult r;
        r.Ok = true;
        r.PicturesCopied = FCopied;
        r.PicturesReencoded = FReencoded;
        r.Note = FNote;
        return r;
    }

private:
    // The first pass, then what the span needs that the libraries or the source cannot
    // give: a clear refusal, or the whole span coded again and a line that says why.
    void Index()
    {
        ReadPlan();
        if (FInterlaced)
            FSpanNote = "The source is interlaced: the whole span was coded again in its codec, fields kept";
        else
            FSpanNote = FPlan.Why;
        if (!FPlan.Parts.empty() && !FindEncoder(FCodec))
            Fail(Format("The loaded libraries have no encoder for the source's video (%s): the span's ends "
                        "cannot be coded again in its codec, and they are not on key pictures; save it in "
                        "another format",
                        {av::avcodec_get_name(FCodec)}));
    }

    // Every video packet's times and key flag, nothing decoded, and the plan made of them.
    void ReadPlan()
    {
        TFormatInputPtr input = OpenSource(FRequest.Source);
        FVideo = -1;
        FAudio = -1;
        const int wantedTrack = std::max(1, FRequest.AudioTrack);
        int tracks = 0;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVCodecParameters* par = input->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && FVideo < 0 &&
                !(input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                FVideo = static_cast<int>(i);
            if (par->codec_type == AVMEDIA_TYPE_AUDIO && ++tracks == wantedTrack)
                FAudio = static_cast<int>(i);
        }
        if (FVideo < 0)
            Fail("The file has no video to cut");
        if (FRequest.AudioTrack > 1 && FAudio < 0)
            Fail(Format("No sound track %d (the file has %d)", {FRequest.AudioTrack, tracks}));
        FTb = input->streams[FVideo]->time_base;
        FOrigin = input->start_time == AV_NOPTS_VALUE ? 0 : static_cast<long double>(input->start_time) / AV_TIME_BASE;
        const AVCodecParameters* par = input->streams[FVideo]->codecpar;
        FForm = ReadNalForm(par);
        FCodec = par->codec_id;
        // Pictures of two fields: the coded ends would need to match the copied pictures'
        // field coding, picture by picture, which the encoders do not promise.
        FInterlaced = par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_BB ||
                      par->field_order == AV_FIELD_TB || par->field_order == AV_FIELD_BT;
        // Reading begins at the key picture before the start when the demuxer can seek
        // there; when it landed elsewhere the file is read again from its beginning.
        FSeek = FStartMs > 0 && SeekToStart(input.get());
        if (FSeek) {
            try {
                ReadIndex(input.get(), par);
                FPlan = MakePlan(FPackets, FTb, FOrigin, FStartMs, FEndMs, !FInterlaced);
                const long double startAt = static_cast<long double>(FStartMs + 1) / 1000 + 1e-9L;
                for (const TPacketInfo& p : FPackets)
                    if (p.Key) {
                        if (Seconds(p.Pts, FTb, FOrigin) <= startAt)
                            return;
                        break;
                    }
            } catch (const ECut&) {
            }
            FSeek = false;
            FPackets.clear();
            input = OpenSource(FRequest.Source);
            par = input->streams[FVideo]->codecpar;
        }
        ReadIndex(input.get(), par);
        FPlan = MakePlan(FPackets, FTb, FOrigin, FStartMs, FEndMs, !FInterlaced);
    }

    bool SeekToStart(AVFormatContext* In)
    {
        const int64_t origin = In->start_time == AV_NOPTS_VALUE ? 0 : In->start_time;
        const int64_t target = av::av_rescale_q(origin + FStartMs * 1000, AVRational{1, AV_TIME_BASE}, FTb);
        return av::av_seek_frame(In, FVideo, target, AVSEEK_FLAG_BACKWARD) >= 0;
    }

    // Every video packet's times and kind, up to the second key picture after the end
    // (the group the end falls in, and the one after to tell whether it is closed).
    void ReadIndex(AVFormatContext* In, const AVCodecParameters* Par)
    {
        const long double endAt = static_cast<long double>(FEndMs + 1) / 1000 + 1e-9L;
        int keysAfterEnd = 0;
        TPacketPtr packet = MakePacket();
        for (;;) {
            CheckStop();
            const int r = av::av_read_frame(In, packet.get());
            if (r == AVERROR_EOF)
                break;
            if (r < 0)
                Fail("Cannot read the source", r);
            if (packet->stream_index == FVideo) {
                if (packet->pts == AV_NOPTS_VALUE)
                    Fail("The source's pictures carry no times");
                const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                const bool fresh =
                    key && (!NalCodec(Par->codec_id) ||
                            HoldsIdr(packet->data, static_cast<size_t>(packet->size), FForm));
                FPackets.push_back({packet->pts, packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts,
                                    packet->duration, key, fresh});
                if (key && FEndMs >= 0 && Seconds(packet->pts, FTb, FOrigin) > endAt && ++keysAfterEnd == 2) {
                    av::av_packet_unref(packet.get());
                    break;
                }
            }
            av::av_packet_unref(packet.get());
        }
    }

    void CheckStop()
    {
        if (FStop.load())
            throw EStopped();
    }

    void OpenOutput(const AVFormatContext* In)
    {
        const std::string utf8 = WideToUtf8(FRequest.Output);
        AVFormatContext* raw = nullptr;
        if (av::avformat_alloc_output_context2(&raw, nullptr, nullptr, utf8.c_str()) < 0 || !raw) {
            if (av::avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || !raw)
                Fail("Cannot make the output");
        }
        FOut.reset(raw);
        const AVStream* vin = In->streams[FVideo];
        AVStream* v = av::avformat_new_stream(FOut.get(), nullptr);
        if (!v || av::avcodec_parameters_copy(v->codecpar, vin->codecpar) < 0)
            Fail("Out of memory");
        v->codecpar->codec_tag = 0;
        v->time_base = FTb;
        v->avg_frame_rate = vin->avg_frame_rate;
        v->r_frame_rate = vin->r_frame_rate;
        v->sample_aspect_ratio = vin->sample_aspect_ratio;
        size_t matrixSize = 0;
        if (const uint8_t* m = av::av_stream_get_side_data(vin, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
            uint8_t* copy = av::av_stream_new_side_data(v, AV_PKT_DATA_DISPLAYMATRIX, matrixSize);
            if (!copy)
                Fail("Out of memory");
            std::memcpy(copy, m, matrixSize);
        }
        if (FAudio >= 0) {
            const AVStream* ain = In->streams[FAudio];
            AVStream* a = av::avformat_new_stream(FOut.get(), nullptr);
            if (!a || av::avcodec_parameters_copy(a->codecpar, ain->codecpar) < 0)
                Fail("Out of memory");
            a->codecpar->codec_tag = 0;
            a->time_base = ain->time_base;
            FOutAudio = 1;
        }
        // The source's tags (title, dates, the streams' languages) go with the span, as a
        // save of the span in any other format keeps them.
        av::av_dict_copy(&FOut->metadata, In->metadata, 0);
        av::av_dict_copy(&v->metadata, vin->metadata, 0);
        if (FAudio >= 0)
            av::av_dict_copy(&FOut->streams[FOutAudio]->metadata, In->streams[FAudio]->metadata, 0);
        // Written under a work name: a run that fails or is stopped leaves whatever the
        // final name held as it was.
        FWorkName = FreeWorkName(FRequest.Output);
        const std::string name = MediaFileName(FWorkName);
        if (name.empty())
            Fail(MediaNameTooLongText(FRequest.Output));
        if (!(FOut->oformat->flags & AVFMT_NOFILE))
            if (int r = OpenMediaOutput(&FOut->pb, name.c_str(), AVIO_FLAG_WRITE); r < 0)
                Fail(Format("Cannot create '%s'", {utf8}), r);
        FCreated = true;
        if (int r = av::avformat_write_header(FOut.get(), nullptr); r < 0)
            Fail("The output does not take the source's streams", r);
    }


    // One span into the output (opened with the first); the trailer after the last.
    void Write(bool Last)
    {
        TFormatInputPtr input = OpenSource(FRequest.Source);
        if (FSeek && !SeekToStart(input.get()))
            Fail("The source did not seek as before");
        if (!FOut)
            OpenOutput(input.get());
        FShift = FPlan.FirstPts - FOffset;
        const AVStream* vin = input->streams[FVideo];
        FAudioTb = FAudio >= 0 ? input->streams[FAudio]->time_base : AVRational{1, 1};
        const long double firstSeconds = Seconds(FPlan.FirstPts, FTb, 0);
        const long double endSeconds = FPlan.EndPts == NoLimit ? 0 : Seconds(FPlan.EndPts, FTb, 0);
        // The first copied picture's decoding time, which the head's must stay below.
        const int64_t copyDts = FPlan.Copy ? FPackets[FPlan.CopyFrom].Dts - FShift : NoLimit;
        FEnds.BeginSpan({FTb, FInterlaced, FForm.LengthPrefixed, FForm.LengthSize, FShift, copyDts});

        size_t part = 0;   // the part being coded
        size_t index = 0;   // the video packet's place in decoding order
        TPacketPtr packet = MakePacket();
        bool videoDone = false;
        bool audioDone = FAudio < 0;
        while (!(videoDone && audioDone)) {
            CheckStop();
            const int r = av::av_read_frame(input.get(), packet.get());
            if (r == AVERROR_EOF)
                break;
            if (r < 0)
                Fail("Cannot read the source", r);
            if (packet->stream_index == FAudio && !audioDone) {
                const int64_t t = packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts;
                const long double s = Seconds(t, FAudioTb, 0);
                const int64_t shift = av::av_rescale_q(FShift, FTb, FAudioTb);
                // After a join the sound goes on from the packet nearest to where the sound
                // before ended (the last span's last packet reaches past its end): players
                // play the packets one after the other, so a packet more or less at each
                // join would move the sound off the pictures more with every join. (Never
                // more than a packet before the span's first picture, should the sound before
                // have ended early.)
                bool from = s >= firstSeconds - 1e-9L;
                if (FJoined && FAudioEnd != AV_NOPTS_VALUE && packet->duration > 0 && t != AV_NOPTS_VALUE)
                    from = 2 * (t - shift) >= 2 * FAudioEnd - packet->duration &&
                           s >= firstSeconds - Seconds(packet->duration, FAudioTb, 0);
                // Joined, a span's sound ends with the packet whose middle is before its
                // end, so that it ends within half a packet of its pictures.
                const long double reach =
                    FJoining && packet->duration > 0 ? Seconds(packet->duration, FAudioTb, 0) / 2 : 0;
                if (t != AV_NOPTS_VALUE && from) {
                    if (FPlan.EndPts != NoLimit && s + reach >= endSeconds) {
                        audioDone = true;
                    } else {
                        packet->pts = packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->pts - shift;
                        packet->dts = packet->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->dts - shift;
                        packet->stream_index = FOutAudio;
                        packet->pos = -1;
                        FAudioEnd = packet->duration > 0 ? t - shift + packet->duration : AV_NOPTS_VALUE;
                        Mux(packet.get(), FAudioTb);
                    }
                }
            } else if (packet->stream_index == FVideo && !videoDone) {
                const size_t i = index++;
                if (i < FPackets.size() && packet->pts != FPackets[i].Pts)
                    Fail("The source did not read the same twice");
                if (part < FPlan.Parts.size() && i >= FPlan.Parts[part].DecodeFrom &&
                    !(FPlan.Copy && i >= FPlan.CopyFrom && i < FPlan.CopyTo)) {
                    const bool head = FPlan.HeadBeforeCopy && part == 0;
                    FEnds.Decode(packet.get(), FPlan.Parts[part], head, vin);
                    if (FPlan.Parts[part].DecodeTo == i + 1 || FEnds.PartDone(FPlan.Parts[part])) {
                        FEnds.FinishPart(FPlan.Parts[part], head, vin);
                        ++part;
                    }
                }
                if (FPlan.Copy && i >= FPlan.CopyFrom && i < FPlan.CopyTo)
                    CopyVideo(packet.get(), i);
                videoDone = part >= FPlan.Parts.size() && (!FPlan.Copy || i + 1 >= FPlan.CopyTo);
            }
            av::av_packet_unref(packet.get());
        }
        if (part < FPlan.Parts.size())
            FEnds.FinishPart(FPlan.Parts[part], FPlan.HeadBeforeCopy && part == 0, vin);
        if (!Last)
            return;
        if (int r = av::av_write_trailer(FOut.get()); r < 0)
            Fail("Cannot finish the output", r);
        if (FOut->pb)
            if (int r = FOut->pb->error; r < 0)
                Fail("Cannot write the output", r);
    }


    void CopyVideo(AVPacket* Packet, size_t Index)
    {
        // Pictures of the copied run that show before its key picture belong to the head.
        Packet->pts -= FShift;
        Packet->dts = (Packet->dts == AV_NOPTS_VALUE ? Packet->pts + FShift : Packet->dts) - FShift;
        Packet->stream_index = 0;
        Packet->pos = -1;
        ++FCopied;
        Report();
        // The coded head brought parameter sets of its own; the source's go before its
        // first copied key picture so that the copied part decodes with its own. After a
        // join the span before may have ended in coded pictures, whose sets are the last
        // the decoder saw.
        if (Index == FPlan.CopyFrom && (FPlan.HeadBeforeCopy || FJoined) && !FForm.SourceHeaders.empty()) {
            std::vector<uint8_t> bytes = FForm.SourceHeaders;
            bytes.insert(bytes.end(), Packet->data, Packet->data + Packet->size);
            TPacketPtr joined = PacketWith(bytes, Packet);
            Mux(joined.get(), FTb);
            return;
        }
        Mux(Packet, FTb);
    }

    void Mux(AVPacket* Packet, AVRational From)
    {
        const AVStream* st = FOut->streams[Packet->stream_index];
        av::av_packet_rescale_ts(Packet, From, st->time_base);
        // At a join the next span's first decoding times (before its first showing time
        // when its pictures are out of order) may reach back among the last span's: they
        // are raised a tick past the last one written, which stays below their showing
        // times (a span's last decoding time is at least a picture before its end).
        int64_t& last = FLastDts[Packet->stream_index == 0 ? 0 : 1];
        if (Packet->dts != AV_NOPTS_VALUE) {
            if (last != AV_NOPTS_VALUE && Packet->dts <= last)
                Packet->dts = last + 1;
            if (Packet->pts != AV_NOPTS_VALUE && Packet->pts < Packet->dts)
                Packet->pts = Packet->dts;
            last = Packet->dts;
        }
        if (int r = av::av_interleaved_write_frame(FOut.get(), Packet); r < 0)
            Fail("Cannot write the output", r);
    }

    void Report()
    {
        if (FProgress)
            FProgress(FCopied + FReencoded, FTotal);
    }

public:
    TFormatOutputPtr FOut;
    bool FCreated = false;
    TPathFileName FWorkName;

private:
    const TSmartCutRequest& FRequest;
    const TSmartCut::TProgress& FProgress;
    std::atomic<bool>& FStop;
    int FVideo = -1, FAudio = -1, FOutAudio = -1;
    AVRational FTb{1, 1}, FAudioTb{1, 1};
    AVCodecID FCodec = AV_CODEC_ID_NONE;
    bool FInterlaced = false;
    std::string FNote;
    long double FOrigin = 0;
    std::vector<TPacketInfo> FPackets;
    TPlan FPlan;
    TNalForm FForm;
    bool FSeek = false;
    int64_t FCopied = 0, FReencoded = 0;
    TEndEncoder FEnds{[this](AVPacket* Packet, AVRational From) { Mux(Packet, From); },
                      [this] {
                          ++FReencoded;
                          Report();
                      }};
    // The span being cut, and what the plan of each span keeps until it is written.
    struct TSpanState {
        std::vector<TPacketInfo> Packets;
        TPlan Plan;
        bool Seek = false;
        int64_t StartMs = 0;
    };
    int64_t FStartMs = 0, FEndMs = -1;
    int64_t FOffset = 0;   // where the span being written starts in the output, on the stream's clock
    int64_t FShift = 0;    // from the source's times to the output's for the span being written
    bool FJoined = false;  // a span after the first
    bool FJoining = false; // more than one span
    int64_t FTotal = 0;
    std::string FSpanNote;
    int64_t FLastDts[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    int64_t FAudioEnd = AV_NOPTS_VALUE;   // where the last sound packet written ends, on the output's clock
};

} // namespace

TSmartCutResult TSmartCut::Run(const TSmartCutRequest& Request, const TProgress& Progress)
{
    TSmartCutResult result;
    TCutRun run(Request, Progress, FStop);
    try {
        result = run.Run();
        run.FOut.reset();
        if (const int error = ReplaceFile(run.FWorkName, Request.Output); error != 0) {
            DeleteFile(run.FWorkName);
            TSmartCutResult failed;
            failed.Error = Format("Could not save '%s': %s", {WideToUtf8(Request.Output), SystemErrorText(error)});
            return failed;
        }
        return result;
    } catch (const EStopped&) {
        result.Stopped = true;
        result.Error = "Conversion stopped";
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    run.FOut.reset();
    if (run.FCreated)
        DeleteFile(run.FWorkName);
    return result;
}
