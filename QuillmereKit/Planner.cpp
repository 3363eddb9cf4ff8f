/*
 * Turns one way of setting dates and a list of photos into an outcome for each photo, and gives
 * the values involved their JSON form and hashes. `plan` sends a range to `planRange` and
 * `spread`, because its dates depend on how many photos there are; the other ways go photo by
 * photo through `OneByOne::next`. That object carries a counter and the current run of equal name
 * dates from call to call, so the photos must reach it in their order. Shifts go on through
 * `shiftPhoto` to `DateOffset::apply`, which leaves the calendar work to `Calendar::adding`.
 */
#include "QuillmereKit/Planner.h"
#include "QuillmereKit/HashCombine.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/JsonCoding.h"
#include "QuillmereKit/NameDates.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

namespace qm {
namespace {

// The largest double below 2^63: every whole number up to it converts to a
// signed 64-bit count without overflow.
constexpr double kMaxWholeSeconds = 9223372036854774784.0;

// Goes through `std::hash<T>`, so a nested struct such as `DateOffset` or `Planned` is mixed in by
// its own specialisation.
template <typename T>
void combineValue(std::size_t& seed, const T& value) {
    combine(seed, std::hash<T>{}(value));
}

template <typename T>
void combineOptional(std::size_t& seed, const std::optional<T>& value) {
    // The marker goes in before the value, so a text in `note` alone and the same text in
    // `keyword` alone feed different sequences: 1, text, 0 against 0, 1, text.
    combine(seed, value.has_value() ? 1 : 0);
    if (value) combineValue(seed, *value);
}

// The amount with the direction's sign, or nothing when the product does not
// fit (only for the most negative amount going back in time).
std::optional<std::int64_t> signedAmount(std::int64_t amount, bool earlier) {
    if (!earlier) return amount;
    // The negative side of a 64-bit integer reaches one further than the positive side, so
    // negating this value would overflow, which is undefined.
    if (amount == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    // An amount that is already negative turns positive here: -3 days with `earlier` set move the
    // date 3 days later.
    return -amount;
}

// The step between photos in whole seconds: rounded, halves away from zero,
// at least 1 (also for a step that is not a number), and at most what a
// 64-bit count of seconds holds, so that an endless step cannot spoil every
// date after the first.
double wholeStep(double step) {
    const double rounded = std::round(step);
    // Written as a negated comparison because a NaN fails every ordering test and so lands here
    // too. A step of 0.4 rounds to 0 and becomes 1; 2.5 becomes 3.
    if (!(rounded >= 1.0)) return 1.0;
    return std::min(rounded, kMaxWholeSeconds);
}

// Foundation-style white space and line breaks: the Unicode separators (Zs,
// Zl, Zp), tab, the line breaks U+000A to U+000D and U+0085.
bool isSpaceOrLineBreak(UChar32 c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Returns a view into the caller's text, not a copy, so the result is valid just as long as that
// text is.
std::string_view trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // ICU gives a negative code point for malformed UTF-8. Trimming stops there and keeps
        // those bytes for the parser.
        if (c < 0 || !isSpaceOrLineBreak(c)) break;
        begin = next;
    }
    int32_t end = length;
    // The backward scan stops at `begin`. For text that is all white space `begin` has already
    // reached `length`, so this loop does not run and the result is empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isSpaceOrLineBreak(c)) break;
        end = previous;
    }
    return text.substr(std::size_t(begin), std::size_t(end - begin));
}

std::string plural(std::int64_t value, std::string_view unit) {
    std::string part = std::to_string(value);
    part += ' ';
    part += unit;
    // Only exactly 1 stays singular: "1 day", but "0 days" and "-1 days".
    if (value != 1) part += 's';
    return part;
}

std::vector<PlanOutcome> planRange(std::size_t count, Instant start, Instant end) {
    // The two ends may come in either order. They are sorted here because `spread` treats an end
    // before its start as a range of no length.
    const Instant lo = end < start ? end : start;
    const Instant hi = end < start ? start : end;
    // `spread` gives exactly `count` dates, and none for 0, so the loop below yields one outcome
    // per photo.
    const auto dates = Planner::spread(std::int64_t(count), lo, hi);
    const std::string total = std::to_string(count);
    std::vector<PlanOutcome> outcomes;
    outcomes.reserve(count);
    for (std::size_t i = 0; i < dates.size(); ++i) {
        outcomes.push_back(PlanOutcome::change(
            {dates[i], std::nullopt, std::nullopt, "Range, " + std::to_string(i + 1) + " of " + total}));
    }
    return outcomes;
}

std::int64_t wholeNumber(const nlohmann::json& object, std::string_view key) {
    const auto& value = JsonCoding::required(object, key, key);
    // The unsigned test must come first, since nlohmann's `is_number_integer` is also true for
    // unsigned values. One above the signed maximum then falls through to the throw instead of
    // wrapping to a negative amount. A number stored as floating point, such as 3.0, is refused as
    // well.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::int64_t(number);
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    throw JsonDecodeError(std::string(key) + ": expected a whole number");
}

} // namespace

