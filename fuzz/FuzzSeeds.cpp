// ondrix-fuzz-seeds DIR: writes the seed inputs of every fuzz target into DIR/<target>/,
// media made by the test-media helper and option texts, so no media is kept in the tree.
// A medium the loaded libraries cannot make is left out with a note, not an error.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "media/startup/MediaStartup.h"
#include "fuzz/FuzzSupport.h"
#include "tests/media/TestMedia.h"

namespace {

// A seed file: its name in the target's folder and the recipe that makes it.
struct TSeedMedia {
    const char* Name;
    TMediaRecipe Recipe;
};

TMediaRecipe Small(const std::string& Format, const std::string& Video, std::vector<std::string> Audio)
{
    TMediaRecipe s;
    s.Format = Format;
    s.VideoCodec = Video;
    s.AudioCodecs = std::move(Audio);
    s.Width = 64;
    s.Height = 48;
    s.Fps = 10;
    s.GopSize = 5;
    s.SampleRate = 22050;
    s.Channels = 1;
    s.Duration = 0.5;
    return s;
}

std::vector<TSeedMedia> ProbeMedia()
{
    std::vector<TSeedMedia> m = {
        {"video.mp4", Small("mp4", "mpeg4", {"aac"})},
        {"video.mov", Small("mov", "mjpeg", {"pcm_s16le"})},
        {"video.mkv", Small("matroska", "mpeg4", {"aac"})},
        {"no-duration.mkv", Small("matroska", "mpeg4", {"aac"})},
        {"video.avi", Small("avi", "mpeg4", {"libmp3lame"})},
        {"tagged.mp3", Small("mp3", "", {"libmp3lame"})},
        {"tone.wav", Small("wav", "", {"pcm_s16le"})},
        {"audio.m4a", Small("ipod", "", {"aac"})},
        {"video.ts", Small("mpegts", "mpeg2video", {"mp2"})},
        {"video.flv", Small("flv", "flv", {"libmp3lame"})},
        {"video.nut", Small("nut", "mpeg4", {"mp2", "flac"})},
        {"audio.ogg", Small("ogg", "", {"flac"})},
        {"audio.aac", Small("adts", "", {"aac"})},
        {"subtitles.mkv", Small("matroska", "mpeg4", {"aac"})},
    };
    // These indices follow the list's order: 3 is no-duration.mkv, 5 tagged.mp3, 0 video.mp4 and
    // 13 subtitles.mkv. Reordering the list without them changes which seed gets which setting.
    m[3].Recipe.NoDuration = true;
    m[5].Recipe.Tags = FixtureTags();
    m[0].Recipe.Tags = FixtureTags();
    m[13].Recipe.SubtitleCodec = "subrip";
    m[13].Recipe.SubtitleFirst = true;
    m[13].Recipe.Duration = 1.5;
    return m;
}

// Short enough that a conversion of each takes a moment, varied enough to reach every
// decoder and demuxer the engine is mostly given.
std::vector<TSeedMedia> ConvertMedia()
{
    std::vector<TSeedMedia> m = {
        {"video.mp4", Small("mp4", "mpeg4", {"aac"})},
        {"video.mkv", Small("matroska", "mpeg4", {"libmp3lame"})},
        {"video.avi", Small("avi", "mjpeg", {"pcm_s16le"})},
        {"video.ts", Small("mpegts", "mpeg2video", {"mp2"})},
        {"tone.mp3", Small("mp3", "", {"libmp3lame"})},
        {"tone.wav", Small("wav", "", {"pcm_s16le"})},
    };
    // Index 1 is video.mkv. SpanSeeds also index this list by position through Source.
    m[1].Recipe.BFrames = 2;
    return m;
}

// The span target's seeds: a span header before a source (see TrimFuzzer.cpp). Empty
// spans, spans past the end, an open end and the whole file, to MP4 and to MP3.
struct TSpanSeed {
    const char* Name;
    // Reordering ConvertMedia changes which source each span seed wraps.
    size_t Source;   // index into ConvertMedia()
    uint8_t Flags;   // bit 0: MP3, bit 1: whole
    // 16-bit fields, so a time is at most 65535 ms. Each is written low byte first.
    uint16_t StartMs;
    uint16_t EndMs;
};

// For example, mp4-to-mp3-late sets bit 0 on source 0, so MP4 media goes to MP3. avi-past-end's
// 2000 ms end lies past the 0.5 s every source lasts.
const std::vector<TSpanSeed> SpanSeeds = {
    {"mp4-span", 0, 0, 100, 300},      {"mp4-empty", 0, 0, 200, 200},   {"mkv-open-end", 1, 0, 250, 0},
    {"avi-past-end", 2, 0, 400, 2000}, {"ts-whole", 3, 2, 0, 0},         {"mp3-span", 4, 1, 50, 150},
    {"wav-to-mp3-empty", 5, 1, 0, 0},  {"mp4-to-mp3-late", 0, 1, 450, 460},
};

// What the player is mostly given: pictures with sound, pictures alone (stepped), sound
// alone (the waveform), a stream on its side, and a file that states no duration.
std::vector<TSeedMedia> PlayerMedia()
{
    std::vector<TSeedMedia> m = {
        {"video.mp4", Small("mp4", "mpeg4", {"aac"})},
        {"silent.mkv", Small("matroska", "mpeg4", {})},
        {"video.avi", Small("avi", "mjpeg", {"pcm_s16le"})},
        {"video.ts", Small("mpegts", "mpeg2video", {"mp2"})},
        {"tone.mp3", Small("mp3", "", {"libmp3lame"})},
        {"no-duration.mkv", Small("matroska", "mpeg4", {"libmp3lame"})},
        {"turned.mp4", Small("mp4", "mpeg4", {"aac"})},
    };
    m[0].Recipe.BFrames = 2;
    m[6].Recipe.Rotation = 90;
    m[5].Recipe.NoDuration = true;
    return m;
}

// Step texts for the options target: one step a line, "i" opens the input, "i=a" the sound-only
// one, "o=EXT" an output and "j=EXT" one joined to the previous.
const std::vector<std::string> OptionTexts = {
    "t=1\nfs=100000\ni\nvcodec=mpeg4\nb=200k\no=mp4\n",
    "i=a\nar=22050\nac=1\nab=64k\no=mp3\n",
    "i\ns=320x240\nr=15\naspect=4:3\npix_fmt=yuv420p\no=avi\n",
    "i\ncroptop=8\ncropleft=8\npadbottom=8\npadright=8\npadcolor=FF0000\no=mp4\n",
    "i\ni=a\nmap=0:0\nmap=1:0\nmetadata=title=x\nmap_meta_data=0:0\no=mkv\n",
    "i\nvcodec=copy\nacodec=copy\nvbsf=dump_extra\no=mkv\n",
    "i\ntarget=pal-vcd\no=mpg\n",
    "i\nss=0.5\nt=0.2\nvframes=3\naframes=4\no=mp4\nj=mp4\n",
    "i\nvn\nacodec=libmp3lame\nasync=1\no=mp3\nan\nvcodec=mjpeg\nqscale=3\no=avi\n",
    "i\nvfilters=scale=32:24\nvsync=2\no=mp4\n",
    "i\ng=12\nbf=2\nqmin=2\nqmax=31\nflags=+global_header\no=mp4\n",
    "i\nnewvideo\nnewaudio\no=mkv\nnewaudio\n",
    "itsoffset=1\nitsscale=2\ni\ntimestamp=2009-05-01 10:00:00\no=mov\n",
    "i\nintra_matrix=8,16,19,22,26,27,29,34\nrc_override=0,10,2/11,20,-5\ndc=9\no=mp4\n",
    "i\nsample_fmt=s16\nvol=512\ntvstd=pal\no=wav\n",
    "f=mp4\ni\nf=matroska\no=out\n",
};

// Each text goes to both the cut-range reader and the option-text reader. The first two are range
// lists with spaces, tabs and open ends. The others are option lines with CRLF, lone CR and
// control bytes.
const std::vector<std::string> JobOptionTexts = {
    "0-1000,2000-3000",
    " 500 - 1500 ,\t2500-2600 , -20,30-",
    "b=200k\r\nnewvideo\nab=64k\n",
    "t=1\nss=0.5\nvcodec=mpeg4\nnewaudio\r\nacodec=aac\n",
    "\x01\x02 s=160x120\r\rr=25\n",
};

// Cut lists that use escaped quotes and backslashes, a surrogate pair, null values, an unknown
// member, an empty span list, a span without an end, and one whose start equals its end.
const std::vector<std::string> CutListTexts = {
    "{\n  \"ondrix-cuts\": 1,\n  \"format\": \"mp4\",\n  \"joined\": true,\n  \"files\": [\n    {\n"
    "      \"path\": \"clip.mp4\",\n      \"spans\": [\n        { \"start\": 1000, \"end\": 2500, \"name\": \"intro\" },\n"
    "        { \"start\": 40000 }\n      ]\n    }\n  ]\n}\n",
    "{\"ondrix-cuts\":1,\"format\":\"mp3\",\"joined\":false,\"files\":[{\"path\":\"/abs/a\\u00e9.mkv\",\"spans\":[]},"
    "{\"path\":\"../up.avi\",\"spans\":[{\"start\":0,\"end\":null,\"name\":null,\"x\":[1e3,-2.5,{}]}]}]}",
    "{\"ondrix-cuts\":1,\"files\":[{\"path\":\"a\\\"b\\\\c\\ud83d\\ude00\",\"spans\":[{\"start\":5,\"end\":6}]}]}",
    "{\"ondrix-cuts\": 1, \"files\": [{\"path\": \"a\", \"spans\": [{\"start\": 9, \"end\": 9}]}]}",
};

// Returns the stream's state after the write, so a failed open and a failed write both give false.
bool WriteText(const std::filesystem::path& Path, const std::string& Text)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << Text;
    return static_cast<bool>(out);
}

