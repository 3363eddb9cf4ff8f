/*
 * Writes undo logs as sorted, indented JSON and reads them back, handling one entry at a time.
 * Saving runs from `UndoLog::save` or `UndoLogFile::save` through `saveLog` into `encodeLog`,
 * which hands out the text in pieces. Reading runs the JSON parser's events through `LogEvents`,
 * which passes each entry to a callback and keeps the other members for `decodeHead`.
 * `UndoLogFile` remembers only the entries' offsets and file names from that pass, and reads an
 * entry again from its offset when asked. Writer and reader must agree on the member names and on
 * which members may be left out.
 */
#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/HashCombine.h"
#include "QuillmereKit/Platform/FileOps.h"

#include "QuillmereKit/SizeLimits.h"
#include "QuillmereKit/Platform/TextEncoding.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <random>
#include <stdexcept>

namespace qm {
namespace {

using Json = nlohmann::json;

// Accepts both cases and gives -1 for any other character, which `Uuid::parse` relies on to refuse
// a misplaced dash.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Instant now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return instantFromUnix(std::chrono::duration<double>(sinceEpoch).count());
}

// --- Writing -------------------------------------------------------------

// A value that has no JSON text: the encoder's error.
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Appends the text as a quoted JSON string. Bytes from 0x80 up are checked and copied one whole
// sequence at a time, and invalid UTF-8 throws; `out` then holds a half-written string, so the
// caller has to discard it.
void putString(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, at);
            if (length == 0) throw EncodeError("a text is not valid UTF-8");
            out.append(text.substr(at, length));
            at += length;
            // The position has already moved past the whole sequence, so the `++at` at the end of
            // the loop must be skipped.
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++at;
    }
    out += '"';
}

// Pretty-printed JSON: one member or element per line, two spaces per level,
// `"key" : value`, keys in the object's (sorted) order. The log holds only
// objects, arrays and texts.
void put(std::string& out, const Json& value, int depth)
{
    const auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            putString(out, key);
            out += " : ";
            put(out, member, depth + 1);
        }
        newline(depth);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            put(out, element, depth + 1);
        }
        newline(depth);
        out += ']';
    } else if (value.is_string()) {
        putString(out, value.get_ref<const std::string&>());
    } else {
        out += value.dump();
    }
}

// The order of these assignments does not matter: the JSON object sorts its keys, so the text has
// file, kind, newDate, saved. `dateText` throws for a date that has no text form, and the callers
// up the chain turn that into an error value.
Json entryJson(const UndoEntry& entry)
{
    Json json = Json::object();
    json["file"] = entry.file;
    json["kind"] = std::string(rawValue(entry.kind));
    json["saved"] = entry.saved;
    json["newDate"] = JsonCoding::dateText(entry.newDate);
    return json;
}

// The text of one entry inside the log's "entries" list (two levels deep),
// without its separator.
std::string entryText(const UndoEntry& entry)
{
    std::string out;
    put(out, entryJson(entry), 2);
    return out;
}

// --- Reading -------------------------------------------------------------

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw JsonDecodeError(where + ": " + what);
}

