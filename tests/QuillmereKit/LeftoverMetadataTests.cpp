// What writes and restores leave in a file: no earlier date in unused bytes
// and no file that grows with every write, no XMP values copied over from
// the EXIF and IPTC blocks, no XMP packet or Exif item that the photo did
// not have, and XMP packets that repeat a property read as tolerant readers
// read them.

#include "BatchFixtures.h"
#include "HeifTestFiles.h"

#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/MetadataRemoval.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Platform/XmpPacketText.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Restorer.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace qm {
namespace {

using namespace batchfixtures;
using sourcefixtures::ScratchFolder;

// Builds small sample photos, writes a new date into them, in several tests restores them from the
// undo log, and then searches the resulting bytes for anything that should not be there. A sample
// goes through writeOne, which runs a batch of one photo, and the undo log in its report goes on
// to the restorer. What the file then holds is read back through the project's own parsers,
// through Exiv2 and through a small TIFF reader written here. Other tests call the XMP, HEIF and
// EXIF editing functions directly on byte blocks built by hand. Tests that use files make their
// own scratch folder, so they do not depend on one another.
bool holds(const std::string& bytes, std::string_view text) { return bytes.find(text) != std::string::npos; }

// The JPEG file with this XMP packet put in right after its start (the
// file has none).
fs::path withPacket(const fs::path& url, const std::string& packet)
{
    std::vector<std::uint8_t> jpeg = sourcefixtures::readBytes(url);
    // The explicit length of 29 keeps the zero byte that ends the signature: the text itself is 28
    // characters, and a string built without a length would stop before the zero.
    const std::string signature("http://ns.adobe.com/xap/1.0/\0", 29);
    // A JPEG segment's length counts its own two bytes but not the marker. A packet of 400 bytes
    // gives 2 + 29 + 400 = 431, stored high byte first as 01 AF. The field has 16 bits, so the
    // packet may have at most 65504 bytes.
    const std::size_t length = 2 + signature.size() + packet.size();
    std::vector<std::uint8_t> segment{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
    segment.insert(segment.end(), signature.begin(), signature.end());
    segment.insert(segment.end(), packet.begin(), packet.end());
    // Offset 2 lies just behind the two-byte start marker, so the packet becomes the first segment
    // and no other segment has to be parsed or changed.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    sourcefixtures::writeBytes(url, jpeg);
    // Writing the file gives it the current time as its modification date, so the fixed date has
    // to be set after the write, not before it.
    EXPECT_TRUE(FileOps::setModificationDate(url, wallClock(kScanDateText)));
    return url;
}

// Runs the real writer on a single photo, in place. The caller states the kind; it is not worked
// out from the file here. The tests look at the returned report's failures or its undo log before
// they use the file, and give the restorer the same folder as was given here.
BatchReport writeOne(const fs::path& url, PhotoKind kind, const std::string& date, const fs::path& folder)
{
    const std::vector<BatchItem> items{{photoAt(url, kind), plannedAt(wallClock(date))}};
    return Writer::run(items, inPlace(), folder);
}

// The result is empty both for a photo without a packet and for a file that cannot be opened, so
// tests that need a packet assert that there is one before they read it.
std::optional<std::string> packetOf(const fs::path& url)
{
    auto source = ImageSource::open(url);
    if (!source) return std::nullopt;
    return source->embeddedXmpPacket();
}

// --- Repeated properties ------------------------------------------------------

const std::string kDescription = "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">First</rdf:li></rdf:Alt>"
                                 "</dc:description>";
// Differs from the first description only in its text, so the value read back tells which of the
// two copies was kept.
const std::string kSecondDescription =
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Second</rdf:li></rdf:Alt></dc:description>";

// Checks two routes separately: the text function that cuts repeats out of a packet, and the
// parser, which gets the packet with its repeats still in it and has to settle on the first copy
// by itself.
TEST(XmpRepeatedProperties, TheFirstCopyOfARepeatedPropertyIsKept)
{
    const std::string open = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
    const std::string close = "</rdf:RDF></x:xmpmeta>";
    // The start tag is left open, without its closing bracket, so that a case can either close it
    // and add elements or first put a property in as an attribute.
    const std::string description = "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                                    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    struct Case {
        const char* name;
        std::string packet;
        std::optional<std::string> expected;  // nothing: left alone
    };
    // Only the repeated property goes, never the description around it. In the third case the
    // second description stays because it also holds a rating, and in the fourth it stays although
    // nothing is left inside it.
    const Case cases[] = {
        {"nothing repeated",
         open + description + "><xmp:CreateDate>2001-02-03T04:05:06</xmp:CreateDate>" + kDescription
             + "</rdf:Description>" + close,
         std::nullopt},
        {"an element twice in one description",
         open + description + "><xmp:CreateDate>2001-02-03T04:05:06</xmp:CreateDate>"
             + "<xmp:CreateDate>2011-12-13T14:15:16</xmp:CreateDate></rdf:Description>" + close,
         open + description + "><xmp:CreateDate>2001-02-03T04:05:06</xmp:CreateDate></rdf:Description>" + close},
        {"a language alternative in two descriptions",
         open + description + ">" + kDescription + "</rdf:Description>" + description + ">" + kSecondDescription
             + "<xmp:Rating>3</xmp:Rating></rdf:Description>" + close,
         open + description + ">" + kDescription + "</rdf:Description>" + description
             + "><xmp:Rating>3</xmp:Rating></rdf:Description>" + close},
        {"an attribute, then the same property as an element",
         open + description + " xmp:CreateDate=\"2001-02-03T04:05:06\"/>" + description
             + "><xmp:CreateDate>2011-12-13T14:15:16</xmp:CreateDate></rdf:Description>" + close,
         open + description + " xmp:CreateDate=\"2001-02-03T04:05:06\"/>" + description + "></rdf:Description>" + close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty result means that nothing was repeated. The first case would fail if the
        // function returned an equal copy of the packet instead, so callers can tell from the
        // result whether there is anything to change.
        EXPECT_EQ(xmptext::withoutRepeatedProperties(c.packet), c.expected);
        // Parses the packet as given, not the result of the line above; otherwise the parser would
        // never meet a repeat.
        const std::optional<XmpMetadata> xmp = XmpMetadata::fromBytes(c.packet);
        ASSERT_TRUE(xmp.has_value());
        // Not every case has both properties: the third has no creation date, and the second and
        // fourth have no description. The values are therefore compared only where the tag was
        // found.
        if (xmp->hasTag("xmp:CreateDate")) {
            EXPECT_EQ(xmp->stringValue("xmp:CreateDate"), "2001-02-03T04:05:06");
        }
        if (xmp->hasTag("dc:description")) {
            EXPECT_EQ(xmp->stringValue("dc:description"), "First");
        }
    }
}

// Takes the same rule through a whole write: the repeats are in the photo's own packet, and the
// packet that ends up in the file is the one examined.
TEST(XmpRepeatedProperties, APhotoWhosePacketRepeatsAPropertyIsWrittenWithoutTheRepeat)
{
    ScratchFolder scratch;
    const fs::path url = withPacket(
        makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg),
        sourcefixtures::xmpPacket("   <xmp:CreateDate>2021-03-01T09:15:00</xmp:CreateDate>\n"
                                  "   <xmp:CreateDate>2021-03-01T09:15:00</xmp:CreateDate>\n   "
                                  + kDescription + "\n   " + kSecondDescription + "\n"));
    const BatchReport report = writeOne(url, PhotoKind::jpeg, kNewDateText, scratch.path());
    // The message is built only when the assertion fails, so the access to the first failure is
    // not made on an empty list.
    ASSERT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
    const std::optional<std::string> packet = packetOf(url);
    ASSERT_TRUE(packet.has_value());
    // The function that finds repeats serves as the check here: an empty result for the written
    // packet means that it found none left to remove.
    EXPECT_EQ(xmptext::withoutRepeatedProperties(*packet), std::nullopt) << *packet;
    const std::optional<XmpMetadata> xmp = XmpMetadata::fromBytes(*packet);
    ASSERT_TRUE(xmp.has_value());
    // The two old dates were equal, so this value can only come from the write. The two
    // descriptions differed, so the next line shows that the first one was kept.
    EXPECT_EQ(xmp->stringValue("xmp:CreateDate"), "1987-06-14T10:00:00");
    EXPECT_EQ(xmp->stringValue("dc:description"), "First");
}

// --- Only the intended paths ----------------------------------------------------

TEST(XmpIntendedPaths, AWriteChangesOnlyTheDatePathsOfThePhotosOwnPacket)
{
    // A description in EXIF and keywords in IPTC both have usual counterparts in XMP. If the write
    // copied such values across, they would turn up as further paths in the list compared below.
    const Samples::Properties camera{
        {PropertyDictionary::tiff, {{"ImageDescription", "OLYMPUS DIGITAL CAMERA"}}},
        {PropertyDictionary::iptc, {{"Keywords", std::vector<std::string>{"family", "sea"}}}},
    };
    ScratchFolder scratch;
    // The photo's own packet: a rating, and a toolkit name and subject of
    // another program's.
    const std::string toolkit = "Image::ExifTool 12.57";
    const std::string about = "uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b";
    const std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"" + toolkit + "\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"" + about + "\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
        "<xmp:Rating>3</xmp:Rating>\n</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    const fs::path url = withPacket(makeSample(scratch / "P1.jpg", PhotoKind::jpeg, camera), packet);
    // Makes sure the prepared packet is read back byte for byte before the write, so that later
    // differences come from the write and not from the way the test put the packet in.
    ASSERT_EQ(packetOf(url), packet);

    const BatchReport report = writeOne(url, PhotoKind::jpeg, kNewDateText, scratch.path());
    ASSERT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
    const std::optional<std::string> after = packetOf(url);
    ASSERT_TRUE(after.has_value());
    const auto properties = packetProperties(after);
    std::vector<std::string> paths;
    // The properties come in a map, so the paths are collected in sorted order and the expected
    // list below has to be in that order too.
    for (const auto& [path, value] : properties) paths.push_back(path);
    // Three date paths were added and the rating was kept. The comparison is of the whole list, so
    // one path too many fails just as one missing does.
    EXPECT_EQ(paths, (std::vector<std::string>{"exif:DateTimeOriginal", "xmp:CreateDate", "xmp:ModifyDate", "xmp:Rating"}));
    // The toolkit name and the subject are attributes of the packet's frame and do not appear
    // among the paths above, so they are compared on their own. A packet built anew instead of
    // edited could lose them without changing the list.
    EXPECT_EQ(xmptext::attributeValue(*after, "x:xmpmeta", "x:xmptk"), toolkit);
    EXPECT_EQ(xmptext::attributeValue(*after, "rdf:Description", "rdf:about"), about);
}

TEST(XmpIntendedPaths, APhotoWithoutXmpGetsAPacketOfTheDatePathsOnly)
{
    // Here the IPTC block carries a date and a time as well as keywords, so the test also covers
    // old date values that might be carried over into a new packet.
    const Samples::Properties camera{
        {PropertyDictionary::tiff, {{"ImageDescription", "OLYMPUS DIGITAL CAMERA"}}},
        {PropertyDictionary::iptc,
         {{"Keywords", std::vector<std::string>{"family"}}, {"DateCreated", "20210301"}, {"TimeCreated", "091500"}}},
    };
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "P1.jpg", PhotoKind::jpeg, camera);
    // The test is about a packet made from nothing, so the sample must not bring one of its own.
    ASSERT_FALSE(packetOf(url).has_value());
    const BatchReport report = writeOne(url, PhotoKind::jpeg, kNewDateText, scratch.path());
    ASSERT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
    const auto properties = packetProperties(packetOf(url));
    // Compares paths and values together: the three dates must be equal, and neither the old IPTC
    // date nor the description or keywords may have come along.
    EXPECT_EQ(properties, (std::map<std::string, std::string>{{"exif:DateTimeOriginal", "1987-06-14T10:00:00"},
                                                               {"xmp:CreateDate", "1987-06-14T10:00:00"},
                                                               {"xmp:ModifyDate", "1987-06-14T10:00:00"}}));
}

