#include "QuillmereKit/BatchWriter.h"

#include "QuillmereKit/FileError.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/TaskThreads.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/SizeLimits.h"
#include "QuillmereKit/TextEncoding.h"
#include "QuillmereKit/WriteFailure.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <string>
#include <system_error>

namespace qm {
namespace {

namespace fs = std::filesystem;

// The last path component of a folder, also when its path ends in "/".
std::string folderName(const fs::path& folder)
{
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    std::string name = normal.filename().string();
    return name.empty() ? normal.string() : name;
}

// Runs one step of writing a photo. Whatever happens inside comes back as a
// value: a library that throws (a file-system call, an allocation) must not
// end the batch.
template <class T, class Step>
std::expected<T, WriteFailure> guarded(const BatchItem& item, const Step& step)
{
    try {
        auto result = step();
        if (!result) return std::unexpected(std::move(result.error()));
        return std::move(*result);
    } catch (const std::system_error& error) {
        return std::unexpected(FileError::make(FileError::Action::save, item.photo.url, error.code()));
    } catch (const std::exception& error) {
        return std::unexpected(WriteError::cantWrite(std::string(error.what())));
    }
}

// Dated copies are handed to the flusher in groups of at least this many
// bytes (a large copy alone), so that the disk works on them while the next
// photos are prepared, and many small copies share each of the disk's cache
// flushes; the last group goes at the end of the batch.
constexpr std::size_t kFlushGroupBytes = std::size_t(32) << 20;

// What became of one photo of the batch.
struct Outcome {
    std::optional<fs::path> written;
    std::optional<WriteFailure> failure;
    // A dated copy's flush to disk, under way.
    std::optional<std::future<FileOps::Result<void>>> flushing;
};

using Preparation = std::expected<Writer::Prepared, WriteFailure>;

// This many photos at most are prepared at once, on threads of their own,
// while the batch thread puts earlier ones in place or names their copies:
// reading, rewriting and checking a photo cost far more than its rename, and
// the photos of a batch are different files. The originals under way come to
// at most kAheadBytes, or are one photo of any size, as each is held in
// memory with its rewritten bytes while it is prepared.
constexpr std::size_t kAhead = 3;
constexpr std::uint64_t kAheadBytes = std::uint64_t(128) << 20;

// The path with its "." and ".." parts resolved and without a final "/".
fs::path normalFolder(const fs::path& path)
{
    fs::path result = path.lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path())
        result = result.parent_path();
    return result;
}

// The copies folder of a batch, created when missing and opened once. The
// default copies folder inside the batch folder is ours to create there, so
// it is made and opened through the held batch folder without following a
// link: a link in its place was put there by someone else and could steer
// the copies anywhere, and is refused. A copies folder that the person chose
// is opened as named (links followed then, as the person named it) and held
// from then on. The error is the reason shown for the folder.
std::expected<FileOps::HeldFolder, WriteFailure> openCopiesFolder(
    const fs::path& copies, const fs::path& folder,
    const std::expected<FileOps::HeldFolder, std::error_code>& batchFolder)
{
    const bool isDefault = normalFolder(copies) == normalFolder(folder) / std::string(defaultCopiesFolderName);
    if (isDefault) {
        if (!batchFolder)
            return std::unexpected(FileError::make(FileError::Action::save, copies, batchFolder.error()));
        auto made = batchFolder->makeChild(std::string(defaultCopiesFolderName));
        if (made) return std::move(*made);
        if (made.error() == std::errc::too_many_symbolic_link_levels)
            return std::unexpected(
                Refusal::of(Refusal::Kind::copiesFolderIsLink, std::string(defaultCopiesFolderName)));
        return std::unexpected(FileError::make(FileError::Action::save, copies, made.error()));
    }
    if (auto created = FileOps::createDirectories(copies); !created)
        return std::unexpected(FileError::make(FileError::Action::save, copies, created.error()));
    auto held = FileOps::HeldFolder::open(copies, FileOps::HeldFolder::LastLink::follow);
    if (!held) return std::unexpected(FileError::make(FileError::Action::save, copies, held.error()));
    return std::move(*held);
}

} // namespace

