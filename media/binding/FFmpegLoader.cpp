/*
 * Maps each media library by a file name built from a fixed table and binds its entry points
 * through that table's Bind function. A status table, indexed by library identifier, keeps each
 * library's handle and bound flag. LoadLibraries passes a requested set to LoadOne in identifier
 * order and, on the first failure, takes back only what that request newly loaded. The folder, the
 * last error text and the log callback are process-wide globals that every later load reads.
 */
#include "media/binding/FFmpegLoader.h"

#include <array>
#include <cassert>
#include <cmath>
#include <climits>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVDeviceStubs.h"
#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/binding/SwResampleStubs.h"
#include "media/binding/SwScaleStubs.h"
#include "media/binding/libsdl.h"
#include "platform/FileSystem.h"
#include "platform/ModuleSearch.h"

namespace {

// One row per library in enum order, so Items[Library] is that library's row; a suffix replaces
// the ".so.<major>" ending.
const std::array<TLibraryItem, LibraryCount> Items = {{
    {libAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, nullptr, BindAVCodec, UnbindAVCodec},
    {libAVDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR, nullptr, BindAVDevice, UnbindAVDevice},
    {libAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR, nullptr, BindAVFilter, UnbindAVFilter},
    {libAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR, nullptr, BindAVFormat, UnbindAVFormat},
    {libAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR, nullptr, BindAVUtil, UnbindAVUtil},
    {libSwScale, "swscale", LIBSWSCALE_VERSION_MAJOR, nullptr, BindSwScale, UnbindSwScale},
    {libSwResample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR, nullptr, BindSwResample, UnbindSwResample},
    {libMyUtil, "myutil", -1, ".so", BindMyUtil, UnbindMyUtil},
    {libSDL, "SDL", -1, "-1.2.so.0", BindSDL, UnbindSDL},
}};

// Also in enum order. Handle is set once the module is mapped; Loaded is set once every one of its
// names is bound.
std::array<TLibraryStatus, LibraryCount> Status = {{
    {libAVCodec}, {libAVDevice}, {libAVFilter}, {libAVFormat}, {libAVUtil},
    {libSwScale}, {libSwResample}, {libMyUtil}, {libSDL},
}};

TPathFileName g_libraryPath;
// Only a failed LoadOne writes it, so it still holds the previous failure after a later success.
std::string g_lastErrorText;
TLibraryLogCallback g_logCallback = nullptr;

// Loads a module by its full name: the first copy found in the folder (when one is
// given), the current folder or a PATH entry. Nothing of the process's current folder or
// environment changes, so other threads may read them while a library loads.
// Loaded names the file that was tried last.
TModuleHandle LoadModuleFrom(const TPathFileName& Folder, const TPathFileName& Name, TPathFileName& Loaded,
                             std::string& Error)
{
    Loaded = FindModuleFile(Name, Folder);
    if (!Loaded.empty())
        return LoadModule(WideToUtf8(Loaded), Error);
    Loaded = Folder + Name;
    // Found nowhere: a named folder gives the error of its own copy, never the system's
    // copies behind its back; without one the system's search has the last word.
    if (Folder.empty())
        return LoadModule(WideToUtf8(Name), Error);
    // Loaded keeps Folder + Name as given, while the load itself uses the expanded folder with a
    // trailing separator.
    return LoadModule(WideToUtf8(IncludeTrailingBackslash(ExpandFileName(Folder)) + Name), Error);
}

} // namespace

TFFmpegLoader& FFmpegLoader()
{
    static TFFmpegLoader loader;
    return loader;
}

std::recursive_mutex& LibraryLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void SetLibraryLogCallback(TLibraryLogCallback Callback)
{
    g_logCallback = Callback;
    // Installed at once only when libavutil is bound; otherwise LoadOne installs it later. A null
    // Callback is only stored.
    if (Callback && FFmpegLoader().IsLoaded(libAVUtil))
        av::av_log_set_callback(Callback);
}

const TLibraryItem& TFFmpegLoader::Item(TLibraryId Library)
{
    return Items[Library];
}

TPathFileName TFFmpegLoader::LibraryFileName(TLibraryId Library)
{
    const TLibraryItem& item = Items[Library];
    // Example: libMyUtil gives "lib" + "myutil" + ".so"; libAVCodec has no suffix, so it gives
    // "libavcodec.so." followed by its major version.
    std::string name = std::string("lib") + item.Name;
    if (item.FileSuffix)
        name += item.FileSuffix;
    else
        name += ".so." + std::to_string(item.Version);
    return Utf8ToWide(name);
}

void TFFmpegLoader::SetLibraryPath(const TPathFileName& Folder)
{
    g_libraryPath = Folder;
}

TPathFileName TFFmpegLoader::LibraryPath() const
{
    return g_libraryPath;
}

std::string TFFmpegLoader::LastErrorText() const
{
    return g_lastErrorText;
}

