#pragma once
// Forwarding of the media libraries' log output: one installed log function filters by
// level, puts the object's name in front of each new line, joins the pieces each thread
// writes into whole lines and hands every line to the registered receivers.
//
// Levels use the program's scale throughout: -1 quiet, 0 errors, 1 warnings and
// information, 2 verbose, 3 debug. The libraries' own numbers appear only at the
// boundary (SetLibraryLogLevel and the callback).
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum TLogLevel { llQuiet, llError, llInfo, llDebug, llAll };

// The program's level for a TLogLevel: the ordinal minus one.
constexpr int32_t LogLevelValue(TLogLevel Level) { return static_cast<int32_t>(Level) - 1; }

// The highest program level that is forwarded; follows the library's level once one was set.
extern std::atomic<int32_t> LogThreshold;

// Maps between the program's levels and the library's numbers.
int LibraryLevelFromLogLevel(int32_t Level);
int32_t LogLevelFromLibraryLevel(int LibraryLevel);

// Sets the library's level and takes what the library then reports as the threshold.
// Does nothing while libavutil is not loaded.
void SetLibraryLogLevel(int32_t Level);

// The thread a line logged on the calling thread is delivered as: its own, or the one a
// TLogOnBehalf of this thread names.
unsigned LogSenderId();

// While one lives, the lines logged on the thread that made it are delivered as
// ThreadId's lines (their pieces are still joined per thread): a helper thread of a job
// speaks for the job's thread, by which the receivers know whose line it is. Made and
// destroyed on the same thread; they nest.
class TLogOnBehalf {
public:
    explicit TLogOnBehalf(unsigned ThreadId);
    ~TLogOnBehalf();
    TLogOnBehalf(const TLogOnBehalf&) = delete;
    TLogOnBehalf& operator=(const TLogOnBehalf&) = delete;

private:
    unsigned FPrevious;
};

// The function the loader installs with av_log_set_callback.
void LibraryLogCallback(void* Avcl, int Level, const char* Fmt, va_list Args);

// The longest line handed to a receiver, prefix and joined pieces included. Longer lines
// are cut there (never inside a UTF-8 sequence); the rest up to the line feed is dropped.
constexpr size_t MaxLogLineLength = 2047;

// The unfinished line of one thread.
struct TLogItem {
    uint32_t ThreadID = 0;
    std::string Text;
    std::unique_ptr<TLogItem> Next;
};

// Per-thread unfinished lines. The log callback holds the receivers' lock for its whole
// run and Lock while it touches an item; ClearLocked takes both, so a clear never falls
// between a thread's text being taken and the rest being put back.
class TLogList {
public:
    TLogList() = default;
    ~TLogList();
    TLogList(const TLogList&) = delete;
    TLogList& operator=(const TLogList&) = delete;

    // The caller holds Lock.
    TLogItem& FindOrAdd(uint32_t ThreadID);
    void Clear();
    // Forgets every thread's unfinished line; safe while other threads log.
    void ClearLocked();

    std::mutex Lock;

private:
    TLogItem Head;
};

TLogList& LogList();

// What the conversion component and the player implement to receive library log lines.
class TLogReceiver {
public:
    virtual ~TLogReceiver() = default;
    // Runs on the logging thread with the receivers' lock held: it must not wait for
    // another thread that may be logging.
    virtual void LibraryLog(unsigned AThreadId, int ALevel, const std::string& AMsg) = 0;
};

// The registered receivers, in the order they were added.
class TLogReceivers {
public:
    // Adding a receiver twice keeps one entry.
    void Add(TLogReceiver* Receiver);
    // Once this returns, the receiver is not called again.
    void Remove(TLogReceiver* Receiver);
    // Recursive, so that a receiver may log, add, remove or clear from inside LibraryLog.
    std::recursive_mutex& Lock() { return FLock; }
    // Hands one line to every receiver; the caller holds Lock().
    void Deliver(unsigned AThreadId, int ALevel, const std::string& AMsg);

private:
    std::recursive_mutex FLock;
    std::vector<TLogReceiver*> FItems;
};

TLogReceivers& LogReceivers();
