#include "QuillmereKit/ExifDate.h"

#include "QuillmereKit/Calendar.h"

#include "CivilTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using qm::Instant;
namespace ExifDate = qm::ExifDate;

using qm::civiltime::utc;

TEST(ExifDate, ParsesTheSixPatternsAndNothingElse) {
    struct Case {
        std::string text;
        const char* zone;
        std::optional<Instant> expected;
    };
    const std::vector<Case> cases = {
        {"2003:07:14 18:22:05", "UTC", utc(2003, 7, 14, 18, 22, 5)},
        {"2003-07-14 18:22:05", "UTC", utc(2003, 7, 14, 18, 22, 5)},
        {"2003-07-14T18:22:05", "UTC", utc(2003, 7, 14, 18, 22, 5)},
        {"2003:07:14 18:22", "UTC", utc(2003, 7, 14, 18, 22)},
        {"2003:07:14", "UTC", utc(2003, 7, 14)},
        {"2003-07-14", "UTC", utc(2003, 7, 14)},
        // Read as wall-clock time of the zone.
        {"2003:07:14 18:22:05", "Europe/Berlin", utc(2003, 7, 14, 16, 22, 5)},
        {"2003:01:14 18:22:05", "Europe/Berlin", utc(2003, 1, 14, 17, 22, 5)},
        {"2003:07:14 18:22:05", "Asia/Kolkata", utc(2003, 7, 14, 12, 52, 5)},
        // Trailing line breaks, NULs of a tag and surrounding spaces are trimmed.
        {"2003:07:14 18:22:05\n", "UTC", utc(2003, 7, 14, 18, 22, 5)},
        {std::string("2003:07:14 18:22:05\0\0\0", 22), "UTC", utc(2003, 7, 14, 18, 22, 5)},
        {" \t2003:07:14 18:22:05\r\n", "UTC", utc(2003, 7, 14, 18, 22, 5)},
        // Nothing to read.
        {"", "UTC", std::nullopt},
        {"    ", "UTC", std::nullopt},
        {std::string("\0\0", 2), "UTC", std::nullopt},
        {"0000:00:00 00:00:00", "UTC", std::nullopt},
        {"0000-01-01", "UTC", std::nullopt},
        // No pattern has these forms.
        {"2003-07-14 18:22", "UTC", std::nullopt},
        {"2003-07-14T18:22:05+02:00", "UTC", std::nullopt},
        {"2003:07:14 18:22:05Z", "UTC", std::nullopt},
        {"2003:07:14 18:22:05 x", "UTC", std::nullopt},
        {"x2003:07:14", "UTC", std::nullopt},
        {"14.07.2003", "UTC", std::nullopt},
        {"garbage", "UTC", std::nullopt},
        {"\xff\xfe", "UTC", std::nullopt},
        // Fields out of range are refused, not carried over.
        {"2003:02:30 10:00:00", "UTC", std::nullopt},
        {"2003:13:01", "UTC", std::nullopt},
        {"2003:07:14 24:00:00", "UTC", std::nullopt},
        {"2003:07:14 18:60:00", "UTC", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExifDate::parse(c.text, c.zone), c.expected) << "text: " << c.text << " in "
                                                               << c.zone;
    }
}

TEST(ExifDate, ParsesWallClockTimesAroundClockChanges) {
    // 02:30 does not exist on the Berlin spring change day; a camera still
    // writes it. It is read with the winter offset, as 03:30 summer time.
    EXPECT_EQ(ExifDate::parse("2021:03:28 02:30:00", "Europe/Berlin"), utc(2021, 3, 28, 1, 30));
    // The midnight of 4 November 2018 did not exist in São Paulo; the day
    // still parses, to the first hour that existed.
    EXPECT_EQ(ExifDate::parse("2018-11-04", "America/Sao_Paulo"), utc(2018, 11, 4, 3));
    // A repeated hour reads as its later occurrence.
    EXPECT_EQ(ExifDate::parse("2021:11:07 01:30:00", "America/New_York"),
              utc(2021, 11, 7, 6, 30));
}