// --- No dead metadata -----------------------------------------------------------

// The forms a date text takes in EXIF, XMP and IPTC.
std::vector<std::string> dateForms(const std::string& exifText)
{
    // The first ten characters are the day: "1987:06:14 10:00:00" gives "1987:06:14", and without
    // its colons "19870614". This form has no time in it, so two dates on the same day share it.
    std::string iptc = exifText.substr(0, 10);
    std::erase(iptc, ':');
    return {exifText, xmpDateText(exifText), iptc};
}

// Writes three dates in turn into one file of each kind and then searches the whole file, unused
// bytes included, for the dates that were replaced.
TEST(NoDeadMetadata, RepeatedWritesNeitherGrowTheFileNorLeaveEarlierDates)
{
    // Puts the scan date into EXIF, TIFF and IPTC fields at once, so that each of these blocks has
    // an old value that could be left behind.
    const Samples::Properties dated{
        {PropertyDictionary::exif, {{"DateTimeOriginal", kScanDateText}, {"DateTimeDigitized", kScanDateText}}},
        {PropertyDictionary::tiff, {{"DateTime", kScanDateText}, {"ImageDescription", "Beach"}}},
        {PropertyDictionary::iptc, {{"DateCreated", "20210301"}, {"TimeCreated", "091500+0100"}}},
    };
    // Lies on another day than the date written last. With the same day, the short IPTC form of
    // both would be "19870614", and the search for leftovers would find the valid date.
    const std::string shifted = "1987:06:15 13:30:00";
    const std::string back = "1987:06:14 10:00:00";
    for (PhotoKind kind : {PhotoKind::jpeg, PhotoKind::tiff, PhotoKind::png, PhotoKind::heic}) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / ("IMG_1." + std::string(rawValue(kind))), kind, dated);
        std::vector<std::size_t> sizes;
        // Ends on the date it began with, so the last write has to clear away the shifted date,
        // while the scan date must have been gone since the first one.
        for (const std::string& date : {back, shifted, back}) {
            const BatchReport report = writeOne(url, kind, date, scratch.path());
            ASSERT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
            sizes.push_back(contents(url).size());
        }
        // A further write finds the earlier one's metadata and reuses its place.
        EXPECT_LE(sizes[2], sizes[1]) << sizes[0] << " " << sizes[1] << " " << sizes[2];
        // Read once after the last write; the searches below all look at this final state.
        const std::string bytes = contents(url);
        for (const std::string& old : {kScanDateText, shifted})
            for (const std::string& form : dateForms(old)) EXPECT_FALSE(holds(bytes, form)) << form;
        // The eight-character IPTC form is the only one that may be missing, since not every kind
        // of file has to carry an IPTC date. The EXIF and XMP forms have 19 characters each and
        // must be found.
        for (const std::string& form : dateForms(back)) EXPECT_TRUE(holds(bytes, form) || form.size() == 8) << form;
    }
}