// A path text of the log (an entry's file, the folder's name and path) with
// a control character in it is refused: the system cuts a path at a NUL, so
// "..\u0000x" would pass every check made on the text and then name the
// parent folder; no real file name holds the others either.
std::string pathText(const Json& json, const std::string& where)
{
    std::string path = JsonCoding::text(json, where);
    for (std::size_t at = 0; at < path.size(); ++at) {
        const auto c = static_cast<unsigned char>(path[at]);
        unsigned code = 0;
        if (c < 0x20 || c == 0x7F) {
            // In UTF-8 the characters U+0080 to U+009F are C2 followed by a byte equal to the
            // code: C2 85 is reported as U+0085. A printable character such as C2 A9 passes,
            // because its second byte lies above 9F.
            code = c;
        } else if (c == 0xC2 && at + 1 < path.size() && static_cast<unsigned char>(path[at + 1]) >= 0x80
                   && static_cast<unsigned char>(path[at + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(path[at + 1]);  // U+0080...U+009F
        } else {
            continue;
        }
        static const char hex[] = "0123456789ABCDEF";
        const std::string name = std::string("U+00") + hex[code >> 4] + hex[code & 0x0F];
        fail(where, "expected a path without control characters, found " + name + " at byte "
                        + std::to_string(at));
    }
    return path;
}

// Throws on the first member that is missing or malformed, so the order of the checks (file, kind,
// saved, newDate) decides which fault is reported. `where` is the entry's place in the log and
// becomes the front of each message.
UndoEntry decodeEntry(const Json& json, const std::string& where)
{
    using namespace JsonCoding;
    if (!json.is_object()) fail(where, "expected an object");
    UndoEntry entry;
    entry.file = pathText(required(json, "file", where), joined(where, "file"));
    const std::string kindWhere = joined(where, "kind");
    const std::string kind = text(required(json, "kind", where), kindWhere);
    const std::optional<PhotoKind> photoKind = photoKindFromRawValue(kind);
    if (!photoKind) fail(kindWhere, "expected one of \"jpeg\", \"heic\", \"tiff\", \"png\", \"raw\"");
    entry.kind = *photoKind;
    const std::string savedWhere = joined(where, "saved");
    entry.saved = decodeSavedMetadata(required(json, "saved", where), savedWhere);
    entry.newDate = date(required(json, "newDate", where), joined(where, "newDate"));
    return entry;
}

// The log's members other than its entries, checked in the order of their
// fields; `entriesFault` is the fault of the first entry that did not decode,
// reported where the entries' turn comes.
void decodeHead(const Json& json, bool entriesListed, const std::optional<std::string>& entriesFault,
                UndoSummary& head)
{
    using namespace JsonCoding;
    if (!json.is_object()) fail("log", "expected an object");
    const std::optional<Uuid> id = Uuid::parse(text(required(json, "id", ""), "id"));
    if (!id) fail("id", "expected a UUID of the form 6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6");
    head.id = *id;
    head.created = date(required(json, "created", ""), "created");
    head.folderName = pathText(required(json, "folderName", ""), "folderName");
    head.folderPath = pathText(required(json, "folderPath", ""), "folderPath");
    head.zone = text(required(json, "zone", ""), "zone");
    if (const Json* bookmark = optionalMember(json, "bookmark", "")) head.bookmark = bytes(*bookmark, "bookmark");
    // A real list never reaches the head's JSON, because `LogEvents` hands its elements out one by
    // one. What can be found under "entries" here is a value of another type, or nothing at all.
    if (!entriesListed) {
        // Missing, null or not a list: the reader's own message.
        const Json& entries = required(json, "entries", "");
        if (!entries.is_array()) fail("entries", "expected a list");
    }
    // By now the faults of the members before the entries have been reported, while "restored" is
    // still unchecked. Moving this line would change which message a log with several faults
    // produces.
    if (entriesFault) throw JsonDecodeError(*entriesFault);
    if (const Json* restored = optionalMember(json, "restored", "")) head.restored = date(*restored, "restored");
}

// --- Reading piece by piece -------------------------------------------------

// The bytes of an undo log file, read through a buffer of 64 KB from any
// offset, at most `limit` of them.
class FileBytes {
public:
    FileBytes(int fd, std::uint64_t limit) : fd_(fd), limit_(limit), buffer_(std::size_t(64) << 10) {}
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes()
    {
        if (fd_ >= 0) ::close(fd_);
    }

    // Starts reading at `offset`.
    void seek(std::uint64_t offset)
    {
        // Clearing the end and error marks as well lets one object serve many separate reads,
        // without an earlier failure being blamed on a later one.
        start_ = offset;
        at_ = 0;
        have_ = 0;
        ended_ = false;
        failed_ = 0;
        beyondLimit_ = false;
    }
    // Also loads the next piece when the buffer is used up. It must therefore have returned false
    // before `current` or `advance` is called; neither of them checks the bounds.
    bool atEnd()
    {
        if (at_ < have_) return false;
        if (!ended_) fill();
        return at_ >= have_;
    }
    char current() const { return buffer_[at_]; }
    void advance() { ++at_; }
    // The offset of the next byte.
    std::uint64_t position() const { return start_ + at_; }
    // The file held more than `limit` bytes; a read failed (its errno).
    bool beyondLimit() const { return beyondLimit_; }
    int failed() const { return failed_; }

private:
    // Runs only when the buffer is used up, so adding `have_` moves `start_` to the first byte not
    // yet read. With a limit of 64 MiB and a buffer of 64 KiB, 1,024 full reads reach the limit
    // and the next call only probes.
    void fill()
    {
        start_ += have_;
        at_ = 0;
        have_ = 0;
        if (start_ >= limit_) {
            // One byte more tells a file beyond the limit from one that ends there.
            char probe;
            const ssize_t got = ::pread(fd_, &probe, 1, static_cast<off_t>(start_));
            beyondLimit_ = got > 0;
            ended_ = true;
            return;
        }
        // Never asks for bytes past the limit, so the last piece may be shorter than the buffer.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), limit_ - start_));
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer_.data(), wanted, static_cast<off_t>(start_));
            // A read interrupted by a signal is not a failure; it is tried again at the same
            // offset.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed_ = errno;
            if (got <= 0) ended_ = true;
            have_ = got > 0 ? static_cast<std::size_t>(got) : 0;
            return;
        }
    }

    int fd_;
    std::uint64_t limit_;
    std::vector<char> buffer_;
    // The file offset of the buffer's first byte; `at_` counts from there, and `have_` is the
    // number of valid bytes in the buffer.
    std::uint64_t start_ = 0;
    std::size_t at_ = 0;
    std::size_t have_ = 0;
    bool ended_ = false;
    bool beyondLimit_ = false;
    int failed_ = 0;
};

