// The undo history: the log files, recording and forgetting logs, and putting
// a batch back from its log.

#include "QuillmereApp/AppModel.h"

#include "QuillmereApp/AppModelMailbox.h"
#include "QuillmereApp/AppModelNotifications.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <QCoreApplication>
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

// The model's texts are looked up in the window's language, the English text
// being the key.
QString modelText(const char* english) { return QCoreApplication::translate("AppModel", english); }

std::string undoLogSaveFailure(const std::string& reason)
{
    return modelText("The undo log couldn\u2019t be saved (%1).").arg(QString::fromStdString(reason)).toStdString();
}

Instant now()
{
    using namespace std::chrono;
    return instantFromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
}

} // namespace

bool AppModel::restoringInto(const fs::path& folder) const { return undo_.restoringInto(folder); }

void AppModel::reloadHistory()
{
    undo_.readingHistory = true;
    services_.pool->start([folder = undo_.undoFolder(), mailbox = mailbox_] {
        std::vector<HistoryLog> logs = UndoHistory::read(folder);
        mailbox->post([logs = std::move(logs)](AppModel& model) mutable { model.applyHistory(std::move(logs)); });
    });
}

void AppModel::applyHistory(std::vector<HistoryLog> read)
{
    Notifications hold(*this);
    setHistory(undo_.endReading(std::move(read)));
}

void AppModel::placeInHistory(HistoryLog log)
{
    undo_.place(std::move(log));
    notify(&AppModel::historyChanged);
}

void AppModel::recordUndo(UndoLog log)
{
    Notifications hold(*this);
    std::optional<std::string> failure;
    if (persist_) failure = undo_.save(log);

    // A saved log keeps only its summary here; its file holds the entries.
    HistoryLog item;
    static_cast<UndoSummary&>(item) = log.summary();
    if (persist_ && !failure)
        item.file = undo_.undoFile(log.id);
    else
        item.log = std::make_shared<const UndoLog>(std::move(log));
    placeInHistory(std::move(item));

    if (failure) setError(undoLogSaveFailure(*failure));
}

void AppModel::forget(const HistoryLog& log)
{
    const Uuid id = log.id; // the log may be an element of `history`
    undo_.remove(id);
    notify(&AppModel::historyChanged);
    if (persist_) (void)FileOps::remove(undo_.undoFile(id));
}

void AppModel::forget(const UndoLog& log)
{
    HistoryLog item;
    item.id = log.id;
    forget(item);
}

void AppModel::restore(const UndoLog& log)
{
    HistoryLog item;
    static_cast<UndoSummary&>(item) = log.summary();
    item.log = std::make_shared<const UndoLog>(log);
    restore(item);
}

void AppModel::restore(const HistoryLog& requested)
{
    // A copy: the log may be an element of `history`, which changes while
    // the folder panel runs its own event loop (a batch that ends records
    // its log) and when the restoring signal below is handled.
    const HistoryLog log = requested;
    std::optional<fs::path> folder;
    if (log.bookmark) folder = services_.access->resolveBookmark(*log.bookmark);
    if (!folder) {
        FolderPanel panel;
        if (!log.folderPath.empty()) panel.directory = fs::path(log.folderPath);
        panel.prompt = "Restore";
        panel.message = modelText("Choose the folder \u201C%1\u201D to put its %2 photos back.")
                            .arg(QString::fromStdString(log.folderName), QString::number(log.entryCount))
                            .toStdString();
        folder = services_.chooser->chooseFolder(panel);
        if (!folder) return;
    }

    setRestoring(log.id);
    undo_.restoreStarted(*folder);
    const bool accessed = services_.access->startAccessing(*folder);
    const fs::path savedFile = persist_ ? undo_.undoFile(log.id) : fs::path();
    write_.writingThread().start([restore = services_.restore, restoreFile = services_.restoreFile, mailbox = mailbox_,
                                  closing = closing_, log, folder = *folder, accessed, savedFile] {
        // A model gone before its turn came restores nothing.
        if (closing->load()) return;
        RestoreReport report;
        HistoryLog stamped = log;
        std::optional<std::string> saveFailure;
        std::optional<UndoLogFile> file;
        try {
            if (log.log) {
                report = restore(*log.log, folder);
            } else if (auto opened = UndoLogFile::open(log.file)) {
                file = std::move(*opened);
                report = restoreFile(*file, folder);
            } else {
                // The log's file went or changed since the history was read:
                // nothing is put back, and the report says why.
                report.failures.push_back(
                    {log.file, log.file.filename().string(), Refusal::text(opened.error().message)});
            }
        } catch (const std::exception& error) {
            // The restorer reports each photo itself; a failure of the whole
            // run leaves every photo as it was.
            report = RestoreReport{};
            report.failures.push_back({log.folderName, log.folderName, Refusal::text(error.what())});
        }
        stamped.restored = now();
        if (stamped.log) {
            auto copy = std::make_shared<UndoLog>(*stamped.log);
            copy->restored = stamped.restored;
            stamped.log = std::move(copy);
        } else if (file && !savedFile.empty()) {
            // Saved here, with the entries read again from the old file one
            // at a time, rather than on the main thread.
            if (auto created = FileOps::createDirectories(savedFile.parent_path()); !created)
                saveFailure = created.error().message();
            else if (auto saved = file->save(savedFile, stamped); !saved)
                saveFailure = saved.error();
            else
                stamped.file = savedFile;
        }
        mailbox->post([stamped = std::move(stamped), folder, accessed, report = std::move(report),
                       saveFailure](AppModel& model) mutable {
            model.finishRestore(std::move(stamped), folder, accessed, report, saveFailure);
        });
    });
}

