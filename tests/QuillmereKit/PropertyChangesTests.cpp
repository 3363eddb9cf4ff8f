/*
 * Checks how a planned photo date, with an optional note and keyword, becomes metadata: EXIF, TIFF
 * and IPTC property changes, an XMP packet or a sidecar. The tests follow the data from the bottom
 * up: first the caption and keywords, then the property changes and their application or
 * restoring, then the XMP edits, and last the calls that combine these for a photo or a sidecar.
 * Most start from one fixed instant built by a shared helper, so expected local times differ by
 * zone alone. The tables compare whole results where they can, so an extra change fails as surely
 * as a missing one.
 */
#include "QuillmereKit/PropertyChanges.h"

#include "QuillmereKit/JsonCoding.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Sidecar.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qm {
namespace {

using Dict = PropertyDictionary;
using Texts = std::vector<std::string>;

// Parses a date text into an instant for the tests. A text that does not parse is reported as a
// failure with the text itself, and 0 is returned so that the test runs on without reading an
// empty optional.
Instant utc(std::string_view text)
{
    std::optional<Instant> instant = JsonCoding::parseDateText(text);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(0);
}

// Builds the plan that the tests share: the instant 16:22:05 UTC on 14 July 2003, with a note and
// keyword if given. Expected texts further down are worked out from this instant, so changing it
// breaks nearly every date expectation. The instant lies in summer, hence the daylight saving
// offsets such as +02:00 for Berlin.
Planned planned(std::optional<std::string> note = std::nullopt, std::optional<std::string> keyword = std::nullopt)
{
    Planned p;
    p.date = utc("2003-07-14T16:22:05Z");
    p.note = std::move(note);
    p.keyword = std::move(keyword);
    // No expected value holds this text. Captions are built from the note, so the source would
    // show up in a comparison if it were used in its place.
    p.source = "Approximate: Summer 2003";
    return p;
}

// --- Caption and keywords --------------------------------------------------

// A caption that every field takes, with the keywords.
CaptionAndKeywords same(const std::string& caption, Texts keywords)
{
    // The order of the four captions matters where a test spells them out: the caption chosen for
    // the photo, then the ones for the TIFF description, the IPTC caption and the XMP description.
    return CaptionAndKeywords{caption, caption, caption, caption, std::move(keywords)};
}

// Covers the choice of the caption, the joining of the note and the merging of keywords, without
// an XMP caption. A field with words of its own keeps them, a blank one takes the chosen caption,
// and the note goes behind in parentheses unless the text holds it already. With no words anywhere
// the note stands alone, without parentheses.
TEST(PropertyChangesCaption, Table)
{
    const std::string note = "Summer 1992";
    // An empty expected value means that no caption or keywords are to be written at all, which is
    // the result without a note, even when a keyword is planned.
    struct Case {
        const char* name;
        std::optional<std::string> note;
        std::optional<std::string> keyword;
        ImageProperties properties;
        std::optional<CaptionAndKeywords> expected;
    };
    // Sets entries one by one so that a table row can state its properties inline. The value may
    // be a single text or a list of texts, and some rows use the wrong one of the two on purpose.
    auto props = [](std::initializer_list<std::tuple<Dict, std::string, PropertyValue>> entries) {
        ImageProperties p;
        for (const auto& [dictionary, key, value] : entries) p.set(dictionary, key, value);
        return p;
    };
    // With "Lake" in TIFF and "Sea" in IPTC, the IPTC text is the chosen caption, so the result is
    // Sea, Lake, Sea, Sea, each with the note; XMP has no words here and takes the chosen one. New
    // keywords go to the end, "Approximate date" before the planned keyword, and one already
    // present keeps its place: "1992", "Approximate date" stays in that order.
    const std::vector<Case> cases{
        {"no note, whatever the keyword", std::nullopt, "1992", props({{Dict::tiff, "ImageDescription", "Lake"}}),
         std::nullopt},
        {"nothing there yet", note, std::nullopt, ImageProperties{}, same(note, {"Approximate date"})},
        {"planned keyword follows", note, "1992", ImageProperties{}, same(note, {"Approximate date", "1992"})},
        {"trimmed description, note in parentheses", note, std::nullopt,
         props({{Dict::tiff, "ImageDescription", "  Grandma\u2019s garden\n"}}),
         same("Grandma\u2019s garden (Summer 1992)", {"Approximate date"})},
        {"description already holding the note", note, std::nullopt,
         props({{Dict::tiff, "ImageDescription", "  At the lake, Summer 1992\n"}}),
         same("At the lake, Summer 1992", {"Approximate date"})},
        {"holding the note is case-sensitive", note, std::nullopt,
         props({{Dict::tiff, "ImageDescription", "summer 1992"}}),
         same("summer 1992 (Summer 1992)", {"Approximate date"})},
        {"white space only", note, std::nullopt, props({{Dict::tiff, "ImageDescription", " \n\t\r "}}),
         same(note, {"Approximate date"})},
        {"Unicode spaces are trimmed", note, std::nullopt,
         props({{Dict::tiff, "ImageDescription", "\u00a0Lake\u3000\u2028"}}),
         same("Lake (Summer 1992)", {"Approximate date"})},
        {"description and IPTC caption each keep their words", note, std::nullopt,
         props({{Dict::tiff, "ImageDescription", "Lake"}, {Dict::iptc, "Caption/Abstract", "Sea"}}),
         CaptionAndKeywords{"Sea (Summer 1992)", "Lake (Summer 1992)", "Sea (Summer 1992)", "Sea (Summer 1992)",
                            {"Approximate date"}}},
        {"description that is not a text falls through", note, std::nullopt,
         props({{Dict::tiff, "ImageDescription", Texts{"Lake"}}, {Dict::iptc, "Caption/Abstract", "Sea"}}),
         same("Sea (Summer 1992)", {"Approximate date"})},
        {"existing keywords kept in order", note, "1992", props({{Dict::iptc, "Keywords", Texts{"lake", "family"}}}),
         same(note, {"lake", "family", "Approximate date", "1992"})},
        {"keywords already there stay as they are", note, "1992",
         props({{Dict::iptc, "Keywords", Texts{"1992", "Approximate date"}}}),
         same(note, {"1992", "Approximate date"})},
        {"keyword equal to Approximate date added once", note, "Approximate date", ImageProperties{},
         same(note, {"Approximate date"})},
        {"keywords as a single text count as none", note, "1992", props({{Dict::iptc, "Keywords", "family"}}),
         same(note, {"Approximate date", "1992"})},
        {"a blank description falls through to the IPTC caption", note, std::nullopt,
         props({{Dict::tiff, "ImageDescription", "  \n"}, {Dict::iptc, "Caption/Abstract", " Sea "}}),
         same("Sea (Summer 1992)", {"Approximate date"})},
        {"an empty description too", note, std::nullopt,
         props({{Dict::tiff, "ImageDescription", ""}, {Dict::iptc, "Caption/Abstract", "Sea"}}),
         same("Sea (Summer 1992)", {"Approximate date"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the optional as a whole, so the row without a note passes only if nothing is
        // returned, not if an empty caption is.
        EXPECT_EQ(captionAndKeywords(planned(c.note, c.keyword), c.properties), c.expected);
    }
}

// A camera's boilerplate description never wins over a person's caption,
// and no field's own words are lost.
TEST(PropertyChangesCaption, CameraBoilerplateGivesWayToThePersonsCaption)
{
    // The note carries the "Approximate date: " prefix here, unlike the bare "Summer 1992" of the
    // table above.
    const std::string note = "Approximate date: Summer 1992";
    const std::string grandma = "Grandma at her 80th birthday";
    const std::string withNote = grandma + " (" + note + ")";
    struct Case {
        const char* name;
        std::optional<std::string> tiff;
        std::optional<std::string> iptc;
        std::optional<std::string> xmp;
        CaptionAndKeywords expected;
    };
    // Recognition goes by phrase and not by a list of makers, as the ACME row shows, and trailing
    // spaces do not hide it. Capitals alone are not enough: "GRANDMA" stays a caption. A
    // boilerplate field counts as having no words, so it takes the person's caption, or the bare
    // note if there is none. In the last row the IPTC text is chosen over both the TIFF and the
    // XMP one.
    const std::vector<Case> cases{
        {"boilerplate description, caption in IPTC and XMP", "OLYMPUS DIGITAL CAMERA         ", grandma, grandma,
         same(withNote, {"Approximate date"})},
        {"boilerplate description, caption in XMP only", "SONY DSC", std::nullopt, grandma,
         same(withNote, {"Approximate date"})},
        {"boilerplate in IPTC too", "DIGITAL CAMERA", "OLYMPUS DIGITAL CAMERA", grandma,
         same(withNote, {"Approximate date"})},
        {"another maker's phrase in capitals", "ACME DIGITAL CAMERA", std::nullopt, grandma,
         same(withNote, {"Approximate date"})},
        {"boilerplate only: the note alone", "OLYMPUS DIGITAL CAMERA", std::nullopt, std::nullopt,
         same(note, {"Approximate date"})},
        {"a person's words in capitals are a caption", "GRANDMA", std::nullopt, std::nullopt,
         same("GRANDMA (" + note + ")", {"Approximate date"})},
        {"fields with different words keep each their own", "Scan 12", grandma, "Oma at 80",
         CaptionAndKeywords{withNote, "Scan 12 (" + note + ")", withNote, "Oma at 80 (" + note + ")",
                            {"Approximate date"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProperties properties;
        // A missing text leaves the property absent instead of setting it to an empty text; the
        // empty and blank cases belong to the first table.
        if (c.tiff) properties.set(Dict::tiff, "ImageDescription", *c.tiff);
        if (c.iptc) properties.set(Dict::iptc, "Caption/Abstract", *c.iptc);
        // The XMP caption travels as a separate argument because it is not one of the image
        // properties. That lets XMP keep words that differ from those of TIFF and IPTC.
        EXPECT_EQ(captionAndKeywords(planned(note), properties, c.xmp), c.expected);
    }
}

// Running the approximate way again replaces the note an earlier run added.
TEST(PropertyChangesCaption, AnEarlierNoteIsNotAddedTwice)
{
    const std::string grandma = "Grandma at her 80th birthday";
    struct Case {
        const char* name;
        std::string before;
        std::string note;
        std::string expected;
    };
    // The second row is the telling one. Plain appending would give "Grandma at her 80th birthday
    // (Approximate date: Summer 1992) (Approximate date: 1993)"; instead the old note in
    // parentheses is taken off before the new one is added. In the third row the whole caption is
    // an old note, so nothing remains and the new note stands without parentheses.
    const std::vector<Case> cases{
        {"same note again", grandma + " (Approximate date: Summer 1992)", "Approximate date: Summer 1992",
         grandma + " (Approximate date: Summer 1992)"},
        {"another note replaces it", grandma + " (Approximate date: Summer 1992)", "Approximate date: 1993",
         grandma + " (Approximate date: 1993)"},
        {"a note alone is replaced", "Approximate date: Summer 1992", "Approximate date: 1993",
         "Approximate date: 1993"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProperties properties;
        // The earlier text goes into TIFF, IPTC and, through the third argument, XMP, as a first
        // run would have left it. The old note must therefore be replaced in each field
        // separately.
        properties.set(Dict::tiff, "ImageDescription", c.before);
        properties.set(Dict::iptc, "Caption/Abstract", c.before);
        EXPECT_EQ(captionAndKeywords(planned(c.note), properties, c.before), same(c.expected, {"Approximate date"}));
    }
}

// Covers the step before the caption is built: propertiesForCaption brings the caption and
// keywords of an XMP packet into the properties, and captionAndKeywords then works on the merged
// set.
TEST(PropertyChangesCaption, TheXmpCaptionAndKeywordsJoinTheProperties)
{
    XmpMetadata xmp;
    xmp.setValue("dc:description", std::string("At the lake"));
    xmp.setValue("dc:subject", Texts{"family", "beach"});
    struct Case {
        const char* name;
        ImageProperties properties;
        CaptionAndKeywords expected;
    };
    auto props = [](std::initializer_list<std::tuple<Dict, std::string, PropertyValue>> entries) {
        ImageProperties p;
        for (const auto& [dictionary, key, value] : entries) p.set(dictionary, key, value);
        return p;
    };
    // The packet's caption fills in only where the blocks have no words. With "Pier" in IPTC, the
    // blank TIFF description takes "Pier" while XMP stays with "At the lake". Keywords are joined
    // without duplicates: IPTC has beach and dog, XMP has family and beach, so only family is
    // added, giving beach, dog, family and then "Approximate date".
    const std::vector<Case> cases{
        {"no caption in the blocks: the XMP caption", ImageProperties{},
         same("At the lake (Summer 1992)", {"family", "beach", "Approximate date"})},
        {"blank ones in the blocks: the XMP caption",
         props({{Dict::tiff, "ImageDescription", "   "}, {Dict::iptc, "Caption/Abstract", "\t"}}),
         same("At the lake (Summer 1992)", {"family", "beach", "Approximate date"})},
        {"an IPTC caption is the person's caption; XMP keeps its own",
         props({{Dict::tiff, "ImageDescription", " "}, {Dict::iptc, "Caption/Abstract", "Pier"}}),
         CaptionAndKeywords{"Pier (Summer 1992)", "Pier (Summer 1992)", "Pier (Summer 1992)",
                            "At the lake (Summer 1992)", {"family", "beach", "Approximate date"}}},
        {"IPTC keywords first, then the XMP ones they lack", props({{Dict::iptc, "Keywords", Texts{"beach", "dog"}}}),
         same("At the lake (Summer 1992)", {"beach", "dog", "family", "Approximate date"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The packet is used twice: merged into the properties, and as the XMP field's own
        // caption. Without the third argument the "Pier" row would lose "At the lake", since the
        // merged properties no longer show where a caption came from.
        EXPECT_EQ(captionAndKeywords(planned("Summer 1992"), propertiesForCaption(c.properties, &xmp),
                                     xmp.stringValue("dc:description")),
                  c.expected);
    }
    // Without a packet the properties come back as they were. The blank description is neither
    // trimmed nor removed, so the merge does no tidying of its own.
    EXPECT_EQ(propertiesForCaption(props({{Dict::tiff, "ImageDescription", " "}}), nullptr),
              props({{Dict::tiff, "ImageDescription", " "}}));
}

// --- Property changes ------------------------------------------------------

TEST(PropertyChangesDates, WithAndWithoutOffset)
{
    struct Case {
        const char* zone;
        bool writeOffset;
        const char* date;
        const char* offset;
    };
    // The instant is 16:22:05 UTC. Kolkata is 5 hours 30 minutes ahead, giving 21:52:05 and
    // "+05:30"; New York in July is 4 hours behind, giving 12:22:05 and "-04:00". UTC itself is
    // spelled "+00:00", not "Z".
    const std::vector<Case> cases{
        {"Europe/Berlin", false, "2003:07:14 18:22:05", nullptr},
        {"Europe/Berlin", true, "2003:07:14 18:22:05", "+02:00"},
        {"Asia/Kolkata", true, "2003:07:14 21:52:05", "+05:30"},
        {"America/New_York", true, "2003:07:14 12:22:05", "-04:00"},
        {"UTC", true, "2003:07:14 16:22:05", "+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + (c.writeOffset ? " with offset" : " without offset"));
        // Changes are grouped by dictionary and then by key. A key that is missing here means that
        // the property is not touched, which differs from a key with an empty value, meaning
        // removal.
        PropertyChanges expected;
        expected[Dict::exif]["DateTimeOriginal"] = std::string(c.date);
        expected[Dict::exif]["DateTimeDigitized"] = std::string(c.date);
        expected[Dict::tiff]["DateTime"] = std::string(c.date);
        // The one offset goes to three tags because three dates are written: the original, the
        // digitized and the modification date.
        if (c.offset)
            for (const char* key : {"OffsetTime", "OffsetTimeOriginal", "OffsetTimeDigitized"})
                expected[Dict::exif][key] = std::string(c.offset);
        ImageProperties properties;
        properties.set(Dict::exif, "ExifVersion", std::string("0232"));  // new enough: untouched
        properties.set(Dict::exif, "OffsetTime", std::string("+09:00")); // untouched without writeOffset
        // The plan has a keyword but no note, so the full comparison also proves that a keyword
        // alone brings no IPTC changes.
        EXPECT_EQ(dateChanges(planned(std::nullopt, "1992"), properties, c.zone, c.writeOffset), expected);
    }
}

// With a note, the same call also writes the caption and keywords. The IPTC caption "Lake" fills
// the missing TIFF description, while the PNG description is left out of the changes. The version
// 0221 stays because no offsets are written.
TEST(PropertyChangesDates, NoteAddsCaptionAndKeywordsAndNothingElse)
{
    ImageProperties properties;
    properties.set(Dict::iptc, "Caption/Abstract", std::string("Lake"));
    properties.set(Dict::png, "Description", std::string("A scan"));
    properties.set(Dict::exif, "ExifVersion", std::string("0221"));
    PropertyChanges changes = dateChanges(planned("Summer 2003", "2003"), properties, "UTC", false);
    PropertyChanges expected;
    expected[Dict::exif]["DateTimeOriginal"] = std::string("2003:07:14 16:22:05");
    expected[Dict::exif]["DateTimeDigitized"] = std::string("2003:07:14 16:22:05");
    expected[Dict::tiff]["DateTime"] = std::string("2003:07:14 16:22:05");
    expected[Dict::tiff]["ImageDescription"] = std::string("Lake (Summer 2003)");
    expected[Dict::iptc]["Caption/Abstract"] = std::string("Lake (Summer 2003)");
    expected[Dict::iptc]["Keywords"] = Texts{"Approximate date", "2003"};
    EXPECT_EQ(changes, expected);
}

// A saved fraction belongs to the old time. If it stayed, a file with "25" would read as
// 16:22:05.25 after the change, so the fraction is removed along with the date it refined.
TEST(PropertyChangesDates, FractionsOfASecondGoWithTheirDate)
{
    struct Case {
        const char* name;
        std::vector<const char*> present;  // SubSec tags that the file has
    };
    const std::vector<Case> cases{
        {"none: no change names them", {}},
        {"one", {"SubSecTimeOriginal"}},
        {"all three", {"SubSecTimeOriginal", "SubSecTimeDigitized", "SubSecTime"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProperties properties;
        properties.set(Dict::exif, "ExifVersion", std::string("0231"));
        for (const char* key : c.present) properties.set(Dict::exif, key, std::string("25"));
        PropertyChanges expected;
        expected[Dict::exif]["DateTimeOriginal"] = std::string("2003:07:14 16:22:05");
        expected[Dict::exif]["DateTimeDigitized"] = std::string("2003:07:14 16:22:05");
        expected[Dict::tiff]["DateTime"] = std::string("2003:07:14 16:22:05");
        // An empty value asks for removal. Only tags that the file has are named; for the first
        // row the loop adds nothing, and a needless removal in the changes would fail the
        // comparison.
        for (const char* key : c.present) expected[Dict::exif][key] = std::nullopt;
        EXPECT_EQ(dateChanges(planned(), properties, "UTC", false), expected);
    }
}

// The IPTC limit for a keyword is 64 bytes. A longer one is left out whole rather than cut, and
// "Approximate date" and the existing keywords are still written.
TEST(PropertyChangesDates, KeywordsLongerThanIptcAllowsStayInXmpOnly)
{
    const std::string fits(64, 'k');
    const std::string tooLong(65, 'k');
    // Shows that bytes are counted, not characters: by characters this keyword would be well
    // within the limit.
    std::string accented;  // 33 characters, 66 bytes in UTF-8
    for (int i = 0; i < 33; ++i) accented += "\u00E9";
    struct Case {
        std::string keyword;
        bool inIptc;
    };
    for (const Case& c : {Case{fits, true}, Case{tooLong, false}, Case{accented, false}}) {
        // The trace prints the length in bytes, which tells the three cases apart as 64, 65 and
        // 66.
        SCOPED_TRACE(c.keyword.size());
        ImageProperties properties;
        properties.set(Dict::iptc, "Keywords", Texts{"family"});
        const PropertyChanges changes = dateChanges(planned("Summer 2003", c.keyword), properties, "UTC", false);
        const Texts expected = c.inIptc ? Texts{"family", "Approximate date", c.keyword}
                                        : Texts{"family", "Approximate date"};
        EXPECT_EQ(changes.at(Dict::iptc).at("Keywords"), PropertyValue(expected));

        XmpMetadata xmp;
        xmpDateChanges(xmp, planned("Summer 2003", c.keyword), "UTC", false, properties);
        // XMP has no such limit, so the keyword is expected here in all three cases, including the
        // two where IPTC goes without it.
        EXPECT_EQ(xmp.value("dc:subject"), PropertyValue(Texts{"family", "Approximate date", c.keyword}));
    }
}

// The offset tags came with Exif 2.31, written "0231". An older version must be raised when
// offsets are written, and a newer one must not be lowered.
TEST(PropertyChangesDates, ExifVersionIsRaisedForTheOffsetsAndSetWhereMissing)
{
    struct Case {
        std::optional<std::string> version;  // the file's
        bool writeOffset;
        std::optional<std::string> change;   // the version written, if any
    };
    // "0220" with offsets becomes "0231", but without offsets it stays, because the dates alone
    // need nothing newer. "0231" and "0232" are sufficient already.
    const std::vector<Case> cases{
        {std::nullopt, false, "0231"},  // an Exif directory must state its version
        {std::nullopt, true, "0231"},
        {"0220", true, "0231"},
        {"0220", false, std::nullopt},
        {"0231", true, std::nullopt},
        {"0232", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.value_or("none") + (c.writeOffset ? " with offsets" : " without"));
        ImageProperties properties;
        if (c.version) properties.set(Dict::exif, "ExifVersion", *c.version);
        const PropertyChanges changes = dateChanges(planned(), properties, "UTC", c.writeOffset);
        // The Exif group is certain to exist since the dates are in it, so at() does not throw
        // even where the version is unchanged.
        const auto& exif = changes.at(Dict::exif);
        const auto found = exif.find("ExifVersion");
        if (c.change) {
            // Must stop the test here, as the next line reads through the iterator.
            ASSERT_NE(found, exif.end());
            EXPECT_EQ(found->second, PropertyChange(PropertyValue(*c.change)));
        } else {
            EXPECT_EQ(found, exif.end());
        }
    }
}

// Covers the path from changes keyed by tag, through grouping by dictionary, to the edited
// properties. Each of the three changes meets a different state: a removal, a replacement and an
// addition to a dictionary that does not exist yet.
TEST(PropertyChangesApply, SetsRemovesAndDropsEmptiedDictionaries)
{
    ImageProperties properties;
    properties.pixelWidth = 10;
    properties.set(Dict::exif, "OffsetTime", std::string("+09:00"));
    properties.set(Dict::tiff, "Make", std::string("Scanner Maker"));
    properties.set(Dict::tiff, "DateTime", std::string("1999:01:01 00:00:00"));
    TagChanges changes{{Tag::exifOffset, std::nullopt},
                       {Tag::tiffDateTime, PropertyValue(std::string("2003:07:14 16:22:05"))},
                       {Tag::iptcKeywords, PropertyValue(Texts{"a"})}};
    // There is no Exif dictionary here: its sole entry is removed, and an empty one must not
    // remain. The pixel width and the Make entry, which no change names, are carried over.
    ImageProperties expected;
    expected.pixelWidth = 10;
    expected.set(Dict::tiff, "Make", std::string("Scanner Maker"));
    expected.set(Dict::tiff, "DateTime", std::string("2003:07:14 16:22:05"));
    expected.set(Dict::iptc, "Keywords", Texts{"a"});
    EXPECT_EQ(applyPropertyChanges(properties, groupedProperties(changes)), expected);
}

// Restoring can be reached in two ways: as changes that are then applied, or directly as finished
// properties. Both must agree, or a restore would depend on the route taken.
TEST(PropertyChangesApply, RestoringChangesGiveTheRestoredProperties)
{
    ImageProperties now;
    now.set(Dict::exif, "DateTimeOriginal", std::string("2003:07:14 16:22:05"));
    now.set(Dict::exif, "ExposureTime", std::string("0.01"));
    now.set(Dict::tiff, "ImageDescription", std::string("Lake (Summer 2003)"));
    now.set(Dict::iptc, "Keywords", Texts{"Approximate date"});
    now.set(Dict::png, "Description", std::string("A scan"));
    SavedMetadata saved;
    // A list with a text is a value to put back; an empty list records that the photo had none. So
    // the keywords added since are to go, and the digitized date is to return.
    saved.values = {{"exifDigitized", {"1987:06:14 10:00:00"}}, {"iptcKeywords", {}}, {"iptcCaption", {}}};
    ImageProperties restored = applyPropertyChanges(now, restoringChanges(saved));
    // This shows only that the two ways agree, not that the result is right; the checks below pin
    // down single outcomes.
    EXPECT_EQ(restored, restoredProperties(saved, now));
    ASSERT_NE(restored.text(Dict::exif, "ExposureTime"), nullptr); // not a tag: kept
    // The snapshot does not mention the PNG description, yet it is removed, and its dictionary
    // goes with it. The fractions of a second in the next test are treated differently.
    EXPECT_FALSE(restored.dictionaries.contains(Dict::png));
}

TEST(PropertyChangesApply, RestoringPutsBackSavedFractionsAndRemovesNone)
{
    // A snapshot of an earlier version has no fractions: the write left them
    // alone, so the restore leaves them alone too.
    ImageProperties now;
    now.set(Dict::exif, "SubSecTimeOriginal", std::string("50"));
    now.set(Dict::exif, "SubSecTime", std::string("75"));
    SavedMetadata old;
    old.values = {{"exifOriginal", {"1987:06:14 10:00:00"}}};
    ImageProperties restored = applyPropertyChanges(now, restoringChanges(old));
    EXPECT_EQ(restored, restoredProperties(old, now));
    ASSERT_NE(restored.text(Dict::exif, "SubSecTimeOriginal"), nullptr);
    EXPECT_EQ(*restored.text(Dict::exif, "SubSecTimeOriginal"), "50");

    // Copies the old snapshot and adds one fraction. Applied to empty properties, the value can
    // only come from the snapshot.
    SavedMetadata saved = old;
    saved.values["exifSubSecOriginal"] = {"25"};
    restored = applyPropertyChanges(ImageProperties{}, restoringChanges(saved));
    EXPECT_EQ(restored, restoredProperties(saved, ImageProperties{}));
    ASSERT_NE(restored.text(Dict::exif, "SubSecTimeOriginal"), nullptr);
    EXPECT_EQ(*restored.text(Dict::exif, "SubSecTimeOriginal"), "25");
    // The fraction that the snapshot lacks is not made up from the one it has.
    EXPECT_EQ(restored.text(Dict::exif, "SubSecTime"), nullptr);
}

// --- XMP -------------------------------------------------------------------

TEST(PropertyChangesXmp, SetsDatesAtTheFilesOwnPathsInXmpForm)
{
    XmpMetadata xmp;
    xmp.setValue("xmp:CreateDate", std::string("1999-01-01T00:00:00"));
    xmp.setValue("xmp:ModifyDate", std::string("1999-01-01T00:00:00"));
    // No offset is asked for, so the two dates that the packet already holds become plain local
    // times: 16:22:05 UTC is 18:22:05 in Berlin.
    xmpDateChanges(xmp, planned(), "Europe/Berlin", false, ImageProperties{});
    EXPECT_EQ(xmp.stringValue("xmp:CreateDate"), "2003-07-14T18:22:05");
    EXPECT_EQ(xmp.stringValue("xmp:ModifyDate"), "2003-07-14T18:22:05");
    // A property the file lacked is written through the platform's mapping.
    std::optional<std::string> taken = xmp.stringValue("exif:DateTimeOriginal");
    ASSERT_TRUE(taken);
    // Compares the 19 characters of date and time, "2003-07-14T18:22:05", and so leaves open what
    // the platform's mapping may put behind them.
    EXPECT_EQ(taken->substr(0, 19), "2003-07-14T18:22:05");
}

// The TIFF date in XMP is updated where it exists but not created, so a packet without it does not
// gain a further date to keep in step.
TEST(PropertyChangesXmp, TheTiffDateFollowsDateTimeWhenThePacketHasIt)
{
    XmpMetadata with;
    with.setValue("tiff:DateTime", std::string("1999-01-01T00:00:00"));
    xmpDateChanges(with, planned(), "Europe/Berlin", false, ImageProperties{});
    EXPECT_EQ(with.stringValue("tiff:DateTime"), "2003-07-14T18:22:05");

    XmpMetadata without;
    xmpDateChanges(without, planned(), "Europe/Berlin", false, ImageProperties{});
    EXPECT_FALSE(without.hasTag("tiff:DateTime"));
}

TEST(PropertyChangesXmp, OffsetsOnlyWithWriteOffset)
{
    for (bool writeOffset : {false, true}) {
        SCOPED_TRACE(writeOffset);
        XmpMetadata xmp;
        xmpDateChanges(xmp, planned(), "Asia/Kolkata", writeOffset, ImageProperties{});
        for (const char* key : {"OffsetTime", "OffsetTimeOriginal", "OffsetTimeDigitized"}) {
            // The XMP path of an offset is asked of the platform, since an Exif key need not have
            // one. A key without a path is skipped, so this test checks as many offsets as the
            // platform maps.
            std::optional<std::string> path = XmpMetadata::pathForProperty(Dict::exif, key);
            if (!path) continue; // no XMP equivalent: nothing to see
            // Without writeOffset the path must be absent, which an empty optional expresses; an
            // empty text would not pass.
            EXPECT_EQ(xmp.stringValue(*path), writeOffset ? std::optional<std::string>("+05:30") : std::nullopt);
        }
    }
}

// The caption and keywords come from the properties, not from the packet being edited: "old" gives
// way to family, "Approximate date" and 2003. A caller that wants to keep the packet's own
// keywords has to join them to the properties first.
TEST(PropertyChangesXmp, NoteReplacesKeywordsAndSetsCaption)
{
    XmpMetadata xmp;
    xmp.setValue("dc:subject", Texts{"old"});
    ImageProperties properties;
    properties.set(Dict::tiff, "ImageDescription", std::string("Lake"));
    properties.set(Dict::iptc, "Keywords", Texts{"family"});
    xmpDateChanges(xmp, planned("Summer 2003", "2003"), "UTC", false, properties);
    EXPECT_EQ(xmp.stringValue("dc:description"), "Lake (Summer 2003)");
    EXPECT_EQ(xmp.value("dc:subject"), PropertyValue(Texts{"family", "Approximate date", "2003"}));

    XmpMetadata withoutNote;
    withoutNote.setValue("dc:subject", Texts{"old"});
    // Without a note the packet's caption and keywords are left alone. Neither the planned keyword
    // nor the "Lake" of the properties is written.
    xmpDateChanges(withoutNote, planned(std::nullopt, "2003"), "UTC", false, properties);
    EXPECT_EQ(withoutNote.value("dc:subject"), PropertyValue(Texts{"old"}));
    EXPECT_FALSE(withoutNote.hasTag("dc:description"));
}

// --- The new metadata of a photo ---------------------------------------------

TEST(PropertyChangesNewMetadata, IptcDatesFollowWhereTheFileHasThem)
{
    using Iptc = std::map<std::string, PropertyChange>;
    struct Case {
        const char* name;
        const char* zone;
        std::vector<const char*> present;  // IPTC keys that the file has
        Iptc expected;                     // the IPTC changes, none without
    };
    // The presence of a date key decides, and its time key is then written along with it, even if
    // the file had no time. Kiritimati is 14 hours ahead of UTC, so 16:22:05 on the 14th becomes
    // 06:22:05 on the 15th: the date must be taken after the shift to the zone.
    const std::vector<Case> cases{
        {"neither", "Europe/Berlin", {}, {}},
        {"a time without its date is left alone", "Europe/Berlin", {"TimeCreated", "DigitalCreationTime"}, {}},
        {"the creation date", "Europe/Berlin", {"DateCreated"},
         {{"DateCreated", std::string("20030714")}, {"TimeCreated", std::string("182205+0200")}}},
        {"the digitization date west of Greenwich", "America/New_York", {"DigitalCreationDate"},
         {{"DigitalCreationDate", std::string("20030714")}, {"DigitalCreationTime", std::string("122205-0400")}}},
        {"both, with a half-hour offset", "Asia/Kolkata", {"DateCreated", "DigitalCreationDate"},
         {{"DateCreated", std::string("20030714")}, {"TimeCreated", std::string("215205+0530")},
          {"DigitalCreationDate", std::string("20030714")}, {"DigitalCreationTime", std::string("215205+0530")}}},
        {"the zone's day, not the UTC day", "Pacific/Kiritimati", {"DateCreated"},
         {{"DateCreated", std::string("20030715")}, {"TimeCreated", std::string("062205+1400")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProperties properties;
        // A version that is new enough keeps the version change out of this test, which is why
        // exifVersionAdded is expected to be false below.
        properties.set(Dict::exif, "ExifVersion", std::string("0232"));
        // Time keys get this date text too. The expected results do not depend on the old values,
        // only on which keys are there.
        for (const char* key : c.present) properties.set(Dict::iptc, key, std::string("19990101"));
        const NewMetadata result = newMetadata(planned(), properties, nullptr, nullptr, c.zone, true);
        const auto iptc = result.changes.find(Dict::iptc);
        // The changes have no IPTC group when there is nothing to write, so a missing group is
        // read as an empty one instead of calling at(), which would throw.
        EXPECT_EQ(iptc == result.changes.end() ? Iptc{} : iptc->second, c.expected);
        // The EXIF and TIFF dates are those of dateChanges.
        PropertyChanges dates = dateChanges(planned(), properties, c.zone, true);
        EXPECT_EQ(result.changes.at(Dict::exif), dates.at(Dict::exif));
        EXPECT_EQ(result.changes.at(Dict::tiff), dates.at(Dict::tiff));
        EXPECT_FALSE(result.exifVersionAdded);
    }
}

TEST(PropertyChangesNewMetadata, ThePacketIsThePhotosOwnWithEveryDatePathItHoldsMoved)
{
    // The image source's view, which also holds the equivalents of the
    // photo's EXIF and IPTC values; none of those is copied into the packet.
    XmpMetadata seen;
    seen.setValue("photoshop:DateCreated", std::string("1999-01-01"));
    seen.setValue("xmp:Rating", std::string("3"));
    struct Case {
        const char* name;
        std::vector<const char*> own;      // date paths of the photo's own packet
        std::vector<const char*> expected; // date paths of the new packet
    };
    // These paths are expected in each new packet, whether or not the photo's own packet held
    // them.
    const char* named[] = {"exif:DateTimeOriginal", "xmp:CreateDate", "xmp:ModifyDate"};
    // The other three date paths are moved where the photo's own packet has them and otherwise not
    // created.
    const std::vector<Case> cases{
        {"no packet: only the paths the date names", {}, {}},
        {"photoshop:DateCreated", {"photoshop:DateCreated"}, {"photoshop:DateCreated"}},
        {"photoshop:DateTimeOriginal", {"photoshop:DateTimeOriginal"}, {"photoshop:DateTimeOriginal"}},
        {"exif:DateTimeDigitized", {"exif:DateTimeDigitized"}, {"exif:DateTimeDigitized"}},
        {"all three", {"photoshop:DateCreated", "photoshop:DateTimeOriginal", "exif:DateTimeDigitized"},
         {"photoshop:DateCreated", "photoshop:DateTimeOriginal", "exif:DateTimeDigitized"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<XmpMetadata> own;
        if (!c.own.empty()) {
            own.emplace();
            // Marks the photo's own packet: this value has nothing to do with dates and must come
            // through unchanged.
            own->setValue("dc:source", std::string("flatbed scanner"));
            for (const char* path : c.own) own->setValue(path, std::string("1999-01-01T00:00:00"));
        }
        // The two packets have different roles. The first is what the image source reports, the
        // second is the photo's own and the base of the new packet; a null second one means
        // starting from an empty packet.
        const NewMetadata result =
            newMetadata(planned(), ImageProperties{}, &seen, own ? &*own : nullptr, "Europe/Berlin", false);
        // A missing path turns into an empty text, so it fails the comparison with its name in the
        // message instead of throwing.
        for (const char* path : named) EXPECT_EQ(result.xmp.stringValue(path).value_or("").substr(0, 19), "2003-07-14T18:22:05") << path;
        for (const char* path : {"photoshop:DateCreated", "photoshop:DateTimeOriginal", "exif:DateTimeDigitized"}) {
            // The string view makes the search compare characters; two const char pointers would
            // be compared by address.
            const bool moved = std::ranges::find(c.expected, std::string_view(path)) != c.expected.end();
            // The source's view holds photoshop:DateCreated in each case, so a copy from there
            // would show up in the rows where the photo's own packet lacks it.
            EXPECT_EQ(result.xmp.stringValue(path), moved ? std::optional<std::string>("2003-07-14T18:22:05") : std::nullopt)
                << path;
        }
        // The rating exists only in the source's view, so finding it here would mean that the view
        // had been copied.
        EXPECT_FALSE(result.xmp.hasTag("xmp:Rating"));
        EXPECT_EQ(result.xmp.stringValue("dc:source"),
                  own ? std::optional<std::string>("flatbed scanner") : std::nullopt);
    }
}

// Caption and keywords do come from the source's view, unlike its other values. They are joined
// with those of the blocks once, and the same result goes to the property changes and to the new
// packet.
TEST(PropertyChangesNewMetadata, CaptionAndKeywordsJoinThoseOfTheBlocksAndTheXmp)
{
    XmpMetadata seen;
    seen.setValue("dc:description", std::string("At the lake"));
    seen.setValue("dc:subject", Texts{"family"});
    ImageProperties properties;
    properties.set(Dict::iptc, "Keywords", Texts{"beach"});
    const NewMetadata result =
        newMetadata(planned("Summer 2003", "2003"), properties, &seen, nullptr, "UTC", false);
    // IPTC comes first with beach, then family from XMP, then the two additions of the plan.
    // Properties and packet must have the same order.
    const Texts keywords{"beach", "family", "Approximate date", "2003"};
    EXPECT_EQ(result.changes.at(Dict::tiff).at("ImageDescription"), PropertyChange(std::string("At the lake (Summer 2003)")));
    EXPECT_EQ(result.changes.at(Dict::iptc).at("Caption/Abstract"), PropertyChange(std::string("At the lake (Summer 2003)")));
    EXPECT_EQ(result.changes.at(Dict::iptc).at("Keywords"), PropertyChange(keywords));
    EXPECT_EQ(result.xmp.stringValue("dc:description"), "At the lake (Summer 2003)");
    EXPECT_EQ(result.xmp.value("dc:subject"), PropertyValue(keywords));
}

TEST(PropertyChangesNewMetadata, SaysWhetherItAddsAnExifVersion)
{
    struct Case {
        std::optional<std::string> version;  // the file's
        bool writeOffset;
        bool changed;  // the changes set ExifVersion
        bool added;    // ... where the file had none
    };
    // Adding differs from raising: "0220" with offsets is changed to a newer version but not
    // added, since the file had one. The flag is therefore not the same as the presence of
    // ExifVersion in the changes.
    for (const Case& c : {Case{std::nullopt, false, true, true}, Case{std::nullopt, true, true, true},
                          Case{"0220", true, true, false}, Case{"0232", true, false, false}}) {
        SCOPED_TRACE(c.version.value_or("none") + (c.writeOffset ? " with offsets" : " without"));
        ImageProperties properties;
        if (c.version) properties.set(Dict::exif, "ExifVersion", *c.version);
        const NewMetadata result = newMetadata(planned(), properties, nullptr, nullptr, "UTC", c.writeOffset);
        EXPECT_EQ(result.exifVersionAdded, c.added);
        EXPECT_EQ(result.changes.at(Dict::exif).contains("ExifVersion"), c.changed);
    }
}

TEST(PropertyChangesSidecar, FromNothing)
{
    // No old sidecar and one that cannot be read as XMP lead to the same result: a fresh packet,
    // not a failure.
    for (const std::optional<std::string>& old : {std::optional<std::string>(), std::optional<std::string>("not xmp")}) {
        std::optional<std::string> bytes = sidecarXMP(planned("Summer 2003", "2003"), "Europe/Berlin", true, old);
        ASSERT_TRUE(bytes);
        // Reads the date back through the sidecar reader. Writing 18:22:05 for Berlin and reading
        // it in the same zone must give the starting instant again.
        EXPECT_EQ(Sidecar::date(*bytes, "Europe/Berlin"), utc("2003-07-14T16:22:05Z"));
        std::optional<XmpMetadata> xmp = XmpMetadata::fromBytes(*bytes);
        ASSERT_TRUE(xmp);
        // There is no earlier caption, so the note stands alone without parentheses.
        EXPECT_EQ(xmp->stringValue("dc:description"), "Summer 2003");
        EXPECT_EQ(xmp->value("dc:subject"), PropertyValue(Texts{"Approximate date", "2003"}));
    }
}

TEST(PropertyChangesSidecar, FromAnOldSidecarKeepsWhatItDoesNotSet)
{
    XmpMetadata old;
    old.setValue("exif:DateTimeOriginal", std::string("1999-01-01T00:00:00"));
    old.setValue("xmp:Rating", std::string("4"));
    // Two languages show which text the note joins: the default one. The German words must
    // survive, which would fail if the caption were written as a single plain text.
    old.setLanguageTexts("dc:description", {{"x-default", "Old caption"}, {"de", "Alte Worte"}});
    old.setValue("dc:subject", Texts{"old"});
    // The old packet is passed as serialized bytes, so the test also covers reading it back before
    // the edit.
    std::optional<std::string> bytes = sidecarXMP(planned("Summer 2003", "2003"), "UTC", false, old.serialize());
    ASSERT_TRUE(bytes);
    std::optional<XmpMetadata> xmp = XmpMetadata::fromBytes(*bytes);
    ASSERT_TRUE(xmp);
    EXPECT_EQ(xmp->stringValue("exif:DateTimeOriginal"), "2003-07-14T16:22:05");
    EXPECT_EQ(xmp->stringValue("xmp:Rating"), "4");
    // The note and keywords join the sidecar's own caption and keywords, as
    // in every other kind of photo.
    EXPECT_EQ(xmp->languageTexts("dc:description"),
              (std::map<std::string, std::string>{{"x-default", "Old caption (Summer 2003)"}, {"de", "Alte Worte"}}));
    // The sidecar's own keyword is kept and comes first. This differs from calling xmpDateChanges
    // directly, where the keywords of the properties replace those of the packet.
    EXPECT_EQ(xmp->value("dc:subject"), PropertyValue(Texts{"old", "Approximate date", "2003"}));
}

} // namespace
} // namespace qm
