#include "QuillmereKit/NameDates.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

using qm::DateGuess;
using qm::NameDates::parse;
using Precision = DateGuess::Precision;

namespace {

struct NameCase {
    std::string text;
    // Precision and label of the guess; an empty label means "no guess".
    std::optional<Precision> precision;
    std::string label;
};

std::string describe(const std::optional<DateGuess>& guess) {
    if (!guess) return "nothing";
    return std::string(qm::rawValue(guess->precision)) + " " + guess->label;
}

std::string describe(const NameCase& c) {
    if (!c.precision) return "nothing";
    return std::string(qm::rawValue(*c.precision)) + " " + c.label;
}

void expectCases(const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
        EXPECT_EQ(describe(parse(c.text)), describe(c)) << "text: " << c.text;
    }
}

} // namespace

TEST(NameDates, Timestamps) {
    expectCases({
        {"IMG_20030714_182205.jpg", Precision::second, "2003-07-14 18:22:05"},
        {"20030714T182205", Precision::second, "2003-07-14 18:22:05"},
        {"2003-07-14 at 18.22.05", Precision::second, "2003-07-14 18:22:05"},
        {"2021_07_04-10h20m30", Precision::second, "2021-07-04 10:20:30"},
        // Milliseconds run on after the seconds, so only the day is read.
        {"PXL_20230102_030405123.jpg", Precision::day, "2023-01-02"},
        {"PXL_20230102_030405.jpg", Precision::second, "2023-01-02 03:04:05"},
        // The hour, minute and second are taken from the second date.
        {"1999-12-31 2000-01-01", Precision::second, "1999-12-31 20:00:01"},
        // Hour too large: falls through to a day.
        {"2003-07-14 25:00:00", Precision::day, "2003-07-14"},
        {"2003-07-14 23:60:00", Precision::day, "2003-07-14"},
    });
}

TEST(NameDates, Days) {
    expectCases({
        // Year, month, day with one separator used twice.
        {"1999-12-31.jpg", Precision::day, "1999-12-31"},
        {"1999 12 31", Precision::day, "1999-12-31"},
        {"19991231", Precision::day, "1999-12-31"},
        {"1999.12.31", Precision::day, "1999-12-31"},
        {"2001-05-06.heic", Precision::day, "2001-05-06"},
        // Two different separators make no day; the year remains.
        {"1999-1231", Precision::year, "1999"},
        // Two numbers and a year: month first when the first can be a month.
        {"03-04-1995", Precision::day, "1995-03-04"},
        {"13-04-1995", Precision::day, "1995-04-13"},
        {"31.12.1999", Precision::day, "1999-12-31"},
        {"12.31.1999", Precision::day, "1999-12-31"},
        {"25-13-1995", Precision::year, "1995"},
        // Month words.
        {"March 3rd, 1986", Precision::day, "1986-03-03"},
        {"3rd March 1986", Precision::day, "1986-03-03"},
        {"Dec. 25, 1999", Precision::day, "1999-12-25"},
        {"25 dec 1999", Precision::day, "1999-12-25"},
        {"July 4th 1976", Precision::day, "1976-07-04"},
        {"feb 29 2000", Precision::day, "2000-02-29"},
    });
}

TEST(NameDates, InvalidDaysFallThroughToCoarserSteps) {
    expectCases({
        // No 30 February: the numeric month step reads it.
        {"2003-02-30", Precision::month, "February 2003"},
        // 1900 was no leap year; the month step then reads "29" as a two-digit year.
        {"Feb 29 1900", Precision::month, "February 2029"},
        {"31 apr 1999", Precision::month, "April 1999"},
        {"1825-06-01", std::nullopt, ""},
        {"2100-06-01", std::nullopt, ""},
    });
}

TEST(NameDates, Holidays) {
    expectCases({
        {"Christmas 1987", Precision::day, "Christmas 1987"},
        {"xmas '87", Precision::day, "Christmas 1987"},
        {"christmas eve 1990", Precision::day, "Christmas Eve 1990"},
        {"New Years Eve 1999", Precision::day, "New Year\u2019s Eve 1999"},
        {"new year's 2000", Precision::day, "New Year\u2019s Day 2000"},
        {"new year's day 2001", Precision::day, "New Year\u2019s Day 2001"},
        {"4th of july 1976", Precision::day, "July 4th 1976"},
        {"fourth of july 76", Precision::day, "July 4th 1976"},
        {"Thanksgiving 1995", Precision::day, "Thanksgiving 1995"},
        {"1995 Thanksgiving", Precision::day, "Thanksgiving 1995"},
        {"valentines 84", Precision::day, "Valentine\u2019s Day 1984"},
        {"Halloween 2010", Precision::day, "Halloween 2010"},
        // Too early a year gives nothing at all: the year step refuses it too.
        {"halloween 1825", std::nullopt, ""},
        // The holiday-then-year form is examined before the year-then-holiday form.
        {"1987 christmas 1990", Precision::day, "Christmas 1990"},
    });
}

