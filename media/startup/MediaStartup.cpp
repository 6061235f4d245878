#include "media/startup/MediaStartup.h"

#include <mutex>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FFmpegLogger.h"
#include "media/binding/UnicodeProtocol.h"
#include "platform/FloatControl.h"

TMediaStartup::TMediaStartup()
{
    // The process-wide objects exist before anything can use them, and so outlive this one.
    FFmpegLoader();
    LibraryLock();
    LogList();
    LogReceivers();

    FSavedControlWord = GetFPUControlWord();
    // Every floating-point exception masked, extended precision, round to nearest.
    SetFPUControlWord(0x133F);
    // The loader installs the forwarding whenever libavutil loads, and now if it is loaded.
    SetLibraryLogCallback(LibraryLogCallback);
    RegisterUnicodeProtocol();
}

TMediaStartup::~TMediaStartup()
{
    // Messages logged during the rest of the exit go to the library's own output instead
    // of lists that are about to be freed; a callback in progress finishes first.
    SetLibraryLogCallback(nullptr);
    if (FFmpegLoader().IsLoaded(libAVUtil))
        av::av_log_set_callback(av::av_log_default_callback);
    { std::lock_guard<std::recursive_mutex> wait(LogReceivers().Lock()); }
    { std::lock_guard<std::recursive_mutex> wait(LibraryLock()); }
    SetFPUControlWord(FSavedControlWord);
}
