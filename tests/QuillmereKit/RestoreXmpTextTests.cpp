// The photo's own XMP caption (dc:description, every language) and keywords
// (dc:subject) across a write and a restore: what the snapshot saves of them,
// their JSON form in the undo log (and logs without them), putting them back
// into XMP metadata, and the round trip of every kind with XMP texts that
// differ from the EXIF, TIFF and IPTC values, equal them, or are absent.

#include "QuillmereKit/Restorer.h"

#include "BatchFixtures.h"

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/JsonCoding.h"
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/XmpMetadata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>

namespace qm {

// Readable failures for the saved texts.
static void PrintTo(const OwnXmpText& own, std::ostream* out)
{
    *out << "{description:";
    // An absent text prints as "none", while one that is present but empty prints nothing after
    // its colon. The tests treat the two as different, so a failure message has to show which one
    // it was.
    if (own.description) {
        for (const auto& [language, text] : *own.description) *out << " " << language << "=[" << text << "]";
    } else {
        *out << " none";
    }
    *out << "; subject:";
    if (own.subject) {
        for (const std::string& item : *own.subject) *out << " [" << item << "]";
    } else {
        *out << " none";
    }
    *out << "}";
}

namespace {

using namespace batchfixtures;
using Languages = std::map<std::string, std::string>;
using Texts = std::vector<std::string>;

// --- Packets ------------------------------------------------------------------

std::string descriptionXml(const Languages& languages)
{
    // Languages is a sorted map, so "de" is written before "x-default" whatever order the caller
    // lists them in. The texts go in unescaped, so a caption must not contain & or <.
    std::string xml = "   <dc:description><rdf:Alt>\n";
    for (const auto& [language, text] : languages)
        xml += "    <rdf:li xml:lang=\"" + language + "\">" + text + "</rdf:li>\n";
    return xml + "   </rdf:Alt></dc:description>\n";
}

std::string subjectXml(const Texts& items)
{
    // The items keep the order given. An empty list still writes an empty Bag, which is how a test
    // gets "a keyword list with nothing in it" as opposed to no list at all.
    std::string xml = "   <dc:subject><rdf:Bag>\n";
    for (const std::string& item : items) xml += "    <rdf:li>" + item + "</rdf:li>\n";
    return xml + "   </rdf:Bag></dc:subject>\n";
}

// An XMP packet with a date path and the given caption and keywords.
std::string packetWith(const std::optional<Languages>& description, const std::optional<Texts>& subject)
{
    // The date is there in each packet, so a packet without caption and keywords still has
    // content; makePhoto also copies this date into its photos.
    std::string properties = "   <xmp:CreateDate>2021-03-01T09:15:00</xmp:CreateDate>\n";
    if (description) properties += descriptionXml(*description);
    if (subject) properties += subjectXml(*subject);
    return sourcefixtures::xmpPacket(properties);
}

// --- What a snapshot saves ----------------------------------------------------------

TEST(OwnXmpCapture, SavesThePacketsOwnCaptionAndKeywordsOrSaysNothing)
{
    // The two levels of optional in `expected` mean different things. An outer nullopt says the
    // packet's texts could not be determined; an OwnXmpText whose members are nullopt says it is
    // known that there were none.
    struct Case {
        const char* name;
        std::optional<std::string> packet;
        std::optional<OwnXmpText> expected;
    };
    // The last cases cover unusual shapes. A plain text counts as the x-default caption or as a
    // list of one keyword, but a caption with fields makes the whole result nullopt, just like a
    // packet that does not parse, so the restorer is not told that the photo had no caption.
    const Case cases[] = {
        {"no packet: neither", std::nullopt, OwnXmpText{}},
        {"a packet with dates only: neither", packetWith(std::nullopt, std::nullopt), OwnXmpText{}},
        {"caption in two languages and keywords in order",
         packetWith(Languages{{"x-default", "At the lake"}, {"de", "Am See"}}, Texts{"family", "beach"}),
         OwnXmpText{Languages{{"x-default", "At the lake"}, {"de", "Am See"}}, Texts{"family", "beach"}}},
        {"caption without a default language", packetWith(Languages{{"de", "Am See"}}, std::nullopt),
         OwnXmpText{Languages{{"de", "Am See"}}, std::nullopt}},
        {"keywords only, one of them the batch's own",
         packetWith(std::nullopt, Texts{"Approximate date", "lake"}),
         OwnXmpText{std::nullopt, Texts{"Approximate date", "lake"}}},
        {"an empty keyword list", packetWith(std::nullopt, Texts{}), OwnXmpText{std::nullopt, Texts{}}},
        {"a packet that cannot be read: nothing", std::string("<x:xmpmeta><rdf:RDF><unclosed"), std::nullopt},
        {"keywords as a plain text", sourcefixtures::xmpPacket("   <dc:subject>lake</dc:subject>\n"),
         OwnXmpText{std::nullopt, Texts{"lake"}}},
        {"a caption as a plain text", sourcefixtures::xmpPacket("   <dc:description>Lake</dc:description>\n"),
         OwnXmpText{Languages{{"x-default", "Lake"}}, std::nullopt}},
        {"a caption with fields", sourcefixtures::xmpPacket("   <dc:description rdf:parseType=\"Resource\"><dc:title>Lake</dc:title></dc:description>\n"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the outer optional as a whole keeps "unknown" apart from "known to be absent";
        // comparing only the contents would let one pass for the other.
        EXPECT_EQ(captureOwnXmp(c.packet), c.expected);
    }
}

// --- Putting them back into XMP -------------------------------------------------------

// The XMP of a photo after a batch: the batch's caption (kept in two
// languages) and keywords.
XmpMetadata afterBatch()
{
    auto xmp = XmpMetadata::fromBytes(packetWith(
        Languages{{"x-default", "Beach (Approximate date: Summer 1992)"}, {"de", "Am See"}},
        Texts{"family", "sea", "Approximate date", "Summer 1992"}));
    // ASSERT_TRUE needs a function that returns void, so a packet that fails to parse is reported
    // here and the caller goes on with empty metadata.
    EXPECT_TRUE(xmp);
    return xmp.value_or(XmpMetadata());
}

TEST(OwnXmpRestore, TheSavedTextsHaveTheLastWord)
{
    // The tags that the snapshot holds say "Beach" and family, sea.
    SavedMetadata saved;
    // These tag values differ on purpose from most of the own texts below, so the result shows
    // which source restoreXMP used: "Beach" comes from the tags, "At the lake" from the snapshot's
    // own texts.
    saved.values = {{"exifDigitized", {"2021:03:01 09:15:00"}},
                    {"iptcCaption", {"Beach"}},
                    {"tiffDescription", {"Beach"}},
                    {"iptcKeywords", {"family", "sea"}}};
    saved.xmp = {{"xmp:CreateDate", "2021-03-01T09:15:00"}};

    // `own` goes into the snapshot, and the other members are what the XMP must hold afterwards.
    // `removed` is the expected return value of restoreXMP, true here just for the case where both
    // texts are taken out and nothing replaces them.
    struct Case {
        const char* name;
        std::optional<OwnXmpText> own;
        std::optional<Languages> description;  // expected afterwards
        std::optional<PropertyValue> subject;
        bool removed;
    };
    // All cases start from the same XMP with "x-default" and "de" captions. Own texts replace the
    // whole set of languages, so "de" disappears in the first two cases. Without own texts the
    // tags supply one caption for "x-default", and "de" stays because a tag cannot say whether it
    // belonged to the photo.
    const Case cases[] = {
        {"own texts that differ from the tags",
         OwnXmpText{Languages{{"x-default", "At the lake"}, {"fr", "Au lac"}}, Texts{"holiday", "lake"}},
         Languages{{"x-default", "At the lake"}, {"fr", "Au lac"}}, PropertyValue(Texts{"holiday", "lake"}), false},
        {"own texts equal to the tags", OwnXmpText{Languages{{"x-default", "Beach"}}, Texts{"family", "sea"}},
         Languages{{"x-default", "Beach"}}, PropertyValue(Texts{"family", "sea"}), false},
        {"a packet that held neither loses both", OwnXmpText{}, std::nullopt, std::nullopt, true},
        {"an old snapshot: the tags' values, other languages kept", std::nullopt,
         Languages{{"x-default", "Beach"}, {"de", "Am See"}}, PropertyValue(Texts{"family", "sea"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a copy of the snapshot and on fresh metadata, since restoreXMP
        // changes the metadata it is given and one case must not see the result of another.
        SavedMetadata snapshot = saved;
        snapshot.ownXmp = c.own;
        XmpMetadata xmp = afterBatch();
        EXPECT_EQ(restoreXMP(snapshot, xmp), c.removed);
        EXPECT_EQ(xmp.languageTexts("dc:description"), c.description);
        EXPECT_EQ(xmp.value("dc:subject"), c.subject);
        // The date path must come through in each case, including the one that removes both texts.
        EXPECT_EQ(xmp.stringValue("xmp:CreateDate"), "2021-03-01T09:15:00");
    }
}

// --- JSON -------------------------------------------------------------------------

UndoLog logWith(std::optional<OwnXmpText> own)
{
    // Everything except the own texts is fixed, id and dates included, so two logs from here
    // differ just in ownXmp and the encoded text can be compared with a constant.
    UndoLog log;
    log.id = Uuid::parse("6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6").value();
    log.created = JsonCoding::parseDateText("2024-03-02T10:15:42Z").value();
    log.folderName = "Box 3";
    log.folderPath = "/Box 3";
    log.zone = "UTC";
    SavedMetadata saved;
    // These keywords belong to the tags and not to the own texts, so the log has a value under
    // "values" even when "ownXmp" is left out.
    saved.values = {{"iptcKeywords", {"ronald reagan"}}};
    saved.ownXmp = std::move(own);
    log.entries.push_back({"a.png", PhotoKind::png, saved, JsonCoding::parseDateText("1992-07-16T12:00:00Z").value()});
    return log;
}

// The log above without "ownXmp": the form of earlier versions, unchanged.
constexpr std::string_view kOldLogText = R"({
  "created" : "2024-03-02T10:15:42Z",
  "entries" : [
    {
      "file" : "a.png",
      "kind" : "png",
      "newDate" : "1992-07-16T12:00:00Z",
      "saved" : {
        "values" : {
          "iptcKeywords" : [
            "ronald reagan"
          ]
        },
        "xmp" : {}
      }
    }
  ],
  "folderName" : "Box 3",
  "folderPath" : "\/Box 3",
  "id" : "6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6",
  "zone" : "UTC"
})";

// The comparison is byte for byte, so spacing, key order and the escaped slash all count. Object
// keys are sorted, which puts "de" before "x-default", but the keywords are a list and keep their
// own order: "family" stays before "beach".
constexpr std::string_view kLogText = R"({
  "created" : "2024-03-02T10:15:42Z",
  "entries" : [
    {
      "file" : "a.png",
      "kind" : "png",
      "newDate" : "1992-07-16T12:00:00Z",
      "saved" : {
        "ownXmp" : {
          "dc:description" : {
            "de" : "Am See",
            "x-default" : "At the lake"
          },
          "dc:subject" : [
            "family",
            "beach"
          ]
        },
        "values" : {
          "iptcKeywords" : [
            "ronald reagan"
          ]
        },
        "xmp" : {}
      }
    }
  ],
  "folderName" : "Box 3",
  "folderPath" : "\/Box 3",
  "id" : "6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6",
  "zone" : "UTC"
})";

TEST(OwnXmpJson, WritesTheLayoutAndReadsBackByteForByte)
{
    const OwnXmpText texts{Languages{{"x-default", "At the lake"}, {"de", "Am See"}}, Texts{"family", "beach"}};
    // An encoding error becomes the text "(failed)", so it shows up as an ordinary mismatch
    // instead of an exception from value().
    EXPECT_EQ(logWith(texts).encoded().value_or("(failed)"), kLogText);
    EXPECT_EQ(logWith(std::nullopt).encoded().value_or("(failed)"), kOldLogText);

    // Decoding and encoding again must give the same text, for the old form too: a log without
    // "ownXmp" must not gain the key by passing through the decoder.
    for (std::string_view text : {kLogText, kOldLogText}) {
        const auto decoded = UndoLog::decode(text);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->encoded().value_or("(failed)"), text);
    }
    // The text comparison above would miss a value that is lost in decoding and made up again in
    // encoding, so the decoded log is also compared with the one built in memory.
    EXPECT_EQ(UndoLog::decode(kLogText).value(), logWith(texts));
    // An old log has no own texts: the restorer falls back on the tags.
    EXPECT_FALSE(UndoLog::decode(kOldLogText).value().entries.at(0).saved.ownXmp);
}

TEST(OwnXmpJson, EveryShapeRoundTripsAndCountsForEqualityAndHash)
{
    // No two shapes may be equal. The close neighbours matter most: nullopt against an empty
    // OwnXmpText, and absent keywords against an empty list, because the restorer acts differently
    // on a snapshot that knows nothing and on one that knows there was nothing.
    const std::optional<OwnXmpText> shapes[] = {
        std::nullopt,
        OwnXmpText{},
        OwnXmpText{Languages{{"x-default", "At the lake"}}, std::nullopt},
        OwnXmpText{std::nullopt, Texts{}},
        OwnXmpText{std::nullopt, Texts{"beach", "family"}},
        OwnXmpText{Languages{{"de", "Am See"}, {"x-default", "At the lake"}}, Texts{"family", "beach"}},
    };
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        SCOPED_TRACE(i);
        const UndoLog log = logWith(shapes[i]);
        const auto decoded = UndoLog::decode(log.encoded().value());
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, log);
        EXPECT_EQ(std::hash<UndoLog>{}(*decoded), std::hash<UndoLog>{}(log));
        // Each shape is compared with the ones before it, so the six shapes give 15 pairs and each
        // pair is checked once.
        for (std::size_t k = 0; k < i; ++k) {
            const SavedMetadata& a = log.entries[0].saved;
            // This is a copy because the log it comes from is a temporary; a reference to its
            // entry would dangle after this statement. `a` can be a reference since `log` lives
            // until the end of the loop body.
            const SavedMetadata b = logWith(shapes[k]).entries[0].saved;
            EXPECT_NE(a, b) << k;
            // Unequal values may share a hash in general. The check holds for these fixed shapes
            // and shows that the own texts take part in the hash at all.
            EXPECT_NE(hashValue(a), hashValue(b)) << k;
        }
    }
}

