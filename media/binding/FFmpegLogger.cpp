#include "media/binding/FFmpegLogger.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/LibAV.h"
#include "media/binding/MyUtilStubs.h"
#include "platform/Thread.h"

std::atomic<int32_t> LogThreshold{1};

namespace {

// One line being assembled: the unfinished text or the prefix, then the new message.
constexpr size_t LineBufferSize = MaxLogLineLength + 1;

// The object prefix shows the class descriptor's address at the full pointer width.
constexpr const char* PrefixFormat = sizeof(void*) == 8 ? "[%s @ %016X]" : "[%s @ %08X]";

// Cuts a line to the longest length a receiver gets, backing off to the start of a UTF-8
// sequence so that a cut tag or file name does not end in half a character.
std::string_view CutLine(std::string_view Line)
{
    if (Line.size() <= MaxLogLineLength)
        return Line;
    size_t cut = MaxLogLineLength;
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(Line[cut]) & 0xC0) == 0x80; ++i)
        --cut;
    return Line.substr(0, cut);
}

// Copies as much of Text as fits in front of the terminating zero of a line buffer.
size_t PutInBuffer(char* Buffer, std::string_view Text)
{
    const std::string_view part = CutLine(Text);
    std::memcpy(Buffer, part.data(), part.size());
    return part.size();
}

// The thread whose lines this thread's are, when it speaks for another; 0: its own.
thread_local unsigned tSpeaksFor = 0;

std::string ObjectPrefix(void* Avcl, const AVClass* Class)
{
    const char* name = Class->item_name ? Class->item_name(Avcl) : Class->class_name;
    return Format(PrefixFormat, {name ? name : "", reinterpret_cast<uintptr_t>(Class)});
}

} // namespace

unsigned LogSenderId()
{
    return tSpeaksFor != 0 ? tSpeaksFor : CurrentThreadId();
}

TLogOnBehalf::TLogOnBehalf(unsigned ThreadId) : FPrevious(tSpeaksFor)
{
    tSpeaksFor = ThreadId;
}

TLogOnBehalf::~TLogOnBehalf()
{
    tSpeaksFor = FPrevious;
}

int LibraryLevelFromLogLevel(int32_t Level)
{
    if (Level < 0)
        return AV_LOG_QUIET;
    switch (Level) {
    case 0:
        return AV_LOG_ERROR;
    case 1:
        return AV_LOG_INFO;
    case 2:
        return AV_LOG_VERBOSE;
    default:
        return AV_LOG_DEBUG;
    }
}

int32_t LogLevelFromLibraryLevel(int LibraryLevel)
{
    // Quiet must read back as quiet, or choosing llQuiet would still forward errors.
    if (LibraryLevel < AV_LOG_PANIC)
        return -1;
    // The bits above the level carry a colour hint for terminals.
    LibraryLevel &= 0xFF;
    if (LibraryLevel <= AV_LOG_ERROR)
        return 0;
    if (LibraryLevel <= AV_LOG_INFO)
        return 1;
    if (LibraryLevel <= AV_LOG_VERBOSE)
        return 2;
    return 3;
}

void SetLibraryLogLevel(int32_t Level)
{
    if (!FFmpegLoader().IsLoaded(libAVUtil) || !av::av_log_set_level || !av::av_log_get_level)
        return;
    av::av_log_set_level(LibraryLevelFromLogLevel(Level));
    LogThreshold = LogLevelFromLibraryLevel(av::av_log_get_level());
}

