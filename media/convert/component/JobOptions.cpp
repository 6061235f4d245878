/*
 * Translates the option records and the free option text into engine calls: the small helpers set
 * an option only when its value is given, ApplyInputOptions and ApplyOutputOptions walk the
 * records, and ApplyOptionText splits name=value lines into two passes. Cut-range text becomes
 * pairs of times scaled by 1000, and metadata timestamps in days become Unix seconds adjusted by
 * the local bias.
 */
#include "media/convert/component/JobOptions.h"

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>

#include "platform/LocalTime.h"

namespace {

// The unsigned cast keeps bytes of 128 and above from counting as blank.
bool IsBlank(char C)
{
    return static_cast<unsigned char>(C) <= 32;
}

// Without the characters of code 32 and below at either end.
std::string TrimControls(const std::string& S)
{
    size_t b = 0, e = S.size();
    while (b < e && IsBlank(S[b]))
        ++b;
    while (e > b && IsBlank(S[e - 1]))
        --e;
    return S.substr(b, e - b);
}

// Only spaces and tabs are trimmed here, unlike TrimControls.
std::string TrimSpaces(const std::string& S)
{
    size_t b = 0, e = S.size();
    while (b < e && (S[b] == ' ' || S[b] == '\t'))
        ++b;
    while (e > b && (S[e - 1] == ' ' || S[e - 1] == '\t'))
        --e;
    return S.substr(b, e - b);
}

// A decimal 64-bit number of the whole text, or -1.
int64_t MillisecondsOrMinusOne(const std::string& S)
{
    if (S.empty())
        return -1;
    // strtoll sets errno only on failure, so it is cleared first; an out-of-range value leaves
    // ERANGE and gives -1.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(S.c_str(), &end, 10);
    // Trailing characters reject the text, so "12a" gives -1; the text "-1" also gives -1.
    if (errno != 0 || end == S.c_str() || *end != '\0')
        return -1;
    return v;
}

bool IsNewStreamOption(const std::string& Name)
{
    return Name == "newvideo" || Name == "newaudio" || Name == "newsubtitle";
}

void SetIfText(TCustomFFmpeg& Engine, const char* Name, const std::string& Value)
{
    if (!Value.empty())
        Engine.SetOption(Name, Value);
}

// SetIfPositive skips 0 and below, while SetIfNotNegative below lets 0 through, so a crop or pad
// of 0 is still sent.
void SetIfPositive(TCustomFFmpeg& Engine, const char* Name, int32_t Value)
{
    if (Value > 0)
        Engine.SetOption(Name, std::to_string(Value));
}

void SetIfNotNegative(TCustomFFmpeg& Engine, const char* Name, int32_t Value)
{
    if (Value >= 0)
        Engine.SetOption(Name, std::to_string(Value));
}

void GenericIfPositive(TCustomFFmpeg& Engine, const char* Name, int32_t Value)
{
    if (Value > 0)
        Engine.SetGenericOptionInt(Name, Value);
}

// 1 gives pal, 2 ntsc, and any other value auto.
const char* NormText(int32_t Norm)
{
    switch (Norm) {
    case 1: return "pal";
    case 2: return "ntsc";
    default: return "auto";
    }
}

} // namespace

void ResetInputOptions(TInputOptions& Options)
{
    // Returns every field to the record's default member values.
    Options = TInputOptions{};
}

void ResetOutputOptions(TOutputOptions& Options)
{
    Options = TOutputOptions{};
}

void ApplyOptionText(TCustomFFmpeg& Engine, const std::string& Text, bool NewStreamPass)
{
    std::string text = TrimControls(Text);
    // One line break form, so that CR, LF and CR LF all end a line once.
    std::string lines;
    lines.reserve(text.size());
    // CR LF, a lone CR and LF each end one line, so "a=1\r\nb\rc=2" yields the lines a=1, b and
    // c=2.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            lines += text[i];
        }
    }
    size_t pos = 0;
    while (pos < lines.size()) {
        size_t end = lines.find('\n', pos);
        if (end == std::string::npos)
            end = lines.size();
        const std::string line = lines.substr(pos, end - pos);
        pos = end + 1;
        // The split is at the first '=', so a value may itself contain '=' and a line without one
        // gives an empty value.
        const size_t eq = line.find('=');
        const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        // With NewStreamPass true only newvideo, newaudio and newsubtitle are set; with it false
        // only the other names are.
        if (IsNewStreamOption(name) == NewStreamPass)
            Engine.SetOption(name, value);
    }
}