TEST(NameDates, HolidaysFallOnTheirDays) {
    struct DayCase {
        std::string text;
        int year, month, day;
    };
    const std::vector<DayCase> cases = {
        {"Thanksgiving 1995", 1995, 11, 23}, {"thanksgiving 2001", 2001, 11, 22},
        {"thanksgiving 2018", 2018, 11, 22}, {"thanksgiving 2012", 2012, 11, 22},
        {"thanksgiving 2013", 2013, 11, 28}, {"New Years Eve 1999", 1999, 12, 31},
        {"new year's 2000", 2000, 1, 1},     {"christmas eve 1990", 1990, 12, 24},
        {"valentines 84", 1984, 2, 14},      {"4th of july 1976", 1976, 7, 4},
    };
    for (const DayCase& c : cases) {
        const auto guess = parse(c.text);
        ASSERT_TRUE(guess) << c.text;
        EXPECT_EQ(guess->year, c.year) << c.text;
        EXPECT_EQ(guess->month, c.month) << c.text;
        EXPECT_EQ(guess->day, c.day) << c.text;
        EXPECT_FALSE(guess->hour) << c.text;
    }
}

TEST(NameDates, Months) {
    expectCases({
        {"May 1992", Precision::month, "May 1992"},
        {"may 92", Precision::month, "May 1992"},
        {"1992 May", Precision::month, "May 1992"},
        {"1992-05", Precision::month, "May 1992"},
        {"1992_5", Precision::month, "May 1992"},
        {"may 29", Precision::month, "May 2029"},
        {"may 30", Precision::month, "May 1930"},
        {"dec 1999", Precision::month, "December 1999"},
        {"sept 1999", Precision::month, "September 1999"},
        {"Scan 1992-05 Grandma.tif", Precision::month, "May 1992"},
        // Month-then-year is examined first.
        {"1990 may 1992", Precision::month, "May 1992"},
        {"1992-13", Precision::year, "1992"},
        // A three-digit year is no year.
        {"may 199", std::nullopt, ""},
    });
}

TEST(NameDates, Seasons) {
    expectCases({
        {"Summer 1992", Precision::season, "Summer 1992"},
        {"summer of '92", Precision::season, "Summer 1992"},
        // 1992 is not a known extension, so the whole text is read.
        {"Summer.1992", Precision::season, "Summer 1992"},
        {"Autumn 1975", Precision::season, "Fall 1975"},
        {"1975 autumn", Precision::season, "Fall 1975"},
        {"Fall '03", Precision::season, "Fall 2003"},
        {"winter 2001", Precision::season, "Winter 2001"},
        {"spring 1825", std::nullopt, ""},
    });
    const auto guess = parse("1975 autumn");
    ASSERT_TRUE(guess);
    EXPECT_EQ(guess->season, DateGuess::Season::fall);
    EXPECT_FALSE(guess->month);
}

TEST(NameDates, Decades) {
    expectCases({
        {"1980s", Precision::decade, "1980s"},
        {"1980's", Precision::decade, "1980s"},
        {"80s", Precision::decade, "1980s"},
        {"the '80s", Precision::decade, "1980s"},
        {"1980s beach", Precision::decade, "1980s"},
        {"the 20s", Precision::decade, "2020s"},
        {"00s", Precision::decade, "2000s"},
        {"1890s", Precision::decade, "1890s"},
        {"1820s", std::nullopt, ""},
    });
}

