// The undo history: the log files, recording and forgetting logs, and putting
// a batch back from its log.

#include "QuillmereApp/AppModel.h"

#include "QuillmereApp/AppModelMailbox.h"
#include "QuillmereApp/AppModelNotifications.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

namespace {

// A path with its "." and ".." parts resolved and without a final separator,
// so that two spellings of the same folder compare equal.
fs::path standardized(const fs::path& url)
{
    fs::path normal = url.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

Instant now()
{
    using namespace std::chrono;
    return instantFromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
}

} // namespace

bool AppModel::sameFolder(const fs::path& a, const fs::path& b) { return standardized(a) == standardized(b); }

bool AppModel::restoringInto(const fs::path& folder) const
{
    return std::any_of(restoreFolders_.begin(), restoreFolders_.end(),
                       [&](const fs::path& restoring) { return sameFolder(restoring, folder); });
}

fs::path AppModel::undoFile(const Uuid& id) const { return undoFolder_ / (id.text() + ".json"); }

void AppModel::reloadHistory()
{
    // A log save that was interrupted leaves its temporary file (written
    // aside, then renamed over the log) in the undo folder: only those of a
    // log's own name ("<id>.json") go, regular files only, links never
    // followed.
    if (auto undo = FileOps::HeldFolder::open(undoFolder_))
        FileOps::removeAtomicWriteTemporaries(*undo, [](std::string_view target) {
            if (target.size() != 36 + 5 || !target.ends_with(".json")) return false;
            const auto id = Uuid::parse(target.substr(0, 36));
            return id && id->text() == target.substr(0, 36);
        });
    std::vector<UndoLog> logs;
    std::error_code error;
    // Hidden entries are listed too; a folder that is missing or cannot be
    // listed gives no logs.
    for (fs::directory_iterator entry(undoFolder_, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path& path = entry->path();
        if (path.extension() != ".json") continue;
        auto log = UndoLog::read(path);
        if (!log) continue;
        logs.push_back(std::move(*log));
    }
    std::stable_sort(logs.begin(), logs.end(),
                     [](const UndoLog& a, const UndoLog& b) { return a.created > b.created; });
    setHistory(std::move(logs));
}

std::optional<std::string> AppModel::saveUndoLog(const UndoLog& log) const
{
    if (undoFolder_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory).message();
    if (auto created = FileOps::createDirectories(undoFolder_); !created) return created.error().message();
    if (auto saved = log.save(undoFile(log.id)); !saved) return saved.error();
    return std::nullopt;
}

void AppModel::recordUndo(UndoLog log)
{
    Notifications hold(*this);
    // Saved first, while the log is at hand; the history then takes it over
    // in place, without copying the other logs.
    std::optional<std::string> failure;
    if (persist_) failure = saveUndoLog(log);

    const auto same = std::find_if(history_.begin(), history_.end(),
                                   [&](const UndoLog& known) { return known.id == log.id; });
    if (same != history_.end())
        *same = std::move(log);
    else
        history_.insert(history_.begin(), std::move(log));
    notify(&AppModel::historyChanged);

    if (failure) setError("The undo log couldn\u2019t be saved (" + *failure + ").");
}

void AppModel::forget(const UndoLog& log)
{
    const Uuid id = log.id; // the log may be an element of `history`
    std::erase_if(history_, [&](const UndoLog& known) { return known.id == id; });
    notify(&AppModel::historyChanged);
    if (persist_) (void)FileOps::remove(undoFile(id));
}

void AppModel::restore(const UndoLog& requested)
{
    // A copy: the log may be an element of `history`, which changes while
    // the folder panel runs its own event loop (a batch that ends records
    // its log) and when the restoring signal below is handled.
    const UndoLog log = requested;
    std::optional<fs::path> folder;
    if (log.bookmark) folder = services_.access->resolveBookmark(*log.bookmark);
    if (!folder) {
        FolderPanel panel;
        if (!log.folderPath.empty()) panel.directory = fs::path(log.folderPath);
        panel.prompt = "Restore";
        panel.message = "Choose the folder \u201C" + log.folderName + "\u201D to put its " +
                        std::to_string(log.entries.size()) + " photos back.";
        folder = services_.chooser->chooseFolder(panel);
        if (!folder) return;
    }

    setRestoring(log.id);
    restoreFolders_.push_back(*folder);
    const bool accessed = services_.access->startAccessing(*folder);
    writingThread().start([restore = services_.restore, mailbox = mailbox_, closing = closing_, log,
                           folder = *folder, accessed] {
        // A model gone before its turn came restores nothing.
        if (closing->load()) return;
        RestoreReport report;
        try {
            report = restore(log, folder);
        } catch (const std::exception& error) {
            // The restorer reports each photo itself; a failure of the whole
            // run leaves every photo as it was.
            report = RestoreReport{};
            for (const UndoEntry& entry : log.entries) report.failures.push_back({entry.file, error.what()});
        }
        mailbox->post([log, folder, accessed, report = std::move(report)](AppModel& model) {
            model.finishRestore(log, folder, accessed, report);
        });
    });
}

void AppModel::finishRestore(const UndoLog& log, const fs::path& folder, bool accessed, const RestoreReport& report)
{
    Notifications hold(*this);
    if (const auto entry = std::find(restoreFolders_.begin(), restoreFolders_.end(), folder);
        entry != restoreFolders_.end())
        restoreFolders_.erase(entry);
    if (accessed) services_.access->stopAccessing(folder);
    UndoLog stamped = log;
    stamped.restored = now();
    recordUndo(std::move(stamped));
    setRestoring(std::nullopt);
    setRestoreMessage(restoreOutcomeText(report, log.folderName));
    if (folder_ && sameFolder(*folder_, folder)) load();
}

std::string AppModel::restoreOutcomeText(const RestoreReport& report, std::string_view folderName)
{
    const std::size_t restored = report.restored.size();
    if (!report.failures.empty()) {
        std::string text = "Put back " + std::to_string(restored) + "; " + std::to_string(report.failures.size()) +
                           " couldn\u2019t be: ";
        const std::size_t shown = std::min<std::size_t>(report.failures.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) text += "; ";
            text += report.failures[i].name + " (" + report.failures[i].reason + ")";
        }
        return text;
    }
    return "Put back " + std::to_string(restored) + " photo" + (restored == 1 ? "" : "s") + " in \u201C" +
           std::string(folderName) + "\u201D as they were.";
}

} // namespace qm
