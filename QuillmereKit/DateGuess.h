#pragma once
// A date that may be known only approximately: a timestamp or a day read from
// a file name, a holiday, a month, a season, a decade or a year.
//
// The name parser makes these guesses; the folder reader keeps one per photo
// for its file name and one for its folder; the planner turns a guess into the
// one date that is written and the note that goes with it. A guess is a plain
// value: every operation is a pure function of the guess and the zone passed
// in, safe to call from any thread. Calendar work uses the Gregorian calendar
// in that zone; nothing here reads the process's default zone.

#include "QuillmereKit/Platform/Instant.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

namespace Brand {
// The application's name, for the window title, panels, alerts and messages.
inline constexpr std::string_view name = "Quillmere";
} // namespace Brand

struct DateGuess {
    // How exact a guess is, from the finest to the coarsest. The declaration
    // order is the order of coarseness, so the built-in comparisons of the
    // enumeration hold: second < day < month < season < year < decade.
    enum class Precision { second, day, month, season, year, decade };

    // The season of a season guess. A season is three months long and begins
    // on the first of its first month: spring in March, summer in June, fall in
    // September, winter in December of the year before the guess's year.
    enum class Season { spring, summer, fall, winter };

    static constexpr std::array<Precision, 6> allPrecisions{
        Precision::second, Precision::day,  Precision::month,
        Precision::season, Precision::year, Precision::decade};
    static constexpr std::array<Season, 4> allSeasons{
        Season::spring, Season::summer, Season::fall, Season::winter};

    // The period that a guess covers: from its first instant to one second
    // before the next period begins (a single instant for a `second` guess).
    struct Range {
        Instant start = 0;
        Instant end = 0;
        bool operator==(const Range&) const = default;
    };

    // The year; for a decade, its first year (1980 for the 1980s).
    int year = 0;
    std::optional<int> month;   // 1-12
    std::optional<int> day;     // day of the month
    std::optional<int> hour;    // 0-23
    std::optional<int> minute;  // 0-59
    std::optional<int> second;  // 0-59
    std::optional<Season> season;
    Precision precision = Precision::year;
    // How the guess is shown: "2003-07-14 18:22:05", "Christmas 1987",
    // "Summer 1992", "1980s", ...
    std::string label;

    // True for a month, season, year or decade guess.
    bool isApproximate() const;

    // "Approximate date: " and the label, for month precision and coarser;
    // nothing for `second` and `day`.
    std::optional<std::string> note() const;

    // The period the guess covers in the zone's calendar.
    Range range(const ZoneId& zone) const;

    // The one date written for the guess: the stored time for a `second`
    // guess (12:00:00 when it has no hour), else 12:00 local time on the day
    // that stands for the period (the middle of it; the middle year of a
    // decade).
    Instant date(const ZoneId& zone) const;

    // A `second` guess of the instant's wall-clock time in the zone, labelled
    // "yyyy-MM-dd HH:mm:ss".
    static DateGuess exact(Instant instant, const ZoneId& zone);

    // All nine fields, the label included.
    bool operator==(const DateGuess&) const = default;
};

// Raw texts of the enumerations: the case names.
std::string_view rawValue(DateGuess::Precision precision);
std::string_view rawValue(DateGuess::Season season);

// The case whose raw text equals the text exactly ("Day" and "autumn" give
// nothing).
std::optional<DateGuess::Precision> precisionFromRawValue(std::string_view text);
std::optional<DateGuess::Season> seasonFromRawValue(std::string_view text);

// The season's raw text with its first letter capitalised: "Spring", ...
std::string_view title(DateGuess::Season season);

// JSON form: the field names as keys; "year", "precision" and "label" always
// written and required when reading; the optional fields written only when
// present. Precision and season are their raw texts. Reading throws
// nlohmann::json's exceptions for a missing key, a wrong type, a number that
// does not fit or an unknown raw text.
void to_json(nlohmann::json& json, const DateGuess& guess);
void from_json(const nlohmann::json& json, DateGuess& guess);

} // namespace qm

template <>
struct std::hash<qm::DateGuess> {
    // Combines the nine fields in their order, with a presence marker before
    // each optional value.
    std::size_t operator()(const qm::DateGuess& guess) const noexcept;
};
