#pragma once
// How "ondrix-cli trim" hears that it must stop: Ctrl+C, and the end a closed terminal
// (SIGHUP) or a "kill" (SIGTERM) asks for. Each stops the run, so that no work file
// outlives it.
#include <atomic>

// The signal that asked the run to stop, 0 while none did. Set by the handler, read by
// the command's main loop, the only one that acts on it.
std::atomic<int>& TrimInterrupted();

// Catches the three signals while it lives and gives the earlier handlers back after.
class TTrimInterruptHandler {
public:
    TTrimInterruptHandler();
    ~TTrimInterruptHandler();
    TTrimInterruptHandler(const TTrimInterruptHandler&) = delete;
    TTrimInterruptHandler& operator=(const TTrimInterruptHandler&) = delete;

private:
    void (*FPrevious[3])(int) = {nullptr, nullptr, nullptr};
};

// The exit status of a run ended by a signal, as a shell reports a program the signal ended.
int TrimStoppedStatus();