// An input iterator over FileBytes for the JSON parser; a default-made one is
// the end.
class FileBytesIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    // Holds no source, so it counts as ended from the start.
    FileBytesIterator() = default;
    // Borrows the bytes, which must outlive the iterator. Copies share one reading position, so
    // the sequence can be gone through only once.
    explicit FileBytesIterator(FileBytes& bytes) : bytes_(&bytes) {}
    char operator*() const { return bytes_->current(); }
    FileBytesIterator& operator++()
    {
        bytes_->advance();
        return *this;
    }
    FileBytesIterator operator++(int)
    {
        FileBytesIterator before = *this;
        bytes_->advance();
        return before;
    }
    // Two iterators are equal when both or neither have ended; positions are not compared, which
    // is enough for the parser's test against the end. The comparison also fills the buffer, so it
    // has to come before each dereference.
    bool operator==(const FileBytesIterator& other) const { return ended() == other.ended(); }

private:
    bool ended() const { return !bytes_ || bytes_->atEnd(); }
    FileBytes* bytes_ = nullptr;
};

// The parser's events for a whole log: every member but the entries is kept
// as a JSON value; each entry is made a JSON value of its own, handed to
// `onEntry` with the offset of its first byte and dropped, so that only one
// entry is in memory at a time. A repeated member replaces the earlier one,
// as a parser that keeps the whole document does.
class LogEvents {
public:
    using OnEntry = std::function<void(const Json& entry, std::size_t index, std::uint64_t offset)>;

    // `position` must give the offset just behind the last byte the parser took.
    // `onEntriesRestart` runs at each "entries" key, the first one included, so that the owner can
    // drop what it gathered from an earlier list; it may be empty.
    LogEvents(OnEntry onEntry, std::function<std::uint64_t()> position, std::function<void()> onEntriesRestart)
        : onEntry_(std::move(onEntry)), position_(std::move(position)), restart_(std::move(onEntriesRestart))
    {
    }

    // The results of the parse, for `parseLog` to read once the parser is done. `head` holds the
    // members other than a listed "entries".
    Json head = Json::object();
    bool notAnObject = false;
    bool entriesListed = false;
    std::optional<std::string> entriesFault;
    // Counts the entries that did not decode too, so the index in a fault message is the true
    // place in the list.
    std::size_t entryCount = 0;
    std::optional<std::string> syntaxError;

    bool null() { return value([&](auto& sax) { return sax.null(); }); }
    bool boolean(bool v) { return value([&](auto& sax) { return sax.boolean(v); }); }
    bool number_integer(Json::number_integer_t v) { return value([&](auto& sax) { return sax.number_integer(v); }); }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        return value([&](auto& sax) { return sax.number_unsigned(v); });
    }
    bool number_float(Json::number_float_t v, const Json::string_t& text)
    {
        return value([&](auto& sax) { return sax.number_float(v, text); });
    }
    bool string(Json::string_t& v) { return value([&](auto& sax) { return sax.string(v); }); }
    bool binary(Json::binary_t& v) { return value([&](auto& sax) { return sax.binary(v); }); }

    // While a value is being captured, events go straight to its builder and `captureDepth_`
    // counts the open brackets. For the entry {"saved":{}} it goes 1, 2, 1, 0, and at 0 the entry
    // is complete.
    bool start_object(std::size_t size)
    {
        if (capture_) {
            ++captureDepth_;
            return capture_->start_object(size);
        }
        if (depth_ == 0) {
            // Inside a top-level value that is not an object, nothing counts.
            if (!notAnObject) depth_ = 1;
            return true;
        }
        // The parser has just consumed the opening brace, so the position is one past it and the
        // entry begins one byte earlier. `UndoLogFile::entry` later starts parsing at exactly this
        // offset.
        if (depth_ == 1) beginMember();
        else beginEntry(position_() - 1);
        ++captureDepth_;
        return capture_->start_object(size);
    }
    bool end_object()
    {
        if (capture_) {
            const bool ok = capture_->end_object();
            if (--captureDepth_ == 0) endCapture();
            return ok;
        }
        depth_ = 0;
        return true;
    }
    bool start_array(std::size_t size)
    {
        if (capture_) {
            ++captureDepth_;
            return capture_->start_array(size);
        }
        // The list itself is not captured. Entering level 2 instead makes each element a capture
        // of its own, which keeps the whole list out of memory.
        if (depth_ == 1 && key_ == "entries") {
            depth_ = 2;
            return true;
        }
        if (depth_ == 1) beginMember();
        else if (depth_ == 2) beginEntry(position_() - 1);
        else return top();
        ++captureDepth_;
        return capture_->start_array(size);
    }
    bool end_array()
    {
        if (capture_) {
            const bool ok = capture_->end_array();
            if (--captureDepth_ == 0) endCapture();
            return ok;
        }
        // Arrays inside an entry or another member were dealt with above, so at level 2 this
        // bracket closes the entries list.
        if (depth_ == 2) {
            depth_ = 1;
            entriesListed = true;
        }
        return true;
    }
    bool key(Json::string_t& k)
    {
        if (capture_) return capture_->key(k);
        // Only keys of the top-level object matter here; those inside a value go to its builder.
        // The name is kept for `endCapture`, which files the finished value under it.
        key_ = k;
        if (key_ == "entries") {
            // A repeated "entries" replaces the earlier list.
            head.erase("entries");
            entriesListed = false;
            entriesFault.reset();
            entryCount = 0;
            if (restart_) restart_();
        } else {
            head.erase(key_);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        // Returning false stops the parser. The message is stored rather than thrown, and
        // `parseLog` gives it precedence over every fault of the content.
        syntaxError = std::string("not JSON: ") + error.what();
        return false;
    }

private:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

    // A value outside any container, or the start of a member or an entry.
    template <class Event>
    bool value(Event event)
    {
        if (capture_) {
            const bool ok = event(*capture_);
            if (captureDepth_ == 0) endCapture();
            return ok;
        }
        if (depth_ == 0) return top();
        if (depth_ == 1) beginMember();
        else beginEntry(position_());
        const bool ok = event(*capture_);
        endCapture();
        return ok;
    }
    bool top()
    {
        notAnObject = true;
        return true;
    }
    // The empty `entryAt_` marks the capture as a member, which `endCapture` stores in `head`. The
    // builder writes into `target_` by reference, so `target_` must be reset first and then left
    // alone until the capture ends.
    void beginMember()
    {
        target_ = Json();
        entryAt_.reset();
        capture_.emplace(target_, false);
    }
    void beginEntry(std::uint64_t offset)
    {
        target_ = Json();
        entryAt_ = offset;
        capture_.emplace(target_, false);
    }
    void endCapture()
    {
        // The builder goes first because it refers to `target_`, which is about to be handed on or
        // moved from.
        capture_.reset();
        if (entryAt_) {
            const std::size_t index = entryCount++;
            // A decoding fault is kept instead of thrown, so the parser runs on to the end: a
            // syntax error further down, or a fault in a member checked before the entries, still
            // wins. After the first fault, the remaining entries are only counted.
            if (!entriesFault) {
                try {
                    onEntry_(target_, index, *entryAt_);
                } catch (const JsonDecodeError& error) {
                    entriesFault = error.what();
                } catch (const Json::exception& error) {
                    entriesFault = error.what();
                }
            }
            entryAt_.reset();
        } else {
            head[key_] = std::move(target_);
        }
        target_ = Json();
    }

    OnEntry onEntry_;
    std::function<std::uint64_t()> position_;
    std::function<void()> restart_;
    // 0 outside the log's object, 1 among its members, 2 inside the entries list. Levels within a
    // captured value are counted by `captureDepth_` instead.
    int depth_ = 0;
    std::string key_;
    std::optional<Dom> capture_;
    int captureDepth_ = 0;
    Json target_;
    // Set while the captured value is an entry, to its offset; empty while it is a member of the
    // head.
    std::optional<std::uint64_t> entryAt_;
};