// Checks the other way a file could grow: not from write to write but over full rounds of a write
// and its restore, starting from a sample as makeSample gives it without further properties.
TEST(NoDeadMetadata, WritesAndRestoresInTurnDoNotGrowTheFile)
{
    for (PhotoKind kind : {PhotoKind::jpeg, PhotoKind::tiff, PhotoKind::png, PhotoKind::heic}) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / ("IMG_1." + std::string(rawValue(kind))), kind);
        std::vector<std::size_t> sizes;
        for (int cycle = 0; cycle < 3; ++cycle) {
            const BatchReport report = writeOne(url, kind, kNewDateText, scratch.path());
            // Without an undo log there is nothing to restore from, so the test stops here and
            // shows the first failure of the batch.
            ASSERT_TRUE(report.undo.has_value()) << report.failures.at(0).reason();
            const RestoreReport restored = Restorer::restore(*report.undo, scratch.path());
            ASSERT_TRUE(restored.failures.empty()) << restored.failures.at(0).reason();
            sizes.push_back(contents(url).size());
        }
        // The first round may leave the file with a different size than it began with; what counts
        // is that the third round ends no larger than the first.
        EXPECT_LE(sizes[2], sizes[0]) << sizes[0] << " " << sizes[1] << " " << sizes[2];
        for (const std::string& form : dateForms(kNewDateText)) EXPECT_FALSE(holds(contents(url), form)) << form;
    }
}

// What a reader finds in a TIFF file, read here on its own: for IFD0 and the
// directories chained behind it, the Exif and the GPS directory, each tag
// with its value's bytes. A strip's offsets stand for the strips' bytes, the
// pointers to the Exif and GPS directories for nothing (where they lie may
// change), and so does the XMP packet, which a restore writes anew.
using Bytes = std::vector<std::uint8_t>;
using TiffTag = std::tuple<std::string, std::uint16_t, Bytes>;

// Returns the tags in the order in which the directories are walked, and the comparisons depend on
// that order: the tags of an Exif or GPS directory come before the pointer that leads to it, and a
// directory's strips come after its tags. A file shorter than the eight-byte header gives an empty
// list. The byte order is taken from the first byte alone: 'I' is little-endian, anything else is
// read as big-endian.
std::vector<TiffTag> tiffTags(const Bytes& file)
{
    std::vector<TiffTag> tags;
    if (file.size() < 8) return tags;
    const bool little = file[0] == 'I';
    // Puts a number together from its lowest byte upwards. The bytes 01 02 give 258 in a
    // big-endian file, where the second byte is taken first, and 513 in a little-endian one. A
    // number that would reach past the end of the file reads as 0, which also ends a chain of
    // directories.
    auto number = [&](std::uint64_t at, int size) -> std::uint64_t {
        if (at + std::uint64_t(size) > file.size()) return 0;
        std::uint64_t value = 0;
        for (int k = 0; k < size; ++k)
            value |= std::uint64_t(file[std::size_t(at) + std::size_t(little ? k : size - 1 - k)]) << (8 * k);
        return value;
    };
    // Bytes per value of a TIFF field type. Types not listed count as one byte, which is right for
    // bytes, text and undefined data.
    auto typeSize = [](std::uint64_t type) -> std::uint64_t {
        switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 1;
        }
    };
    // A value of up to four bytes sits in the entry itself, at its offset 8; a longer one lies
    // elsewhere and the entry holds its offset. The text "Box 3" with its closing zero takes six
    // bytes, so it is reached through the offset.
    auto valueAt = [&](std::uint64_t entry, std::uint64_t bytes) {
        const std::uint64_t at = bytes <= 4 ? entry + 8 : number(entry + 8, 4);
        // Compares against what is left of the file instead of adding offset and length. A value
        // outside the file becomes a single question mark, so it shows up as a difference in a
        // comparison and is not read.
        if (at > file.size() || bytes > file.size() - at) return Bytes{'?'};
        return Bytes(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + bytes));
    };
    // Adds one directory's tags to the list and returns the offset of the next directory, or 0
    // when there is none or the offset cannot be a directory. A lambda cannot call itself by name,
    // so it is handed to itself as the last argument.
    auto read = [&](const std::string& name, std::uint64_t offset, auto& self) -> std::uint64_t {
        if (offset < 8 || offset + 2 > file.size()) return 0;
        const std::uint64_t count = number(offset, 2);
        std::vector<std::uint64_t> strips;
        std::vector<std::uint64_t> counts;
        for (std::uint64_t i = 0; i < count; ++i) {
            // The entries follow the two-byte count and take 12 bytes each: in a directory at
            // offset 8 the first starts at 10 and the second at 22.
            const std::uint64_t entry = offset + 2 + 12 * i;
            const auto tag = std::uint16_t(number(entry, 2));
            const std::uint64_t type = number(entry + 2, 2);
            const std::uint64_t n = number(entry + 4, 4);
            Bytes value = valueAt(entry, typeSize(type) * n);
            // The pointed-to directory is read at once under its own name. The pointer's value is
            // then emptied but its tag is still listed, so a pointer that appears or disappears is
            // noticed while one that only moved is not.
            if (tag == 0x8769 || tag == 0x8825) {
                self(tag == 0x8769 ? "Exif" : "GPS", number(entry + 8, 4), self);
                value.clear();
            }
            // Only the value is dropped: a file that gained or lost its XMP tag still compares as
            // different.
            if (tag == 0x02bc) value.clear();
            if (tag == 0x0111 || tag == 0x0117) {
                // Offsets and byte counts are gathered in separate lists and paired after the
                // loop, when both entries have been read.
                std::vector<std::uint64_t>& list = tag == 0x0111 ? strips : counts;
                const std::uint64_t at = typeSize(type) * n <= 4 ? entry + 8 : number(entry + 8, 4);
                for (std::uint64_t k = 0; k < n; ++k) list.push_back(number(at + k * typeSize(type), int(typeSize(type))));
                // The offsets are not listed as a tag, because a rewrite may move the strips. The
                // byte counts are listed, since they should not change.
                if (tag == 0x0111) continue;
            }
            tags.emplace_back(name, tag, std::move(value));
        }
        // Lists the picture bytes of each strip instead of its place. The loop stops at the
        // shorter list, so an offset without a count, or a count without an offset, is passed
        // over.
        for (std::size_t k = 0; k < strips.size() && k < counts.size(); ++k) {
            const bool inside = strips[k] <= file.size() && counts[k] <= file.size() - strips[k];
            tags.emplace_back(name + " strip", 0x0111,
                              inside ? Bytes(file.begin() + std::ptrdiff_t(strips[k]),
                                             file.begin() + std::ptrdiff_t(strips[k] + counts[k]))
                                     : Bytes{'?'});
        }
        // The link to the next directory stands right behind the last entry: with two entries at
        // offset 8 it is at 8 + 2 + 24 = 34.
        return number(offset + 2 + 12 * count, 4);
    };
    std::uint64_t next = number(4, 4);
    // Stops after 16 directories, so a chain that leads back to an earlier one comes to an end.
    for (int page = 0; next != 0 && page < 16; ++page) next = read("IFD" + std::to_string(page), next, read);
    return tags;
}

