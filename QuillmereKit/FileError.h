#pragma once
// A failure of the file system while a photo is written or put back: what
// was being done, to which file (and, where it matters, into which folder),
// and the system's error code. The text that the user sees is made from
// these where it is shown; `description` gives it in English, naming the
// file (and the folder) the way a desktop's own file dialogs do, followed by
// the system's description of the error, for example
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

    Action action = Action::open;
    // The file acted on.
    std::filesystem::path file;
    // The folder a file was being saved or copied into; empty for the
    // file's own folder.
    std::filesystem::path folder;
    std::error_code code;
    // The error is told as the reason why the date couldn't be written
    // ("The date couldn’t be written (The file … couldn’t be saved …)."):
    // a step inside the write of a photo (a sidecar, a copy, a hidden
    // sibling) that the file system refused.
    bool stoppedWrite = false;

    // The error of `action` on `file`; `folder` is the folder a file was being
    // saved or copied into (the file's own folder when empty).
    static FileError make(Action action, const std::filesystem::path& file, std::error_code code,
                          const std::filesystem::path& folder = {});
    // The same, told as the reason why the date couldn't be written.
    static FileError inWrite(Action action, const std::filesystem::path& file, std::error_code code,
                             const std::filesystem::path& folder = {});

    // The folder named by a save or copy: `folder`, or the file's own.
    std::filesystem::path where() const { return folder.empty() ? file.parent_path() : folder; }

    // The full English sentence, ending in a full stop.
    std::string description() const;
    // The English sentence of the action and the system's text alone, without
    // the frame of `stoppedWrite` and without the final full stop, fit to
    // stand in parentheses inside another sentence.
    std::string reason() const;

    bool operator==(const FileError&) const = default;
};

// A path's last component in typographic quotes (“IMG_1.jpg”); a folder path
// that ends in a separator still gives its name.
std::string quotedFileName(const std::filesystem::path& path);
// The last component alone, unquoted.
std::string fileNameOf(const std::filesystem::path& path);

// The system's English text for an error code ("Permission denied").
std::string systemErrorText(std::error_code code);

} // namespace qm