TEST(OwnXmpJson, NullMembersAreAbsentAndWrongTypesFailTheLog)
{
    // The argument is pasted in as raw JSON, so it must be a complete JSON value, such as null or
    // an object, and not a bare word.
    const auto savedFrom = [](const std::string& own) {
        return nlohmann::json::parse(R"({"values": {}, "xmp": {}, "ownXmp": )" + own + "}");
    };
    // A null in place of the whole object reads as if the key were missing, so the restorer falls
    // back on the tags. Nulls inside the object, as in the next check, mean that the photo had
    // neither text; an unknown key beside them is ignored.
    EXPECT_FALSE(savedFrom("null").get<SavedMetadata>().ownXmp);
    EXPECT_EQ(savedFrom(R"({"dc:description": null, "dc:subject": null, "other": 1})").get<SavedMetadata>().ownXmp,
              OwnXmpText{});

    // The wrong types sit at three depths: the object itself, a member, and an item inside a
    // member. None of them may be skipped quietly, since a lost text would later be restored as
    // absent.
    for (const char* wrong : {R"([])", R"("text")", R"({"dc:subject": "lake"})", R"({"dc:subject": [1]})",
                              R"({"dc:description": ["At the lake"]})", R"({"dc:description": {"x-default": 1}})"}) {
        SCOPED_TRACE(wrong);
        EXPECT_THROW((void)decodeSavedMetadata(savedFrom(wrong), "entries.0.saved"), JsonDecodeError);
    }
    // No failure is recorded here if nothing is thrown, because the loop above already demands an
    // exception for this same input. This part looks at the message alone.
    try {
        (void)decodeSavedMetadata(savedFrom(R"({"dc:subject": "lake"})"), "entries.0.saved");
    } catch (const JsonDecodeError& error) {
        // The decoder has to add its own keys to the path the caller passed in, "entries.0.saved",
        // so that the message points to the exact place in the log.
        EXPECT_NE(std::string(error.what()).find("entries.0.saved.ownXmp.dc:subject"), std::string::npos)
            << error.what();
    }
}

