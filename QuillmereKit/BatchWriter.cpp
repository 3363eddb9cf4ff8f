#include "QuillmereKit/BatchWriter.h"

#include "QuillmereKit/BatchLimits.h"
#include "QuillmereKit/FileError.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/TaskThreads.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/SizeLimits.h"
#include "QuillmereKit/Platform/TextEncoding.h"
#include "QuillmereKit/WriteFailure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>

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

// The photos a batch prepares at once now (see preparerCount): the idle
// cores of this moment.
std::size_t preparersNow(std::size_t most)
{
    double load[1] = {0};
    const std::optional<double> known = ::getloadavg(load, 1) == 1 ? std::optional(load[0]) : std::nullopt;
    return preparerCount(std::thread::hardware_concurrency(), known, most);
}

// The photos of a batch: a list given whole, or photos pulled one by one from
// a source and kept from the moment they are pulled until they are let go.
class Feed {
public:
    explicit Feed(std::span<const BatchItem> items) : list_(items) {}
    explicit Feed(const Writer::ItemSource& next) : next_(&next) {}

    // The photos of a list; none from a source.
    std::span<const BatchItem> list() const { return list_; }

    // Whether the batch has photo `index`; from a source, the photos up to it
    // are pulled. `index` is at most one past the last photo pulled.
    bool has(std::size_t index)
    {
        if (!next_) return index < list_.size();
        if (index < base_ + pulled_.size()) return true;
        if (ended_) return false;
        std::optional<BatchItem> item = (*next_)();
        if (!item) {
            ended_ = true;
            return false;
        }
        pulled_.push_back(std::move(*item));
        return true;
    }

    // A photo that `has` found, not let go yet. Its place in memory stays the
    // same until it is let go (preparers hold on to it).
    const BatchItem& operator[](std::size_t index) const { return next_ ? pulled_[index - base_] : list_[index]; }

    // The number of photos of a list, for progress reports.
    std::size_t total() const { return list_.size(); }

    // Lets go of the pulled photos before `index`.
    void release(std::size_t index)
    {
        while (next_ && base_ < index && !pulled_.empty()) {
            pulled_.pop_front();
            ++base_;
        }
    }

private:
    std::span<const BatchItem> list_;
    const Writer::ItemSource* next_ = nullptr;
    std::deque<BatchItem> pulled_;
    std::size_t base_ = 0;
    bool ended_ = false;
};

// One batch being written: `Writer::run` makes one and runs it.
//
// Its steps, in batch order:
// - open: the batch folder, the copies folder and each photo's folder are
//   opened and held once, and what interrupted runs left in them removed;
// - admit: a photo is refused at once (a problem, a name the undo log cannot
//   record, a shared sidecar) or prepared, once there is room for it among
//   the photos under way (older ones are taken first);
// - prepare: on a preparer's thread, the photo is read, rewritten into a
//   hidden sibling (or a hidden copy) and checked (Writer::prepare);
// - take: the oldest photo under way, its preparation waited for, joins the
//   group waiting to be put in place, which is settled once full;
// - settle: in place, the group's entries go into the undo log, which is
//   saved, the group's siblings are flushed to disk, and each replaces its
//   original; dated copies are given their names and handed to the flusher;
// - finish: after the last photo (or a stop), the last group is settled,
//   every flush waited for, the folders that got new names flushed and the
//   report made.
// The outcome of each photo goes into the report (or to the report sink) as
// soon as it is final, that is once the photo is taken and its group
// settled; from then on the batch keeps nothing of the photo.
//
// In place, a group's siblings are flushed with one flush of each file
// system that holds them (FileOps::flushFileSystem: syncfs, which flushes all
// dirty data and metadata of that file system on Linux 2.6.39 and later and
// reports write-back failures since 5.8, the guarantee it relies on), made
// once all of them are written. Where the file system gives no such
// guarantee (FileOps::wholeFlushDevice), each sibling is flushed on its own
// on the flusher's threads from the moment it is written; where the one flush
// fails, each commit flushes its own sibling.
//
// Threads:
// - the batch's thread (the caller of `Writer::run`) runs every step but
//   the preparations, owns every member, and alone calls the progress
//   callback and the log sink;
// - up to `preparing_` threads each prepare one photo at a time: they read
//   the item, the options, the photo's place (copied in) and the shared
//   CopySpace, and hand a sibling to the flusher; they touch no other member
//   and give back their result through a future;
// - the flusher's threads flush files (dated copies, and siblings on file
//   systems that cannot be flushed whole) and give back results through
//   futures;
// - one thread at a time closes the originals replaced by the last group
//   (BackgroundRelease), so that giving back their storage overlaps the
//   next group.
// The preparers are declared after the flusher, which their tasks use: they
// stop first.
class Batch {
public:
    Batch(Feed feed, const Writer::ReportSink* sink, const WriteOptions& options, const fs::path& folder,
          const Writer::Progress& progress, std::stop_token stop, const Writer::LogSink& saveLog,
          const UndoLogLimits& limits)
        : items_(std::move(feed)),
          sink_(sink),
          options_(options),
          folder_(folder),
          progress_(progress),
          stop_(std::move(stop)),
          saveLog_(saveLog),
          logLimits_(limits),
          inPlace_(options.destination.isInPlace()),
          preparers_(preparerCount_)
    {
        report_.destination = options.destination;
    }