TEST(ExifDate, SameTextInTwoZonesDiffersByTheirOffsets) {
    const auto berlin = ExifDate::parse("2003:07:14 18:22:05", "Europe/Berlin");
    const auto newYork = ExifDate::parse("2003:07:14 18:22:05", "America/New_York");
    ASSERT_TRUE(berlin && newYork);
    EXPECT_EQ(*newYork - *berlin, 6 * 3600);
}

TEST(ExifDate, FormatsMetadataAndDisplayTexts) {
    const Instant t = utc(2003, 7, 14, 16, 22, 5);
    EXPECT_EQ(ExifDate::string(t, "UTC"), "2003:07:14 16:22:05");
    EXPECT_EQ(ExifDate::string(t, "Europe/Berlin"), "2003:07:14 18:22:05");
    EXPECT_EQ(ExifDate::string(t, "Australia/Lord_Howe"), "2003:07:15 02:52:05");
    EXPECT_EQ(ExifDate::display(t, "America/New_York"), "2003-07-14 12:22:05");
    EXPECT_EQ(ExifDate::string(utc(1850, 1, 2, 3, 4, 5), "UTC"), "1850:01:02 03:04:05");
    // Fractions of a second are dropped, also before 2001.
    EXPECT_EQ(ExifDate::string(t + 0.999, "UTC"), "2003:07:14 16:22:05");
    EXPECT_EQ(ExifDate::string(utc(1999, 1, 1) - 0.25, "UTC"), "1998:12:31 23:59:59");
}

// Metadata and display texts are worked out without the text library for
// most years; they must be the library's own, fraction, clock changes,
// historic offsets and the change to the Gregorian calendar included.
TEST(ExifDate, TextsAreTheTextLibrarysOwnAcrossTheCenturies) {
    std::vector<Instant> instants = {utc(1582, 10, 4, 12), utc(1582, 10, 15, 12), utc(1599, 12, 31, 23, 59, 59),
                                     utc(1600, 1, 1),      utc(1600, 2, 29, 6),   utc(1900, 2, 28, 23, 59, 59),
                                     utc(1900, 3, 1),      utc(2000, 2, 29, 12),  utc(9999, 12, 31, 23, 59, 59),
                                     utc(10000, 1, 1, 0, 0, 1)};
    // Each side of the 2021 clock changes in Europe and New York, and a
    // spread of instants from 1550 to 2150 with fractions of a second.
    for (Instant change : {utc(2021, 3, 28, 1), utc(2021, 10, 31, 1), utc(2021, 3, 14, 7), utc(2021, 11, 7, 6)})
        for (double step : {-1.5, -1.0, -0.25, 0.0, 0.25, 1.0, 3599.0, 3600.0})
            instants.push_back(change + step);
    for (Instant t = utc(1550, 1, 1) + 0.375; t < utc(2150, 1, 1); t += 3'987'654.321)
        instants.push_back(t);
    for (const char* zone : {"UTC", "Europe/Madrid", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                             "Europe/Amsterdam", "GMT+05:45", "GMT-03:30"}) {
        const qm::DateFormatter metadata(ExifDate::metadataPattern, zone);
        const qm::DateFormatter display(ExifDate::displayPattern, zone);
        for (Instant t : instants) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(t));
            EXPECT_EQ(ExifDate::string(t, zone), metadata.format(t));
            EXPECT_EQ(ExifDate::display(t, zone), display.format(t));
        }
    }
}

TEST(ExifDate, StringThenParseGivesTheWholeSecond) {
    const std::vector<Instant> instants = {utc(2003, 7, 14, 16, 22, 5) + 0.75, utc(1960, 2, 29, 0, 0, 1),
                                           utc(2021, 3, 28, 1, 0, 0)};
    for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Kolkata", "Australia/Lord_Howe"}) {
        for (Instant t : instants) {
            EXPECT_EQ(ExifDate::parse(ExifDate::string(t, zone), zone), std::floor(t)) << zone;
        }
    }
}