// --- Write and restore ------------------------------------------------------------

// The caption and keywords of the EXIF, TIFF and IPTC blocks of the fixtures.
const std::string kBlockCaption = "Beach";
// The second entry of kXmpCases uses these same values for the XMP, so the own texts and the block
// texts cannot be told apart by their content there.
const Texts kBlockKeywords{"family", "sea"};

// A legacy IPTC text profile ("Raw profile type iptc") with the block caption
// and keywords, as some programs keep IPTC in a PNG file.
sourcefixtures::Bytes iptcProfileChunk()
{
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Caption"] = kBlockCaption;
    for (const std::string& keyword : kBlockKeywords) {
        // Keywords is a repeatable dataset, so each word is added as a datum of its own. Assigning
        // through operator[], as for the caption, would overwrite the same entry and leave just
        // the last keyword.
        Exiv2::Iptcdatum datum(Exiv2::IptcKey("Iptc.Application2.Keywords"));
        datum.setValue(keyword);
        iptc.add(datum);
    }
    const Exiv2::DataBuf block = Exiv2::IptcParser::encode(iptc);
    const std::string length = std::to_string(block.size_);
    // The profile text is a newline, the name, the byte count right-aligned in eight columns, and
    // then the hex digits. A count of two digits gets six spaces in front. The count is that of
    // the binary block, not of the hex text, which is twice as long.
    std::string text = "\niptc\n" + std::string(8 - length.size(), ' ') + length + "\n";
    static const char* hex = "0123456789abcdef";
    // Each byte becomes two digits, high half first, with a line break after each 36 bytes, that
    // is after 72 digits: the first break follows index 35.
    for (long i = 0; i < block.size_; ++i) {
        text += hex[block.pData_[i] >> 4];
        text += hex[block.pData_[i] & 15];
        if (i % 36 == 35) text += '\n';
    }
    return sourcefixtures::tEXt("Raw profile type iptc", text + "\n");
}

