#include "QuillmereKit/BatchWriter.h"

#include "QuillmereKit/FileError.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/TextEncoding.h"

#include <exception>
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

// Writes one photo. Whatever happens inside comes back as a value: a library
// that throws (a file-system call, an allocation) must not end the batch.
std::expected<Writer::Written, std::string> writeOne(const BatchItem& item, const WriteOptions& options,
                                                    const Writer::BeforeReplace& beforeReplace)
{
    try {
        auto written = Writer::write(item, options, beforeReplace);
        if (!written) return std::unexpected(failureReason(written.error()));
        return std::move(*written);
    } catch (const WriteError& error) {
        return std::unexpected(error.errorDescription());
    } catch (const std::system_error& error) {
        return std::unexpected(FileError::make(FileError::Action::save, item.photo.url, error.code()).description);
    } catch (const std::exception& error) {
        return std::unexpected(WriteError::cantWrite(std::string(error.what())).errorDescription());
    }
}

} // namespace

namespace Writer {

BatchReport run(std::span<const BatchItem> items, const WriteOptions& options, const fs::path& folder,
                const Progress& progress, std::stop_token stop, const LogSink& saveLog)
{
    BatchReport report;
    report.destination = options.destination;
    const bool inPlace = options.destination.isInPlace();

    if (const std::optional<fs::path> copies = options.destination.copiesFolder()) {
        if (auto created = FileOps::createDirectories(*copies); !created) {
            report.failures.push_back(
                {folderName(*copies), FileError::make(FileError::Action::save, *copies, created.error()).description});
            return report;
        }
    }

    // The undo log is JSON text, which holds only UTF-8: a batch folder with
    // another name could change photos that no log could then put back.
    if (inPlace && (!isValidUtf8(folder.string()) || !isValidUtf8(folderName(folder)))) {
        if (!items.empty())
            report.failures.push_back(
                {folderName(folder), "The undo log can\u2019t record the name of the folder, which isn\u2019t valid "
                                     "UTF-8, so no photo was changed."});
        return report;
    }

    // What interrupted runs left: hidden siblings in the photos' folders and
    // hidden copies in the copies folder.
    std::set<fs::path> folders;
    if (const std::optional<fs::path> copies = options.destination.copiesFolder()) folders.insert(*copies);
    if (inPlace)
        for (const BatchItem& item : items) folders.insert(item.photo.url.parent_path());
    for (const fs::path& where : folders) removeStaleSiblings(where);

    UndoLog log = UndoLog::make(folderName(folder), folder.string(), options.zone);
    // The sidecars that RAW photos of this in-place batch write, by the
    // photo that claimed each first.
    std::map<fs::path, std::string> sidecars;
    const std::size_t total = items.size();
    for (std::size_t i = 0; i < total; ++i) {
        if (stop.stop_requested()) {
            report.cancelled = true;
            break;
        }
        const BatchItem& item = items[i];
        const std::string name = item.photo.url.filename().string();
        if (item.photo.problem) {
            report.failures.push_back({name, *item.photo.problem});
            continue;
        }
        const std::string file = relativeFilePath(item.photo.url, folder);
        std::optional<std::string> refused;
        if (inPlace && !isValidUtf8(file)) {
            refused = WriteError::cantWrite("the undo log can\u2019t record its name, which isn\u2019t valid UTF-8")
                          .errorDescription();
        } else if (inPlace && item.photo.kind == PhotoKind::raw) {
            // Two RAW photos of one name (IMG_1.CR2 beside IMG_1.dng) share
            // one sidecar: the second would overwrite what the first wrote.
            const fs::path sidecar = Sidecar::url(item.photo.url).lexically_normal();
            if (auto claimed = sidecars.find(sidecar); claimed != sidecars.end())
                refused = WriteError::cantWrite("it shares the sidecar \u201C" + sidecar.filename().string()
                                                + "\u201D with \u201C" + claimed->second
                                                + "\u201D, which this batch writes first")
                              .errorDescription();
            else
                sidecars.emplace(sidecar, name);
        }
        if (refused) {
            report.failures.push_back({name, std::move(*refused)});
            if (progress) progress(i + 1, total);
            continue;
        }

        // In place, the photo's entry reaches the saved log before its
        // original changes.
        bool logged = false;
        Writer::BeforeReplace beforeReplace;
        if (inPlace && saveLog) {
            beforeReplace = [&](const SavedMetadata& saved) -> std::expected<void, WriteFailure> {
                log.entries.push_back(UndoEntry{file, item.photo.kind, saved, item.planned.date});
                if (auto kept = saveLog(log); !kept) {
                    log.entries.pop_back();
                    return std::unexpected(WriteError::cantWrite("the undo log couldn\u2019t be saved: " + kept.error()));
                }
                logged = true;
                return {};
            };
        }
        auto written = writeOne(item, options, beforeReplace);
        if (written) {
            report.written.push_back(written->output);
            if (!logged) log.entries.push_back(UndoEntry{file, item.photo.kind, std::move(written->saved), item.planned.date});
        } else {
            report.failures.push_back({name, std::move(written.error())});
            if (logged) {
                // The original stayed as it was: its entry goes again.
                log.entries.pop_back();
                (void)saveLog(log);
            }
        }
        if (progress) progress(i + 1, total);
    }

    // The photos' new contents and names go to disk together here rather than
    // one flush per photo (copies are not flushed one by one, and renames
    // over originals follow contents that were flushed first).
    std::set<fs::path> written;
    for (const fs::path& output : report.written) written.insert(output.parent_path());
    for (const fs::path& where : written) {
        if (auto synced = FileOps::syncFileSystem(where); !synced)
            report.failures.push_back(
                {folderName(where), FileError::make(FileError::Action::save, where, synced.error()).description});
    }

    if (inPlace && !log.entries.empty()) report.undo = std::move(log);
    return report;
}

} // namespace Writer
} // namespace qm
