#include "QuillmereApp/FolderSession.h"

#include <algorithm>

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

} // namespace

std::uint64_t FolderSession::startRead()
{
    ++readsRunning_;
    return ++readsStarted_;
}

bool FolderSession::endRead(std::uint64_t read, const fs::path& readFolder)
{
    --readsRunning_;
    // A read of a folder that is no longer open, or one overtaken by a newer
    // read already applied, would show photos that are not there any more.
    if (!folder || *folder != readFolder || read <= lastAppliedRead_) return false;
    lastAppliedRead_ = read;
    return true;
}

bool FolderSession::readingOpenFolder() const
{
    // Every read reads the folder open when it starts, and a newer read
    // always starts after the folder was last changed; so the open folder is
    // being read exactly while the newest read has not been applied.
    return folder.has_value() && readsStarted_ != lastAppliedRead_;
}

std::set<fs::path> FolderSession::photoPaths() const
{
    std::set<fs::path> paths;
    for (const Photo& photo : photos) paths.insert(photo.url);
    return paths;
}

std::optional<DateGuess> FolderSession::suggestedDate() const
{
    if (photos.empty()) return std::nullopt;
    if (photos.front().folderDate) return photos.front().folderDate;
    for (const Photo& photo : photos)
        if (photo.nameDate) return photo.nameDate;
    return std::nullopt;
}

bool FolderSession::anyNameDate() const
{
    return std::any_of(photos.begin(), photos.end(), [](const Photo& photo) { return photo.nameDate.has_value(); });
}

bool FolderSession::sameFolder(const fs::path& a, const fs::path& b) { return standardized(a) == standardized(b); }

} // namespace qm