// A sample of the kind whose blocks hold the block caption and keywords where
// the kind keeps them (JPEG and TIFF: TIFF description and IPTC; PNG: TIFF
// description and a legacy IPTC profile; HEIC: TIFF description only), and
// whose own XMP packet holds exactly the given caption and keywords, and an
// xmp:CreateDate equal to its EXIF DateTimeDigitized, as phones write it.
fs::path makePhoto(const fs::path& url, PhotoKind kind, const std::optional<Languages>& description,
                   const std::optional<Texts>& subject)
{
    // All kinds get the TIFF description. IPTC is added here for JPEG and TIFF alone; a PNG gets
    // its IPTC as a text chunk further down, and HEIC has none.
    Samples::Properties blocks{{PropertyDictionary::tiff, {{"ImageDescription", kBlockCaption}}}};
    if (kind == PhotoKind::jpeg || kind == PhotoKind::tiff)
        blocks[PropertyDictionary::iptc] = {{"Caption/Abstract", kBlockCaption}, {"Keywords", kBlockKeywords}};
    makeSample(url, kind, blocks);

    sourcefixtures::Bytes bytes = sourcefixtures::readBytes(url);
    // The chunk goes in before the source is opened and the packet is written, so the XMP is added
    // to a file that already holds the legacy profile, and the writer has to carry the profile
    // along.
    if (kind == PhotoKind::png) bytes = sourcefixtures::insertBeforeEnd(bytes, {iptcProfileChunk()});
    const auto source = ImageSource::fromBytes(bytes);
    EXPECT_TRUE(source) << url;
    // The EXPECT above does not stop the function, so this return keeps the code below from using
    // a source that is not there.
    if (!source) return url;
    // The packet the sample already has, if it can be read, is the starting point, so its other
    // properties stay and just the three tags below are replaced.
    XmpMetadata own;
    if (const auto& packet = source->embeddedXmpPacket()) own = XmpMetadata::fromBytes(*packet).value_or(own);
    const auto texts = XmpMetadata::fromBytes(packetWith(description, subject));
    // With a nullopt caption or keywords the source packet lacks the tag, and the photo must then
    // end up without it as well. The round-trip test asserts this before it writes anything.
    own.copyTag(*texts, "dc:description");
    own.copyTag(*texts, "dc:subject");
    own.copyTag(*texts, "xmp:CreateDate");
    const auto written = MetadataWriter::write(bytes, source->type(), &own, {});
    EXPECT_TRUE(written) << url << ": " << (written ? "" : written.error().errorDescription());
    if (written) sourcefixtures::writeBytes(url, *written);
    return url;
}

