#pragma once
// Writing a whole batch of planned dates, one photo after another.
//
// `Writer::run` never stops at a failed photo: every photo that was not
// written is listed with its reason, progress is reported after each photo
// that was attempted, a stop request is honoured before the next photo, and a
// batch written into the originals hands back the undo log of the photos it
// changed. Only a copies folder that cannot be created ends a batch before its
// first photo.
//
// Threads: `Writer::run` blocks until the batch is done; call it on a
// background thread, never on the main thread. It shares nothing with other
// batches. The progress callback is called on the thread running the batch
// and must itself move to the main thread when it needs to.

#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/WriteOptions.h"
#include "QuillmereKit/Writer.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace qm {

// What a batch did.
struct BatchReport {
    // One URL per written photo, in batch order: the originals for an
    // in-place batch, the new copies for a copies batch.
    std::vector<std::filesystem::path> written;
    // The photos (or the copies folder) that were not written, in batch order.
    std::vector<Failure> failures;
    // The batch was stopped before its last photo.
    bool cancelled = false;
    // For an in-place batch that wrote at least one photo, stopped or not:
    // the photos it changed, in the order they were written.
    std::optional<UndoLog> undo;
    // The batch's destination.
    Destination destination = Destination::inPlace();
};

namespace Writer {

// Called with (done, total) after each photo that was attempted; `done` is the
// 1-based position of that photo in the batch.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// Writes the items in order as `options` say. `folder` is the opened folder
// (the undo log names it and records each photo's path inside it). A stop
// requested through `stop` ends the batch before the next photo; the photo
// being written is finished first. Never fails: problems are listed in the
// report.
BatchReport run(std::span<const BatchItem> items, const WriteOptions& options, const std::filesystem::path& folder,
                const Progress& progress = {}, std::stop_token stop = {});

} // namespace Writer
} // namespace qm
