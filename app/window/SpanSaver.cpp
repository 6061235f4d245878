/*
 * Saves the spans of each file on a run thread that starts a pool of worker threads; each worker
 * claims file indexes from a shared atomic counter, so every index is handled by one worker only.
 * Each file takes one of two paths. With KeepCodecs it goes through TSmartCut in
 * SaveInSourceCodecs. Otherwise trim requests, built here for spans apart or planned by PlanSpans
 * for a join, go through RunRequests on a TMediaConverter that runs one task at a time. FStop is
 * polled at each stage, and Wait must join the previous run thread before Start refills FFiles.
 */
#include "app/window/SpanSaver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/cli/CliSpans.h"
#include "media/convert/component/ConvertComponent.h"
#include "media/smartcut/SmartCut.h"
#include "platform/FileSystem.h"

namespace {

// Spans in the command line's form.
std::vector<TSpanRange> RangesOf(const std::vector<TNamedSpan>& Spans)
{
    // Names are dropped and an end below 0 reaches the plan unchanged, unlike the apart path in
    // SaveFile, which passes it on as 0.
    std::vector<TSpanRange> ranges;
    for (const TNamedSpan& s : Spans)
        ranges.push_back({s.StartMs, s.EndMs});
    return ranges;
}

} // namespace

void NameSpanOutputs(TSpanSaveFile& File)
{
    // Clearing first lets the call be repeated without piling up names.
    File.Outputs.clear();
    // Only Output is listed here, so Outputs still holds exactly one entry; two spans with Join
    // false get two names instead.
    if (File.Join || File.Spans.size() <= 1) {
        File.Outputs.push_back(File.Output);
        return;
    }
    // One list for all spans of this file, handed to each SpanOutputName call with the span's
    // number counted from 1.
    std::vector<TPathFileName> used;
    for (size_t k = 0; k < File.Spans.size(); ++k)
        File.Outputs.push_back(SpanOutputName(File.Output, File.Spans[k], static_cast<int>(k + 1), used));
}

TSpanSaver::~TSpanSaver()
{
    // Stop comes before Wait: without the flag the destructor would block until every queued file
    // had been saved.
    Stop();
    Wait();
}

bool TSpanSaver::Start(std::vector<TSpanSaveFile> Files, int Jobs)
{
    if (FRunning.load())
        return false;
    // Joins a finished earlier run, since assigning to a joinable std::thread calls
    // std::terminate.
    Wait();
    FFiles = std::move(Files);
    // Outputs already filled by the caller are kept; only empty ones are named here.
    for (TSpanSaveFile& f : FFiles)
        if (f.Outputs.empty())
            NameSpanOutputs(f);
    FStop.store(false);
    FRunning.store(true);
    // For example, Jobs 4 with 2 files gives 2 workers, Jobs 0 gives 1, and an empty list still
    // gets 1 worker that returns at once.
    const int jobs = std::clamp(Jobs, 1, std::max(1, static_cast<int>(FFiles.size())));
    FRun = std::thread([this, jobs] {
        // The workers hold next by reference; that is valid because they are all joined below
        // before this lambda returns.
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j)
            workers.emplace_back([this, &next] {
                for (;;) {
                    const int index = next.fetch_add(1);
                    if (index >= static_cast<int>(FFiles.size()))
                        return;
                    TSpanSaveResult result;
                    // A file claimed after Stop is never started: it gets OnFileEnded with Stopped
                    // set but no OnFileStarted.
                    if (FStop.load()) {
                        result.Stopped = true;
                        result.Message = "stopped";
                    } else {
                        if (OnFileStarted)
                            OnFileStarted(index);
                        result = SaveFile(index);
                    }
                    if (OnFileEnded)
                        OnFileEnded(index, result);
                }
            });
        for (std::thread& w : workers)
            w.join();
        // Cleared only after every worker has joined, so every OnFileEnded has been raised by
        // then.
        FRunning.store(false);
        if (OnRunEnded)
            OnRunEnded();
    });
    return true;
}

void TSpanSaver::Stop()
{
    // Only sets the flag; the worker loop, RunRequests and SaveInSourceCodecs each poll it.
    FStop.store(true);
}

void TSpanSaver::Wait()
{
    if (FRun.joinable())
        FRun.join();
}

