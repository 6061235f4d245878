#pragma once
// The main-thread dispatcher of the window: calls handed to the user-interface thread
// are run by Qt's event loop, and PumpMessages lets the loop process what is pending.
// Built into its own library so the media code and the command line never see Qt.
#include <memory>

#include "platform/MainThread.h"

class TQtDispatcher : public TMainThreadDispatcher {
public:
    // Create on the main thread once the application object exists; it installs
    // itself and uninstalls itself when destroyed, running whatever is still queued.
    TQtDispatcher();
    ~TQtDispatcher() override;
    TQtDispatcher(const TQtDispatcher&) = delete;
    TQtDispatcher& operator=(const TQtDispatcher&) = delete;

    void Post(std::function<void()> Call) override;
    bool CheckSynchronize() override;
    void PumpMessages() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};
