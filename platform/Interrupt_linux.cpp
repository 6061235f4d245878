#include "platform/Interrupt.h"

#include <atomic>
#include <csignal>

namespace {

// The only thing the handler touches: the number of the first signal that came.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag must be usable in a signal handler");

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterruptSignal(int Signal)
{
    int none = 0;
    g_interrupted.compare_exchange_strong(none, Signal);
}

} // namespace

void InstallInterruptFlag()
{
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    // Blocking calls come back with EINTR rather than being restarted, so that a wait
    // can look at the flag.
    action.sa_flags = 0;
    for (const int signal : InterruptSignals)
        sigaction(signal, &action, nullptr);
}

bool InterruptRequested()
{
    return g_interrupted.load() != 0;
}

int InterruptSignal()
{
    return g_interrupted.load();
}

void ClearInterruptRequest()
{
    g_interrupted.store(0);
}

void RestoreDefaultInterrupt()
{
    for (const int signal : InterruptSignals)
        std::signal(signal, SIG_DFL);
    if (const int signal = g_interrupted.load())
        std::raise(signal);
}