// What the round trip must give back of a photo: the own XMP texts, the
// properties of its own XMP packet, the tags and date paths as the writer
// captures them, and a PNG's legacy IPTC.
struct Look {
    // nullopt here means that the packet could not be read, and it prints as "unknown"; a readable
    // packet without texts prints "none" for each of them.
    std::optional<OwnXmpText> own;
    std::map<std::string, std::string> packet;
    SavedMetadata tags;
    PropertyMap pngIptc;
    bool operator==(const Look&) const = default;

    // Being a friend in the class, this is found by argument-dependent lookup when GoogleTest
    // prints a Look in a failed comparison.
    friend void PrintTo(const Look& look, std::ostream* out)
    {
        *out << "{own: ";
        if (look.own) PrintTo(*look.own, out);
        else *out << "unknown";
        *out << "; packet:";
        for (const auto& [path, text] : look.packet) *out << " " << path << "=" << text;
        *out << "; tags:";
        for (const auto& [key, list] : look.tags.values) {
            *out << " " << key << "=";
            for (const std::string& text : list) *out << "[" << text << "]";
        }
        *out << "; xmp:";
        for (const auto& [path, text] : look.tags.xmp) *out << " " << path << "=" << text;
        *out << "; PNG IPTC:";
        for (const auto& [key, value] : look.pngIptc) {
            *out << " " << key << "=";
            // A value is taken to be either one text or a list of texts; std::get would throw for
            // anything else.
            if (const auto* text = std::get_if<std::string>(&value)) *out << "[" << *text << "]";
            else for (const std::string& item : std::get<Texts>(value)) *out << "[" << item << "]";
        }
        *out << "}";
    }
};

