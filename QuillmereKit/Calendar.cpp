#include "QuillmereKit/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace qm::Calendar {
namespace {

// The calendar library represents dates up to about 5.8 million years either
// side of 1970. Stay well inside that range, so that no intermediate sum of
// the library's 32-bit field arithmetic can overflow.
constexpr double kLimitMillis = 1.0e17;
constexpr std::int64_t kMaxYears = 1'000'000;
constexpr std::int64_t kMaxMonths = 12 * kMaxYears;
constexpr std::int64_t kMaxDays = 366 * kMaxYears;

std::unique_ptr<icu::TimeZone> makeZone(const ZoneId& zone) {
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
}

// A lenient Gregorian calendar in the zone. Nothing if the library refuses.
// Making one costs far more than using it, so each thread keeps one per zone
// (a bounded number: zones come from settings and photos) and hands out
// copies.
std::unique_ptr<icu::GregorianCalendar> makeCalendar(const ZoneId& zone) {
    constexpr std::size_t maxEntries = 64;
    thread_local std::unordered_map<ZoneId, std::unique_ptr<icu::GregorianCalendar>> made;
    auto found = made.find(zone);
    if (found == made.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto calendar = std::make_unique<icu::GregorianCalendar>(
            makeZone(zone).release(), icu::Locale::getRoot(), status);
        if (U_FAILURE(status)) return nullptr;
        calendar->setLenient(true);
        if (made.size() >= maxEntries) made.clear();
        found = made.emplace(zone, std::move(calendar)).first;
    }
    return std::unique_ptr<icu::GregorianCalendar>(found->second->clone());
}

bool inRange(double millis) { return std::isfinite(millis) && std::fabs(millis) <= kLimitMillis; }

// The zone's rules, made once per thread and zone like the calendars (a
// batch asks for the offset of the same zone for every photo).
const icu::TimeZone& cachedZone(const ZoneId& zone) {
    constexpr std::size_t maxEntries = 64;
    thread_local std::unordered_map<ZoneId, std::unique_ptr<icu::TimeZone>> made;
    auto found = made.find(zone);
    if (found == made.end()) {
        if (made.size() >= maxEntries) made.clear();
        found = made.emplace(zone, makeZone(zone)).first;
    }
    return *found->second;
}

// The wall-clock fields of a count of seconds since 1970-01-01 00:00 on the
// proleptic Gregorian calendar (days to civil date after H. Hinnant's
// algorithm, eras of 400 years counted from 1 March of the year 0).
DateParts gregorianParts(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t inDay = seconds - days * 86400;
    if (inDay < 0) inDay += 86400, --days;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 for March
    DateParts p;
    p.day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    p.month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    p.year = int(yearOfEra + era * 400 + (p.month <= 2 ? 1 : 0));
    p.hour = int(inDay / 3600);
    p.minute = int(inDay / 60 % 60);
    p.second = int(inDay % 60);
    return p;
}

bool within(std::int64_t value, std::int64_t limit) { return value >= -limit && value <= limit; }

bool setParts(icu::Calendar& calendar, const DateParts& p) {
    // Clock fields of any `int` size are safe: they are summed in floating
    // point (`clockSeconds`).
    if (!within(p.year, kMaxYears) || !within(p.month, kMaxMonths) || !within(p.day, kMaxDays)) {
        return false;
    }
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, p.year);
    calendar.set(UCAL_MONTH, p.month - 1);
    calendar.set(UCAL_DATE, p.day);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    return true;
}

// Clock fields of any size are added as seconds after the day is placed, the
// way the calendar library would carry them over, but without its 32-bit
// millisecond-of-day arithmetic.
double clockSeconds(const DateParts& p) {
    return double(p.hour) * 3600.0 + double(p.minute) * 60.0 + double(p.second);
}

std::optional<Instant> timeOf(const icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status) || !inRange(millis)) return std::nullopt;
    return instantFromIcu(millis);
}

} // namespace

ZoneId systemZone()
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone) return "UTC";
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text.empty() || !isKnownZone(text) ? ZoneId("UTC") : text;
}

bool isKnownZone(const ZoneId& zone) {
    auto icuZone = makeZone(zone);
    icu::UnicodeString id;
    icuZone->getID(id);
    return id != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID);
}

