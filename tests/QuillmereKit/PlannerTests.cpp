/*
 * Checks how a list of photos and a chosen way of dating them turn into one outcome per photo,
 * either a planned date with its texts or a reason for skipping. The ways are an exact date, a
 * range, a shift, the date in a name and an approximate date; most tests run Planner::plan() over
 * a table of cases, while others call the one-at-a-time planner, the shift of a single photo or
 * the helpers directly. The rest covers the values that go in and come out: offsets, modes and
 * outcomes, with their arithmetic, equality, hashing and JSON. Photos are built in memory and
 * zones are named in each case, so neither files nor the machine's zone matter.
 */
#include "QuillmereKit/Planner.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/JsonCoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace qm {
namespace {

using Precision = DateGuess::Precision;

// Reads the fields as local time in the zone. value() throws when no instant comes back, so a
// mistyped zone or date cannot slip into an expected value.
Instant at(const ZoneId& zone, int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return Calendar::makeInstant({year, month, day, hour, minute, second}, zone).value();
}

// The way back from at(). Tests use it to check the clock on the wall apart from the seconds that
// have passed, since the two part company when clocks change.
Calendar::DateParts wall(Instant instant, const ZoneId& zone) { return Calendar::parts(instant, zone).value(); }

// Leaves the time of day unset. DateGuess::date() then picks a representative time, which the
// tests below expect to be 12:00 local time.
DateGuess dayGuess(int year, int month, int day, std::string label) {
    DateGuess guess;
    guess.year = year;
    guess.month = month;
    guess.day = day;
    guess.precision = Precision::day;
    guess.label = std::move(label);
    return guess;
}

// The precision has to be set after dayGuess(), which sets it to day. With the precision of a
// second, date() gives the exact time and the planner adds no steps to it.
DateGuess secondGuess(int year, int month, int day, int hour, int minute, int second, std::string label) {
    DateGuess guess = dayGuess(year, month, day, std::move(label));
    guess.hour = hour;
    guess.minute = minute;
    guess.second = second;
    guess.precision = Precision::second;
    return guess;
}

DateGuess monthGuess(int year, int month, std::string label) {
    DateGuess guess;
    guess.year = year;
    guess.month = month;
    guess.precision = Precision::month;
    guess.label = std::move(label);
    return guess;
}

// Several tests rely on its representative date, 16 July 1992 at 12:00 local time, which is also
// the date of a day guess for 16 July.
DateGuess summer1992() {
    DateGuess guess;
    guess.year = 1992;
    guess.season = DateGuess::Season::summer;
    guess.precision = Precision::season;
    guess.label = "Summer 1992";
    return guess;
}

// Sets only the dates guessed from the names. The photo's own dates stay empty, so a shift has
// nothing to start from until a test fills one in.
Photo photoNamed(std::optional<DateGuess> nameDate, std::optional<DateGuess> folderDate = std::nullopt) {
    Photo photo;
    photo.url = "/photos/scan.jpg";
    photo.nameDate = std::move(nameDate);
    photo.folderDate = std::move(folderDate);
    return photo;
}

// These photos carry no date at all, which is enough for the ways that do not look at the photo.
std::vector<Photo> somePhotos(std::size_t count) { return std::vector<Photo>(count, photoNamed(std::nullopt)); }

// A skipped photo is reported as a failure together with its reason, and an empty Planned is
// returned, so the test goes on without reading an absent value.
Planned changeOf(const PlanOutcome& outcome) {
    EXPECT_TRUE(outcome.planned().has_value()) << "skipped: " << outcome.skipReason().value_or("");
    return outcome.planned().value_or(Planned{});
}

// --- Step ---

TEST(PlannerStep, StepIsRoundedHalvesAwayFromZeroAndAtLeastOneSecond) {
    struct Case {
        double step;
        double seconds;
    };
    // Rounding comes first and the lower limit second: 2.5 becomes 3, 0.4 becomes 0 and then 1,
    // and -7 becomes 1. A step that is not a number also ends up as 1.
    const Case cases[] = {
        {5.0, 5},   {2.5, 3},       {1.49, 1},       {0.4, 1},   {0.0, 1},
        {-7.0, 1},  {-0.5, 1},      {3.5, 4},        {1.5, 2},
        {std::numeric_limits<double>::quiet_NaN(), 1},
        {-std::numeric_limits<double>::infinity(), 1},
    };
    const Instant d = at("UTC", 2003, 7, 14, 18, 22, 5);
    for (const auto& c : cases) {
        const auto outcomes = Planner::plan(somePhotos(3), FixMode::exact(d), "UTC", c.step);
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(changeOf(outcomes[1]).date - d, c.seconds) << "step " << c.step;
        // The step is rounded once and then multiplied. For 2.5 the third photo lies 2 * 3 = 6
        // seconds after the first; rounding each product would give 5.
        EXPECT_EQ(changeOf(outcomes[2]).date - d, 2 * c.seconds) << "step " << c.step;
    }
}

// The step has to be brought down to a finite number before it is multiplied. Zero times infinity
// is not a number, so otherwise even the first photo, at index 0, would lose its date.
TEST(PlannerStep, EndlessStepStaysFiniteAndKeepsTheFirstDate) {
    const Instant d = at("UTC", 2003, 7, 14);
    const auto outcomes =
        Planner::plan(somePhotos(2), FixMode::exact(d), "UTC", std::numeric_limits<double>::infinity());
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(changeOf(outcomes[0]).date, d);
    EXPECT_TRUE(std::isfinite(changeOf(outcomes[1]).date));
    EXPECT_GT(changeOf(outcomes[1]).date, d);
}

// A range works out its own spacing and a shift moves each photo from its own date, so steps of 1
// and 37 seconds must give equal plans.
TEST(PlannerStep, RangeAndShiftIgnoreTheStep) {
    const Instant start = at("UTC", 2000, 1, 1);
    Photo taken = photoNamed(std::nullopt);
    taken.taken = start;
    const std::vector<Photo> photos(3, taken);
    for (const FixMode& mode : {FixMode::range(start, start + 100), FixMode::shift(DateOffset{.hours = 1})}) {
        EXPECT_EQ(Planner::plan(photos, mode, "UTC", 1), Planner::plan(photos, mode, "UTC", 37.0));
    }
}

// --- The five ways ---

TEST(PlannerPlan, EmptyListGivesEmptyListForEveryWay) {
    const FixMode modes[] = {
        FixMode::exact(0),
        FixMode::range(0, 100),
        FixMode::shift(DateOffset{.days = 1}),
        FixMode::fromName(true),
        FixMode::approximate(summer1992()),
    };
    for (const auto& mode : modes) {
        // The index of the mode's variant names the failing case in the message.
        EXPECT_TRUE(Planner::plan({}, mode, "UTC", 5).empty()) << "case " << mode.value.index();
    }
}

// Photos planned one at a time as they are read: every way but the range,
// whose dates depend on how many photos there are. A run of names with the
// same date goes on from one call to the next, and a photo without one ends it.
TEST(PlannerOneByOne, RunsGoOnFromPhotoToPhotoAndTheRangeCannotBePlannedSo) {
    // make() returns nothing for a range instead of a planner that would have to guess the number
    // of photos.
    EXPECT_FALSE(Planner::OneByOne::make(FixMode::range(0, 100), "UTC", 5));
    auto planner = Planner::OneByOne::make(FixMode::fromName(false), "UTC", 5);
    ASSERT_TRUE(planner);
    const Photo named = photoNamed(dayGuess(1987, 7, 14, "1987-07-14"));
    const Photo unnamed = photoNamed(std::nullopt);
    const Instant base = named.nameDate->date("UTC");  // the day's representative time
    // The planner keeps its run between calls, so the order of these calls matters: base, base +
    // 5, a skip that ends the run, then base and base + 5 again.
    EXPECT_EQ(planner->next(named).planned()->date, base);
    EXPECT_EQ(planner->next(named).planned()->date, base + 5);
    EXPECT_EQ(planner->next(unnamed).skipReason(), "No date in the file name");
    EXPECT_EQ(planner->next(named).planned()->date, base);
    EXPECT_EQ(planner->next(named).planned()->date, base + 5);
}

// Photo i gets the chosen date plus i steps. No note or keyword is written, since the date counts
// as exact.
TEST(PlannerPlan, ExactGivesDatesOneStepApartWithSetDate) {
    const Instant d = at("Europe/Berlin", 2003, 7, 14, 18, 22, 5);
    const auto outcomes = Planner::plan(somePhotos(3), FixMode::exact(d), "Europe/Berlin", 5);
    ASSERT_EQ(outcomes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i], PlanOutcome::change({d + 5.0 * double(i), std::nullopt, std::nullopt, "Set date"}));
    }
}

