#pragma once
// The open folder and what its reads gave: the folder and its held access,
// the photos and the files skipped, whether a read runs, and the count of
// reads that tells the result of the newest read from one overtaken.
//
// A part of AppModel's state (threads, observation and consistency are
// described in AppModel.h): the model assigns the values here and signals
// their changes; this class keeps the reads' bookkeeping.

#include "QuillmereKit/DateGuess.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/PhotoReader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace qm {

class FolderSession {
public:
    std::optional<std::filesystem::path> folder;
    // The folder whose access is held (given back when another is opened).
    std::optional<std::filesystem::path> scoped;
    std::vector<Photo> photos;
    std::vector<SkippedFile> skipped;
    bool loading = false;
    // The folder that `photos` were read from; nothing before the first read,
    // after the folder is closed, and when photos were assigned directly.
    std::optional<std::filesystem::path> photosFolder;

    // Counts a read of the open folder as started; its number.
    std::uint64_t startRead();
    // Counts the read as ended. True when its result is to be applied: it
    // read the folder still open and no newer read has been applied (it then
    // counts as the newest applied).
    bool endRead(std::uint64_t read, const std::filesystem::path& readFolder);
    // Whether a read started has not yet ended.
    bool readsRunning() const { return readsRunning_ > 0; }
    // True from the start of a read of the open folder until its result is
    // applied.
    bool readingOpenFolder() const;

    // The paths of the photos.
    std::set<std::filesystem::path> photoPaths() const;
    // The date the photos suggest: the first photo's folder date, else the
    // first date in a photo's name; nothing when neither is known.
    std::optional<DateGuess> suggestedDate() const;
    // Whether any photo's name holds a date.
    bool anyNameDate() const;

    // Two spellings of one folder ("." and ".." parts, a final separator)
    // compare equal; the file system is not asked, so a stalled mount cannot
    // hold up the main thread.
    static bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

private:
    // Reads started, reads not yet ended, and the newest read applied.
    std::uint64_t readsStarted_ = 0;
    std::uint64_t readsRunning_ = 0;
    std::uint64_t lastAppliedRead_ = 0;
};

} // namespace qm
