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
    // After more preparers did not make the copies go faster, or the disk
    // fell behind, this many groups go before more are tried again.
    std::size_t groupsBeforeTryingMore = 8;
};

// How many photos a batch prepares at once: the idle cores, that is the
// cores less the load average of the last minute (rounded to the nearest
// whole), at most `most`. At least 2 on a machine of two cores or more: on a
// busy machine a single preparer gets one thread's share of a core, and a
// copy's work then takes several times as long as the plain copy beside it.
// `cores` is 0 when unknown (then 1); without a load average, all cores
// count as idle.
std::size_t preparerCount(unsigned cores, std::optional<double> load, std::size_t most);

// How many photos a batch of dated copies prepares at once, as it goes: it
// starts with the fewest, and after it hands each group of copies to the
// disk it moves by what it saw.
struct CopyPace {
    // Photos prepared at once now.
    std::size_t preparing = 0;
    // While more are tried: how many there were before, and how fast the
    // copies went with them (bytes per second).
    std::size_t tried = 0;
    double rateBefore = 0;
    // Groups to hand over before more are tried again.
    std::size_t holdOff = 0;
};

// The pace after a group, from `pace`, the groups still being flushed and
// how fast the copies of the group went (bytes per second since the group
// before it):
// - two groups or more still being flushed: the disk sets the pace, so half
//   as many (at least `fewest`), and no more tried for a while
//   (`groupsBeforeTryingMore`);
// - after more were tried: kept if the group went a fifth faster at least,
//   else back to as many as before, and no more tried for a while;
// - every earlier group on disk (and none held off): twice as many (at most
//   `most`), tried;
// - else as many as now.
// More preparers than the disk takes only burn cores: they spin on the
// copies folder's lock and wait on its dirty pages.
CopyPace paceAfterGroup(CopyPace pace, std::size_t fewest, std::size_t most, std::size_t groupsFlushing,
                        double rate);

} // namespace qm
