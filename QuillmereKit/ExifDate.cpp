#include "QuillmereKit/ExifDate.h"

#include "QuillmereKit/Calendar.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {
namespace {

const icu::Locale& posixLocale() {
    static const icu::Locale locale("en_US_POSIX");
    return locale;
}

std::unique_ptr<icu::TimeZone> makeZone(const ZoneId& zone) {
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
}

std::unique_ptr<icu::SimpleDateFormat> makeIcuFormat(std::string_view pattern,
                                                     const ZoneId& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size()))),
        posixLocale(), status);
    if (U_FAILURE(status)) return nullptr;
    auto* calendar = new icu::GregorianCalendar(makeZone(zone).release(), posixLocale(), status);
    if (U_FAILURE(status)) {
        delete calendar;
        return nullptr;
    }
    format->adoptCalendar(calendar);
    // Strict: fields must be in range and the text must follow the pattern.
    format->setLenient(false);
    return format;
}

// Making an ICU formatter costs far more than using one, and a batch formats
// and parses the same few patterns in the same few zones for every photo. So
// each thread keeps the formatters it has made, keyed by pattern and zone;
// a formatter that could not be made is remembered as nothing. Entries are
// only ever used on their own thread, and formatting or parsing with them
// leaves their settings unchanged.
const icu::SimpleDateFormat* cachedIcuFormat(std::string_view pattern, const ZoneId& zone) {
    // Zones come from the photos themselves (fixed offsets), so the number of
    // keys is bounded by starting over when it grows large.
    constexpr std::size_t maxEntries = 64;
    thread_local std::unordered_map<std::string, std::unique_ptr<icu::SimpleDateFormat>> cache;
    std::string key;
    key.reserve(pattern.size() + 1 + zone.size());
    key.append(pattern).push_back('\0');
    key.append(zone);
    if (auto found = cache.find(key); found != cache.end()) return found->second.get();
    if (cache.size() >= maxEntries) cache.clear();
    return cache.emplace(std::move(key), makeIcuFormat(pattern, zone)).first->second.get();
}

