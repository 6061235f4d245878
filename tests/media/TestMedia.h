#pragma once
// Media for the tests, made at test time through the media libraries: synthetic pictures
// and tones encoded with the codecs the loaded libraries offer. Pictures can carry their
// frame number and tones can step their pitch each second, so a test can tell from
// decoded output which part of the source it came from.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "media/binding/LibAV.h"

struct TMediaRecipe {
    // Muxer short name ("mp4", "matroska", "avi", "mp3", "wav", "ipod" ...); empty: chosen
    // from the file name's extension.
    std::string Format;

    // Video; an empty codec name makes no video stream.
    std::string VideoCodec = "mpeg4";
    int Width = 160;
    int Height = 120;
    int Fps = 25;
    int FpsDenominator = 1;       // the rate is Fps / FpsDenominator (30000 / 1001: NTSC's 29.97)
    int GopSize = 12;
    int BFrames = 0;              // pictures coded out of order between references
    int64_t VideoBitRate = 0;     // 0: enough for the picture size
    bool FrameNumbered = false;   // each picture shows its frame number (see ReadFrameNumber)
    // The pictures' format (an AVPixelFormat, planar YUV); -1: the encoder's first such.
    int PixelFormat = -1;
    // Options of the video encoder by the encoder's own names (libx264: {"x264-params",
    // "open-gop=1"}), set before it opens.
    std::vector<std::pair<std::string, std::string>> VideoOptions;
    // A display matrix on the video stream: the pictures are to be turned Rotation degrees
    // clockwise (0, 90, 180, 270), then mirrored left to right when Mirrored, to stand
    // upright. Width x Height is the stored size; the pictures are drawn so that turned as
    // the matrix says they read as unturned ones do (the frame number upright at the top).
    int Rotation = 0;
    bool Mirrored = false;
    // The pictures' sample aspect (width of a sample over its height) stated by the encoder
    // and the stream; 0: none stated.
    int SampleAspectNum = 0;
    int SampleAspectDen = 1;
    // A variable rate: the pictures last these many milliseconds in turn (on a 1 ms time
    // base; Fps stays the nominal rate); empty: 1 / Fps each.
    std::vector<int> FrameMs;
    // Instead of the usual pictures: a white bar that crosses the picture fast over a
    // vertical ramp, above a band of one-row stripes at the bottom quarter that scroll a
    // row each picture (detail a deinterlacer washes out). Frame numbers are not drawn.
    bool Bar = false;
    // The pictures are coded interlaced, top field first (interlaced DCT and motion
    // estimation, the stream's field order set); the bar pictures are then woven from two
    // fields half a picture apart in time, as a TV camera takes them: the even rows show
    // the bar where it is at the picture's time, the odd rows where it is half a picture on.
    bool Interlaced = false;
    // With Interlaced: the woven pictures are coded as progressive ones, and only the
    // stream's field order says they are interlaced (as a container may say it of a codec
    // that cannot).
    bool FieldOrderOnly = false;
    // Instead of the usual pictures: a scene that looks filmed, a sky over hills whose
    // colours drift with the time of day and a ball that bounces across (no frame numbers).
    bool Scene = false;

    // One audio stream per codec name, in this order; stream k sounds ToneHz + 220 * k.
    std::vector<std::string> AudioCodecs = {"aac"};
    int SampleRate = 44100;
    int Channels = 2;             // the layout is the usual one for the count
    int64_t AudioBitRate = 0;     // 0: a usual rate for the codec and channel count
    int ToneHz = 440;
    bool PitchSteps = false;      // the tone follows ToneFrequency(second) instead
    // Stretches [from, to) in seconds where every sound stream is silent (no dither
    // either): sample values of exactly zero.
    std::vector<std::pair<double, double>> Silences;
    // Instead of the tone: a voice-like sound, a pitch of about 150 Hz with its harmonics
    // in syllables of about a quarter second, grouped into words by short gaps (exact
    // zeros), so a waveform looks like speech; Silences still hold.
    bool Speech = false;
    // Triangular dither of this many bits under the tone, the noise floor that sound
    // mastered to that depth carries (16: a CD); 0: the tone alone, with no noise at all.
    int DitherBits = 0;

    // Subtitles ("subrip", "ass"); empty: none. One line each second.
    std::string SubtitleCodec;
    bool SubtitleFirst = false;   // the subtitle stream comes before every other stream

    double Duration = 3.0;        // seconds
    // Seconds of sound when the sound stream is to end before the pictures; 0: the
    // sound lasts Duration like the rest.
    double SoundDuration = 0;
    // Container tags in the libraries' names: title, artist, album, genre, comment,
    // copyright, date, track.
    std::vector<std::pair<std::string, std::string>> Tags;
    // Tags of the audio streams (language, title), one list per stream in order; a stream
    // past the end has none.
    std::vector<std::vector<std::pair<std::string, std::string>>> AudioTags;
    // Written as a stream that cannot seek, so the muxer records no duration (for
    // "matroska" the file then opens with an unknown duration).
    bool NoDuration = false;
};