TEST(PlannerPlan, ExactCountsEveryPhotoEvenOnesWithDates) {
    // The index is the position in the list, whatever the photo carries.
    std::vector<Photo> photos = somePhotos(3);
    // This photo has a taken date and a date in its name, and still gets 1000 + 1 * 2 = 1002,
    // while the one after it gets 1004.
    photos[1].taken = 12345;
    photos[1].nameDate = dayGuess(1999, 12, 31, "1999-12-31");
    const auto outcomes = Planner::plan(photos, FixMode::exact(1000), "UTC", 2);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(changeOf(outcomes[1]).date, 1002);
    EXPECT_EQ(changeOf(outcomes[2]).date, 1004);
}

TEST(PlannerPlan, RangeSpreadsAndNamesEachPosition) {
    struct Case {
        const char* name;
        Instant start;
        Instant end;
        std::size_t photos;
        std::vector<Instant> dates;
    };
    // The ends are put in order and rounded down before they are divided: 1010.7 to 1020.2 becomes
    // 1010 to 1020, with 1015 in the middle. From 0 to 10 with four photos the dates fall at 0,
    // 3.33, 6.67 and 10, each rounded down. Five photos in two seconds would be half a second
    // apart, so they are set one second apart instead and run past the end, up to 1004.
    const Case cases[] = {
        {"three over ten seconds", 1000, 1010, 3, {1000, 1005, 1010}},
        {"end before start is swapped", 1010, 1000, 3, {1000, 1005, 1010}},
        {"one photo gets the earlier instant", 1010.9, 1000.7, 1, {1000}},
        {"five over two seconds run past the end", 1000, 1002, 5, {1000, 1001, 1002, 1003, 1004}},
        {"fractional start rounds down", 1010.7, 1020.2, 3, {1010, 1015, 1020}},
        {"before 2001 rounds down in time", -10.3, -0.2, 2, {-11, -1}},
        {"start equal to end", 500, 500, 3, {500, 501, 502}},
        {"uneven division rounds down", 0, 10, 4, {0, 3, 6, 10}},
    };
    for (const auto& c : cases) {
        const auto outcomes = Planner::plan(somePhotos(c.photos), FixMode::range(c.start, c.end), "UTC", 5);
        ASSERT_EQ(outcomes.size(), c.photos) << c.name;
        for (std::size_t i = 0; i < c.photos; ++i) {
            // Positions are counted from 1 in the text, though the index starts at 0.
            const std::string source = "Range, " + std::to_string(i + 1) + " of " + std::to_string(c.photos);
            EXPECT_EQ(outcomes[i], PlanOutcome::change({c.dates[i], std::nullopt, std::nullopt, source}))
                << c.name << " #" << i;
        }
    }
}