// Typed texts read with a language's words: the Spanish table adds its
// words to the English ones; the English table leaves Spanish words unread
// (so "Verano 1992" is only its year there).
TEST(NameDates, WordsOfTheWindowsLanguage) {
    using qm::NameDates::DateWords;
    struct WordCase {
        const char* text;
        DateWords words;
        std::optional<Precision> precision;
        std::string label;
    };
    const WordCase cases[] = {
        {"Verano 1992", DateWords::spanish, Precision::season, "Summer 1992"},
        {"verano de 1992", DateWords::spanish, Precision::season, "Summer 1992"},
        {"verano del 92", DateWords::spanish, Precision::season, "Summer 1992"},
        {"Primavera 1980", DateWords::spanish, Precision::season, "Spring 1980"},
        {"OTO\u00D1O 1975", DateWords::spanish, Precision::season, "Fall 1975"},
        {"1975 oto\u00F1o", DateWords::spanish, Precision::season, "Fall 1975"},
        {"invierno 2001", DateWords::spanish, Precision::season, "Winter 2001"},
        {"junio de 1987", DateWords::spanish, Precision::month, "June 1987"},
        {"Enero 1990", DateWords::spanish, Precision::month, "January 1990"},
        {"dic 1999", DateWords::spanish, Precision::month, "December 1999"},
        {"septiembre 1985", DateWords::spanish, Precision::month, "September 1985"},
        {"14 de junio de 1987", DateWords::spanish, Precision::day, "1987-06-14"},
        {"Navidad 1987", DateWords::spanish, Precision::day, "Christmas 1987"},
        {"a\u00F1os 80", DateWords::spanish, Precision::decade, "1980s"},
        {"d\u00E9cada de 1970", DateWords::spanish, Precision::decade, "1970s"},
        // English words are read in either language.
        {"Summer 1992", DateWords::spanish, Precision::season, "Summer 1992"},
        {"1980s", DateWords::spanish, Precision::decade, "1980s"},
        {"Verano 1992", DateWords::english, Precision::year, "1992"},
        {"junio de 1987", DateWords::english, Precision::year, "1987"},
        // A Spanish word inside another word is no date word.
        {"Veranos1992", DateWords::spanish, Precision::year, "1992"},
        {"verano", DateWords::spanish, std::nullopt, ""},
    };
    for (const WordCase& c : cases) {
        const NameCase expected{c.text, c.precision, c.label};
        EXPECT_EQ(describe(parse(c.text, c.words)), describe(expected)) << "text: " << c.text;
    }
}

TEST(NameDates, LoneYearsAndCounters) {
    expectCases({
        {"1985", Precision::year, "1985"},
        {"1985.jpg", Precision::year, "1985"},
        {"Family 1985", Precision::year, "1985"},
        {"scans 1985", Precision::year, "1985"},
        {"1826", Precision::year, "1826"},
        {"2099", Precision::year, "2099"},
        {"1800", std::nullopt, ""},
        {"1825", std::nullopt, ""},
        {"2100", std::nullopt, ""},
        // Camera and scanner counters are not years.
        {"IMG_1987.JPG", std::nullopt, ""},
        {"IMG_1999.JPG", std::nullopt, ""},
        {"Scan 1985.jpg", std::nullopt, ""},
        {"DSC01990.JPG", std::nullopt, ""},
        {"P1010001.JPG", std::nullopt, ""},
        {"gopr1234", std::nullopt, ""},
        {"mvi_0001", std::nullopt, ""},
        {"123456.jpg", std::nullopt, ""},
        // The counter test covers the whole name only.
        {"IMG_1987 copy", Precision::year, "1987"},
    });
}

TEST(NameDates, Extensions) {
    expectCases({
        // Only one known extension is removed.
        {"photo.jpg.xmp", std::nullopt, ""},
        // With ".jpg" left on, the counter test no longer covers the whole name.
        {"IMG_1987.JPG.xmp", Precision::year, "1987"},
        {"Family 1985.TIFF", Precision::year, "1985"},
        {"Family 1985.CR2", Precision::year, "1985"},
        // An unknown extension stays part of the text.
        {"Scan.1985", Precision::year, "1985"},
        {"", std::nullopt, ""},
        {".jpg", std::nullopt, ""},
    });
}

TEST(NameDates, FirstStepThatReadsWins) {
    expectCases({
        // A timestamp beats the day it contains and the words around it.
        {"Christmas 1987 19871225_101010", Precision::second, "1987-12-25 10:10:10"},
        // A day beats a holiday and a month.
        {"Christmas 1987 1987-12-26", Precision::day, "1987-12-26"},
        // A holiday beats a month word.
        {"May 1992 xmas 1991", Precision::day, "Christmas 1991"},
        // A month word beats a numeric month and a season.
        {"1993-04 summer 1994 june 1995", Precision::month, "June 1995"},
        // A numeric month beats a season.
        {"summer 1994 1993-04", Precision::month, "April 1993"},
        // A season beats a decade and a year.
        {"1980s summer 1984", Precision::season, "Summer 1984"},
        // A decade beats a year.
        {"1985 the 70s", Precision::decade, "1970s"},
        // Within a step, the first passing match in text order wins.
        {"1999-12-31 and 2001-01-02", Precision::day, "1999-12-31"},
        {"2003-02-30 2004-03-01", Precision::day, "2004-03-01"},
        {"1800 1990 2000", Precision::year, "1990"},
    });
}