// Runs the parser over the bytes and checks the head: a failure as `decode`
// reports it, else the summary (with the number of entries).
template <class Iterator>
std::expected<UndoSummary, ReadError> parseLog(Iterator first, Iterator last, LogEvents& events)
{
    // An exception thrown out of the parser is reported like a syntax error, unless the parser has
    // already recorded a message of its own.
    try {
        (void)Json::sax_parse(first, last, &events);
    } catch (const std::exception& error) {
        if (!events.syntaxError) events.syntaxError = std::string("not JSON: ") + error.what();
    }
    if (events.syntaxError) return std::unexpected(ReadError::malformed(*events.syntaxError));
    UndoSummary head;
    try {
        // Must come before the members are checked: with a list at the top level `head` is an
        // empty object, and the message would otherwise complain of a missing id.
        if (events.notAnObject) fail("log", "expected an object");
        decodeHead(events.head, events.entriesListed, events.entriesFault, head);
    } catch (const JsonDecodeError& error) {
        return std::unexpected(ReadError::malformed(error.what()));
    } catch (const Json::exception& error) {
        return std::unexpected(ReadError::malformed(error.what()));
    }
    head.entryCount = events.entryCount;
    return head;
}

// The log's file opened for reading, or why it cannot be read (as
// FileOps::readFile says it).
std::expected<int, ReadError> openLogFile(const std::filesystem::path& file, const UndoLogLimits& limits)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. Such files are then refused by
    // the type check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const auto failure = [&](std::error_code code) {
        const bool tooLarge = code == std::errc::file_too_large;
        return std::unexpected(
            ReadError::fromFileError(code, tooLarge ? UndoLog::tooLargeReason(limits) : code.message()));
    };
    if (fd < 0) return failure(std::error_code(errno, std::generic_category()));
    struct stat info {};
    std::error_code problem;
    // The checks look at the opened descriptor, not at the path, so they concern the very file
    // that will be read. It can still grow afterwards, which is why `FileBytes` watches the limit
    // as well.
    if (::fstat(fd, &info) != 0) problem = std::error_code(errno, std::generic_category());
    else if (S_ISDIR(info.st_mode)) problem = std::make_error_code(std::errc::is_a_directory);
    else if (!S_ISREG(info.st_mode)) problem = std::make_error_code(std::errc::invalid_argument);
    else if (static_cast<std::uint64_t>(info.st_size) > limits.maxBytes) problem = std::make_error_code(std::errc::file_too_large);
    // No object owns the descriptor yet, so it has to be closed by hand.
    if (problem) {
        ::close(fd);
        return failure(problem);
    }
    return fd;
}

} // namespace