// Twelve photos take the count to two digits, which the table above does not reach.
TEST(PlannerPlan, RangeSourceCountsInDecimal) {
    const auto outcomes = Planner::plan(somePhotos(12), FixMode::range(0, 3600), "UTC", 5);
    ASSERT_EQ(outcomes.size(), 12u);
    EXPECT_EQ(changeOf(outcomes[1]).source, "Range, 2 of 12");
    EXPECT_EQ(changeOf(outcomes[11]).source, "Range, 12 of 12");
}

TEST(PlannerPlan, RangeIsEvenOnTheTimeLineAcrossAHalfHourClockChange) {
    // Lord Howe Island moves its clocks from 02:00 to 02:30 on 6 October 2024:
    // 01:00 to 04:00 local time is two and a half hours, so the middle of
    // three photos falls 75 minutes after the start, at 02:45 summer time.
    const ZoneId zone = "Australia/Lord_Howe";
    const Instant start = at(zone, 2024, 10, 6, 1, 0, 0);
    const Instant end = at(zone, 2024, 10, 6, 4, 0, 0);
    // Makes sure that the zone data knows this clock change. Without it the three hours on the
    // clock would be 10800 seconds and the checks below would test nothing special.
    ASSERT_EQ(end - start, 9000);
    const auto outcomes = Planner::plan(somePhotos(3), FixMode::range(start, end), zone, 5);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(changeOf(outcomes[1]).date, start + 4500);
    // 75 minutes after 01:00 would be 02:15 on the old clock; the jump of 30 minutes makes it
    // 02:45.
    EXPECT_EQ(wall(changeOf(outcomes[1]).date, zone), (Calendar::DateParts{2024, 10, 6, 2, 45, 0}));
    EXPECT_EQ(changeOf(outcomes[2]).date, end);
}

TEST(PlannerPlan, ApproximateGivesRepresentativeDateNoteAndKeyword) {
    // The representative date is 12:00 local time in the zone handed in.
    const ZoneId zone = "Asia/Kolkata";
    const DateGuess guess = summer1992();
    // The step of 2.5 is rounded to 3 here too, which is why the loop below multiplies by 3.0.
    const auto outcomes = Planner::plan(somePhotos(3), FixMode::approximate(guess), zone, 2.5);
    ASSERT_EQ(outcomes.size(), 3u);
    const Instant base = at(zone, 1992, 7, 16, 12, 0, 0);
    // Checks the expected base itself: 12:00 in Kolkata, at UTC+5:30, is 06:30 UTC.
    EXPECT_EQ(base, at("UTC", 1992, 7, 16, 6, 30, 0));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i], PlanOutcome::change({base + 3.0 * double(i), "Approximate date: Summer 1992",
                                                    "Summer 1992", "About Summer 1992"}));
    }
}

// When the user states a date as approximate, note and keyword are written whatever its precision.
// That differs from dates found in names, where a day or a second gets neither.
TEST(PlannerPlan, ApproximateKeepsNoteAndKeywordForFinePrecisions) {
    const DateGuess guesses[] = {
        dayGuess(1999, 12, 31, "1999-12-31"),
        secondGuess(2003, 7, 14, 18, 22, 5, "2003-07-14 18:22:05"),
    };
    for (const auto& guess : guesses) {
        const auto outcomes = Planner::plan(somePhotos(1), FixMode::approximate(guess), "UTC", 5);
        ASSERT_EQ(outcomes.size(), 1u);
        const Planned planned = changeOf(outcomes[0]);
        EXPECT_EQ(planned.date, guess.date("UTC"));
        EXPECT_EQ(planned.note, "Approximate date: " + guess.label);
        EXPECT_EQ(planned.keyword, guess.label);
        EXPECT_EQ(planned.source, "About " + guess.label);
    }
}

// --- The name way ---

struct NameCase {
    const char* name;
    // Passed to FixMode::fromName(). When it is false, a folder guess must be ignored even if the
    // name has none.
    bool useFolder;
    std::vector<Photo> photos;
    // Per photo: seconds after `anchor`, or a skip reason.
    std::vector<std::variant<double, std::string>> expected;
    // The instant from which the numbers in expected are counted. It is 0 and has no effect in the
    // rows where every photo is skipped.
    Instant anchor;
};

