/*
 * Turns a possibly vague date into concrete instants, and converts it to and from JSON and a hash.
 * The period is worked out first: boundsOf finds where it starts and where the next one starts,
 * range closes that into a start and an end, and date reduces the range to one representative
 * moment. Every step takes the zone from the caller, so the same guess can give different instants
 * in different zones. Fields that make no valid date lead to a fallback instant, while malformed
 * JSON is reported by exceptions.
 */
#include "QuillmereKit/DateGuess.h"
#include "QuillmereKit/HashCombine.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/ExifDate.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace qm {
namespace {

using Precision = DateGuess::Precision;
using Season = DateGuess::Season;

// Parts of a date whose year may have been pushed past the range of `int` by
// the arithmetic of a guess with an absurd year; nothing then.
std::optional<Calendar::DateParts> dayParts(std::int64_t year, int month, int day, int hour = 0,
                                            int minute = 0, int second = 0) {
    // The check must come before the narrowing to int. A decade guess of year 2147483647 asks for
    // 2147483657 as its end, which fits the 64-bit argument but not the int field.
    if (year < INT_MIN || year > INT_MAX) return std::nullopt;
    return Calendar::DateParts{int(year), month, day, hour, minute, second};
}

std::optional<Instant> instantOf(const std::optional<Calendar::DateParts>& parts,
                                 const ZoneId& zone) {
    if (!parts) return std::nullopt;
    return Calendar::makeInstant(*parts, zone);
}

// The position follows the declaration order of Season, from spring as 0 to winter as 3. The month
// formula in boundsOf depends on it, so reordering the enumerators would move the seasons.
int seasonPosition(Season season) { return int(season); }

// The first day of the period and the first day of the next one. Either may
// be missing for a guess whose fields make no date the calendar can hold.
struct Bounds {
    std::optional<Instant> start;
    std::optional<Instant> next;
};

// Either bound stays empty when its date can't be made, and range decides what replaces it. A
// second guess has no bounds here because range handles it before calling.
Bounds boundsOf(const DateGuess& g, const ZoneId& zone) {
    const std::int64_t year = g.year;
    // Months differ in length, so the end is reached by calendar arithmetic in the zone instead of
    // a fixed number of seconds. An empty start passes through as an empty end.
    auto addMonths = [&](const std::optional<Instant>& start, int months) -> std::optional<Instant> {
        if (!start) return std::nullopt;
        Calendar::Delta delta;
        delta.months = months;
        return Calendar::adding(delta, *start, zone);
    };
    switch (g.precision) {
    case Precision::second:
        return {};
    case Precision::day: {
        auto start = instantOf(dayParts(year, g.month.value_or(1), g.day.value_or(1)), zone);
        std::optional<Instant> next;
        // The next day is also found through the calendar, because a day on which the clocks
        // change doesn't last 86400 seconds.
        Calendar::Delta oneDay;
        oneDay.days = 1;
        if (start) next = Calendar::adding(oneDay, *start, zone);
        return {start, next};
    }
    case Precision::month: {
        auto start = instantOf(dayParts(year, g.month.value_or(1), 1), zone);
        return {start, addMonths(start, 1)};
    }
    case Precision::season: {
        const Season season = g.season.value_or(Season::summer);
        // Spring gives 3 * 0 + 3 = 3 (March) and winter gives 3 * 3 + 3 = 12 (December).
        const int month = 3 * seasonPosition(season) + 3;
        // Winter 1992 therefore starts on 1 December 1991 and its next period on 1 March 1992.
        const std::int64_t startYear = season == Season::winter ? year - 1 : year;
        auto start = instantOf(dayParts(startYear, month, 1), zone);
        return {start, addMonths(start, 3)};
    }
    case Precision::year:
        return {instantOf(dayParts(year, 1, 1), zone), instantOf(dayParts(year + 1, 1, 1), zone)};
    case Precision::decade:
        // For 1980 the bounds are 1 January 1980 and 1 January 1990. The sum is done in 64 bits,
        // so it can't overflow for any int year.
        return {instantOf(dayParts(year, 1, 1), zone), instantOf(dayParts(year + 10, 1, 1), zone)};
    }
    return {};
}

// A guess whose fields form no date still needs an answer that does not bring
// the program down: the reference instant stands in for a start that cannot
// be made, and a range whose end cannot be made is the single start instant.
constexpr Instant kFallback = 0;

// An integer field of a guess's JSON form, refusing non-integers and numbers
// that do not fit.
int readInt(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    // This accepts signed and unsigned integers but refuses a floating-point value, even a whole
    // one such as 3.0.
    if (!value.is_number_integer()) {
        throw nlohmann::json::type_error::create(
            302, std::string("\"") + key + "\" must be an integer", &json);
    }
    // Unsigned values are compared while still unsigned. Read as a signed 64-bit number,
    // 18446744073709551615 would turn into -1 and pass the range check below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(INT_MAX)) {
            throw nlohmann::json::out_of_range::create(
                406, std::string("\"") + key + "\" is out of range", &json);
        }
        return int(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < INT_MIN || number > INT_MAX) {
        throw nlohmann::json::out_of_range::create(
            406, std::string("\"") + key + "\" is out of range", &json);
    }
    return int(number);
}