// --- DateOffset ---

bool DateOffset::isZero() const {
    return years == 0 && days == 0 && hours == 0 && minutes == 0 && seconds == 0;
}

DateOffset DateOffset::between(Instant from, Instant to) {
    const double rounded = std::round(to - from);
    // Differences that are not numbers or do not fit a 64-bit count of
    // seconds cannot come from real dates; they give no offset rather than a
    // wrapped-around one.
    if (std::isnan(rounded)) return {};
    // Capped because converting a double beyond the 64-bit range to an integer is undefined; an
    // infinite difference ends up at the cap too.
    const double magnitude = std::min(std::fabs(rounded), kMaxWholeSeconds);
    const auto a = static_cast<std::int64_t>(magnitude);
    DateOffset offset;
    // Each remainder drops the larger units before the division. For 93785 seconds: 1 day leaves
    // 7385, which is 2 hours, 3 minutes and 5 seconds. A day is a flat 86400 seconds here, as no
    // zone is involved.
    offset.days = a / 86400;
    offset.hours = a % 86400 / 3600;
    offset.minutes = a % 3600 / 60;
    offset.seconds = a % 60;
    // Tests the rounded value, so a difference of -0.4 seconds gives a zero offset without
    // `earlier`.
    offset.earlier = rounded < 0;
    return offset;
}

Instant DateOffset::apply(Instant to, const ZoneId& zone) const {
    const auto y = signedAmount(years, earlier);
    const auto d = signedAmount(days, earlier);
    const auto h = signedAmount(hours, earlier);
    const auto m = signedAmount(minutes, earlier);
    const auto s = signedAmount(seconds, earlier);
    // One amount that cannot be negated leaves the whole instant as it was, rather than moving it
    // by the other four.
    if (!y || !d || !h || !m || !s) return to;
    Calendar::Delta delta;
    delta.years = *y;
    delta.days = *d;
    delta.hours = *h;
    delta.minutes = *m;
    delta.seconds = *s;
    return Calendar::adding(delta, to, zone).value_or(to);
}

std::string DateOffset::summary() const {
    std::string parts;
    const std::pair<std::int64_t, std::string_view> amounts[] = {
        {years, "year"}, {days, "day"}, {hours, "hour"}, {minutes, "minute"}, {seconds, "second"}};
    for (const auto& [value, unit] : amounts) {
        if (value == 0) continue;
        if (!parts.empty()) parts += ' ';
        parts += plural(value, unit);
    }
    // Must come before the sign is added, or a zero offset would read as a bare "+" or minus.
    if (parts.empty()) return "No change";
    return (earlier ? "\u2212" : "+") + parts;
}

