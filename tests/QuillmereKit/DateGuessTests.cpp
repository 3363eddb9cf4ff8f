/*
 * Checks how a guessed date of a given precision becomes one representative instant, through
 * date(), and a span of time, through range(), and how it is compared, hashed, labelled and turned
 * into JSON and back. A guess holds wall-clock fields and no zone; the zone comes with each call,
 * so one guess can give different instants. The helpers below set just the fields a precision
 * needs and leave the others absent. Expected instants come from utc(), which does not use the
 * calendar code.
 */
#include "QuillmereKit/DateGuess.h"

#include "QuillmereKit/Calendar.h"

#include "CivilTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using qm::DateGuess;
using qm::Instant;
using Precision = DateGuess::Precision;
using Season = DateGuess::Season;

namespace {

using qm::civiltime::utc;

// Month, day, time and season stay absent. The default label matters: equality covers it, and the
// JSON test expects the text "label" for a guess built this way.
DateGuess guess(int year, Precision precision, std::string label = "label") {
    DateGuess g;
    g.year = year;
    g.precision = precision;
    g.label = std::move(label);
    return g;
}

DateGuess day(int y, int m, int d) {
    DateGuess g = guess(y, Precision::day);
    g.month = m;
    g.day = d;
    return g;
}

DateGuess month(int y, int m) {
    DateGuess g = guess(y, Precision::month);
    g.month = m;
    return g;
}

// The season is optional so that a guess of season precision without one can be built too.
DateGuess season(int y, std::optional<Season> s) {
    DateGuess g = guess(y, Precision::season);
    g.season = s;
    return g;
}

// The time fields are optional so that a timestamp lacking its time can be built; such a guess
// stands for noon.
DateGuess second(int y, int mo, int d, std::optional<int> h, std::optional<int> mi,
                 std::optional<int> s) {
    DateGuess g = guess(y, Precision::second);
    g.month = mo;
    g.day = d;
    g.hour = h;
    g.minute = mi;
    g.second = s;
    return g;
}

// value() throws when the instant has no parts, so the test fails instead of comparing invented
// fields.
qm::Calendar::DateParts wallClock(Instant instant, const qm::ZoneId& zone) {
    return qm::Calendar::parts(instant, zone).value();
}

} // namespace

TEST(DateGuess, RepresentativeDatesInUtc) {
    struct Case {
        const char* what;
        DateGuess guess;
        Instant expected;
    };
    // The expected day is the one that holds the midpoint of the period, taken at noon. May has 31
    // days, so its middle falls on the 16th; the 30 days of April end their first half just before
    // midnight of the 15th. A decade is different: the midpoint of the 1980s would be 31 December
    // 1984, but the guess stands for 1 January of the fifth year after its first.
    const std::vector<Case> cases = {
        {"a day", day(1999, 12, 31), utc(1999, 12, 31, 12)},
        {"a 31-day month", month(1992, 5), utc(1992, 5, 16, 12)},
        {"a 30-day month", month(1992, 4), utc(1992, 4, 15, 12)},
        {"February, common year", month(1991, 2), utc(1991, 2, 14, 12)},
        {"February, leap year", month(1992, 2), utc(1992, 2, 15, 12)},
        {"spring", season(1992, Season::spring), utc(1992, 4, 15, 12)},
        {"summer", season(1992, Season::summer), utc(1992, 7, 16, 12)},
        {"fall", season(1992, Season::fall), utc(1992, 10, 16, 12)},
        {"winter, common year", season(1991, Season::winter), utc(1991, 1, 14, 12)},
        {"winter, leap February", season(1992, Season::winter), utc(1992, 1, 15, 12)},
        {"a season without its season counts as summer", season(1992, std::nullopt),
         utc(1992, 7, 16, 12)},
        {"a common year", guess(1991, Precision::year), utc(1991, 7, 2, 12)},
        {"a leap year", guess(1992, Precision::year), utc(1992, 7, 1, 12)},
        {"a decade stands for its middle year", guess(1980, Precision::decade),
         utc(1985, 1, 1, 12)},
        {"a timestamp", second(2003, 7, 14, 18, 22, 5), utc(2003, 7, 14, 18, 22, 5)},
        {"a timestamp without its time", second(2003, 7, 14, std::nullopt, std::nullopt,
                                                std::nullopt),
         utc(2003, 7, 14, 12)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.guess.date("UTC"), c.expected) << c.what;
    }
}

