#pragma once
// Writing the plan: where a write goes, the running batch with its progress
// and report, the sheets that go with it, and the writing thread that
// batches and restores take turns on.
//
// A part of AppModel's state (threads, observation and consistency are
// described in AppModel.h): the model assigns the values here and signals
// their changes; this class keeps the batch's handle for the model's end and
// owns the writing thread.

#include "QuillmereKit/BatchWriter.h"
#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/WriteOptions.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

class QThreadPool;

namespace qm {

// Where a write goes: dated copies, or the original files.
enum class OutputMode { copies, inPlace };
inline constexpr std::array<OutputMode, 2> allOutputModes{OutputMode::copies, OutputMode::inPlace};
std::string_view rawValue(OutputMode mode);
std::optional<OutputMode> outputModeFromRawValue(std::string_view text);

// The handle of a running write batch. The views stop the batch by calling
// `cancel`; the writer then stops before its next photo and the batch ends
// with a report marked as cancelled. Safe to call from any thread.
class WriteTask {
public:
    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }

private:
    friend class AppModel;
    friend class WriteSession;
    std::stop_source stop_;
    // The batch's report, set by the background thread when the batch ends.
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<BatchReport> report_;
};

class WriteSession {
public:
    // The progress of the running batch: photos attempted and photos in all.
    struct Progress {
        std::size_t done = 0;
        std::size_t total = 0;
        bool operator==(const Progress&) const = default;
    };

    WriteSession();
    // Stops the writing thread after the batch or restore running on it,
    // without those still waiting.
    ~WriteSession();
    WriteSession(const WriteSession&) = delete;
    WriteSession& operator=(const WriteSession&) = delete;

    OutputMode output = OutputMode::copies;
    std::optional<std::filesystem::path> copiesFolder;
    bool running = false;
    Progress progress;
    std::optional<BatchReport> report;
    bool showReport = false;
    bool confirmInPlace = false;
    std::shared_ptr<WriteTask> runTask;

    // Batches and restores, one at a time; made on first use.
    QThreadPool& writingThread();

    // A new handle for a batch writing into `folder`, kept as the batch
    // started and not yet finished (`runTask` is a property that anyone may
    // assign, so the model keeps its own).
    std::shared_ptr<WriteTask> startBatch(const std::filesystem::path& folder);
    // The kept batch has ended.
    void batchEnded() { batch_.reset(); }
    // Stops the kept batch before its next photo and waits for it; its undo
    // log, if it changed originals, and the folder it wrote in. Nothing when
    // no batch is kept.
    std::optional<std::pair<UndoLog, std::filesystem::path>> stopBatch();

    // The first written file, else the copies folder of the report; nothing
    // without a report or anything to show.
    std::optional<std::filesystem::path> revealTarget() const;

private:
    std::shared_ptr<WriteTask> batch_;
    std::filesystem::path batchFolder_;
    std::unique_ptr<QThreadPool> writing_;
};

} // namespace qm
