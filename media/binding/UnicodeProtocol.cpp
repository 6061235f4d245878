/*
 * Opens media files named with the "unicode:utf8:" prefix through the platform's wide-name file
 * functions. The Unicode* functions act on a file handle, and OpenIO wraps them in an AVIOContext
 * whose opaque is a heap TUnicodeIO; CloseIO undoes that. OpenMediaInput and OpenMediaOutput take
 * this path only for such names, once RegisterUnicodeProtocol has run. The close functions tell
 * the two kinds of context apart by the read callback.
 */
#include "media/binding/UnicodeProtocol.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/MyUtils.h"
#include "platform/FileSystem.h"

namespace {

// The protocol's single entry, linked into the registry list at most once.
TUnicodeProtocol g_unicodeProtocol = {"unicode", UnicodeOpen, UnicodeRead, UnicodeWrite, UnicodeSeek, UnicodeClose, nullptr};

std::mutex g_registryLock;
TUnicodeProtocol* g_firstProtocol = nullptr;

constexpr int IOBufferSize = 32768;

intptr_t HandleOf(TUnicodeUrlContext* H)
{
    return reinterpret_cast<intptr_t>(H->PrivData);
}

// The opaque of our custom I/O: the protocol's context plus a marker telling our
// contexts apart from anyone else's.
struct TUnicodeIO {
    TUnicodeUrlContext Url;
};

// A negative result becomes EIO, and zero bytes becomes AVERROR_EOF, which the I/O layer reads as
// end of file.
int IORead(void* Opaque, uint8_t* Buf, int Size)
{
    int n = UnicodeRead(&static_cast<TUnicodeIO*>(Opaque)->Url, Buf, Size);
    if (n < 0)
        return AVERROR(EIO);
    return n == 0 ? AVERROR_EOF : n;
}

int IOWrite(void* Opaque, uint8_t* Buf, int Size)
{
    // The I/O layer takes any count back as all of it, so a short write (a disk filling
    // up) is finished here, and a failure keeps the system's reason (ENOSPC, EFBIG ...).
    int done = 0;
    while (done < Size) {
        // errno is cleared before each call so that a value left from earlier is not reported as
        // this write's reason.
        errno = 0;
        const int n = UnicodeWrite(&static_cast<TUnicodeIO*>(Opaque)->Url, Buf + done, Size - done);
        // Zero bytes written also counts as failure, which ends the loop. Example: with Size
        // 32768, a first call writing 20000 leaves 12768 for the next.
        if (n <= 0)
            return n < 0 && errno != 0 ? AVERROR(errno) : AVERROR(EIO);
        done += n;
    }
    return done;
}

int64_t IOSeek(void* Opaque, int64_t Offset, int Whence)
{
    // AVSEEK_FORCE is removed; AVSEEK_SIZE is kept and UnicodeSeek answers it with the file's
    // size.
    int64_t r = UnicodeSeek(&static_cast<TUnicodeIO*>(Opaque)->Url, Offset, Whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(EIO) : r;
}

// Only contexts made by OpenIO use IORead, which has internal linkage, so the callback identifies
// them.
bool IsOurs(const AVIOContext* Pb)
{
    return Pb && Pb->read_packet == IORead;
}

AVIOContext* OpenIO(const char* Name, int Flags, int& Error)
{
    auto* io = new TUnicodeIO;
    // The protocol numbers its modes 0 read, 1 write, 2 read and write.
    const int mode = (Flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE ? 2 : (Flags & AVIO_FLAG_WRITE) ? 1 : 0;
    const int r = UnicodeOpen(&io->Url, Name, mode);
    if (r < 0) {
        delete io;
        Error = AVERROR(ENOENT);
        return nullptr;
    }
    const bool write = mode != 0;
    auto* buffer = static_cast<unsigned char*>(av::av_malloc(IOBufferSize));
    // If either allocation fails, the buffer (possibly null, which av_free accepts), the file and
    // the TUnicodeIO are released here.
    AVIOContext* pb = buffer ? av::avio_alloc_context(buffer, IOBufferSize, write ? 1 : 0, io, IORead, IOWrite, IOSeek) : nullptr;
    if (!pb) {
        av::av_free(buffer);
        UnicodeClose(&io->Url);
        delete io;
        Error = AVERROR(ENOMEM);
        return nullptr;
    }
    return pb;
}

void CloseIO(AVIOContext** Pb)
{
    AVIOContext* pb = *Pb;
    if (!pb)
        return;
    // Buffered output is flushed while the file is still open, and the opaque is read before the
    // context is freed.
    if (pb->write_flag)
        av::avio_flush(pb);
    auto* io = static_cast<TUnicodeIO*>(pb->opaque);
    // avio_context_free leaves the buffer to the caller, so the buffer is freed first.
    av::av_freep(&pb->buffer);
    av::avio_context_free(Pb);
    UnicodeClose(&io->Url);
    delete io;
}

} // namespace

int UnicodeOpen(TUnicodeUrlContext* H, const char* Url, int Flags)
{
    const TPathFileName name = UrlToWideName(Url);
    TFileOpenMode mode = TFileOpenMode::Read;
    // Bit 2 takes precedence over bit 1, matching the mode numbers OpenIO passes.
    if (Flags & 2)
        mode = TFileOpenMode::ReadWrite;
    else if (Flags & 1)
        mode = TFileOpenMode::Write;
    const intptr_t fd = FileOpen(name, mode);
    if (fd == InvalidFileHandle)
        return -2;
    H->PrivData = reinterpret_cast<void*>(fd);
    return 0;
}

int UnicodeRead(TUnicodeUrlContext* H, unsigned char* Buf, int Size)
{
    int64_t n = FileRead(HandleOf(H), Buf, Size);
    return n < 0 ? -1 : static_cast<int>(n);
}

int UnicodeWrite(TUnicodeUrlContext* H, const unsigned char* Buf, int Size)
{
    int64_t n = FileWrite(HandleOf(H), Buf, Size);
    return n < 0 ? -1 : static_cast<int>(n);
}

int64_t UnicodeSeek(TUnicodeUrlContext* H, int64_t Pos, int Whence)
{
    if (Whence == AVSEEK_SIZE)
        return FileHandleSize(HandleOf(H));
    return FileSeek(HandleOf(H), Pos, Whence);
}

int UnicodeClose(TUnicodeUrlContext* H)
{
    return FileClose(HandleOf(H));
}

void RegisterUnicodeProtocol()
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    // Registering again, or when another "unicode" entry is already listed, changes nothing.
    for (TUnicodeProtocol* p = g_firstProtocol; p; p = p->Next)
        if (std::strcmp(p->Name, "unicode") == 0)
            return;
    g_unicodeProtocol.Next = g_firstProtocol;
    g_firstProtocol = &g_unicodeProtocol;
}

// Steps through the list one entry per call, each step under the registry lock; a null Prev starts
// at the head.
const TUnicodeProtocol* ProtocolNext(const TUnicodeProtocol* Prev)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    return Prev ? Prev->Next : g_firstProtocol;
}

