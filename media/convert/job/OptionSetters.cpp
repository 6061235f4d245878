/*
 * Sets single job settings from option text. Format names go through ResolveFormatName, which
 * turns "pgmyuv" into "image2", before the libraries look them up; a failed lookup goes to
 * FailOption. The recording time also sets a millisecond duration. Metadata pairs are copied with
 * LibStrDup. The verbosity also reaches the libraries' logger. SplitHookCommand cuts a hook line
 * into words in place.
 */
#include "media/convert/job/OptionSetters.h"

#include <algorithm>
#include <cstring>

#include "media/binding/AVFormatStubs.h"
#include "media/binding/FFmpegLogger.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/convert/job/OptionValues.h"

namespace {

// Only the exact name "pgmyuv" is rewritten. The compatibility flag is set before the lookup runs,
// so it stays set even when the later lookup of "image2" fails.
std::string ResolveFormatName(const TJobTables& Job, const std::string& Name)
{
    if (Name != "pgmyuv")
        return Name;
    Job.Settings.PgmyuvCompatibility = true;
    Job.Log(1, "pgmyuv format is deprecated, use image2");
    return "image2";
}

} // namespace

void SetInputFormat(const TJobTables& Job, const std::string& Name)
{
    // An empty name changes nothing, so an earlier forced format is kept.
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Job, Name);
    // The result is stored before it is checked, so a failed lookup leaves ForcedInputFormat null
    // rather than keeping the previous format.
    Job.Settings.ForcedInputFormat = av::av_find_input_format(name.c_str());
    if (!Job.Settings.ForcedInputFormat)
        FailOption(Format("Unknown input format: %s", {name}));
}

void SetOutputFormat(const TJobTables& Job, const std::string& Name)
{
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Job, Name);
    // The muxer is guessed from the short name alone; no file name or MIME type is given.
    Job.Settings.ForcedOutputFormat = av::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!Job.Settings.ForcedOutputFormat)
        FailOption(Format("Unknown output format: %s", {name}));
}

void SetFormat(const TJobTables& Job, const std::string& Name)
{
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Job, Name);
    Job.Settings.ForcedInputFormat = av::av_find_input_format(name.c_str());
    Job.Settings.ForcedOutputFormat = av::av_guess_format(name.c_str(), nullptr, nullptr);
    // The call fails only when both lookups fail. A name known only as a muxer leaves
    // ForcedInputFormat null and is still accepted.
    if (!Job.Settings.ForcedInputFormat && !Job.Settings.ForcedOutputFormat)
        FailOption(Format("Unknown input or output format: %s", {name}));
}

void SetRecordingTime(TJobSettings& Settings, int64_t T)
{
    // Zero or a negative time leaves both the limit and the duration untouched.
    if (T <= 0)
        return;
    Settings.RecordingTime = T;
    // T is divided by 1000 and clamped, so the result fits an int. For example, T = 5000000 gives
    // 5000.
    Settings.TotalDurationMs = static_cast<int>(std::min<int64_t>(T / 1000, INT32_MAX));
}

void AddMetadata(TJobSettings& Settings, const std::string& Key, const std::string& Value)
{
    // Both strings are duplicated. A key given twice adds a second entry and does not replace the
    // first.
    Settings.Metadata.push_back({LibStrDup(Key), LibStrDup(Value)});
}

void SetVerbose(TJobSettings& Settings, int Level)
{
    Settings.Verbose = Level;
    // The same level goes to both the job and the libraries' logger, so the two stay in step.
    SetLibraryLogLevel(Level);
}

int SplitHookCommand(char* Line, char* Words[64])
{
    // When any "|" is present, spaces stay inside words: "a b|c" gives "a b" and "c".
    const char* separator = std::strchr(Line, '|') ? "|" : " ";
    int count = 0;
    // Stopping at 63 keeps Words[63] free for the null terminator. Words past the 63rd are not
    // read.
    for (char* word = mu::my_strtok(Line, separator); word && count < 63; word = mu::my_strtok(nullptr, separator))
        Words[count++] = word;
    Words[count] = nullptr;
    return count;
}