namespace Writer {

BatchReport run(std::span<const BatchItem> items, const WriteOptions& options, const fs::path& folder,
                const Progress& progress, std::stop_token stop, const LogSink& saveLog)
{
    BatchReport report;
    report.destination = options.destination;
    const bool inPlace = options.destination.isInPlace();

    // The batch folder is opened once and held: every photo in it (and the
    // default copies folder) is reached through that descriptor, whatever
    // happens to the folder's name while the batch runs. A link in its place
    // is refused, as it could lead anywhere.
    const auto batchFolder = FileOps::HeldFolder::open(folder);

    // The copies folder, created when missing and then held the same way.
    std::optional<FileOps::HeldFolder> copiesFolder;
    if (const std::optional<fs::path> copies = options.destination.copiesFolder()) {
        auto held = openCopiesFolder(*copies, folder, batchFolder);
        if (!held) {
            report.failures.push_back({*copies, folderName(*copies), std::move(held.error())});
            return report;
        }
        copiesFolder = std::move(*held);
    }

    // Every dated copy of the batch is checked against the free space of the
    // copies folder's file system, counting the copies being made beside it.
    const CopySpace space = copiesFolder ? CopySpace(*copiesFolder) : CopySpace(CopySpace::Source{});

    // The undo log is JSON text, which holds only UTF-8: a batch folder with
    // another name could change photos that no log could then put back.
    if (inPlace && (!isValidUtf8(folder.string()) || !isValidUtf8(folderName(folder)))) {
        if (!items.empty())
            report.failures.push_back({folder, folderName(folder), Refusal::of(Refusal::Kind::folderNameNotUtf8)});
        return report;
    }

    // The folder of each photo, opened once before the first photo: the batch
    // folder itself, a subfolder reached beneath it without following a
    // link, or (for a photo that lies elsewhere) its own folder.
    std::map<fs::path, std::expected<FileOps::HeldFolder, std::error_code>> photoFolders;
    const fs::path batchPath = normalFolder(folder);
    for (const BatchItem& item : items) {
        const fs::path parent = normalFolder(item.photo.url.parent_path());
        if (photoFolders.contains(parent)) continue;
        std::expected<FileOps::HeldFolder, std::error_code> held = std::unexpected(std::error_code());
        const fs::path relative = parent.lexically_relative(batchPath);
        if (!relative.empty() && *relative.begin() != "..")
            held = batchFolder ? batchFolder->openBeneath(relative) : std::unexpected(batchFolder.error());
        else
            held = FileOps::HeldFolder::open(parent.empty() ? fs::path(".") : parent);
        photoFolders.emplace(parent, std::move(held));
    }
    const auto placeOf = [&](const BatchItem& item) -> std::expected<Place, WriteFailure> {
        const auto& held = photoFolders.at(normalFolder(item.photo.url.parent_path()));
        if (!held) return std::unexpected(FileError::make(FileError::Action::open, item.photo.url, held.error()));
        return Place{*held, item.photo.url.filename().string(), copiesFolder};
    };

    // What interrupted runs left: hidden siblings in the photos' folders and
    // hidden copies in the copies folder.
    if (copiesFolder) removeStaleSiblings(*copiesFolder);
    if (inPlace)
        for (const auto& [parent, held] : photoFolders)
            if (held) removeStaleSiblings(*held);

    UndoLog log = UndoLog::make(folderName(folder), folder.string(), options.zone);
    std::vector<Outcome> outcomes(items.size());

    // In place, photos made ready wait here until their siblings are on
    // disk and the saved log holds them; then they are put in place. The
    // log is saved once for several photos: at least 8 photos, or as
    // many as a quarter of those the log already holds (so that saving it
    // costs the batch about as much as writing it once more), at most 64 or
    // 256 MB of waiting siblings.
    struct Waiting {
        std::size_t index;
        Prepared prepared;
    };
    // New files go to disk on the flusher's threads from the moment each is
    // complete: an in-place commit waits for its sibling's flush, a batch of
    // copies for all of its copies' at its end.
    FileOps::Flusher flusher;
    std::vector<Waiting> waiting;
    std::size_t waitingBytes = 0;
    // The originals replaced by the last group give back their storage on
    // another thread while the next group is prepared.
    FileOps::BackgroundRelease releasing;
    // The undo log's size as saved so far (its head, generously, and its
    // entries): a log beyond the size that undo logs are read back at could
    // never put its photos back, so a photo whose entry would take it there
    // is left as it is.
    std::uint64_t logBytes = 4096 + 2 * (folder.native().size() + options.zone.size());
    std::vector<std::size_t> entryBytes;
    // Dated copies already under their names whose flush has not started.
    std::vector<std::size_t> unflushed;
    std::size_t unflushedBytes = 0;
    const auto flushUnflushed = [&] {
        for (const std::size_t index : unflushed)
            outcomes[index].flushing = flusher.flush(*copiesFolder, outcomes[index].written->filename().string());
        unflushed.clear();
        unflushedBytes = 0;
    };
    const auto settle = [&] {
        if (waiting.empty()) return;
        const std::size_t before = log.entries.size();
        if (inPlace) {
            std::vector<Waiting> kept;
            for (Waiting& w : waiting) {
                const BatchItem& item = items[w.index];
                UndoEntry entry{relativeFilePath(item.photo.url, folder), item.photo.kind, w.prepared.written.saved,
                                item.planned.date};
                const std::size_t size = encodedSize(entry);
                if (size > SizeLimits::maxUndoLogBytes || logBytes + size > SizeLimits::maxUndoLogBytes) {
                    Refusal tooLarge = Refusal::of(Refusal::Kind::undoLogTooLarge);
                    tooLarge.limit = SizeLimits::maxUndoLogBytes;
                    outcomes[w.index].failure = std::move(tooLarge);
                    continue;
                }
                logBytes += size;
                entryBytes.push_back(size);
                log.entries.push_back(std::move(entry));
                kept.push_back(std::move(w));
            }
            waiting = std::move(kept);
            if (waiting.empty()) return;
            if (saveLog) {
                if (auto kept = saveLog(log); !kept) {
                    // No original changes without a saved way back.
                    for (std::size_t k = before; k < log.entries.size(); ++k) logBytes -= entryBytes[k];
                    log.entries.resize(before);
                    entryBytes.resize(before);
                    const Refusal reason = Refusal::of(Refusal::Kind::undoLogNotSaved, {}, {}, kept.error());
                    for (const Waiting& w : waiting) outcomes[w.index].failure = reason;
                    waiting.clear();
                    waitingBytes = 0;
                    return;
                }
            }
        }
        std::vector<std::size_t> failed;
        std::vector<FileOps::HeldFile> replaced;
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            Waiting& w = waiting[k];
            auto committed = guarded<fs::path>(items[w.index], [&] { return w.prepared.commit(); });
            if (w.prepared.replace) replaced.push_back(w.prepared.replace->takeReplaced());
            if (committed) {
                outcomes[w.index].written = std::move(*committed);
                if (!inPlace) {
                    unflushed.push_back(w.index);
                    unflushedBytes += w.prepared.copyBytes;
                    if (unflushedBytes >= kFlushGroupBytes) flushUnflushed();
                }
            } else {
                outcomes[w.index].failure = std::move(committed.error());
                failed.push_back(before + k);
            }
        }
        if (inPlace && !failed.empty()) {
            // Those originals stayed as they were: their entries go again.
            for (auto at = failed.rbegin(); at != failed.rend(); ++at) {
                log.entries.erase(log.entries.begin() + static_cast<std::ptrdiff_t>(*at));
                logBytes -= entryBytes[*at];
                entryBytes.erase(entryBytes.begin() + static_cast<std::ptrdiff_t>(*at));
            }
            if (saveLog) (void)saveLog(log);
        }
        waiting.clear();
        waitingBytes = 0;
        releasing = FileOps::BackgroundRelease(std::move(replaced));
    };

