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

namespace {

std::u16string FoldCase(std::u16string S)
{
    for (auto& c : S)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return S;
}

// The libraries loaded for plug-ins, by the path they were first named with. The list
// lives as long as the process and frees nothing: plug-ins are never unloaded.
class TLoadedLibraries {
public:
    TModuleHandle Find(const std::u16string& Path) const
    {
        const std::u16string key = FoldCase(Path);
        for (const auto& item : FItems)
            if (item.first == key)
                return item.second;
        return nullptr;
    }
    void Add(const std::u16string& Path, TModuleHandle Handle) { FItems.emplace_back(FoldCase(Path), Handle); }

    // Held for a whole add: the list, the current directory and PATH are the process's.
    std::mutex Lock;

private:
    std::vector<std::pair<std::u16string, TModuleHandle>> FItems;
};

TLoadedLibraries& LoadedLibraries()
{
    static TLoadedLibraries* list = new TLoadedLibraries;   // outlives every job
    return *list;
}

bool ContainsNoCase(const std::u16string& Haystack, const std::u16string& Needle)
{
    return FoldCase(Haystack).find(FoldCase(Needle)) != std::u16string::npos;
}

// The library's folder is the current directory while it loads, so that whatever it
// opens by a relative name at load time is found beside it, and it goes in front of
// PATH once, for the programs and libraries it may start in turn. The directory is given
// back on every way out.
class TLoadFolder {
public:
    explicit TLoadFolder(const std::u16string& Path)
    {
        const std::u16string folder = ExtractFilePath(Path);
        if (folder.empty()) {
            FFullPath = Path;
            return;
        }
        // A relative folder means the current one, so resolve it before leaving that.
        const std::u16string full = ExpandFileName(folder);
        FFullPath = IncludeTrailingBackslash(full) + ExtractFileName(Path);
        FSavedDir = GetCurrentDir();
        FChanged = true;
        SetCurrentDir(full);

        std::u16string dir = full;
        if (dir.size() > 1 && dir.back() == u'/')
            dir.pop_back();
        const std::u16string path = GetEnvVar(u"PATH");
        if (!ContainsNoCase(path, dir))
            SetEnvVar(u"PATH", path.empty() ? dir : dir + u":" + path);
    }
    ~TLoadFolder()
    {
        if (FChanged)
            SetCurrentDir(FSavedDir);
    }
    TLoadFolder(const TLoadFolder&) = delete;
    TLoadFolder& operator=(const TLoadFolder&) = delete;

    // The name to load: the full path when a folder was given, else the bare name for
    // the system's search.
    const std::u16string& FullPath() const { return FFullPath; }

private:
    std::u16string FFullPath;
    std::u16string FSavedDir;
    bool FChanged = false;
};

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

    const std::u16string path = CodePageToWide(Args[0]);
    TLoadFolder folder(path);
    TModuleHandle handle = libraries.Find(path);
    if (!handle) {
        std::string error;
        handle = LoadModule(WideToUtf8(folder.FullPath()), error);
        if (!handle) {
            av::av_log(nullptr, 0, "%s\n", error.c_str());
            return -1;
        }
        libraries.Add(path, handle);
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
