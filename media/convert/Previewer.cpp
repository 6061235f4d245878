/*
 * Holds one process-wide previewer maker that SetPreviewerMaker replaces and MakePreviewer calls.
 */
#include "media/convert/Previewer.h"

#include <mutex>

namespace {
std::mutex& MakerLock()
{
    static std::mutex lock;
    return lock;
}

TPreviewerMaker& Maker()
{
    static TPreviewerMaker maker;
    return maker;
}
} // namespace

void SetPreviewerMaker(TPreviewerMaker AMaker)
{
    std::lock_guard<std::mutex> lock(MakerLock());
    Maker() = std::move(AMaker);
}

std::shared_ptr<TPreviewer> MakePreviewer()
{
    // Copied under the lock and called outside it, so a slow maker never blocks SetPreviewerMaker.
    TPreviewerMaker maker;
    {
        std::lock_guard<std::mutex> lock(MakerLock());
        maker = Maker();
    }
    return maker ? maker() : nullptr;
}