TEST(NameDates, HostileTextsGiveAnAnswer) {
    // Invalid UTF-8, very long texts, emoji, right-to-left text and digits of
    // other scripts must neither crash nor hang the parser.
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ";  // "shalom "
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string manyHebrew;
    std::string manyEmoji;
    for (int i = 0; i < 1000; ++i) manyHebrew += hebrew;
    for (int i = 0; i < 2500; ++i) manyEmoji += emoji;
    std::string repeatedDays;
    for (int i = 0; i < 1000; ++i) repeatedDays += "1999-";

    expectCases({
        {"\xff\xfe\xc3 1985", Precision::year, "1985"},
        {std::string("IMG\0 1999-12-31", 15), Precision::day, "1999-12-31"},
        {manyEmoji + "Summer 1992", Precision::season, "Summer 1992"},
        {manyHebrew + "1985", Precision::year, "1985"},
        {"\xE2\x80\x8F" "1985 \xD7\xA7\xD7\x99\xD7\xA5", Precision::year, "1985"},
        // Arabic-Indic digits match \d but are not read as numbers.
        {"\xD9\xA1\xD9\xA9\xD9\xA8\xD9\xA5", std::nullopt, ""},
        {std::string(10000, 'a'), std::nullopt, ""},
        {std::string(10000, '1'), std::nullopt, ""},
        {std::string(10000, ' ') + "may 1992", Precision::month, "May 1992"},
        {"may" + std::string(10000, '-'), std::nullopt, ""},
        {repeatedDays, Precision::year, "1999"},
    });
}

TEST(NameDates, GuessesCarryOnlyTheirFields) {
    const auto timestamp = parse("IMG_20030714_182205.jpg");
    ASSERT_TRUE(timestamp);
    EXPECT_EQ(*timestamp, (DateGuess{2003, 7, 14, 18, 22, 5, std::nullopt, Precision::second,
                                     "2003-07-14 18:22:05"}));
    const auto month = parse("May 1992");
    ASSERT_TRUE(month);
    EXPECT_EQ(*month, (DateGuess{1992, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, Precision::month, "May 1992"}));
    const auto decade = parse("the '80s");
    ASSERT_TRUE(decade);
    EXPECT_EQ(*decade, (DateGuess{1980, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, Precision::decade, "1980s"}));
}

namespace {

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs the qmkit tool with the arguments (no shell) and collects its output.
RunResult runQmkit(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QMKIT_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QMKIT_PATH, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    RunResult result;
    if (spawned != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace

TEST(QmkitParse, PrintsPrecisionLabelAndDate) {
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"parse", "Summer 1992"}, "season\tSummer 1992\n"},
        {{"parse", "IMG_20030714_182205.jpg"}, "second\t2003-07-14 18:22:05\n"},
        {{"parse", "DSC01234.JPG"}, "none\n"},
        {{"parse", "Summer 1992", "--zone", "Europe/Berlin"},
         "season\tSummer 1992\t1992-07-16 12:00:00\n"},
        {{"parse", "spring 2021", "--zone", "America/New_York"},
         "season\tSpring 2021\t2021-04-16 12:00:00\n"},
        {{"parse", "no date here", "--zone", "UTC"}, "none\n"},
    };
    for (const Case& c : cases) {
        const RunResult result = runQmkit(c.arguments);
        EXPECT_EQ(result.status, 0) << c.arguments[1];
        EXPECT_EQ(result.output, c.output) << c.arguments[1];
    }
}

TEST(QmkitParse, RefusesBadArguments) {
    EXPECT_EQ(runQmkit({"parse"}).status, 2);
    EXPECT_EQ(runQmkit({"parse", "1985", "--zone"}).status, 2);
    EXPECT_EQ(runQmkit({"parse", "1985", "--zone", "No/Such_Zone"}).status, 2);
    EXPECT_EQ(runQmkit({"no-such-command"}).status, 2);
}
