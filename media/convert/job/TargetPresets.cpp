/*
 * Keeps the disc and tape targets as one constant table and finds a row by its name with a linear
 * search. The norm's frame rate and group size come from two small functions, since they depend on
 * the norm rather than on the row.
 */
#include "media/convert/job/TargetPresets.h"

#include <cstring>

namespace {

// Minimum, maximum and average video rate are the same value, so VCD video is coded at a constant
// rate.
constexpr TTargetOption VcdOptions[] = {
    {"b", "1150000"}, {"maxrate", "1150000"}, {"minrate", "1150000"}, {"bufsize", "327680"},
    {"ab", "224000"}, {"packetsize", "2324"}, {"muxrate", "1411200"},
};
constexpr TTargetOption SvcdOptions[] = {
    {"b", "2040000"}, {"maxrate", "2516000"}, {"minrate", "0"}, {"bufsize", "1835008"},
    {"ab", "224000"}, {"packetsize", "2324"},
};
// A flag of the codec once, an option of the MPEG-2 encoder today.
constexpr TTargetOption SvcdEncoder[] = {{"scan_offset", "1"}};
constexpr TTargetOption DvdOptions[] = {
    {"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"},
    {"packetsize", "2048"}, {"muxrate", "10080000"}, {"ab", "448000"},
};

// Fields follow TTargetPreset's order, and an empty span means no options of that kind. Both dv
// rows leave the codecs as asked and set no group size.
constexpr TTargetPreset Presets[] = {
    {"vcd", "mpeg1video", "mp2", "vcd", "352x288", "352x240", nullptr, nullptr, true, VcdOptions, {}, 44100,
     tcStereo, 0.44f, "4:3"},
    {"svcd", "mpeg2video", "mp2", "svcd", "480x576", "480x480", nullptr, nullptr, true, SvcdOptions, SvcdEncoder,
     44100, tcAtLeastStereo, -1.0f, "4:3"},
    {"dvd", "mpeg2video", "ac3", "dvd", "720x576", "720x480", nullptr, nullptr, true, DvdOptions, {}, 48000,
     tcAtLeastStereo, -1.0f, "16:9"},
    {"dv", nullptr, nullptr, "dv", "720x576", "720x480", "yuv420p", "yuv411p", false, {}, {}, 48000, tcStereo,
     -1.0f, nullptr},
    {"dv50", nullptr, nullptr, "dv", "720x576", "720x480", "yuv422p", "yuv422p", false, {}, {}, 48000, tcStereo,
     -1.0f, nullptr},
};

} // namespace

const TTargetPreset* FindTargetPreset(const char* Type)
{
    // Type must not be null, since it goes straight to strcmp. The first row with that name wins.
    for (const TTargetPreset& p : Presets)
        if (std::strcmp(p.Type, Type) == 0)
            return &p;
    return nullptr;
}

const char* TargetFrameRate(TTargetNorm Norm)
{
    // Any norm other than PAL or NTSC, which here means tnFILM, gets 24000/1001.
    return Norm == tnPAL ? "25" : Norm == tnNTSC ? "30000/1001" : "24000/1001";
}

const char* TargetGroupSize(TTargetNorm Norm)
{
    // NTSC and film both take 18.
    return Norm == tnPAL ? "15" : "18";
}
