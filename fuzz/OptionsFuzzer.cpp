// The option table: named options with fuzzed values set on a fresh job, inputs and
// outputs opened in between as the command line orders them, as the tool would.
//
// The input is text, one step a line: "name=value" (or "name" alone, an empty value) sets
// an option; "i" opens the input (a short clip; "i=a" the sound-only one); "o=EXT" opens an
// output named out.EXT in the scratch folder, and "j=EXT" one joined to the previous.
// When no output was opened by the end, out.mp4 is; an input is opened before the first
// output when none is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "media/convert/FFmpeg.h"
#include "tests/media/TestMedia.h"

namespace {

constexpr size_t MaxSteps = 64;
constexpr int MaxInputs = 3;
constexpr int MaxOutputs = 3;

std::string VideoInput, AudioInput;

// An extension of letters and digits only, so an output stays in the scratch folder.
std::string OutputName(const std::string& Ext, int Index)
{
    std::string clean;
    for (char c : Ext)
        if (((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) && clean.size() < 10)
            clean += c;
    return FuzzScratchFolder() + "/out" + std::to_string(Index) + "." + (clean.empty() ? "mp4" : clean);
}

class TJob {
public:
    TJob()
    {
        Engine.Reset();
        QuietLibraries();
    }
    ~TJob()
    {
        Engine.Cleanup();
        for (const std::string& f : Outputs)
            RemoveScratchFile(f);
    }

    void Step(const std::string& Name, const std::string& Value)
    {
        if (Name == "i") {
            OpenInput(!Value.empty() && Value[0] == 'a');
        } else if (Name == "o" || Name == "j") {
            OpenOutput(Value, Name == "j");
        } else if (Name == "vhook") {
            // Loads and runs a plug-in named by the value: code, not input handling.
        } else {
            Engine.SetOption(Name, Value);
            QuietLibraries();
        }
    }

    void Finish()
    {
        if (Outputs.empty())
            OpenOutput("mp4", false);
    }

private:
    void OpenInput(bool Audio)
    {
        if (Inputs >= MaxInputs)
            return;
        ++Inputs;
        Engine.OpenInputFile(Utf8ToWide(Audio ? AudioInput : VideoInput));
    }

    void OpenOutput(const std::string& Ext, bool Join)
    {
        if (static_cast<int>(Outputs.size()) >= MaxOutputs)
            return;
        if (Inputs == 0)
            OpenInput(false);
        Outputs.push_back(OutputName(Ext, static_cast<int>(Outputs.size())));
        Engine.OpenOutputFile(Utf8ToWide(Outputs.back()), Join);
    }

    TCustomFFmpeg Engine;
    int Inputs = 0;
    std::vector<std::string> Outputs;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LoadFuzzLibraries();
    TMediaRecipe video;
    video.Duration = 1.0;
    VideoInput = MakeMedia(video, FuzzScratchFolder() + "/clip.mp4");
    TMediaRecipe audio;
    audio.VideoCodec.clear();
    audio.AudioCodecs = {"libmp3lame"};
    audio.Duration = 1.0;
    AudioInput = MakeMedia(audio, FuzzScratchFolder() + "/tone.mp3");
    QuietLibraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    TJob job;
    try {
        size_t pos = 0, steps = 0;
        while (pos < text.size() && steps++ < MaxSteps) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            const size_t eq = line.find('=');
            job.Step(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
        }
        job.Finish();
    } catch (const FFmpegException&) {
        // The option's message; the set-up ends there, as the tool's does.
    }
    return 0;
}