    // The photos under way, oldest first: each is either refused already or
    // being prepared. They are taken in batch order, so the log, the report,
    // the progress and the names of dated copies (given as each is taken)
    // keep that order.
    struct Slot {
        std::size_t index;
        std::optional<WriteFailure> refused;
        std::future<Preparation> preparation;
        std::uint64_t bytes = 0;
        bool counts = true;  // reported to `progress`
    };
    const std::size_t total = items.size();
    std::deque<Slot> underWay;
    std::uint64_t underWayBytes = 0;
    // Declared after the flusher, which its threads use: they stop first.
    TaskThreads<Preparation> preparers(kAhead);
    const auto take = [&] {
        Slot slot = std::move(underWay.front());
        underWay.pop_front();
        underWayBytes -= slot.bytes;
        if (slot.refused) {
            outcomes[slot.index].failure = std::move(slot.refused);
        } else {
            Preparation prepared = slot.preparation.get();
            if (prepared) {
                waitingBytes += prepared->waiting;
                waiting.push_back({slot.index, std::move(*prepared)});
            } else {
                outcomes[slot.index].failure = std::move(prepared.error());
            }
            const std::size_t limit = inPlace ? std::clamp<std::size_t>(log.entries.size() / 4, 8, 64) : 1;
            if (waiting.size() >= limit || waitingBytes >= (std::size_t(256) << 20)) settle();
        }
        if (progress && slot.counts) progress(slot.index + 1, total);
    };
    // A stop request ends the batch before the next photo is taken: the
    // photos prepared beyond it are dropped unchanged (a dropped preparation
    // removes its sibling).
    const auto takeUnlessStopped = [&] {
        if (stop.stop_requested()) {
            report.cancelled = true;
            return false;
        }
        take();
        return true;
    };

