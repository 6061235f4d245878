#pragma once
// The exact span of a file that the marks of a span select: the times of the pictures
// around each mark are read from the packets of the file's first video stream, so that
// a save can begin with the picture on show at the start mark, its sound with it, and
// end before the picture on show at the end mark.
#include "media/binding/LibAV.h"
#include "media/span/Span.h"

// The picture span of Span in the opened file (microseconds from the file's start time);
// for a file without pictures, or one whose pictures carry no times, the marks' own
// times. Moves the file's read position.
TSpanTimes ExactSpan(AVFormatContext* Context, const TSpan& Span);
