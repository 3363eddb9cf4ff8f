#include "QuillmereKit/SiblingReplace.h"

#include "QuillmereKit/UndoLog.h"

#include <utility>

namespace qm {
namespace {

namespace fs = std::filesystem;

std::unexpected<WriteFailure> fail(WriteFailure failure) { return std::unexpected(std::move(failure)); }

// A path's extension without its dot ("jpg" for a.jpg, "" for a or a.).
std::string pathExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension;
}

} // namespace

WriteError hardLinkedError()
{
    return WriteError::cantWrite("the file has other names (hard links), which would keep the old contents");
}

WriteError changedMeanwhileError()
{
    return WriteError::cantWrite("the file was changed by another program while the date was being written");
}

fs::path temporarySiblingURL(const fs::path& original)
{
    return original.parent_path() / temporarySiblingName(original.filename().string());
}

std::string temporarySiblingName(const std::string& original)
{
    return ".quillmere-" + Uuid::random().text() + "." + pathExtension(original);
}

bool isTemporarySiblingName(std::string_view name)
{
    constexpr std::string_view prefix = ".quillmere-";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    if (name.size() < 37 || name[36] != '.') return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::size_t removeStaleSiblings(const FileOps::HeldFolder& folder)
{
    return FileOps::removeRegularFiles(folder, [](std::string_view name) { return isTemporarySiblingName(name); });
}

std::size_t removeStaleSiblings(const fs::path& folder)
{
    auto held = FileOps::HeldFolder::open(folder);
    return held ? removeStaleSiblings(*held) : 0;
}

PreparedReplace::PreparedReplace(FileOps::HeldFolder folder, std::string name, std::string sibling, fs::path original,
                                 FileOps::FileIdentity read, bool flushFolder)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      sibling_(std::move(sibling)),
      original_(std::move(original)),
      read_(read),
      flushFolder_(flushFolder)
{
}

PreparedReplace::PreparedReplace(PreparedReplace&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      sibling_(std::move(other.sibling_)),
      original_(std::move(other.original_)),
      read_(other.read_),
      flushFolder_(other.flushFolder_),
      pending_(other.pending_),
      flushing_(std::move(other.flushing_)),
      flushed_(other.flushed_),
      replaced_(std::move(other.replaced_))
{
    other.pending_ = false;
}

PreparedReplace::~PreparedReplace()
{
    if (pending_) (void)FileOps::remove(folder_, sibling_);
}

std::expected<void, WriteFailure> PreparedReplace::commit()
{
    if (!pending_) return {};
    pending_ = false;
    auto discard = [&](WriteFailure failure) {
        (void)FileOps::remove(folder_, sibling_);
        return fail(std::move(failure));
    };
    // The sibling's contents reach the disk before the rename can, so that
    // a crash never leaves the original's name on a file still unwritten.
    if (!flushed_) {
        flushed_ = flushing_ ? flushing_->get() : FileOps::flushContents(folder_, sibling_);
        flushing_.reset();
    }
    if (!*flushed_)
        return discard(FileError::inWrite(FileError::Action::save, original_, flushed_->error(), folder_.path()));
    // The original must still be the file that was read: an edit that
    // another program made meanwhile is not replaced.
    auto now = FileOps::identity(folder_, name_);
    if (!now) return discard(FileError::make(FileError::Action::replace, original_, now.error()));
    if (now->links > 1) return discard(hardLinkedError());
    if (!now->sameContents(read_)) return discard(changedMeanwhileError());

    // The file that the rename replaces is held open across it, so that
    // giving back its storage can wait for the caller (a batch does it on
    // another thread).
    FileOps::HeldFile replaced = FileOps::HeldFile::open(folder_, name_);
    if (auto renamed = FileOps::rename(folder_, sibling_, name_); !renamed)
        return discard(FileError::make(FileError::Action::replace, original_, renamed.error()));
    // The folder's new entry reaches the disk now, or with the batch's one
    // flush at its end; the contents already have.
    replaced_ = std::move(replaced);
    if (flushFolder_) FileOps::flushFolder(folder_);
    return {};
}

std::expected<PreparedReplace, WriteFailure> prepareReplace(const SiblingReplace& step)
{
    const fs::path& url = step.original;
    if (step.read.links > 1) return fail(hardLinkedError());
    // The folder is named at most once here; every step below acts on the
    // descriptor.
    FileOps::HeldFolder folder;
    std::string name = step.name.empty() ? url.filename().string() : step.name;
    if (step.folder) {
        folder = *step.folder;
    } else {
        auto opened = FileOps::HeldFolder::open(url.parent_path().empty() ? fs::path(".") : url.parent_path());
        if (!opened) return fail(FileError::make(FileError::Action::replace, url, opened.error()));
        folder = std::move(*opened);
    }
    const std::string sibling = temporarySiblingName(name);

    // One write that refuses to replace anything: a file that appeared at the
    // name meanwhile is not ours and is left alone. Its contents start their
    // way to disk now and are waited for before the rename (by the commit, or
    // on a flusher's thread), so that the rename never reaches the disk ahead of
    // them, while the disk works on them as the next photo is prepared.
    const FileOps::SharedSource shared{folder, name, step.read, step.shared};
    if (auto written = FileOps::writeIfAbsent(folder, sibling, step.bytes, shared, FileOps::Flush::started); !written)
        return fail(FileError::inWrite(FileError::Action::save, url, written.error(), folder.path()));

    // From here on the sibling is our own file; every failure (and a
    // prepared replace dropped without its commit) removes it.
    PreparedReplace prepared(folder, name, sibling, url, step.read, step.flushFolder);
    if (step.check) {
        if (auto checked = step.check(folder, sibling); !checked) return fail(checked.error());
    }
    // The file dates go on before the rename (which keeps them), so that a
    // failure here still leaves the original untouched.
    if (step.modified) {
        if (auto dated = FileOps::setModificationDate(folder, sibling, *step.modified); !dated)
            return fail(FileError::make(FileError::Action::setDates, url, dated.error()));
    }
    if (auto carried = FileOps::carryAttributes(folder, name, folder, sibling); !carried)
        return fail(FileError::make(FileError::Action::replace, url, carried.error()));
    return prepared;
}

void PreparedReplace::startFlush(FileOps::Flusher& flusher)
{
    if (pending_ && !flushed_ && !flushing_) flushing_ = flusher.flush(folder_, sibling_);
}

void PreparedReplace::flushedWithFileSystem()
{
    if (pending_ && !flushed_ && !flushing_) flushed_ = FileOps::Result<void>{};
}

std::expected<void, WriteFailure> replaceThroughSibling(const SiblingReplace& step)
{
    auto prepared = prepareReplace(step);
    if (!prepared) return fail(prepared.error());
    if (step.beforeReplace) {
        if (auto ready = step.beforeReplace(); !ready) return fail(ready.error());
    }
    return prepared->commit();
}

} // namespace qm