// Writes the file (UTF-8 path) and returns the path; throws std::runtime_error naming
// the file and the step that failed. Loads the libraries from the executable's LibAV
// folder when they are not loaded yet.
std::string MakeMedia(const TMediaRecipe& Media, const std::string& Path);

// Rewrites, in place, the times in the packet headers of the video stream (stream id
// 0xE0) of an MPEG-TS file: Edit gets each header's number (from 0) and its presentation
// and decoding times (90 kHz ticks; the decoding time is -1 in a header that carries
// none, and stays so) and may change them. Muxers refuse times that are out of order; a
// file edited here holds them as a broken recorder could have left them. Returns the
// number of headers seen; throws std::runtime_error naming the file when it cannot be
// read or written, or a time is outside 0 .. 2^33 - 1.
using TPesTimeEdit = std::function<void(int Number, int64_t& Pts, int64_t& Dts)>;
int EditTransportStreamTimes(const std::string& Path, const TPesTimeEdit& Edit);

// A clip for trimming and speed measurements: frame-numbered pictures, a pitch that steps
// each second, MPEG-4 and MP3 (the program's own output pair), no tags.
TMediaRecipe ClipRecipe(double Duration, int Width = 320, int Height = 240, int Fps = 25, int GopSize = 12);

// ClipRecipe(Duration, 320, 180) stored on its side: a portrait phone clip whose display
// matrix turns it Rotation degrees clockwise (then mirrors it) to stand upright.
TMediaRecipe TurnedClipRecipe(int Rotation, bool Mirrored = false, double Duration = 2);

// A TV recording: MPEG-2 and MP2 in MPEG-TS, 320 x 240 at 25 pictures a second, the bar
// pictures (see TMediaRecipe::Bar), interlaced or progressive.
TMediaRecipe BarClipRecipe(bool Interlaced, double Duration = 2);

// How much the rows of a picture's luma comb: the mean absolute difference between
// neighbouring rows over that between rows two apart, from row First to row Last
// (excluded). Two fields of different times make neighbours differ far more than rows of
// one field (well above 1); a progressive picture of smooth content stays near or below 1.
double CombRatio(const AVFrame* Frame, int First, int Last);
// The same on raw luma rows.
double CombRatio(const uint8_t* Data, int Stride, int Width, int First, int Last);

// The time in milliseconds of picture Index of a recipe with FrameMs.
int64_t VariableFrameTime(const TMediaRecipe& Media, int Index);

enum class TFixtureId {
    VideoMp4,          // video.mp4: mpeg4 160x120 25 fps + aac 44100 stereo, 3 s, FixtureTags()
    VideoMp4Mp3,       // video-mp3.mp4: mpeg4 + libmp3lame 44100 stereo, 3 s
    VideoMatroska,     // video.mkv: mpeg4 + aac, 3 s, FixtureTags()
    VideoAvi,          // video.avi: mpeg4 + libmp3lame, 3 s
    Mp3Tagged,         // tagged.mp3: libmp3lame 44100 stereo, 3 s, FixtureTags()
    Wav,               // tone.wav: pcm_s16le 44100 stereo, 3 s
    AudioOnly,         // audio.m4a: aac 44100 stereo, 3 s, no video
    TwoAudioStreams,   // two-audio.mkv: mpeg4 + aac (440 Hz) + libmp3lame (660 Hz), 3 s
    SubtitleFirst,     // subtitle-first.mkv: subrip (stream 0) + mpeg4 + aac, 3 s
    Surround51,        // surround.mkv: mpeg4 + ac3 48000 5.1, 3 s
    NoDuration,        // no-duration.mkv: mpeg4 + aac written unseekable: duration unknown
    TextAsMp4,         // text.mp4: plain text, not media
    CyrillicName,      // клип.mp4: as VideoMp4 without tags
    NumberedClip,      // numbered.mp4: ClipRecipe(5, 160, 120): frame-numbered, pitch steps
};

// The tags written into the tagged fixtures, in the libraries' names.
const std::vector<std::pair<std::string, std::string>>& FixtureTags();

// Path (UTF-8) of a fixture, made on first use into one folder per process and reused;
// the folder goes when the process exits.
const std::string& Fixture(TFixtureId Id);

// The frame number a picture carries, or -1 when it carries none. Works on the decoded
// frames of any planar YUV or grey format, at any size the picture was scaled to.
int ReadFrameNumber(const AVFrame* Frame);
// The same on raw rows: Step bytes from one pixel to the next, the first byte of each
// pixel is read (grey or any channel of black and white, e.g. 3 for 24-bit rows).
int ReadFrameNumber(const uint8_t* Data, int Stride, int Width, int Height, int Step);

// The pitch of a stepping tone during the given second of the file.
int ToneFrequency(int64_t Second);
// The pitch of a block of samples from its upward zero crossings, in Hz; 0 for silence.
double EstimatePitch(const float* Samples, size_t Count, int SampleRate);
// Appends one channel of a decoded audio frame, as floats in [-1, 1], whatever its
// sample format.
void AppendSamples(const AVFrame* Frame, int Channel, std::vector<float>& Out);