// A recipe that MakeMedia throws for is reported and skipped. The count lets the caller reject a
// target left with no medium.
int MakeAll(const std::string& Folder, const char* Target, const std::vector<TSeedMedia>& Media)
{
    const std::filesystem::path dir = std::filesystem::path(Folder) / Target;
    std::filesystem::create_directories(dir);
    int made = 0;
    for (const TSeedMedia& m : Media) {
        try {
            MakeMedia(m.Recipe, (dir / m.Name).string());
            ++made;
        } catch (const std::exception& e) {
            std::cerr << "seed left out: " << e.what() << "\n";
        }
    }
    return made;
}

// Files are named seed-0, seed-1 and so on, in the list's order. The first failed write stops the
// rest and returns false.
bool WriteAll(const std::string& Folder, const char* Target, const std::vector<std::string>& Texts)
{
    const std::filesystem::path dir = std::filesystem::path(Folder) / Target;
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < Texts.size(); ++i)
        if (!WriteText(dir / ("seed-" + std::to_string(i)), Texts[i]))
            return false;
    return true;
}

// Each ConvertMedia source is made in the trim folder, read back into memory and deleted. Then
// each span seed is written as a 5-byte header followed by its source's bytes.
bool MakeSpanSeeds(const std::string& Folder)
{
    const std::filesystem::path dir = std::filesystem::path(Folder) / "trim";
    std::filesystem::create_directories(dir);
    const std::vector<TSeedMedia> media = ConvertMedia();
    std::vector<std::string> sources(media.size());
    for (size_t i = 0; i < media.size(); ++i) {
        const std::filesystem::path path = dir / ("source-" + std::string(media[i].Name));
        try {
            MakeMedia(media[i].Recipe, path.string());
            std::ifstream in(path, std::ios::binary);
            sources[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception& e) {
            std::cerr << "seed left out: " << e.what() << "\n";
        }
        // Runs whether or not MakeMedia threw, so only the span seeds stay in the folder; a file
        // that was never made is not an error here.
        std::filesystem::remove(path);
    }
    int made = 0;
    for (const TSpanSeed& s : SpanSeeds) {
        // A source that could not be made leaves an empty string, and its seeds are skipped.
        if (sources[s.Source].empty())
            continue;
        std::string bytes;
        // Header layout: byte 0 holds Flags, bytes 1-2 StartMs and bytes 3-4 EndMs, low byte
        // first. For mp4-span, 100 gives 100, 0 and 300 gives 44, 1.
        bytes += static_cast<char>(s.Flags);
        bytes += static_cast<char>(s.StartMs & 0xFF);
        bytes += static_cast<char>(s.StartMs >> 8);
        bytes += static_cast<char>(s.EndMs & 0xFF);
        bytes += static_cast<char>(s.EndMs >> 8);
        if (!WriteText(dir / s.Name, bytes + sources[s.Source]))
            return false;
        ++made;
    }
    // True only when at least one span seed was written.
    return made > 0;
}

} // namespace

int main(int argc, char** argv)
{
    TMediaStartup startup;
    if (argc != 2) {
        std::cerr << "usage: ondrix-fuzz-seeds DIR\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The libraries must be loaded before any MakeMedia call.
    LoadFuzzLibraries();
    try {
        // A target without a single medium would fuzz from nothing; that is an error.
        if (MakeAll(folder, "probe", ProbeMedia()) == 0 || MakeAll(folder, "convert", ConvertMedia()) == 0 ||
            MakeAll(folder, "player", PlayerMedia()) == 0 || !MakeSpanSeeds(folder))
            return 1;
        if (!WriteAll(folder, "options", OptionTexts) || !WriteAll(folder, "joboptions", JobOptionTexts) ||
            !WriteAll(folder, "cutlist", CutListTexts)) {
            std::cerr << "cannot write the option seeds into " << folder << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