// Writes and restores in turn give a TIFF file back with every tag and strip
// as it was. A file whose IFD0 and values end it (as libtiff writes them)
// comes back at its old size; one whose IFD0 lies before its strips or
// another page gives the directories that a write moved to its end a place
// there once, and no more with every further write and restore.
TEST(NoDeadMetadata, ATiffComesBackWithItsTagsAndWithoutGrowing)
{
    struct Case {
        const char* name;
        testsupport::TiffLayout layout;
        sourcefixtures::Exiv2Values otherProgram;  // written over the libtiff file
        // True where the first restore must bring back the exact old size; the other layouts may
        // grow once, within the limit checked at the end.
        bool sameSize;
    };
    sourcefixtures::Exiv2Values everything;
    everything.exif = {{"Exif.Image.Make", "Scanner Maker"},
                       {"Exif.Photo.DateTimeOriginal", "2001:02:03 04:05:06"},
                       {"Exif.Photo.UserComment", "charset=Ascii Box 3"},
                       {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                       {"Exif.GPSInfo.GPSLatitude", "52/1 31/1 0/1"}};
    everything.keywords = {"lake"};
    everything.xmp = {{"Xmp.dc.subject", "holiday"}};
    const Case cases[] = {
        {"written by libtiff", {}, {}, true},
        {"big-endian", {true, 1}, {}, true},
        {"three pages", {false, 3}, {}, false},
        {"big-endian with Exif, GPS, IPTC and XMP from another program", {true, 1}, everything, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path url = scratch / "scan.tif";
        testsupport::writeTiff(url, 16, 12, {{270, "Box 3"}, {305, "Scan 2.0"}}, c.layout);
        // Runs only for the case that has values from another program, so the other files stay
        // exactly as libtiff wrote them.
        if (!c.otherProgram.exif.empty()) sourcefixtures::writeWithExiv2(url, c.otherProgram);
        const Bytes before = sourcefixtures::readBytes(url);
        const std::vector<TiffTag> tags = tiffTags(before);
        // Guards against a reader that finds next to nothing: two nearly empty lists would be
        // equal whatever happened to the file.
        ASSERT_GE(tags.size(), 10u);
        std::vector<std::size_t> sizes;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            const BatchReport report = writeOne(url, PhotoKind::tiff, kNewDateText, scratch.path());
            ASSERT_TRUE(report.undo.has_value()) << report.failures.at(0).reason();
            // The write must show up in the tag list; if it did not, the equality after the
            // restore would prove nothing.
            EXPECT_NE(tiffTags(sourcefixtures::readBytes(url)), tags);
            // The undo log is encoded and decoded before use, so the restore works from what the
            // stored form keeps and not from values that exist only in memory.
            const RestoreReport restored = Restorer::restore(*UndoLog::decode(report.undo->encoded().value()), scratch.path());
            ASSERT_TRUE(restored.failures.empty()) << restored.failures.at(0).reason();
            const Bytes after = sourcefixtures::readBytes(url);
            sizes.push_back(after.size());
            EXPECT_EQ(tiffTags(after), tags);
            EXPECT_TRUE(ImageCheck::samePicture(before, after, PhotoKind::tiff));
            for (const std::string& form : dateForms(kNewDateText))
                EXPECT_FALSE(holds(std::string(after.begin(), after.end()), form)) << form;
        }
        if (c.sameSize) {
            EXPECT_EQ(sizes[0], before.size());
        }
        // Compares the third round with the first, so whatever room the first round added must
        // serve for the later ones as well.
        EXPECT_EQ(sizes[2], sizes[0]) << before.size() << " " << sizes[0] << " " << sizes[1] << " " << sizes[2];
        // Limits the single growth that the moved directories may cause to 1024 bytes over the
        // size before the first write.
        EXPECT_LE(sizes[0], before.size() + 1024);
    }
}

// HEIF files of every layout: the old item data is reused, cut off or zeroed.
TEST(NoDeadMetadata, TheHeifItemEditorReclaimsTheOldItemData)
{
    using namespace heiftest;
    const std::string first = "1999:12:31 23:59:58";  // in withMetadata()
    struct Case {
        const char* name;
        SynthLayout layout;
    };
    // The same items with the boxes in the other order, so that the editor has to deal with item
    // data on either side of the box that describes it.
    SynthLayout mdatFirst = withMetadata();
    mdatFirst.mdatFirst = true;
    const Case cases[] = {{"metadata in the picture's mdat", withMetadata()}, {"mdat before meta", mdatFirst}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This buffer is replaced by the result of every edit, so each write has to deal with what
        // the one before it left.
        Bytes file = build(c.layout);
        // Keeps the data of item 1, the picture, as the reference for the check after every write.
        // It is looked up through the item table each time, so it may move within the file but not
        // change.
        const Bytes picture = *HeifItems::itemData(*HeifItems::parseHeif(file), file, 1);
        std::vector<std::size_t> sizes;
        // Larger, smaller and larger again than the old data.
        const std::vector<std::pair<std::string, std::string>> writes{
            {"2001:01:01 01:01:01", std::string(400, ' ')}, {"2002:02:02 02:02:02", ""}, {"2003:03:03 03:03:03", std::string(400, ' ')}};
        std::string previous = first;
        // The 400 spaces are appended to the XMP data to change its size. The second write needs
        // 400 bytes less than the first, and the third needs them again.
        for (const auto& [date, padding] : writes) {
            Bytes xmp = xmpWithCreateDate(xmpDateText(date));
            xmp.insert(xmp.end(), padding.begin(), padding.end());
            auto edited = HeifItems::replaceMetadata(file, tiffWithDate(date), xmp);
            ASSERT_TRUE(edited.has_value()) << edited.error().message;
            file = std::move(*edited);
            sizes.push_back(file.size());
            const std::string bytes(file.begin(), file.end());
            // Only the EXIF and XMP forms are looked for, since these are the two blocks the edit
            // replaces. In the first round the previous date is the one the file was built with.
            for (const std::string& form : {previous, xmpDateText(previous)}) EXPECT_FALSE(holds(bytes, form)) << form;
            previous = date;
        }
        // The first and third writes have equally long data, so equal file sizes show that nothing
        // was added for good along the way.
        EXPECT_EQ(sizes[2], sizes[0]);
        EXPECT_EQ(*HeifItems::itemData(*HeifItems::parseHeif(file), file, 1), picture);
    }
}

// Covers both origins of an Exif item: one the file was built with, and one that an earlier edit
// added to a file without metadata.
TEST(NoDeadMetadata, RemovingAHeifMetadataItemLeavesNoTraceOfIt)
{
    using namespace heiftest;
    const Bytes file = build(withMetadata());
    const Bytes picture = *HeifItems::itemData(*HeifItems::parseHeif(file), file, 1);
    // The flag selects the Exif item; the checks below expect the XMP data to be untouched.
    auto withoutExif = HeifItems::removeMetadataItem(file, true);
    ASSERT_TRUE(withoutExif.has_value()) << withoutExif.error().message;
    const HeifItems::HeifFile parsed = *HeifItems::parseHeif(*withoutExif);
    EXPECT_EQ(HeifItems::exifItem(parsed), nullptr);
    // The link that ties a metadata item to its picture has to go along with the item, or it would
    // name an item that no longer exists.
    EXPECT_TRUE(parsed.referenced("cdsc", 2).empty());
    EXPECT_EQ(*HeifItems::itemData(parsed, *withoutExif, 1), picture);
    EXPECT_EQ(HeifItems::xmpPayload(*withoutExif), HeifItems::xmpPayload(file));
    // Searches all the bytes, because an item can be gone from the tables while its data still
    // lies in the file.
    EXPECT_FALSE(holds(std::string(withoutExif->begin(), withoutExif->end()), "1999:12:31 23:59:58"));

    // An item that an edit appended goes with the box that held it.
    auto added = HeifItems::replaceMetadata(build(gridWithoutMetadata()), tiffWithDate("2001:01:01 01:01:01"), std::nullopt);
    ASSERT_TRUE(added.has_value()) << added.error().message;
    auto removed = HeifItems::removeMetadataItem(*added, true);
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    // Asks for byte-for-byte equality with the file before the addition. That file is built anew
    // here, so the check relies on build() giving the same bytes each time.
    EXPECT_EQ(*removed, build(gridWithoutMetadata()));
}

// --- Nothing added that was not there ----------------------------------------

TEST(RestoreLeavesNothingAdded, APhotoWithoutXmpOrExifItemHasNoneAfterARestore)
{
    // Takes each kind through one write and one restore, and checks both the flags in the log and
    // what the file holds at the end.
    for (PhotoKind kind : {PhotoKind::jpeg, PhotoKind::tiff, PhotoKind::png, PhotoKind::heic}) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / ("IMG_1." + std::string(rawValue(kind))), kind);
        if (kind == PhotoKind::heic) {
            // A HEIC without an Exif item, as some converters write them.
            const std::string bytes = contents(url);
            auto bare = HeifItems::removeMetadataItem(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), true);
            ASSERT_TRUE(bare.has_value()) << bare.error().message;
            sourcefixtures::writeBytes(url, *bare);
        }
        ASSERT_FALSE(packetOf(url).has_value());
        // Taken after the HEIC file has lost its Exif item, so the size limit at the end is
        // measured against the file the batch was given.
        const std::string before = contents(url);
        const BatchReport report = writeOne(url, kind, kNewDateText, scratch.path());
        ASSERT_TRUE(report.undo.has_value()) << report.failures.at(0).reason();
        ASSERT_TRUE(packetOf(url).has_value());
        const UndoLog log = *UndoLog::decode(report.undo->encoded().value());
        EXPECT_TRUE(log.entries.at(0).saved.xmpAdded);
        // Comparing with the kind checks both directions: the flag must be set for the HEIC file,
        // which had its item removed above, and must stay unset for the other three kinds.
        EXPECT_EQ(log.entries.at(0).saved.exifItemAdded, kind == PhotoKind::heic);

        const RestoreReport restored = Restorer::restore(log, scratch.path());
        ASSERT_TRUE(restored.failures.empty()) << restored.failures.at(0).reason();
        EXPECT_FALSE(packetOf(url).has_value());
        if (kind == PhotoKind::heic) {
            const std::string after = contents(url);
            // The result has two levels: the outer one tells whether the file could be read, the
            // inner one whether it has an Exif item. Only a readable file without an item passes.
            const auto exif =
                HeifItems::exifPayload(std::span(reinterpret_cast<const std::uint8_t*>(after.data()), after.size()));
            ASSERT_TRUE(exif.has_value()) << exif.error();
            EXPECT_FALSE(exif->has_value());
        }
        // At most the restored tags' own directory is left.
        EXPECT_LE(contents(url).size(), before.size() + 256);
    }
}

