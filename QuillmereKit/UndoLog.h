#pragma once
// The undo log of a batch written into the original photos: which folder the
// batch went to and, for every photo that was changed, the snapshot of its
// metadata and file dates taken before the write and the date that was
// written. The batch writer builds the log; the application keeps one JSON
// file per log (named by its id) and the restorer reads the entries back.
//
// JSON form, written by `encoded()`, `encode` and `save`:
// - one UTF-8 object; keys sorted in every object; one member per line,
//   nested values indented by two spaces, `"key" : value`, "/" written "\/";
// - dates as RFC 3339 text in UTC with whole seconds ("2024-03-02T10:15:42Z");
// - the id as its 36-character upper-case text; bytes as standard Base64;
// - absent optional members left out, never written as null.
// Reading (`decode`) is strict: a required member missing or null, a value of
// the wrong type, a kind outside the five, or a date, UUID or Base64 text that
// does not parse, or a path text with a control character, fails the whole
// log with a message that says where. Unknown
// members are ignored; whitespace and layout are free.
//
// Plain values, safe to copy between threads.

#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/JsonCoding.h"
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/Platform/ReadError.h"
#include "QuillmereKit/SizeLimits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A 128-bit universally unique identifier.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4, variant 1) identifier from the system's
    // cryptographic random source.
    static Uuid random();
    // The identifier of a 36-character text (8-4-4-4-12 hexadecimal digits
    // separated by "-", upper or lower case); nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text);
    // The 36-character text with upper-case digits.
    std::string text() const;

    bool operator==(const Uuid&) const = default;
};

// One photo of an in-place batch.
struct UndoEntry {
    // Where the photo lies, relative to the batch folder ("IMG_1.jpg", or
    // "Scans/IMG_1.jpg" for a photo in a subfolder).
    std::string file;
    PhotoKind kind = PhotoKind::jpeg;
    // The photo's metadata and file dates before the write (and, for a RAW
    // photo, its old sidecar).
    SavedMetadata saved;
    // The date that was written.
    Instant newDate = 0;

    bool operator==(const UndoEntry&) const = default;
};

// How large an undo log may be to be read back. The default is the one the
// application uses; tests pass small ones.
struct UndoLogLimits {
    std::uint64_t maxBytes = SizeLimits::maxUndoLogBytes;
};

// A log without its entries: what a list of logs shows of each, and all that
// a restore needs besides the entries.
struct UndoSummary {
    Uuid id;
    Instant created = 0;
    std::string folderName;
    std::string folderPath;
    ZoneId zone;
    std::optional<std::string> bookmark;
    // How many entries the log holds.
    std::size_t entryCount = 0;
    std::optional<Instant> restored;

    bool operator==(const UndoSummary&) const = default;
};

// The JSON texts of a log's first entries, each as the log's JSON holds it,
// kept while a batch adds entries to its log (UndoLog::appendEncoded) so
// that each save of the growing log encodes only the entries added since the
// last one: the saved bytes are the same. A cache, not part of the log's
// value: it always compares equal, and a copy of a log holds no texts (the
// copy's entries may change freely); a moved log keeps them.
class EntryTexts {
public:
    EntryTexts() = default;
    EntryTexts(const EntryTexts&) noexcept {}
    EntryTexts& operator=(const EntryTexts&) noexcept
    {
        texts_.clear();
        return *this;
    }
    EntryTexts(EntryTexts&&) noexcept = default;
    EntryTexts& operator=(EntryTexts&&) noexcept = default;
    bool operator==(const EntryTexts&) const { return true; }

private:
    friend struct UndoLog;
    std::vector<std::string> texts_;
};

// The log of one in-place batch.
struct UndoLog {
    // The log's identity; its file is named by the id's text and ".json".
    Uuid id;
    // When the batch started.
    Instant created = 0;
    // The batch folder's last path component and its path.
    std::string folderName;
    std::string folderPath;
    // The time zone of the batch's write options (for information only).
    ZoneId zone;
    // A bookmark of the batch folder (bytes), added by the application.
    std::optional<std::string> bookmark;
    // One entry per written photo, in the order of writing.
    std::vector<UndoEntry> entries;
    // When the batch was last put back from this log.
    std::optional<Instant> restored;
    // The texts of the entries added by `appendEncoded`, which the saves
    // write as they are. Whoever changes or removes one of those entries
    // otherwise than by `eraseEntry` must clear them first
    // (`entryTexts = {}`).
    EntryTexts entryTexts;

    // A new log: a new random id, `created` now, no bookmark, no entries and
    // no restore date.
    static UndoLog make(std::string folderName, std::string folderPath, ZoneId zone);

