/*
 * Turns the typed cause of a failed or refused photo write into one English sentence. A cause that
 * is a write error or a file system error gives its own description, and a refusal is worded here
 * from its kind and the fields that kind fills. Nothing is kept between calls.
 */
#include "QuillmereKit/WriteFailure.h"

#include "QuillmereKit/SizeLimits.h"

namespace qm {

std::string refusalText(const Refusal& refusal)
{
    using Kind = Refusal::Kind;
    const auto quoted = [](const std::string& name) { return "\u201C" + name + "\u201D"; };
    switch (refusal.kind) {
    case Kind::problem: return refusal.detail;
    case Kind::copiesFolderIsLink:
        return "The folder " + quoted(refusal.name) + " is a symbolic link, not a folder, so no copy was written.";
    case Kind::folderNameNotUtf8:
        return "The undo log can\u2019t record the name of the folder, which isn\u2019t valid UTF-8, so no photo was "
               "changed.";
    case Kind::nameNotUtf8:
        // The reason is a clause without a capital or final period, because errorDescription makes
        // the final text from it; the sentences returned directly are complete.
        return WriteError::cantWrite("the undo log can\u2019t record its name, which isn\u2019t valid UTF-8")
            .errorDescription();
    case Kind::undoLogTooLarge:
        return WriteError::cantWrite("the undo log would grow beyond " + SizeLimits::megabytes(refusal.limit))
            .errorDescription();
    case Kind::undoLogNotSaved:
        return WriteError::cantWrite("the undo log couldn\u2019t be saved: " + refusal.detail).errorDescription();
    case Kind::sharedSidecar:
        return WriteError::cantWrite("it shares the sidecar " + quoted(refusal.name) + " with " + quoted(refusal.other)
                                     + ", which this batch writes first")
            .errorDescription();
    case Kind::outsideFolder:
        return "The file " + quoted(refusal.name) + " doesn\u2019t lie inside the folder " + quoted(refusal.other)
               + ", so it was left alone.";
    case Kind::throughLink:
        return "The file " + quoted(refusal.name) + " is reached through a symbolic link, so it was left alone.";
    case Kind::kindMismatch: {
        // With name "a.dng", other "RAW" and detail "JPEG" the text ends "as a RAW photo, but the
        // file is a JPEG photo, so it was left alone."; an empty detail gives "the file isn’t a
        // photo" instead.
        const std::string is =
            refusal.detail.empty() ? "the file isn\u2019t a photo" : "the file is a " + refusal.detail + " photo";
        return "The undo log names " + quoted(refusal.name) + " as a " + refusal.other + " photo, but " + is
               + ", so it was left alone.";
    }
    case Kind::leftAsChanged: return "Left as another program changed it: " + refusal.detail;
    case Kind::text: return refusal.detail;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return refusal.detail;
}

std::string failureReason(const WriteFailure& failure)
{
    if (const auto* error = std::get_if<WriteError>(&failure)) return error->errorDescription();
    if (const auto* error = std::get_if<FileError>(&failure)) return error->description();
    // Refusal is the only alternative left here; a variant left valueless by an exception would
    // make std::get throw.
    return refusalText(std::get<Refusal>(failure));
}

} // namespace qm