std::optional<DateParts> parts(Instant instant, const ZoneId& zone) {
    const double millis = icuFromInstant(instant);
    if (!inRange(millis)) return std::nullopt;
    // The zone's offset at the instant, as the calendar takes it, and the
    // fields worked out directly: making them through a calendar object
    // costs many times more, and every photo of a batch asks. The library's
    // calendar switches to Julian rules before 15 October 1582, so earlier
    // years are left to it.
    {
        UErrorCode status = U_ZERO_ERROR;
        int32_t raw = 0;
        int32_t dst = 0;
        cachedZone(zone).getOffset(millis, false, raw, dst, status);
        if (U_SUCCESS(status)) {
            const DateParts p = gregorianParts(std::int64_t(std::floor((millis + raw + dst) / 1000.0)));
            if (p.year >= 1600) return p;
        }
    }
    auto calendar = makeCalendar(zone);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(millis, status);
    DateParts p;
    p.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    p.month = calendar->get(UCAL_MONTH, status) + 1;
    p.day = calendar->get(UCAL_DATE, status);
    p.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    p.minute = calendar->get(UCAL_MINUTE, status);
    p.second = calendar->get(UCAL_SECOND, status);
    if (U_FAILURE(status)) return std::nullopt;
    return p;
}

std::optional<Instant> makeInstant(const DateParts& p, const ZoneId& zone) {
    auto calendar = makeCalendar(zone);
    if (!calendar || !setParts(*calendar, p)) return std::nullopt;
    if (p.hour >= 0 && p.hour < 24 && p.minute >= 0 && p.minute < 60 && p.second >= 0 &&
        p.second < 60) {
        // The usual case: let the calendar place the wall-clock time, so a
        // time in a clock change is read as the header describes.
        calendar->set(UCAL_HOUR_OF_DAY, p.hour);
        calendar->set(UCAL_MINUTE, p.minute);
        calendar->set(UCAL_SECOND, p.second);
        return timeOf(*calendar);
    }
    // Out-of-range clock fields: carry whole days into the date, then place the
    // remaining time of day.
    const double clock = clockSeconds(p);
    const double wholeDays = std::floor(clock / 86400.0);
    const double rest = clock - wholeDays * 86400.0;
    if (std::fabs(wholeDays) > double(kMaxDays)) return std::nullopt;
    DateParts carried = p;
    const std::int64_t day = std::int64_t(p.day) + std::int64_t(wholeDays);
    if (!within(day, kMaxDays)) return std::nullopt;
    carried.day = int(day);
    const int restSeconds = int(rest);
    carried.hour = restSeconds / 3600;
    carried.minute = restSeconds / 60 % 60;
    carried.second = restSeconds % 60;
    return makeInstant(carried, zone);
}

std::optional<Instant> adding(const Delta& delta, Instant instant, const ZoneId& zone) {
    if (!within(delta.years, kMaxYears) || !within(delta.months, kMaxMonths) ||
        !within(delta.days, kMaxDays) || !within(delta.hours, kMaxDays * 24) ||
        !within(delta.minutes, kMaxDays * 24 * 60) || !within(delta.seconds, kMaxDays * 86400)) {
        return std::nullopt;
    }
    if (!inRange(icuFromInstant(instant))) return std::nullopt;
    // Calendar units work on whole seconds; the fraction is put back at the end.
    const double whole = std::floor(instant);
    const double fraction = instant - whole;
    auto calendar = makeCalendar(zone);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(icuFromInstant(whole), status);
    if (delta.years != 0) calendar->add(UCAL_YEAR, int32_t(delta.years), status);
    if (delta.months != 0) calendar->add(UCAL_MONTH, int32_t(delta.months), status);
    if (delta.days != 0) calendar->add(UCAL_DATE, int32_t(delta.days), status);
    if (U_FAILURE(status)) return std::nullopt;
    auto moved = timeOf(*calendar);
    if (!moved) return std::nullopt;
    // Hours, minutes and seconds are elapsed time, as the calendar adds them.
    const double elapsed =
        double(delta.hours) * 3600.0 + double(delta.minutes) * 60.0 + double(delta.seconds);
    const Instant result = *moved + elapsed + fraction;
    if (!inRange(icuFromInstant(result))) return std::nullopt;
    return result;
}

int offsetSeconds(Instant instant, const ZoneId& zone) {
    const double millis = icuFromInstant(instant);
    if (!inRange(millis)) return 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0;
    int32_t dst = 0;
    cachedZone(zone).getOffset(millis, false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    // Offsets are whole milliseconds; drop any part of a second towards zero.
    return (raw + dst) / 1000;
}

std::optional<int> weekday(const DateParts& p, const ZoneId& zone) {
    auto at = makeInstant(p, zone);
    if (!at) return std::nullopt;
    auto calendar = makeCalendar(zone);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(icuFromInstant(*at), status);
    const int day = calendar->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) return std::nullopt;
    return day;
}

} // namespace qm::Calendar
