#pragma once
// The undo history: the logs of the batches that changed originals, the
// reading of the undo folder, the sheet that lists them, and the restores
// under way.
//
// A part of AppModel's state (threads, observation and consistency are
// described in AppModel.h): the model assigns the values here and signals
// their changes; this class keeps the log files, what a reading must leave
// out, and the folders being restored.

#include "QuillmereKit/UndoLog.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// One log of the undo history: what the history sheet shows of it and what
// a restore needs besides its entries. The entries stay in the log's file
// (`file`) and are read from there, one at a time, only by a restore; only a
// log that no file holds (a model that does not persist, or a log whose save
// failed) keeps them in memory (`log`).
struct HistoryLog : UndoSummary {
    std::filesystem::path file;
    std::shared_ptr<const UndoLog> log;

    // By value: the summary, the file, and the logs held (both none, or equal).
    bool operator==(const HistoryLog& other) const
    {
        return static_cast<const UndoSummary&>(*this) == other && file == other.file &&
            (log == other.log || (log && other.log && *log == *other.log));
    }
};

class UndoHistory {
public:
    // The logs are kept in `undoFolder`, one JSON file each.
    explicit UndoHistory(std::filesystem::path undoFolder) : undoFolder_(std::move(undoFolder)) {}

    std::vector<HistoryLog> history;
    // True while the undo folder is read.
    bool readingHistory = false;
    bool showHistory = false;
    std::optional<Uuid> restoring;
    std::optional<std::string> restoreMessage;

    const std::filesystem::path& undoFolder() const { return undoFolder_; }
    // The file of the log with the id.
    std::filesystem::path undoFile(const Uuid& id) const;
    // Saves the log into its file; the reason when it could not be saved.
    std::optional<std::string> save(const UndoLog& log) const;
    // The logs of the undo folder, newest first; run off the main thread.
    // Each file is read through and checked whole, but only its summary is
    // kept. Temporary files left by an interrupted save go first.
    static std::vector<HistoryLog> read(const std::filesystem::path& undoFolder);

    // The history with the logs read after it, except those it already
    // holds and those forgotten while reading; the reading then ends.
    std::vector<HistoryLog> endReading(std::vector<HistoryLog> read);
    // Puts the log in place of the one with its id, else first.
    void place(HistoryLog log);
    // Drops every log with the id; while reading, the read will not bring it
    // back.
    void remove(const Uuid& id);

    // The folders of the restores started and not yet ended.
    void restoreStarted(const std::filesystem::path& folder) { restoreFolders_.push_back(folder); }
    void restoreEnded(const std::filesystem::path& folder);
    bool restoringInto(const std::filesystem::path& folder) const;

private:
    std::filesystem::path undoFolder_;
    // The logs forgotten while the history is read, kept out of what it reads.
    std::vector<Uuid> forgottenWhileReading_;
    // One entry per restore started and not yet ended.
    std::vector<std::filesystem::path> restoreFolders_;
};

} // namespace qm