// A run is a row of neighbours with the same base date, and a photo's place in it gives the number
// of steps to add. A photo without a date, or with another base date, ends the run, so the next
// one starts at 0 again even if its date was seen earlier in the list.
TEST(PlannerFromName, RunsOfEqualBaseDatesAreSteppedAndBrokenByGapsAndChanges) {
    const ZoneId zone = "Europe/Berlin";
    const DateGuess day = dayGuess(1999, 12, 31, "1999-12-31");
    const DateGuess otherDay = dayGuess(2000, 1, 1, "2000-01-01");
    const DateGuess stamp = secondGuess(2003, 7, 14, 18, 22, 5, "2003-07-14 18:22:05");
    // An exact time that falls on the representative time of the day guess above. Both have the
    // same base date and so belong to one run.
    const DateGuess noonStamp = secondGuess(1999, 12, 31, 12, 0, 0, "1999-12-31 12:00:00");
    // The same idea for names and folders: this day's noon is also the representative date of
    // Summer 1992.
    const DateGuess july16 = dayGuess(1992, 7, 16, "1992-07-16");
    const Instant noon = at(zone, 1999, 12, 31, 12);
    const Instant nextNoon = at(zone, 2000, 1, 1, 12);
    const Instant stampAt = at(zone, 2003, 7, 14, 18, 22, 5);
    const Instant july16Noon = at(zone, 1992, 7, 16, 12);
    const std::string noName = "No date in the file name";

    // Photos with an exact time keep it unchanged but still count. In the row with two noon stamps
    // and a day guess, the third photo is at index 2 of the run and gets 2 * 5 = 10 seconds,
    // although the two before it got none.
    const NameCase cases[] = {
        {"same day three times", false,
         {photoNamed(day), photoNamed(day), photoNamed(day)}, {0.0, 5.0, 10.0}, noon},
        {"a photo without a date ends the run", false,
         {photoNamed(day), photoNamed(std::nullopt), photoNamed(day)}, {0.0, noName, 0.0}, noon},
        {"a different base date ends the run", false,
         {photoNamed(day), photoNamed(otherDay), photoNamed(day)}, {0.0, nextNoon - noon, 0.0}, noon},
        {"the same exact timestamp is kept for all", false,
         {photoNamed(stamp), photoNamed(stamp)}, {0.0, 0.0}, stampAt},
        {"the run is counted through exact timestamps", false,
         {photoNamed(noonStamp), photoNamed(noonStamp), photoNamed(day)}, {0.0, 0.0, 10.0}, noon},
        {"a run may mix name and folder guesses with equal base dates", true,
         {photoNamed(july16), photoNamed(std::nullopt, summer1992())}, {0.0, 5.0}, july16Noon},
        {"the name is preferred to the folder", true,
         {photoNamed(day, summer1992())}, {0.0}, noon},
        {"a folder date is not used unless allowed", false,
         {photoNamed(std::nullopt, summer1992())}, {noName}, 0},
        {"no date anywhere with folders allowed", true,
         {photoNamed(std::nullopt)}, {std::string("No date in the file or folder name")}, 0},
    };
    for (const auto& c : cases) {
        const auto outcomes = Planner::plan(c.photos, FixMode::fromName(c.useFolder), zone, 5);
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(outcomes.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            // A number in the table is an offset from the anchor and stands for a planned photo; a
            // text is the reason expected for a skip.
            if (const auto* offset = std::get_if<double>(&c.expected[i])) {
                ASSERT_TRUE(outcomes[i].planned()) << c.name << " #" << i;
                EXPECT_EQ(outcomes[i].planned()->date, c.anchor + *offset) << c.name << " #" << i;
            } else {
                EXPECT_EQ(outcomes[i], PlanOutcome::skip(std::get<std::string>(c.expected[i])))
                    << c.name << " #" << i;
            }
        }
    }
}

// A month or a season is coarse enough to be marked as approximate, with a note and a keyword; a
// day or a second is not. Whether the guess came from the name or the folder changes only the
// source text.
TEST(PlannerFromName, TextsFollowPrecisionAndWhereTheGuessCameFrom) {
    struct Case {
        Photo photo;
        std::optional<std::string> note;
        std::optional<std::string> keyword;
        std::string source;
    };
    const Case cases[] = {
        {photoNamed(dayGuess(1987, 6, 14, "1987-06-14")), std::nullopt, std::nullopt, "From name: 1987-06-14"},
        {photoNamed(secondGuess(2003, 7, 14, 18, 22, 5, "2003-07-14 18:22:05")), std::nullopt, std::nullopt,
         "From name: 2003-07-14 18:22:05"},
        {photoNamed(monthGuess(1992, 5, "May 1992")), "Approximate date: May 1992", "May 1992",
         "From name: May 1992"},
        {photoNamed(std::nullopt, summer1992()), "Approximate date: Summer 1992", "Summer 1992",
         "From folder: Summer 1992"},
        {photoNamed(std::nullopt, dayGuess(1987, 6, 14, "1987-06-14")), std::nullopt, std::nullopt,
         "From folder: 1987-06-14"},
    };
    for (const auto& c : cases) {
        // Each photo is planned in a list of its own, so no run forms and no step is added.
        const auto outcomes = Planner::plan(std::vector<Photo>{c.photo}, FixMode::fromName(true), "UTC", 5);
        ASSERT_EQ(outcomes.size(), 1u);
        const Planned planned = changeOf(outcomes[0]);
        EXPECT_EQ(planned.note, c.note) << c.source;
        EXPECT_EQ(planned.keyword, c.keyword) << c.source;
        EXPECT_EQ(planned.source, c.source);
    }
}

// Two photos with the same day, and a step of 2.5 that must act as 3, not as 2 or 2.5.
TEST(PlannerFromName, StepIsRoundedAsForTheOtherWays) {
    const DateGuess day = dayGuess(1999, 12, 31, "1999-12-31");
    const auto outcomes = Planner::plan(std::vector<Photo>{photoNamed(day), photoNamed(day)}, FixMode::fromName(false),
                                        "UTC", 2.5);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(changeOf(outcomes[1]).date - changeOf(outcomes[0]).date, 3);
}

// --- Shift ---

