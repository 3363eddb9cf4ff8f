/*
 * Keeps the handle and folder of the batch being written and the thread pool for writing, and
 * turns an output mode into text and back.
 */
#include "QuillmereApp/WriteSession.h"

#include <QThreadPool>

#include <utility>

namespace qm {

namespace fs = std::filesystem;

std::string_view rawValue(OutputMode mode) { return mode == OutputMode::copies ? "copies" : "inPlace"; }

std::optional<OutputMode> outputModeFromRawValue(std::string_view text)
{
    for (OutputMode mode : allOutputModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

WriteSession::WriteSession() = default;

WriteSession::~WriteSession() = default;

QThreadPool& WriteSession::writingThread()
{
    if (!writing_) {
        writing_ = std::make_unique<QThreadPool>();
        // A single thread is what makes batches and restores take turns; with more, they could
        // overlap.
        writing_->setMaxThreadCount(1);
        writing_->setObjectName(QStringLiteral("Quillmere writing"));
    }
    return *writing_;
}

std::shared_ptr<WriteTask> WriteSession::startBatch(const fs::path& folder)
{
    batch_ = std::make_shared<WriteTask>();
    batchFolder_ = folder;
    return batch_;
}

std::optional<std::pair<UndoLog, fs::path>> WriteSession::stopBatch()
{
    if (!batch_) return std::nullopt;
    // This reference keeps the mutex and the condition alive until the return, whatever becomes of
    // `batch_`.
    const std::shared_ptr<WriteTask> task = batch_;
    task->cancel();
    std::unique_lock lock(task->mutex_);
    // A batch that has already set its report passes at once. The wait has no time limit, so every
    // started batch must end by setting one, even when cancelled.
    task->ended_.wait(lock, [&] { return task->report_.has_value(); });
    if (!task->report_->undo) return std::nullopt;
    return std::pair{*task->report_->undo, batchFolder_};
}

std::optional<fs::path> WriteSession::revealTarget() const
{
    if (!report) return std::nullopt;
    if (const std::optional<fs::path> copies = report->destination.copiesFolder())
        return report->written.empty() ? *copies : report->written.front();
    if (!report->written.empty()) return report->written.front();
    return std::nullopt;
}

} // namespace qm
