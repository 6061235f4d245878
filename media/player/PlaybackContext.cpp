#include "media/player/PlaybackContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/player/PlayerEventLoop.h"
#include "media/probe/AVProbe.h"
#include "platform/Thread.h"

TPlayback::TPlayback(TPlaybackSink Sink, const TPlaybackSettings& ASettings)
    : Settings(ASettings),
      FSink(std::move(Sink)),
      Audio(FSink, *this, AudioQueue),
      Video(FSink, *this, VideoQueue, AudioQueue, Audio, PlayerLoopWakeup())
{
}

TPlayback::~TPlayback()
{
    // Only reached once every thread of the playback has ended (the read thread holds a
    // reference of its own).
    if (FReadThread.joinable())
        FReadThread.detach();
}

bool TPlayback::Start()
{
    try {
        FReadThread = std::thread(&TPlayback::ReadThread, this, shared_from_this());
    } catch (...) {
        return false;
    }
    return true;
}

void TPlayback::ReadThread(std::shared_ptr<TPlayback> Self)
{
    if (OpenFile()) {
        OpenState = 1;
        ReadLoop();
    } else {
        AudioQueue.Abort();
        VideoQueue.Abort();
        Audio.Close();
        Video.Close();
        OpenState = -1;
    }
    // The file stays open until the playback is closed: the player's probe looks at it.
    while (!Abort)
        SleepMs(10);
    FReadDone = true;
    if (OpenState == -1)
        OpenState = -2;
    (void)Self;
}

namespace {
int InterruptCallback(void* Opaque)
{
    return static_cast<TPlayback*>(Opaque)->Abort.load() ? 1 : 0;
}
} // namespace

bool TPlayback::OpenFile()
{
    const std::string name8 = WideToUtf8(Settings.FileName);
    auto fail = [&](const std::string& Text) {
        FSink.Error(Text);
        return false;
    };
    if (MediaNameTooLong(Settings.FileName))
        return fail(MediaNameTooLongText(Settings.FileName));
    AVFormatContext* ic = av::avformat_alloc_context();
    if (!ic)
        return fail(FileOpenErrorText(name8, AVERROR(ENOMEM)));
    ic->interrupt_callback.callback = InterruptCallback;
    ic->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    if (Settings.FrameWidth > 0 && Settings.FrameHeight > 0)
        av::av_dict_set(&options, "video_size",
                        (std::to_string(Settings.FrameWidth) + "x" + std::to_string(Settings.FrameHeight)).c_str(), 0);
    const std::string media = MediaFileName(Settings.FileName);
    int r = OpenMediaInput(&ic, media.c_str(), nullptr, &options);
    av::av_dict_free(&options);
    if (r < 0)
        return fail(FileOpenErrorText(name8, r));
    FFormat.reset(ic);
    if (av::avformat_find_stream_info(ic, nullptr) < 0)
        return fail(::Format("%s: could not find codec parameters", {name8}));
    if (ic->pb)
        ic->pb->eof_reached = 0;
    ImageSequence = ic->iformat && std::string(ic->iformat->name) == "image2";
    StartTime = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    Duration = ImageSequence ? 0 : (ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration);

    // The chosen audio stream (else the first) and the first video stream; subtitles and
    // data are never chosen.
    int audio = -1;
    int video = -1;
    int audioSeen = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        st->discard = AVDISCARD_ALL;
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO) {
            ++audioSeen;
            if (!Settings.DisableAudio && (audio < 0 || audioSeen == Settings.AudioTrack))
                audio = static_cast<int>(i);
        } else if (type == AVMEDIA_TYPE_VIDEO && video < 0 && !Settings.DisableVideo &&
                 !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video = static_cast<int>(i);
    }
    if (audio >= 0 && Audio.Open(ic, audio) < 0)
        audio = -1;
    if (video >= 0 && Video.Open(ic, video) < 0)
        video = -1;
    if (video < 0 && !Settings.DisableDisplay)
        Waveform = true;
    if (audio < 0 && video < 0)
        return fail(::Format("%s: could not open codecs, no stream to play.", {name8}));
    return true;
}

void TPlayback::SetPaused(bool Value)
{
    Paused = Value;
    if (!Value)
        Video.Resumed();
}

int TPlayback::ReadPacket(TPacketPtr& Packet)
{
    if (!FAhead.empty()) {
        Packet.swap(FAhead.front());
        FAhead.pop_front();
        return 0;
    }
    Reading = true;
    const int r = av::av_read_frame(FFormat.get(), Packet.get());
    Reading = false;
    return r;
}

