#pragma once
// Planning new dates: the ways of setting dates, the planned outcome of each
// photo, and the calendar offsets that the shift way moves dates by.
//
// The planner turns one way of setting dates (`FixMode`) into one outcome per
// photo: a new date with the texts that go with it, or the reason the photo is
// skipped. Nothing is written here; the model stores the outcomes and the
// batch writer writes the planned dates later.
//
// Threads: every function here is pure (no state, no cache, no clock) and may
// be called from any thread; the model calls `Planner::plan` on its main
// thread. A `Planner::OneByOne` keeps the photos' order and is used by one
// thread at a time. Calendar work uses the Gregorian calendar in the zone passed in.

#include "QuillmereKit/DateGuess.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/NameDates.h"
#include "QuillmereKit/Photo.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm {

// A signed calendar offset. The amounts are usually zero or more with the
// direction in `earlier`; a negative amount is accepted and multiplied by the
// direction's sign like any other. There is no month field.
struct DateOffset {
    std::int64_t years = 0;    // calendar years
    std::int64_t days = 0;     // calendar days
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    bool earlier = false;      // the offset goes back in time

    // True when all five amounts are 0, whatever `earlier` says.
    bool isZero() const;

    // The offset that leads from `from` to `to`: the difference rounded to a
    // whole second (halves away from zero) split into days, hours, minutes
    // and seconds; days are never folded into years. `earlier` is set exactly
    // when the rounded difference is negative.
    static DateOffset between(Instant from, Instant to);

    // The instant moved by the offset in the zone's Gregorian calendar. Years
    // and days are calendar units, so the wall-clock time stays the same
    // across a change of the clocks and one year after 29 February is
    // 28 February; hours, minutes and seconds are elapsed time. When the
    // calendar can give no result the instant comes back unchanged.
    Instant apply(Instant to, const ZoneId& zone) const;

    // The offset as text: "+1 hour", "−2 days 3 hours" (U+2212 minus), or
    // "No change" when all amounts are 0.
    std::string summary() const;

    // All six fields: an all-zero offset with `earlier` set differs from one
    // without it.
    bool operator==(const DateOffset&) const = default;
};

// JSON form: the keys "years", "days", "hours", "minutes", "seconds" and
// "earlier", all six always written and all required when reading. Reading
// throws `JsonDecodeError` for a missing key or a value of the wrong type (an
// amount must be a whole number that fits, `earlier` a truth value).
void to_json(nlohmann::json& json, const DateOffset& offset);
void from_json(const nlohmann::json& json, DateOffset& offset);

// One way of setting dates with its inputs.
struct FixMode {
    // Every photo gets this date, one step apart.
    struct Exact {
        Instant date = 0;
        bool operator==(const Exact&) const = default;
    };
    // The dates are spread evenly from the earlier to the later instant.
    struct Range {
        Instant start = 0;
        Instant end = 0;
        bool operator==(const Range&) const = default;
    };
    // Each photo's current date is moved by the offset.
    struct Shift {
        DateOffset offset;
        bool operator==(const Shift&) const = default;
    };
    // Each photo gets the date its file name (or, when allowed, its folder
    // name) suggests.
    struct FromName {
        bool useFolder = false;
        bool operator==(const FromName&) const = default;
    };
    // Every photo gets the guess's representative date, one step apart.
    struct Approximate {
        DateGuess guess;
        bool operator==(const Approximate&) const = default;
    };

    // The alternatives in this order; `value.index()` is the case's position.
    using Value = std::variant<Exact, Range, Shift, FromName, Approximate>;
    Value value;

    static FixMode exact(Instant date) { return {Exact{date}}; }
    static FixMode range(Instant start, Instant end) { return {Range{start, end}}; }
    static FixMode shift(DateOffset offset) { return {Shift{offset}}; }
    static FixMode fromName(bool useFolder) { return {FromName{useFolder}}; }
    static FixMode approximate(DateGuess guess) { return {Approximate{std::move(guess)}}; }

    // The same case with equal payloads; instants are compared exactly.
    bool operator==(const FixMode&) const = default;
};

// One planned new date.
struct Planned {
    // The date to write.
    Instant date = 0;
    // A caption text, "Approximate date: Summer 1992"; the writer adds it to
    // the photo's caption.
    std::optional<std::string> note;
    // A keyword to add to the photo.
    std::optional<std::string> keyword;
    // Where the date came from, shown to the user: "From name: 1987-06-14".
    std::string source;

