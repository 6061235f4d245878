/*
 * Each check collects what it finds wrong into a text, one line per fault, and returns it empty
 * when the played media matches the spans. PicturesFault first expands the spans into the picture
 * numbers expected in order and compares them with the decoded ones, and only if they agree checks
 * their spacing. ContinuousSoundFault checks the sound against those pictures: the length, the
 * start, the loudness across every join, and where each whole-second step of the tone lands. Both
 * read a TPlayedStream or TPlayedMedia and change nothing.
 */
#include "tests/app/SpanChecks.h"

#include <cmath>
#include <sstream>

std::string PicturesFault(const TPlayedStream& Video, const std::vector<TPictureSpan>& Spans)
{
    // Spans {10, 3} and {50, 2} expect 10 11 12 50 51.
    std::vector<int> want;
    for (const TPictureSpan& s : Spans)
        for (int k = 0; k < s.Count; ++k)
            want.push_back(s.First + k);
    std::ostringstream out;
    // A wrong list returns at once, so the times below are checked only for the right pictures.
    if (Video.FrameNumbers != want) {
        out << "pictures";
        for (int n : Video.FrameNumbers)
            out << " " << n;
        out << "\n  instead of";
        for (int n : want)
            out << " " << n;
        return out.str();
    }
    // Picture i must show i/25 s after the first, within 1 ms; for example, picture 3 at 0.12 s.
    // Only the first picture off its place is reported.
    for (size_t i = 0; i < Video.PictureTimes.size(); ++i)
        if (std::abs(Video.PictureTimes[i] - Video.PictureTimes[0] - static_cast<double>(i) / SpanClipFps) > 1e-3) {
            out << "picture " << i << " at " << Video.PictureTimes[i] - Video.PictureTimes[0] << " s";
            return out.str();
        }
    return {};
}

std::string ContinuousSoundFault(const TPlayedMedia& Played, const std::vector<TPictureSpan>& Spans)
{
    const TPlayedStream* video = Played.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* audio = Played.Find(AVMEDIA_TYPE_AUDIO);
    // Without both streams, none of the checks below can run.
    if (!video || !audio)
        return "no pictures or no sound";
    std::ostringstream out;
    int pictures = 0;
    for (const TPictureSpan& s : Spans)
        pictures += s.Count;
    // Spans of 25 and 50 pictures give 75 pictures, so 3 s.
    const double length = static_cast<double>(pictures) / SpanClipFps;
    // The file says the pictures' length; the decoder gives the last MP3 frame whole, as
    // for a single span.
    if (std::abs(Played.Duration - length) > 0.001)
        out << "lasts " << Played.Duration << " s instead of " << length << " s\n";
    // The sound may run past the pictures by up to one whole MP3 frame of 1152 samples at 48 kHz,
    // 0.024 s, but may fall short by no more than 1 ms.
    if (audio->SoundSeconds() < length - 0.001 || audio->SoundSeconds() > length + OneMp3Frame)
        out << "sound of " << audio->SoundSeconds() << " s for pictures of " << length << " s\n";
    if (std::abs(audio->FirstSampleTime - video->PictureTimes.front()) > 0.001)
        out << "sound from " << audio->FirstSampleTime << " s, pictures from " << video->PictureTimes.front() << " s\n";
    // The tone's loudness over 5 ms windows: a gap or a coder's silence would drop it.
    const int window = audio->SampleRate / 200;
    const auto sounding = static_cast<size_t>(length * audio->SampleRate);
    for (size_t at = 0; at + static_cast<size_t>(window) <= sounding && at + window <= audio->Samples.size();
         at += static_cast<size_t>(window)) {
        double sum = 0;
        for (int k = 0; k < window; ++k)
            sum += audio->Samples[at + static_cast<size_t>(k)] * audio->Samples[at + static_cast<size_t>(k)];
        if (std::sqrt(sum / window) <= 0.2) {
            out << "quiet at " << static_cast<double>(at) / audio->SampleRate << " s\n";
            break;
        }
    }
    // A step is looked for at each picture whose number is a multiple of 25, other than a span's
    // own first picture. Span {10, 40} covers pictures 10 to 49, so only picture 25, second 1,
    // counts.
    int steps = 0;
    for (const TPictureSpan& s : Spans)
        for (int n = s.First + 1; n < s.First + s.Count; ++n) {
            if (n % SpanClipFps)
                continue;
            const double picture = PictureTime(*video, n);
            const double step = StepInto(*audio, n / SpanClipFps, picture);
            // StepInto gives a negative time when it finds no step.
            if (step < 0)
                out << "no step into second " << n / SpanClipFps << "\n";
            else if (std::abs(step - picture) > SpanStepPrecision)
                out << "the step into second " << n / SpanClipFps << " at " << step << " s, its picture at " << picture
                    << " s\n";
            ++steps;
        }
    // Steps are counted even when misplaced, so this flags spans that cross fewer than two whole
    // seconds, too few to test a join.
    if (steps < 2)
        out << "only " << steps << " steps of the tone\n";
    return out.str();
}