std::optional<int> readOptionalInt(const nlohmann::json& json, const char* key) {
    // Only a missing key means no value. A key that is present with null goes on to readInt and
    // throws.
    if (!json.contains(key)) return std::nullopt;
    return readInt(json, key);
}

} // namespace

// These texts are both written to JSON and matched when reading it, so changing one makes
// previously written guesses unreadable.
std::string_view rawValue(Precision precision) {
    switch (precision) {
    case Precision::second: return "second";
    case Precision::day: return "day";
    case Precision::month: return "month";
    case Precision::season: return "season";
    case Precision::year: return "year";
    case Precision::decade: return "decade";
    }
    return "";
}

std::string_view rawValue(Season season) {
    switch (season) {
    case Season::spring: return "spring";
    case Season::summer: return "summer";
    case Season::fall: return "fall";
    case Season::winter: return "winter";
    }
    return "";
}

std::string_view title(Season season) {
    switch (season) {
    case Season::spring: return "Spring";
    case Season::summer: return "Summer";
    case Season::fall: return "Fall";
    case Season::winter: return "Winter";
    }
    return "";
}

std::optional<Precision> precisionFromRawValue(std::string_view text) {
    // The lookup reuses rawValue, so the two directions can't disagree. A new enumerator is found
    // only once it is in allPrecisions as well.
    for (Precision p : DateGuess::allPrecisions) {
        if (rawValue(p) == text) return p;
    }
    return std::nullopt;
}

std::optional<Season> seasonFromRawValue(std::string_view text) {
    for (Season s : DateGuess::allSeasons) {
        if (rawValue(s) == text) return s;
    }
    return std::nullopt;
}

bool DateGuess::isApproximate() const { return precision >= Precision::month; }

std::optional<std::string> DateGuess::note() const {
    if (!isApproximate()) return std::nullopt;
    return "Approximate date: " + label;
}

DateGuess::Range DateGuess::range(const ZoneId& zone) const {
    if (precision == Precision::second) {
        // Only a missing hour defaults to noon; missing minutes and seconds become 0, and a
        // missing month or day becomes 1.
        auto start = instantOf(dayParts(year, month.value_or(1), day.value_or(1), hour.value_or(12),
                                        minute.value_or(0), second.value_or(0)),
                               zone);
        const Instant at = start.value_or(kFallback);
        return {at, at};
    }
    const Bounds bounds = boundsOf(*this, zone);
    const Instant start = bounds.start.value_or(kFallback);
    // The end is inclusive: for July 2003 it is 31 July at 23:59:59. Without both bounds the range
    // shrinks to its start, so end never comes from a missing value.
    const Instant end = bounds.start && bounds.next ? *bounds.next - 1 : start;
    return {start, end};
}

