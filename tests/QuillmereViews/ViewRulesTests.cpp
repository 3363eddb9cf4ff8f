/*
 * Calls the functions that decide what the window shows and compares their results with fixed
 * expectations, without building a window. Titles, the folder summary, command states, the next
 * sheet and the language are checked by tables of rows, and SCOPED_TRACE names the row in a
 * failure. Time zones, zone titles and settings tabs are checked by single calls. Strings with
 * characters outside ASCII are decoded from UTF-8 before the comparison.
 */
#include "QuillmereApp/Views/ViewRules.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qm;
using namespace qm::views;

TEST(ViewRules, WindowTitleIsTheFolderNameElseTheProductName)
{
    struct Case {
        std::optional<std::filesystem::path> folder;
        const char* title;
    };
    // A path that ends in a slash has an empty filename() in std::filesystem, so the third row
    // fails if the title is taken straight from it. The root has no name at all and gives an empty
    // title, not the product name.
    const Case cases[] = {
        {std::nullopt, "Quillmere"},
        {"/home/ana/Scans/Summer 1992", "Summer 1992"},
        {"/home/ana/Scans/Summer 1992/", "Summer 1992"},
        {"/", ""},
        // A name that is not UTF-8 still gives a title, with a stand-in
        // for the byte it cannot show.
        {std::filesystem::path(std::string("/tmp/caf\xE9")), "caf\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(windowTitle(c.folder), QString::fromUtf8(c.title));
    }
    // No folder gives an empty name here; it is windowTitle that puts the product name in its
    // place.
    EXPECT_EQ(folderName(std::nullopt), QString());
}

TEST(ViewRules, FolderSummaryJoinsCountsWithMiddleDots)
{
    struct Case {
        std::size_t photos, toChange, skipped;
        const char* summary;
    };
    // The photo count stays even at zero, while a zero in either of the other counts drops that
    // part along with its dot. Only a count of 1 takes the singular, and 12345 is written without
    // a thousands separator.
    const Case cases[] = {
        {0, 0, 0, "0 photos"},
        {1, 0, 0, "1 photo"},
        {120, 37, 2, "120 photos \u00B7 37 to change \u00B7 2 other files left out"},
        {12, 0, 1, "12 photos \u00B7 1 other file left out"},
        {1, 1, 0, "1 photo \u00B7 1 to change"},
        {12345, 0, 0, "12345 photos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(folderSummary(c.photos, c.toChange, c.skipped), QString::fromUtf8(c.summary));
    }
}

TEST(ViewRules, ConfirmationTitleCountsOriginals)
{
    EXPECT_EQ(confirmTitle(1), QStringLiteral("Change 1 original photo?"));
    EXPECT_EQ(confirmTitle(12), QStringLiteral("Change 12 original photos?"));
    // Zero takes the plural, as in the folder summary.
    EXPECT_EQ(confirmTitle(0), QStringLiteral("Change 0 original photos?"));
}

TEST(ViewRules, CommandStatesFollowTheModel)
{
    struct Case {
        const char* name;
        CommandInputs inputs;
        CommandStates states;
    };
    // Each state copies an earlier one and changes a few flags, so two rows can be compared by
    // those flags alone. The first relies on the defaults of CommandInputs standing for no open
    // folder.
    CommandInputs none;
    CommandInputs opened = none;
    opened.folderOpen = true;
    opened.hasPhotos = true;
    opened.hasMode = true;
    CommandInputs planned = opened;
    planned.hasPending = true;
    planned.hasBatchItems = true;
    CommandInputs writing = planned;
    writing.running = true;
    writing.hasRunTask = true;
    CommandInputs noUsableInput = opened;
    noUsableInput.hasMode = false;
    CommandInputs onlySkips = opened;
    onlySkips.hasPending = true;
    CommandInputs modeWithoutPhotos = none;
    modeWithoutPhotos.folderOpen = true;
    modeWithoutPhotos.hasMode = true;

    // The second value needs batch items and no running batch: "only skips planned" has pending
    // results but nothing to write, so it stays false there while the fifth is true. The fourth
    // value needs both photos and a mode, which is why the last row and "way without usable input"
    // each lack it.
    const Case cases[] = {
        {"no folder", none, {false, false, false, false, false}},
        {"folder open, nothing planned", opened, {true, false, false, true, false}},
        {"changes planned", planned, {true, true, false, true, true}},
        {"batch running", writing, {true, false, true, true, true}},
        {"way without usable input", noUsableInput, {true, false, false, false, false}},
        {"only skips planned", onlySkips, {true, false, false, true, true}},
        {"empty folder", modeWithoutPhotos, {true, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commandStates(c.inputs), c.states);
    }
}

TEST(ViewRules, CommandTitlesFollowOutputAndSelection)
{
    EXPECT_STREQ(writeCommandTitle(OutputMode::copies), "Write Dated Copies");
    EXPECT_STREQ(writeCommandTitle(OutputMode::inPlace), "Write Dates to Originals\u2026");
    EXPECT_STREQ(applyCommandTitle(true), "Apply to Selected Photos");
    EXPECT_STREQ(applyCommandTitle(false), "Apply to All Photos");
}

TEST(ViewRules, OneSheetAtATimeInAFixedOrder)
{
    struct Case {
        bool report, history, guide;
        std::optional<SheetKind> next;
    };
    // When several sheets are wanted, the report comes before the history and the history before
    // the import guide. With all three flags set the answer is the report.
    const Case cases[] = {
        {false, false, false, std::nullopt},
        {true, false, false, SheetKind::report},
        {false, true, false, SheetKind::history},
        {false, false, true, SheetKind::importGuide},
        {true, true, true, SheetKind::report},
        {false, true, true, SheetKind::history},
        {true, false, true, SheetKind::report},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.report << c.history << c.guide);
        EXPECT_EQ(nextSheet(c.report, c.history, c.guide), c.next);
    }
}

TEST(ViewRules, TimeZoneChoicesPutTheSystemZoneFirstOnce)
{
    ASSERT_EQ(fixedTimeZones().size(), 30u);
    EXPECT_EQ(fixedTimeZones().front(), "America/New_York");
    EXPECT_EQ(fixedTimeZones().back(), "UTC");

    // Paris is already among the fixed zones, so it moves to the front and the list stays at 30.
    // Lisbon is not, so it is added and the list grows to 31.
    const auto paris = timeZoneChoices("Europe/Paris");
    ASSERT_EQ(paris.size(), 30u);
    EXPECT_EQ(paris.front(), "Europe/Paris");
    EXPECT_EQ(std::count(paris.begin(), paris.end(), "Europe/Paris"), 1);

    const auto lisbon = timeZoneChoices("Europe/Lisbon");
    ASSERT_EQ(lisbon.size(), 31u);
    EXPECT_EQ(lisbon.front(), "Europe/Lisbon");
    // This form of std::equal reads as many elements from the second range as the first one has;
    // the size assertion above keeps it inside the list.
    EXPECT_TRUE(std::equal(fixedTimeZones().begin(), fixedTimeZones().end(), lisbon.begin() + 1));
}

TEST(ViewRules, ZoneTitlesShowSpacesForUnderscores)
{
    EXPECT_EQ(zoneTitle("America/New_York"), QStringLiteral("America/New York"));
    EXPECT_EQ(zoneTitle("America/Port_of_Spain"), QStringLiteral("America/Port of Spain"));
    EXPECT_EQ(zoneTitle("UTC"), QStringLiteral("UTC"));
}

TEST(ViewRules, SettingsTabTags)
{
    EXPECT_EQ(settingsTabIndex(QStringLiteral("general")), 0);
    EXPECT_EQ(settingsTabIndex(QStringLiteral("privacy")), 1);
    // An unknown or empty tag falls back to the first tab.
    EXPECT_EQ(settingsTabIndex(QStringLiteral("advanced")), 0);
    EXPECT_EQ(settingsTabIndex(QString()), 0);
    EXPECT_EQ(settingsTabTag(0), QStringLiteral("general"));
    EXPECT_EQ(settingsTabTag(1), QStringLiteral("privacy"));
}

TEST(ViewRules, LanguageIsTheFirstOfEnglishAndSpanishAmongTheUsersLanguages)
{
    struct Case {
        QStringList languages;
        const char* chosen;
    };
    // The user's order decides: with fr-FR, es-ES, en-US the French entry is passed over and
    // Spanish wins because it stands before English. A region after a hyphen or an underscore does
    // not matter. A list with neither language, or an empty one, gives English.
    const Case cases[] = {
        {{QStringLiteral("es")}, "es"},
        {{QStringLiteral("es-419")}, "es"},
        {{QStringLiteral("es_MX")}, "es"},
        {{QStringLiteral("en_GB")}, "en"},
        {{QStringLiteral("fr-FR"), QStringLiteral("es-ES"), QStringLiteral("en-US")}, "es"},
        {{QStringLiteral("de-DE")}, "en"},
        {{QStringLiteral("C")}, "en"},
        {{}, "en"},
        {{QStringLiteral("en-US"), QStringLiteral("es-ES")}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(chooseLanguage(c.languages), QString::fromLatin1(c.chosen));
    }
}

} // namespace