bool TPlayback::SeekKeyBefore(int64_t Target, int64_t& KeyPts)
{
    AVFormatContext* ic = FFormat.get();
    const int vi = Video.IsOpen() ? Video.StreamIndex() : -1;
    const int ref = vi >= 0 ? vi : Audio.StreamIndex();
    KeyPts = AV_NOPTS_VALUE;
    // The index of most containers leads to the key picture before the target. Files
    // without one (MPEG-TS) are searched by time and land on any picture; the decoder
    // could only start at the next key picture, after the target. So look at where the
    // seek landed, and go further back until the first key picture lies before the target.
    int64_t at = Target;
    int64_t back = AV_TIME_BASE;
    auto seek = [&](int64_t At) {
        // The start by the stream's own time 0: the file's start time may lie after the
        // first picture's decoding time, and a search by time for it lands past that picture.
        int r = At <= StartTime && ref >= 0 ? av::av_seek_frame(ic, ref, 0, AVSEEK_FLAG_BACKWARD) : -1;
        if (r < 0)
            r = av::avformat_seek_file(ic, -1, INT64_MIN, At, At, 0);
        if (r < 0 && ref >= 0)
            r = av::av_seek_frame(ic, ref, av::av_rescale_q(At, AV_TIME_BASE_Q, ic->streams[ref]->time_base),
                                  AVSEEK_FLAG_BACKWARD);
        return r;
    };
    for (int attempt = 0;; ++attempt) {
        FAhead.clear();
        if (seek(at) < 0)
            return attempt > 0;
        if (vi < 0)
            return true;
        const AVRational tb = ic->streams[vi]->time_base;
        bool found = false;
        bool late = false;
        for (;;) {
            TPacketPtr packet = MakePacket();
            if (!packet || Abort)
                return true;
            Reading = true;
            const int rr = av::av_read_frame(ic, packet.get());
            Reading = false;
            if (rr < 0)
                break;
            if (packet->stream_index != vi) {
                FAhead.push_back(std::move(packet));
                continue;
            }
            const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (packet->flags & AV_PKT_FLAG_KEY) {
                KeyPts = t;
                found = true;
                late = t != AV_NOPTS_VALUE && av::av_compare_ts(t, tb, Target, AV_TIME_BASE_Q) > 0;
                FAhead.push_back(std::move(packet));
                break;
            }
            // Pictures before the first key picture cannot be decoded: they are left out.
            const int64_t order = packet->dts != AV_NOPTS_VALUE ? packet->dts : t;
            if (order != AV_NOPTS_VALUE && av::av_compare_ts(order, tb, Target, AV_TIME_BASE_Q) > 0) {
                late = true;
                break;
            }
        }
        if ((found && !late) || at <= StartTime || attempt >= 10) {
            if (!found || late) {
                // Nothing better lies before: read on from where the seek went.
                FAhead.clear();
                KeyPts = AV_NOPTS_VALUE;
                seek(at);
            }
            return true;
        }
        at = std::max(at - back, StartTime);
        back *= 2;
    }
}

bool TPlayback::FindPictureBefore(int64_t Anchor, int Count, int64_t& Target)
{
    AVFormatContext* ic = FFormat.get();
    const int vi = Video.StreamIndex();
    const AVRational tb = ic->streams[vi]->time_base;
    // The pictures' times come from the packets, so nothing is decoded: from the key
    // picture before the anchor to the anchor, then from the key picture before that
    // one, until there are enough.
    std::vector<int64_t> times;
    int64_t limit = Anchor;
    TPacketPtr packet = MakePacket();
    if (!packet)
        return false;
    for (int round = 0; round < 1000 && static_cast<int>(times.size()) < Count && !Abort; ++round) {
        int64_t key;
        if (!SeekKeyBefore(av::av_rescale_q(limit, tb, AV_TIME_BASE_Q) - 1, key) || key == AV_NOPTS_VALUE ||
            key >= limit)
            break;
        // A packet whose decoding time reaches the limit comes after every picture shown
        // before it; without decoding times, a reordering depth's worth of packets past it.
        int past = 0;
        while (!Abort && ReadPacket(packet) >= 0) {
            if (packet->stream_index == vi) {
                const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (t != AV_NOPTS_VALUE && t >= key && t < limit)
                    times.push_back(t);
                const bool done = packet->dts != AV_NOPTS_VALUE ? packet->dts >= limit
                                                                : t != AV_NOPTS_VALUE && t >= limit && ++past >= 16;
                if (done) {
                    av::av_packet_unref(packet.get());
                    break;
                }
            }
            av::av_packet_unref(packet.get());
        }
        FAhead.clear();
        limit = key;
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.empty())
        return false;
    const int64_t t = static_cast<int>(times.size()) >= Count ? times[times.size() - static_cast<size_t>(Count)] : times.front();
    Target = av::av_rescale_q(t, tb, AV_TIME_BASE_Q);
    return true;
}

