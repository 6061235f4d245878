#include "platform/QtMainThread.h"

#include <deque>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

// One wake-up event is in flight at a time; the receiver drains the whole queue, so a
// burst of calls from the player costs one pass of the event loop.
class TWakeReceiver : public QObject {
public:
    explicit TWakeReceiver(std::function<void()> ADrain) : FDrain(std::move(ADrain)) {}
    static QEvent::Type WakeType()
    {
        static const int type = QEvent::registerEventType();
        return static_cast<QEvent::Type>(type);
    }

protected:
    void customEvent(QEvent* Event) override
    {
        if (Event->type() == WakeType())
            FDrain();
    }

private:
    std::function<void()> FDrain;
};

} // namespace

struct TQtDispatcher::TImpl {
    std::mutex Mutex;
    std::deque<std::function<void()>> Calls;
    bool WakePosted = false;
    std::unique_ptr<TWakeReceiver> Receiver;
};

TQtDispatcher::TQtDispatcher() : Impl(std::make_unique<TImpl>())
{
    Impl->Receiver = std::make_unique<TWakeReceiver>([this] {
        {
            std::lock_guard<std::mutex> lock(Impl->Mutex);
            Impl->WakePosted = false;
        }
        CheckSynchronize();
    });
    SetMainThreadDispatcher(this);
}

TQtDispatcher::~TQtDispatcher()
{
    SetMainThreadDispatcher(nullptr);
    // A thread may still wait for a call it handed over; run it rather than strand it.
    CheckSynchronize();
}

void TQtDispatcher::Post(std::function<void()> Call)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(Impl->Mutex);
        Impl->Calls.push_back(std::move(Call));
        if (!Impl->WakePosted) {
            Impl->WakePosted = true;
            wake = true;
        }
    }
    if (wake)
        QCoreApplication::postEvent(Impl->Receiver.get(), new QEvent(TWakeReceiver::WakeType()));
}

bool TQtDispatcher::CheckSynchronize()
{
    bool ran = false;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(Impl->Mutex);
            if (Impl->Calls.empty())
                return ran;
            call = std::move(Impl->Calls.front());
            Impl->Calls.pop_front();
        }
        // A call may pump messages itself and so drain the queue further: it was taken
        // off the queue first, so nothing runs twice.
        call();
        ran = true;
    }
}

void TQtDispatcher::PumpMessages()
{
    CheckSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