// --- Uuid ------------------------------------------------------------------

Uuid Uuid::random()
{
    Uuid id;
    std::size_t filled = 0;
    while (filled < id.bytes.size()) {
        // The call may deliver fewer bytes than asked for or be interrupted, hence the loop. Bytes
        // already obtained are kept when another error ends it, and the fallback fills only the
        // rest.
        const ssize_t got = getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled < id.bytes.size()) {
        // No getrandom (very old kernels): the library's own nondeterministic source.
        std::random_device device;
        for (std::size_t i = filled; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(device());
    }
    // Marks a random UUID as its format asks: the high half of byte 6 becomes 4 (version) and the
    // top two bits of byte 8 become 10 (variant). FF turns into 4F in the one and BF in the other.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    // With this length and the four dash places fixed, the groups have 8, 4, 4, 4 and 12 digits.
    // All are even, so reading in pairs never runs past the end, and the 32 digits fill the 16
    // bytes exactly.
    if (text.size() != 36) return std::nullopt;
    Uuid id;
    std::size_t byte = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-') return std::nullopt;
            ++at;
            continue;
        }
        const int high = hexDigit(text[at]);
        const int low = hexDigit(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        at += 2;
    }
    return id;
}

std::string Uuid::text() const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, where `parse`
        // looks for them. Letters are written in upper case, so an id parsed from lower case comes
        // out changed in case only.
        if (i == 4 || i == 6 || i == 8 || i == 10) result += '-';
        result += digits[bytes[i] >> 4];
        result += digits[bytes[i] & 0x0F];
    }
    return result;
}

// --- UndoLog ---------------------------------------------------------------

UndoLog UndoLog::make(std::string folderName, std::string folderPath, ZoneId zone)
{
    UndoLog log;
    log.id = Uuid::random();
    log.created = now();
    log.folderName = std::move(folderName);
    log.folderPath = std::move(folderPath);
    log.zone = std::move(zone);
    return log;
}

std::string UndoLog::tooLargeReason(const UndoLogLimits& limits)
{
    return "the log is larger than " + SizeLimits::megabytes(limits.maxBytes);
}

UndoSummary UndoLog::summary() const
{
    // Carries the number of entries but not the entries, which is all `encodeLog` needs besides a
    // way to fetch them.
    return UndoSummary{id, created, folderName, folderPath, zone, bookmark, entries.size(), restored};
}

std::size_t encodedSize(const UndoEntry& entry)
{
    // As `encoded` writes it inside the log's "entries" list (two levels
    // deep), with its separator and line break.
    try {
        // `encodeLog` puts at most a comma, a line break and four spaces before an entry, which is
        // six bytes, so eight covers them.
        return entryText(entry).size() + 8;
    } catch (const std::exception&) {
        // The largest possible size stands for an entry that cannot be encoded, so a caller
        // comparing against a limit finds it too large.
        return SIZE_MAX;
    }
}

