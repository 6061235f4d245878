/*
 * Records the first of SIGINT, SIGTERM or SIGHUP in one lock-free atomic; the handler object
 * installs the catcher on construction and gives the earlier handlers back on destruction, and
 * TrimStoppedStatus turns the recorded signal into an exit status.
 */
#include "app/cli/TrimInterrupt.h"

#include <csignal>
#include <iterator>

#include "platform/Interrupt.h"

namespace {

std::atomic<int> g_trimInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag must be usable in a signal handler");

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnTrimInterrupt(int Signal)
{
    int none = 0;
    // Only the first signal is kept: the exchange succeeds only while the flag is 0, so a later
    // signal cannot overwrite an earlier one.
    g_trimInterrupted.compare_exchange_strong(none, Signal);
}

} // namespace

std::atomic<int>& TrimInterrupted()
{
    return g_trimInterrupted;
}

TTrimInterruptHandler::TTrimInterruptHandler()
{
    // A signal that came before (the program's first handler keeps it) stops the run.
    g_trimInterrupted.store(InterruptSignal());
    for (size_t i = 0; i < std::size(Signals); ++i)
        FPrevious[i] = std::signal(Signals[i], OnTrimInterrupt);
}

TTrimInterruptHandler::~TTrimInterruptHandler()
{
    for (size_t i = 0; i < std::size(Signals); ++i)
        std::signal(Signals[i], FPrevious[i] == SIG_ERR || !FPrevious[i] ? SIG_DFL : FPrevious[i]);
}

int TrimStoppedStatus()
{
    return 128 + g_trimInterrupted.load();
}