TEST(PlannerShift, CalendarUnitsKeepTheWallClockAndClockUnitsAreElapsedTime) {
    // Each row states both the local time to land on and the seconds that really pass, because a
    // clock change makes the two differ.
    struct Case {
        const char* name;
        ZoneId zone;
        Calendar::DateParts from;
        DateOffset offset;
        Calendar::DateParts to;
        double elapsed;
    };
    // Years and days move the date and keep the time on the clock, while hours, minutes and
    // seconds are added as elapsed time. Over Berlin's spring change one day is therefore 23 hours
    // and stays at 12:00, while 24 hours end at 13:00. 29 February falls back to the 28th in a
    // year without it. In the combined row, 29 February 2000 at 23:00 goes to 28 February 2001,
    // then to 1 March, and one hour, minute and second later it is 2 March at 00:01:01.
    const Case cases[] = {
        {"Berlin spring change, a day later", "Europe/Berlin", {2024, 3, 30, 12, 0, 0}, {.days = 1},
         {2024, 3, 31, 12, 0, 0}, 23 * 3600},
        {"Berlin autumn change, a day earlier", "Europe/Berlin", {2024, 10, 27, 12, 0, 0},
         {.days = 1, .earlier = true}, {2024, 10, 26, 12, 0, 0}, -25 * 3600},
        {"New York autumn change, a day later", "America/New_York", {2024, 11, 2, 9, 30, 0}, {.days = 1},
         {2024, 11, 3, 9, 30, 0}, 25 * 3600},
        {"New York spring change, a week earlier", "America/New_York", {2024, 3, 14, 18, 0, 0},
         {.days = 7, .earlier = true}, {2024, 3, 7, 18, 0, 0}, -(7 * 24 - 1) * 3600},
        {"Lord Howe half-hour change, a day later", "Australia/Lord_Howe", {2024, 10, 5, 12, 0, 0}, {.days = 1},
         {2024, 10, 6, 12, 0, 0}, 23.5 * 3600},
        {"Berlin spring change, 24 hours later", "Europe/Berlin", {2024, 3, 30, 12, 0, 0}, {.hours = 24},
         {2024, 3, 31, 13, 0, 0}, 24 * 3600},
        {"Berlin spring change, an hour across the gap", "Europe/Berlin", {2024, 3, 31, 1, 30, 0}, {.hours = 1},
         {2024, 3, 31, 3, 30, 0}, 3600},
        {"29 February plus one year", "UTC", {2000, 2, 29, 10, 0, 0}, {.years = 1}, {2001, 2, 28, 10, 0, 0},
         365 * 86400},
        {"29 February minus one year", "Europe/Berlin", {2000, 2, 29, 10, 0, 0}, {.years = 1, .earlier = true},
         {1999, 2, 28, 10, 0, 0}, -366 * 86400},
        {"29 February plus four years", "America/New_York", {2000, 2, 29, 10, 0, 0}, {.years = 4},
         {2004, 2, 29, 10, 0, 0}, (4 * 365 + 1) * 86400},
        {"years then days then clock", "UTC", {2000, 2, 29, 23, 0, 0},
         {.years = 1, .days = 1, .hours = 1, .minutes = 1, .seconds = 1}, {2001, 3, 2, 0, 1, 1},
         (365 + 1) * 86400 + 3661},
        {"Kolkata, no clock changes", "Asia/Kolkata", {1992, 7, 16, 12, 0, 0}, {.days = 2, .hours = 2, .minutes = 30},
         {1992, 7, 18, 14, 30, 0}, 2 * 86400 + 9000},
        {"a negative amount with earlier set goes forward", "UTC", {2000, 1, 1, 0, 0, 0},
         {.hours = -2, .earlier = true}, {2000, 1, 1, 2, 0, 0}, 7200},
    };
    for (const auto& c : cases) {
        const Instant from = Calendar::makeInstant(c.from, c.zone).value();
        const Instant moved = c.offset.apply(from, c.zone);
        EXPECT_EQ(wall(moved, c.zone), c.to) << c.name;
        EXPECT_EQ(moved - from, c.elapsed) << c.name;
    }
}

// The day in question has only 23 hours, so the date really goes through the calendar, and the
// quarter of a second must come out of that unharmed.
TEST(PlannerShift, KeepsFractionOfASecond) {
    const Instant from = at("Europe/Berlin", 2024, 3, 30, 12) + 0.25;
    EXPECT_EQ(DateOffset{.days = 1}.apply(from, "Europe/Berlin"), at("Europe/Berlin", 2024, 3, 31, 12) + 0.25);
}

// These amounts lead out of the calendar or out of the 64-bit range. The smallest 64-bit number
// cannot even be negated, as the earlier flag would ask for. The offset then does nothing at all,
// so a date is never moved only part of the way.
TEST(PlannerShift, UnusableOffsetLeavesTheInstantUnchanged) {
    const Instant from = at("UTC", 2000, 1, 1);
    const DateOffset offsets[] = {
        {.years = 1'000'000'000'000},
        {.days = std::numeric_limits<std::int64_t>::max()},
        {.seconds = std::numeric_limits<std::int64_t>::min(), .earlier = true},
    };
    for (const auto& offset : offsets) EXPECT_EQ(offset.apply(from, "UTC"), from) << offset.summary();
}

TEST(PlannerShift, BaseDateAndItsWordComeFromTheFirstPresentDate) {
    struct Case {
        const char* name;
        std::optional<Instant> taken;
        std::optional<Instant> sidecar;
        std::optional<Instant> digitized;
        std::optional<Instant> created;
        std::optional<Instant> modified;
        std::optional<Instant> base;
        const char* word;
    };
    // Taken and sidecar dates are both called the photo date, a digitized date is the scan date
    // and a creation date the file date. The modification date is no base, even when it is the
    // only date there is.
    const Case cases[] = {
        {"all dates", 100, 200, 300, 400, 500, 100, "photo date"},
        {"sidecar before digitized", std::nullopt, 200, 300, 400, 500, 200, "photo date"},
        {"digitized only", std::nullopt, std::nullopt, 300, std::nullopt, std::nullopt, 300, "scan date"},
        {"digitized and file dates", std::nullopt, std::nullopt, 300, 400, 500, 300, "scan date"},
        {"file dates only", std::nullopt, std::nullopt, std::nullopt, 400, 500, 400, "file date"},
        {"modification date alone is not used", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 500,
         std::nullopt, nullptr},
        {"no date", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr},
    };
    const DateOffset hour{.hours = 1};
    for (const auto& c : cases) {
        // Each photo also has a date in its name. The last rows are still skipped, which shows
        // that a shift does not fall back on the name.
        Photo photo = photoNamed(dayGuess(1999, 12, 31, "1999-12-31"));
        photo.taken = c.taken;
        photo.sidecarDate = c.sidecar;
        photo.digitized = c.digitized;
        photo.created = c.created;
        photo.modified = c.modified;
        const PlanOutcome outcome = Planner::shiftPhoto(photo, hour, "UTC");
        if (!c.base) {
            EXPECT_EQ(outcome, PlanOutcome::skip("No date to shift")) << c.name;
            continue;
        }
        EXPECT_EQ(outcome, PlanOutcome::change({*c.base + 3600, std::nullopt, std::nullopt,
                                                std::string("Shifted +1 hour from its ") + c.word}))
            << c.name;
    }
}