    bool operator==(const Planned&) const = default;
};

// JSON form: "date" (seconds since 2001-01-01 00:00:00 UTC, a number), "note",
// "keyword", "source". "note" and "keyword" are written only when present and
// read as absent when missing; "date" and "source" are required. Reading
// throws `JsonDecodeError` for a missing required key or a wrong type.
void to_json(nlohmann::json& json, const Planned& planned);
void from_json(const nlohmann::json& json, Planned& planned);

// The outcome for one photo: a planned change, or the reason it is skipped.
struct PlanOutcome {
    struct Change {
        Planned planned;
        bool operator==(const Change&) const = default;
    };
    struct Skip {
        std::string reason;
        bool operator==(const Skip&) const = default;
    };

    // `value.index()` is 0 for a change and 1 for a skip.
    using Value = std::variant<Change, Skip>;
    Value value;

    static PlanOutcome change(Planned planned) { return {Change{std::move(planned)}}; }
    static PlanOutcome skip(std::string reason) { return {Skip{std::move(reason)}}; }

    // The planned change, absent for a skip.
    std::optional<Planned> planned() const;
    // The reason of a skip, absent for a change.
    std::optional<std::string> skipReason() const;

    bool operator==(const PlanOutcome&) const = default;
};

namespace Planner {

// The usual number of seconds between photos that receive the same date.
inline constexpr double defaultStep = 5.0;

// One outcome per photo, in the order of the photos. The step (seconds) is
// rounded to a whole number, halves away from zero, and is at least 1; only
// the exact, name and approximate ways use it. `zone` is an IANA identifier.
std::vector<PlanOutcome> plan(std::span<const Photo> photos, const FixMode& mode,
                              const ZoneId& zone, double step);

// Plans photos one at a time, in order, each as `plan` would plan it among
// all of them: for every way but the range, whose dates depend on how many
// photos there are. A caller that reads a folder photo by photo plans each
// as it comes, without holding the others.
class OneByOne {
public:
    // Nothing for the range.
    static std::optional<OneByOne> make(const FixMode& mode, const ZoneId& zone, double step);

    // The outcome of the photo that comes after those already given.
    PlanOutcome next(const Photo& photo);

private:
    OneByOne(const FixMode& mode, const ZoneId& zone, double step);

    FixMode mode_;
    ZoneId zone_;
    double step_ = 1;
    // Exact and approximate: the photos planned so far; the approximate
    // way's date and texts, the same for every photo.
    std::size_t count_ = 0;
    Instant base_ = 0;
    std::string note_;
    std::string source_;
    // From names: the base date and number in its run of the photo before,
    // when that one got a date.
    bool inRun_ = false;
    Instant runBase_ = 0;
    std::int64_t runNumber_ = 0;
};

// `count` whole-second instants from `from` (rounded down) towards `to`
// (rounded down), evenly spread and strictly increasing; empty when `count`
// is below 1. With more instants than seconds in the range they run on one
// second apart past `to`.
std::vector<Instant> spread(std::int64_t count, Instant from, Instant to);

// The text with white space and line breaks trimmed from both ends, read as
// a date guess; nothing when it suggests no date. `words` names the language
// whose month, season and holiday words are read besides the English ones.
std::optional<DateGuess> approximate(std::string_view text, NameDates::DateWords words = NameDates::DateWords::english);

// The photo's current date (taken, sidecar, digitized or created date) moved
// by the offset in the zone; a skip when the photo carries no date.
PlanOutcome shiftPhoto(const Photo& photo, const DateOffset& offset, const ZoneId& zone);

} // namespace Planner
} // namespace qm

template <>
struct std::hash<qm::DateOffset> {
    // The six fields in their order.
    std::size_t operator()(const qm::DateOffset& offset) const noexcept;
};

template <>
struct std::hash<qm::FixMode> {
    // The case's position (0 to 4), then its payload.
    std::size_t operator()(const qm::FixMode& mode) const noexcept;
};

template <>
struct std::hash<qm::Planned> {
    // Date, note, keyword, source, each optional with a presence marker.
    std::size_t operator()(const qm::Planned& planned) const noexcept;
};

template <>
struct std::hash<qm::PlanOutcome> {
    // 0 for a change or 1 for a skip, then the payload.
    std::size_t operator()(const qm::PlanOutcome& outcome) const noexcept;
};
