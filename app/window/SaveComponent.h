#pragma once
// The window's conversion component (its member `Saver`), with the save of a marked span on it.
// The window reaches the component only through this unit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/trim/TrimJob.h"
#include "platform/WideText.h"

class TMediaConverter;

struct TSaveRequest {
    TPathFileName Source;
    TPathFileName Output;
    // The span in milliseconds, [StartMs, EndMs); ignored when Whole.
    int32_t StartMs = 0;
    int32_t EndMs = 0;
    bool Whole = false;
    TTrimFormat Format = TTrimFormat::Mpeg4;
    // In the source's own codecs (the exact cut that copies whole groups of pictures);
    // Format is not used then, and Output's extension chooses the container.
    bool KeepCodecs = false;
    // The source's sound track saved, counting from 1; 0 or 1: the first.
    int AudioTrack = 0;
};

class TSaveComponent {
public:
    TSaveComponent();
    ~TSaveComponent();
    TSaveComponent(const TSaveComponent&) = delete;
    TSaveComponent& operator=(const TSaveComponent&) = delete;

    TMediaConverter& Component() { return *FComponent; }

    bool LoadAVLib(const TPathFileName& Folder);
    std::string LastErrMsg() const;
    // Opens the source with the component's probe; false with the probe's reason.
    bool CheckSource(const TPathFileName& Source, std::string& Error);
    // The source's sound tracks in the file's order, each "N: language — title" with
    // what the file tells of the two ("N" alone when it tells neither); empty when the
    // file does not open. Read with a probe of its own, so on any thread once the
    // libraries are loaded.
    static std::vector<std::string> SoundTracks(const TPathFileName& Source);
    // The records of the save and its task, as "ondrix-cli trim" makes them: the task
    // index, or -1 with the reason.
    int AddSaveTask(const TSaveRequest& Request, std::string& Error);
    void StartTasks(int AThreadCount);
    // Stops the run and waits for it (the window does so when it closes).
    void StopTasks();
    // Asks the running tasks to stop and returns at once; the terminate events follow
    // when they have ended, as after StopTasks.
    void RequestStop();
    void ClearTasks();
    // The frame previewer of the tasks (also of those running now).
    void SetPreview(bool Value);
    bool Preview() const;

    // The chosen name with its extension replaced by ".mp4" or ".mp3".
    static TPathFileName OutputName(const TPathFileName& Chosen, bool Mp3);
    // The comment tag of a saved file whose source has none: the maker's address.
    static std::string CommentText();

    // The figures of the engine's warning "The input ended early: output file #0 ends at
    // X s instead of Y s": X and Y in seconds; false for any other text.
    static bool EarlyEndFigures(const std::string& Warning, double& EndsAtS, double& ExpectedS);

    // Raised on the worker thread, as the component raises them. AEndedEarly is the task's
    // warning when its source ended before the span did, or the exact cut's line on why it
    // coded more than the ends again; else empty.
    std::function<void(int AIndex, int ACurrentDuration, int ATotalOutputDuration)> OnProgress;
    std::function<void(int AIndex, bool AFinished, bool AException, const std::string& AMessage,
                       const std::string& AEndedEarly)>
        OnTerminate;

private:
    struct TSmartRun;
    void EndSmartRun();

    std::unique_ptr<TMediaConverter> FComponent;
    // The save in the source's codecs, on a thread of its own, when one was added.
    std::unique_ptr<TSmartRun> FSmart;
};