TEST(PlannerShift, ARawPhotoShiftsFromItsSidecarDate) {
    // The camera's date stays in the RAW file; the sidecar holds the date
    // written for it, so a second shift starts where the first one ended.
    Photo photo = photoNamed(dayGuess(1999, 12, 31, "1999-12-31"));
    photo.url = "/photos/IMG_1.CR2";
    photo.kind = PhotoKind::raw;
    // This value stays at 100 throughout. If the shift started from it each time, every round
    // would give 3700 instead of going on to 7300 and 10900.
    photo.taken = 100;
    const DateOffset hour{.hours = 1};
    for (const Instant expected : {3700.0, 7300.0, 10900.0}) {
        const PlanOutcome outcome = Planner::shiftPhoto(photo, hour, "UTC");
        ASSERT_EQ(outcome, PlanOutcome::change({expected, std::nullopt, std::nullopt,
                                                "Shifted +1 hour from its photo date"}));
        photo.sidecarDate = expected;  // what reading the written sidecar gives
        EXPECT_EQ(photo.currentDate(), expected);
    }
    // Any other kind keeps its taken date first.
    photo.kind = PhotoKind::jpeg;
    // The sidecar date is still 10900 from the last round, yet the result is 100 + 3600, counted
    // from the taken date.
    EXPECT_EQ(Planner::shiftPhoto(photo, hour, "UTC"),
              PlanOutcome::change({3700, std::nullopt, std::nullopt, "Shifted +1 hour from its photo date"}));
}

TEST(PlannerShift, PlanShiftsEachPhotoInTheGivenZone) {
    std::vector<Photo> photos = somePhotos(3);
    // Two calendar days across the autumn change lead to 4 November at 09:30, and three hours more
    // to 12:30.
    photos[0].taken = at("America/New_York", 2024, 11, 2, 9, 30);
    // Two days across the spring change lead to 11 March at 23:00, and three hours more go past
    // midnight to 12 March at 02:00.
    photos[2].digitized = at("America/New_York", 2024, 3, 9, 23, 0);
    const DateOffset offset{.days = 2, .hours = 3};
    const auto outcomes = Planner::plan(photos, FixMode::shift(offset), "America/New_York", 5);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], PlanOutcome::change({at("America/New_York", 2024, 11, 4, 12, 30), std::nullopt,
                                                std::nullopt, "Shifted +2 days 3 hours from its photo date"}));
    EXPECT_EQ(outcomes[1], PlanOutcome::skip("No date to shift"));
    EXPECT_EQ(outcomes[2], PlanOutcome::change({at("America/New_York", 2024, 3, 12, 2, 0), std::nullopt,
                                                std::nullopt, "Shifted +2 days 3 hours from its scan date"}));
}

// An offset of zero is still a planned change with the photo's own date, not a skip. The half
// second stays, and the earlier flag has no effect on the text.
TEST(PlannerShift, ZeroOffsetSaysNoChange) {
    Photo photo = photoNamed(std::nullopt);
    photo.taken = 1234.5;
    EXPECT_EQ(Planner::shiftPhoto(photo, DateOffset{.earlier = true}, "UTC"),
              PlanOutcome::change({1234.5, std::nullopt, std::nullopt, "Shifted No change from its photo date"}));
}

// --- Offsets ---