// Whether Exiv2 (an independent reader) finds IFD0's pointer to the Exif
// directory, and an Exif tag, in a TIFF file.
bool exiv2Finds(const fs::path& url, const char* key)
{
    // The values are filled in by readMetadata, so it has to run before the lookup. A file that
    // Exiv2 cannot open makes it throw, which ends the test as a failure.
    auto image = Exiv2::ImageFactory::open(url.string());
    image->readMetadata();
    return image->exifData().findKey(Exiv2::ExifKey(key)) != image->exifData().end();
}

// A TIFF without an Exif directory gets one from the write (the EXIF dates
// live there); the restore takes it out again, IFD0's pointer with it, while
// it holds nothing but the write's tags.
TEST(RestoreLeavesNothingAdded, AnExifDirectoryTheWriteGaveATiffGoesWhileItHoldsNothingElse)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> addedSince;  // by Exiv2 key
        bool earlierSnapshot;                           // without the flag
        // Whether IFD0 must still point to an Exif directory after the restore.
        bool kept;
    };
    const Case cases[] = {
        {"untouched since the write", {}, false, false},
        {"another program added a tag", {{"Exif.Photo.LensModel", "Copy stand lens"}}, false, true},
        {"a snapshot of an earlier version leaves it", {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path url = scratch / "scan.tif";
        testsupport::writeTiff(url, 16, 12, {{270, "Box 3"}});
        const std::string before = contents(url);
        // If libtiff's file already had the pointer, the write would have nothing to add and the
        // test would not reach the case it is about.
        ASSERT_FALSE(exiv2Finds(url, "Exif.Image.ExifTag"));

        const BatchReport report = writeOne(url, PhotoKind::tiff, kNewDateText, scratch.path());
        ASSERT_TRUE(report.undo.has_value()) << report.failures.at(0).reason();
        UndoLog log = *UndoLog::decode(report.undo->encoded().value());
        EXPECT_TRUE(log.entries.at(0).saved.exifDirectoryAdded);
        ASSERT_TRUE(exiv2Finds(url, "Exif.Image.ExifTag"));
        ASSERT_TRUE(exiv2Finds(url, "Exif.Photo.DateTimeOriginal"));
        if (!c.addedSince.empty()) {
            sourcefixtures::Exiv2Values values;
            values.exif = c.addedSince;
            sourcefixtures::writeWithExiv2(url, values);
        }
        // Clears the flag in the decoded log, which gives the restore the same input as a log
        // saved without it. The restore then has no sign that the directory came from the write,
        // and leaves it in place.
        if (c.earlierSnapshot) log.entries.at(0).saved.exifDirectoryAdded = false;

        const RestoreReport restored = Restorer::restore(log, scratch.path());
        ASSERT_TRUE(restored.failures.empty()) << restored.failures.at(0).reason();
        EXPECT_EQ(exiv2Finds(url, "Exif.Image.ExifTag"), c.kept);
        // The date goes in every case, also where the directory itself stays.
        EXPECT_FALSE(exiv2Finds(url, "Exif.Photo.DateTimeOriginal"));
        for (const auto& [key, value] : c.addedSince) EXPECT_TRUE(exiv2Finds(url, key.c_str())) << key;
        const auto source = ImageSource::open(url);
        ASSERT_TRUE(source);
        EXPECT_EQ(*source->properties().text(PropertyDictionary::tiff, "ImageDescription"), "Box 3");
        const std::string after = contents(url);
        EXPECT_TRUE(ImageCheck::samePicture(std::span(reinterpret_cast<const std::uint8_t*>(before.data()), before.size()),
                                            std::span(reinterpret_cast<const std::uint8_t*>(after.data()), after.size()),
                                            PhotoKind::tiff));
        // The further rounds expect the directory to be gone after each restore, so they run only
        // for the case in which it was removed.
        if (c.kept) continue;
        // Later writes give it one again, and their restores take it out.
        for (int cycle = 0; cycle < 2; ++cycle) {
            const BatchReport again = writeOne(url, PhotoKind::tiff, kNewDateText, scratch.path());
            ASSERT_TRUE(again.undo.has_value()) << again.failures.at(0).reason();
            EXPECT_TRUE(exiv2Finds(url, "Exif.Image.ExifTag"));
            ASSERT_TRUE(Restorer::restore(*again.undo, scratch.path()).failures.empty());
            EXPECT_FALSE(exiv2Finds(url, "Exif.Image.ExifTag"));
            EXPECT_FALSE(exiv2Finds(url, "Exif.Photo.DateTimeOriginal"));
        }
    }
}

// Gives a view of the string's bytes and not a copy, so the string has to live as long as the span
// is used. A temporary string lasts only until the end of the statement that creates it.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An Exif item that the write added to a HEIC goes with the restore only
// while it holds nothing but what the write put there; tags that another
// program wrote into it since stay, without the batch's dates.
TEST(RestoreLeavesNothingAdded, AnExifItemTheWriteGaveAHeicGoesWhileItHoldsNothingElse)
{
    struct Case {
        const char* name;
        std::optional<std::string> makeSince;  // IFD0 Make written by another program
    };
    for (const Case& c : {Case{"untouched since the write", std::nullopt}, Case{"another program added a tag", "Scanner Maker"}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / "IMG_1.heic", PhotoKind::heic);
        // A HEIC without an Exif item, as some converters write them.
        auto bare = HeifItems::removeMetadataItem(bytesOf(contents(url)), true);
        ASSERT_TRUE(bare.has_value()) << bare.error().message;
        sourcefixtures::writeBytes(url, *bare);

        const BatchReport report = writeOne(url, PhotoKind::heic, kNewDateText, scratch.path());
        ASSERT_TRUE(report.undo.has_value()) << report.failures.at(0).reason();
        const UndoLog log = *UndoLog::decode(report.undo->encoded().value());
        // The rest of the test depends on this flag: it is what lets the restore treat the item as
        // one that the write added.
        ASSERT_TRUE(log.entries.at(0).saved.exifItemAdded);
        // Plays the part of the other program: it takes the Exif data the write produced, adds a
        // maker to it and puts it back, so the item then holds the batch's dates and a foreign tag
        // together.
        if (c.makeSince) {
            const std::string written = contents(url);
            const auto item = HeifItems::exifPayload(bytesOf(written));
            ASSERT_TRUE(item && *item);
            PropertyChanges make;
            make[PropertyDictionary::tiff]["Make"] = PropertyValue(*c.makeSince);
            const auto edited = exif::editTextFields(**item, make);
            ASSERT_TRUE(edited && *edited);
            // The packet is read from the same bytes and handed back unchanged, so that the Exif
            // item is the only thing that differs from what the write left.
            const auto packet = HeifItems::xmpPayload(bytesOf(written));
            ASSERT_TRUE(packet && *packet);
            const auto changed = HeifItems::replaceMetadata(bytesOf(written), std::span<const std::uint8_t>(**edited),
                                                            std::span<const std::uint8_t>(**packet));
            ASSERT_TRUE(changed.has_value()) << changed.error().message;
            sourcefixtures::writeBytes(url, *changed);
        }

        const RestoreReport restored = Restorer::restore(log, scratch.path());
        ASSERT_TRUE(restored.failures.empty()) << restored.failures.at(0).reason();
        const auto item = HeifItems::exifPayload(bytesOf(contents(url)));
        ASSERT_TRUE(item.has_value()) << item.error();
        // The item must be there after the restore exactly when another program has put something
        // into it.
        EXPECT_EQ(item->has_value(), c.makeSince.has_value());
        const auto source = ImageSource::open(url);
        ASSERT_TRUE(source);
        // The lookup gives a null pointer for a missing tag. The date has to be gone even where
        // the item stays for the sake of the added tag.
        EXPECT_EQ(source->properties().text(PropertyDictionary::exif, "DateTimeOriginal"), nullptr);
        const std::string* make = source->properties().text(PropertyDictionary::tiff, "Make");
        // Turns the null pointer of a missing tag into an empty optional, so that one comparison
        // covers both cases: no maker at all, or the very text that was added.
        EXPECT_EQ(make ? std::optional(*make) : std::nullopt, c.makeSince);
    }
}

// The EXIF block (TIFF structure) of a JPEG, PNG or HEIC file; nothing when
// it has none.
std::optional<Bytes> exifBlockOf(const Bytes& file, PhotoKind kind)
{
    // The kind chosen by the caller decides which reader is used. A file that cannot be read is
    // recorded as a test failure and then treated like one without a block, so the caller can go
    // on.
    if (kind == PhotoKind::heic) {
        auto item = HeifItems::exifPayload(file);
        EXPECT_TRUE(item.has_value());
        return item ? *item : std::nullopt;
    }
    if (kind == PhotoKind::png) {
        auto metadata = readPngMetadata(file);
        EXPECT_TRUE(metadata.has_value());
        return metadata ? metadata->exif : std::nullopt;
    }
    auto metadata = jpeg::readMetadata(file);
    EXPECT_TRUE(metadata.has_value());
    return metadata ? metadata->exif : std::nullopt;
}

// The file with this EXIF block in place of its own (none: without EXIF).
Bytes withExifBlock(const Bytes& file, PhotoKind kind, const std::optional<Bytes>& block)
{
    if (kind == PhotoKind::heic) {
        if (!block) {
            // Taking out an item that is not there is avoided: a file without one already is what
            // was asked for and is returned as it is.
            if (!exifBlockOf(file, kind)) return file;
            auto removed = HeifItems::removeMetadataItem(file, true);
            EXPECT_TRUE(removed.has_value());
            return removed.value_or(file);
        }
        auto replaced = HeifItems::replaceMetadata(file, std::span<const std::uint8_t>(*block), std::nullopt);
        EXPECT_TRUE(replaced.has_value());
        // If the edit fails, the failure has been recorded above and the caller gets the file back
        // unchanged.
        return replaced.value_or(file);
    }
    if (kind == PhotoKind::png) {
        // Only the EXIF part of the changes is set; the other fields keep their defaults.
        PngMetadataChanges changes;
        changes.exifEdit = block ? PngEdit::replace : PngEdit::remove;
        if (block) changes.exif = *block;
        auto rewritten = rewritePngMetadata(file, changes);
        EXPECT_TRUE(rewritten.has_value());
        return rewritten.value_or(file);
    }
    // JPEG: the EXIF segments go, and the block goes in right after the start.
    const auto layout = jpeg::layout(file);
    EXPECT_TRUE(layout.has_value());
    if (!layout) return file;
    Bytes out(file.begin(), file.begin() + 2);
    if (block) {
        // The length covers its own two bytes, the six-byte Exif signature and the block. A block
        // of 50 bytes gives 58, stored as 00 3A; more than 65527 bytes would not fit into the
        // 16-bit field.
        const std::size_t length = 2 + 6 + block->size();
        const Bytes head{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), block->begin(), block->end());
    }
    // Marks how far the input has been dealt with. With an EXIF segment at offset 20 that is 100
    // bytes long, the bytes 2 to 19 are copied and the mark moves to 120. This works because the
    // segments are visited in file order.
    std::size_t copied = 2;
    for (const jpeg::Segment& segment : layout->segments) {
        // The marker alone does not decide, because XMP packets use the same one; the signature
        // tells them apart. The size is checked first so that a short segment is not read past its
        // end.
        const bool exif = segment.marker == jpeg::kApp1 && segment.payloadSize() >= 6
            && std::memcmp(file.data() + segment.payloadOffset(), "Exif\0\0", 6) == 0;
        if (!exif) continue;
        out.insert(out.end(), file.begin() + std::ptrdiff_t(copied), file.begin() + std::ptrdiff_t(segment.offset));
        copied = segment.offset + segment.size;
    }
    // Copies everything after the last EXIF segment, picture data included. Without any such
    // segment this is the whole file behind its start marker.
    out.insert(out.end(), file.begin() + std::ptrdiff_t(copied), file.end());
    return out;
}