Look lookAt(const fs::path& url)
{
    // All parts are taken from one reading of the file, so they describe the same state. If the
    // image cannot be opened, the failure is recorded and an empty Look goes back to the caller.
    Look look;
    const sourcefixtures::Bytes bytes = sourcefixtures::readBytes(url);
    const auto source = ImageSource::fromBytes(bytes);
    EXPECT_TRUE(source) << url;
    if (!source) return look;
    look.own = captureOwnXmp(source->embeddedXmpPacket());
    look.packet = packetProperties(source->embeddedXmpPacket());
    look.tags = captureMetadata(source->properties(), source->xmp() ? &*source->xmp() : nullptr, std::nullopt,
                                std::nullopt);
    // For other kinds pngIptc stays empty, so comparing it before and after is harmless there.
    if (source->type() == ImageType::png) look.pngIptc = MetadataWriter::pngIptcProperties(bytes);
    return look;
}

// ExifTool's reading of the captions (every language) and keywords of the
// files, one object per file in order, when it is installed; names left out.
nlohmann::json exifToolTexts(const std::vector<fs::path>& files)
{
    // With -a, duplicate tags are reported too, and -G1 puts the group in front of each name, so
    // the captions from XMP, IPTC and IFD0 stay apart in the JSON.
    std::string command = "exiftool -j -a -G1 -XMP-dc:Description -XMP-dc:Description-de -XMP-dc:Description-fr "
                          "-XMP-dc:Subject -IPTC:Caption-Abstract -IPTC:Keywords -IFD0:ImageDescription";
    for (const fs::path& file : files) command += " " + shellQuoted(file.string());
    // The false argument turns off exceptions: output that is not JSON gives a discarded value,
    // which is no array, and the next line turns that into an empty one.
    auto json = nlohmann::json::parse(run(command + " 2>/dev/null").output, nullptr, false);
    if (!json.is_array()) return nlohmann::json::array();
    for (auto& object : json) object.erase("SourceFile");
    return json;
}

// The texts serve twice, as input for makePhoto and as the own texts the photo must show before
// the batch and after the restore.
struct XmpCase {
    const char* name;
    std::optional<Languages> description;
    std::optional<Texts> subject;
};

// The cases differ in how the own texts relate to the blocks and to what the batch writes. In the
// third, "Approximate date" was in the photo from the start, so a restore that simply strips the
// batch's keyword would lose it. In the last, everything the batch adds has to go again.
const XmpCase kXmpCases[] = {
    {"own caption in two languages and keywords that differ from the blocks",
     Languages{{"x-default", "At the lake"}, {"fr", "Au lac"}}, Texts{"holiday", "lake"}},
    {"own caption and keywords equal to the blocks", Languages{{"x-default", kBlockCaption}}, kBlockKeywords},
    {"a caption without a default language and keywords with the batch's keyword", Languages{{"de", "Am See"}},
     Texts{"Approximate date", "lake"}},
    {"no own caption or keywords", std::nullopt, std::nullopt},
};