TEST(ExifDate, OffsetTexts) {
    struct Case {
        Instant at;
        const char* zone;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {utc(2003, 7, 14), "Asia/Kolkata", "+05:30"},
        {utc(2003, 7, 14), "UTC", "+00:00"},
        {utc(2003, 1, 14), "America/St_Johns", "-03:30"},
        {utc(2003, 7, 14), "America/New_York", "-04:00"},
        {utc(2003, 1, 14), "America/New_York", "-05:00"},
        {utc(2003, 1, 14), "Australia/Lord_Howe", "+11:00"},
        {utc(2003, 7, 14), "Australia/Lord_Howe", "+10:30"},
        // Local mean time of old Berlin, +00:53:28: the seconds are dropped.
        {utc(1890, 1, 1), "Europe/Berlin", "+00:53"},
        // Local mean time of old New York, -04:56:02.
        {utc(1870, 1, 1), "America/New_York", "-04:56"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExifDate::offset(c.at, c.zone), c.expected) << c.zone;
    }
}

TEST(ExifDate, ZonesFromOffsetTexts) {
    struct Case {
        std::string text;
        std::optional<int> seconds;
    };
    const std::vector<Case> cases = {
        {"+05:30", 19800},
        {" -08:00 ", -28800},
        {"\t+01:00", 3600},
        {"\xC2\xA0+02:00", 7200},  // no-break space
        {"+00:00", 0},
        {"-00:00", 0},
        {"+18:00", 18 * 3600},
        {"-18:00", -18 * 3600},
        // The fourth character is not examined.
        {"+05x30", 19800},
        {"+0530", std::nullopt},
        {"Z", std::nullopt},
        {"05:30", std::nullopt},
        {"+05:30\n", std::nullopt},
        {"+05:30:00", std::nullopt},
        {"+18:01", std::nullopt},
        {"+99:00", std::nullopt},
        {"+ab:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto zone = ExifDate::zone(c.text);
        ASSERT_EQ(zone.has_value(), c.seconds.has_value()) << "text: " << c.text;
        if (zone) {
            EXPECT_TRUE(qm::Calendar::isKnownZone(*zone)) << *zone;
            EXPECT_EQ(qm::Calendar::offsetSeconds(utc(2003, 7, 14), *zone), *c.seconds)
                << "text: " << c.text;
        }
    }
    // A date read in the zone of its offset tag.
    const auto zone = ExifDate::zone("+02:00");
    ASSERT_TRUE(zone);
    EXPECT_EQ(ExifDate::parse("2003:07:14 18:22:05", *zone), utc(2003, 7, 14, 16, 22, 5));
}

TEST(ExifDate, FormatterAcceptsOnlyTheWholeText) {
    const auto formatter = qm::makeDateFormatter("yyyy-MM-dd", "UTC");
    ASSERT_TRUE(formatter.isValid());
    EXPECT_EQ(formatter.parse("2003-07-14"), utc(2003, 7, 14));
    EXPECT_FALSE(formatter.parse("2003-07-14 "));
    EXPECT_FALSE(formatter.parse("2003-07-1"));
    EXPECT_FALSE(formatter.parse("2003-07"));
    EXPECT_FALSE(formatter.parse(""));
    EXPECT_EQ(formatter.format(utc(2003, 7, 14, 23, 59, 59)), "2003-07-14");

    // English POSIX conventions: ASCII digits and a 24-hour clock, whatever
    // the process's locale.
    EXPECT_EQ(qm::makeDateFormatter("HH:mm", "UTC").format(utc(2003, 7, 14, 18, 5)), "18:05");

}

TEST(ExifDate, UnknownZoneIsReadAsUtc) {
    EXPECT_FALSE(qm::Calendar::isKnownZone("No/Such_Zone"));
    EXPECT_EQ(ExifDate::parse("2003:07:14 18:22:05", "No/Such_Zone"), utc(2003, 7, 14, 18, 22, 5));
    EXPECT_EQ(ExifDate::offset(0, "No/Such_Zone"), "+00:00");
}