// The keys that Exiv2 (an independent reader) decodes from an EXIF block.
std::set<std::string> exifKeys(const std::optional<Bytes>& block)
{
    std::set<std::string> keys;
    // No block and a block without values both give an empty set, so the test that uses this also
    // checks whether there is a block at all.
    if (!block) return keys;
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, block->data(), std::uint32_t(block->size()));
    for (const Exiv2::Exifdatum& datum : exif) keys.insert(datum.key());
    return keys;
}

// The block with these values set, as Exiv2 (another program) writes them.
Bytes withExifValues(const std::optional<Bytes>& block, const std::map<std::string, std::string>& values)
{
    // Starts from the existing values, if there are any, and encodes them all afresh as a
    // little-endian block. Tags already in the block are kept unless a new value has the same key.
    Exiv2::ExifData exif;
    if (block) Exiv2::ExifParser::decode(exif, block->data(), std::uint32_t(block->size()));
    for (const auto& [key, value] : values) exif[key] = value;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return Bytes(blob.begin(), blob.end());
}

// A JPEG, PNG or HEIC file whose EXIF had no Exif directory (or that had no
// EXIF) gets one from the write, for the dates; the restore takes it out
// again while it holds nothing but the write's tags, the block with it when
// nothing else is left, and keeps what another program put there since.
TEST(RestoreLeavesNothingAdded, AnExifDirectoryTheWriteGaveAnExifBlockGoesWhileItHoldsNothingElse)
{
    const std::map<std::string, std::string> make{{"Exif.Image.Make", "Scanner Maker"}};
    const std::map<std::string, std::string> lens{{"Exif.Photo.LensModel", "Copy stand lens"}};
    struct Case {
        const char* name;
        std::optional<std::map<std::string, std::string>> exifBefore;  // none: no EXIF at all
        bool addedSince;       // another program puts LensModel into the Exif directory after the write
        bool earlierSnapshot;  // the log of a version that set the flag for TIFF files only
        // The exact set of keys after the restore. The pointer to the Exif directory counts as a
        // key of its own, which is how a directory without any values can be recognised.
        std::set<std::string> keysAfter;
    };
    const std::set<std::string> makeOnly{"Exif.Image.Make"};
    // In the case without the flag the pointer stays although no tag of the Exif directory is
    // left: the dates are removed, but the emptied directory remains. In the other cases the
    // pointer stays only together with the lens model.
    const Case cases[] = {
        {"no EXIF", std::nullopt, false, false, {}},
        {"IFD0 only", make, false, false, makeOnly},
        {"IFD0 only, a tag added since", make, true, false,
         {"Exif.Image.Make", "Exif.Image.ExifTag", "Exif.Photo.LensModel"}},
        {"IFD0 only, a snapshot of an earlier version", make, false, true, {"Exif.Image.Make", "Exif.Image.ExifTag"}},
        {"an Exif directory of its own", std::map<std::string, std::string>{{"Exif.Image.Make", "Scanner Maker"}, {"Exif.Photo.LensModel", "Copy stand lens"}},
         false, false, {"Exif.Image.Make", "Exif.Image.ExifTag", "Exif.Photo.LensModel"}},
    };
    for (PhotoKind kind : {PhotoKind::jpeg, PhotoKind::png, PhotoKind::heic}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rawValue(kind)) + ": " + c.name);
            ScratchFolder scratch;
            const fs::path url = makeSample(scratch / ("IMG_1." + std::string(rawValue(kind))), kind);
            const std::optional<Bytes> blockBefore =
                c.exifBefore ? std::optional(withExifValues(std::nullopt, *c.exifBefore)) : std::nullopt;
            // Replaces whatever EXIF the sample came with, so that each kind starts from exactly
            // the values its case names.
            sourcefixtures::writeBytes(url, withExifBlock(sourcefixtures::readBytes(url), kind, blockBefore));
            const Bytes before = sourcefixtures::readBytes(url);
            // Confirms with an independent reader that the file holds the intended values before
            // the batch runs.
            ASSERT_EQ(exifKeys(exifBlockOf(before, kind)), exifKeys(blockBefore));

            const BatchReport report = writeOne(url, PhotoKind(kind), kNewDateText, scratch.path());
            ASSERT_TRUE(report.undo.has_value()) << report.failures.at(0).reason();
            UndoLog log = *UndoLog::decode(report.undo->encoded().value());
            // The lens model is the only tag in this table that lies in the Exif directory, so its
            // presence tells whether the file had such a directory before the write.
            const bool hadDirectory = c.exifBefore && c.exifBefore->contains("Exif.Photo.LensModel");
            EXPECT_EQ(log.entries.at(0).saved.exifDirectoryAdded, !hadDirectory);
            ASSERT_TRUE(exifKeys(exifBlockOf(sourcefixtures::readBytes(url), kind)).contains("Exif.Photo.DateTimeOriginal"));
            if (c.addedSince) {
                // The lens model is added to the block as the write left it, so the restore finds
                // the batch's dates and a foreign tag side by side in one directory.
                const Bytes written = sourcefixtures::readBytes(url);
                sourcefixtures::writeBytes(url, withExifBlock(written, kind, withExifValues(exifBlockOf(written, kind), lens)));
            }
            if (c.earlierSnapshot) log.entries.at(0).saved.exifDirectoryAdded = false;

            const RestoreReport restored = Restorer::restore(log, scratch.path());
            ASSERT_TRUE(restored.failures.empty()) << restored.failures.at(0).reason();
            const Bytes after = sourcefixtures::readBytes(url);
            const std::optional<Bytes> blockAfter = exifBlockOf(after, kind);
            EXPECT_EQ(exifKeys(blockAfter), c.keysAfter);
            // No block is left behind that holds nothing.
            EXPECT_EQ(blockAfter.has_value(), !c.keysAfter.empty());
            EXPECT_TRUE(ImageCheck::samePicture(before, after, kind));
            // A file that began without EXIF gets no allowance: once the block is gone it may not
            // be larger than it was.
            if (!c.exifBefore) {
                EXPECT_LE(after.size(), before.size());
            }
        }
    }
}