// RAW is left out of the round trips; nameFor handles it just so that the switch names each kind.
constexpr PhotoKind kKinds[] = {PhotoKind::jpeg, PhotoKind::tiff, PhotoKind::png, PhotoKind::heic};

std::string nameFor(PhotoKind kind)
{
    switch (kind) {
    case PhotoKind::jpeg: return "photo.jpg";
    case PhotoKind::tiff: return "photo.tif";
    case PhotoKind::png: return "photo.png";
    case PhotoKind::heic: return "photo.heic";
    case PhotoKind::raw: break;
    }
    return "photo.nef";
}

// The log as the application keeps it: through its JSON file.
UndoLog throughItsFile(const UndoLog& log)
{
    // Passing through the JSON text means that anything the log format drops shows up as a wrong
    // restore, which handing the log over in memory would hide.
    auto decoded = UndoLog::decode(log.encoded().value());
    EXPECT_TRUE(decoded);
    return decoded.value_or(log);
}

TEST(OwnXmpRoundTrip, EveryKindGetsItsOwnCaptionAndKeywordsBack)
{
    const bool exifTool = exifToolInstalled();
    for (bool approximate : {true, false}) {
        SCOPED_TRACE(approximate ? "approximate date with caption and keywords" : "exact date");
        // One batch of every kind with every XMP case.
        ScratchFolder scratch;
        // `before` and `bytes` are taken ahead of the batch, because it rewrites the files in
        // place and nothing else keeps their first state.
        struct Photo {
            fs::path url;
            PhotoKind kind;
            std::string label;
            Look before;
            std::string bytes;
        };
        std::vector<Photo> photos;
        std::vector<BatchItem> items;
        std::vector<fs::path> urls;
        // The date is declared outside both loops and moves on by 5 for each photo, so the 16
        // photos, four kinds times four cases, all get different dates.
        Instant date = wallClock(kNewDateText);
        for (PhotoKind kind : kKinds) {
            for (std::size_t i = 0; i < std::size(kXmpCases); ++i) {
                const XmpCase& c = kXmpCases[i];
                // The case index in front keeps the names apart within one folder: "0-photo.jpg"
                // to "3-photo.jpg" for JPEG, and likewise for the other kinds.
                const fs::path url =
                    makePhoto(scratch / (std::to_string(i) + "-" + nameFor(kind)), kind, c.description, c.subject);
                const Look before = lookAt(url);
                // This checks the fixture itself. If makePhoto did not produce exactly these
                // texts, a later match would prove nothing about the restorer.
                ASSERT_EQ(before.own, (OwnXmpText{c.description, c.subject})) << url.filename() << ": " << c.name;
                photos.push_back({url, kind, url.filename().string() + ": " + c.name, before, contents(url)});
                items.push_back({photoAt(url, kind), plannedAt(date += 5, approximate)});
                urls.push_back(url);
            }
        }
        const nlohmann::json viewBefore = exifTool ? exifToolTexts(urls) : nlohmann::json();

        const BatchReport written = Writer::run(items, inPlace(), scratch.path());
        ASSERT_TRUE(written.failures.empty()) << written.failures[0].name << ": " << written.failures[0].reason();
        ASSERT_TRUE(written.undo);
        // The checks below pair entries and photos by index, so the log needs one entry per photo,
        // in the order of `items`.
        ASSERT_EQ(written.undo->entries.size(), photos.size());
        for (std::size_t i = 0; i < photos.size(); ++i) {
            SCOPED_TRACE(photos[i].label);
            EXPECT_EQ(written.undo->entries[i].saved.ownXmp, photos[i].before.own);
            // With an approximate date the batch must really have changed the own texts, or the
            // restore would have nothing to undo and would pass trivially. An exact date carries
            // no such demand.
            if (approximate) {
                EXPECT_NE(lookAt(photos[i].url).own, photos[i].before.own) << "the batch wrote no caption";
            }
        }

        const RestoreReport report = Restorer::restore(throughItsFile(*written.undo), scratch.path());
        ASSERT_TRUE(report.failures.empty()) << report.failures[0].name << ": " << report.failures[0].reason();
        for (const Photo& photo : photos) {
            SCOPED_TRACE(photo.label);
            const Look after = lookAt(photo.url);
            // The parts are compared one by one, so a failure names the part that did not come
            // back instead of printing the whole Look.
            EXPECT_EQ(after.own, photo.before.own);
            EXPECT_EQ(after.packet, photo.before.packet);
            EXPECT_EQ(after.tags.values, photo.before.tags.values);
            EXPECT_EQ(after.tags.xmp, photo.before.tags.xmp);
            EXPECT_EQ(after.pngIptc, photo.before.pngIptc);
            const std::string restored = contents(photo.url);
            // The file is not compared byte by byte, because rewriting metadata may lay it out
            // differently; it is the picture that must be the same.
            EXPECT_TRUE(ImageCheck::samePicture(
                std::span(reinterpret_cast<const std::uint8_t*>(photo.bytes.data()), photo.bytes.size()),
                std::span(reinterpret_cast<const std::uint8_t*>(restored.data()), restored.size()), photo.kind));
        }
        // ExifTool reads the files independently of this code, so it can notice a mistake that the
        // reader and the writer here share and that lookAt would therefore not see.
        if (exifTool) {
            const nlohmann::json viewAfter = exifToolTexts(urls);
            ASSERT_EQ(viewAfter.size(), viewBefore.size());
            for (std::size_t i = 0; i < photos.size(); ++i)
                EXPECT_EQ(viewAfter[i], viewBefore[i]) << photos[i].label;
        }
    }
}

