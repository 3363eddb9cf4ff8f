// The fix panel's rules as tables: titles, hints, enabled states, the range's
// spacing text, the reference photo, the approximate preview, typed amounts
// and the write section's texts.

#include "QuillmereApp/Views/FixPanelLogic.h"

#include "ViewTestSupport.h"

#include "QuillmereKit/Calendar.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qm::views {
namespace {

namespace Logic = FixPanelLogic;

// Checks the panel's rules as plain functions, without a model, a panel or files. Most tests hold
// a table of inputs and expected results and run each row under a trace that names it, so that a
// failure points to its row. Photos and guesses are built in memory with just the fields a rule
// reads. The expected texts are exact, down to curly quotes, ellipses and digit grouping, so a
// change of wording in the logic has to be made here too.
Photo photoNamed(const std::string& name)
{
    Photo photo;
    photo.url = std::filesystem::path("/photos") / name;
    return photo;
}

// The year is 1992 whatever the label says; the rules tested with it depend on the label and on
// whether a guess is there at all.
DateGuess guessLabelled(const std::string& label)
{
    DateGuess guess;
    guess.year = 1992;
    guess.label = label;
    return guess;
}

TEST(FixPanelLogic, ApplyTitleHintAndEnabledState)
{
    struct Case {
        // Zero selected means that the photos as a whole are the target, which is why the title
        // then counts the photos.
        std::size_t selected;
        std::size_t photos;
        bool hasMode;
        const char* title;
        bool enabled;
        const char* hint;
    };
    const char* noSelection = "Select photos in the list to date one roll or envelope at a time.";
    const char* withSelection = "Shift-click or Ctrl-click to change the selection.";
    // Having photos is not enough: the fifth row has 24 but no usable way, so the button is off
    // while its title still counts them. Counts in titles are not grouped, so 1234 has no comma.
    const Case cases[] = {
        {0, 24, true, "Apply to All 24", true, noSelection},
        {1, 24, true, "Apply to 1 Selected", true, withSelection},
        {3, 24, true, "Apply to 3 Selected", true, withSelection},
        {0, 0, true, "Apply to All 0", false, noSelection},
        {0, 24, false, "Apply to All 24", false, noSelection},
        {0, 1234, true, "Apply to All 1234", true, noSelection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Logic::applyButtonTitle(c.selected, c.photos), QString::fromUtf8(c.title));
        EXPECT_EQ(Logic::applyEnabled(c.hasMode, c.photos), c.enabled);
        EXPECT_EQ(Logic::selectionHint(c.selected == 0), QString::fromUtf8(c.hint));
    }
}

TEST(FixPanelLogic, EveryWayHasTitleSymbolAndDescription)
{
    // Both arrays are indexed by the numeric value of the kind, so their order must match the
    // order of the enumerators. A new kind needs an entry in each, or the loop would read past the
    // end.
    const char* symbols[] = {"calendar", "calendar.day.timeline.left", "clock.arrow.2.circlepath", "textformat.123",
                             "calendar.badge.clock"};
    const char* titles[] = {"One Date", "Date Range", "Shift", "From Names", "Approximate"};
    for (const FixKind kind : allFixKinds) {
        const int i = static_cast<int>(kind);
        EXPECT_EQ(Logic::kindSymbol(kind), QString::fromLatin1(symbols[i]));
        EXPECT_EQ(Logic::kindTitle(kind), QString::fromLatin1(titles[i]));
        EXPECT_FALSE(Logic::kindDescription(kind).isEmpty());
    }
    EXPECT_EQ(Logic::kindDescription(FixKind::shift),
              QString::fromUtf8("Moves each photo’s current date by the same amount, for a camera whose clock was set wrong."));
}

TEST(FixPanelLogic, StepNoteDropsTheFraction)
{
    EXPECT_EQ(Logic::stepNoteText(5), QString::fromUtf8("Photos that share a date are 5 seconds apart, in file order."));
    // The fraction is cut off, not rounded: 7.9 gives 7 and not 8.
    EXPECT_EQ(Logic::stepNoteText(7.9), QString::fromUtf8("Photos that share a date are 7 seconds apart, in file order."));
    EXPECT_EQ(Logic::stepNoteText(1), QString::fromUtf8("Photos that share a date are 1 seconds apart, in file order."));
}

// The gap is the distance between start and end, whichever comes first, divided by one less than
// the count.
TEST(FixPanelLogic, RangeSpacingNote)
{
    struct Case {
        Instant start;
        Instant end;
        std::size_t count;
        const char* note; // nullptr: no note
    };
    // At most two units are shown, starting from the largest that fits. 24 photos over 90000 × 23
    // seconds have 23 gaps of 90000 seconds, which is 1 day and 1 hour; 4 photos over 30 seconds
    // have 3 gaps of 10. Ten years of 365 days over 2 gaps make 1,825 days, with a comma. Gaps
    // under a second show as 1 second.
    const Case cases[] = {
        {0, 86400, 1, nullptr},                                              // a single target
        {0, 86400, 0, nullptr},
        {100, 100, 2, "2 photos, about 1 second apart, in file order."},     // gap 0 shows as 1 second
        {0, 86400, 2, "2 photos, about 1 day apart, in file order."},        // exactly a day: day and hour
        {0, 86399, 2, "2 photos, about 23 hours, 59 minutes apart, in file order."},
        {0, 3599, 2, "2 photos, about 59 minutes, 59 seconds apart, in file order."},
        {0, 3600, 2, "2 photos, about 1 hour apart, in file order."},
        {86400, 0, 2, "2 photos, about 1 day apart, in file order."},        // end before start
        {0, 90000 * 23, 24, "24 photos, about 1 day, 1 hour apart, in file order."},
        {0, 30, 4, "4 photos, about 10 seconds apart, in file order."},
        {0, 0.5, 2, "2 photos, about 1 second apart, in file order."},
        {0, 86400.0 * 365 * 10, 3, "3 photos, about 1,825 days apart, in file order."},
    };
    for (const Case& c : cases) {
        // The note is null in rows that expect none, so the trace needs a text of its own there.
        SCOPED_TRACE(c.note ? c.note : "no note");
        const std::optional<QString> note = Logic::rangeNote(c.start, c.end, c.count);
        if (!c.note) {
            EXPECT_FALSE(note);
            // Without an expected note there is nothing to compare, and the code below would read
            // a null pointer.
            continue;
        }
        ASSERT_TRUE(note);
        EXPECT_EQ(*note, QString::fromUtf8(c.note));
    }
}

TEST(FixPanelLogic, ReferencePhotoIsTheFirstTargetWithACurrentDate)
{
    Photo none = photoNamed("a.jpg");
    Photo scanned = photoNamed("b.jpg");
    // A scan date counts as the current date when there is no date taken.
    scanned.digitized = 500;
    Photo taken = photoNamed("c.jpg");
    taken.taken = 700;

    EXPECT_FALSE(Logic::referencePhoto(std::vector<Photo>{}));
    EXPECT_FALSE(Logic::referencePhoto(std::vector<Photo>{none, none}));
    // Position decides, not the kind of date: a.jpg has no date and is passed over, and b.jpg with
    // its scan date wins over c.jpg with a date taken.
    EXPECT_EQ(Logic::referencePhoto(std::vector<Photo>{none, scanned, taken})->url, scanned.url);
    EXPECT_EQ(Logic::referencePhoto(std::vector<Photo>{taken, scanned})->url, taken.url);
    // The date arrives already formatted, so this rule depends on neither zone nor locale.
    EXPECT_EQ(Logic::referenceText(scanned, "Jun 14, 1987, 12:00 PM"),
              QString::fromUtf8("“b.jpg” says Jun 14, 1987, 12:00 PM"));
}

TEST(FixPanelLogic, NameCountAndFolderLine)
{
    Photo named = photoNamed("1987-06-14.jpg");
    named.nameDate = guessLabelled("1987-06-14");
    Photo plain = photoNamed("scan.jpg");
    Photo inFolder = photoNamed("scan2.jpg");
    inFolder.folderDate = guessLabelled("Summer 1992");

    // A name counts when the photo has a name date; the other two photos have none, whatever their
    // file names look like.
    EXPECT_EQ(Logic::nameCountText(std::vector<Photo>{named, plain, plain}), QString::fromUtf8("1 of 3 names have a date."));
    EXPECT_EQ(Logic::nameCountText(std::vector<Photo>{}), QString::fromUtf8("0 of 0 names have a date."));
    EXPECT_FALSE(Logic::folderLine(std::vector<Photo>{}));
    EXPECT_FALSE(Logic::folderLine(std::vector<Photo>{plain, inFolder}));  // only the first photo counts
    EXPECT_EQ(*Logic::folderLine(std::vector<Photo>{inFolder, plain}), QString::fromUtf8("Folder: Summer 1992"));
}

TEST(FixPanelLogic, ApproximatePreview)
{
    const ZoneId zone = "Europe/Berlin";
    // The preview takes its date format from the caller. This one writes the parts without
    // padding, so noon appears as "12:0", and the expected texts don't depend on the locale.
    const auto dateText = [&](Instant instant) {
        const Calendar::DateParts p = *Calendar::parts(instant, zone);
        return std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day) + " " +
               std::to_string(p.hour) + ":" + std::to_string(p.minute);
    };
    using Kind = Logic::ApproxPreview::Kind;
    const char* hint = "Try a decade (1980s), a season and year (Summer 1992), a month and year, or a year.";
    struct Case {
        const char* text;
        Kind kind;
        const char* date;
        const char* detail;
    };
    // An empty field and a field of blanks are different cases: the first shows nothing, the
    // second shows the hint. Around real text, blanks and line breaks are trimmed, so the note
    // quotes "Summer 1992" without them. A full date gets no approximate note, because nothing
    // about it is uncertain.
    const Case cases[] = {
        {"", Kind::nothing, "", ""},
        {"   ", Kind::hint, "", hint},
        {"whenever", Kind::hint, "", hint},
        {"Summer 1992", Kind::found, "1992-7-16 12:0",
         "Note written into the description and keywords: “Approximate date: Summer 1992”"},
        {"  Summer 1992\n", Kind::found, "1992-7-16 12:0",
         "Note written into the description and keywords: “Approximate date: Summer 1992”"},
        {"1987-06-14", Kind::found, "1987-6-14 12:0", "An exact day: no note needed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Logic::ApproxPreview preview = Logic::approxPreview(c.text, zone, dateText);
        EXPECT_EQ(preview.kind, c.kind);
        EXPECT_EQ(preview.dateText, QString::fromUtf8(c.date));
        EXPECT_EQ(preview.detail, QString::fromUtf8(c.detail));
    }
}

TEST(FixPanelLogic, TypedAmountsAreKeptAsTyped)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> amount;
    };
    // Commas are dropped wherever they stand, so "7,30" reads as 730. Both ends of the 64-bit
    // range are accepted, and one past the top gives no value instead of wrapping round. Fractions
    // and exponents are refused.
    const Case cases[] = {
        {"0", 0},
        {"7300", 7300},
        {"7,300", 7300},
        {"7,30", 730},        // a separator left behind while deleting digits
        {"-5", -5},
        {" 12 ", 12},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},  // does not fit
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Logic::parseAmount(QString::fromUtf8(c.text)), c.amount);
    }
    // The text form is grouped, and parseAmount reads "7,300" back as 7300, so an amount survives
    // being shown and read again.
    EXPECT_EQ(Logic::amountText(7300), QString::fromUtf8("7,300"));
}

