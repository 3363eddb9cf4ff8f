#pragma once
// Gregorian calendar arithmetic in an explicit time zone.
//
// This is the one place of the core library that does calendar work: reading
// the wall-clock fields of an instant in a zone, building an instant from
// wall-clock fields, and calendar addition. The date guesses, the metadata date
// texts and the planner's shifts all go through it, so that every part of the
// library agrees on how a day, a month or a clock change is counted. It is
// meant to be reused by any code that needs such arithmetic (the planner's
// offsets in particular): call these functions rather than making calendars.
//
// Rules that hold for every function here:
// - The zone is an IANA identifier ("Europe/Berlin", "UTC") or a fixed-offset
//   identifier such as "GMT+05:30". An identifier that names no zone is
//   treated as UTC; `isKnownZone` tells the two apart for callers that care.
// - Fields outside their usual ranges are accepted and carried over
//   ("lenient"): month 13 of 1999 is January 2000, day 0 is the last day of
//   the month before. Building an instant from fields whose result lies
//   beyond what the calendar can represent gives nothing rather than a wrong
//   date.
// - A wall-clock time that a zone skips when its clocks go forward is read
//   with the offset in force before the change (02:30 on a Berlin spring
//   change day is 03:30 summer time); a wall-clock time that the zone repeats
//   when its clocks go back is read as the later of the two.
// - All functions are pure and thread-safe; nothing is cached between calls
//   except the zone rules that the time-zone library keeps itself, and the
//   zones and calendars that each thread makes once and uses again.

#include "QuillmereKit/Platform/Instant.h"

#include <compare>
#include <cstdint>
#include <optional>

namespace qm::Calendar {

// Wall-clock fields of a date in some zone. When read from an instant the
// fields are in their usual ranges (month 1-12, day 1-31, hour 0-23, minute
// and second 0-59); when handed to `makeInstant` they may be out of range.
struct DateParts {
    int year = 1;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const DateParts&) const = default;
};

// Whether the year of the proleptic Gregorian calendar has a 29 February.
constexpr bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The number of days of a month (1-12) of the year.
constexpr int daysInMonth(int year, int month)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// An amount of calendar time to add. Years, months and days are calendar
// units: they keep the wall-clock time across a change of the clocks, and a
// month or a year added to a day that the target month lacks lands on that
// month's last day (29 February 2000 plus one year is 28 February 2001).
// Hours, minutes and seconds are elapsed time on the time line. The units are
// added from the largest to the smallest.
struct Delta {
    std::int64_t years = 0;
    std::int64_t months = 0;
    std::int64_t days = 0;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;

    bool operator==(const Delta&) const = default;
};

// Whether the zone identifier names a zone that the time-zone library knows.
bool isKnownZone(const ZoneId& zone);

// The zone the system's clock is set to; "UTC" when the system names none
// that the time-zone library knows.
ZoneId systemZone();

// The wall-clock fields of an instant in the zone; the second is rounded
// down. Nothing for an instant that is not finite or lies beyond the
// calendar's range.
std::optional<DateParts> parts(Instant instant, const ZoneId& zone);

// The instant at which the zone's clocks show the given fields (lenient, see
// above). Nothing when the fields are too far out to make a date.
std::optional<Instant> makeInstant(const DateParts& parts, const ZoneId& zone);

// The instant moved by the delta in the zone's calendar, without wrapping
// (one month after 1 December is 1 January of the next year). Any fraction of
// a second of the instant is kept. Nothing when the calendar gives no result.
std::optional<Instant> adding(const Delta& delta, Instant instant, const ZoneId& zone);

// The offset of the zone from UTC at the instant, in seconds, daylight saving
// time included (positive east of Greenwich).
int offsetSeconds(Instant instant, const ZoneId& zone);

// Day of the week of the given date, 1 for Sunday to 7 for Saturday; fields
// are lenient as in `makeInstant`. Nothing when no date can be made.
std::optional<int> weekday(const DateParts& parts, const ZoneId& zone);

} // namespace qm::Calendar
