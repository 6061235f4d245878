// The file of an output: written under a work name beside its final one, closed by the
// last output that shares it, and given its final name only when it is whole and kept.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/job/OutputFile.h"
#include "media/convert/TextHelpers.h"
#include "media/probe/AVProbe.h"
#include "platform/FileSystem.h"
#include "platform/WorkFile.h"

// ---- The file of an output ----------------------------------------------------------------

namespace {

// Closes an output file and decides under which name, if any, it stays.
// Muxers that open their output again by its name (MP4's "+faststart" reads back what
// it wrote to move the index before the pictures) find the work file, which is where the
// output is until it is whole, not the final name.
struct TWorkFileIO {
    std::string Url;          // the context's own name
    std::string OpenedName;   // the work file's
    int (*DefaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
};

int OpenOutputAgain(AVFormatContext* S, AVIOContext** Pb, const char* Url, int Flags, AVDictionary** Options)
{
    const auto* io = static_cast<const TWorkFileIO*>(S->opaque);
    if (io && Url && io->Url == Url)
        return OpenMediaOutput(Pb, io->OpenedName.c_str(), Flags);
    return io && io->DefaultOpen ? io->DefaultOpen(S, Pb, Url, Flags, Options) : AVERROR(ENOSYS);
}

int CloseOutputAgain(AVFormatContext*, AVIOContext* Pb)
{
    // Either kind: the system's own files, or those the library opened.
    CloseMediaOutput(&Pb);
    return 0;
}

struct TOutputCloser {
    TPathFileName WorkName;
    std::shared_ptr<TWorkFolder> Folder;
    std::shared_ptr<TWorkFileIO> WorkIO;
    bool Complete = false;
    bool Keep = false;
    // The work file took its final name or went (once per file, joined outputs share it).
    mutable bool Settled = false;

    void DropWorkFile() const
    {
        // Through the held folder first: the name may no longer lead to it.
        if (!(Folder && DeleteFileIn(Folder->Handle, ExtractFileName(WorkName))))
            DeleteFile(WorkName);
    }

    std::string Settle(AVFormatContext* Ctx) const
    {
        if (Ctx->oformat && !(Ctx->oformat->flags & AVFMT_NOFILE) && Ctx->pb)
            CloseMediaOutput(&Ctx->pb);
        if (Settled || WorkName.empty())
            return {};
        Settled = true;
        const TPathFileName finalName = ContextFileName(Ctx);
        // A file that is not whole, or that its job dropped, must not take the place of
        // what the final name holds.
        if (!(Complete && Keep) || finalName.empty()) {
            DropWorkFile();
            return {};
        }
        const std::string shown = WideToUtf8(finalName);
        if (Folder && Folder->Handle >= 0 && !FolderIsAt(Folder->Handle, Folder->Path)) {
            DropWorkFile();
            return Format("Could not save '%s': its folder was moved or removed while it was written", {shown});
        }
        if (const int error = ReplaceFile(WorkName, finalName); error != 0) {
            DropWorkFile();
            return Format("Could not save '%s': %s", {shown, SystemErrorText(error)});
        }
        return {};
    }

    void operator()(AVFormatContext* Ctx) const
    {
        if (!WorkName.empty()) {
            Settle(Ctx);
        } else {
            if (Ctx->oformat && !(Ctx->oformat->flags & AVFMT_NOFILE) && Ctx->pb)
                CloseMediaOutput(&Ctx->pb);
            // A file that never received a byte is of no use to anybody. Only a plain
            // file: an output sent to a device (/dev/null) or a pipe also reads as empty,
            // and must not be unlinked.
            const TPathFileName finalName = ContextFileName(Ctx);
            if (!finalName.empty() && IsRegularFile(finalName) && FileSize(finalName) == 0)
                DeleteFile(finalName);
        }
        av::avformat_free_context(Ctx);
    }
};

} // namespace

TWorkFolder::TWorkFolder(const TPathFileName& APath) : Path(APath), Handle(OpenFolder(APath)) {}

TWorkFolder::~TWorkFolder()
{
    CloseFolder(Handle);
}

TOutputFileRef OwnOutputFile(AVFormatContext* Context, const TPathFileName& WorkName,
                             std::shared_ptr<TWorkFolder> Folder)
{
    TOutputCloser closer;
    closer.WorkName = WorkName;
    closer.Folder = std::move(Folder);
    if (!WorkName.empty() && !closer.Folder)
        closer.Folder = std::make_shared<TWorkFolder>(ExtractFilePath(WorkName));
    if (Context && !WorkName.empty() && Context->url && !Context->opaque) {
        closer.WorkIO = std::make_shared<TWorkFileIO>();
        closer.WorkIO->Url = Context->url;
        closer.WorkIO->OpenedName = MediaFileName(WorkName);
        closer.WorkIO->DefaultOpen = Context->io_open;
        Context->opaque = closer.WorkIO.get();
        Context->io_open = OpenOutputAgain;
        Context->io_close2 = CloseOutputAgain;
    }
    return TOutputFileRef(Context, closer);
}

void MarkOutputComplete(const TOutputFileRef& File)
{
    if (auto* closer = std::get_deleter<TOutputCloser>(File))
        closer->Complete = true;
}

void KeepOutputFile(const TOutputFileRef& File)
{
    if (auto* closer = std::get_deleter<TOutputCloser>(File))
        closer->Keep = true;
}

std::string SettleOutputFile(const TOutputFileRef& File)
{
    auto* closer = std::get_deleter<TOutputCloser>(File);
    return closer && File ? closer->Settle(File.get()) : std::string();
}
