#pragma once
// Writing a whole batch of planned dates.
//
// The next few photos are prepared (read, rewritten into hidden siblings or
// hidden copies, and checked) on other threads while earlier ones are put in
// place or given their copy's name; their results are taken in batch order,
// so everything below happens in that order, and copies of one name are
// numbered in it.
//
// `Writer::run` never stops at a failed photo: every photo that was not
// written is listed with its reason, progress is reported after each photo
// that was attempted, a stop request is honoured before the next photo is
// taken (the photos only prepared so far are dropped: their originals stay
// unchanged and they get no copy), and a
// batch written into the originals hands back the undo log of the photos it
// changed (and, through a log sink, keeps it on disk while it runs). Only a
// copies folder that cannot be created, or a batch folder whose name the undo
// log cannot record, ends a batch before its first photo.
//
// Before the first photo the hidden siblings that interrupted runs left in
// the photos' folders (and in the copies folder) are removed. In place, a
// RAW photo whose sidecar an earlier RAW photo of the batch already claims
// (IMG_1.CR2 beside IMG_1.dng), a photo with other names (hard links), and
// a photo whose path the undo log cannot record (not valid UTF-8) are
// refused.
//
// In place, the photos are put in place in groups: the group's entries are
// saved in the undo log, its siblings flushed to disk (one flush of their file
// system where that is as good as flushing each file), then each replaces its
// original.
//
// Threads: `Writer::run` blocks until the batch is done; call it on a
// background thread, never on the main thread. It shares nothing with other
// batches. Inside, as many photos as there are idle cores (BatchLimits.h) are
// prepared at once on threads of their own, files are flushed on a few more,
// and replaced originals are let go on another; everything else, and every
// call of the progress callback and the log sink, happens on the thread
// running the batch. The progress callback must itself move to the main
// thread when it needs to.

#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/WriteOptions.h"
#include "QuillmereKit/Writer.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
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
    // How many photos, from the first in batch order, the batch took (wrote,
    // or found it could not write). Photos from here on were never reached
    // and are as they were; a stopped batch is the one that leaves some.
    std::size_t reached = 0;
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

// Keeps the undo log of an in-place batch where it survives the process
// (a file written atomically and flushed). Called on the batch's thread
// before any original changes, with the log that already holds the entries
// of the photos about to be put in place (one, or several at once later in a
// long batch, which keeps the cost of saving a growing log small), and again
// without the entries of photos that then failed (their originals
// unchanged); a log left without entries names no change, and the sink
// removes what it saved. A failure (its text) leaves those photos unchanged
// and becomes their failure, so that no original changes without a saved
// way back; the next photos try again.
using LogSink = std::function<std::expected<void, std::string>(const UndoLog& log)>;

// Writes the items in order as `options` say. `folder` is the opened folder
// (the undo log names it and records each photo's path inside it). A stop
// requested through `stop` ends the batch before the next photo is taken;
// the photos taken before it are finished, those only prepared dropped.
// `saveLog`, when given, keeps the undo log of an in-place batch up to date
// on disk as photos are written. A photo whose entry would take the undo log
// beyond `limits` (the size at which logs are still read back) is not
// written. Never fails: problems are listed in the report.
BatchReport run(std::span<const BatchItem> items, const WriteOptions& options, const std::filesystem::path& folder,
                const Progress& progress = {}, std::stop_token stop = {}, const LogSink& saveLog = {},
                const UndoLogLimits& limits = {});

// Gives a batch its next photo, in batch order, and nothing once there are no
// more. Called on the batch's thread; it may block until the photo is ready.
using ItemSource = std::function<std::optional<BatchItem>()>;

// Takes a batch's report entries as soon as each is final, in the order the
// report lists them: every written photo in batch order, and every failure in
// batch order followed by those of folders that could not be flushed.
// Called on the batch's thread.
struct ReportSink {
    std::function<void(const std::filesystem::path& written)> written;
    std::function<void(const Failure& failure)> failed;
};

// Writes the photos that `next` gives as `run` above writes a list, without
// progress reports: a photo is asked for only once there is room for it among
// the photos under way, so the batch can start while its later photos are
// still being read, and it keeps only the photos it has not finished. The
// report's `written` and `failures` go to `sink` and stay empty in the
// returned report.
BatchReport run(const ItemSource& next, const ReportSink& sink, const WriteOptions& options,
                const std::filesystem::path& folder, std::stop_token stop = {}, const LogSink& saveLog = {},
                const UndoLogLimits& limits = {});

} // namespace Writer
} // namespace qm