    BatchReport run()
    {
        if (!open()) return std::move(report_);
        for (std::size_t index = 0; items_.has(index) && !stopped(); ++index) admit(index);
        while (!underWay_.empty() && takeUnlessStopped()) {
        }
        return finish();
    }

private:
    // What became of one photo of the batch.
    struct Outcome {
        std::optional<fs::path> written;
        std::optional<WriteFailure> failure;
    };

    using Preparation = std::expected<Writer::Prepared, WriteFailure>;

    // A photo under way: refused already, or being prepared.
    struct Slot {
        std::size_t index;
        std::optional<WriteFailure> refused;
        std::future<Preparation> preparation;
        std::uint64_t bytes = 0;
        bool counts = true; // reported to `progress`
    };

    // A prepared photo waiting in the group to be put in place.
    struct Waiting {
        std::size_t index;
        Writer::Prepared prepared;
    };

    // The folder of a photo, held, and for an in-place batch the device of
    // its file system when one flush of that stands for flushing each file.
    struct PhotoFolder {
        std::expected<FileOps::HeldFolder, std::error_code> held;
        std::optional<std::uint64_t> wholeFlush;
    };

    // --- open --------------------------------------------------------------

    // Holds the folders and removes what interrupted runs left; false when
    // the batch ends before its first photo (its failure reported).
    bool open()
    {
        // The batch folder is opened once and held: every photo in it (and
        // the default copies folder) is reached through that descriptor,
        // whatever happens to the folder's name while the batch runs. A link
        // in its place is refused, as it could lead anywhere.
        batchFolder_ = FileOps::HeldFolder::open(folder_);

        // The copies folder, created when missing and then held the same way.
        if (const std::optional<fs::path> copies = options_.destination.copiesFolder()) {
            auto held = openCopiesFolder(*copies, folder_, batchFolder_);
            if (!held) {
                fail({*copies, folderName(*copies), std::move(held.error())});
                return false;
            }
            copiesFolder_ = std::move(*held);
            // Every dated copy of the batch is checked against the free space
            // of the copies folder's file system, counting the copies being
            // made beside it.
            space_ = CopySpace(*copiesFolder_);
            copiesFlushedWhole_ = FileOps::wholeFlushDevice(*copiesFolder_).has_value();
            // Copies start with the fewest preparers, and more are tried as
            // the disk keeps up (flushCopies).
            pace_.preparing = fewestCopyPreparers_;
            preparing_ = pace_.preparing;
            preparers_.allowRunning(preparing_);
            lastGroup_ = std::chrono::steady_clock::now();
        }

        // The undo log is JSON text, which holds only UTF-8: a batch folder
        // with another name could change photos that no log could then put
        // back.
        if (inPlace_ && (!isValidUtf8(folder_.string()) || !isValidUtf8(folderName(folder_)))) {
            if (items_.has(0)) fail({folder_, folderName(folder_), Refusal::of(Refusal::Kind::folderNameNotUtf8)});
            return false;
        }

        // What interrupted runs left: hidden copies in the copies folder, and
        // hidden siblings in each photo's folder (removed as it is held).
        if (copiesFolder_) removeStaleSiblings(*copiesFolder_);
        holdPhotoFolders();

        log_ = UndoLog::make(folderName(folder_), folder_.string(), options_.zone);
        logBytes_ = kLogHeadBytes + 2 * (folder_.native().size() + options_.zone.size());
        return true;
    }

