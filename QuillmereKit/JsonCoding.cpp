/*
 * Converts dates and raw bytes to and from the text forms used in JSON, and reads typed members
 * out of parsed JSON objects. The parsers for date and Base64 text report bad input as an empty
 * optional; the readers that take a JSON value turn that into a JsonDecodeError. Callers pass a
 * dotted path down through the readers, so that the error names the member that failed. Nothing
 * here keeps state between calls.
 */
#include "QuillmereKit/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qm::JsonCoding {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds towards negative infinity, where plain division rounds towards zero. Moments before 1970
// need this: second -1 gives day -1, leaving second 86399 of that day, 23:59:59, instead of a
// negative time of day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Two or four ASCII digits at a position of the text; -1 when they are not digits.
int digits(std::string_view text, std::size_t at, std::size_t count)
{
    // There is no bounds check, so the caller must have verified the length first. A sign or space
    // counts as a non-digit, which keeps negative fields out.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

[[noreturn]] void fail(std::string_view where, std::string_view what)
{
    // An empty path stands for the top-level value, so the message then starts with "value: ".
    throw JsonDecodeError(std::string(where.empty() ? "value" : where) + ": " + std::string(what));
}

} // namespace

std::string dateText(Instant instant)
{
    if (!std::isfinite(instant)) throw std::domain_error("a date that is not finite has no text form");
    // Fractions of a second are dropped towards the past, so -0.5 is written as
    // 1969-12-31T23:59:59Z. A round trip through text therefore keeps whole seconds only.
    double unixSeconds = std::floor(unixFromInstant(instant));
    // Years 0000...9999 lie well inside ±2^50 seconds; anything beyond cannot be written.
    if (std::fabs(unixSeconds) > 1e15) throw std::domain_error("date out of range");
    auto total = static_cast<std::int64_t>(unixSeconds);
    std::int64_t dayCount = floorDiv(total, kSecondsPerDay);
    std::int64_t secondOfDay = total - dayCount * kSecondsPerDay;
    year_month_day ymd{sys_days{days{dayCount}}};
    int y = static_cast<int>(ymd.year());
    if (y < 0 || y > 9999) throw std::domain_error("date out of range");
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", y,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return buffer.data();
}

std::optional<Instant> parseDateText(std::string_view text)
{
    // 0123456789012345678 9
    // yyyy-MM-ddTHH:mm:ssZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    // A leap second written as :60 is rejected, as is hour 24.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Catches month 0, day 0 and days the month lacks, such as 2023-02-29, before the conversion
    // to a day count.
    if (!ymd.ok()) return std::nullopt;
    std::int64_t dayCount = sys_days{ymd}.time_since_epoch().count();
    std::int64_t total = dayCount * kSecondsPerDay + h * 3600 + mi * 60 + s;
    return instantFromUnix(static_cast<double>(total));
}

std::string base64(std::string_view bytes)
{
    std::string out;
    // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t matters where char is signed: a byte from 0x80 up would otherwise
        // sign-extend and push the index past the alphabet.
        std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16)
                          | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left over, and the missing ones count as zero bits. The single byte
        // "M" (0x4D) gives digits 19 and 16, hence "TQ==".
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> parseBase64(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so looking at the second to last is
    // within bounds.
    if (!text.empty() && text.back() == '=') padding = (text[text.size() - 2] == '=') ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        for (std::size_t k = 0; k < 4; ++k) {
            // Only the final one or two places of the last group may hold '='. Anywhere else it
            // reaches base64Digit, which returns -1, so "====" is refused.
            bool isPad = last && k >= 4 - padding;
            v[k] = isPad ? 0 : base64Digit(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6)
                          | std::uint32_t(v[3]);
        // Padded places supplied zeros, and the bytes they stand for are not written: "TQ=="
        // yields one byte, 0x4D.
        out += char(n >> 16);
        if (!(last && padding == 2)) out += char((n >> 8) & 0xFF);
        if (!(last && padding >= 1)) out += char(n & 0xFF);
    }
    return out;
}

std::string joined(std::string_view parent, std::string_view key)
{
    if (parent.empty()) return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

// The reference points into the given object, so it must not outlive it.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key, std::string_view where)
{
    const nlohmann::json* member = optionalMember(object, key, where);
    if (!member) fail(joined(where, key), "required member missing or null");
    return *member;
}

// An absent member and an explicit null both give nullptr, but a value that is not an object still
// throws. The pointer refers into the object passed in.
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key, std::string_view where)
{
    if (!object.is_object()) fail(where, "expected an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string text(const nlohmann::json& value, std::string_view where)
{
    // Checked before get, which would otherwise throw the library's own type error without the
    // path.
    if (!value.is_string()) fail(where, "expected a text");
    return value.get<std::string>();
}

Instant date(const nlohmann::json& value, std::string_view where)
{
    std::optional<Instant> instant = parseDateText(text(value, where));
    if (!instant) fail(where, "expected a date of the form 2003-07-14T16:22:05Z");
    return *instant;
}

std::string bytes(const nlohmann::json& value, std::string_view where)
{
    std::optional<std::string> decoded = parseBase64(text(value, where));
    if (!decoded) fail(where, "expected Base64 text");
    return *decoded;
}

} // namespace qm::JsonCoding