// An own copy of the cached formatter, for a formatter object that may later
// be used on another thread.
std::unique_ptr<icu::SimpleDateFormat> copiedIcuFormat(std::string_view pattern,
                                                       const ZoneId& zone) {
    const icu::SimpleDateFormat* cached = cachedIcuFormat(pattern, zone);
    if (!cached) return nullptr;
    return std::unique_ptr<icu::SimpleDateFormat>(cached->clone());
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    // Texts of 2 GiB and more are beyond the text library's lengths; no date
    // text is that long.
    if (text.size() > std::size_t(INT32_MAX)) return {};
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

// White space, line breaks and control or format characters.
bool isTrimmedForParse(UChar32 c) {
    const int8_t type = u_charType(c);
    return u_isUWhiteSpace(c) || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Spaces and tabs, but not line breaks.
bool isTrimmedForOffset(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

icu::UnicodeString trimmed(const icu::UnicodeString& text, bool (*trim)(UChar32)) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        const UChar32 c = text.char32At(start);
        if (!trim(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const int32_t last = text.moveIndex32(end, -1);
        if (!trim(text.char32At(last))) break;
        end = last;
    }
    return icu::UnicodeString(text, start, end - start);
}

// Reads two characters as a decimal integer the way a plain integer
// conversion does: ASCII digits with an optional leading sign.
std::optional<int> readTwo(UChar32 first, UChar32 second) {
    auto digit = [](UChar32 c) { return c >= '0' && c <= '9'; };
    if (!digit(second)) return std::nullopt;
    if (digit(first)) return int(first - '0') * 10 + int(second - '0');
    if (first == '+') return int(second - '0');
    if (first == '-') return -int(second - '0');
    return std::nullopt;
}

std::string formatWith(const icu::SimpleDateFormat* format, Instant instant) {
    if (!format || !std::isfinite(instant)) return {};
    icu::UnicodeString text;
    format->format(icuFromInstant(instant), text);
    return toUtf8(text);
}

// Reads the fields of the text with the reader (pattern in UTC) and places
// the wall-clock time in the zone.
std::optional<Instant> parseWith(const icu::SimpleDateFormat* reader, std::string_view text,
                                 const ZoneId& zone) {
    if (!reader) return std::nullopt;
    const icu::UnicodeString input = fromUtf8(text);
    if (input.isEmpty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> fields(reader->getCalendar()->clone());
    if (!fields) return std::nullopt;
    // Fields that the pattern lacks count from the start of the day.
    fields->clear();
    icu::ParsePosition position(0);
    reader->parse(input, *fields, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    Calendar::DateParts parts;
    parts.year = fields->get(UCAL_EXTENDED_YEAR, status);
    parts.month = fields->get(UCAL_MONTH, status) + 1;
    parts.day = fields->get(UCAL_DATE, status);
    parts.hour = fields->get(UCAL_HOUR_OF_DAY, status);
    parts.minute = fields->get(UCAL_MINUTE, status);
    parts.second = fields->get(UCAL_SECOND, status);
    if (U_FAILURE(status)) return std::nullopt;
    return Calendar::makeInstant(parts, zone);
}

} // namespace

// Formatting happens in the formatter's zone. Parsing reads the fields in a
// strict calendar set to UTC, which has no clock changes, and then places the
// wall-clock time in the formatter's zone. So a time that the zone skips when
// its clocks go forward (a camera that was not switched to summer time) still
// names an instant, and a date whose midnight a zone skips still parses.
struct DateFormatter::Impl {
    std::string pattern;
    ZoneId zone;
    // Each is made on first use: a formatter made for parsing never needs the
    // other, and making one costs more than using it.
    std::unique_ptr<icu::SimpleDateFormat> format;
    std::unique_ptr<icu::SimpleDateFormat> fieldReader;

    icu::SimpleDateFormat* formatter() {
        if (!format) format = copiedIcuFormat(pattern, zone);
        return format.get();
    }
    icu::SimpleDateFormat* reader() {
        if (!fieldReader) fieldReader = copiedIcuFormat(pattern, "UTC");
        return fieldReader.get();
    }
};

DateFormatter::DateFormatter(std::string_view pattern, const ZoneId& zone)
    : impl_(std::make_unique<Impl>(Impl{std::string(pattern), zone, nullptr, nullptr})) {}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

bool DateFormatter::isValid() const { return impl_ && impl_->reader() != nullptr; }

std::string DateFormatter::format(Instant instant) const {
    if (!impl_) return {};
    return formatWith(impl_->formatter(), instant);
}

std::optional<Instant> DateFormatter::parse(std::string_view text) const {
    if (!impl_) return std::nullopt;
    return parseWith(impl_->reader(), text, impl_->zone);
}

DateFormatter makeDateFormatter(std::string_view pattern, const ZoneId& zone) {
    return DateFormatter(pattern, zone);
}

namespace ExifDate {

// The text of the instant's fields with the given separators, for the years
// 1600-9999 that the pattern writes in four digits on the Gregorian calendar;
// nothing for others, which the text library formats.
static std::optional<std::string> plainText(Instant instant, const ZoneId& zone, char dateSeparator) {
    const std::optional<Calendar::DateParts> p = Calendar::parts(instant, zone);
    if (!p || p->year < 1600 || p->year > 9999) return std::nullopt;
    char text[24];
    std::snprintf(text, sizeof text, "%04d%c%02d%c%02d %02d:%02d:%02d", p->year, dateSeparator, p->month,
                  dateSeparator, p->day, p->hour, p->minute, p->second);
    return text;
}

std::string string(Instant instant, const ZoneId& zone) {
    if (!std::isfinite(instant)) return {};
    if (auto text = plainText(instant, zone, ':')) return std::move(*text);
    return formatWith(cachedIcuFormat(metadataPattern, zone), instant);
}

std::string display(Instant instant, const ZoneId& zone) {
    if (!std::isfinite(instant)) return {};
    if (auto text = plainText(instant, zone, '-')) return std::move(*text);
    return formatWith(cachedIcuFormat(displayPattern, zone), instant);
}

// The usual metadata text, "yyyy:MM:dd HH:mm:ss" with every field in range,
// read without the text library (which gives the same fields for it, at a
// far higher cost). Years before 1600 are left to the text library, whose
// calendar switches to Julian rules before 1582.
static std::optional<Calendar::DateParts> plainMetadataDate(std::string_view text) {
    if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':'
        || text[16] != ':')
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*year < 1600 || *month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    if (*day > Calendar::daysInMonth(*year, *month)) return std::nullopt;
    return Calendar::DateParts{*year, *month, *day, *hour, *minute, *second};
}

std::optional<Instant> parse(std::string_view text, const ZoneId& zone) {
    if (auto parts = plainMetadataDate(text)) return Calendar::makeInstant(*parts, zone);
    const icu::UnicodeString value = trimmed(fromUtf8(text), isTrimmedForParse);
    if (value.isEmpty() || value.startsWith(icu::UnicodeString(u"0000"))) return std::nullopt;
    const std::string clean = toUtf8(value);
    for (std::string_view pattern : parsePatterns) {
        if (auto instant = parseWith(cachedIcuFormat(pattern, "UTC"), clean, zone)) return instant;
    }
    return std::nullopt;
}

std::string offset(Instant instant, const ZoneId& zone) {
    const int seconds = Calendar::offsetSeconds(instant, zone);
    const char* sign = seconds >= 0 ? "+" : "-";
    const int magnitude = std::abs(seconds);
    const int hours = magnitude / 3600;
    const int minutes = magnitude / 60 - hours * 60;
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d:%02d", sign, hours, minutes);
    return text;
}

std::optional<ZoneId> zone(std::string_view offsetText) {
    const icu::UnicodeString value = trimmed(fromUtf8(offsetText), isTrimmedForOffset);
    std::vector<UChar32> chars;
    for (int32_t i = 0; i < value.length(); i = value.moveIndex32(i, 1)) {
        chars.push_back(value.char32At(i));
        if (chars.size() > 6) return std::nullopt;
    }
    if (chars.size() != 6) return std::nullopt;
    const UChar32 sign = chars[0];
    if (sign != '+' && sign != '-') return std::nullopt;
    // The character between hours and minutes is not examined.
    const auto hours = readTwo(chars[1], chars[2]);
    const auto minutes = readTwo(chars[4], chars[5]);
    if (!hours || !minutes) return std::nullopt;
    const int seconds = (sign == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
    if (std::abs(seconds) > 18 * 3600) return std::nullopt;
    if (seconds == 0) return ZoneId("GMT");
    const int magnitude = std::abs(seconds);
    char id[32];
    std::snprintf(id, sizeof id, "GMT%c%02d:%02d", seconds < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60);
    return ZoneId(id);
}

} // namespace ExifDate
} // namespace qm
