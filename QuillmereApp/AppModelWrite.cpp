// Planning the targets and writing the planned changes.

#include "QuillmereApp/AppModel.h"

#include "QuillmereApp/AppModelMailbox.h"
#include "QuillmereApp/AppModelNotifications.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

namespace {

// The undo log of a running in-place batch, kept current in its file in the
// undo folder (with the folder's bookmark) from before the first original
// changes, so that a batch that never ends still leaves its way back.
Writer::LogSink undoLogSaver(fs::path undoFolder, std::optional<std::string> bookmark)
{
    return [undoFolder = std::move(undoFolder), bookmark = std::move(bookmark)](
               const UndoLog& log) -> std::expected<void, std::string> {
        const fs::path file = undoFolder / (log.id.text() + ".json");
        // A log without entries names no change (its photos failed after all).
        if (log.entries.empty()) {
            (void)FileOps::remove(file);
            return {};
        }
        if (auto created = FileOps::createDirectories(undoFolder); !created)
            return std::unexpected(created.error().message());
        // Saved with the folder's bookmark, the log neither copied nor whole
        // as text in memory.
        return log.save(file, &bookmark);
    };
}

} // namespace

void AppModel::preview()
{
    // Until the open folder's newest read is applied, the photos may be
    // another folder's, or carry the dates from before a batch.
    if (readingOpenFolder()) return;
    const std::optional<FixMode> mode = this->mode();
    if (!mode) return;

    Notifications hold(*this);
    setPending(plan_.withPlanned(targets(), *mode, zone(), step_));
    setReport(std::nullopt);
}

void AppModel::clearPending() { setPending(plan_.withoutSelected()); }

void AppModel::chooseCopiesFolder()
{
    FolderPanel panel;
    panel.prompt = "Choose";
    panel.message = "Choose where the dated copies go. Files already there are never replaced.";
    panel.canCreateDirectories = true;
    const std::optional<fs::path> chosen = services_.chooser->chooseFolder(panel);
    if (!chosen) return;
    // Access is held for as long as the process runs: a batch may still be
    // writing into this folder after another one is chosen.
    (void)services_.access->startAccessing(*chosen);
    setCopiesFolder(*chosen);
    setOutput(OutputMode::copies);
}

void AppModel::requestWrite()
{
    // `write` would refuse; no confirmation is asked for a write that cannot
    // start.
    if (readingOpenFolder()) return;
    if (batchItems().empty()) return;
    if (write_.running) return;
    if (write_.output == OutputMode::inPlace) {
        setConfirmInPlace(true);
        return;
    }
    write();
}

void AppModel::write()
{
    if (!session_.folder) return;
    // The photos and their plan must be the open folder's own, read after
    // its last change: while its newest read is pending they may be another
    // folder's (just after `open`) or hold dates a batch has since changed.
    if (readingOpenFolder()) return;
    if (session_.photosFolder && !FolderSession::sameFolder(*session_.photosFolder, *session_.folder)) return;
    if (batchItems().empty()) return;
    if (write_.running) return;
    // A restore into the open folder is putting back what this plan was made
    // from.
    if (restoringInto(*session_.folder)) return;

    Destination destination = Destination::inPlace();
    if (write_.output == OutputMode::copies) {
        const std::optional<fs::path> copies = copiesDestination();
        if (!copies) return;
        destination = Destination::copies(*copies);
    }
    const WriteOptions options{destination, setFileDates_, writeOffset_, zone()};
    const auto items = std::make_shared<const std::vector<BatchItem>>(batchItems());
    const fs::path batchFolder = *session_.folder;

    Notifications hold(*this);
    setRunning(true);
    setReport(std::nullopt);
    setProgress({0, items->size()});

    // Progress comes from the batch's thread; each step is handed to the
    // main thread on its own and is dropped when the model is gone.
    const Writer::Progress progress = [mailbox = mailbox_](std::size_t done, std::size_t total) {
        mailbox->post([done, total](AppModel& model) { model.setProgress({done, total}); });
    };

    Writer::LogSink saveLog;
    if (persist_ && destination.isInPlace())
        saveLog = undoLogSaver(undo_.undoFolder(), services_.access->makeBookmark(batchFolder));

    std::shared_ptr<WriteTask> task = write_.startBatch(batchFolder);
    write_.writingThread().start([run = services_.runBatch, mailbox = mailbox_, task, items, options, batchFolder,
                                  progress, saveLog] {
        BatchReport report;
        try {
            report = run(*items, options, batchFolder, progress, task->stop_.get_token(), saveLog);
        } catch (const std::exception& error) {
            // The writer lists every photo's failure itself; this is only for
            // a failure of the batch as a whole, which must still end it.
            report = BatchReport{};
            report.destination = options.destination;
            report.failures.push_back({batchFolder, batchFolder.filename().string(), Refusal::text(error.what())});
        }
        {
            std::lock_guard lock(task->mutex_);
            task->report_ = report;
        }
        task->ended_.notify_all();
        mailbox->post([items, batchFolder, report = std::move(report)](AppModel& model) {
            model.finishWrite(*items, batchFolder, report);
        });
    });
    setRunTask(std::move(task));
}

void AppModel::finishWrite(const std::vector<BatchItem>& items, const fs::path& batchFolder, BatchReport report)
{
    Notifications hold(*this);
    write_.batchEnded();
    if (report.undo) {
        report.undo->bookmark = services_.access->makeBookmark(batchFolder);
        recordUndo(*report.undo);
    }
    const std::vector<Failure> failures = report.failures;
    const bool cancelled = report.cancelled;
    const std::size_t reachedCount = report.reached;
    setReport(std::move(report));
    setRunning(false);
    setRunTask(nullptr);

    // The plan and the photos are those of the open folder: when another
    // folder (or none) was opened while the batch ran, they are left alone.
    const bool batchFolderOpen = session_.folder && FolderSession::sameFolder(*session_.folder, batchFolder);

    // Every photo the writer reached loses its planned change, except the
    // photos that failed (found by their paths: two photos of one name in
    // different folders are different photos). A stopped batch never reached
    // the photos after the last one it took: they keep their plan, so that
    // writing again finishes the job.
    const std::size_t reached = cancelled ? std::min(reachedCount, items.size()) : items.size();
    std::set<fs::path> failed;
    for (const Failure& failure : failures) failed.insert(failure.path);
    if (batchFolderOpen) setPending(plan_.withoutHandedOver(items, reached, failed));

    setShowReport(true);
    // Whichever folder is open now is read again: the batch may have written
    // copies into it even when it is not the folder the batch came from. The
    // read keeps the plan of every photo still there.
    if (session_.folder) load();
}

std::optional<fs::path> AppModel::revealTarget() const { return write_.revealTarget(); }

void AppModel::revealInFinder()
{
    if (const std::optional<fs::path> item = revealTarget()) services_.workspace->reveal({*item});
}

void AppModel::reveal(const std::vector<fs::path>& items)
{
    if (!items.empty()) services_.workspace->reveal(items);
}

std::optional<std::filesystem::path> AppModel::photoManager() const
{
    for (const std::string_view identifier : photoManagerIDs)
        if (auto application = services_.workspace->applicationURL(identifier)) return application;
    return std::nullopt;
}

void AppModel::openPhotos()
{
    if (auto application = photoManager()) services_.workspace->openApplication(*application);
}

} // namespace qm