TEST(OwnXmpRoundTrip, AnOldLogWithoutOwnTextsStillRestores)
{
    // The logs of earlier versions have no "ownXmpDates", the oldest no
    // "ownXmp" either: the restorer works out which XMP dates, and then also
    // the caption and keywords, were the photo's own from the tags, as it
    // always did. The tags, dates and a PNG's legacy IPTC come back; so does
    // a packet without a caption or keywords of its own, except in a PNG
    // file with a legacy IPTC profile, whose packet keeps copies of the IPTC
    // caption and keywords (what such a log could not tell apart).
    struct Form {
        // `missing` lists the keys to cut from a log that the current writer made, which turns it
        // into the older form.
        const char* name;
        std::vector<const char*> missing;
    };
    const Form forms[] = {
        {"without own dates", {"ownXmpDates"}},
        {"without own texts and dates", {"ownXmp", "ownXmpDates"}},
    };
    for (const Form& form : forms) {
        for (PhotoKind kind : kKinds) {
            SCOPED_TRACE(std::string(form.name) + ": " + nameFor(kind));
            ScratchFolder scratch;
            // The photo has no caption or keywords in its XMP, so whatever the packet holds of
            // them after the batch was put there by the batch.
            const fs::path url = makePhoto(scratch / nameFor(kind), kind, std::nullopt, std::nullopt);
            const Look before = lookAt(url);
            const std::vector<BatchItem> items{{photoAt(url, kind), plannedAt(wallClock(kNewDateText), true)}};
            const BatchReport written = Writer::run(items, inPlace(), scratch.path());
            ASSERT_TRUE(written.undo) << written.failures.at(0).reason();

            nlohmann::json old = nlohmann::json::parse(written.undo->encoded().value());
            for (const char* key : form.missing) {
                // Erasing a key that is not there does nothing, so without this check a renamed
                // key would leave the log complete and the test would no longer try the old form.
                ASSERT_TRUE(old["entries"][0]["saved"].contains(key)) << key;
                old["entries"][0]["saved"].erase(key);
            }
            // dump(2) spaces the text differently from the log's own encoder; the decoder has to
            // accept any valid JSON layout.
            const auto log = UndoLog::decode(old.dump(2));
            ASSERT_TRUE(log) << log.error();
            ASSERT_FALSE(log->entries.at(0).saved.ownXmpDates);

            const RestoreReport report = Restorer::restore(*log, scratch.path());
            ASSERT_TRUE(report.failures.empty()) << report.failures[0].reason();
            const Look after = lookAt(url);
            EXPECT_EQ(after.tags, before.tags);
            EXPECT_EQ(after.pngIptc, before.pngIptc);
            // Of the eight runs, two forms times four kinds, just the PNG without "ownXmp" skips
            // this comparison. Its tags and legacy IPTC are still checked above.
            if (log->entries.at(0).saved.ownXmp || kind != PhotoKind::png) {
                EXPECT_EQ(after.own, before.own);
            }
        }
    }
}

} // namespace
} // namespace qm