void AppModel::finishRestore(HistoryLog stamped, const fs::path& folder, bool accessed, const RestoreReport& report,
                             const std::optional<std::string>& saveFailure)
{
    Notifications hold(*this);
    undo_.restoreEnded(folder);
    if (accessed) services_.access->stopAccessing(folder);
    const std::string folderName = stamped.folderName;
    if (stamped.log) {
        recordUndo(*stamped.log);
    } else {
        placeInHistory(std::move(stamped));
        if (saveFailure) setError(undoLogSaveFailure(*saveFailure));
    }
    setRestoring(std::nullopt);
    setRestoreMessage(restoreOutcomeText(report, folderName, failureWords_));
    if (session_.folder && FolderSession::sameFolder(*session_.folder, folder)) load();
}

namespace {

// What was put back and what failed.
std::string restoredText(const RestoreReport& report, std::string_view folderName,
                         const AppModel::FailureWords& words)
{
    const std::size_t restored = report.restored.size();
    if (!report.failures.empty()) {
        std::string text = modelText("Put back %1; %2 couldn\u2019t be: ")
                               .arg(QString::number(restored), QString::number(report.failures.size()))
                               .toStdString();
        const std::size_t shown = std::min<std::size_t>(report.failures.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) text += "; ";
            const Failure& failure = report.failures[i];
            text += failure.name + " (" + (words ? words(failure.cause) : failure.reason()) + ")";
        }
        return text;
    }
    const char* text = restored == 1 ? "Put back %1 photo in \u201C%2\u201D as they were."
                                     : "Put back %1 photos in \u201C%2\u201D as they were.";
    return modelText(text)
        .arg(QString::number(restored), QString::fromUtf8(folderName.data(), qsizetype(folderName.size())))
        .toStdString();
}

} // namespace

std::string AppModel::restoreOutcomeText(const RestoreReport& report, std::string_view folderName,
                                         const FailureWords& words)
{
    std::string text = restoredText(report, folderName, words);
    // What the restore left because another program changed it after the
    // batch, with the properties each photo kept (the first three photos).
    if (!report.leftAsChanged.empty()) {
        text += text.ends_with('.') ? " " : ". ";
        text += modelText("Kept what another program changed since: ").toStdString();
        const std::size_t shown = std::min<std::size_t>(report.leftAsChanged.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) {
            const Failure& left = report.leftAsChanged[i];
            const auto* note = std::get_if<Refusal>(&left.cause);
            const std::string names = note ? note->detail : left.reason();
            text += (i > 0 ? "; " : "") + left.name + " (" + names + ")";
        }
        if (report.leftAsChanged.size() > shown)
            text += modelText("; and %1 more").arg(report.leftAsChanged.size() - shown).toStdString();
        text += ".";
    }
    return text;
}


} // namespace qm