TEST(DateOffsetSummary, PartsInOrderWithSignAndPlurals) {
    struct Case {
        DateOffset offset;
        const char* text;
    };
    // Parts that are zero are left out, and nothing is carried over, so 400 days do not turn into
    // a year. The sign stands once in front and comes from the earlier flag alone, as the row with
    // -1 hours shows: it reads "+-1 hours", with the plural for any number other than 1. The minus
    // is the character U+2212, not a hyphen.
    const Case cases[] = {
        {{.hours = 1}, "+1 hour"},
        {{.days = 2, .hours = 3, .earlier = true}, "\u22122 days 3 hours"},
        {{.years = 1, .days = 1, .hours = 1, .minutes = 1, .seconds = 1}, "+1 year 1 day 1 hour 1 minute 1 second"},
        {{.years = 2, .minutes = 30}, "+2 years 30 minutes"},
        {{.seconds = 45, .earlier = true}, "\u221245 seconds"},
        {{.days = 400}, "+400 days"},
        {{}, "No change"},
        {{.earlier = true}, "No change"},
        {{.hours = -1}, "+-1 hours"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.offset.summary(), c.text);
}

TEST(DateOffsetBetween, RoundsHalvesAwayFromZeroAndSplitsWithoutYears) {
    struct Case {
        const char* name;
        double difference;
        DateOffset offset;
    };
    // The difference is rounded to whole seconds before it is split and before its direction is
    // set. So 59.5 seconds become 60 and then one minute, and -0.4 seconds become a plain zero
    // without the earlier flag. Days are the largest unit, because a year has no fixed length.
    const Case cases[] = {
        {"1.5 s", 1.5, {.seconds = 2}},
        {"-1.5 s", -1.5, {.seconds = 2, .earlier = true}},
        {"-0.4 s", -0.4, {}},
        {"0.49 s", 0.49, {}},
        {"400 days", 400 * 86400.0, {.days = 400}},
        {"1 day 1 hour 1 minute 1 second", 86400 + 3661, {.days = 1, .hours = 1, .minutes = 1, .seconds = 1}},
        {"-2 days 3 hours", -(2 * 86400 + 3 * 3600), {.days = 2, .hours = 3, .earlier = true}},
        {"59.5 s", 59.5, {.minutes = 1}},
    };
    const Instant from = at("UTC", 2003, 7, 14, 18, 22, 5);
    for (const auto& c : cases) EXPECT_EQ(DateOffset::between(from, from + c.difference), c.offset) << c.name;
}

// Neither value can be converted to an integer as it is. A difference that is not a number counts
// as no offset, and an endless one must keep its direction, with a number of days that has not
// wrapped round to a negative one.
TEST(DateOffsetBetween, DifferencesThatAreNoNumberOfSecondsDoNotWrap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(DateOffset::between(0, nan), DateOffset{});
    const DateOffset huge = DateOffset::between(inf, 0);
    EXPECT_TRUE(huge.earlier);
    EXPECT_GT(huge.days, 0);
}

// The way back is exact in UTC because every day there has 86400 seconds. In a zone with clock
// changes, the days of the offset would keep the clock time and could miss the target by the size
// of the change. The first target, 90061 seconds on, is 1 day, 1 hour, 1 minute and 1 second.
TEST(DateOffsetBetween, AppliedInUtcLeadsBackToTheTarget) {
    const Instant from = at("UTC", 1999, 12, 31, 23, 59, 58);
    for (const Instant to : {from + 90061.0, from - 3 * 86400.0 - 7, from + 400 * 86400.0}) {
        EXPECT_EQ(DateOffset::between(from, to).apply(from, "UTC"), to);
    }
}

// A zero offset marked as earlier moves nothing, yet it is a different value. Code that asks
// whether there is anything to do has to call isZero() and not compare with DateOffset{}.
TEST(DateOffsetValue, IsZeroIgnoresEarlierButEqualityDoesNot) {
    EXPECT_TRUE(DateOffset{}.isZero());
    EXPECT_TRUE(DateOffset{.earlier = true}.isZero());
    EXPECT_FALSE(DateOffset{.seconds = 1}.isZero());
    EXPECT_FALSE(DateOffset{.years = -1}.isZero());
    EXPECT_NE(DateOffset{}, DateOffset{.earlier = true});
    EXPECT_EQ((DateOffset{1, 2, 3, 4, 5, true}), (DateOffset{1, 2, 3, 4, 5, true}));
}

TEST(DateOffsetValue, JsonHasAllSixKeysAndRequiresThem) {
    const DateOffset offset{.years = 1, .days = 2, .hours = 3, .minutes = 4, .seconds = 5, .earlier = true};
    const nlohmann::json json = offset;
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"years":1,"days":2,"hours":3,"minutes":4,"seconds":5,"earlier":true})"));
    // Zeros and false are written too, since reading asks for every key.
    EXPECT_EQ(nlohmann::json(DateOffset{}).size(), 6u);
    EXPECT_EQ(json.get<DateOffset>(), offset);
    EXPECT_EQ(nlohmann::json::parse(R"({"years":0,"days":-3,"hours":0,"minutes":0,"seconds":0,"earlier":false})")
                  .get<DateOffset>(),
              DateOffset{.days = -3});

    // In order: years absent, earlier absent, a fraction, a text, a number in place of true or
    // false, a number beyond the signed 64-bit range, and a list. The large number matters because
    // the JSON library's plain conversion would turn it into -1 without an error.
    const char* bad[] = {
        R"({"days":2,"hours":3,"minutes":4,"seconds":5,"earlier":true})",
        R"({"years":1,"days":2,"hours":3,"minutes":4,"seconds":5})",
        R"({"years":1.5,"days":2,"hours":3,"minutes":4,"seconds":5,"earlier":true})",
        R"({"years":"1","days":2,"hours":3,"minutes":4,"seconds":5,"earlier":true})",
        R"({"years":1,"days":2,"hours":3,"minutes":4,"seconds":5,"earlier":1})",
        R"({"years":18446744073709551615,"days":2,"hours":3,"minutes":4,"seconds":5,"earlier":true})",
        R"([1,2,3,4,5,true])",
    };
    for (const char* text : bad) {
        EXPECT_THROW((void)nlohmann::json::parse(text).get<DateOffset>(), JsonDecodeError) << text;
    }
}

// --- Values of the plan ---

TEST(PlannedValue, JsonWritesNoteAndKeywordOnlyWhenPresent) {
    // The fields stand in the order date, note, keyword, source. The two optional ones are left
    // out of the JSON when empty, not written as null.
    const Planned bare{12.5, std::nullopt, std::nullopt, "Set date"};
    const nlohmann::json bareJson = bare;
    EXPECT_EQ(bareJson, nlohmann::json::parse(R"({"date":12.5,"source":"Set date"})"));
    EXPECT_EQ(bareJson.get<Planned>(), bare);

    const Planned full{-100, "Approximate date: May 1992", "May 1992", "From name: May 1992"};
    const nlohmann::json fullJson = full;
    EXPECT_EQ(fullJson.size(), 4u);
    EXPECT_EQ(fullJson.at("keyword"), "May 1992");
    EXPECT_EQ(fullJson.get<Planned>(), full);

    // Date and source are required and must have the right type. A note may be absent, but if it
    // is there it must be a text.
    for (const char* text : {R"({"source":"Set date"})", R"({"date":1})", R"({"date":"1","source":"x"})",
                             R"({"date":1,"source":"x","note":3})"}) {
        EXPECT_THROW((void)nlohmann::json::parse(text).get<Planned>(), JsonDecodeError) << text;
    }
}