TEST(FixPanelLogic, StepperStepsWithinItsRange)
{
    const Logic::StepperRange days = Logic::stepperRange(Logic::OffsetField::days);
    EXPECT_EQ(days.high, 3650);
    struct Case {
        std::int64_t value;
        bool up;
        std::optional<std::int64_t> next;
    };
    // No value means that the step is not available and the button is off. A typed amount above
    // the range steps down by one, 7300 to 7299, and is not pulled to 3650. One below the range
    // goes up straight to the low end, -4 to 0.
    const Case cases[] = {
        {0, true, 1}, {0, false, std::nullopt}, {3650, true, std::nullopt}, {3649, true, 3650},
        {7300, true, std::nullopt}, {7300, false, 7299}, {-4, true, 0}, {-4, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + (c.up ? " up" : " down"));
        EXPECT_EQ(Logic::stepped(c.value, days, c.up), c.next);
    }
    DateOffset offset;
    for (const Logic::OffsetField field : Logic::allOffsetFields) {
        // Each round changes the same offset and gives every field a different number, so a setter
        // that touched a neighbouring field would show up in the comparison after the loop.
        offset = Logic::withOffsetAmount(offset, field, 10 + static_cast<int>(field));
        EXPECT_EQ(Logic::offsetAmount(offset, field), 10 + static_cast<int>(field));
    }
    // The order is years, days, hours, minutes, seconds, then the earlier flag, which the amounts
    // leave untouched.
    EXPECT_EQ(offset, (DateOffset{10, 11, 12, 13, 14, false}));
}