void to_json(nlohmann::json& json, const DateOffset& offset) {
    json = nlohmann::json{{"years", offset.years},     {"days", offset.days},
                          {"hours", offset.hours},     {"minutes", offset.minutes},
                          {"seconds", offset.seconds}, {"earlier", offset.earlier}};
}

void from_json(const nlohmann::json& json, DateOffset& offset) {
    // Read into a local first, so that a throw halfway leaves the caller's offset untouched.
    DateOffset read;
    read.years = wholeNumber(json, "years");
    read.days = wholeNumber(json, "days");
    read.hours = wholeNumber(json, "hours");
    read.minutes = wholeNumber(json, "minutes");
    read.seconds = wholeNumber(json, "seconds");
    const auto& earlier = JsonCoding::required(json, "earlier", "earlier");
    // Checked by hand because nlohmann's own `get<bool>` would throw its `type_error`, not the
    // `JsonDecodeError` that callers are promised.
    if (!earlier.is_boolean()) throw JsonDecodeError("earlier: expected true or false");
    read.earlier = earlier.get<bool>();
    offset = read;
}

// --- Planned ---

void to_json(nlohmann::json& json, const Planned& planned) {
    json = nlohmann::json{{"date", planned.date}, {"source", planned.source}};
    if (planned.note) json["note"] = *planned.note;
    if (planned.keyword) json["keyword"] = *planned.keyword;
}

void from_json(const nlohmann::json& json, Planned& planned) {
    Planned read;
    const auto& date = JsonCoding::required(json, "date", "date");
    // Whole numbers and fractions both pass, and both are converted to double below.
    if (!date.is_number()) throw JsonDecodeError("date: expected a number of seconds");
    read.date = date.get<double>();
    if (const auto* note = JsonCoding::optionalMember(json, "note", "note")) {
        read.note = JsonCoding::text(*note, "note");
    }
    if (const auto* keyword = JsonCoding::optionalMember(json, "keyword", "keyword")) {
        read.keyword = JsonCoding::text(*keyword, "keyword");
    }
    read.source = JsonCoding::text(JsonCoding::required(json, "source", "source"), "source");
    // Assigned last for the same reason as in `DateOffset`: a failed read changes nothing.
    planned = std::move(read);
}

// --- PlanOutcome ---

std::optional<Planned> PlanOutcome::planned() const {
    if (const auto* change = std::get_if<Change>(&value)) return change->planned;
    return std::nullopt;
}

std::optional<std::string> PlanOutcome::skipReason() const {
    if (const auto* skip = std::get_if<Skip>(&value)) return skip->reason;
    return std::nullopt;
}

// --- Planner ---

