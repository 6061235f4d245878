/*
 * Loads the FFmpeg libraries once from the LibAV folder beside the executable, then probes each
 * file in turn and prints its tags, times, stream counts and rotation as one block of "Key: value"
 * lines. A file that fails to open is reported on Err and the loop goes on to the next. The status
 * stays 1 once any file has failed. A library that does not load returns 2 before any file is
 * tried.
 */
#include "app/cli/CliProbe.h"

#include <ostream>

#include "app/trim/UnitFunction.h"
#include "media/binding/FFmpegLoader.h"
#include "media/probe/AVProbe.h"

int RunProbeCommand(const std::vector<std::string>& Files, std::ostream& Out, std::ostream& Err)
{
    TFFmpegLoader& loader = FFmpegLoader();
    loader.SetLibraryPath(ExeFolder() + u"LibAV");
    if (!loader.LoadLibraries(ConverterLibraries)) {
        Err << loader.LastErrorText() << "\n";
        return 2;
    }
    int status = 0;
    bool first = true;
    for (const std::string& file : Files) {
        TAVProbe probe;
        // Command-line arguments arrive in the file system's bytes.
        if (!probe.LoadFile(Utf8ToWide(file))) {
            Err << probe.LastError() << "\n";
            // The failure is kept for the exit status, but the other files are still probed.
            status = 1;
            continue;
        }
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        // Blocks are separated by one blank line; a failed file prints no block, and first only
        // turns false after a printed one, so no stray blank line appears.
        if (!first)
            Out << "\n";
        first = false;
        Out << "File: " << file << "\n"
            << "StartTime: " << info.StartTime << "\n"
            << "Duration: " << info.Duration << "\n"
            << "BitRate: " << info.BitRate << "\n"
            << "Timestamp: " << info.Timestamp << "\n"
            << "Year: " << info.Year << "\n"
            << "Track: " << info.Track << "\n"
            << "Title: " << info.Title << "\n"
            << "Author: " << info.Author << "\n"
            << "Copyright: " << info.Copyright << "\n"
            << "Comment: " << info.Comment << "\n"
            << "Album: " << info.Album << "\n"
            << "Genre: " << info.Genre << "\n"
            << "Streams: " << probe.StreamCount() << " (video " << probe.VideoStreamCount() << ", audio "
            << probe.AudioStreamCount() << ", subtitle " << probe.SubtitleStreamCount() << ")\n"
            << "Rotation: " << info.Rotation << (info.Mirrored ? " mirrored" : "") << "\n";
    }
    return status;
}
