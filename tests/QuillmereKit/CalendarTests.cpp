/*
 * Checks the conversion between instants and wall-clock fields in named zones, along with calendar
 * arithmetic, weekdays and zone lookup. Expected instants come from utc(), which does its own day
 * count, so a mistake in the calendar code cannot cancel itself out. An instant is a count of
 * seconds with 0 at 2001-01-01 00:00 UTC, negative before that. Where no date can be formed, the
 * calls yield an empty result, which the tests check as false.
 */
#include "QuillmereKit/Calendar.h"

#include "CivilTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using qm::Instant;
using qm::Calendar::DateParts;
using qm::Calendar::Delta;

using qm::civiltime::utc;

// Each row is checked in both directions, so makeInstant and parts must undo each other. 18:22:05
// in Berlin in July, two hours ahead, is 16:22:05 UTC; the same time in New York in January, five
// hours behind, is 23:22:05 UTC.
TEST(Calendar, PartsAndInstantsInZones) {
    struct Case {
        const char* zone;
        DateParts parts;
        Instant instant;
    };
    const std::vector<Case> cases = {
        {"UTC", {2001, 1, 1, 0, 0, 0}, 0},
        {"UTC", {1969, 12, 31, 23, 59, 59}, utc(1969, 12, 31, 23, 59, 59)},
        {"Europe/Berlin", {2003, 7, 14, 18, 22, 5}, utc(2003, 7, 14, 16, 22, 5)},
        {"America/New_York", {2003, 1, 14, 18, 22, 5}, utc(2003, 1, 14, 23, 22, 5)},
        {"Asia/Kolkata", {2000, 2, 29, 0, 0, 0}, utc(2000, 2, 28, 18, 30)},
        {"GMT+05:30", {2000, 2, 29, 0, 0, 0}, utc(2000, 2, 28, 18, 30)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qm::Calendar::makeInstant(c.parts, c.zone), c.instant) << c.zone;
        EXPECT_EQ(qm::Calendar::parts(c.instant, c.zone), c.parts) << c.zone;
    }
    // The second is rounded down, also before 2001.
    EXPECT_EQ(qm::Calendar::parts(-0.5, "UTC"), (DateParts{2000, 12, 31, 23, 59, 59}));
}

// Checked in one direction only: parts would give the carried date back, not the fields that went
// in. 99 hours from 1 January are 4 days and 3 hours, hence 5 January 03:00.
TEST(Calendar, FieldsCarryOver) {
    struct Case {
        DateParts parts;
        Instant instant;
    };
    const std::vector<Case> cases = {
        {{1999, 13, 1, 0, 0, 0}, utc(2000, 1, 1)},
        {{2000, 3, 0, 0, 0, 0}, utc(2000, 2, 29)},
        {{2001, 2, 29, 0, 0, 0}, utc(2001, 3, 1)},
        {{2000, 1, 1, 24, 0, 0}, utc(2000, 1, 2)},
        {{2000, 1, 1, 0, 0, -1}, utc(1999, 12, 31, 23, 59, 59)},
        {{2000, 1, 1, 99, 0, 0}, utc(2000, 1, 5, 3)},
        {{2000, 1, 1, 0, 0, INT_MAX}, utc(2000, 1, 1) + double(INT_MAX)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qm::Calendar::makeInstant(c.parts, "UTC"), c.instant)
            << c.parts.year << "-" << c.parts.month << "-" << c.parts.day << " " << c.parts.hour
            << ":" << c.parts.minute << ":" << c.parts.second;
    }
}

// In spring, 02:30 less the one-hour winter offset is 01:30 UTC, which Berlin's clock shows as
// 03:30. In autumn, 02:30 happens at 00:30 UTC and again at 01:30 UTC.
TEST(Calendar, WallClockTimesInClockChanges) {
    // Skipped by the spring change: read with the offset before it.
    EXPECT_EQ(qm::Calendar::makeInstant({2021, 3, 28, 2, 30, 0}, "Europe/Berlin"),
              utc(2021, 3, 28, 1, 30));
    // Repeated by the autumn change: the later of the two.
    EXPECT_EQ(qm::Calendar::makeInstant({2021, 10, 31, 2, 30, 0}, "Europe/Berlin"),
              utc(2021, 10, 31, 1, 30));
}

