#pragma once
// The value encodings of the stored JSON files (the undo log and everything
// inside it), and small strict readers for their members.
//
// - A date is RFC 3339 text in UTC with whole seconds: "2003-07-14T16:22:05Z".
//   A fraction of a second is cut off (towards the earlier second), so a date
//   read back from a file equals the stored one cut to the second below.
// - Bytes are standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
//
// Reading is strict: a member that is required but missing or null, a value
// of the wrong type, or a date or Base64 text that does not parse throws
// `JsonDecodeError`, whose message says where ("saved.values.exifOriginal:
// expected a list of texts"). Callers decode a whole record or nothing.
//
// All functions are pure and may be called from any thread.

#include "QuillmereKit/Platform/Instant.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qm {

// A JSON value that is not a record of the expected form.
class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace JsonCoding {

// "yyyy-MM-ddTHH:mm:ssZ" of the instant in UTC, the second rounded down.
// Throws std::domain_error for an instant that is not finite or whose year
// lies outside 0000...9999, which the text form cannot hold.
std::string dateText(Instant instant);

// The instant of a text of exactly the form `dateText` writes, or nothing.
// Fields must be in range (month 1-12, a day the month has, hour 0-23,
// minute and second 0-59).
std::optional<Instant> parseDateText(std::string_view text);

// Standard Base64 of the bytes, with padding.
std::string base64(std::string_view bytes);

// The bytes of a standard Base64 text with its padding, or nothing for any
// other text (wrong length, characters outside the alphabet, misplaced "=",
// white space).
std::optional<std::string> parseBase64(std::string_view text);

// --- Strict readers. `where` names the member in error messages. ---

// The member of an object that must be present and not null. Throws when the
// value is not an object or the member is missing or null.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key, std::string_view where);

// The member of an object that may be missing; missing and null both give
// nullptr. Throws when the value is not an object.
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key, std::string_view where);

std::string text(const nlohmann::json& value, std::string_view where);
Instant date(const nlohmann::json& value, std::string_view where);
std::string bytes(const nlohmann::json& value, std::string_view where);

// A dotted member path for messages: joined("saved", "xmp") is "saved.xmp";
// an empty parent gives the key alone.
std::string joined(std::string_view parent, std::string_view key);

} // namespace JsonCoding
} // namespace qm