// An outcome holds either a planned change or a reason, and the accessor for the other one comes
// back empty.
TEST(PlanOutcomeValue, AccessorsAndEquality) {
    const Planned planned{1, std::nullopt, std::nullopt, "Set date"};
    const PlanOutcome change = PlanOutcome::change(planned);
    const PlanOutcome skip = PlanOutcome::skip("No date to shift");
    EXPECT_EQ(change.planned(), planned);
    EXPECT_EQ(change.skipReason(), std::nullopt);
    EXPECT_EQ(skip.planned(), std::nullopt);
    EXPECT_EQ(skip.skipReason(), "No date to shift");
    EXPECT_NE(change, skip);
    EXPECT_NE(change, PlanOutcome::change({2, std::nullopt, std::nullopt, "Set date"}));
    // An empty note is not the same as no note.
    EXPECT_NE(change, PlanOutcome::change({1, "", std::nullopt, "Set date"}));

    std::unordered_set<PlanOutcome> outcomes{change, skip, PlanOutcome::change(planned)};
    // The second copy of the change must have the same hash as the first to be found as a
    // duplicate, so three entries make two.
    EXPECT_EQ(outcomes.size(), 2u);
}

TEST(FixModeValue, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(FixMode::exact(10), FixMode::exact(10));
    EXPECT_NE(FixMode::exact(10), FixMode::exact(10.001));
    // A range keeps its ends as they were given. Putting them in order is part of the planning, so
    // these two modes are unequal although they lead to the same plan.
    EXPECT_NE(FixMode::range(1, 2), FixMode::range(2, 1));
    EXPECT_NE(FixMode::shift({}), FixMode::shift({.earlier = true}));
    EXPECT_NE(FixMode::fromName(true), FixMode::fromName(false));
    DateGuess relabelled = summer1992();
    relabelled.label = "summer 92";
    EXPECT_NE(FixMode::approximate(summer1992()), FixMode::approximate(relabelled));
    EXPECT_EQ(FixMode::approximate(summer1992()), FixMode::approximate(summer1992()));

    // Nearly all payloads here are zero or empty, so it is the case that keeps them apart. The
    // sixth entry repeats the first, which leaves five.
    std::unordered_set<FixMode> modes{FixMode::exact(0), FixMode::range(0, 0), FixMode::shift({}),
                                      FixMode::fromName(false), FixMode::approximate(summer1992()),
                                      FixMode::exact(0)};
    EXPECT_EQ(modes.size(), 5u);
}

// --- Helpers ---

TEST(PlannerSpread, CountsBelowOneAndSingleDates) {
    EXPECT_TRUE(Planner::spread(0, 0, 10).empty());
    EXPECT_TRUE(Planner::spread(-3, 0, 10).empty());
    // Unlike plan(), spread() does not put its ends in order: it starts at 10, where plan() gives
    // a single photo the earlier instant. With the end before the start, a second date comes one
    // second later, at 11.
    EXPECT_EQ(Planner::spread(1, 10.7, 5), std::vector<Instant>{10});
    EXPECT_EQ(Planner::spread(2, 10.7, 5), (std::vector<Instant>{10, 11}));
    // The ends are rounded down to -1 and 100. Half of 101 is 50.5, and -1 + 50.5 = 49.5 is
    // rounded down to 49.
    EXPECT_EQ(Planner::spread(3, -0.5, 100.99), (std::vector<Instant>{-1, 49, 100}));
}

// The dates end at the end only when there is room for it. Here even 1000 dates leave about 7957
// seconds between neighbours, far more than the one second that would push them past the end.
TEST(PlannerSpread, DatesAreStrictlyIncreasingWholeSecondsEndingAtTheEnd) {
    // The fractions 0.3 and 0.9 check that both ends are rounded down, not to the nearest second.
    const Instant start = at("UTC", 1992, 6, 1) + 0.3;
    const Instant end = at("UTC", 1992, 8, 31, 23, 59, 59) + 0.9;
    for (const std::int64_t count : {2, 7, 100, 1000}) {
        const auto dates = Planner::spread(count, start, end);
        ASSERT_EQ(dates.size(), std::size_t(count));
        EXPECT_EQ(dates.front(), std::floor(start));
        EXPECT_EQ(dates.back(), std::floor(end));
        for (std::size_t i = 1; i < dates.size(); ++i) {
            EXPECT_GT(dates[i], dates[i - 1]);
            EXPECT_EQ(dates[i], std::floor(dates[i]));
        }
    }
}

TEST(PlannerApproximate, TrimsWhiteSpaceAndLineBreaksBeforeParsing) {
    struct Case {
        const char* text;
        std::optional<std::string> label;
    };
    // Trimming covers more than ASCII: the no-break space, the ideographic space and the Unicode
    // line and paragraph separators go too. Spaces inside the text stay. A text that is empty
    // after trimming, or holds no date, gives no guess.
    const Case cases[] = {
        {"Summer 1992", "Summer 1992"},
        {"  Summer 1992\n", "Summer 1992"},
        {"\t\r\nMay 1992 \u00a0\u2028", "May 1992"},
        {"\u3000Christmas 1987\u2029", "Christmas 1987"},
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
        {"no date here", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto guess = Planner::approximate(c.text);
        EXPECT_EQ(guess ? std::optional<std::string>(guess->label) : std::nullopt, c.label) << c.text;
    }
}

} // namespace
} // namespace qm
