#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/HashCombine.h"
#include "QuillmereKit/Platform/FileOps.h"

#include "QuillmereKit/SizeLimits.h"
#include "QuillmereKit/TextEncoding.h"

#include <nlohmann/json.hpp>

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <stdexcept>

namespace qm {
namespace {

using Json = nlohmann::json;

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

Json entryJson(const UndoEntry& entry)
{
    Json json = Json::object();
    json["file"] = entry.file;
    json["kind"] = std::string(rawValue(entry.kind));
    json["saved"] = entry.saved;
    json["newDate"] = JsonCoding::dateText(entry.newDate);
    return json;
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

UndoLog decodeLog(const Json& json)
{
    using namespace JsonCoding;
    if (!json.is_object()) fail("log", "expected an object");
    UndoLog log;
    const std::optional<Uuid> id = Uuid::parse(text(required(json, "id", ""), "id"));
    if (!id) fail("id", "expected a UUID of the form 6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6");
    log.id = *id;
    log.created = date(required(json, "created", ""), "created");
    log.folderName = pathText(required(json, "folderName", ""), "folderName");
    log.folderPath = pathText(required(json, "folderPath", ""), "folderPath");
    log.zone = text(required(json, "zone", ""), "zone");
    if (const Json* bookmark = optionalMember(json, "bookmark", "")) log.bookmark = bytes(*bookmark, "bookmark");
    const Json& entries = required(json, "entries", "");
    if (!entries.is_array()) fail("entries", "expected a list");
    log.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        log.entries.push_back(decodeEntry(entries[i], joined("entries", std::to_string(i))));
    if (const Json* restored = optionalMember(json, "restored", "")) log.restored = date(*restored, "restored");
    return log;
}

} // namespace

// --- Uuid ------------------------------------------------------------------

Uuid Uuid::random()
{
    Uuid id;
    std::size_t filled = 0;
    while (filled < id.bytes.size()) {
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
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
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

std::string UndoLog::tooLargeReason()
{
    return "the log is larger than " + SizeLimits::megabytes(SizeLimits::maxUndoLogBytes);
}

std::size_t encodedSize(const UndoEntry& entry)
{
    // As `encoded` writes it inside the log's "entries" list (two levels
    // deep), with its separator and line break.
    try {
        std::string out;
        put(out, entryJson(entry), 2);
        return out.size() + 8;
    } catch (const std::exception&) {
        return SIZE_MAX;
    }
}

std::expected<void, std::string> UndoLog::encode(const std::function<bool(std::string_view)>& write,
                                                 const std::optional<std::string>* bookmarkInstead) const
{
    // The log's members in sorted order, written one by one: the entries are
    // turned into JSON values one at a time, and the text goes out whenever
    // it passes a piece's size, so a log of many thousands of photos never
    // exists twice in memory, nor whole as text.
    constexpr std::size_t kPiece = std::size_t(64) << 10;
    const std::optional<std::string>& bookmark = bookmarkInstead ? *bookmarkInstead : this->bookmark;
    try {
        std::string out = "{";
        out.reserve(kPiece + 4096);
        bool refused = false;
        // Sends the text so far once it fills a piece, or whatever is left
        // with the last piece.
        const auto send = [&](bool last) {
            if (refused || out.empty() || (!last && out.size() < kPiece)) return;
            refused = !write(out);
            out.clear();
        };
        bool first = true;
        const auto member = [&](std::string_view key) {
            if (!first) out += ',';
            first = false;
            out += "\n  ";
            putString(out, key);
            out += " : ";
        };
        if (bookmark) {
            member("bookmark");
            putString(out, JsonCoding::base64(*bookmark));
        }
        member("created");
        putString(out, JsonCoding::dateText(created));
        member("entries");
        if (entries.empty()) {
            out += "[]";
        } else {
            out += '[';
            for (std::size_t i = 0; i < entries.size() && !refused; ++i) {
                out += i == 0 ? "\n    " : ",\n    ";
                put(out, entryJson(entries[i]), 2);
                send(false);
            }
            out += "\n  ]";
        }
        member("folderName");
        putString(out, folderName);
        member("folderPath");
        putString(out, folderPath);
        member("id");
        putString(out, id.text());
        if (restored) {
            member("restored");
            putString(out, JsonCoding::dateText(*restored));
        }
        member("zone");
        putString(out, zone);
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
    std::optional<std::string> encodeError;
    auto saved = FileOps::writeAtomically(file, [&](const FileOps::PieceWriter& write) -> FileOps::Result<void> {
        FileOps::Result<void> written;
        auto encoded = encode(
            [&](std::string_view piece) {
                written = write(piece);
                return written.has_value();
            },
            bookmarkInstead);
        if (!written) return written;
        if (!encoded) {
            encodeError = encoded.error();
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        }
        return {};
    });
    if (encodeError) return std::unexpected(*encodeError);
    if (!saved) return std::unexpected(saved.error().message());
    return {};
}

std::expected<UndoLog, ReadError> UndoLog::decode(std::string_view bytes)
{
    if (bytes.size() > SizeLimits::maxUndoLogBytes) return std::unexpected(ReadError::tooLarge(tooLargeReason()));
    Json json;
    try {
        json = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& error) {
        return std::unexpected(ReadError::malformed(std::string("not JSON: ") + error.what()));
    }
    try {
        return decodeLog(json);
    } catch (const JsonDecodeError& error) {
        return std::unexpected(ReadError::malformed(error.what()));
    } catch (const Json::exception& error) {
        return std::unexpected(ReadError::malformed(error.what()));
    }
}

std::expected<UndoLog, ReadError> UndoLog::read(const std::filesystem::path& file)
{
    const auto bytes = FileOps::readFile(file, SizeLimits::maxUndoLogBytes);
    if (bytes) return decode(*bytes);
    const bool tooLarge = bytes.error() == std::errc::file_too_large;
    return std::unexpected(ReadError::fromFileError(bytes.error(), tooLarge ? tooLargeReason() : bytes.error().message()));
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

std::size_t std::hash<qm::UndoLog>::operator()(const qm::UndoLog& log) const noexcept
{
    std::hash<std::string> text;
    std::size_t seed = std::hash<qm::Uuid>{}(log.id);
    qm::combine(seed, std::hash<double>{}(log.created));
    qm::combine(seed, text(log.folderName));
    qm::combine(seed, text(log.folderPath));
    qm::combine(seed, text(log.zone));
    qm::combine(seed, log.bookmark ? text(*log.bookmark) : 0x27d4eb2fU);
    qm::combine(seed, log.entries.size());
    for (const qm::UndoEntry& entry : log.entries) qm::combine(seed, std::hash<qm::UndoEntry>{}(entry));
    qm::combine(seed, log.restored ? std::hash<double>{}(*log.restored) : 0x5bd1e995U);
    return seed;
}
