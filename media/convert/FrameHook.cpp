#include "media/convert/FrameHook.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "media/binding/AVUtilStubs.h"
#include "platform/DynLib.h"
#include "platform/FileSystem.h"
#include "platform/ModuleSearch.h"

namespace {

// The libraries loaded for plug-ins, by the file they resolve to (names on this system
// differ by case, and one file may be reached through links). The list lives as long as
// the process and frees nothing: plug-ins are never unloaded.
class TLoadedLibraries {
public:
    TModuleHandle Find(const std::u16string& Key) const
    {
        for (const auto& item : FItems)
            if (item.first == Key)
                return item.second;
        return nullptr;
    }
    void Add(const std::u16string& Key, TModuleHandle Handle) { FItems.emplace_back(Key, Handle); }

    // Held for a whole add, so that two jobs adding one plug-in load it once.
    std::mutex Lock;

private:
    std::vector<std::pair<std::u16string, TModuleHandle>> FItems;
};

TLoadedLibraries& LoadedLibraries()
{
    static TLoadedLibraries* list = new TLoadedLibraries;   // outlives every job
    return *list;
}

// The name to load: a name with a folder is made absolute (a relative folder is the
// current one's); a bare name is looked for in the current folder and on PATH, and left
// to the system's search when neither holds it. Only full names are built, so the
// process's current folder and environment stay as they are.
std::u16string PlugInFileName(const std::u16string& Path)
{
    if (!ExtractFilePath(Path).empty())
        return ExpandFileName(Path);
    const std::u16string found = FindModuleFile(Path, {});
    return found.empty() ? Path : found;
}

template <class TFn>
TFn Symbol(TModuleHandle Handle, const char* Name)
{
    std::string ignored;
    return reinterpret_cast<TFn>(ModuleSymbol(Handle, Name, ignored));
}

} // namespace

THookChain::~THookChain()
{
    FrameHookRelease(*this);
}

int THookChain::Count() const
{
    int n = 0;
    for (const THookNode* node = First; node; node = node->Next)
        ++n;
    return n;
}

int FrameHookAdd(THookChain& Chain, int ArgCount, char* Args[])
{
    if (ArgCount < 1)
        return -2;
    TLoadedLibraries& libraries = LoadedLibraries();
    std::lock_guard<std::mutex> guard(libraries.Lock);

    // The command holds the plug-in's name as the bytes on disk, not as text of the
    // locale's character set: read through that set, a name in another one (UTF-8 under
    // Latin-1, Latin-1 under UTF-8) would reach dlopen as a different file.
    const std::u16string file = PlugInFileName(SystemFileNameToWide(Args[0]));
    // A name left to the system's search has no file to resolve; it is its own key.
    const std::u16string resolved = ResolvedFileName(file);
    const std::u16string& key = resolved.empty() ? file : resolved;
    TModuleHandle handle = libraries.Find(key);
    if (!handle) {
        std::string error;
        handle = LoadModule(SystemFileName(file), error);
        if (!handle) {
            av::av_log(nullptr, 0, "%s\n", error.c_str());
            return -1;
        }
        libraries.Add(key, handle);
    }

    std::unique_ptr<THookNode> node(new (std::nothrow) THookNode);
    if (!node)
        return -12;
    node->Configure = Symbol<FrameHookConfigureFn>(handle, "Configure");
    node->Process = Symbol<FrameHookProcessFn>(handle, "Process");
    node->Release = Symbol<FrameHookReleaseFn>(handle, "Release");

    if (!node->Process) {
        av::av_log(nullptr, 0, "Failed to find Process entrypoint in %s\n", Args[0]);
        return -2;
    }
    if (!node->Configure && ArgCount > 1) {
        av::av_log(nullptr, 0, "Failed to find Configure entrypoint in %s\n", Args[0]);
        return -2;
    }
    if (node->Configure && node->Configure(&node->Context, ArgCount, Args, FRAME_HOOK_LAST_ARG_SLOT) != 0) {
        av::av_log(nullptr, 0, "Failed to Configure %s\n", Args[0]);
        return -22;
    }

    THookNode** last = &Chain.First;
    while (*last)
        last = &(*last)->Next;
    *last = node.release();
    return 0;
}

void FrameHookProcess(const THookChain& Chain, uint8_t** Data, int* LineSize, int PixelFormat, int Width,
                      int Height, int64_t Pts)
{
    if (!Chain.First)
        return;
    FrameHookPicture picture;
    for (int i = 0; i < 4; ++i) {
        picture.data[i] = Data[i];
        picture.linesize[i] = LineSize[i];
    }
    for (const THookNode* node = Chain.First; node; node = node->Next)
        node->Process(node->Context, &picture, PixelFormat, Width, Height, Pts);
    for (int i = 0; i < 4; ++i) {
        Data[i] = picture.data[i];
        LineSize[i] = picture.linesize[i];
    }
}

void FrameHookRelease(THookChain& Chain)
{
    THookNode* node = Chain.First;
    Chain.First = nullptr;
    while (node) {
        std::unique_ptr<THookNode> current(node);
        node = node->Next;
        if (current->Release)
            current->Release(current->Context);
    }
}
