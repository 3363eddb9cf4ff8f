#include "QuillmereKit/BatchWriter.h"

#include "QuillmereKit/FileError.h"
#include "QuillmereKit/Platform/FileOps.h"

#include <exception>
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
std::expected<Writer::Written, std::string> writeOne(const BatchItem& item, const WriteOptions& options)
{
    try {
        auto written = Writer::write(item, options);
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
                const Progress& progress, std::stop_token stop)
{
    BatchReport report;
    report.destination = options.destination;

    if (const std::optional<fs::path> copies = options.destination.copiesFolder()) {
        if (auto created = FileOps::createDirectories(*copies); !created) {
            report.failures.push_back(
                {folderName(*copies), FileError::make(FileError::Action::save, *copies, created.error()).description});
            return report;
        }
    }

    UndoLog log = UndoLog::make(folderName(folder), folder.string(), options.zone);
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
        auto written = writeOne(item, options);
        if (written) {
            report.written.push_back(written->output);
            log.entries.push_back(UndoEntry{relativeFilePath(item.photo.url, folder), item.photo.kind,
                                            std::move(written->saved), item.planned.date});
        } else {
            report.failures.push_back({name, std::move(written.error())});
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

    if (options.destination.isInPlace() && !log.entries.empty()) report.undo = std::move(log);
    return report;
}

} // namespace Writer
} // namespace qm
