#pragma once
// A failure of the file system while a photo is written or put back: the
// system's error code and the text that the user sees for it. The text names
// the file (and, where it matters, the folder) the way a desktop's own file
// dialogs do, followed by the system's description of the error, for example
// "The file “IMG_1.jpg” couldn’t be replaced: Permission denied."
//
// Plain values, safe to copy between threads.

#include <filesystem>
#include <string>
#include <system_error>

namespace qm {

struct FileError {
    // What was being done when the file system refused.
    enum class Action {
        open,      // reading a file
        save,      // writing a new file into a folder
        copy,      // copying a file into a folder
        replace,   // putting a written file in the place of the original
        setDates,  // setting a file's dates
        remove,    // removing a file
    };

    std::error_code code;
    // The full sentence shown to the user, ending in a full stop.
    std::string description;

    // The error of `action` on `file`; `folder` is the folder a file was being
    // saved or copied into (the file's own folder when empty).
    static FileError make(Action action, const std::filesystem::path& file, std::error_code code,
                          const std::filesystem::path& folder = {});

    // The description without its final full stop, fit to stand in
    // parentheses inside another sentence (the reason of WriteError::cantWrite).
    std::string reason() const;

    bool operator==(const FileError&) const = default;
};

} // namespace qm
