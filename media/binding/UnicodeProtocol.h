#pragma once
// The "unicode" protocol: names the locale's character set cannot hold reach the format
// library as "unicode:utf8:" + UTF-8 name, and are opened here with the wide-name file
// functions, behind the library's custom I/O.
#include <cstdint>
#include <string>

#include "media/binding/LibAV.h"

// Per open file: the system file handle lives in PrivData.
struct TUnicodeUrlContext {
    void* PrivData = nullptr;
};

struct TUnicodeProtocol {
    const char* Name;
    int (*UrlOpen)(TUnicodeUrlContext* H, const char* Url, int Flags);
    int (*UrlRead)(TUnicodeUrlContext* H, unsigned char* Buf, int Size);
    int (*UrlWrite)(TUnicodeUrlContext* H, const unsigned char* Buf, int Size);
    int64_t (*UrlSeek)(TUnicodeUrlContext* H, int64_t Pos, int Whence);
    int (*UrlClose)(TUnicodeUrlContext* H);
    TUnicodeProtocol* Next;
};

// Open flags as the format library numbers them: 1 write, 2 read and write, else read.
int UnicodeOpen(TUnicodeUrlContext* H, const char* Url, int Flags);
int UnicodeRead(TUnicodeUrlContext* H, unsigned char* Buf, int Size);
int UnicodeWrite(TUnicodeUrlContext* H, const unsigned char* Buf, int Size);
// Whence 65536 asks for the file's size.
int64_t UnicodeSeek(TUnicodeUrlContext* H, int64_t Pos, int Whence);
int UnicodeClose(TUnicodeUrlContext* H);

// Keeps one "unicode" entry however often the format library is loaded.
void RegisterUnicodeProtocol();
// Walks the registered protocols, starting from null.
const TUnicodeProtocol* ProtocolNext(const TUnicodeProtocol* Prev);

// Whether the demuxer for Name (Fmt when given, else the one the name alone picks, as the
// open would) opens its files itself: an image sequence reads one file per picture, past
// any protocol of ours. Such a demuxer must be handed the name's bytes on disk.
bool InputOpensItsOwnFiles(const std::string& Name, const AVInputFormat* Fmt);

// The file a format context was opened on, from its URL, whichever of the routes above
// its name took; empty without a URL.
std::u16string ContextFileName(const AVFormatContext* Ctx);

// Opens an input through the format library; a unicode URL goes through the protocol.
// Same contract as avformat_open_input (on failure *Ctx is freed and set to null).
int OpenMediaInput(AVFormatContext** Ctx, const char* Name, const AVInputFormat* Fmt, AVDictionary** Options);
// Closes an input opened by OpenMediaInput, and its protocol file.
void CloseMediaInput(AVFormatContext** Ctx);
// Opens an output byte stream (AVIO_FLAG_WRITE / AVIO_FLAG_READ_WRITE).
int OpenMediaOutput(AVIOContext** Pb, const char* Name, int Flags);
void CloseMediaOutput(AVIOContext** Pb);
