#pragma once
// What joined spans must hold, for the command line's saves and the window's alike: the
// pictures of each span one after the other, and the sound running on across every join.
// Each check returns what is wrong, empty when nothing is, so that both test frameworks
// report it.
#include <string>
#include <vector>

#include "tests/convert/PlayedMedia.h"

// The clips' rate.
inline constexpr int SpanClipFps = 25;
// Where a step of the tone is found, against the picture it belongs to; a join that lost
// or doubled even a millisecond of sound moves every step after it by more.
inline constexpr double SpanStepPrecision = 0.001;
inline constexpr double OneMp3Frame = 1152.0 / 48000;

struct TPictureSpan {
    int First;   // the first picture's number
    int Count;
};

// The pictures of spans in order: their numbers one after another at 25 a second from 0.
std::string PicturesFault(const TPlayedStream& Video, const std::vector<TPictureSpan>& Spans);

// The sound of joined spans against their pictures: as long as the pictures, loud all the
// way (no silence at a join), and each step of the tone inside a span where that second's
// first picture shows.
std::string ContinuousSoundFault(const TPlayedMedia& Played, const std::vector<TPictureSpan>& Spans);