    // Room for a photo of `bytes` is made before it starts: at most kAhead
    // photos running and one waiting for a thread, and their originals
    // within kAheadBytes unless one is alone.
    const auto mustTakeBefore = [&](std::uint64_t bytes) {
        return !underWay.empty() && (underWay.size() > kAhead || underWayBytes + bytes > kAheadBytes);
    };

    // The sidecars that RAW photos of this in-place batch write, by the
    // photo that claimed each first.
    std::map<fs::path, std::string> sidecars;
    for (std::size_t i = 0; i < total; ++i) {
        if (stop.stop_requested()) {
            report.cancelled = true;
            break;
        }
        const BatchItem& item = items[i];
        const std::string name = item.photo.url.filename().string();
        Slot slot{i, std::nullopt, {}, 0, true};
        auto place = placeOf(item);
        if (item.photo.problem) {
            slot.refused = Refusal::problem(*item.photo.problem);
            slot.counts = false;
        } else if (const std::string file = relativeFilePath(item.photo.url, folder); inPlace && !isValidUtf8(file)) {
            slot.refused = Refusal::of(Refusal::Kind::nameNotUtf8);
        } else if (inPlace && item.photo.kind == PhotoKind::raw) {
            // Two RAW photos of one name (IMG_1.CR2 beside IMG_1.dng) share
            // one sidecar: the second would overwrite what the first wrote.
            const fs::path sidecar = Sidecar::find(item.photo.url).lexically_normal();
            if (auto claimed = sidecars.find(sidecar); claimed != sidecars.end())
                slot.refused =
                    Refusal::of(Refusal::Kind::sharedSidecar, sidecar.filename().string(), claimed->second);
            else
                sidecars.emplace(sidecar, name);
        }
        if (!slot.refused && !place) slot.refused = std::move(place.error());
        if (!slot.refused) {
            const auto found = FileOps::identity(place->folder, place->name);
            slot.bytes = found ? static_cast<std::uint64_t>(std::max<std::int64_t>(found->size, 0)) : 0;
        }
        while (mustTakeBefore(slot.bytes) && takeUnlessStopped()) {
        }
        if (report.cancelled) break;
        if (!slot.refused) {
            // The new file starts its way to disk as soon as it is prepared.
            slot.preparation = preparers.run([&item, &options, &flusher, &space, place = std::move(*place)] {
                Preparation prepared =
                    guarded<Writer::Prepared>(item, [&] { return Writer::prepare(item, options, place, space); });
                if (prepared && prepared->replace) prepared->replace->startFlush(flusher);
                return prepared;
            });
        }
        underWayBytes += slot.bytes;
        underWay.push_back(std::move(slot));
    }
    while (!underWay.empty() && !report.cancelled) takeUnlessStopped();
    // Dropped after a stop: each preparation is waited for, then discarded.
    for (Slot& slot : underWay)
        if (slot.preparation.valid()) slot.preparation.wait();
    underWay.clear();
    settle();
    flushUnflushed();

    // One flush per dated copy, in the order of report.written.
    std::vector<std::future<FileOps::Result<void>>> flushes;
    for (Outcome& outcome : outcomes) {
        if (!outcome.written) continue;
        if (!inPlace) flushes.push_back(std::move(*outcome.flushing));
        report.written.push_back(std::move(*outcome.written));
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].failure)
            report.failures.push_back(
                {items[i].photo.url, items[i].photo.url.filename().string(), std::move(*outcomes[i].failure)});
    }

    // The batch's own files go to disk, and nothing else of the file
    // system: the contents of each dated copy (handed to the flusher in
    // groups as they were complete), then each folder that got new names.
    // Originals replaced in place had their contents flushed before their
    // rename; their folders' entries follow here.
    std::map<fs::path, FileOps::HeldFolder> written;    // folder -> the folder, held
    std::map<fs::path, std::error_code> flushFailures;  // folder -> its first failure
    for (std::size_t k = 0; k < report.written.size(); ++k) {
        const fs::path& output = report.written[k];
        const fs::path where = output.parent_path();
        if (!inPlace) {
            written.emplace(where, *copiesFolder);
            if (const FileOps::Result<void> flushed = flushes[k].get(); !flushed)
                flushFailures.emplace(where, flushed.error());
        } else if (const auto& held = photoFolders.at(normalFolder(where))) {
            written.emplace(where, *held);
        }
    }
    for (const auto& [where, held] : written) {
        FileOps::flushFolder(held);
        if (auto failed = flushFailures.find(where); failed != flushFailures.end())
            report.failures.push_back(
                {where, folderName(where), FileError::make(FileError::Action::save, where, failed->second)});
    }

    if (inPlace && !log.entries.empty()) report.undo = std::move(log);
    return report;
}

} // namespace Writer
} // namespace qm