Instant DateGuess::date(const ZoneId& zone) const {
    Instant anchor = kFallback;
    switch (precision) {
    case Precision::decade: {
        // A decade skips the midpoint calculation: 1980 gives 1 January 1985 at 12:00. Widening
        // the year before adding 5 avoids int overflow.
        auto middle = instantOf(dayParts(std::int64_t(year) + 5, 1, 1, 12), zone);
        return middle.value_or(kFallback);
    }
    case Precision::second:
        // Returning here keeps the stored time of day, which the noon step below would overwrite.
        return range(zone).start;
    case Precision::day:
        anchor = range(zone).start;
        break;
    case Precision::month:
    case Precision::season:
    case Precision::year: {
        const Range r = range(zone);
        // June runs from the 1st at 00:00:00 to the 30th at 23:59:59, so with no clock change the
        // midpoint is the 15th at 23:59:59.5, and the 15th is the day chosen.
        anchor = r.start + (r.end - r.start) / 2;
        break;
    }
    }
    // Only the anchor's calendar day in the zone is kept. Noon is rebuilt from its fields, because
    // adding 12 hours to midnight would miss it on a day when the clocks change in the morning.
    auto parts = Calendar::parts(anchor, zone);
    if (!parts) return anchor;
    auto noon = Calendar::makeInstant({parts->year, parts->month, parts->day, 12, 0, 0}, zone);
    return noon.value_or(anchor);
}

DateGuess DateGuess::exact(Instant instant, const ZoneId& zone) {
    DateGuess guess;
    guess.precision = Precision::second;
    // The guess stores wall-clock fields but not the zone, so the caller must pass the same zone
    // to date or range to get back to this moment.
    if (auto parts = Calendar::parts(instant, zone)) {
        guess.year = parts->year;
        guess.month = parts->month;
        guess.day = parts->day;
        guess.hour = parts->hour;
        guess.minute = parts->minute;
        guess.second = parts->second;
        guess.label = makeDateFormatter(ExifDate::displayPattern, zone).format(instant);
        return guess;
    }
    // An instant outside the calendar (not finite, or millions of years
    // away): the reference date stands in, labelled like any other.
    guess.year = 2001;
    guess.month = 1;
    guess.day = 1;
    guess.hour = 0;
    guess.minute = 0;
    guess.second = 0;
    guess.label = "2001-01-01 00:00:00";
    return guess;
}

void to_json(nlohmann::json& json, const DateGuess& g) {
    // Starting from a fresh object drops whatever the caller's value held. Absent optionals are
    // left out instead of written as null, which from_json would reject.
    json = nlohmann::json::object();
    json["year"] = g.year;
    if (g.month) json["month"] = *g.month;
    if (g.day) json["day"] = *g.day;
    if (g.hour) json["hour"] = *g.hour;
    if (g.minute) json["minute"] = *g.minute;
    if (g.second) json["second"] = *g.second;
    if (g.season) json["season"] = std::string(rawValue(*g.season));
    json["precision"] = std::string(rawValue(g.precision));
    json["label"] = g.label;
}

void from_json(const nlohmann::json& json, DateGuess& g) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, "a date guess must be an object", &json);
    }
    // Everything is read into a local guess and moved into g at the end, so an exception partway
    // leaves the caller's guess unchanged.
    DateGuess result;
    result.year = readInt(json, "year");
    result.month = readOptionalInt(json, "month");
    result.day = readOptionalInt(json, "day");
    result.hour = readOptionalInt(json, "hour");
    result.minute = readOptionalInt(json, "minute");
    result.second = readOptionalInt(json, "second");
    if (json.contains("season")) {
        auto season = seasonFromRawValue(json.at("season").get<std::string>());
        if (!season) {
            throw nlohmann::json::other_error::create(501, "unknown season", &json);
        }
        result.season = season;
    }
    auto precision = precisionFromRawValue(json.at("precision").get<std::string>());
    if (!precision) {
        throw nlohmann::json::other_error::create(501, "unknown precision", &json);
    }
    result.precision = *precision;
    result.label = json.at("label").get<std::string>();
    g = std::move(result);
}

} // namespace qm

// The hash must use no field that operator== ignores, or equal guesses could land in different
// buckets. The label counts in both, so guesses for the same day with different labels are
// distinct keys.
std::size_t std::hash<qm::DateGuess>::operator()(const qm::DateGuess& g) const noexcept {
    std::size_t seed = 0;
    qm::combine(seed, std::hash<int>{}(g.year));
    qm::combineOptional(seed, g.month);
    qm::combineOptional(seed, g.day);
    qm::combineOptional(seed, g.hour);
    qm::combineOptional(seed, g.minute);
    qm::combineOptional(seed, g.second);
    qm::combineOptional(seed, g.season);
    qm::combine(seed, std::hash<int>{}(int(g.precision)));
    qm::combine(seed, std::hash<std::string>{}(g.label));
    return seed;
}