TEST(Calendar, AddingKeepsTheWallClockForCalendarUnits) {
    struct Case {
        const char* what;
        const char* zone;
        Instant from;
        // Positional: years, months, days, then hours and the smaller units.
        Delta delta;
        Instant expected;
    };
    // Days keep the local time, hours are elapsed time. 11:00 UTC on 27 March is noon in Berlin;
    // noon the next day is 10:00 UTC, only 23 hours on, while 24 hours lead to 11:00 UTC. A day
    // the target month lacks becomes its last one, so 31 January plus a month is 28 February.
    const std::vector<Case> cases = {
        {"a day across the spring change", "Europe/Berlin", utc(2021, 3, 27, 11), Delta{0, 0, 1, 0, 0, 0},
         utc(2021, 3, 28, 10)},
        {"days back across the autumn change", "America/New_York", utc(2021, 11, 8, 17),
         Delta{0, 0, -2, 0, 0, 0}, utc(2021, 11, 6, 16)},
        {"24 hours across the spring change", "Europe/Berlin", utc(2021, 3, 27, 11),
         Delta{0, 0, 0, 24, 0, 0}, utc(2021, 3, 28, 11)},
        {"a year after 29 February", "UTC", utc(2000, 2, 29, 12), Delta{1, 0, 0, 0, 0, 0},
         utc(2001, 2, 28, 12)},
        {"a month after 31 January", "UTC", utc(2001, 1, 31), Delta{0, 1, 0, 0, 0, 0}, utc(2001, 2, 28)},
        {"a month after 1 December", "UTC", utc(1999, 12, 1), Delta{0, 1, 0, 0, 0, 0}, utc(2000, 1, 1)},
        {"three months from winter", "Asia/Kolkata", utc(1991, 11, 30, 18, 30), Delta{0, 3, 0, 0, 0, 0},
         utc(1992, 2, 29, 18, 30)},
        {"every unit", "UTC", utc(2000, 1, 1),
         Delta{1, 0, 1, 1, 1, 1},
         utc(2001, 1, 2, 1, 1, 1)},
        {"a half-hour clock change", "Australia/Lord_Howe", utc(2021, 4, 3, 1), Delta{0, 0, 1, 0, 0, 0},
         utc(2021, 4, 4, 1, 30)},
        {"nothing", "Europe/Berlin", utc(2021, 3, 28, 1, 30), Delta{}, utc(2021, 3, 28, 1, 30)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qm::Calendar::adding(c.delta, c.from, c.zone), c.expected) << c.what;
    }
    // A fraction of a second is kept.
    EXPECT_EQ(qm::Calendar::adding(Delta{1, 0, 0, 0, 0, 0}, utc(2000, 2, 29) + 0.25, "UTC"),
              utc(2001, 2, 28) + 0.25);
}

TEST(Calendar, NoDateBeyondTheCalendar) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(qm::Calendar::parts(nan, "UTC"));
    EXPECT_FALSE(qm::Calendar::parts(inf, "UTC"));
    // Finite, so a test for NaN and infinity alone would let it through.
    EXPECT_FALSE(qm::Calendar::parts(1e300, "UTC"));
    EXPECT_FALSE(qm::Calendar::makeInstant({INT_MAX, 1, 1, 0, 0, 0}, "UTC"));
    EXPECT_FALSE(qm::Calendar::makeInstant({INT_MIN, 1, 1, 0, 0, 0}, "UTC"));
    // The year is ordinary here; the months alone carry it some 179 million years on.
    EXPECT_FALSE(qm::Calendar::makeInstant({2000, INT_MAX, INT_MAX, INT_MAX, 0, 0}, "UTC"));
    EXPECT_FALSE(qm::Calendar::adding(Delta{INT64_MAX, 0, 0, 0, 0, 0}, 0, "UTC"));
    EXPECT_FALSE(qm::Calendar::adding(Delta{0, 0, INT64_MIN, 0, 0, 0}, 0, "UTC"));
    EXPECT_FALSE(qm::Calendar::adding(Delta{0, 0, 0, 0, 0, INT64_MAX}, 0, "UTC"));
    EXPECT_FALSE(qm::Calendar::adding(Delta{0, 0, 1, 0, 0, 0}, nan, "UTC"));
    // The offset falls back to 0 here instead of being empty.
    EXPECT_EQ(qm::Calendar::offsetSeconds(nan, "Europe/Berlin"), 0);
    EXPECT_FALSE(qm::Calendar::weekday({INT_MAX, 1, 1, 0, 0, 0}, "UTC"));
}

TEST(Calendar, WeekdaysAndZones) {
    // Monday is 2 and Wednesday 4, so the count starts with Sunday as 1.
    EXPECT_EQ(qm::Calendar::weekday({1995, 11, 1, 0, 0, 0}, "UTC"), 4);  // a Wednesday
    EXPECT_EQ(qm::Calendar::weekday({2001, 1, 1, 0, 0, 0}, "UTC"), 2);   // a Monday
    EXPECT_TRUE(qm::Calendar::isKnownZone("Europe/Berlin"));
    EXPECT_TRUE(qm::Calendar::isKnownZone("UTC"));
    EXPECT_FALSE(qm::Calendar::isKnownZone("Mars/Olympus_Mons"));
    EXPECT_FALSE(qm::Calendar::isKnownZone(""));
    // An unknown zone works as UTC.
    EXPECT_EQ(qm::Calendar::makeInstant({2001, 1, 1, 0, 0, 0}, "Mars/Olympus_Mons"), 0);
}