namespace {

// One entry of a log being written: the entry, or why it cannot be had.
using EntryAt = std::function<std::expected<const UndoEntry*, std::string>(std::size_t)>;

// `texts`, when given, holds the texts of the first entries, written as they
// are.
std::expected<void, std::string> encodeLog(const UndoSummary& head, const EntryAt& entryAt,
                                           const std::function<bool(std::string_view)>& write,
                                           const std::vector<std::string>* texts = nullptr)
{
    // The log's members in sorted order, written one by one: the entries are
    // turned into JSON values one at a time, and the text goes out whenever
    // it passes a piece's size, so a log of many thousands of photos never
    // exists twice in memory, nor whole as text.
    constexpr std::size_t kPiece = std::size_t(64) << 10;
    try {
        std::string out = "{";
        out.reserve(kPiece + 4096);
        bool refused = false;
        // Sends the text so far once it fills a piece, or whatever is left
        // with the last piece.
        const auto send = [&](bool last) {
            // Text goes out only between entries and at the end, so a piece may pass 64 KB by up
            // to the length of an entry. Once the writer has refused a piece, nothing more is
            // sent.
            if (refused || out.empty() || (!last && out.size() < kPiece)) return;
            refused = !write(out);
            out.clear();
        };
        bool first = true;
        // Writes the separator, the key and the colon. Keys come out in the order of the calls, so
        // a new member must be added at its alphabetical place to keep the log sorted.
        const auto member = [&](std::string_view key) {
            if (!first) out += ',';
            first = false;
            out += "\n  ";
            putString(out, key);
            out += " : ";
        };
        // An absent bookmark is left out altogether, as is an absent "restored" below;
        // `decodeHead` accepts both as missing.
        if (head.bookmark) {
            member("bookmark");
            putString(out, JsonCoding::base64(*head.bookmark));
        }
        member("created");
        putString(out, JsonCoding::dateText(head.created));
        member("entries");
        if (head.entryCount == 0) {
            out += "[]";
        } else {
            out += '[';
            for (std::size_t i = 0; i < head.entryCount && !refused; ++i) {
                out += i == 0 ? "\n    " : ",\n    ";
                if (texts && i < texts->size()) {
                    out += (*texts)[i];
                } else {
                    const auto entry = entryAt(i);
                    // Pieces may already have been sent when this error is returned, so the
                    // receiver must discard them on failure.
                    if (!entry) return std::unexpected(entry.error());
                    // The entry is used up before the next call of `entryAt`, so the pointer has
                    // to stay valid only until then.
                    put(out, entryJson(**entry), 2);
                }
                send(false);
            }
            out += "\n  ]";
        }
        member("folderName");
        putString(out, head.folderName);
        member("folderPath");
        putString(out, head.folderPath);
        member("id");
        putString(out, head.id.text());
        if (head.restored) {
            member("restored");
            putString(out, JsonCoding::dateText(*head.restored));
        }
        member("zone");
        putString(out, head.zone);
        out += "\n}";
        send(true);
        if (refused) return std::unexpected(std::string("the log could not be written"));
        return {};
    } catch (const std::exception& error) {
        // Dates without a text form (std::domain_error) and texts that are
        // not UTF-8 (EncodeError).
        return std::unexpected(std::string(error.what()));
    }
}

// Saves the log made by `encode` (given the piece writer) atomically.
std::expected<void, std::string> saveLog(
    const std::filesystem::path& file,
    const std::function<std::expected<void, std::string>(const std::function<bool(std::string_view)>&)>& encode)
{
    // Kept outside the callback, which can return no more than an error code, so that the message
    // of the encoder is not lost.
    std::optional<std::string> encodeError;
    auto saved = FileOps::writeAtomically(file, [&](const FileOps::PieceWriter& write) -> FileOps::Result<void> {
        FileOps::Result<void> written;
        auto encoded = encode([&](std::string_view piece) {
            written = write(piece);
            return written.has_value();
        });
        // Comes first because a refused piece also makes the encoder fail, with a general message;
        // the error of the file operation says more.
        if (!written) return written;
        if (!encoded) {
            encodeError = encoded.error();
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        }
        return {};
    });
    // Must precede the check of `saved`, which in this case holds only the invalid_argument put in
    // its place.
    if (encodeError) return std::unexpected(*encodeError);
    if (!saved) return std::unexpected(saved.error().message());
    return {};
}

} // namespace

std::expected<void, std::string> UndoLog::encode(const std::function<bool(std::string_view)>& write,
                                                 const std::optional<std::string>* bookmarkInstead) const
{
    UndoSummary head = summary();
    // A null pointer keeps the log's own bookmark, a pointer to an empty optional writes the log
    // without one, and a pointer to a value writes that value instead. The log itself is not
    // changed.
    if (bookmarkInstead) head.bookmark = *bookmarkInstead;
    // Texts beyond the entries would belong to entries removed otherwise
    // than by eraseEntry: then none is used.
    const std::vector<std::string>* texts =
        entryTexts.texts_.size() <= entries.size() ? &entryTexts.texts_ : nullptr;
    return encodeLog(
        head, [&](std::size_t i) -> std::expected<const UndoEntry*, std::string> { return &entries[i]; }, write,
        texts);
}

// Encodes the entry before touching the log, so an entry without a text form gives SIZE_MAX and is
// not added. Otherwise the text is kept for later saves, and the returned size is counted as in
// `encodedSize`. An entry changed in place afterwards would still be saved with its earlier text.
std::size_t UndoLog::appendEncoded(UndoEntry entry)
{
    std::string text;
    try {
        text = entryText(entry);
    } catch (const std::exception&) {
        return SIZE_MAX;
    }
    const std::size_t size = text.size() + 8;
    // The texts cover the first entries only: after an entry added
    // otherwise, the entries that follow are encoded by each save.
    if (entryTexts.texts_.size() == entries.size()) entryTexts.texts_.push_back(std::move(text));
    entries.push_back(std::move(entry));
    return size;
}

// Removes the entry together with its kept text, so that text i goes on belonging to entry i.
// `index` must be below the number of entries; it may lie beyond the kept texts, and then only the
// entry goes.
void UndoLog::eraseEntry(std::size_t index)
{
    if (index < entryTexts.texts_.size())
        entryTexts.texts_.erase(entryTexts.texts_.begin() + static_cast<std::ptrdiff_t>(index));
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
}

// The writer here never refuses, so a failure comes from the contents: a date without a text form
// or a text that is not UTF-8.
std::expected<std::string, std::string> UndoLog::encoded() const
{
    std::string text;
    auto done = encode([&](std::string_view piece) {
        text.append(piece);
        return true;
    });
    if (!done) return std::unexpected(done.error());
    return text;
}

