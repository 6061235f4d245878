#pragma once
// The setters of single settings that the option handlers share with the engine's own
// setters: the formats by name, the recording time, tags, the log level and the video
// hook commands. A value that is refused raises FFmpegException with the option's message.
#include <cstdint>
#include <string>

#include "media/convert/job/JobSettings.h"
#include "media/convert/job/JobTables.h"

// The demuxer, the muxer, or both, named; "pgmyuv" is read as an image sequence with the
// pgmyuv decoder.
void SetInputFormat(const TJobTables& Job, const std::string& Name);
void SetOutputFormat(const TJobTables& Job, const std::string& Name);
void SetFormat(const TJobTables& Job, const std::string& Name);
// T > 0; also the expected duration.
void SetRecordingTime(TJobSettings& Settings, int64_t T);
void AddMetadata(TJobSettings& Settings, const std::string& Key, const std::string& Value);
// The job's verbosity, and the libraries' log level with it.
void SetVerbose(TJobSettings& Settings, int Level);
// Splits a video hook command line in place into at most 63 words ("|" separates when
// the line holds one, else " "); Words[count] is null. Returns the count.
int SplitHookCommand(char* Line, char* Words[64]);