namespace {
bool ProtocolRegistered()
{
    for (const TUnicodeProtocol* p = ProtocolNext(nullptr); p; p = ProtocolNext(p))
        if (std::strcmp(p->Name, "unicode") == 0)
            return true;
    return false;
}
} // namespace

bool InputOpensItsOwnFiles(const std::string& Name, const AVInputFormat* Fmt)
{
    if (Fmt)
        return (Fmt->flags & AVFMT_NOFILE) != 0;
    // Probing a name that is not opened asks only the demuxers that open their own files,
    // and each answers from the name alone (a numbered image name, a device path).
    AVProbeData probe = {};
    probe.filename = Name.c_str();
    return av::av_probe_input_format(&probe, 0) != nullptr;
}

std::u16string ContextFileName(const AVFormatContext* Ctx)
{
    if (!Ctx || !Ctx->url || !*Ctx->url)
        return {};
    // Formats that open their own files were given a system name rather than the 8-bit or prefixed
    // form, so their URL is decoded that way.
    const int flags = Ctx->oformat ? Ctx->oformat->flags : Ctx->iformat ? Ctx->iformat->flags : 0;
    return (flags & AVFMT_NOFILE) ? SystemFileNameToWide(Ctx->url) : MediaNameToWide(Ctx->url);
}

int OpenMediaInput(AVFormatContext** Ctx, const char* Name, const AVInputFormat* Fmt, AVDictionary** Options)
{
    // Other names, or a protocol that is not registered, go to the library's own open unchanged.
    if (!IsUnicodeUrl(Name) || !ProtocolRegistered())
        return av::avformat_open_input(Ctx, Name, Fmt, Options);
    // A context is allocated when the caller passed none; if the I/O then fails, the context is
    // freed and *Ctx set to null.
    if (!*Ctx && !(*Ctx = av::avformat_alloc_context()))
        return AVERROR(ENOMEM);
    int error = 0;
    AVIOContext* pb = OpenIO(Name, AVIO_FLAG_READ, error);
    if (!pb) {
        av::avformat_free_context(*Ctx);
        *Ctx = nullptr;
        return error;
    }
    (*Ctx)->pb = pb;
    (*Ctx)->flags |= AVFMT_FLAG_CUSTOM_IO;
    // With AVFMT_FLAG_CUSTOM_IO the library reads through pb and leaves it open on close. On
    // failure the library frees the context but not pb, so pb is closed here.
    const int r = av::avformat_open_input(Ctx, Name, Fmt, Options);
    if (r < 0)
        CloseIO(&pb);
    return r;
}

void CloseMediaInput(AVFormatContext** Ctx)
{
    if (!*Ctx)
        return;
    // pb is taken before closing, because avformat_close_input sets *Ctx to null and, with custom
    // I/O, leaves pb to the caller.
    AVIOContext* pb = ((*Ctx)->flags & AVFMT_FLAG_CUSTOM_IO) && IsOurs((*Ctx)->pb) ? (*Ctx)->pb : nullptr;
    av::avformat_close_input(Ctx);
    CloseIO(&pb);
}

int OpenMediaOutput(AVIOContext** Pb, const char* Name, int Flags)
{
    if (!IsUnicodeUrl(Name) || !ProtocolRegistered())
        return av::avio_open(Pb, Name, Flags);
    int error = 0;
    *Pb = OpenIO(Name, Flags, error);
    return *Pb ? 0 : error;
}

void CloseMediaOutput(AVIOContext** Pb)
{
    if (IsOurs(*Pb))
        CloseIO(Pb);
    else if (*Pb)
        av::avio_closep(Pb);
}