namespace Planner {

std::vector<PlanOutcome> plan(std::span<const Photo> photos, const FixMode& mode, const ZoneId& zone,
                              double step) {
    // The range has to leave here. `make` returns nothing for it, and the loop below dereferences
    // the planner without a check.
    if (const auto* range = std::get_if<FixMode::Range>(&mode.value))
        return planRange(photos.size(), range->start, range->end);
    std::optional<OneByOne> planner = OneByOne::make(mode, zone, step);
    std::vector<PlanOutcome> outcomes;
    outcomes.reserve(photos.size());
    for (const Photo& photo : photos) outcomes.push_back(planner->next(photo));
    return outcomes;
}

// --- OneByOne ---

std::optional<OneByOne> OneByOne::make(const FixMode& mode, const ZoneId& zone, double step) {
    if (std::holds_alternative<FixMode::Range>(mode.value)) return std::nullopt;
    return OneByOne(mode, zone, step);
}

// The approximate way's date and texts are the same for every photo, so they are worked out once
// here and `next` just adds the steps. The other ways leave these fields at their defaults and do
// not read them.
OneByOne::OneByOne(const FixMode& mode, const ZoneId& zone, double step)
    : mode_(mode), zone_(zone), step_(wholeStep(step)) {
    if (const auto* approximate = std::get_if<FixMode::Approximate>(&mode_.value)) {
        base_ = approximate->guess.date(zone_);
        note_ = "Approximate date: " + approximate->guess.label;
        source_ = "About " + approximate->guess.label;
    }
}

PlanOutcome OneByOne::next(const Photo& photo) {
    return std::visit(
        [&](const auto& way) -> PlanOutcome {
            using Way = std::decay_t<decltype(way)>;
            // The counter is used before it goes up, so the first photo gets the date itself: with
            // a step of 5 the photos get +0, +5 and +10 seconds. Neither this way nor the
            // approximate one skips a photo, so the counter equals the photos planned.
            if constexpr (std::is_same_v<Way, FixMode::Exact>) {
                // Every photo gets the date, one step after the one before.
                return PlanOutcome::change(
                    {way.date + double(count_++) * step_, std::nullopt, std::nullopt, "Set date"});
            } else if constexpr (std::is_same_v<Way, FixMode::Approximate>) {
                return PlanOutcome::change({base_ + double(count_++) * step_, note_, way.guess.label, source_});
            } else if constexpr (std::is_same_v<Way, FixMode::Shift>) {
                return shiftPhoto(photo, way.offset, zone_);
            } else if constexpr (std::is_same_v<Way, FixMode::FromName>) {
                // Photos in a row whose names give the same base date form a
                // run: they get dates one step apart (a guess to the second
                // keeps its exact time for all of them). A photo without a
                // date, or with a different base date, ends the run.
                const DateGuess* guess = nullptr;
                std::string_view from = "name";
                // A date in the file name wins over one in the folder name, even when folders are
                // allowed.
                if (photo.nameDate) {
                    guess = &*photo.nameDate;
                } else if (way.useFolder && photo.folderDate) {
                    guess = &*photo.folderDate;
                    from = "folder";
                }
                if (!guess) {
                    inRun_ = false;
                    return PlanOutcome::skip(way.useFolder ? "No date in the file or folder name"
                                                           : "No date in the file name");
                }
                const Instant base = guess->date(zone_);
                // Uses the previous photo's values, so it must run before the two lines below
                // replace them. Base dates A, A, B, A give run numbers 0, 1, 0, 0: the last A
                // starts afresh. `inRun_` is needed because the initial `runBase_` of 0 is itself
                // a real instant.
                runNumber_ = inRun_ && runBase_ == base ? runNumber_ + 1 : 0;
                inRun_ = true;
                runBase_ = base;
                Planned planned;
                planned.date =
                    guess->precision == DateGuess::Precision::second ? base : base + double(runNumber_) * step_;
                planned.note = guess->note();
                // Relies on the declared order of `Precision`: guesses that rank below `month` add
                // no keyword.
                if (guess->precision >= DateGuess::Precision::month) planned.keyword = guess->label;
                planned.source = "From " + std::string(from) + ": " + guess->label;
                return PlanOutcome::change(std::move(planned));
            } else {
                return PlanOutcome::skip("");  // the range: never made (see make)
            }
        },
        mode_.value);
}

std::vector<Instant> spread(std::int64_t count, Instant from, Instant to) {
    if (count < 1) return {};
    const double t0 = std::floor(from);
    // Also keeps `last` from being 0, which is the divisor in the loop.
    if (count == 1) return {t0};
    const double t1 = std::floor(to);
    // An end before the start counts as no length, so the dates then run on one second apart from
    // `t0`.
    const double span = std::max(t1 - t0, 0.0);
    const double last = double(count - 1);
    std::vector<Instant> dates;
    dates.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i) {
        // Four dates from 0 to 10 fall at 0, 3.33, 6.67 and 10, rounded down to 0, 3, 6 and 10.
        double t = std::floor(double(i) * span / last) + t0;
        // When rounding down repeats a second, the date moves to one past its predecessor: four
        // dates from 0 to 2 become 0, 1, 2, 3. The test on `i` keeps `back()` off the empty
        // vector.
        if (i > 0 && !(t > dates.back())) t = dates.back() + 1;
        dates.push_back(t);
    }
    return dates;
}