void TPlayback::DoSeek()
{
    const TSeekRequests::TRequest request = Seeks.Take();
    int64_t target = request.Position;
    const bool toStart = request.ToStart;
    const int stepBack = request.StepBack;
    const double anchor = request.Anchor;
    AVFormatContext* ic = FFormat.get();
    const int ref = Video.IsOpen() ? Video.StreamIndex() : Audio.StreamIndex();
    int r = 0;
    if (stepBack > 0) {
        // Steps back: an exact seek to the picture that many before the one on show
        // (with the first picture on show, to that one again).
        const AVRational tb = ic->streams[Video.StreamIndex()]->time_base;
        const int64_t anchorTs = std::llround(anchor * tb.den / tb.num);
        if (!FindPictureBefore(anchorTs, stepBack, target))
            target = std::llround(anchor * 1e6);
    }
    if (toStart) {
        FAhead.clear();
        r = av::av_seek_frame(ic, ref, 0, AVSEEK_FLAG_BACKWARD);
        if (r < 0)
            r = av::avformat_seek_file(ic, -1, INT64_MIN, target, target, 0);
    } else {
        // Backwards to the key picture before the target: the decoders then drop what
        // lies before it, so the first picture shown is the one on show at the target.
        int64_t key;
        r = SeekKeyBefore(target, key) ? 0 : -1;
    }
    if (r < 0) {
        FSink.Tell(ltError, ::Format("%s: error while seeking", {WideToUtf8(Settings.FileName)}));
    } else {
        const int serial = Serial + 1;
        const int64_t exact = toStart ? INT64_MIN : target;
        if (Audio.IsOpen()) {
            AudioQueue.Flush();
            AudioQueue.PutFlush(exact, serial);
        }
        if (Video.IsOpen()) {
            VideoQueue.Flush();
            VideoQueue.PutFlush(exact, serial);
        }
        LastSeekTarget = toStart ? StartTime : target;
        if (stepBack > 0)
            StepSerial = serial;
        SteppedWhilePaused = false;
        AudioDropped = false;
        Serial = serial;
        Video.SeekDone();
        StateEndRaised = false;
    }
    FEndReported = false;
    FEndMarked = false;
    Eof = false;
    // A seek the user asked for while steps back were being looked for is carried out next.
    Seeks.Done(request.Number);
}

void TPlayback::ReadLoop()
{
    AVFormatContext* ic = FFormat.get();
    TPacketPtr packet = MakePacket();
    while (!Abort) {
        const bool paused = Paused;
        if (paused != FLastPaused) {
            FLastPaused = paused;
            if (paused)
                av::av_read_pause(ic);
            else
                av::av_read_play(ic);
        }
        if (Seeks.Pending())
            DoSeek();
        // While paused the sound stands and its queue stays full, but steps go on taking
        // pictures: they must not wait behind the sound. What sound is read meanwhile is
        // left out; the resume seeks to the picture on show, so it is never missed.
        const bool audioFull = AudioQueue.Size() > AudioQueueLimit;
        const bool videoWanted = paused && Video.IsOpen() && VideoQueue.Count() < PausedVideoPackets;
        if (VideoQueue.Size() > VideoQueueLimit || (audioFull && !videoWanted)) {
            SleepMs(10);
            continue;
        }
        if (Eof) {
            // One empty packet lets each decoder give the pictures and sound it holds back.
            if (!FEndMarked) {
                FEndMarked = true;
                AVPacket* empty = av::av_packet_alloc();
                if (empty) {
                    if (Video.IsOpen())
                        VideoQueue.Put(empty, Serial);
                    if (Audio.IsOpen())
                        AudioQueue.Put(empty, Serial);
                    av::av_packet_free(&empty);
                }
            }
            SleepMs(10);
            continue;
        }
        const int r = ReadPacket(packet);
        if (Abort)
            break;
        if (r < 0) {
            if (!ImageSequence && !FEndReported) {
                FEndReported = true;
                FSink.Tell(ltError, ::Format("%s: error or end of file", {WideToUtf8(Settings.FileName)}));
            }
            if (r == AVERROR_EOF || (ic->pb && ic->pb->eof_reached)) {
                Eof = true;
            } else if (ic->pb && ic->pb->error) {
                break;
            } else {
                SleepMs(100);
            }
            continue;
        }
        if (packet->stream_index == Audio.StreamIndex()) {
            if (audioFull && paused)
                AudioDropped = true;
            else
                AudioQueue.Put(packet.get(), Serial);
        } else if (packet->stream_index == Video.StreamIndex()) {
            VideoQueue.Put(packet.get(), Serial);
        }
        av::av_packet_unref(packet.get());
    }
}

void TPlayback::Close()
{
    FSink.Detach();
    Abort = true;
    AudioQueue.Abort();
    VideoQueue.Abort();
    Video.WakeDecoder();
    // A read thread stuck inside a read (a source that delivers nothing) is not waited
    // for beyond 200 ms; it frees the file itself when the read returns.
    for (int pass = 0; !FReadDone && pass <= 100; ++pass) {
        if (Reading && pass > 20)
            break;
        SleepMs(10);
    }
    Audio.Close();
    Video.Close();
    if (FReadThread.joinable()) {
        if (FReadDone)
            FReadThread.join();
        else
            FReadThread.detach();
    }
}
