#pragma once
// Access to folders that the user handed to the application, and bookmarks
// that find such a folder again in a later run.
//
// Linux desktops have no sandbox: every folder the user can read is open to
// the application, so access is always granted and giving it back does
// nothing. A bookmark records the folder's absolute path together with its
// file identity (device and inode number). It resolves only to an existing
// folder at that path with the same identity: a folder that was moved,
// deleted, or replaced by another folder of the same name resolves to
// nothing, and the model then asks the user for the folder. A device number
// that changed (a removable disk mounted in another order) is treated the same
// way, which errs on the side of asking.
//
// Threads: main thread only in the model; the functions keep no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class FolderAccess {
public:
    virtual ~FolderAccess() = default;
    // Starts access to the folder; true when access was granted and must
    // later be given back with `stopAccessing`.
    virtual bool startAccessing(const std::filesystem::path& folder) = 0;
    virtual void stopAccessing(const std::filesystem::path& folder) = 0;
    // Bytes that find the folder again, or nothing when none can be made.
    virtual std::optional<std::string> makeBookmark(const std::filesystem::path& folder) = 0;
    // The folder that the bookmark bytes name, or nothing.
    virtual std::optional<std::filesystem::path> resolveBookmark(std::string_view bookmark) = 0;
};

// The folder access of a desktop without a sandbox.
class LocalFolderAccess final : public FolderAccess {
public:
    bool startAccessing(const std::filesystem::path&) override { return true; }
    void stopAccessing(const std::filesystem::path&) override {}
    std::optional<std::string> makeBookmark(const std::filesystem::path& folder) override;
    std::optional<std::filesystem::path> resolveBookmark(std::string_view bookmark) override;
};

namespace FolderBookmark {

// A bookmark of an existing folder: a fixed header, the device and inode
// numbers (64 bits each, little-endian) and the folder's absolute path bytes.
// Nothing when the path names no folder or cannot be made absolute.
std::optional<std::string> make(const std::filesystem::path& folder);

// The folder of a bookmark made by `make`: its path, when a folder with the
// recorded identity is still there. Nothing for bytes of another form, a
// relative path, a missing folder or a different identity.
std::optional<std::filesystem::path> resolve(std::string_view bookmark);

} // namespace FolderBookmark
} // namespace qm