std::optional<DateGuess> approximate(std::string_view text, NameDates::DateWords words) {
    return NameDates::parse(trimmed(text), words);
}

PlanOutcome shiftPhoto(const Photo& photo, const DateOffset& offset, const ZoneId& zone) {
    std::optional<Instant> base;
    std::string_view word;
    // The first date found wins, in this order, and `word` records which one it was for the text
    // shown, as in "Shifted +1 hour from its scan date".
    if (std::optional<Instant> own = photo.photoDate()) {
        base = own;
        word = "photo date";
    } else if (photo.digitized) {
        base = photo.digitized;
        word = "scan date";
    } else if (photo.created) {
        base = photo.created;
        word = "file date";
    }
    if (!base) return PlanOutcome::skip("No date to shift");
    Planned planned;
    planned.date = offset.apply(*base, zone);
    planned.source = "Shifted " + offset.summary() + " from its " + std::string(word);
    return PlanOutcome::change(std::move(planned));
}

} // namespace Planner
} // namespace qm

// --- Hashing ---

std::size_t std::hash<qm::DateOffset>::operator()(const qm::DateOffset& offset) const noexcept {
    std::size_t seed = 0;
    qm::combineValue(seed, offset.years);
    qm::combineValue(seed, offset.days);
    qm::combineValue(seed, offset.hours);
    qm::combineValue(seed, offset.minutes);
    qm::combineValue(seed, offset.seconds);
    // `earlier` is mixed in even for a zero offset, in line with `==`, which tells the two apart.
    qm::combineValue(seed, offset.earlier);
    return seed;
}

std::size_t std::hash<qm::FixMode>::operator()(const qm::FixMode& mode) const noexcept {
    std::size_t seed = 0;
    // The case goes in first, so that payloads of different ways with equal hashes, such as an
    // exact date and a range's start, do not begin alike.
    qm::combine(seed, mode.value.index());
    std::visit(
        [&](const auto& way) {
            using Way = std::decay_t<decltype(way)>;
            if constexpr (std::is_same_v<Way, qm::FixMode::Exact>) {
                qm::combineValue(seed, way.date);
            } else if constexpr (std::is_same_v<Way, qm::FixMode::Range>) {
                qm::combineValue(seed, way.start);
                qm::combineValue(seed, way.end);
            } else if constexpr (std::is_same_v<Way, qm::FixMode::Shift>) {
                qm::combineValue(seed, way.offset);
            } else if constexpr (std::is_same_v<Way, qm::FixMode::FromName>) {
                qm::combineValue(seed, way.useFolder);
            } else {
                // Reached by the approximate way. An alternative added to the variant would land
                // here too, and fail to compile unless it has a `guess`.
                qm::combineValue(seed, way.guess);
            }
        },
        mode.value);
    return seed;
}

std::size_t std::hash<qm::Planned>::operator()(const qm::Planned& planned) const noexcept {
    std::size_t seed = 0;
    qm::combineValue(seed, planned.date);
    qm::combineOptional(seed, planned.note);
    qm::combineOptional(seed, planned.keyword);
    qm::combineValue(seed, planned.source);
    return seed;
}

std::size_t std::hash<qm::PlanOutcome>::operator()(const qm::PlanOutcome& outcome) const noexcept {
    std::size_t seed = 0;
    qm::combine(seed, outcome.value.index());
    if (const auto* change = std::get_if<qm::PlanOutcome::Change>(&outcome.value)) {
        qm::combineValue(seed, change->planned);
    } else if (const auto* skip = std::get_if<qm::PlanOutcome::Skip>(&outcome.value)) {
        qm::combineValue(seed, skip->reason);
    }
    return seed;
}
