#pragma once
// Putting an in-place batch back from its undo log.
//
// For every entry of the log, newest first, the properties that the batch
// wrote into the photo are put back to the snapshot taken before the batch
// (or removed where the photo had none), each only while the photo still
// holds what the batch wrote: one that another program changed since stays,
// and the report names it; a property that the batch did not write is never
// touched. The photo is rewritten as a metadata-only
// change through the writer's one replace step (replaceThroughSibling): a
// hidden sibling that must pass the same picture check as a write, gets the
// saved modification date, and replaces the photo only while the photo is
// still the file that was read. A RAW photo gets its old XMP sidecar back (or
// loses the one the batch made) and its file dates set back, and is itself
// never opened. A failed entry never stops the others, and a photo is never
// left half-written: until the single replace, every failure leaves it as it
// was and removes the sibling. Hidden siblings that interrupted runs left in
// the photos' folders are removed first.
//
// Threads: runs synchronously on the caller's thread (a background thread in
// the application) and keeps no state between calls.

#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/WriteFailure.h"
#include "QuillmereKit/WriteOptions.h"
#include "QuillmereKit/Writer.h"

#include <expected>
#include <filesystem>
#include <vector>

namespace qm {

// What a restore did. Every entry of the log is in exactly one of the lists.
struct RestoreReport {
    // The photo of every entry put back, in the log's order.
    std::vector<std::filesystem::path> restored;
    // One per entry that failed, in the log's order: `path` and `name` are
    // the entry's `file` as the log stores it, `cause` the error.
    std::vector<Failure> failures;
    // One per restored photo in which the restore left properties that the
    // batch wrote, as another program changed them since, in the log's
    // order: `path` and `name` are the entry's `file`, `cause` a
    // Refusal::Kind::leftAsChanged with the properties' names ("EXIF
    // DateTimeOriginal, XMP dc:subject"), whose English text is "Left as
    // another program changed it: " and the names.
    std::vector<Failure> leftAsChanged;

    bool operator==(const RestoreReport&) const = default;
};

namespace Restorer {

// Puts every entry of the log back into the photo at `folder` / entry.file.
// Reads only the entries' `file`, `kind` and `saved`; a log restored before is
// put back again. An entry whose `file` is not a plain relative path inside
// the folder (absolute, empty, or with a ".." component), or that reaches its
// photo through a symbolic link (a linked sub-folder, or the photo itself a
// link), fails and nothing outside the folder is touched.
RestoreReport restore(const UndoLog& log, const std::filesystem::path& folder);
// The same for a log read from its file, one entry at a time: besides the
// report, only the entry being put back is in memory. An entry that can no
// longer be read from the file fails with WriteError::unreadable's text.
RestoreReport restore(const UndoLogFile& log, const std::filesystem::path& folder);

// Puts one entry back into the photo file at `url`. Errors: the file system's
// error (a missing file, a sidecar that cannot be written or removed, a
// failed replace, file dates that cannot be set), WriteError::unreadable,
// cantCreate, cantWrite (also for a photo whose XMP packet cannot be read,
// which the restore would replace, as the writer refuses it) or
// changedPicture.
std::expected<void, WriteFailure> restore(const UndoEntry& entry, const std::filesystem::path& url);
// The same with the batch's zone (UndoLog::zone; the one above takes the
// system's), and the text that names what was left as another program
// changed it, or an empty text, in `leftAsChanged` (when given).
std::expected<void, WriteFailure> restore(const UndoEntry& entry, const std::filesystem::path& url,
                                          const ZoneId& zone, std::string* leftAsChanged);

} // namespace Restorer
} // namespace qm
