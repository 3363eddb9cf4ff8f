/*
 * Tests how a photo's dates, descriptions and keywords are captured into a SavedMetadata, put back
 * into image properties and XMP, and carried through JSON. Data runs from ImageProperties and
 * XmpMetadata through captureMetadata and captureOwnXmpDates into the snapshot, then back through
 * restoredProperties and restoreXMP. The tag table and xmpDatePaths decide what is captured; a
 * property outside the table is neither recorded nor removed. Much of the code loops over tables
 * of cases, with a trace or a streamed text that names the failing row.
 */
#include "QuillmereKit/JsonCoding.h"
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Platform/XmpMetadata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

namespace qm {
namespace {

using Dict = PropertyDictionary;
using Texts = std::vector<std::string>;

Instant utc(std::string_view text)
{
    // A text that does not parse fails the calling test, but 0 is still returned so that the run
    // goes on without reading an empty optional. An ASSERT macro would not compile here, because
    // it returns without a value.
    std::optional<Instant> instant = JsonCoding::parseDateText(text);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(0);
}

// --- The tag table ---------------------------------------------------------

TEST(MetadataTags, TableNamesEveryPropertyInOrder)
{
    struct Row {
        Tag tag;
        std::string_view raw;
        Dict dictionary;
        std::string key;
    };
    const std::vector<Row> rows{
        {Tag::exifOriginal, "exifOriginal", Dict::exif, "DateTimeOriginal"},
        {Tag::exifDigitized, "exifDigitized", Dict::exif, "DateTimeDigitized"},
        {Tag::exifOffset, "exifOffset", Dict::exif, "OffsetTime"},
        {Tag::exifOffsetOriginal, "exifOffsetOriginal", Dict::exif, "OffsetTimeOriginal"},
        {Tag::exifOffsetDigitized, "exifOffsetDigitized", Dict::exif, "OffsetTimeDigitized"},
        {Tag::tiffDateTime, "tiffDateTime", Dict::tiff, "DateTime"},
        {Tag::tiffDescription, "tiffDescription", Dict::tiff, "ImageDescription"},
        {Tag::iptcDateCreated, "iptcDateCreated", Dict::iptc, "DateCreated"},
        {Tag::iptcTimeCreated, "iptcTimeCreated", Dict::iptc, "TimeCreated"},
        {Tag::iptcDigitalDate, "iptcDigitalDate", Dict::iptc, "DigitalCreationDate"},
        {Tag::iptcDigitalTime, "iptcDigitalTime", Dict::iptc, "DigitalCreationTime"},
        {Tag::iptcKeywords, "iptcKeywords", Dict::iptc, "Keywords"},
        {Tag::iptcCaption, "iptcCaption", Dict::iptc, "Caption/Abstract"},
        {Tag::pngDescription, "pngDescription", Dict::png, "Description"},
        {Tag::exifSubSecOriginal, "exifSubSecOriginal", Dict::exif, "SubSecTimeOriginal"},
        {Tag::exifSubSecDigitized, "exifSubSecDigitized", Dict::exif, "SubSecTimeDigitized"},
        {Tag::exifSubSec, "exifSubSec", Dict::exif, "SubSecTime"},
        {Tag::exifVersion, "exifVersion", Dict::exif, "ExifVersion"},
    };
    // A different size has to stop the test here, since the loop uses positions in rows to index
    // allTags.
    ASSERT_EQ(rows.size(), allTags.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(allTags[i], rows[i].tag);
        EXPECT_EQ(rawValue(rows[i].tag), rows[i].raw);
        EXPECT_EQ(tagFromRawValue(rows[i].raw), rows[i].tag);
        EXPECT_EQ(tagProperty(rows[i].tag), std::make_pair(rows[i].dictionary, rows[i].key));
        // Three tags hold a full date and time in the Exif form. The offsets, the sub-second parts
        // and the separate IPTC dates and times must answer false.
        bool exifForm = rows[i].tag == Tag::exifOriginal || rows[i].tag == Tag::exifDigitized
                        || rows[i].tag == Tag::tiffDateTime;
        EXPECT_EQ(isExifFormatTag(rows[i].tag), exifForm);
    }
}

// The lookup is exact: other letter case, a trailing space, or the property key "DateTimeOriginal"
// in place of the raw name "exifOriginal" finds nothing.
TEST(MetadataTags, OtherTextsNameNoTag)
{
    for (std::string_view text : {"", "ExifOriginal", "exiforiginal", "exifOriginal ", "DateTimeOriginal"})
        EXPECT_FALSE(tagFromRawValue(text)) << text;
}

TEST(MetadataTags, DatePathsInOrder)
{
    // The order shows outside the list as well: captureOwnXmpDates is expected to report a
    // packet's paths in this order, whatever order they were set in.
    EXPECT_EQ(std::vector<std::string_view>(xmpDatePaths.begin(), xmpDatePaths.end()),
              (std::vector<std::string_view>{"photoshop:DateCreated", "xmp:CreateDate", "xmp:ModifyDate",
                                             "photoshop:DateTimeOriginal", "exif:DateTimeOriginal",
                                             "exif:DateTimeDigitized"}));
}

// --- XMP date text ---------------------------------------------------------

TEST(MetadataXmpDateText, Table)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // A text is converted when it has at least 19 characters and a colon as the 5th and the 8th.
    // Those two become "-", the 11th character becomes "T" whatever it was, and the rest is kept.
    // If a condition fails, the text comes back unchanged. Digits are not checked, which is why
    // the row of letters is converted too.
    const std::vector<Case> cases{
        {"2004:07:04 12:30:00", "2004-07-04T12:30:00"},
        {"2004:07:04 12:30:00+02:00", "2004-07-04T12:30:00+02:00"}, // the rest stays
        {"2004:07:04 12:30:00.5", "2004-07-04T12:30:00.5"},
        {"2004:07:04", "2004:07:04"},                   // too short
        {"2004:07:04 12:30:0", "2004:07:04 12:30:0"},   // 18 characters
        {"2004-07-04 12:30:00", "2004-07-04 12:30:00"}, // no colons in the 5th and 8th places
        {"2004:07-04 12:30:00", "2004:07-04 12:30:00"},
        {"abcd:ef:ghijklmnopq", "abcd-ef-ghTjklmnopq"}, // only the places count
        {"2004:07:04\u00e912:30:00", "2004-07-04T12:30:00"}, // the 11th character is two bytes
        {"20\u00e94:07:04 12:30:00", "20\u00e94-07-04T12:30:00"}, // characters, not bytes, are counted
        {"2\u00e94:07:04 12:30:00x", "2\u00e94:07:04 12:30:00x"}, // the 5th byte is ":", the 5th character not
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(xmpDateText(c.in), c.out) << c.in;
}

// --- Capture -----------------------------------------------------------------

TEST(MetadataCapture, FileWithoutMetadataGivesEmptyMapsAndItsDates)
{
    // A null XMP pointer stands for a file without XMP, and the third argument ends up in created.
    SavedMetadata saved = captureMetadata(ImageProperties{}, nullptr, utc("2024-03-02T08:58:10Z"), std::nullopt);
    EXPECT_TRUE(saved.values.empty());
    EXPECT_TRUE(saved.xmp.empty());
    EXPECT_EQ(saved.created, utc("2024-03-02T08:58:10Z"));
    EXPECT_FALSE(saved.modified);
    EXPECT_FALSE(saved.sidecar);
    // Unset optionals leave no key behind, but both maps are written even when empty, because
    // decoding refuses a snapshot that lacks either of them.
    EXPECT_EQ(nlohmann::json(saved).dump(),
              R"({"created":"2024-03-02T08:58:10Z","values":{},"xmp":{}})");
}

TEST(MetadataCapture, RecordsEveryTagAsTextsAndNothingElse)
{
    // Two entries outside the tag table are mixed in on purpose. The comparison of the whole
    // values map below fails if either of them leaks into the snapshot.
    ImageProperties properties;
    properties.pixelWidth = 640;
    properties.set(Dict::exif, "DateTimeOriginal", std::string("2003:07:14 18:22:05"));
    properties.set(Dict::exif, "OffsetTime", std::string("+02:00"));
    properties.set(Dict::exif, "ExposureTime", std::string("0.01")); // not a tag
    properties.set(Dict::tiff, "Make", std::string("Camera Maker"));   // not a tag
    properties.set(Dict::tiff, "DateTime", std::string("2003:07:15 09:00:00"));
    properties.set(Dict::iptc, "Caption/Abstract", std::string("Lake"));
    properties.set(Dict::png, "Description", std::string("A scan"));

    struct Case {
        const char* name;
        // Keywords can be one text or a list, and both are captured as a list. An empty list still
        // gets its entry, which is not the same as no entry: restoring sets the first to an empty
        // list and removes the second.
        PropertyValue keywords;
        Texts captured;
    };
    const std::vector<Case> cases{
        {"single text", std::string("family"), {"family"}},
        {"list in order", Texts{"b", "a", "c"}, {"b", "a", "c"}},
        {"empty list", Texts{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProperties withKeywords = properties;
        withKeywords.set(Dict::iptc, "Keywords", c.keywords);
        SavedMetadata saved = captureMetadata(withKeywords, nullptr, std::nullopt, std::nullopt);
        EXPECT_EQ(saved.values, (std::map<std::string, Texts>{{"exifOriginal", {"2003:07:14 18:22:05"}},
                                                               {"exifOffset", {"+02:00"}},
                                                               {"tiffDateTime", {"2003:07:15 09:00:00"}},
                                                               {"iptcCaption", {"Lake"}},
                                                               {"iptcKeywords", c.captured},
                                                               {"pngDescription", {"A scan"}}}));
    }
}

TEST(MetadataCapture, RecordsTheXmpDatePathsThatHoldText)
{
    XmpMetadata xmp;
    xmp.setValue("xmp:CreateDate", std::string("2024-03-02T09:58:10"));
    xmp.setValue("photoshop:DateCreated", std::string("2003-07-14"));
    xmp.setValue("xmp:Rating", std::string("3")); // not a date path
    SavedMetadata saved = captureMetadata(ImageProperties{}, &xmp, std::nullopt, std::nullopt);
    // Six date paths are known but two were set, so the other four must get no entry at all rather
    // than an empty text.
    EXPECT_EQ(saved.xmp, (std::map<std::string, std::string>{{"photoshop:DateCreated", "2003-07-14"},
                                                              {"xmp:CreateDate", "2024-03-02T09:58:10"}}));
}

// The result keeps two states apart: an empty list says that the packet is known to hold no dates,
// an unset one that nothing is known. restoreXMP depends on this, because it removes every date
// path for the first and puts back every saved path for the second.
TEST(MetadataCapture, OwnXmpDatesAreTheDatePathsThatThePacketItselfHolds)
{
    XmpMetadata packet;
    packet.setValue("xmp:ModifyDate", std::string("2024-03-02T09:58:10"));
    packet.setValue("photoshop:DateCreated", std::string("2003-07-14"));
    packet.setValue("xmp:Rating", std::string("3")); // not a date path
    struct Case {
        const char* name;
        // Needed beside parsed, since an unset parsed alone could mean either a missing packet or
        // one that cannot be read.
        bool hasPacket;
        std::optional<XmpMetadata> parsed;
        std::optional<Texts> expected;
    };
    const std::vector<Case> cases{
        {"no packet: none", false, std::nullopt, Texts{}},
        {"a packet that cannot be read: nothing known", true, std::nullopt, std::nullopt},
        {"a packet without dates: none", true, XmpMetadata(), Texts{}},
        {"the packet's date paths in their order", true, packet, Texts{"photoshop:DateCreated", "xmp:ModifyDate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(captureOwnXmpDates(c.hasPacket, c.parsed), c.expected);
    }
}

// --- Putting back into properties ------------------------------------------

TEST(MetadataRestoredProperties, SetsSavedTagsRemovesOthersAndDropsEmptyDictionaries)
{
    // The current state mixes three kinds of entry: tags that the snapshot will overwrite, tags
    // that it does not name (OffsetTime and the caption), which must go, and data outside the tags
    // (pixelWidth and Make), which must survive.
    ImageProperties now;
    now.pixelWidth = 100;
    now.set(Dict::exif, "DateTimeOriginal", std::string("1987:06:14 10:00:00"));
    now.set(Dict::exif, "OffsetTime", std::string("+01:00"));
    now.set(Dict::tiff, "DateTime", std::string("1987:06:14 10:00:00"));
    now.set(Dict::tiff, "Make", std::string("Scanner Maker"));
    now.set(Dict::iptc, "Caption/Abstract", std::string("Lake (Summer 1992)"));
    now.set(Dict::iptc, "Keywords", Texts{"Approximate date"});

    SavedMetadata saved;
    // An empty list is not a missing entry: tiffDateTime stays in the file as a property, while
    // exifOffset, which is not named here, is removed.
    saved.values = {{"exifOriginal", {"2024:03:02 09:58:10", "ignored"}},
                    {"tiffDateTime", {}},
                    {"iptcKeywords", {}},
                    {"pngDescription", {"A scan"}}};

    ImageProperties expected;
    expected.pixelWidth = 100;
    expected.set(Dict::exif, "DateTimeOriginal", std::string("2024:03:02 09:58:10")); // first text
    expected.set(Dict::tiff, "DateTime", std::string(""));                           // empty list: empty text
    expected.set(Dict::tiff, "Make", std::string("Scanner Maker"));                  // not a tag: kept
    expected.set(Dict::iptc, "Keywords", Texts{});                                   // keywords: the list
    expected.set(Dict::png, "Description", std::string("A scan"));
    // Comparing whole objects also catches a leftover OffsetTime or caption, which checks of
    // single keys could miss.
    EXPECT_EQ(restoredProperties(saved, now), expected);
}

TEST(MetadataRestoredProperties, DictionaryThatTheFileLackedBeforeDisappears)
{
    ImageProperties now;
    now.set(Dict::exif, "DateTimeOriginal", std::string("1987:06:14 10:00:00"));
    now.set(Dict::iptc, "Caption/Abstract", std::string("Summer 1992"));
    now.set(Dict::iptc, "Keywords", Texts{"Approximate date"});
    SavedMetadata saved;
    saved.values = {{"exifOriginal", {"2024:03:02 09:58:10"}}};
    ImageProperties restored = restoredProperties(saved, now);
    // The snapshot names neither the caption nor the keywords, so IPTC loses its last entry and
    // must go as a whole. TIFF was not there before, and handling its tags must not create an
    // empty dictionary for it.
    EXPECT_FALSE(restored.dictionaries.contains(Dict::iptc));
    EXPECT_FALSE(restored.dictionaries.contains(Dict::tiff));
    EXPECT_EQ(restored.dictionaries.size(), 1u);
}

// --- Putting back into XMP -------------------------------------------------

TEST(MetadataRestoreXmp, NothingRemovedWhenSnapshotNamesEverythingTheFileCarries)
{
    // restoreXMP first lets the tags write or remove their XMP paths, then goes through the date
    // paths; with ownXmpDates unset, each of these gets its saved text or is removed. The result
    // says whether a path that the file carried was taken away. Overwriting does not count as
    // removal, so false is expected here although all three texts change.
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", std::string("1987-06-14T10:00:00"));
    xmp.setValue("xmp:CreateDate", std::string("1987-06-14T10:00:00"));
    xmp.setValue("dc:description", std::string("Lake (Summer 1987)"));

    SavedMetadata saved;
    saved.values = {{"exifOriginal", {"2003:07:14 18:22:05"}},
                    {"exifDigitized", {"2003:07:15 09:00:00"}},
                    {"tiffDescription", {"Lake"}}};
    // The offset +02:00 is missing from the exifOriginal value above, so the text found afterwards
    // shows which of the two sources was written last.
    saved.xmp = {{"exif:DateTimeOriginal", "2003-07-14T18:22:05+02:00"}, {"xmp:CreateDate", "2003-07-15T09:00:00"}};
    EXPECT_FALSE(restoreXMP(saved, xmp));
    // The saved path has the last word over the tag's own value.
    EXPECT_EQ(xmp.stringValue("exif:DateTimeOriginal"), "2003-07-14T18:22:05+02:00");
    EXPECT_EQ(xmp.stringValue("xmp:CreateDate"), "2003-07-15T09:00:00");
    EXPECT_EQ(xmp.stringValue("dc:description"), "Lake");
}

// The TIFF description and the IPTC caption share dc:description, so the path may go only when
// neither was saved. If each tag decided alone, the unsaved one could delete the text that the
// other had just written.
TEST(MetadataRestoreXmp, SharedCaptionPathIsKeptWhenEitherTagWasSaved)
{
    struct Case {
        const char* saved;
        bool removed;
        std::optional<std::string> description;
    };
    const std::vector<Case> cases{
        {"tiffDescription", false, "Lake"},
        {"iptcCaption", false, "Lake"},
        {nullptr, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved ? c.saved : "neither");
        XmpMetadata xmp;
        xmp.setValue("dc:description", std::string("Lake (Summer 1992)"));
        SavedMetadata saved;
        // The null row has to skip this step, because a std::string key cannot be built from a
        // null pointer. Its snapshot stays empty, so the description is removed.
        if (c.saved) saved.values[c.saved] = {"Lake"};
        EXPECT_EQ(restoreXMP(saved, xmp), c.removed);
        EXPECT_EQ(xmp.stringValue("dc:description"), c.description);
    }
}

TEST(MetadataRestoreXmp, DatePathMissingFromTheSnapshotIsRemovedEvenWhenItsTagWasSaved)
{
    // A file whose EXIF date had no XMP form when it was captured: the tag
    // step writes the date, the path step then takes it away again.
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", std::string("2003-07-14T18:22:05"));
    SavedMetadata saved;
    // Only the tag value is saved. saved.xmp stays empty and ownXmpDates unset, so the path step
    // finds no text to keep for exif:DateTimeOriginal.
    saved.values = {{"exifOriginal", {"0000:00:00 00:00:00"}}};
    // True, because a path that the file carried at the start is gone at the end, even though the
    // tag step wrote to it in between.
    EXPECT_TRUE(restoreXMP(saved, xmp));
    EXPECT_FALSE(xmp.hasTag("exif:DateTimeOriginal"));
}

TEST(MetadataRestoreXmp, RemovesWhatTheSnapshotLacksAndSaysSo)
{
    struct Case {
        const char* name;
        std::string path; // present in the file now, absent from the snapshot
    };
    const std::vector<Case> cases{
        {"tag equivalent", "xmp:ModifyDate"},            // TIFF DateTime
        {"caption", "dc:description"},                   // TIFF ImageDescription / IPTC caption
        {"date path only", "photoshop:DateTimeOriginal"}, // no tag stands for it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmpMetadata xmp;
        // This path is backed by the snapshot and the one from the row is not, so a single call
        // has to restore the first and remove the second.
        xmp.setValue("exif:DateTimeOriginal", std::string("1987-06-14T10:00:00"));
        // The date text is used for the caption path as well, since only the presence of the path
        // matters here.
        xmp.setValue(c.path, std::string("1987-06-14T10:00:00"));
        // Without the path in place beforehand, the later check for its absence would prove
        // nothing.
        ASSERT_TRUE(xmp.hasTag(c.path));
        SavedMetadata saved;
        saved.values = {{"exifOriginal", {"2003:07:14 18:22:05"}}};
        saved.xmp = {{"exif:DateTimeOriginal", "2003-07-14T18:22:05"}};
        EXPECT_TRUE(restoreXMP(saved, xmp));
        EXPECT_FALSE(xmp.hasTag(c.path));
        EXPECT_EQ(xmp.stringValue("exif:DateTimeOriginal"), "2003-07-14T18:22:05");
    }
}

TEST(MetadataRestoreXmp, PutsBackExactlyTheDatePathsOfThePhotosOwnPacket)
{
    // After a batch: every date path set to the new date. Before it, the
    // photo's packet held xmp:CreateDate and photoshop:DateCreated, equal to
    // its EXIF and IPTC dates as phones write them; the other saved paths
    // only stood for those blocks' dates.
    SavedMetadata saved;
    // exifOriginal writes exif:DateTimeOriginal in the tag step. The rows that expect this path to
    // be gone therefore also show that the path step runs afterwards and clears what a tag wrote.
    saved.values = {{"exifOriginal", {"2021:03:01 09:15:00"}},
                    {"exifDigitized", {"2021:03:01 09:15:00"}},
                    {"tiffDateTime", {"2021:03:01 09:15:00"}},
                    {"iptcDateCreated", {"20210301"}}};
    saved.xmp = {{"exif:DateTimeOriginal", "2021-03-01T09:15:00"},
                 {"xmp:CreateDate", "2021-03-01T09:15:00"},
                 {"xmp:ModifyDate", "2021-03-01T09:15:00"},
                 {"photoshop:DateCreated", "2021-03-01"}};
    using Paths = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        // A list keeps just the paths it names, with their saved text where there is one. An empty
        // list keeps none, and an unset value falls back on the paths in saved.xmp.
        std::optional<Texts> ownDates;
        Paths expected;  // the date paths afterwards
    };
    const std::vector<Case> cases{
        {"the packet's own paths come back, the others go", Texts{"photoshop:DateCreated", "xmp:CreateDate"},
         Paths{{"photoshop:DateCreated", "2021-03-01"}, {"xmp:CreateDate", "2021-03-01T09:15:00"}}},
        {"a packet without dates keeps none", Texts{}, Paths{}},
        {"an own path without a saved text stays as it is", Texts{"photoshop:DateTimeOriginal"},
         Paths{{"photoshop:DateTimeOriginal", "1987-06-14T10:00:00"}}},
        {"an old snapshot puts back every saved path", std::nullopt,
         Paths{{"exif:DateTimeOriginal", "2021-03-01T09:15:00"},
               {"xmp:CreateDate", "2021-03-01T09:15:00"},
               {"xmp:ModifyDate", "2021-03-01T09:15:00"},
               {"photoshop:DateCreated", "2021-03-01"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmpMetadata xmp;
        // Every date path starts with the 1987 text, so a path missing afterwards was removed, and
        // one that still shows 1987 was left untouched.
        for (std::string_view path : xmpDatePaths) xmp.setValue(std::string(path), std::string("1987-06-14T10:00:00"));
        SavedMetadata snapshot = saved;
        snapshot.ownXmpDates = c.ownDates;
        // True for the unset list as well: saved.xmp names four of the six paths, so
        // exif:DateTimeDigitized and photoshop:DateTimeOriginal are still removed.
        EXPECT_TRUE(restoreXMP(snapshot, xmp));
        // Removed paths get no entry, so comparing the maps checks both which paths are left and
        // what they hold.
        Paths after;
        for (std::string_view path : xmpDatePaths)
            if (auto text = xmp.stringValue(std::string(path))) after[std::string(path)] = *text;
        EXPECT_EQ(after, c.expected);
    }
}

TEST(MetadataRestoreXmp, PutsBackCaptionAndKeywordsAndLeavesPngDescriptionAlone)
{
    XmpMetadata xmp;
    xmp.setValue("dc:subject", Texts{"Approximate date", "Summer 1992"});
    xmp.setValue("dc:description", std::string("Lake (Summer 1992)"));
    SavedMetadata saved;
    saved.values = {{"iptcCaption", {"Lake"}}, {"tiffDescription", {"Lake"}},
                    {"iptcKeywords", {"family", "lake"}}, {"pngDescription", {"never written to XMP"}}};
    EXPECT_FALSE(restoreXMP(saved, xmp));
    EXPECT_EQ(xmp.stringValue("dc:description"), "Lake");
    // The saved list replaces the current keywords instead of being added to them, so neither
    // "Approximate date" nor "Summer 1992" is left.
    EXPECT_EQ(xmp.value("dc:subject"), PropertyValue(Texts{"family", "lake"}));
    // Searching the serialized packet covers all paths at once, so the PNG text would also be
    // found under a path that this test does not name.
    EXPECT_EQ(xmp.serialize().find("never written"), std::string::npos);
}

// --- JSON --------------------------------------------------------------------

SavedMetadata fullSnapshot()
{
    // Shared by the round-trip and the equality tests. It includes a list of two texts, whose
    // order must be kept, and an empty list for iptcCaption. iptcCharset stays unset here and has
    // a test of its own.
    SavedMetadata saved;
    saved.values = {{"exifOriginal", {"2003:07:14 18:22:05"}}, {"iptcKeywords", {"b", "a"}}, {"iptcCaption", {}}};
    saved.xmp = {{"xmp:CreateDate", "2024-03-02T09:58:10"}};
    saved.created = utc("2024-03-02T08:58:10Z");
    saved.modified = utc("1999-12-31T23:59:59Z");
    // The zero byte and 0xff make this unfit for a plain JSON string: 0xff is not valid UTF-8, and
    // dump would throw on it. The sidecar therefore has to travel as Base64.
    static constexpr char bytes[] = "<x:xmpmeta>\0\xff\x01 caf\xc3\xa9</x:xmpmeta>";
    // The length is passed because a string built from the pointer alone would end at the inner
    // zero. The minus one leaves out the terminator of the literal.
    saved.sidecar = std::string(bytes, sizeof bytes - 1);
    saved.ownXmpDates = Texts{"xmp:CreateDate"};
    return saved;
}

TEST(MetadataJson, RoundTripsEveryField)
{
    SavedMetadata saved = fullSnapshot();
    nlohmann::json json = saved;
    // Going through the dumped text, not just the json object, brings escaping and parsing into
    // the round trip.
    std::string text = json.dump(2);
    EXPECT_EQ(nlohmann::json::parse(text).get<SavedMetadata>(), saved);
    EXPECT_EQ(SavedMetadata{}, nlohmann::json(SavedMetadata{}).get<SavedMetadata>());
}

TEST(MetadataJson, WritesSortedKeysDatesAndBase64)
{
    SavedMetadata saved;
    saved.values = {{"tiffDateTime", {"2024:03:02 09:58:10"}}, {"exifDigitized", {"2024:03:02 09:58:10"}}};
    saved.xmp = {{"xmp:CreateDate", "2024-03-02T09:58:10"}};
    // Rounding 10.75 would give second 11, so the expected :10Z shows that the fraction is cut.
    // Decoding refuses a fraction in this field, so a written one could not be read back.
    saved.created = utc("2024-03-02T08:58:10Z") + 0.75; // a fraction is cut off
    saved.sidecar = std::string("foobar");
    // The exact text fixes the layout: keys come out sorted although tiffDateTime was listed
    // before exifDigitized. "foobar" has six bytes, which Base64 turns into eight characters
    // without padding.
    EXPECT_EQ(nlohmann::json(saved).dump(2), R"({
  "created": "2024-03-02T08:58:10Z",
  "sidecar": "Zm9vYmFy",
  "values": {
    "exifDigitized": [
      "2024:03:02 09:58:10"
    ],
    "tiffDateTime": [
      "2024:03:02 09:58:10"
    ]
  },
  "xmp": {
    "xmp:CreateDate": "2024-03-02T09:58:10"
  }
})");
}

TEST(MetadataJson, OwnXmpDatesAreAListWrittenOnlyWhenPresent)
{
    SavedMetadata saved;
    saved.ownXmpDates = Texts{"photoshop:DateCreated", "xmp:CreateDate"};
    EXPECT_EQ(nlohmann::json(saved).dump(),
              R"({"ownXmpDates":["photoshop:DateCreated","xmp:CreateDate"],"values":{},"xmp":{}})");
    // The empty list has to be written. If its key were dropped, it would be read back as unset,
    // and restoreXMP would put back every saved path instead of none.
    saved.ownXmpDates = Texts{};
    EXPECT_EQ(nlohmann::json(saved).dump(), R"({"ownXmpDates":[],"values":{},"xmp":{}})");
    // A snapshot without them is written as before, and read back without them.
    EXPECT_EQ(nlohmann::json(SavedMetadata{}).dump(), R"({"values":{},"xmp":{}})");
    for (const char* text : {R"({"values":{},"xmp":{}})", R"({"values":{},"xmp":{},"ownXmpDates":null})"})
        EXPECT_FALSE(nlohmann::json::parse(text).get<SavedMetadata>().ownXmpDates) << text;
    // Once the key is there and not null, it must hold a list of texts. A single text is not
    // accepted as a list with one entry.
    for (const char* text : {R"({"values":{},"xmp":{},"ownXmpDates":"xmp:CreateDate"})",
                             R"({"values":{},"xmp":{},"ownXmpDates":[1]})",
                             R"({"values":{},"xmp":{},"ownXmpDates":{}})"})
        EXPECT_THROW(nlohmann::json::parse(text).get<SavedMetadata>(), JsonDecodeError) << text;
}

TEST(MetadataJson, AcceptsNullOrMissingOptionalsAndIgnoresUnknownKeys)
{
    // Null counts as missing for the optional keys, but not for values and xmp, which must be
    // objects. An unknown key is skipped together with whatever it holds.
    auto saved = nlohmann::json::parse(
                     R"({"values":{"exifOriginal":[]},"xmp":{},"created":null,"sidecar":null,"later":{"x":1}})")
                     .get<SavedMetadata>();
    SavedMetadata expected;
    // The empty list stays as an entry and is not dropped as if the tag had been missing.
    expected.values = {{"exifOriginal", {}}};
    EXPECT_EQ(saved, expected);
}

TEST(MetadataJson, RejectsEveryViolation)
{
    // The cases go from the outside in: a top level that is not an object, a required map that is
    // missing, null or a list, entries of the wrong type, dates in another form or with a
    // fraction, and a bad sidecar. "Zm9vYmF" has seven characters, while padded Base64 comes in
    // groups of four.
    const std::vector<std::string> bad{
        R"([])",
        R"({"xmp":{}})",
        R"({"values":null,"xmp":{}})",
        R"({"values":{}})",
        R"({"values":{},"xmp":null})",
        R"({"values":[],"xmp":{}})",
        R"({"values":{"exifOriginal":"2003:07:14 18:22:05"},"xmp":{}})",
        R"({"values":{"exifOriginal":[1]},"xmp":{}})",
        R"({"values":{"exifOriginal":[null]},"xmp":{}})",
        R"({"values":{},"xmp":{"xmp:CreateDate":["2003"]}})",
        R"({"values":{},"xmp":{},"created":"2003-07-14 16:22:05"})",
        R"({"values":{},"xmp":{},"created":"2003-07-14T16:22:05.5Z"})",
        R"({"values":{},"xmp":{},"modified":1234})",
        R"({"values":{},"xmp":{},"sidecar":"Zm9vYmF"})",
        R"({"values":{},"xmp":{},"sidecar":["Zm9v"]})",
    };
    // Each text is well-formed JSON, so parse succeeds and the exception has to come from the
    // conversion. A syntax error would raise the library's own exception type and fail the check.
    for (const std::string& text : bad)
        EXPECT_THROW(nlohmann::json::parse(text).get<SavedMetadata>(), JsonDecodeError) << text;
}

// The IPTC record's character-set declaration travels as an optional text:
// a snapshot without it is written and read exactly as before.
TEST(MetadataJson, IptcCharsetIsAnOptionalText)
{
    SavedMetadata saved;
    saved.values = {{"iptcCaption", {"Hamnen"}}};
    const std::string without = nlohmann::json(saved).dump();
    EXPECT_EQ(without.find("iptcCharset"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(without).get<SavedMetadata>(), saved);
    EXPECT_FALSE(nlohmann::json::parse(R"({"values":{},"xmp":{}})").get<SavedMetadata>().iptcCharset);

    // A text that is set but empty must not turn into an unset one on the way through JSON. The
    // second text begins with a control character, which JSON can hold only as an escape.
    for (const std::string& charset : {std::string(), std::string("\x1B%G")}) {
        SavedMetadata declared = saved;
        declared.iptcCharset = charset;
        EXPECT_NE(declared, saved);
        // Equality alone would allow the two hashes to collide. Asking for different ones shows
        // that iptcCharset goes into the hash.
        EXPECT_NE(hashValue(declared), hashValue(saved));
        EXPECT_EQ(nlohmann::json::parse(nlohmann::json(declared).dump()).get<SavedMetadata>(), declared);
    }
    EXPECT_THROW(nlohmann::json::parse(R"({"values":{},"xmp":{},"iptcCharset":1})").get<SavedMetadata>(),
                 JsonDecodeError);
}

TEST(MetadataJson, ErrorsSayWhere)
{
    try {
        // The second argument says where the snapshot sits in a larger document. Decoding adds the
        // key names on the way down, so the message leads from the outermost key to the list with
        // the bad entry, without giving the position inside the list.
        decodeSavedMetadata(nlohmann::json::parse(R"({"values":{"exifOriginal":[1]},"xmp":{}})"),
                            "entries.0.saved");
        // Reached when nothing was thrown; without it the test would pass even if the number were
        // accepted as a text.
        FAIL() << "decoded";
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(std::string(error.what()), "entries.0.saved.values.exifOriginal: expected a text");
    }
}

TEST(MetadataEquality, ComparesAndHashesAllFields)
{
    SavedMetadata base = fullSnapshot();
    // Seven copies of the same snapshot, each changed in a single field, so a comparison that
    // skips this field makes its variant equal to the base and fails.
    std::vector<SavedMetadata> variants(7, base);
    variants[0].values["iptcKeywords"] = {"a", "b"}; // list order matters
    variants[1].xmp["xmp:CreateDate"] = "2024-03-02T09:58:11";
    // Half a second is enough to make two snapshots differ, although JSON cuts fractions. A
    // snapshot with a fractional created is therefore not equal to itself after a round trip.
    variants[2].created = *base.created + 0.5;
    variants[3].modified.reset();
    variants[4].sidecar = std::string();
    variants[5].ownXmpDates = Texts{};
    variants[6].ownXmpDates.reset();
    // Finding a snapshot that was built separately requires equal values to have equal hashes. For
    // the variants the set relies on equality in the end, so a chance collision of hashes would
    // not break the checks below.
    std::unordered_set<SavedMetadata> set{base};
    EXPECT_TRUE(set.contains(fullSnapshot()));
    for (const SavedMetadata& variant : variants) {
        EXPECT_NE(variant, base);
        EXPECT_FALSE(set.contains(variant));
    }
}

} // namespace
} // namespace qm
