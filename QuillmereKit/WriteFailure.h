#pragma once
// What stops the writing or the restore of one photo, kept as a typed value
// from where it happens to where it is shown: the window says it in its own
// language (QuillmereApp/Views/FailureText.h); the command-line tool and the
// reports of the core library use the English text that `failureReason`
// gives.
//
// Plain values, safe to copy between threads.

#include "QuillmereKit/FileError.h"
#include "QuillmereKit/Platform/WriteError.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace qm {

// A photo or folder that the batch or the restore refuses on its own,
// before or instead of writing, and the few texts that come from elsewhere.
struct Refusal {
    enum class Kind {
        // The photo has a problem found when the folder was read; `detail`
        // is the problem's text.
        problem,
        // The default copies folder `name` is a symbolic link.
        copiesFolderIsLink,
        // The batch folder's name is not valid UTF-8, which the undo log
        // holds only.
        folderNameNotUtf8,
        // The photo's path is not valid UTF-8.
        nameNotUtf8,
        // The photo's entry would take the undo log beyond `limit` bytes.
        undoLogTooLarge,
        // The undo log could not be saved; `detail` says why.
        undoLogNotSaved,
        // The RAW photo shares the sidecar `name` with the photo `other`,
        // which the batch writes first.
        sharedSidecar,
        // The undo log names the file `name`, which does not lie inside the
        // folder `other`.
        outsideFolder,
        // The file `name` is reached through a symbolic link.
        throughLink,
        // The undo log names the file `name` as a photo of the kind `other`,
        // but the file is of the kind `detail` (not a photo when empty).
        kindMismatch,
        // Not a failure: the restore left the properties `detail` ("EXIF
        // DateTimeOriginal, XMP dc:subject") as another program changed them.
        leftAsChanged,
        // A text as it came from elsewhere (a library's exception, the
        // system): `detail`.
        text,
    };

    Kind kind = Kind::text;
    std::string name;
    std::string other;
    std::string detail;
    std::uint64_t limit = 0;

    static Refusal of(Kind kind, std::string name = {}, std::string other = {}, std::string detail = {})
    {
        return Refusal{kind, std::move(name), std::move(other), std::move(detail), 0};
    }
    static Refusal problem(std::string text) { return Refusal{Kind::problem, {}, {}, std::move(text), 0}; }
    static Refusal text(std::string text) { return Refusal{Kind::text, {}, {}, std::move(text), 0}; }

    bool operator==(const Refusal&) const = default;
};

// What stops the writing of one photo: one of the write errors, the file
// system's own error, or a refusal.
using WriteFailure = std::variant<WriteError, FileError, Refusal>;

// The English text of a refusal.
std::string refusalText(const Refusal& refusal);

// The English text of a failure: the write error's description, the file
// system's sentence, or the refusal's text. The command-line tool prints it.
std::string failureReason(const WriteFailure& failure);

} // namespace qm
