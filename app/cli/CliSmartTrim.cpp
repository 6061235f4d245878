/*
 * Runs each trim request through a TSmartCut, one after another. A watcher thread polls the Ctrl+C
 * flag every 20 ms so that a stop reaches the cut even before it reports progress. Progress is
 * printed at most once a second. A stopped run returns 130 at once and skips the requests left. A
 * failed request is reported and the loop moves on to the next.
 */
#include "app/cli/CliSmartTrim.h"

#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>

#include "media/binding/FormatText.h"
#include "media/smartcut/SmartCut.h"
#include "platform/FileSystem.h"

int RunSmartTrim(const std::vector<TTrimRequest>& Requests, const std::vector<std::string>& Files,
                 const std::atomic<int>& Interrupted, std::ostream& Err,
                 const std::vector<std::vector<TSmartCutSpan>>& Joined)
{
    using TClock = std::chrono::steady_clock;
    bool allFinished = true;
    for (size_t i = 0; i < Requests.size(); ++i) {
        const TTrimRequest& q = Requests[i];
        TSmartCutRequest request;
        request.Source = q.Source;
        request.Output = q.Output;
        request.StartMs = q.Whole ? 0 : q.StartMs;
        // An end not after the start counts as open: StartMs 5000 with EndMs 0 gives -1, the end
        // of the file.
        request.EndMs = q.Whole || q.EndMs <= q.StartMs ? -1 : q.EndMs;
        request.AudioTrack = q.AudioTrack;
        // Joined may be shorter than Requests; those requests keep their own span.
        if (i < Joined.size())
            request.Spans = Joined[i];
        const std::string name = WideToUtf8(ExtractFileName(q.Source));

        TSmartCut cut;
        // Ctrl+C is seen here also while the run reads the source before its first picture.
        std::atomic<bool> ended{false};
        // The watcher captures cut by reference, so it must be joined before cut leaves this
        // iteration.
        std::thread watch([&] {
            while (!ended.load()) {
                if (Interrupted.load())
                    cut.Stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        auto last = TClock::now();
        const TSmartCutResult r = cut.Run(request, [&](int64_t Done, int64_t Total) {
            const auto now = TClock::now();
            // last starts at the run's start, so nothing prints in the first second; Done 30 of
            // Total 120 prints "name   25%".
            if (now - last < std::chrono::seconds(1) || Total <= 0)
                return;
            last = now;
            Err << Format("%s  %3d%%", {name, static_cast<int>(Done * 100 / Total)}) << "\n" << std::flush;
        });
        // Set only after Run returns, so the watcher stops within one 20 ms sleep and the join
        // does not hang.
        ended.store(true);
        watch.join();
        if (r.Stopped) {
            Err << "Conversion stopped\n";
            return 130;
        }
        if (!r.Ok) {
            Err << Files[i] << ": " << r.Error << "\n";
            allFinished = false;
            continue;
        }
        if (!r.Note.empty())
            Err << name << ": " << r.Note << "\n";
        Err << Format("%s  done, %d pictures copied, %d coded again", {name, r.PicturesCopied, r.PicturesReencoded})
            << "\n";
    }
    return allFinished ? 0 : 1;
}