    // The folder of each photo of a list, opened once before the first
    // photo. The folders of photos from a source are opened as their first
    // photo comes.
    void holdPhotoFolders()
    {
        for (const BatchItem& item : items_.list()) (void)photoFolder(item.photo.url);
    }

    // The folder of a photo, opened the first time: the batch folder itself,
    // a subfolder reached beneath it without following a link, or (for a
    // photo that lies elsewhere) its own folder. In place, what interrupted
    // runs left in it is removed then.
    const PhotoFolder& photoFolder(const fs::path& photo)
    {
        const fs::path parent = normalFolder(photo.parent_path());
        if (const auto known = photoFolders_.find(parent); known != photoFolders_.end()) return known->second;
        PhotoFolder folder{std::unexpected(std::error_code()), std::nullopt};
        const fs::path relative = parent.lexically_relative(normalFolder(folder_));
        if (!relative.empty() && *relative.begin() != "..")
            folder.held = batchFolder_ ? batchFolder_->openBeneath(relative) : std::unexpected(batchFolder_.error());
        else
            folder.held = FileOps::HeldFolder::open(parent.empty() ? fs::path(".") : parent);
        if (inPlace_ && folder.held) {
            folder.wholeFlush = FileOps::wholeFlushDevice(*folder.held);
            removeStaleSiblings(*folder.held);
        }
        return photoFolders_.emplace(parent, std::move(folder)).first->second;
    }

    std::expected<Writer::Place, WriteFailure> placeOf(const BatchItem& item)
    {
        const auto& held = photoFolder(item.photo.url).held;
        if (!held)
            return std::unexpected(FileError::make(FileError::Action::open, item.photo.url, held.error()));
        return Writer::Place{*held, item.photo.url.filename().string(), copiesFolder_, copiesFlushedWhole_};
    }

    // --- admit -------------------------------------------------------------

    // Refuses photo `index` or starts its preparation, after making room for
    // it among the photos under way.
    void admit(std::size_t index)
    {
        const BatchItem& item = items_[index];
        outcomes_.emplace_back();
        Slot slot{index, std::nullopt, {}, 0, true};
        auto place = placeOf(item);
        slot.refused = refusal(item, slot.counts);
        if (!slot.refused && !place) slot.refused = std::move(place.error());
        if (!slot.refused) {
            // The kernel starts reading the photo now: it arrives from the
            // disk while the photos before it are written.
            const auto found = FileOps::identityReadingAhead(place->folder, place->name);
            slot.bytes = found ? static_cast<std::uint64_t>(std::max<std::int64_t>(found->size, 0)) : 0;
        }
        while (mustTakeBefore(slot.bytes) && takeUnlessStopped()) {
        }
        if (report_.cancelled) return;
        if (!slot.refused) slot.preparation = prepare(item, std::move(*place));
        underWayBytes_ += slot.bytes;
        underWay_.push_back(std::move(slot));
    }

    // Why the photo is not written at all, before anything of it is read;
    // `counts` is cleared for a photo that was never writable (not reported
    // to `progress`).
    std::optional<WriteFailure> refusal(const BatchItem& item, bool& counts)
    {
        if (item.photo.problem) {
            counts = false;
            return Refusal::problem(*item.photo.problem);
        }
        if (inPlace_ && !isValidUtf8(relativeFilePath(item.photo.url, folder_)))
            return Refusal::of(Refusal::Kind::nameNotUtf8);
        if (inPlace_ && item.photo.kind == PhotoKind::raw) {
            // Two RAW photos of one name (IMG_1.CR2 beside IMG_1.dng) share
            // one sidecar: the second would overwrite what the first wrote.
            const fs::path sidecar = Sidecar::find(item.photo.url).lexically_normal();
            if (auto claimed = sidecars_.find(sidecar); claimed != sidecars_.end())
                return Refusal::of(Refusal::Kind::sharedSidecar, sidecar.filename().string(), claimed->second);
            sidecars_.emplace(sidecar, item.photo.url.filename().string());
        }
        return std::nullopt;
    }

    // Room for a photo of `bytes` is made before it starts: at most
    // `preparing_` photos running and some waiting for a thread, and
    // their originals within the limit unless one is alone.
    bool mustTakeBefore(std::uint64_t bytes) const
    {
        return !underWay_.empty()
            && (underWay_.size() >= preparing_ + kLimits.waitingForPreparer
                || underWayBytes_ + bytes > kLimits.aheadBytes);
    }

