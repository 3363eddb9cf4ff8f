#pragma once
// The limits of a batch of writes (BatchWriter.h), in one place, and the rule
// for how many photos it prepares at once.
//
// Plain values and a pure function; any thread may use them.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qm {

struct BatchLimits {
    // Photos prepared at once, at most, each on a thread of its own, while the
    // batch's thread puts earlier ones in place or names their copies:
    // reading, rewriting and checking a photo cost far more than its rename.
    // How many run follows the idle cores (preparerCount).
    std::size_t mostPreparers = 8;
    // Photos waiting for a preparer's thread, at most, beside those running:
    // a preparer done with a photo finds the next one there even while the
    // batch's thread is not running (on a busy machine it waits its turn
    // for a core). They are not read before their turn comes.
    std::size_t waitingForPreparer = 8;
    // The originals under way come to at most this many bytes, or are one
    // photo of any size, as each is held in memory with its rewritten bytes
    // while it is prepared.
    std::uint64_t aheadBytes = std::uint64_t(128) << 20;

    // In place, photos made ready wait until the saved undo log holds them
    // and their siblings are on disk, and are then put in place together. A
    // group holds at least this many photos, or a quarter of those the log
    // already holds (so that saving the log costs the batch about as much as
    // writing it once more), ...
    std::size_t fewestInGroup = 8;
    // ... at most this many ...
    std::size_t mostInGroup = 64;
    // ... or fewer whose siblings come to this many bytes.
    std::uint64_t groupBytes = std::uint64_t(256) << 20;

    // Dated copies are handed to the flusher in groups of at least this many
    // bytes (a large copy alone), so that the disk works on them while the
    // next photos are prepared, and many small copies share each of the
    // disk's cache flushes; the last group goes at the end of the batch.
    std::uint64_t flushGroupBytes = std::uint64_t(32) << 20;
};

// How many photos a batch prepares at once: the idle cores, that is the
// cores less the load average of the last minute (rounded to the nearest
// whole), at most `most`. At least 2 on a machine of two cores or more: on a
// busy machine a single preparer gets one thread's share of a core, and a
// copy's work then takes several times as long as the plain copy beside it.
// `cores` is 0 when unknown (then 1); without a load average, all cores
// count as idle.
std::size_t preparerCount(unsigned cores, std::optional<double> load, std::size_t most);

// How many photos a batch of dated copies prepares at once after it hands a
// group of copies to the disk, from `now`: twice as many (at most `most`)
// when every earlier group is on disk already, as the disk then keeps up and
// the preparers are what the batch waits for; half as many (at least
// `fewest`) when two earlier groups or more are still being flushed, as the
// disk then sets the pace and more preparers would only take cores from the
// rest of the machine; else as many as now. A batch starts with `most` (the
// idle cores), so that one too small to fill a group goes as fast as before.
std::size_t preparersAfterFlush(std::size_t now, std::size_t fewest, std::size_t most, std::size_t groupsFlushing);

} // namespace qm