TSpanSaveResult TSpanSaver::SaveFile(int Index)
{
    const TSpanSaveFile& file = FFiles[static_cast<size_t>(Index)];
    TSpanSaveResult result;
    // With no spans the result is not saved, has no written outputs and keeps this message.
    if (file.Spans.empty()) {
        result.Message = "no span to save";
        return result;
    }
    if (file.KeepCodecs)
        return SaveInSourceCodecs(Index);
    TTrimRequest base;
    base.Source = file.Source;
    base.Format = file.Format;
    base.AudioTrack = file.AudioTrack;
    base.Output = file.Output;
    std::vector<TTrimRequest> first, second;
    std::vector<TPathFileName> work;
    // A join goes through PlanSpans with this one request; its pieces are the first pass, its
    // joins the second, and its work files are deleted below. On failure PlanSpans fills the
    // message.
    if (file.Join) {
        TSpanPlan plan;
        int status = 0;
        if (!PlanSpans({base}, {WideToUtf8(file.Source)}, {RangesOf(file.Spans)}, true, true, plan, result.Message,
                       status))
            return result;
        first = plan.Pieces;
        second = plan.Joins;
        work = plan.Work;
    } else {
        for (size_t k = 0; k < file.Spans.size(); ++k) {
            TTrimRequest r = base;
            r.Whole = false;
            r.StartMs = file.Spans[k].StartMs;
            r.EndMs = file.Spans[k].EndMs < 0 ? 0 : file.Spans[k].EndMs;
            r.Output = file.Outputs[k];
            first.push_back(r);
        }
    }
    // The length to show progress against: each span once, and once more for the join.
    int64_t total = 0;
    for (const TNamedSpan& s : file.Spans)
        total = s.EndMs < 0 || total < 0 ? -1 : total + (s.EndMs - s.StartMs);
    // The join pass covers the same length again: 15000 becomes 30000.
    if (total > 0 && !second.empty())
        total *= 2;
    // done carries over between the two passes, so the join's progress starts where the pieces
    // ended.
    int64_t done = 0;
    bool ok = RunRequests(Index, first, done, total, result.Message, result.Stopped);
    if (ok && !second.empty())
        ok = RunRequests(Index, second, done, total, result.Message, result.Stopped);
    // Work files are removed whether the passes succeeded, failed or were stopped.
    for (const TPathFileName& w : work)
        if (FileExists(w))
            DeleteFile(w);
    result.Saved = ok;
    if (ok) {
        result.Written = file.Join ? std::vector<TPathFileName>{file.Output} : file.Outputs;
    } else {
        // Spans apart saved before the failure are kept, and named.
        if (!file.Join)
            for (const TPathFileName& out : file.Outputs)
                if (FileExists(out))
                    result.Written.push_back(out);
    }
    return result;
}