TEST(DateGuess, RangesInUtc) {
    struct Case {
        const char* what;
        DateGuess guess;
        Instant start;
        Instant end;
    };
    // The end is inclusive: the last whole second before the next period starts. Winter takes the
    // year of its January and February, so winter 1992 begins in December 1991. A timestamp has
    // equal start and end.
    const std::vector<Case> cases = {
        {"summer 1992", season(1992, Season::summer), utc(1992, 6, 1), utc(1992, 8, 31, 23, 59, 59)},
        {"winter 1992 starts in the year before", season(1992, Season::winter), utc(1991, 12, 1),
         utc(1992, 2, 29, 23, 59, 59)},
        {"the 1980s", guess(1980, Precision::decade), utc(1980, 1, 1),
         utc(1989, 12, 31, 23, 59, 59)},
        {"a year", guess(1985, Precision::year), utc(1985, 1, 1), utc(1985, 12, 31, 23, 59, 59)},
        {"December runs into the next year", month(1999, 12), utc(1999, 12, 1),
         utc(1999, 12, 31, 23, 59, 59)},
        {"a day", day(2000, 2, 29), utc(2000, 2, 29), utc(2000, 2, 29, 23, 59, 59)},
        {"a timestamp is one instant", second(2003, 7, 14, 18, 22, 5), utc(2003, 7, 14, 18, 22, 5),
         utc(2003, 7, 14, 18, 22, 5)},
    };
    for (const Case& c : cases) {
        const auto range = c.guess.range("UTC");
        EXPECT_EQ(range.start, c.start) << c.what;
        EXPECT_EQ(range.end, c.end) << c.what;
    }
}

// The middle is found in elapsed time, and the local day it falls on is then taken at noon. April
// 2005 in New York lasts 719 hours; half of that, 359.5 hours, ends at 23:30 winter time on the
// 15th, which the clock shows as 00:30 on the 16th.
TEST(DateGuess, ClockChangesMoveTheMiddleOfAPeriod) {
    struct Case {
        const char* what;
        DateGuess guess;
        const char* zone;
        int month;
        int day;
    };
    const std::vector<Case> cases = {
        // Spring loses an hour to the clock change, so its midpoint falls half
        // an hour after midnight of 15/16 April local time.
        {"spring, Berlin", season(1992, Season::spring), "Europe/Berlin", 4, 16},
        {"spring, New York", season(2021, Season::spring), "America/New_York", 4, 16},
        {"spring, Kolkata (no clock change)", season(2021, Season::spring), "Asia/Kolkata", 4, 15},
        // Clocks went forward on 3 April 2005 in New York, in April's first half.
        {"April 2005, New York", month(2005, 4), "America/New_York", 4, 16},
        // In Berlin they went forward in March, so April is whole.
        {"April 2005, Berlin", month(2005, 4), "Europe/Berlin", 4, 15},
        {"summer, Berlin", season(1992, Season::summer), "Europe/Berlin", 7, 16},
    };
    for (const Case& c : cases) {
        // Read back in the same zone, since noon is meant on the local clock and its UTC hour
        // varies with the offset.
        const auto clock = wallClock(c.guess.date(c.zone), c.zone);
        EXPECT_EQ(clock.month, c.month) << c.what;
        EXPECT_EQ(clock.day, c.day) << c.what;
        EXPECT_EQ(clock.hour, 12) << c.what;
        EXPECT_EQ(clock.minute, 0) << c.what;
        EXPECT_EQ(clock.second, 0) << c.what;
    }
}

TEST(DateGuess, RangesFollowTheZonesClock) {
    // The day the clocks go forward in Berlin is 23 hours long.
    const auto changeDay = day(2021, 3, 28).range("Europe/Berlin");
    // Midnight comes before the change, when Berlin is still one hour ahead of UTC.
    EXPECT_EQ(changeDay.start, utc(2021, 3, 27, 23));
    // One less than 23 hours, because the end is the last second of the day and not the start of
    // the next.
    EXPECT_EQ(changeDay.end - changeDay.start, 23 * 3600 - 1);
    // Half-hour zones and half-hour clock changes.
    EXPECT_EQ(month(2021, 1).range("Asia/Kolkata").start, utc(2020, 12, 31, 18, 30));
    const auto lordHowe = day(2021, 4, 4).range("Australia/Lord_Howe");
    // The clocks go back by half an hour, so this day lasts 24.5 hours.
    EXPECT_EQ(lordHowe.end - lordHowe.start, 24 * 3600 + 1800 - 1);
    // A day stands for noon local time.
    EXPECT_EQ(day(2021, 3, 28).date("America/New_York"), utc(2021, 3, 28, 16));
}

