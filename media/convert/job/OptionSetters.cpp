// The job's setters of single settings, below the option table and its handlers: the
// formats by name, the component's setters with their guards, and the video hook
// commands.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "media/binding/AVFormatStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/job/OptionValues.h"

// ---- Formats ---------------------------------------------------------------------------

std::string TCustomFFmpeg::ResolveFormatName(const std::string& Name)
{
    if (Name != "pgmyuv")
        return Name;
    Settings.PgmyuvCompatibility = true;
    Log(1, "pgmyuv format is deprecated, use image2");
    return "image2";
}

void TCustomFFmpeg::SetInputFormat(const std::string& Name)
{
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Name);
    Settings.ForcedInputFormat = av::av_find_input_format(name.c_str());
    if (!Settings.ForcedInputFormat)
        FailOption(Format("Unknown input format: %s", {name}));
}

void TCustomFFmpeg::SetOutputFormat(const std::string& Name)
{
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Name);
    Settings.ForcedOutputFormat = av::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!Settings.ForcedOutputFormat)
        FailOption(Format("Unknown output format: %s", {name}));
}

void TCustomFFmpeg::SetFormat(const std::string& Name)
{
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Name);
    Settings.ForcedInputFormat = av::av_find_input_format(name.c_str());
    Settings.ForcedOutputFormat = av::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!Settings.ForcedInputFormat && !Settings.ForcedOutputFormat)
        FailOption(Format("Unknown input or output format: %s", {name}));
}

// ---- Setters of the component --------------------------------------------------------

void TCustomFFmpeg::SetStartTime(int64_t T)
{
    if (T > 0)
        Settings.StartTime = T;
}

void TCustomFFmpeg::SetRecordingTime(int64_t T)
{
    if (T <= 0)
        return;
    Settings.RecordingTime = T;
    Settings.TotalDurationMs = static_cast<int>(std::min<int64_t>(T / 1000, INT32_MAX));
}

void TCustomFFmpeg::SetRecordingTimeMs(int T)
{
    if (T <= 0)
        return;
    Settings.RecordingTime = static_cast<int64_t>(T) * 1000;
    Settings.TotalDurationMs = T;
}

void TCustomFFmpeg::SetProgramId(int N)
{
    if (N >= 0)
        Settings.ProgramId = N;
}

void TCustomFFmpeg::SetAudioVolume(int N)
{
    if (N >= 0)
        Settings.AudioVolume = N;
}

void TCustomFFmpeg::SetAudioSync(int N)
{
    Settings.AudioSync = N;
}

void TCustomFFmpeg::SetVideoSync(int N)
{
    Settings.VideoSync = N;
}

void TCustomFFmpeg::SetMuxMaxDelay(float X)
{
    if (X > 0)
        Settings.MuxMaxDelay = X;
}

void TCustomFFmpeg::SetMuxPreload(float X)
{
    if (X > 0)
        Settings.MuxPreload = X;
}

void TCustomFFmpeg::AddMetadata(const std::string& Key, const std::string& Value)
{
    Settings.Metadata.push_back({LibStrDup(Key), LibStrDup(Value)});
}

int TCustomFFmpeg::SplitHookCommand(char* Line, char* Words[64])
{
    const char* separator = std::strchr(Line, '|') ? "|" : " ";
    int count = 0;
    for (char* word = mu::my_strtok(Line, separator); word && count < 63; word = mu::my_strtok(nullptr, separator))
        Words[count++] = word;
    Words[count] = nullptr;
    return count;
}

int TCustomFFmpeg::AddFrameHook(int Argc, char* Argv[])
{
    return FrameHookAdd(HookChain, Argc, Argv);
}