TEST(FixPanelLogic, WriteSectionTexts)
{
    struct Case {
        std::size_t count;
        OutputMode output;
        const char* title;
    };
    // Zero gives the same title for both outputs. Titles for originals end in an ellipsis, as
    // pressing the button asks for confirmation first.
    const Case cases[] = {
        {0, OutputMode::copies, "Nothing to Write Yet"},
        {0, OutputMode::inPlace, "Nothing to Write Yet"},
        {1, OutputMode::copies, "Write 1 Dated Copy"},
        {1, OutputMode::inPlace, "Write 1 Original…"},
        {12, OutputMode::copies, "Write 12 Dated Copies"},
        {12, OutputMode::inPlace, "Write 12 Originals…"},
        {1234, OutputMode::copies, "Write 1234 Dated Copies"},
    };
    for (const Case& c : cases) EXPECT_EQ(Logic::writeButtonTitle(c.count, c.output), QString::fromUtf8(c.title));

    EXPECT_EQ(Logic::progressLabel(0, 12), QString::fromUtf8("Writing 0 of 12…"));
    EXPECT_EQ(Logic::progressLabel(1500, 2000), QString::fromUtf8("Writing 1500 of 2000…"));
    // A progress bar whose minimum and maximum are both 0 shows a busy animation, so the maximum
    // is kept at 1 or more.
    EXPECT_EQ(Logic::progressMaximum(0), 1);
    EXPECT_EQ(Logic::progressMaximum(12), 12);
    // Before a folder is chosen the label is empty; after that it shows only the last part of the
    // path.
    EXPECT_EQ(Logic::copiesFolderName(std::nullopt), QString());
    EXPECT_EQ(Logic::copiesFolderName(std::filesystem::path("/photos/Dated copies")), QString::fromUtf8("Dated copies"));
}

} // namespace
} // namespace qm::views