TEST(DateGuess, NoteAndApproximation) {
    for (Precision p : DateGuess::allPrecisions) {
        const DateGuess g = guess(1992, p, "May 1992");
        // The line runs between day and month: a day counts as exact although its hour is unknown.
        // A note exists just for the approximate precisions, so the two results must change
        // together.
        const bool approximate = p != Precision::second && p != Precision::day;
        EXPECT_EQ(g.isApproximate(), approximate) << qm::rawValue(p);
        if (approximate) {
            EXPECT_EQ(g.note(), "Approximate date: May 1992") << qm::rawValue(p);
        } else {
            EXPECT_FALSE(g.note()) << qm::rawValue(p);
        }
    }
}

// Precisions are ordered from finest to coarsest, so "less than" means more precise.
TEST(DateGuess, PrecisionOrderAndRawValues) {
    EXPECT_TRUE(Precision::day < Precision::month);
    EXPECT_TRUE(Precision::season < Precision::year);
    EXPECT_FALSE(Precision::decade < Precision::year);
    EXPECT_TRUE(Precision::decade >= Precision::year);

    // Paired by position with allPrecisions, so both must keep the same order. JSON holds these
    // raw values; renaming one would make JSON written earlier unreadable.
    const std::vector<std::string> precisions = {"second", "day",  "month",
                                                 "season", "year", "decade"};
    for (std::size_t i = 0; i < precisions.size(); ++i) {
        EXPECT_EQ(qm::rawValue(DateGuess::allPrecisions[i]), precisions[i]);
        EXPECT_EQ(qm::precisionFromRawValue(precisions[i]), DateGuess::allPrecisions[i]);
    }
    const std::vector<std::pair<std::string, std::string>> seasons = {
        {"spring", "Spring"}, {"summer", "Summer"}, {"fall", "Fall"}, {"winter", "Winter"}};
    for (std::size_t i = 0; i < seasons.size(); ++i) {
        EXPECT_EQ(qm::rawValue(DateGuess::allSeasons[i]), seasons[i].first);
        EXPECT_EQ(qm::title(DateGuess::allSeasons[i]), seasons[i].second);
        EXPECT_EQ(qm::seasonFromRawValue(seasons[i].first), DateGuess::allSeasons[i]);
    }
    // Raw values are compared exactly.
    EXPECT_FALSE(qm::precisionFromRawValue("Day"));
    // No synonym for fall is accepted, and the JSON reader refuses it as well.
    EXPECT_FALSE(qm::seasonFromRawValue("autumn"));
    EXPECT_FALSE(qm::seasonFromRawValue(""));
}

TEST(DateGuess, EqualityAndHashCoverTheLabel) {
    const DateGuess a = day(1987, 12, 25);
    DateGuess b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DateGuess>{}(a), std::hash<DateGuess>{}(b));
    b.label = "Christmas 1987";
    EXPECT_NE(a, b);
    // Unequal values may in principle share a hash. This checks that the label feeds into it, and
    // would also fail on a chance collision.
    EXPECT_NE(std::hash<DateGuess>{}(a), std::hash<DateGuess>{}(b));
    // An absent field differs from a present zero.
    DateGuess c = a;
    // Midnight is a known hour, so it must not be taken for an unknown one.
    c.hour = 0;
    EXPECT_NE(a, c);
    EXPECT_NE(std::hash<DateGuess>{}(a), std::hash<DateGuess>{}(c));
}

TEST(DateGuess, JsonWritesPresentFieldsOnly) {
    DateGuess summer = season(1992, Season::summer);
    summer.label = "Summer 1992";
    const nlohmann::json json = summer;
    // Compared as parsed values, so the order of keys does not matter. Absent fields must be left
    // out altogether; a null in their place would fail here.
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"year":1992,"season":"summer","precision":"season","label":"Summer 1992"})"));

    const DateGuess full = second(2003, 7, 14, 18, 22, 5);
    const nlohmann::json fullJson = full;
    EXPECT_EQ(fullJson, nlohmann::json::parse(R"({"year":2003,"month":7,"day":14,"hour":18,
        "minute":22,"second":5,"precision":"second","label":"label"})"));

    // Equality covers the label and the absent fields, so this round trip shows that nothing is
    // lost or filled in.
    for (const DateGuess& g : {summer, full, guess(1980, Precision::decade, "1980s")}) {
        EXPECT_EQ(nlohmann::json(g).get<DateGuess>(), g);
    }
}

