#pragma once
// A PCM WAV file written byte by byte, so the protocol tests need no encoder.
#include <cstdint>
#include <string>
#include <vector>

// 16-bit samples, interleaved; Path is UTF-8.
void WriteWav(const std::string& Path, int SampleRate, int Channels, const std::vector<int16_t>& Samples);
// A ramp of distinct values, so misplaced bytes show.
std::vector<int16_t> RampSamples(size_t Count);
// The samples as the bytes of the file's data chunk.
std::string SampleBytes(const std::vector<int16_t>& Samples);
