/*
 * Builds test audio: a ramp of 16-bit samples, their little-endian bytes, and a minimal PCM WAV
 * file made of a RIFF header, a 16-byte fmt chunk and a data chunk, written in one go.
 */
#include "tests/binding/WavFile.h"

#include <fstream>
#include <stdexcept>

namespace {

void Put16(std::string& B, uint16_t V)
{
    B += static_cast<char>(V & 0xFF);
    B += static_cast<char>(V >> 8);
}

void Put32(std::string& B, uint32_t V)
{
    Put16(B, static_cast<uint16_t>(V & 0xFFFF));
    Put16(B, static_cast<uint16_t>(V >> 16));
}

} // namespace

std::string SampleBytes(const std::vector<int16_t>& Samples)
{
    std::string b;
    for (int16_t s : Samples)
        Put16(b, static_cast<uint16_t>(s));
    return b;
}

std::vector<int16_t> RampSamples(size_t Count)
{
    std::vector<int16_t> s(Count);
    for (size_t i = 0; i < Count; ++i)
        s[i] = static_cast<int16_t>(static_cast<int>((i * 37) % 65536) - 32768);
    return s;
}

void WriteWav(const std::string& Path, int SampleRate, int Channels, const std::vector<int16_t>& Samples)
{
    const std::string data = SampleBytes(Samples);
    std::string b = "RIFF";
    // The RIFF size counts the 36 header bytes after it plus the data: 4 for WAVE, 24 for the fmt
    // chunk and 8 for the data chunk header.
    Put32(b, static_cast<uint32_t>(36 + data.size()));
    b += "WAVEfmt ";
    Put32(b, 16);
    Put16(b, 1);  // PCM
    Put16(b, static_cast<uint16_t>(Channels));
    Put32(b, static_cast<uint32_t>(SampleRate));
    Put32(b, static_cast<uint32_t>(SampleRate * Channels * 2));
    Put16(b, static_cast<uint16_t>(Channels * 2));
    Put16(b, 16);
    b += "data";
    Put32(b, static_cast<uint32_t>(data.size()));
    b += data;
    std::ofstream out(Path, std::ios::binary);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    // A failed open or write throws, so a test cannot go on with a missing or partial file.
    if (!out)
        throw std::runtime_error("cannot write " + Path);
}