    // --- prepare -----------------------------------------------------------

    // The preparation of the photo on a preparer's thread. A sibling on a
    // file system that the group's one flush does not cover starts its way
    // to disk as soon as it is written.
    std::future<Preparation> prepare(const BatchItem& item, Writer::Place place)
    {
        const bool flushAlone = inPlace_ && !photoFolder(item.photo.url).wholeFlush;
        return preparers_.run([&item, this, flushAlone, place = std::move(place)] {
            Preparation prepared =
                guarded<Writer::Prepared>(item, [&] { return Writer::prepare(item, options_, place, space_); });
            if (flushAlone && prepared && prepared->replace) prepared->replace->startFlush(flusher_);
            return prepared;
        });
    }

    // --- take --------------------------------------------------------------

    bool stopped()
    {
        if (stop_.stop_requested()) report_.cancelled = true;
        return report_.cancelled;
    }

    // A stop request ends the batch before the next photo is taken: the
    // photos prepared beyond it are dropped unchanged (a dropped preparation
    // removes its sibling).
    bool takeUnlessStopped()
    {
        if (stopped()) return false;
        take();
        return true;
    }

    // The oldest photo under way. Photos are taken in batch order, so the
    // log, the report, the progress and the names of dated copies (given as
    // each is settled) keep that order.
    void take()
    {
        Slot slot = std::move(underWay_.front());
        underWay_.pop_front();
        underWayBytes_ -= slot.bytes;
        if (slot.refused) {
            outcome(slot.index).failure = std::move(slot.refused);
        } else {
            Preparation prepared = slot.preparation.get();
            if (prepared) {
                waitingBytes_ += prepared->waiting;
                waiting_.push_back({slot.index, std::move(*prepared)});
            } else {
                outcome(slot.index).failure = std::move(prepared.error());
            }
            if (groupIsFull()) settle();
        }
        report_.reached = slot.index + 1;
        if (progress_ && slot.counts) progress_(slot.index + 1, items_.total());
        reportFinal();
    }

    Outcome& outcome(std::size_t index) { return outcomes_[index - reported_]; }

    // Dated copies are named one by one; in place a group grows with the log.
    bool groupIsFull() const
    {
        const std::size_t most =
            inPlace_ ? std::clamp(log_.entries.size() / 4, kLimits.fewestInGroup, kLimits.mostInGroup) : 1;
        return waiting_.size() >= most || waitingBytes_ >= kLimits.groupBytes;
    }

    // --- settle ------------------------------------------------------------

    // Puts the waiting group in place (or names its copies).
    void settle()
    {
        if (waiting_.empty()) return;
        const std::size_t logged = log_.entries.size();
        if (inPlace_) {
            logGroup();
            if (waiting_.empty()) return;
            flushGroup();
        }
        commitGroup(logged);
    }

    // Adds the group's entries to the undo log and saves it, so that no
    // original changes without a saved way back. A photo whose entry would
    // take the log beyond the size that undo logs are read back at is left
    // as it is; when the log cannot be saved, no photo of the group is
    // written.
    void logGroup()
    {
        const std::size_t before = log_.entries.size();
        std::vector<Waiting> kept;
        for (Waiting& w : waiting_) {
            const BatchItem& item = items_[w.index];
            const std::size_t size = log_.appendEncoded(UndoEntry{relativeFilePath(item.photo.url, folder_),
                                                                  item.photo.kind, w.prepared.written.saved,
                                                                  item.planned.date});
            if (size > logLimits_.maxBytes || logBytes_ + size > logLimits_.maxBytes) {
                if (size != SIZE_MAX) log_.eraseEntry(log_.entries.size() - 1);
                Refusal tooLarge = Refusal::of(Refusal::Kind::undoLogTooLarge);
                tooLarge.limit = logLimits_.maxBytes;
                outcome(w.index).failure = std::move(tooLarge);
                continue;
            }
            logBytes_ += size;
            entryBytes_.push_back(size);
            kept.push_back(std::move(w));
        }
        waiting_ = std::move(kept);
        if (waiting_.empty() || !saveLog_) return;
        if (auto saved = saveLog_(log_); !saved) {
            while (log_.entries.size() > before) forgetEntry(log_.entries.size() - 1);
            const Refusal reason = Refusal::of(Refusal::Kind::undoLogNotSaved, {}, {}, saved.error());
            for (const Waiting& w : waiting_) outcome(w.index).failure = reason;
            waiting_.clear();
            waitingBytes_ = 0;
        }
    }