// Decides on hand-built blocks when EXIF data counts as empty, which is what allows a whole block
// to be dropped.
TEST(RestoreLeavesNothingAdded, AnExifBlockOfPointersToEmptyDirectoriesHoldsNoValues)
{
    using Bytes = std::vector<std::uint8_t>;
    // Big-endian blocks: header, IFD0 at 8.
    const Bytes header{'M', 'M', 0, 42, 0, 0, 0, 8};
    // Puts the eight-byte header in front of the parts. Offsets count from the start of the
    // header, so the first part begins at 8.
    auto block = [&](std::initializer_list<Bytes> parts) {
        Bytes b = header;
        for (const Bytes& part : parts) b.insert(b.end(), part.begin(), part.end());
        return b;
    };
    const Bytes none{0, 0, 0, 0, 0, 0};                                   // no entries, no next
    // One entry takes 2 + 12 + 4 = 18 bytes with its count and the link to the next directory, so
    // a part that follows it starts at 8 + 18 = 26, the offset stored here.
    const Bytes exifPointer{0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0};  // IFD0 -> Exif at 26
    const Bytes make{0, 1, 0x01, 0x0F, 0, 2, 0, 0, 0, 2, 'A', 0, 0, 0, 0, 0, 0, 0};         // IFD0: Make "A"
    const Bytes version{0, 1, 0x90, 0x00, 0, 7, 0, 0, 0, 4, '0', '2', '3', '1', 0, 0, 0, 0}; // ExifVersion
    struct Case {
        const char* name;
        Bytes block;
        bool empty;
    };
    // Only a block that can be followed to its end without meeting a value counts as empty. Broken
    // pointers, a cut-off block, a foreign header and a second directory all give false, even
    // though the second directory here has no entries itself, so that data which is not understood
    // is not thrown away.
    const Case cases[] = {
        {"no entries", block({none}), true},
        {"little-endian, no entries", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"a pointer to an empty Exif directory", block({exifPointer, none}), true},
        {"a value in IFD0", block({make}), false},
        {"a value in the Exif directory", block({exifPointer, version}), false},
        {"a directory after IFD0", block({{0, 0, 0, 0, 0, 14}, none}), false},
        {"a pointer past the end", block({{0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0x10, 0, 0, 0, 0, 0}}), false},
        {"a pointer to itself", block({{0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0}}), false},
        {"cut short", Bytes(header.begin(), header.end()), false},
        {"not TIFF", Bytes{'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MetadataRemoval::holdsNoExifValues(c.block), c.empty);
    }
}

TEST(RestoreLeavesNothingAdded, AnEmptyExifDirectoryLeavesIfd0InPlace)
{
    using Bytes = std::vector<std::uint8_t>;
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& part : parts) b.insert(b.end(), part.begin(), part.end());
        return b;
    };
    // Only the last byte of the offset is set, so this helper, like the pointer below, reaches
    // offsets up to 255.
    auto header = [](std::uint8_t ifd0) { return Bytes{'M', 'M', 0, 42, 0, 0, 0, ifd0}; };
    // Twelve bytes, a bare entry, unlike the complete directory of the same name in the test
    // above. The cases put the count and the closing link around it themselves.
    const Bytes make{0x01, 0x0F, 0, 2, 0, 0, 0, 2, 'A', 0, 0, 0};  // IFD0 Make "A", kept in the entry
    auto pointer = [](std::uint8_t to) { return Bytes{0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, to}; };
    const Bytes empty(6, 0);                                                    // no entries, no next
    const Bytes version{0, 1, 0x90, 0x00, 0, 7, 0, 0, 0, 4, '0', '2', '3', '1', 0, 0, 0, 0};  // one entry
    const Bytes end{0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes tiff;
        Bytes expected;
    };
    // In the first case the block shrinks from 44 bytes to 26: six for the empty directory and
    // twelve for its entry. In the second it stays at 44: the closing link moves up from offset 34
    // to 22, the twelve bytes freed behind it are zeroed, and the empty directory stays at 38,
    // where nothing points to it any more.
    const Case cases[] = {
        {"the directory right before IFD0 at the end: IFD0 moves down over it",
         join({header(14), empty, {0, 2}, make, pointer(8), end}), join({header(8), {0, 1}, make, end})},
        {"the directory after IFD0: the entry leaves, the rest stays where it is",
         join({header(8), {0, 2}, make, pointer(38), end, empty}), join({header(8), {0, 1}, make, end, Bytes(12, 0), empty})},
        {"a directory that holds a value stays", join({header(8), {0, 2}, make, pointer(38), end, version}),
         join({header(8), {0, 2}, make, pointer(38), end, version})},
        {"no Exif directory", join({header(8), {0, 1}, make, end}), join({header(8), {0, 1}, make, end})},
        {"a pointer into IFD0's own table stays", join({header(8), {0, 2}, make, pointer(22), end}),
         join({header(8), {0, 2}, make, pointer(22), end})},
        {"a pointer past the end stays", join({header(8), {0, 2}, make, pointer(200), end}),
         join({header(8), {0, 2}, make, pointer(200), end})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = MetadataRemoval::withoutEmptyExifDirectory(c.tiff);
        // Blocks that are to stay as they are also count as a success and come back unchanged,
        // including those whose pointer leads nowhere useful.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
    }
}

// Covers how the three flags are stored: written when set, left out when not, and read as false
// when the key is missing.
TEST(RestoreLeavesNothingAdded, TheSnapshotKeysAreOptional)
{
    SavedMetadata saved;
    saved.xmpAdded = true;
    saved.exifItemAdded = true;
    saved.exifDirectoryAdded = true;
    const nlohmann::json json = saved;
    EXPECT_EQ(json.at("xmpAdded"), true);
    EXPECT_EQ(json.at("exifItemAdded"), true);
    EXPECT_EQ(json.at("exifDirectoryAdded"), true);
    EXPECT_EQ(json.get<SavedMetadata>(), saved);
    // Logs of earlier versions have none of these keys.
    const SavedMetadata old = nlohmann::json{{"values", nlohmann::json::object()}, {"xmp", nlohmann::json::object()}}
                                  .get<SavedMetadata>();
    EXPECT_FALSE(old.xmpAdded);
    EXPECT_FALSE(old.exifItemAdded);
    EXPECT_FALSE(old.exifDirectoryAdded);
    // A flag that is not set leaves no key behind, so metadata without flags has the same keys
    // when saved as it had when read.
    EXPECT_FALSE(nlohmann::json(old).contains("xmpAdded"));
    EXPECT_FALSE(nlohmann::json(old).contains("exifDirectoryAdded"));
    SavedMetadata flagged;
    flagged.exifDirectoryAdded = true;
    // The flag has to take part in the hash; otherwise two snapshots that differ only in it would
    // pass for the same.
    EXPECT_NE(hashValue(flagged), hashValue(SavedMetadata{}));
    // A missing key is accepted, but a key with a value of the wrong type is not: it throws
    // instead of being taken as false.
    EXPECT_THROW((void)nlohmann::json({{"values", nlohmann::json::object()}, {"xmp", nlohmann::json::object()},
                                       {"xmpAdded", "yes"}})
                     .get<SavedMetadata>(),
                 std::exception);
}

} // namespace
} // namespace qm
