#include "platform/Interrupt.h"

#include <atomic>
#include <csignal>

namespace {

// The only thing the handler touches.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag must be usable in a signal handler");

extern "C" void OnInterruptSignal(int)
{
    g_interrupted.store(1);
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
    sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested()
{
    return g_interrupted.load() != 0;
}

void ClearInterruptRequest()
{
    g_interrupted.store(0);
}

void RestoreDefaultInterrupt()
{
    std::signal(SIGINT, SIG_DFL);
    if (g_interrupted.load())
        std::raise(SIGINT);
}
