#pragma once
// Folders held by descriptor, and finding a file that a stored relative path
// names inside a folder without following any symbolic link on the way.
//
// A write, a copy and a restore name their folder once: they open it, hold
// the descriptor and do every step relative to it (FileOps' functions that
// take a HeldFolder and a name), so that another process that renames the
// folder, or puts a link to another folder in its place, while a batch runs
// cannot steer any read, write, rename or removal to files elsewhere. The
// undo log is read from a file, and neither its texts nor links placed in the
// folder may lead a restore out of the folder either.
//
// Free functions and plain values; a HeldFolder may be copied (the copies
// share one descriptor, closed with the last) and used from any thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace qm::FileOps {

// How the folders on the way are resolved: by the kernel in one call
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS), or one component at
// a time with O_NOFOLLOW (what `automatic` falls back on where openat2 is
// missing).
enum class BeneathResolver { automatic, componentWalk };

// An open folder, held by its descriptor: whatever happens to the folder's
// name afterwards, the functions that take it act on this folder. The path it
// was opened by is kept for the texts shown to the user and for reports only.
class HeldFolder {
public:
    // Whether the last component of the path may be a symbolic link: a folder
    // of photos is opened with `refuse` (a link put in its place could lead
    // anywhere), a folder that the person chose by name with `follow`.
    enum class LastLink { refuse, follow };

    // Holds nothing.
    HeldFolder() = default;

    // Opens the folder at the path. Errors: std::errc::too_many_symbolic_link_levels
    // for a link refused, std::errc::not_a_directory, or the system's error.
    static std::expected<HeldFolder, std::error_code> open(const std::filesystem::path& path,
                                                           LastLink lastLink = LastLink::refuse);

    // The folder at `relative` beneath this one, reached without following a
    // symbolic link (also not as its last part) and without leaving this
    // folder. Errors as lookBeneath's; an empty or "." path gives this folder.
    std::expected<HeldFolder, std::error_code> openBeneath(const std::filesystem::path& relative,
                                                           BeneathResolver resolver = BeneathResolver::automatic) const;

    // The folder `name` inside this one, created (with mode 0777 less the
    // umask) when missing; a link at the name is refused
    // (std::errc::too_many_symbolic_link_levels), as is anything but a folder.
    std::expected<HeldFolder, std::error_code> makeChild(const std::string& name) const;

    bool holds() const { return fd_ != nullptr; }
    // The descriptor (-1 when nothing is held); valid while this object or a
    // copy of it lives.
    int fd() const;
    // The path it was opened by, for texts and reports.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    struct Descriptor;
    HeldFolder(std::shared_ptr<const Descriptor> fd, std::filesystem::path path)
        : fd_(std::move(fd)), path_(std::move(path))
    {
    }
    std::shared_ptr<const Descriptor> fd_;
    std::filesystem::path path_;
};

// What lies at the relative path.
enum class ItemBeneath { regularFile, other, missing };

// A place beneath a held folder: the folder that holds the item, held, and
// the item's name in it.
struct PlaceBeneath {
    HeldFolder folder;
    std::string name;
    // What lies there now (not followed when it is a link: a link is an
    // error, see placeBeneath).
    ItemBeneath item = ItemBeneath::missing;
};

// Resolves `relative` beneath `folder`: its folders without following a
// symbolic link, its last part looked at without following one. Errors:
// std::errc::too_many_symbolic_link_levels when a folder on the way or the
// item itself is a symbolic link; std::errc::cross_device_link when the path
// is absolute or leaves the folder (".." components); std::errc::invalid_argument
// for an empty path, one without a last name, or one holding a NUL; the
// system's error when a folder on the way is missing or cannot be opened.
std::expected<PlaceBeneath, std::error_code> placeBeneath(const HeldFolder& folder,
                                                          const std::filesystem::path& relative,
                                                          BeneathResolver resolver = BeneathResolver::automatic);

// Looks at `folder` / `relative` as placeBeneath does. The folder itself is
// opened as given (a link to it followed).
std::expected<ItemBeneath, std::error_code> lookBeneath(const std::filesystem::path& folder,
                                                         const std::filesystem::path& relative,
                                                         BeneathResolver resolver = BeneathResolver::automatic);

} // namespace qm::FileOps