void LibraryLogCallback(void* Avcl, int Level, const char* Fmt, va_list Args)
{
    // The library calls this for every message it has, so the level is checked before
    // any lock is taken or anything formatted.
    const int32_t level = LogLevelFromLibraryLevel(Level);
    if (level > LogThreshold.load(std::memory_order_relaxed) || !Fmt)
        return;

    TLogReceivers& receivers = LogReceivers();
    std::lock_guard<std::recursive_mutex> delivering(receivers.Lock());
    TLogList& list = LogList();
    const AVClass* avClass = Avcl ? *static_cast<const AVClass* const*>(Avcl) : nullptr;
    const uint32_t thread = CurrentThreadId();
    const unsigned sender = LogSenderId();

    char buffer[LineBufferSize] = {};
    size_t used = 0;
    {
        std::lock_guard<std::mutex> items(list.Lock);
        TLogItem& item = list.FindOrAdd(thread);
        // Taking the text out leaves a clean item should a receiver log on this thread.
        used = PutInBuffer(buffer, item.Text);
        item.Text.clear();
    }
    if (used == 0 && avClass)
        used = PutInBuffer(buffer, ObjectPrefix(Avcl, avClass));

    // my_vsprintf has no bound, so it only writes what was measured to fit; a longer
    // message (or one arriving before the support library is bound) is formatted by the
    // bounded standard call, into a buffer of its own when it does not fit.
    const size_t room = sizeof buffer - used;
    va_list measure;
    va_copy(measure, Args);
    const int needed = std::vsnprintf(nullptr, 0, Fmt, measure);
    va_end(measure);
    std::string longText;
    std::string_view text;
    if (needed < 0) {
        text = std::string_view(buffer, used);
    } else if (static_cast<size_t>(needed) < room) {
        if (FFmpegLoader().IsLoaded(libMyUtil) && mu::my_vsprintf)
            mu::my_vsprintf(buffer + used, Fmt, Args);
        else
            std::vsnprintf(buffer + used, room, Fmt, Args);
        text = std::string_view(buffer);
    } else {
        longText.assign(buffer, used);
        longText.resize(used + static_cast<size_t>(needed) + 1);
        std::vsnprintf(longText.data() + used, static_cast<size_t>(needed) + 1, Fmt, Args);
        text = std::string_view(longText.c_str());
    }

    size_t start = 0;
    for (size_t lineFeed; (lineFeed = text.find('\n', start)) != std::string_view::npos; start = lineFeed + 1)
        receivers.Deliver(sender, level, std::string(CutLine(text.substr(start, lineFeed - start))));

    // Looked up again: a receiver may have cleared the list meanwhile.
    std::lock_guard<std::mutex> items(list.Lock);
    list.FindOrAdd(thread).Text = CutLine(text.substr(start));
}

TLogList::~TLogList()
{
    std::lock_guard<std::mutex> hold(Lock);
    Clear();
}

TLogItem& TLogList::FindOrAdd(uint32_t ThreadID)
{
    if (Head.ThreadID == 0 || Head.ThreadID == ThreadID) {
        Head.ThreadID = ThreadID;
        return Head;
    }
    for (TLogItem* item = Head.Next.get(); item; item = item->Next.get())
        if (item->ThreadID == ThreadID)
            return *item;
    auto item = std::make_unique<TLogItem>();
    item->ThreadID = ThreadID;
    item->Next = std::move(Head.Next);
    Head.Next = std::move(item);
    return *Head.Next;
}

void TLogList::Clear()
{
    Head.ThreadID = 0;
    Head.Text.clear();
    // Front to back, so a long chain is not freed by nested destructors.
    std::unique_ptr<TLogItem> item = std::move(Head.Next);
    while (item)
        item = std::move(item->Next);
}

void TLogList::ClearLocked()
{
    // The callback works on the items under the receivers' lock.
    std::lock_guard<std::recursive_mutex> callbacks(LogReceivers().Lock());
    std::lock_guard<std::mutex> hold(Lock);
    Clear();
}

void TLogReceivers::Add(TLogReceiver* Receiver)
{
    std::lock_guard<std::recursive_mutex> hold(FLock);
    for (TLogReceiver* item : FItems)
        if (item == Receiver)
            return;
    FItems.push_back(Receiver);
}

void TLogReceivers::Remove(TLogReceiver* Receiver)
{
    std::lock_guard<std::recursive_mutex> hold(FLock);
    std::erase(FItems, Receiver);
}

void TLogReceivers::Deliver(unsigned AThreadId, int ALevel, const std::string& AMsg)
{
    // Indexed, because a receiver may remove itself (or another) while it is called.
    for (size_t i = 0; i < FItems.size();) {
        TLogReceiver* receiver = FItems[i];
        receiver->LibraryLog(AThreadId, ALevel, AMsg);
        if (i < FItems.size() && FItems[i] == receiver)
            ++i;
    }
}

TLogList& LogList()
{
    static TLogList list;
    return list;
}

TLogReceivers& LogReceivers()
{
    static TLogReceivers receivers;
    return receivers;
}
