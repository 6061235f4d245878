/*
 * Decodes a file through TFileDecoder into a TPlayedMedia. It first records each stream's type,
 * codec and size. A decode run then fills, for each stream, picture times, frame numbers and
 * optional luma for video, or samples for audio, while the error callback counts failures per
 * stream. The remaining functions measure the stepping tone in recorded samples. ToneStepTime
 * locates a pitch change from upward zero crossings, StepInto maps it to timeline time, and
 * PictureTime looks up a picture's time by its number.
 */
#include "tests/convert/PlayedMedia.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/media/TestMedia.h"

TPlayedMedia PlayMedia(const std::string& Path, bool KeepPictures)
{
    TPlayedMedia media;
    TFileDecoder file;
    if (!file.Open(Path, false))
        return media;
    const AVFormatContext& ic = file.Context();
    media.Opened = true;
    media.FormatName = ic.iformat->name;
    // Container times are in AV_TIME_BASE units, and an unknown value becomes 0.
    media.Duration = ic.duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(ic.duration) / AV_TIME_BASE;
    media.StartTime = ic.start_time == AV_NOPTS_VALUE ? 0 : static_cast<double>(ic.start_time) / AV_TIME_BASE;
    for (unsigned i = 0; i < file.StreamCount(); ++i) {
        const AVCodecParameters* par = ic.streams[i]->codecpar;
        TPlayedStream s;
        s.Type = par->codec_type;
        s.CodecId = par->codec_id;
        s.Width = par->width;
        s.Height = par->height;
        // A stream without a decoder starts with one error, except subtitles.
        if (!file.HasDecoder(i) && s.Type != AVMEDIA_TYPE_SUBTITLE)
            ++s.Errors;
        media.Streams.push_back(s);
    }

    file.Run(
        nullptr,
        [&](unsigned Index, const AVFrame& Frame) {
            TPlayedStream& s = media.Streams[Index];
            // The timestamp is scaled by the stream's time base, so 3000 in 1/1000 units is 3 s. A
            // missing timestamp counts as 0.
            const double t = Frame.best_effort_timestamp == AV_NOPTS_VALUE
                                 ? 0.0
                                 : static_cast<double>(Frame.best_effort_timestamp) * av_q2d(ic.streams[Index]->time_base);
            if (s.Type == AVMEDIA_TYPE_VIDEO) {
                s.PictureTimes.push_back(t);
                s.FrameNumbers.push_back(ReadFrameNumber(&Frame));
                if (KeepPictures) {
                    std::vector<uint8_t> luma(static_cast<size_t>(Frame.width) * Frame.height);
                    // Only Width bytes of each row are copied, dropping any padding that linesize
                    // adds past the picture.
                    for (int y = 0; y < Frame.height; ++y)
                        std::memcpy(luma.data() + static_cast<size_t>(y) * Frame.width,
                                    Frame.data[0] + static_cast<ptrdiff_t>(y) * Frame.linesize[0], Frame.width);
                    s.Lumas.push_back(std::move(luma));
                }
            } else if (s.Type == AVMEDIA_TYPE_AUDIO) {
                // Only the first audio frame sets FirstSampleTime.
                if (s.Samples.empty())
                    s.FirstSampleTime = t;
                s.SampleRate = Frame.sample_rate;
                s.Channels = Frame.ch_layout.nb_channels;
                AppendSamples(&Frame, 0, s.Samples);
                // For mono, Channels - 1 is 0, so LastChannel repeats the first channel.
                AppendSamples(&Frame, s.Channels - 1, s.LastChannel);
            }
        },
        [&](unsigned Index) { ++media.Streams[Index].Errors; });
    return media;
}

double PitchBetween(const std::vector<float>& Samples, int SampleRate, double From, double To)
{
    // Seconds become sample indices clamped at 0. At 48000 Hz, 0.5 to 1.0 s gives indices 24000 to
    // 48000.
    const auto first = static_cast<size_t>(std::max(0.0, From * SampleRate));
    const auto last = static_cast<size_t>(std::max(0.0, To * SampleRate));
    if (SampleRate <= 0 || last <= first || last > Samples.size())
        return 0;
    return EstimatePitch(Samples.data() + first, last - first, SampleRate);
}

double ToneStepTime(const std::vector<float>& Samples, int SampleRate, int From, int To, double Around, double Window)
{
    if (SampleRate <= 0)
        return -1;
    const auto first = static_cast<size_t>(std::max(0.0, (Around - Window) * SampleRate));
    // At 48000 Hz, Around 2.0 with Window 0.1 scans samples 91200 to 100800, limited to the
    // buffer's end.
    const auto last = std::min(Samples.size(), static_cast<size_t>((Around + Window) * SampleRate));
    // Upward zero crossings, each placed between its two samples.
    std::vector<double> crossings;
    for (size_t i = first + 1; i < last; ++i)
        if (Samples[i - 1] < 0 && Samples[i] >= 0)
            crossings.push_back((static_cast<double>(i - 1) + Samples[i - 1] / (Samples[i - 1] - Samples[i])) /
                                SampleRate);
    const auto matches = [&](size_t I, int Hz) {
        const double period = crossings[I + 1] - crossings[I];
        // A period matches when its frequency lies within 5% of Hz.
        return std::fabs(1.0 / period - Hz) < 0.05 * Hz;
    };
    // The first run of three periods of the new pitch that follows the old one; the step
    // lies in the period before it. In a tone whose phase runs on, that period holds
    // (T - start) * From + (end - T) * To = 1 cycle, which places T.
    for (size_t k = 2; k + 3 < crossings.size(); ++k) {
        // The period before k must not already be at the new pitch, and the three from k on must
        // be.
        if (matches(k - 1, To) || !(matches(k, To) && matches(k + 1, To) && matches(k + 2, To)))
            continue;
        // One of the two periods before k must be at the old pitch.
        if (!matches(k - 1, From) && !matches(k - 2, From))
            continue;
        const double start = crossings[k - 1];
        const double end = crossings[k];
        // Solving (T - start) * From + (end - T) * To = 1 for T. The clamp keeps rounding from
        // placing T outside its period.
        const double t = start + (1.0 - To * (end - start)) / (From - To);
        return std::clamp(t, start, end);
    }
    return -1;
}

double StepInto(const TPlayedStream& Audio, int Second, double Around)
{
    // Around is shifted to seconds from the first sample, and the result is shifted back onto the
    // timeline.
    const double at = ToneStepTime(Audio.Samples, Audio.SampleRate, ToneFrequency(Second - 1), ToneFrequency(Second),
                                   Around - Audio.FirstSampleTime);
    return at < 0 ? -1 : Audio.FirstSampleTime + at;
}

double PictureTime(const TPlayedStream& Video, int Number)
{
    // The first picture carrying Number wins.
    for (size_t i = 0; i < Video.FrameNumbers.size(); ++i)
        if (Video.FrameNumbers[i] == Number)
            return Video.PictureTimes[i];
    return -1;
}