bool TFFmpegLoader::IsLoaded(TLibraryId Library) const
{
    return Status[Library].Handle != nullptr && Status[Library].Loaded;
}

bool TFFmpegLoader::AllLoaded(TLibrarySet Libraries) const
{
    for (int i = 0; i < LibraryCount; ++i)
        if (Libraries.Contains(TLibraryId(i)) && !IsLoaded(TLibraryId(i)))
            return false;
    return true;
}

bool TFFmpegLoader::LoadLibraries(TLibrarySet Libraries)
{
    assert(!Libraries.Empty() && "an empty library request is a programming error");
    // What an earlier request loaded may be in use by live objects (a probe holding a
    // file); a failed request takes back only what it loaded itself.
    bool loadedBefore[LibraryCount];
    // Taken before any load, so the rollback below can tell this request's loads from earlier
    // ones.
    for (int i = 0; i < LibraryCount; ++i)
        loadedBefore[i] = IsLoaded(TLibraryId(i));
    for (int i = 0; i < LibraryCount; ++i) {
        if (Libraries.Contains(TLibraryId(i)) && !LoadOne(TLibraryId(i))) {
            // Example: asking for codec, format and util, with util already loaded and format
            // failing, unloads codec and keeps util.
            for (int k = 0; k < LibraryCount; ++k)
                if (Libraries.Contains(TLibraryId(k)) && !loadedBefore[k])
                    UnloadOne(TLibraryId(k));
            return false;
        }
    }
    return true;
}

void TFFmpegLoader::UnloadLibraries(TLibrarySet Libraries)
{
    for (int i = 0; i < LibraryCount; ++i)
        if (Libraries.Contains(TLibraryId(i)))
            UnloadOne(TLibraryId(i));
}

bool TFFmpegLoader::LoadOne(TLibraryId Library)
{
    TLibraryStatus& st = Status[Library];
    const TPathFileName fileName = LibraryFileName(Library);
    if (!st.Handle) {
        TPathFileName folder = ExtractFilePath(fileName);
        const TPathFileName bare = ExtractFileName(fileName);
        if (folder.empty() && !g_libraryPath.empty())
            folder = IncludeTrailingBackslash(g_libraryPath);
        std::string error;
        TPathFileName loaded;
        TModuleHandle h = LoadModuleFrom(folder, bare, loaded, error);
        if (!h) {
            g_lastErrorText = Format("Load library %s error: %s", {WideToUtf8(folder + bare), TrimSystemMessage(error)});
            return false;
        }
        st.Handle = h;
        // Called before binding, with the path actually loaded, so an observer also sees modules
        // whose binding then fails.
        if (OnModuleLoad)
            OnModuleLoad(Library, loaded);
    }
    if (!st.Loaded) {
        try {
            // Bind throws at the first missing name; the catch keeps that text as the last error.
            Items[Library].Bind(ExtractFileName(fileName), st.Handle);
            st.Loaded = true;
        } catch (const ELoaderError& e) {
            g_lastErrorText = e.what();
        }
    }
    if (!st.Loaded)
        UnloadOne(Library);
    if (st.Loaded && Library == libAVUtil && g_logCallback)
        av::av_log_set_callback(g_logCallback);
    return st.Loaded;
}

void TFFmpegLoader::UnloadOne(TLibraryId Library)
{
    TLibraryStatus& st = Status[Library];
    if (st.Loaded) {
        Items[Library].Unbind();
        st.Loaded = false;
    }
    if (st.Handle) {
        FreeModule(st.Handle);
        st.Handle = nullptr;
    }
}

void FreePacket(AVPacket* Packet)
{
    if (Packet && av::av_packet_unref)
        av::av_packet_unref(Packet);
}

AVRational DoubleToRational(double D, int Max)
{
    AVRational a{0, 1};
    // NaN gives 0/0, and magnitudes past INT_MAX give a signed 1/0.
    if (std::isnan(D))
        return AVRational{0, 0};
    if (std::fabs(D) > static_cast<double>(INT_MAX) + 3.0)
        return AVRational{D < 0 ? -1 : 1, 0};
    int exponent = 0;
    std::frexp(D, &exponent);
    exponent = exponent - 1 > 0 ? exponent - 1 : 0;
    // The denominator shrinks as D grows, so D * den stays near 2^61, inside int64. D = 0.5 gives
    // exponent 0, den 2^61 and numerator 2^60, which reduce to 1/2; D = 1000 gives exponent 10 and
    // den 2^52.
    const int64_t den = int64_t(1) << (61 - exponent);
    av::av_reduce(&a.num, &a.den, std::llrint(D * static_cast<double>(den)), den, Max);
    if ((!a.num || !a.den) && D != 0 && Max > 0 && Max < INT_MAX)
        av::av_reduce(&a.num, &a.den, std::llrint(D * static_cast<double>(den)), den, INT_MAX);
    return a;
}