std::expected<void, std::string> UndoLog::save(const std::filesystem::path& file,
                                               const std::optional<std::string>* bookmarkInstead) const
{
    return saveLog(file, [&](const std::function<bool(std::string_view)>& write) {
        return encode(write, bookmarkInstead);
    });
}

std::expected<UndoLog, ReadError> UndoLog::decode(std::string_view bytes, const UndoLogLimits& limits)
{
    if (bytes.size() > limits.maxBytes) return std::unexpected(ReadError::tooLarge(tooLargeReason(limits)));
    std::vector<UndoEntry> entries;
    LogEvents events(
        [&](const Json& json, std::size_t index, std::uint64_t) {
            entries.push_back(decodeEntry(json, JsonCoding::joined("entries", std::to_string(index))));
        },
        [] { return std::uint64_t(0); }, [&] { entries.clear(); });
    auto head = parseLog(bytes.data(), bytes.data() + bytes.size(), events);
    if (!head) return std::unexpected(head.error());
    UndoLog log;
    log.id = head->id;
    log.created = head->created;
    log.folderName = std::move(head->folderName);
    log.folderPath = std::move(head->folderPath);
    log.zone = std::move(head->zone);
    log.bookmark = std::move(head->bookmark);
    // No entry texts are filled in, so saving a decoded log encodes its entries anew.
    log.entries = std::move(entries);
    log.restored = head->restored;
    return log;
}

// The result has no entries, whatever `head.entryCount` says; `read` adds them one by one.
UndoLog UndoLog::withSummary(const UndoSummary& head)
{
    UndoLog log;
    log.id = head.id;
    log.created = head.created;
    log.folderName = head.folderName;
    log.folderPath = head.folderPath;
    log.zone = head.zone;
    log.bookmark = head.bookmark;
    log.restored = head.restored;
    return log;
}

// Goes through the file twice: `open` checks all of it and notes the offsets, then each entry is
// parsed again from its own. A file changed in between can therefore still fail in the loop, and
// no partial log is returned.
std::expected<UndoLog, ReadError> UndoLog::read(const std::filesystem::path& file, const UndoLogLimits& limits)
{
    auto opened = UndoLogFile::open(file, limits);
    if (!opened) return std::unexpected(opened.error());
    UndoLog log = UndoLog::withSummary(opened->summary());
    log.entries.reserve(opened->size());
    for (std::size_t i = 0; i < opened->size(); ++i) {
        auto entry = opened->entry(i);
        if (!entry) return std::unexpected(entry.error());
        log.entries.push_back(std::move(*entry));
    }
    return log;
}

// --- UndoLogFile -------------------------------------------------------------

struct UndoLogFile::Source {
    Source(int fd, std::uint64_t limit) : bytes(fd, limit) {}
    FileBytes bytes;
};

// These are defaulted here rather than in the header because destroying the held `Source` needs
// its full definition, which exists only above.
UndoLogFile::UndoLogFile() = default;
UndoLogFile::UndoLogFile(UndoLogFile&&) noexcept = default;
UndoLogFile& UndoLogFile::operator=(UndoLogFile&&) noexcept = default;
UndoLogFile::~UndoLogFile() = default;

namespace {

// Reads the file through once; `keep` is handed each entry that decoded.
std::expected<UndoSummary, ReadError> scanLogFile(
    FileBytes& bytes, const UndoLogLimits& limits,
    const std::function<void(UndoEntry&&, std::uint64_t offset)>& keep, const std::function<void()>& restart)
{
    LogEvents events(
        [&](const Json& json, std::size_t index, std::uint64_t offset) {
            UndoEntry entry = decodeEntry(json, JsonCoding::joined("entries", std::to_string(index)));
            // Reached only when the entry has decoded; a throw from `decodeEntry` passes it by and
            // is recorded by `LogEvents`.
            if (keep) keep(std::move(entry), offset);
        },
        [&] { return bytes.position(); }, restart);
    bytes.seek(0);
    auto head = parseLog(FileBytesIterator(bytes), FileBytesIterator(), events);
    // Reading failures outrank the parser's verdict. Input that stops at the limit or at a failed
    // read looks like broken JSON, and `head` would then blame the contents.
    if (bytes.beyondLimit()) return std::unexpected(ReadError::tooLarge(UndoLog::tooLargeReason(limits)));
    if (bytes.failed())
        return std::unexpected(ReadError{ReadError::Code::unreadable,
                                         std::error_code(bytes.failed(), std::generic_category()).message()});
    return head;
}

} // namespace

std::expected<UndoLogFile, ReadError> UndoLogFile::open(const std::filesystem::path& file, const UndoLogLimits& limits)
{
    auto fd = openLogFile(file, limits);
    if (!fd) return std::unexpected(fd.error());
    UndoLogFile log;
    log.source_ = std::make_unique<Source>(*fd, limits.maxBytes);
    auto head = scanLogFile(
        log.source_->bytes, limits,
        [&](UndoEntry&& entry, std::uint64_t offset) {
            // Both lists grow together, so the same index names an entry's offset and its file.
            // The rest of the decoded entry is dropped here.
            log.offsets_.push_back(offset);
            log.files_.push_back(std::move(entry.file));
        },
        [&] {
            log.offsets_.clear();
            log.files_.clear();
        });
    // One entry that does not decode fails the whole open, so a log that is returned has an offset
    // for each of its entries.
    if (!head) return std::unexpected(head.error());
    log.summary_ = std::move(*head);
    return log;
}

