#pragma once
// Dates as text in photo metadata, and the one factory of fixed-format date
// formatters.
//
// EXIF and TIFF date tags hold "yyyy:MM:dd HH:mm:ss" in local time without a
// zone; the EXIF offset tags hold "+HH:MM". `ExifDate` converts between such
// texts and instants, always in a zone that the caller passes in. Every
// fixed-format date text of the core library is made and read through
// `makeDateFormatter`: Gregorian calendar, English POSIX conventions (ASCII
// digits, 24-hour clock) and an explicit zone.
//
// Threads: the `ExifDate` functions keep no state and may be called from any
// thread at the same time. A `DateFormatter` object is used by one thread at a
// time; make one per call or per thread.

#include "QuillmereKit/Platform/Instant.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A fixed-format date formatter: one pattern in the notation of Unicode
// Technical Standard #35 (`yyyy`, `MM`, `dd`, `HH`, `mm`, `ss`, quoted
// literals), locale "en_US_POSIX", Gregorian calendar, one zone.
class DateFormatter {
public:
    DateFormatter(std::string_view pattern, const ZoneId& zone);
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // False when the pattern could not be used; such a formatter formats to
    // an empty text and parses nothing.
    bool isValid() const;

    // The wall-clock text of the instant in the formatter's zone.
    std::string format(Instant instant) const;

    // The instant whose wall-clock time in the zone the text names, or
    // nothing. The whole text must match the pattern: a text with anything
    // before or after it, or with a field out of range (month 13, 30
    // February), gives nothing.
    std::optional<Instant> parse(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A new formatter for the pattern in the zone.
DateFormatter makeDateFormatter(std::string_view pattern, const ZoneId& zone);

namespace ExifDate {

// The metadata date text "yyyy:MM:dd HH:mm:ss".
inline constexpr std::string_view metadataPattern = "yyyy:MM:dd HH:mm:ss";
// The display date text "yyyy-MM-dd HH:mm:ss".
inline constexpr std::string_view displayPattern = "yyyy-MM-dd HH:mm:ss";
// The patterns `parse` tries, in order.
inline constexpr std::array<std::string_view, 6> parsePatterns{
    "yyyy:MM:dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd'T'HH:mm:ss",
    "yyyy:MM:dd HH:mm",    "yyyy:MM:dd",          "yyyy-MM-dd"};

// The metadata date text of the instant in the zone.
std::string string(Instant instant, const ZoneId& zone);

// The instant that a metadata date text names in the zone, or nothing. White
// space, line breaks and control characters (trailing NULs of a tag) are
// trimmed from both ends; an empty text and the cameras' empty date
// "0000:00:00 00:00:00" give nothing.
std::optional<Instant> parse(std::string_view text, const ZoneId& zone);

// The zone's offset from UTC at the instant as "+HH:MM" or "-HH:MM"; seconds
// beyond a whole minute are dropped.
std::string offset(Instant instant, const ZoneId& zone);

// A zone with the fixed offset that an offset text "+HH:MM" / "-HH:MM" names,
// as an identifier of the form "GMT+05:30" (or "GMT" for a zero offset).
// Nothing for a text of another form or an offset beyond 18 hours.
std::optional<ZoneId> zone(std::string_view offsetText);

// The display date text of the instant in the zone.
std::string display(Instant instant, const ZoneId& zone);

} // namespace ExifDate
} // namespace qm