TEST(DateGuess, JsonReadingRefusesBadInput) {
    // A plain get<int>() in nlohmann::json would cut 1985.5 down to 1985 and squeeze 99999999999
    // into an int without an error, so those rows need a range and type check in the reader
    // itself.
    const std::vector<const char*> bad = {
        R"({"precision":"year","label":"1985"})",                  // no year
        R"({"year":1985,"label":"1985"})",                         // no precision
        R"({"year":1985,"precision":"year"})",                     // no label
        R"({"year":1985,"precision":"Year","label":"1985"})",      // unknown precision
        R"({"year":1985,"precision":"season","season":"autumn","label":"x"})",
        R"({"year":"1985","precision":"year","label":"1985"})",    // year as text
        R"({"year":1985.5,"precision":"year","label":"1985"})",
        R"({"year":99999999999,"precision":"year","label":"x"})",  // does not fit
        R"({"year":1985,"month":-99999999999,"precision":"year","label":"x"})",
        R"([1985])",
    };
    // Parsing happens inside the check, and a syntax error is an nlohmann exception too. A row
    // with broken JSON would therefore pass without reaching the DateGuess reader, so keep the
    // rows well formed.
    for (const char* text : bad) {
        EXPECT_THROW((void)nlohmann::json::parse(text).get<DateGuess>(), nlohmann::json::exception)
            << text;
    }
    // Missing optional fields read as absent.
    const auto read =
        nlohmann::json::parse(R"({"year":1985,"precision":"year","label":"1985"})").get<DateGuess>();
    EXPECT_EQ(read, guess(1985, Precision::year, "1985"));
}

TEST(DateGuess, ExactGuessOfAnInstant) {
    // 18:22:05 in Kolkata is 12:52:05 UTC.
    const DateGuess g = DateGuess::exact(utc(2003, 7, 14, 12, 52, 5), "Asia/Kolkata");
    // The fields and the label both hold the local time of the zone given. The empty value is the
    // season.
    EXPECT_EQ(g, (DateGuess{2003, 7, 14, 18, 22, 5, std::nullopt, Precision::second,
                            "2003-07-14 18:22:05"}));
    // A fraction of a second is dropped from the fields and the label.
    const DateGuess fraction = DateGuess::exact(utc(2003, 7, 14, 18, 22, 5) + 0.75, "UTC");
    EXPECT_EQ(fraction.second, 5);
    EXPECT_EQ(fraction.label, "2003-07-14 18:22:05");
    // The guess gives back the whole second, so an instant with a fraction does not survive the
    // round trip.
    EXPECT_EQ(fraction.date("UTC"), utc(2003, 7, 14, 18, 22, 5));
}

// The calendar gives no result for a year such as INT_MAX, yet range() and date() have no way here
// to report failure. They must return finite instants with the start not after the end, whatever
// the fields; which instants these are is left open.
TEST(DateGuess, FieldsThatFormNoDateStillGiveAnAnswer) {
    std::vector<DateGuess> odd;
    for (int year : {INT_MIN, -1, 0, 1, 9999, 100000, INT_MAX}) {
        for (Precision p : DateGuess::allPrecisions) {
            DateGuess g = guess(year, p);
            g.month = 13;
            g.day = 0;
            g.hour = 99;
            g.minute = -1;
            g.second = INT_MAX;
            g.season = Season::winter;
            odd.push_back(g);
            // The time fields set above stay in place, so this second guess adds an extreme month
            // and day to them.
            g.month = INT_MIN;
            g.day = INT_MAX;
            odd.push_back(g);
        }
    }
    for (const DateGuess& g : odd) {
        // The last zone does not exist; even then an answer is required.
        for (const char* zone : {"UTC", "Europe/Berlin", "No/Such_Zone"}) {
            const auto range = g.range(zone);
            const Instant date = g.date(zone);
            EXPECT_TRUE(std::isfinite(range.start) && std::isfinite(range.end) &&
                        std::isfinite(date));
            EXPECT_LE(range.start, range.end);
        }
    }
    // Out-of-range fields carry over: month 13 of 1999 is January 2000.
    EXPECT_EQ(month(1999, 13).date("UTC"), utc(2000, 1, 16, 12));
    // Day 0 is the day before the first, here 29 February because 2000 is a leap year.
    EXPECT_EQ(day(2000, 3, 0).date("UTC"), utc(2000, 2, 29, 12));
}

TEST(Brand, Name) { EXPECT_EQ(qm::Brand::name, "Quillmere"); }