bool TSpanSaver::RunRequests(int Index, const std::vector<TTrimRequest>& Requests, int64_t& DoneMs, int64_t TotalMs,
                             std::string& Message, bool& Stopped)
{
    // The libraries are the process's, loaded by the window before the run: setting the
    // loader up again from here would race the window's own use of it.
    TMediaConverter converter;
    converter.SetKeepStoppedOutputs(false);
    std::vector<int> expected;
    // One request may add several tasks; each gets the request's expected length, so expected
    // lines up with the converter's task indexes.
    for (const TTrimRequest& r : Requests) {
        std::string error;
        int ms = -1;
        const int before = converter.Tasks().Count();
        if (AddTrimTask(converter, r, error, &ms) < 0) {
            Message = error;
            // A task whose output failed stays in the list; dropping it drops its file.
            converter.ClearTasks();
            return false;
        }
        for (int t = before; t < converter.Tasks().Count(); ++t)
            expected.push_back(ms);
    }
    // Guards current, ended, failed and Message between the converter's handlers and this thread.
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    bool failed = false;
    std::vector<int> current(expected.size(), 0);
    const int64_t doneBefore = DoneMs;
    // The percent is the sum over total: done before 15000 plus current {5000, 2500} over 30000
    // gives 75.
    converter.OnProgress = [&](int AIndex, int, int, int ACurrentDuration, float, float, int64_t, int) {
        int64_t sum = doneBefore;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (AIndex >= 0 && static_cast<size_t>(AIndex) < current.size())
                current[static_cast<size_t>(AIndex)] = ACurrentDuration;
            for (int c : current)
                sum += c;
        }
        // Raised outside the lock, so a slow handler does not hold up the terminate events.
        if (OnProgress)
            OnProgress(Index, TotalMs > 0 ? static_cast<int>(std::clamp<int64_t>(sum * 100 / TotalMs, 0, 100)) : -1);
    };
    converter.OnTerminate = [&](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
        std::lock_guard<std::mutex> guard(lock);
        // A negative index marks the end of the whole run and wakes the wait below.
        if (AIndex < 0) {
            ended = true;
            changed.notify_all();
            return;
        }
        // A task that ended counts its full expected length when that is above 0, even if its last
        // progress fell short.
        if (static_cast<size_t>(AIndex) < current.size() && expected[static_cast<size_t>(AIndex)] > 0)
            current[static_cast<size_t>(AIndex)] = expected[static_cast<size_t>(AIndex)];
        // Only the first failure's message is kept.
        if (!AFinished && !failed) {
            failed = true;
            Message = AException ? AMessage : std::string("stopped");
        }
    };
    // Checked after the handlers are set and before any task starts, so a stop during setup runs
    // nothing.
    if (FStop.load()) {
        converter.ClearTasks();
        Stopped = true;
        Message = "stopped";
        return false;
    }
    converter.StartTasks(1);
    bool stopping = false;
    std::unique_lock<std::mutex> guard(lock);
    while (!ended) {
        // The 50 ms timeout lets the loop see FStop even when no terminate event arrives.
        changed.wait_for(guard, std::chrono::milliseconds(50));
        if (!ended && FStop.load() && !stopping) {
            stopping = true;
            // Unlocked because the terminate handler takes the same lock while StopTasks waits.
            guard.unlock();
            // Returns once every task has ended; the terminate events arrive meanwhile.
            converter.StopTasks();
            guard.lock();
        }
    }
    guard.unlock();
    converter.ClearTasks();
    // Advances the file's done milliseconds by what this pass reached.
    for (int c : current)
        DoneMs += c;
    // A stop takes the place of any failure message.
    if (stopping) {
        Stopped = true;
        Message = "stopped";
        return false;
    }
    if (failed && Message.empty())
        Message = "The conversion failed.";
    return !failed;
}

TSpanSaveResult TSpanSaver::SaveInSourceCodecs(int Index)
{
    const TSpanSaveFile& file = FFiles[static_cast<size_t>(Index)];
    TSpanSaveResult result;
    // Joined, one run of the exact cut writes every span into the output.
    const bool join = file.Join && file.Spans.size() > 1;
    const size_t count = join ? 1 : file.Spans.size();
    for (size_t k = 0; k < count; ++k) {
        TSmartCutRequest request;
        request.Source = file.Source;
        request.Output = join ? file.Output : file.Outputs[k];
        // When joined, the start and end come from the first span, while Spans lists all of them,
        // with -1 for an end below 0.
        request.StartMs = file.Spans[k].StartMs;
        request.EndMs = file.Spans[k].EndMs;
        request.AudioTrack = file.AudioTrack;
        if (join)
            for (const TNamedSpan& s : file.Spans)
                request.Spans.push_back({s.StartMs, s.EndMs < 0 ? -1 : s.EndMs});
        TSmartCut cut;
        TSmartCutResult r;
        std::atomic<bool> done{false};
        // The cut runs on its own thread so this one can poll FStop every 20 ms and call Stop,
        // which may happen more than once.
        std::thread worker([&] {
            r = cut.Run(request, [&](int64_t Done, int64_t Total) {
                if (OnProgress && Total > 0)
                    OnProgress(Index, static_cast<int>((static_cast<int64_t>(k) * 100 + Done * 100 / Total) /
                                                       static_cast<int64_t>(count)));
            });
            done.store(true);
        });
        while (!done.load()) {
            if (FStop.load())
                cut.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        worker.join();
        // The first failing span ends the file; outputs already written stay listed in Written,
        // with Saved false.
        if (!r.Ok) {
            result.Stopped = r.Stopped;
            result.Message = r.Stopped ? std::string("stopped") : r.Error;
            return result;
        }
        result.Written.push_back(request.Output);
    }
    result.Saved = true;
    return result;
}
