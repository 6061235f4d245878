/*
 * Runs "ondrix-cli probe" on fixture and generated files and checks its standard output, standard
 * error and exit status. Each file gets a block that starts with "File: ". A blank line separates
 * the blocks, and each block holds the time and tag keys, a stream count by kind and a rotation
 * line. A file that cannot be read is reported on standard error with status 1, while the other
 * files still print. A copy of the binary without its libraries beside it exits with status 2 and
 * prints the loader's text.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Cli() { return ShellQuote(BinPath("ondrix-cli")); }

} // namespace

TEST(CliProbe, PrintsOneBlockPerFile)
{
    const std::string mp4 = Fixture(TFixtureId::VideoMp4);
    const std::string mp3 = Fixture(TFixtureId::Mp3Tagged);
    const TCommandResult r = RunCommand(Cli() + " probe " + ShellQuote(mp4) + " " + ShellQuote(mp3));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string first = "File: " + mp4 + "\nStartTime: ";
    // rfind(first, 0) == 0 is a starts-with test: the mp4's block comes first, and StartTime
    // follows its name line.
    EXPECT_EQ(r.Out.rfind(first, 0), 0u) << r.Out;
    for (const char* key : {"\nDuration: ", "\nBitRate: ", "\nTimestamp: ", "\nYear: ", "\nTrack: ", "\nTitle: ",
                            "\nAuthor: ", "\nCopyright: ", "\nComment: ", "\nAlbum: ", "\nGenre: "})
        EXPECT_NE(r.Out.find(key), std::string::npos) << key;
    EXPECT_NE(r.Out.find("\nStreams: 2 (video 1, audio 1, subtitle 0)\n"), std::string::npos) << r.Out;
    // The empty line before "File: " is what separates one block from the next.
    EXPECT_NE(r.Out.find("\n\nFile: " + mp3 + "\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\nStreams: 1 (video 0, audio 1, subtitle 0)\n"), std::string::npos) << r.Out;
}

TEST(CliProbe, FailedFileGoesToStderrAndStatusOne)
{
    const std::string good = Fixture(TFixtureId::Wav);
    const std::string text = Fixture(TFixtureId::TextAsMp4);
    const TCommandResult r = RunCommand(Cli() + " probe " + ShellQuote(text) + " " + ShellQuote(good));
    EXPECT_EQ(r.Status, 1);
    // The unreadable file comes first on the command line, yet nothing of it reaches standard
    // output: the good file's block starts it.
    EXPECT_EQ(r.Err.find(text + ": Unknown format\n") != std::string::npos, true) << r.Err;
    EXPECT_EQ(r.Out.rfind("File: " + good + "\n", 0), 0u) << r.Out;
}

TEST(CliProbe, CyrillicNameReadsUnderEveryLocale)
{
    const std::string file = Fixture(TFixtureId::CyrillicName);
    // Both locales are run, to check that the file name is read under "C" and under "C.UTF-8".
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const TCommandResult r =
            RunCommand(std::string("LANG=") + locale + " LC_ALL=" + locale + " " + Cli() + " probe " + ShellQuote(file));
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Out.find("Streams: 2 (video 1, audio 1, subtitle 0)"), std::string::npos) << r.Out;
    }
}

TEST(CliProbe, MissingLibrariesExitTwoWithTheLoaderText)
{
    TScratchDir dir("ondrix-cli");
    // Copied alone into the scratch folder, the binary finds no LibAV folder beside it. The loader
    // therefore fails on dir/LibAV/libavcodec.so.<major>, and its message must start standard
    // error.
    std::filesystem::copy_file(BinPath("ondrix-cli"), dir.Path("ondrix-cli"));
    // owner_all keeps the copy executable, so the run reaches the loader.
    std::filesystem::permissions(dir.Path("ondrix-cli"), std::filesystem::perms::owner_all);
    const TCommandResult r = RunCommand(ShellQuote(dir.Path("ondrix-cli")) + " probe /nothing.mp4");
    EXPECT_EQ(r.Status, 2);
    const std::string expected = "Load library " + dir.Path("LibAV") + "/libavcodec.so." +
                                 std::to_string(LIBAVCODEC_VERSION_MAJOR) + " error: ";
    EXPECT_EQ(r.Err.rfind(expected, 0), 0u) << r.Err;
    EXPECT_EQ(r.Out, "");
}

TEST(CliProbe, PrintsTheRotationAsTheUserTurnsThePicture)
{
    TScratchDir dir("ondrix-cli-turn");
    const std::string plain = Fixture(TFixtureId::VideoMp4);
    const std::string portrait = MakeMedia(TurnedClipRecipe(90, false, 0.5), dir.Path("portrait.mp4"));
    const std::string upsideDown = MakeMedia(TurnedClipRecipe(180, false, 0.5), dir.Path("upside-down.mp4"));
    const std::string mirrored = MakeMedia(TurnedClipRecipe(270, true, 0.5), dir.Path("mirrored.mp4"));
    const TCommandResult r = RunCommand(Cli() + " probe " + ShellQuote(plain) + " " + ShellQuote(portrait) + " " +
                                        ShellQuote(upsideDown) + " " + ShellQuote(mirrored));
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Every block says it, right after the streams; an unturned file says 0.
    EXPECT_NE(r.Out.find("\nStreams: 2 (video 1, audio 1, subtitle 0)\nRotation: 0\n\nFile: " + portrait + "\n"),
              std::string::npos)
        << r.Out;
    // Blocks follow the argument order, so each file's rotation is checked just before the next
    // file's header. The portrait file shows 90, and the upside-down one 180.
    EXPECT_NE(r.Out.find(")\nRotation: 90\n\nFile: " + upsideDown + "\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(")\nRotation: 180\n\nFile: " + mirrored + "\n"), std::string::npos) << r.Out;
    // The mirrored file is the last block, so its "270 mirrored" line ends the output.
    EXPECT_TRUE(r.Out.ends_with(")\nRotation: 270 mirrored\n")) << r.Out;
}