    // The log as JSON bytes. Fails with the encoder's message when a value
    // has no JSON form: a text that is not valid UTF-8, or a date that is not
    // finite or lies outside the years 0000...9999.
    std::expected<std::string, std::string> encoded() const;
    // The same bytes handed to `write` in order, in pieces of about 64 KB,
    // so that the text of a large log is never whole in memory; stops at the
    // first piece that `write` refuses (returns false), and fails then.
    // `bookmarkInstead`, when given, is written in place of `bookmark`.
    std::expected<void, std::string> encode(const std::function<bool(std::string_view)>& write,
                                            const std::optional<std::string>* bookmarkInstead = nullptr) const;
    // The log saved in `file` by FileOps::writeAtomically (flushed; the old
    // file stays whole until the new one replaces it), written piece by
    // piece as `encode` makes it. Fails with the encoder's message or the
    // file system's.
    std::expected<void, std::string> save(const std::filesystem::path& file,
                                          const std::optional<std::string>* bookmarkInstead = nullptr) const;

    // The log read back from JSON bytes; nothing is read partially. Bytes
    // beyond the limit are refused unread (tooLarge, with tooLargeReason);
    // anything that is not a log is malformed, and so is a path text (file,
    // folderName, folderPath) that holds a NUL or another control character.
    // The message says where the fault is.
    static std::expected<UndoLog, ReadError> decode(std::string_view bytes, const UndoLogLimits& limits = {});
    // The log in a file: notFound, notAFile, unreadable or tooLarge (with
    // tooLargeReason, the file left unread) when its bytes cannot be had,
    // else as decode.
    static std::expected<UndoLog, ReadError> read(const std::filesystem::path& file,
                                                  const UndoLogLimits& limits = {});
    // "the log is larger than 64 MB"
    static std::string tooLargeReason(const UndoLogLimits& limits = {});

    // Adds the entry at the end, its JSON text made once for every later
    // save: the bytes it adds to the log's JSON (as encodedSize says), or
    // SIZE_MAX when it has no JSON form, and then nothing is added.
    std::size_t appendEncoded(UndoEntry entry);
    // Removes entry `index` (< entries.size()) and its text.
    void eraseEntry(std::size_t index);

    // The log without its entries.
    UndoSummary summary() const;
    // A log with `head`'s fields and no entries yet.
    static UndoLog withSummary(const UndoSummary& head);

    // All eight fields (not the texts, a cache); dates compare by their exact instant, so a log read
    // back from its file (dates cut to the second) differs from the log in
    // memory whose `created` had a fraction of a second.
    bool operator==(const UndoLog&) const = default;
};

// An undo log in its file, read a piece at a time so that a large log is
// never whole in memory: `open` reads the file through once, checking all of
// it as `UndoLog::decode` does (and failing as `UndoLog::read` does), and
// keeps the summary, each entry's `file` and where each entry begins; `entry`
// reads one entry again from there. The file stays open, so the entries come
// from the file as it was opened even when a new one takes its name.
//
// Memory: the bytes of one entry (and the parser's buffer of 64 KB) at a time,
// plus per entry its offset and its `file` text, which a restore report names
// anyway.
//
// Threads: one object on one thread at a time.
class UndoLogFile {
public:
    static std::expected<UndoLogFile, ReadError> open(const std::filesystem::path& file,
                                                      const UndoLogLimits& limits = {});
    // Reads and checks the whole file as `open` does, keeping its summary only.
    static std::expected<UndoSummary, ReadError> readSummary(const std::filesystem::path& file,
                                                             const UndoLogLimits& limits = {});

    UndoLogFile(UndoLogFile&&) noexcept;
    UndoLogFile& operator=(UndoLogFile&&) noexcept;
    ~UndoLogFile();

    const UndoSummary& summary() const { return summary_; }
    std::size_t size() const { return summary_.entryCount; }
    // The `file` of entry `index` (< size()).
    const std::string& file(std::size_t index) const { return files_[index]; }
    // Entry `index` (< size()) read again; unreadable or malformed when the
    // bytes can no longer be read.
    std::expected<UndoEntry, ReadError> entry(std::size_t index) const;

    // Saves the log with `head` in place of its summary (an added restore
    // date, say) and the entries read again one at a time, as UndoLog::save
    // does.
    std::expected<void, std::string> save(const std::filesystem::path& file, const UndoSummary& head) const;

private:
    struct Source;
    UndoLogFile();
    std::unique_ptr<Source> source_;
    UndoSummary summary_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::string> files_;
};

// The bytes that the entry adds to its log's JSON (`UndoLog::encoded`);
// SIZE_MAX when it has no JSON form.
std::size_t encodedSize(const UndoEntry& entry);

} // namespace qm

template <>
struct std::hash<qm::Uuid> {
    std::size_t operator()(const qm::Uuid& id) const noexcept;
};

template <>
struct std::hash<qm::UndoEntry> {
    std::size_t operator()(const qm::UndoEntry& entry) const noexcept;
};

template <>
struct std::hash<qm::UndoLog> {
    std::size_t operator()(const qm::UndoLog& log) const noexcept;
};