std::vector<TCutRange> ParseCutRanges(const std::string& Text)
{
    std::vector<TCutRange> ranges;
    const std::string text = TrimControls(Text);
    if (text.empty())
        return ranges;
    size_t pos = 0;
    // Using <= runs once more after a trailing comma, and that empty piece yields no range.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string piece = TrimSpaces(text.substr(pos, comma - pos));
        pos = comma + 1;
        // Only the first dash splits a piece, so a negative end such as "5--2" gives end -2 and is
        // then dropped.
        const size_t dash = piece.find('-');
        const std::string startText = TrimSpaces(dash == std::string::npos ? piece : piece.substr(0, dash));
        const std::string endText = dash == std::string::npos ? std::string() : TrimSpaces(piece.substr(dash + 1));
        const int64_t startMs = MillisecondsOrMinusOne(startText);
        const int64_t stopMs = MillisecondsOrMinusOne(endText);
        // A time with no microsecond count is as malformed as one with no digits.
        constexpr int64_t limit = INT64_MAX / 1000;
        // Bounds each value so that multiplying it by 1000 cannot overflow.
        if (startMs < -limit || startMs > limit || stopMs < -limit || stopMs > limit)
            continue;
        const int64_t start = startMs * 1000;
        const int64_t stop = stopMs * 1000;
        // Example: "1000-2500, 4000-3000" gives one range {1000000, 2500000}; the second is
        // dropped because its start exceeds its stop, and a piece with no end is dropped because
        // its stop is -1.
        if (start <= stop && stop >= 0)
            ranges.push_back({start, stop});
    }
    return ranges;
}

int64_t TimestampToUnixSeconds(double Days, int BiasMinutes)
{
    // Example: Days 25570.0 with bias 0 gives 86400, and with bias 60 the day becomes 1 + 60/1440,
    // which gives 90000.
    return static_cast<int64_t>(std::llround((Days - 25569.0 + BiasMinutes / 1440.0) * 86400.0));
}

void ApplyInputOptions(TCustomFFmpeg& Engine, const TInputOptions& Options)
{
    // The option text goes first, so the record's fields below are set after any text option of
    // the same name.
    ApplyOptionText(Engine, Options.OptionText, false);
    if (!Options.FileFormat.empty())
        Engine.SetInputFormat(Options.FileFormat);
    if (Options.StartTime > 0)
        Engine.SetStartTime(static_cast<int64_t>(Options.StartTime) * 1000);
    // Applied after the millisecond start time, so when both are positive the microsecond value is
    // the last one set.
    if (Options.StartTimeUs > 0)
        Engine.SetStartTime(Options.StartTimeUs);
    // ProgramID 0 is sent; only negative values are skipped.
    if (Options.ProgramID >= 0)
        Engine.SetOption("programid", std::to_string(Options.ProgramID));
}

