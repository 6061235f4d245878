/*
 * Turns a smart-cut failure into a thrown ECut, adding the libraries' text when the code is
 * negative.
 */
#include "media/smartcut/CutFailure.h"

#include "media/binding/AVUtilStubs.h"

namespace smartcut {

namespace {

std::string LibraryText(int Code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av::av_strerror(Code, text, sizeof text);
    return text;
}

} // namespace

void Fail(const std::string& What, int Code)
{
    throw ECut(Code < 0 ? What + ": " + LibraryText(Code) : What);
}

} // namespace smartcut
