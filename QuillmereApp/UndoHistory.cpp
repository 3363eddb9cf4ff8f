#include "QuillmereApp/UndoHistory.h"

#include "QuillmereApp/FolderSession.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

fs::path UndoHistory::undoFile(const Uuid& id) const { return undoFolder_ / (id.text() + ".json"); }

std::optional<std::string> UndoHistory::save(const UndoLog& log) const
{
    if (undoFolder_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory).message();
    if (auto created = FileOps::createDirectories(undoFolder_); !created) return created.error().message();
    if (auto saved = log.save(undoFile(log.id)); !saved) return saved.error();
    return std::nullopt;
}

std::vector<HistoryLog> UndoHistory::read(const fs::path& undoFolder)
{
    // A log save that was interrupted leaves its temporary file (written
    // aside, then renamed over the log) in the undo folder: only those of a
    // log's own name ("<id>.json") go, regular files only, links never
    // followed.
    if (auto undo = FileOps::HeldFolder::open(undoFolder))
        FileOps::removeAtomicWriteTemporaries(*undo, [](std::string_view target) {
            if (target.size() != 36 + 5 || !target.ends_with(".json")) return false;
            const auto id = Uuid::parse(target.substr(0, 36));
            return id && id->text() == target.substr(0, 36);
        });
    std::vector<HistoryLog> logs;
    std::error_code error;
    // Hidden entries are listed too; a folder that is missing or cannot be
    // listed gives no logs.
    for (fs::directory_iterator entry(undoFolder, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path& path = entry->path();
        if (path.extension() != ".json") continue;
        auto summary = UndoLogFile::readSummary(path);
        if (!summary) continue;
        HistoryLog log;
        static_cast<UndoSummary&>(log) = std::move(*summary);
        log.file = path;
        logs.push_back(std::move(log));
    }
    std::stable_sort(logs.begin(), logs.end(),
                     [](const HistoryLog& a, const HistoryLog& b) { return a.created > b.created; });
    return logs;
}

std::vector<HistoryLog> UndoHistory::endReading(std::vector<HistoryLog> read)
{
    // The logs recorded while the folder was read come first (they are newer,
    // and their own versions win); those forgotten meanwhile stay out.
    std::vector<HistoryLog> merged = history;
    for (HistoryLog& log : read) {
        const auto known = [&](const auto& list, auto idOf) {
            return std::any_of(list.begin(), list.end(), [&](const auto& item) { return idOf(item) == log.id; });
        };
        if (known(history, [](const HistoryLog& item) { return item.id; })) continue;
        if (known(forgottenWhileReading_, [](const Uuid& id) { return id; })) continue;
        merged.push_back(std::move(log));
    }
    forgottenWhileReading_.clear();
    readingHistory = false;
    return merged;
}

void UndoHistory::place(HistoryLog log)
{
    const auto same =
        std::find_if(history.begin(), history.end(), [&](const HistoryLog& known) { return known.id == log.id; });
    if (same != history.end())
        *same = std::move(log);
    else
        history.insert(history.begin(), std::move(log));
}

void UndoHistory::remove(const Uuid& id)
{
    std::erase_if(history, [&](const HistoryLog& known) { return known.id == id; });
    if (readingHistory) forgottenWhileReading_.push_back(id);
}

void UndoHistory::restoreEnded(const fs::path& folder)
{
    if (const auto entry = std::find(restoreFolders_.begin(), restoreFolders_.end(), folder);
        entry != restoreFolders_.end())
        restoreFolders_.erase(entry);
}

bool UndoHistory::restoringInto(const fs::path& folder) const
{
    return std::any_of(restoreFolders_.begin(), restoreFolders_.end(),
                       [&](const fs::path& restoring) { return FolderSession::sameFolder(restoring, folder); });
}

} // namespace qm