void ApplyOutputOptions(TCustomFFmpeg& Engine, const TOutputOptions& O)
{
    if (O.TargetType >= 1 && O.TargetType <= 3) {
        static const char* const types[] = {"vcd", "svcd", "dvd"};
        // TargetType 1 to 3 picks vcd, svcd or dvd; TargetDefaultNorm 1 gives pal and every other
        // value ntsc.
        Engine.SetTarget(types[O.TargetType - 1], NormText(O.TargetNorm), O.TargetDefaultNorm == 1 ? "pal" : "ntsc");
    }
    ApplyOptionText(Engine, O.OptionText, false);

    if (!O.FileFormat.empty())
        Engine.SetOutputFormat(O.FileFormat);
    GenericIfPositive(Engine, "packetsize", O.PacketSize);
    GenericIfPositive(Engine, "muxrate", O.MuxRate);
    // These setters, like the an, alang, vn, sn and slang options below, are called whatever the
    // field's value, including 0 or empty.
    Engine.SetMuxMaxDelay(O.MuxDelay);
    Engine.SetMuxPreload(O.MuxPreload);
    SetIfText(Engine, "acodec", O.AudioCodec);
    Engine.SetOption("an", O.DisableAudio ? "1" : "0");
    Engine.SetAudioVolume(O.AudioVolume);
    SetIfPositive(Engine, "ac", O.AudioChannels);
    SetIfPositive(Engine, "ar", O.AudioSampleRate);
    GenericIfPositive(Engine, "ab", O.AudioBitRate);
    GenericIfPositive(Engine, "abt", O.AudioBitRateTolerance);
    Engine.SetOption("alang", O.AudioLanguage);
    Engine.SetAudioSync(O.AudioSync);
    SetIfText(Engine, "atag", O.AudioTag);
    SetIfText(Engine, "vcodec", O.VideoCodec);
    Engine.SetOption("vn", O.DisableVideo ? "1" : "0");
    SetIfText(Engine, "r", O.FrameRate);
    SetIfText(Engine, "s", O.FrameSize);
    SetIfText(Engine, "aspect", O.AspectRatio);
    SetIfNotNegative(Engine, "croptop", O.CropTop);
    SetIfNotNegative(Engine, "cropbottom", O.CropBottom);
    SetIfNotNegative(Engine, "cropleft", O.CropLeft);
    SetIfNotNegative(Engine, "cropright", O.CropRight);
    SetIfNotNegative(Engine, "padtop", O.PadTop);
    SetIfNotNegative(Engine, "padbottom", O.PadBottom);
    SetIfNotNegative(Engine, "padleft", O.PadLeft);
    SetIfNotNegative(Engine, "padright", O.PadRight);
    // Only the low 24 bits are sent, so 0x12FF0000 becomes 16711680.
    Engine.SetOption("padcolor", std::to_string(O.PadColor & 0x00FFFFFFu));
    // Today's libraries know the group size only as "g"; "gop" would be dropped unheard.
    GenericIfPositive(Engine, "g", O.GOPSize);
    GenericIfPositive(Engine, "vb", O.VideoBitRate);
    GenericIfPositive(Engine, "maxrate", O.MaxRate);
    GenericIfPositive(Engine, "minrate", O.MinRate);
    GenericIfPositive(Engine, "bt", O.VideoBitRateTolerance);
    GenericIfPositive(Engine, "bufsize", O.BufferSize);
    Engine.SetVideoSync(O.VideoSync);
    SetIfText(Engine, "vtag", O.VideoTag);
    SetIfText(Engine, "vfilters", O.VideoFilters);
    Engine.SetOption("sn", O.DisableSubtitle ? "1" : "0");
    Engine.SetOption("slang", O.SubtitleLanguage);
    // "copyts" can only switch the copy on; the field is stored either way.
    Engine.Settings.CopyTs = O.CopyTimestamps;
    if (O.StartTime > 0)
        Engine.SetStartTime(static_cast<int64_t>(O.StartTime) * 1000);
    if (O.StartTimeUs > 0)
        Engine.SetStartTime(O.StartTimeUs);
    // Both durations are passed every time, the millisecond one first.
    Engine.SetRecordingTimeMs(O.Duration);
    Engine.SetRecordingTime(O.DurationUs);

    const TStreamInfo& M = O.Metadata;
    // A negative timestamp sets nothing, 0 stands for the current time, and any other value is
    // taken as days.
    if (M.Timestamp >= 0) {
        const double days = M.Timestamp == 0 ? NowAsDays() : M.Timestamp;
        Engine.Settings.RecordingTimestamp = TimestampToUnixSeconds(days, LocalTimeZoneBias());
    }
    if (M.Year > 0)
        Engine.AddMetadata("year", std::to_string(M.Year));
    if (M.Track > 0)
        Engine.AddMetadata("track", std::to_string(M.Track));
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &M.Title},   {"author", &M.Author}, {"copyright", &M.Copyright},
        {"comment", &M.Comment}, {"album", &M.Album},  {"genre", &M.Genre},
    };
    // Only non-empty texts are added, in the order of the table.
    for (const auto& [key, value] : texts)
        if (!value->empty())
            Engine.AddMetadata(key, *value);
}
