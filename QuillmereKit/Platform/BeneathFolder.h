#pragma once
// Finding a file that a stored relative path names inside a folder without
// following any symbolic link on the way: the undo log is read from a file,
// and neither its texts nor links placed in the folder may steer a restore to
// files elsewhere.
//
// Free functions without state; any thread may call them.

#include <expected>
#include <filesystem>
#include <system_error>

namespace qm::FileOps {

// What lies at the relative path.
enum class ItemBeneath { regularFile, other, missing };

// How the folders on the way are resolved: by the kernel in one call
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS), or one component at
// a time with O_NOFOLLOW (what `automatic` falls back on where openat2 is
// missing).
enum class BeneathResolver { automatic, componentWalk };

// Looks at `folder` / `relative`. Errors: std::errc::too_many_symbolic_link_levels
// when a folder on the way or the item itself is a symbolic link;
// std::errc::cross_device_link when the path is absolute or leaves the folder
// (".." components); std::errc::invalid_argument for an empty path or one
// without a last name; the system's error when a folder on the way is missing
// or cannot be opened. The folder itself is opened as given.
std::expected<ItemBeneath, std::error_code> lookBeneath(const std::filesystem::path& folder,
                                                         const std::filesystem::path& relative,
                                                         BeneathResolver resolver = BeneathResolver::automatic);

} // namespace qm::FileOps