    // Takes entry `at` out of the log again.
    void forgetEntry(std::size_t at)
    {
        log_.eraseEntry(at);
        logBytes_ -= entryBytes_[at];
        entryBytes_.erase(entryBytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // The group's siblings reach the disk with one flush of each file system
    // that holds them and guarantees it; the others are flushed one by one
    // (under way since they were written, or by their commit).
    void flushGroup()
    {
        std::map<std::uint64_t, std::vector<PreparedReplace*>> bySystem;
        for (Waiting& w : waiting_) {
            if (!w.prepared.replace) continue;
            if (const auto device = photoFolder(items_[w.index].photo.url).wholeFlush)
                bySystem[*device].push_back(w.prepared.replace.get());
        }
        for (const auto& [device, replaces] : bySystem) {
            if (!FileOps::flushFileSystem(replaces.front()->folder())) continue;
            for (PreparedReplace* replace : replaces) replace->flushedWithFileSystem();
        }
    }

    // Commits each photo of the group in batch order. In place, the entries
    // of photos whose originals stayed as they were go again (and the log is
    // saved without them); dated copies go to the flusher in groups.
    void commitGroup(std::size_t logged)
    {
        std::vector<std::size_t> failed;
        std::vector<FileOps::HeldFile> replaced;
        for (std::size_t k = 0; k < waiting_.size(); ++k) {
            Waiting& w = waiting_[k];
            auto committed = guarded<fs::path>(items_[w.index], [&] { return w.prepared.commit(); });
            if (w.prepared.replace) replaced.push_back(w.prepared.replace->takeReplaced());
            if (committed) {
                outcome(w.index).written = std::move(*committed);
                if (!inPlace_) {
                    unflushed_.push_back(*outcome(w.index).written);
                    unflushedBytes_ += w.prepared.copyBytes;
                    if (unflushedBytes_ >= kLimits.flushGroupBytes) flushCopies();
                }
            } else {
                outcome(w.index).failure = std::move(committed.error());
                failed.push_back(logged + k);
            }
        }
        if (inPlace_ && !failed.empty()) {
            for (auto at = failed.rbegin(); at != failed.rend(); ++at) forgetEntry(*at);
            if (saveLog_) (void)saveLog_(log_);
        }
        waiting_.clear();
        waitingBytes_ = 0;
        // The originals replaced give back their storage on another thread
        // while the next group is prepared.
        releasing_ = FileOps::BackgroundRelease(std::move(replaced));
    }

    // Hands the dated copies named since the last time to the flusher, and
    // collects the flushes already done, so that a long batch holds only
    // those under way. Where the copies folder's file system flushes each
    // file with one flush of all of it, the group goes with one such flush
    // (each copy on its own only if that fails), as a copy made with cp and
    // sync -f would: no flush, thread hand-over and journal commit per copy.
    //
    // How far the disk is behind, and how fast the last group went, set how
    // many photos are prepared at once (paceAfterGroup): more preparers stay
    // only where they make the copies go faster, as where the disk sets the
    // pace fewer of them make the batch end as soon, with less of the
    // machine.
    void flushCopies()
    {
        while (!copyFlushes_.empty()
               && copyFlushes_.front().flushing.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            collectFlush();
        const std::size_t groupsFlushing = copyFlushes_.empty() ? 0 : flushGroups_ - copyFlushes_.front().group;
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - lastGroup_).count();
        const double rate = seconds > 0 ? double(unflushedBytes_) / seconds : 0;
        lastGroup_ = now;
        if (copiesFlushedWhole_ && !unflushed_.empty()) {
            std::vector<std::string> names;
            names.reserve(unflushed_.size());
            for (const fs::path& copy : unflushed_) names.push_back(copy.filename().string());
            copyFlushes_.push_back({unflushed_.front().parent_path(), flushGroups_,
                                    flusher_.flushTogether(*copiesFolder_, std::move(names))});
        } else {
            for (const fs::path& copy : unflushed_)
                copyFlushes_.push_back(
                    {copy.parent_path(), flushGroups_, flusher_.flush(*copiesFolder_, copy.filename().string())});
        }
        ++flushGroups_;
        unflushed_.clear();
        unflushedBytes_ = 0;
        // The first group tells nothing yet of how the disk keeps up.
        if (flushGroups_ > 1) {
            pace_ = paceAfterGroup(pace_, fewestCopyPreparers_, preparerCount_, groupsFlushing, rate);
            preparing_ = pace_.preparing;
            preparers_.allowRunning(preparing_);
        }
    }

    // Waits for the oldest flush of a dated copy; the first failure in each
    // folder is kept for the report.
    void collectFlush()
    {
        CopyFlush& oldest = copyFlushes_.front();
        if (const FileOps::Result<void> flushed = oldest.flushing.get(); !flushed)
            flushFailures_.emplace(oldest.folder, flushed.error());
        copyFlushes_.pop_front();
    }

    // --- report ------------------------------------------------------------

    // The photos before the oldest one still waiting in the group (or under
    // way) are final: they go into the report.
    void reportFinal() { reportUpTo(waiting_.empty() ? report_.reached : waiting_.front().index); }

    // Reports the outcomes of the photos before `index`, in batch order, and
    // lets go of them. The folder of each written photo is kept for its flush.
    void reportUpTo(std::size_t index)
    {
        while (reported_ < index && !outcomes_.empty()) {
            Outcome& done = outcomes_.front();
            if (done.written) {
                const fs::path where = done.written->parent_path();
                if (!inPlace_)
                    writtenFolders_.emplace(where, *copiesFolder_);
                else if (const auto& held = photoFolders_.at(normalFolder(where)).held)
                    writtenFolders_.emplace(where, *held);
                wrote(std::move(*done.written));
            }
            if (done.failure) {
                const BatchItem& item = items_[reported_];
                fail({item.photo.url, item.photo.url.filename().string(), std::move(*done.failure)});
            }
            outcomes_.pop_front();
            items_.release(++reported_);
        }
    }

    void wrote(fs::path written)
    {
        if (sink_ && sink_->written)
            sink_->written(written);
        else
            report_.written.push_back(std::move(written));
    }

    void fail(Failure failure)
    {
        if (sink_ && sink_->failed)
            sink_->failed(failure);
        else
            report_.failures.push_back(std::move(failure));
    }

    // --- finish ------------------------------------------------------------

    BatchReport finish()
    {
        // Dropped after a stop: each preparation is waited for, then
        // discarded.
        for (Slot& slot : underWay_)
            if (slot.preparation.valid()) slot.preparation.wait();
        underWay_.clear();
        settle();
        flushCopies();
        reportUpTo(reported_ + outcomes_.size());
        flushWrittenFolders();

        if (inPlace_ && !log_.entries.empty()) {
            // The texts kept for the saves go with the batch.
            log_.entryTexts = {};
            report_.undo = std::move(log_);
        }
        return std::move(report_);
    }

    // The batch's own files go to disk, and nothing else of the file system:
    // the contents of each dated copy (handed to the flusher in groups as
    // they were complete), then each folder that got new names. Originals
    // replaced in place had their contents flushed before their rename;
    // their folders' entries follow here.
    void flushWrittenFolders()
    {
        while (!copyFlushes_.empty()) collectFlush();
        for (const auto& [where, held] : writtenFolders_) {
            FileOps::flushFolder(held);
            if (auto failed = flushFailures_.find(where); failed != flushFailures_.end())
                fail({where, folderName(where), FileError::make(FileError::Action::save, where, failed->second)});
        }
    }

    static constexpr BatchLimits kLimits{};
    // The undo log's head, generously: its size as saved so far counts this
    // and its entries.
    static constexpr std::uint64_t kLogHeadBytes = 4096;

    Feed items_;
    const Writer::ReportSink* const sink_;
    const WriteOptions& options_;
    const fs::path& folder_;
    const Writer::Progress& progress_;
    const std::stop_token stop_;
    const Writer::LogSink& saveLog_;
    const UndoLogLimits logLimits_;
    const bool inPlace_;
    BatchReport report_;

    std::expected<FileOps::HeldFolder, std::error_code> batchFolder_ = std::unexpected(std::error_code());
    std::optional<FileOps::HeldFolder> copiesFolder_;
    // Whether the copies folder's file system is flushed whole (see
    // flushCopies).
    bool copiesFlushedWhole_ = false;
    CopySpace space_{CopySpace::Source{}};
    std::map<fs::path, PhotoFolder> photoFolders_;
    // The sidecars that RAW photos of this in-place batch write, by the photo
    // that claimed each first.
    std::map<fs::path, std::string> sidecars_;

    // The undo log and its size as saved so far (its head and entries, each
    // entry's size kept): a log beyond the size that undo logs are read back
    // at could never put its photos back.
    UndoLog log_;
    std::uint64_t logBytes_ = 0;
    std::vector<std::size_t> entryBytes_;

    // The outcomes of the photos from `reported_` on, not reported yet.
    std::deque<Outcome> outcomes_;
    std::size_t reported_ = 0;
    // The group made ready, waiting to be put in place.
    std::vector<Waiting> waiting_;
    std::uint64_t waitingBytes_ = 0;
    // Dated copies already under their names whose flush has not started.
    std::vector<fs::path> unflushed_;
    std::uint64_t unflushedBytes_ = 0;
    // The flushes of dated copies not collected yet, oldest first, each with
    // the copy's folder and the number of the group handed over with it, and
    // the first failure in each folder.
    struct CopyFlush {
        fs::path folder;
        std::size_t group;
        std::future<FileOps::Result<void>> flushing;
    };
    std::deque<CopyFlush> copyFlushes_;
    std::size_t flushGroups_ = 0;
    // How many photos a batch of dated copies prepares at once, and when it
    // handed over its last group.
    CopyPace pace_;
    std::chrono::steady_clock::time_point lastGroup_;
    std::map<fs::path, std::error_code> flushFailures_;
    // The folders that got new names, held, to be flushed at the end.
    std::map<fs::path, FileOps::HeldFolder> writtenFolders_;
    FileOps::BackgroundRelease releasing_;
    FileOps::Flusher flusher_;

    // The photos under way, oldest first, and the bytes of their originals.
    std::deque<Slot> underWay_;
    std::uint64_t underWayBytes_ = 0;
    const std::size_t preparerCount_ = preparersNow(kLimits.mostPreparers);
    // The fewest photos a batch of dated copies prepares at once.
    const std::size_t fewestCopyPreparers_ = std::min<std::size_t>(2, preparerCount_);
    // The photos prepared at once now: all the idle cores in place, and in a
    // batch of dated copies as many as make it go faster (flushCopies).
    std::size_t preparing_ = preparerCount_;
    // Declared after the flusher, which their tasks use: they stop first.
    TaskThreads<Preparation> preparers_;
};

} // namespace

CopyPace paceAfterGroup(CopyPace pace, std::size_t fewest, std::size_t most, std::size_t groupsFlushing, double rate)
{
    const std::size_t ceiling = std::max(fewest, most);
    const std::size_t wait = BatchLimits{}.groupsBeforeTryingMore;
    pace.preparing = std::clamp(pace.preparing, fewest, ceiling);
    if (groupsFlushing >= 2) {
        pace.preparing = std::max(pace.preparing / 2, fewest);
        pace.tried = 0;
        pace.holdOff = wait;
        return pace;
    }
    if (pace.tried != 0) {
        if (!(rate >= pace.rateBefore * 1.2)) {
            pace.preparing = std::clamp(pace.tried, fewest, ceiling);
            pace.holdOff = wait;
        }
        pace.tried = 0;
        return pace;
    }
    if (pace.holdOff > 0) {
        --pace.holdOff;
        return pace;
    }
    if (groupsFlushing == 0 && pace.preparing < ceiling) {
        pace.tried = pace.preparing;
        pace.rateBefore = rate;
        pace.preparing = std::min(pace.preparing * 2, ceiling);
    }
    return pace;
}

std::size_t preparerCount(unsigned cores, std::optional<double> load, std::size_t most)
{
    const double idle = std::floor((load ? double(cores) - *load : double(cores)) + 0.5);
    if (most <= 1 || cores <= 1) return 1;
    if (idle <= 2) return 2;
    return idle >= double(most) ? most : static_cast<std::size_t>(idle);
}

namespace Writer {

BatchReport run(std::span<const BatchItem> items, const WriteOptions& options, const fs::path& folder,
                const Progress& progress, std::stop_token stop, const LogSink& saveLog, const UndoLogLimits& limits)
{
    return Batch(Feed(items), nullptr, options, folder, progress, std::move(stop), saveLog, limits).run();
}

BatchReport run(const ItemSource& next, const ReportSink& sink, const WriteOptions& options, const fs::path& folder,
                std::stop_token stop, const LogSink& saveLog, const UndoLogLimits& limits)
{
    return Batch(Feed(next), &sink, options, folder, {}, std::move(stop), saveLog, limits).run();
}

} // namespace Writer
} // namespace qm
