#pragma once
// Loads the media libraries from one folder at run time and binds their entry points.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>

#include "media/binding/LibAV.h"
#include "platform/DynLib.h"
#include "platform/WideText.h"

// Identifier order is also the order of loading.
enum TLibraryId { libAVCodec, libAVDevice, libAVFilter, libAVFormat, libAVUtil, libSwScale, libSwResample, libMyUtil, libSDL };
constexpr int LibraryCount = libSDL + 1;

class TLibrarySet {
public:
    constexpr TLibrarySet() = default;
    constexpr TLibrarySet(std::initializer_list<TLibraryId> Ids)
    {
        for (auto id : Ids)
            Bits |= 1u << id;
    }
    constexpr bool Contains(TLibraryId Id) const { return (Bits >> Id) & 1u; }
    constexpr bool Empty() const { return Bits == 0; }
    constexpr bool operator==(const TLibrarySet&) const = default;

private:
    uint32_t Bits = 0;
};

inline constexpr TLibrarySet ConverterLibraries{libAVCodec, libAVFilter, libAVFormat, libAVUtil, libSwScale, libSwResample, libMyUtil};
inline constexpr TLibrarySet PlayerLibraries{libAVCodec, libAVFormat, libAVUtil, libSwScale, libSwResample, libMyUtil, libSDL};

struct TLibraryItem {
    TLibraryId Library;
    const char* Name;
    int Version;              // the major version in the file name, -1 for none
    const char* FileSuffix;   // what follows "lib" + Name
    void (*Bind)(const TPathFileName& FileName, TModuleHandle Handle);
    void (*Unbind)();
};

struct TLibraryStatus {
    TLibraryId Library;
    TModuleHandle Handle = nullptr;
    bool Loaded = false;
};

// The media libraries' log function, installed each time libavutil has been loaded.
using TLibraryLogCallback = void (*)(void* Avcl, int Level, const char* Fmt, va_list Args);

class TFFmpegLoader {
public:
    void SetLibraryPath(const TPathFileName& Folder);
    TPathFileName LibraryPath() const;
    bool LoadLibraries(TLibrarySet Libraries);
    void UnloadLibraries(TLibrarySet Libraries);
    bool IsLoaded(TLibraryId Library) const;
    bool AllLoaded(TLibrarySet Libraries) const;
    std::string LastErrorText() const;

    static const TLibraryItem& Item(TLibraryId Library);
    // "lib<name>.so.<major>", "libmyutil.so", "libSDL-1.2.so.0".
    static TPathFileName LibraryFileName(TLibraryId Library);

    // Observes every module the loader maps into memory (tests count loads with it).
    std::function<void(TLibraryId Library, const TPathFileName& FileName)> OnModuleLoad;

private:
    bool LoadOne(TLibraryId Library);
    void UnloadOne(TLibraryId Library);
};

TFFmpegLoader& FFmpegLoader();

// Held around codec opening and closing and the engine's stream-information probing.
std::recursive_mutex& LibraryLock();

// The log function to install whenever libavutil loads (null: the library's own).
void SetLibraryLogCallback(TLibraryLogCallback Callback);

// Small helpers that the media headers define inline.
inline double RationalAsDouble(AVRational R) { return static_cast<double>(R.num) / static_cast<double>(R.den); }
void FreePacket(AVPacket* Packet);
inline int ClampInt(int A, int AMin, int AMax) { return A < AMin ? AMin : (A > AMax ? AMax : A); }
AVRational DoubleToRational(double D, int Max);