std::expected<UndoSummary, ReadError> UndoLogFile::readSummary(const std::filesystem::path& file,
                                                               const UndoLogLimits& limits)
{
    auto fd = openLogFile(file, limits);
    if (!fd) return std::unexpected(fd.error());
    FileBytes bytes(*fd, limits.maxBytes);
    // Each entry is still decoded, though none is kept, so a log with a faulty entry is refused
    // here just as in `open`.
    return scanLogFile(bytes, limits, {}, {});
}

// Although const, this moves the reading position shared through `source_`, so calls on one object
// must not overlap. An index out of range throws from `at` instead of returning an error.
std::expected<UndoEntry, ReadError> UndoLogFile::entry(std::size_t index) const
{
    FileBytes& bytes = source_->bytes;
    bytes.seek(offsets_.at(index));
    Json json;
    nlohmann::detail::json_sax_dom_parser<Json> dom(json, false);
    bool parsed = false;
    try {
        // The final false lets the parser stop after one value. Otherwise the comma or bracket
        // behind the entry would count as a syntax error.
        parsed = Json::sax_parse(FileBytesIterator(bytes), FileBytesIterator(), &dom, nlohmann::detail::input_format_t::json, false);
    } catch (const std::exception&) {
        parsed = false;
    }
    // Asked before the parse result, since a failed read ends the input early and would pass for
    // malformed text.
    if (bytes.failed())
        return std::unexpected(ReadError{ReadError::Code::unreadable,
                                         std::error_code(bytes.failed(), std::generic_category()).message()});
    if (!parsed || dom.is_errored()) return std::unexpected(ReadError::malformed("entries." + std::to_string(index) + ": no longer readable"));
    try {
        return decodeEntry(json, JsonCoding::joined("entries", std::to_string(index)));
    } catch (const JsonDecodeError& error) {
        return std::unexpected(ReadError::malformed(error.what()));
    } catch (const Json::exception& error) {
        return std::unexpected(ReadError::malformed(error.what()));
    }
}

std::expected<void, std::string> UndoLogFile::save(const std::filesystem::path& file, const UndoSummary& head) const
{
    UndoSummary written = head;
    // The number of entries comes from this file, not from the caller's summary, because the loop
    // in `encodeLog` uses it to index them.
    written.entryCount = size();
    // Holds the one entry `encodeLog` is working on. It lives outside the callback so that the
    // returned pointer stays good until the next entry replaces it.
    std::optional<UndoEntry> current;
    return saveLog(file, [&](const std::function<bool(std::string_view)>& write) {
        return encodeLog(
            written,
            [&](std::size_t i) -> std::expected<const UndoEntry*, std::string> {
                auto entry = this->entry(i);
                if (!entry) return std::unexpected(entry.error().message);
                current = std::move(*entry);
                return &*current;
            },
            write);
    });
}

} // namespace qm

std::size_t std::hash<qm::Uuid>::operator()(const qm::Uuid& id) const noexcept
{
    std::size_t seed = 0;
    for (std::uint8_t byte : id.bytes) qm::combine(seed, byte);
    return seed;
}

std::size_t std::hash<qm::UndoEntry>::operator()(const qm::UndoEntry& entry) const noexcept
{
    std::size_t seed = std::hash<std::string>{}(entry.file);
    qm::combine(seed, static_cast<std::size_t>(entry.kind));
    qm::combine(seed, qm::hashValue(entry.saved));
    qm::combine(seed, std::hash<double>{}(entry.newDate));
    return seed;
}

// Covers the log's content but not the kept entry texts, so a log built with `appendEncoded` and
// an equal one without texts hash alike.
std::size_t std::hash<qm::UndoLog>::operator()(const qm::UndoLog& log) const noexcept
{
    std::hash<std::string> text;
    std::size_t seed = std::hash<qm::Uuid>{}(log.id);
    qm::combine(seed, std::hash<double>{}(log.created));
    qm::combine(seed, text(log.folderName));
    qm::combine(seed, text(log.folderPath));
    qm::combine(seed, text(log.zone));
    // An absent value mixes in a fixed number, so the step is taken either way; "restored" below
    // is treated alike.
    qm::combine(seed, log.bookmark ? text(*log.bookmark) : 0x27d4eb2fU);
    qm::combine(seed, log.entries.size());
    for (const qm::UndoEntry& entry : log.entries) qm::combine(seed, std::hash<qm::UndoEntry>{}(entry));
    qm::combine(seed, log.restored ? std::hash<double>{}(*log.restored) : 0x5bd1e995U);
    return seed;
}
