// ondrix-fixtures DIR: writes a few sample media files into DIR and prints their paths.
#include <clocale>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/startup/MediaStartup.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv)
{
    TMediaStartup startup;
    std::setlocale(LC_ALL, "");
    if (argc != 2) {
        std::cerr << "usage: ondrix-fixtures DIR\n";
        return 2;
    }
    const std::string folder = argv[1];
    TFFmpegLoader& loader = FFmpegLoader();
    loader.SetLibraryPath(TestLibraryFolder());
    if (!loader.LoadLibraries(ConverterLibraries)) {
        std::cerr << loader.LastErrorText() << "\n";
        return 1;
    }
    // Only what went wrong, not the encoders' statistics.
    av::av_log_set_level(AV_LOG_WARNING);
    try {
        std::filesystem::create_directories(folder);
        TMediaRecipe video;
        video.Width = 320;
        video.Height = 240;
        video.Tags = FixtureTags();
        TMediaRecipe song;
        song.VideoCodec.clear();
        song.AudioCodecs = {"libmp3lame"};
        song.Tags = FixtureTags();
        // A portrait phone clip: stored on its side, with a display matrix that turns it upright.
        TMediaRecipe portrait = TurnedClipRecipe(90, false, 20);
        portrait.Tags = {{"title", "Portrait"}};
        // H.264 with a key picture each second and pictures out of order: for trim --keep-codecs.
        TMediaRecipe h264 = ClipRecipe(20, 320, 240, 25, 25);
        h264.VideoCodec = "libx264";
        h264.BFrames = 2;
        std::cout << MakeMedia(video, folder + "/sample.mp4") << "\n"
                  << MakeMedia(song, folder + "/sample.mp3") << "\n"
                  << MakeMedia(portrait, folder + "/portrait.mp4") << "\n"
                  // A TV recording whose two fields of each picture differ (a fast bar).
                  << MakeMedia(BarClipRecipe(true, 10), folder + "/interlaced.ts") << "\n"
                  << MakeMedia(h264, folder + "/h264.mp4") << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
