/*
 * Exercises XMP metadata from parsing through editing to serializing, mostly by writing a packet
 * and parsing it again, so that a check covers what a later reader would see. One packet with
 * dates, language alternatives, arrays and a structure feeds most of the tests. Others build small
 * JPEG and TIFF images around a packet to follow it through the image reader and writer. Namespace
 * prefixes are state that outlives a single metadata object, which is why some tests depend on
 * what was parsed before and one parses on several threads.
 */
#include "QuillmereKit/Platform/XmpMetadata.h"

#include "ImageSourceFixtures.h"

#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/MetadataWriter.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace qm {
namespace {

using sourcefixtures::Bytes;
using sourcefixtures::xmpPacket;
using Strings = std::vector<std::string>;

// The values differ in shape on purpose. The default-language description comes second, so picking
// the first entry would give "Am Strand". The title has French alone, the creator is an array of
// one, and the flash entry is a structure with a field inside.
const std::string kRichPacket = xmpPacket(
    "   <exif:DateTimeOriginal>2004-07-04T12:30:00+02:00</exif:DateTimeOriginal>\n"
    "   <xmp:CreateDate>2004-07-05T08:00:00</xmp:CreateDate>\n"
    "   <dc:description><rdf:Alt>\n"
    "     <rdf:li xml:lang=\"de\">Am Strand</rdf:li>\n"
    "     <rdf:li xml:lang=\"x-default\">On the beach</rdf:li>\n"
    "   </rdf:Alt></dc:description>\n"
    "   <dc:title><rdf:Alt><rdf:li xml:lang=\"fr\">Plage</rdf:li></rdf:Alt></dc:title>\n"
    "   <dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>sand</rdf:li></rdf:Bag></dc:subject>\n"
    "   <dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>\n"
    "   <exif:Flash rdf:parseType=\"Resource\"><exif:Fired>False</exif:Fired></exif:Flash>\n");

// Returns a value, so it can't use a fatal assertion, which needs a void function. A packet that
// fails to parse is reported as a failure and the caller goes on with empty metadata.
XmpMetadata parse(const std::string& packet)
{
    auto metadata = XmpMetadata::fromBytes(packet);
    EXPECT_TRUE(metadata.has_value());
    return metadata ? std::move(*metadata) : XmpMetadata();
}

TEST(XmpMetadata, BytesThatAreNotXmpGiveNothing)
{
    const std::vector<std::string> notXmp = {
        "",
        "hello",
        "<x>",
        std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10),
        kRichPacket.substr(0, kRichPacket.size() / 2),  // cut in the middle
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><unclosed></x:xmpmeta>",
    };
    for (const auto& bytes : notXmp) {
        // Cutting at 40 keeps the trace short, and a start of 0 is valid even for the empty
        // string.
        SCOPED_TRACE(bytes.substr(0, 40));
        EXPECT_FALSE(XmpMetadata::fromBytes(bytes).has_value());
    }
    // A well-formed packet without properties is not a failure: the result has a value, and that
    // value is empty. Callers can tell this apart from bytes that are not XMP.
    auto empty = XmpMetadata::fromBytes(xmpPacket(""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(XmpMetadata, ReadsTextsLanguageAlternativesAndArrays)
{
    XmpMetadata xmp = parse(kRichPacket);
    EXPECT_EQ(xmp.stringValue("exif:DateTimeOriginal"), "2004-07-04T12:30:00+02:00");
    EXPECT_EQ(xmp.stringValue("xmp:CreateDate"), "2004-07-05T08:00:00");
    EXPECT_EQ(xmp.stringValue("dc:description"), "On the beach");  // the default language
    EXPECT_EQ(xmp.stringValue("dc:title"), "Plage");                // no default: the only one
    EXPECT_EQ(xmp.value("dc:subject"), PropertyValue(Strings{"sea", "sand"}));
    EXPECT_EQ(xmp.value("dc:creator"), PropertyValue(Strings{"Ann"}));
    EXPECT_FALSE(xmp.stringValue("dc:subject"));  // an array is not a text
    EXPECT_FALSE(xmp.stringValue("exif:Flash"));  // nor is a structure
    EXPECT_TRUE(xmp.hasTag("exif:Flash"));
    EXPECT_TRUE(xmp.hasTag("dc:subject"));
    EXPECT_FALSE(xmp.hasTag("xmp:ModifyDate"));
    // Paths that are not a known prefix, a colon and a name count as absent and raise no error.
    // The last one names a field that the packet does hold, but inside a structure, and these
    // lookups don't reach into it.
    for (const char* odd : {"nocolon", ":name", "exif:", "unknownprefix:Thing", "exif:Flash/exif:Fired"}) {
        EXPECT_FALSE(xmp.hasTag(odd)) << odd;
        EXPECT_FALSE(xmp.value(odd)) << odd;
    }
}

TEST(XmpMetadata, SetAndRemoveByPath)
{
    XmpMetadata xmp = parse(kRichPacket);
    xmp.setValue("xmp:ModifyDate", std::string("2010-01-02T03:04:05"));
    xmp.setValue("dc:description", std::string("At the sea"));
    xmp.setValue("dc:subject", Strings{"one", "two", "three"});
    xmp.setValue("photoshop:DateCreated", std::string("2010-01-02"));
    xmp.remove("exif:Flash");
    xmp.remove("dc:creator");
    xmp.remove("xmp:Nothing");          // absent: nothing happens
    xmp.setValue("bogus:Thing", std::string("x"));  // unknown prefix: nothing happens

    // The checks run on a reparsed copy, so an edit that changed the object but was lost in
    // serializing would fail here.
    XmpMetadata back = parse(xmp.serialize());
    EXPECT_EQ(back.stringValue("xmp:ModifyDate"), "2010-01-02T03:04:05");
    EXPECT_EQ(back.stringValue("dc:description"), "At the sea");
    EXPECT_EQ(back.value("dc:subject"), PropertyValue(Strings{"one", "two", "three"}));
    EXPECT_EQ(back.stringValue("photoshop:DateCreated"), "2010-01-02");
    EXPECT_FALSE(back.hasTag("exif:Flash"));
    EXPECT_FALSE(back.hasTag("dc:creator"));
    EXPECT_FALSE(back.hasTag("bogus:Thing"));
    // A property that no edit touched has to come through with its time zone intact.
    EXPECT_EQ(back.stringValue("exif:DateTimeOriginal"), "2004-07-04T12:30:00+02:00");

    // Setting the default-language caption keeps the other languages.
    EXPECT_NE(xmp.serialize().find("Am Strand"), std::string::npos);
}

TEST(XmpMetadata, ImagePropertiesMapToTheirXmpTags)
{
    // One row gives an image property, the XMP path it belongs to and the value expected there
    // after a round trip through a packet. A property without an XMP counterpart leaves both
    // optionals empty.
    struct Case {
        PropertyDictionary dictionary;
        const char* key;
        PropertyValue value;
        std::optional<std::string> path;
        std::optional<PropertyValue> stored;
    };
    // Full dates change form: "2004:07:04 12:30:00" becomes "2004-07-04T12:30:00", and the IPTC
    // form "20040704" becomes "2004-07-04". A TIFF date without a time doesn't fit the expected
    // form and is stored as it stands. A single keyword becomes an array of one, since the subject
    // tag is a list. The digitized date goes to the create date in the xmp namespace, not to an
    // exif tag of its own name.
    const std::vector<Case> cases = {
        {PropertyDictionary::exif, "DateTimeOriginal", std::string("2004:07:04 12:30:00"), "exif:DateTimeOriginal",
         std::string("2004-07-04T12:30:00")},
        {PropertyDictionary::exif, "DateTimeDigitized", std::string("2004:07:04 12:30:00"), "xmp:CreateDate",
         std::string("2004-07-04T12:30:00")},
        {PropertyDictionary::tiff, "DateTime", std::string("2004:07:04 12:30:00"), "xmp:ModifyDate",
         std::string("2004-07-04T12:30:00")},
        {PropertyDictionary::tiff, "DateTime", std::string("2004:07:04"), "xmp:ModifyDate", std::string("2004:07:04")},
        {PropertyDictionary::tiff, "ImageDescription", std::string("A print"), "dc:description", std::string("A print")},
        {PropertyDictionary::iptc, "Caption/Abstract", std::string("A print"), "dc:description", std::string("A print")},
        {PropertyDictionary::iptc, "Keywords", Strings{"Approximate date", "1992"}, "dc:subject",
         Strings{"Approximate date", "1992"}},
        {PropertyDictionary::iptc, "Keywords", std::string("one"), "dc:subject", Strings{"one"}},
        {PropertyDictionary::iptc, "DateCreated", std::string("20040704"), "photoshop:DateCreated",
         std::string("2004-07-04")},
        {PropertyDictionary::exif, "OffsetTimeOriginal", std::string("+02:00"), {}, {}},
        {PropertyDictionary::exif, "OffsetTime", std::string("+02:00"), {}, {}},
        {PropertyDictionary::iptc, "DigitalCreationDate", std::string("20040704"), {}, {}},
        {PropertyDictionary::png, "Description", std::string("x"), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(XmpMetadata::pathForProperty(c.dictionary, c.key), c.path);
        XmpMetadata xmp;
        // The static mapping gives a path whether or not the tag exists, while this lookup needs
        // the tag to be present. It is therefore empty here and equals the mapped path once the
        // value is set.
        EXPECT_FALSE(xmp.tagPathMatching(c.dictionary, c.key));
        xmp.setValueMatching(c.dictionary, c.key, c.value);
        // Setting a property that has no mapping must leave the metadata untouched, so there is no
        // stored value to compare.
        if (!c.path) {
            EXPECT_TRUE(xmp.empty());
            continue;
        }
        EXPECT_EQ(xmp.tagPathMatching(c.dictionary, c.key), c.path);
        EXPECT_EQ(parse(xmp.serialize()).value(*c.path), c.stored);
    }
}

TEST(XmpMetadata, EquivalentsOfPropertiesFillOnlyWhatIsMissing)
{
    // Both the EXIF and the IPTC side carry a caption, and the IPTC date and time are separate
    // properties. This lets the test see which caption is preferred and how the two time parts are
    // joined.
    ImageProperties properties;
    properties.set(PropertyDictionary::exif, "DateTimeOriginal", std::string("2001:01:01 01:01:01"));
    properties.set(PropertyDictionary::exif, "DateTimeDigitized", std::string("2002:02:02 02:02:02"));
    properties.set(PropertyDictionary::tiff, "DateTime", std::string("    :  :     :  :  "));  // blank placeholder
    properties.set(PropertyDictionary::tiff, "ImageDescription", std::string("From EXIF"));
    properties.set(PropertyDictionary::iptc, "Caption/Abstract", std::string("From IPTC"));
    properties.set(PropertyDictionary::iptc, "DateCreated", std::string("20030303"));
    properties.set(PropertyDictionary::iptc, "TimeCreated", std::string("101112+0530"));
    properties.set(PropertyDictionary::iptc, "Keywords", Strings{"a", "b"});

    XmpMetadata xmp = parse(kRichPacket);
    xmp.addEquivalents(properties);
    EXPECT_EQ(xmp.stringValue("exif:DateTimeOriginal"), "2004-07-04T12:30:00+02:00");  // the file's XMP wins
    EXPECT_EQ(xmp.stringValue("xmp:CreateDate"), "2004-07-05T08:00:00");
    // The packet has no modify date, so it could have been filled, but the blank date must not
    // produce a tag.
    EXPECT_FALSE(xmp.hasTag("xmp:ModifyDate"));
    EXPECT_EQ(xmp.stringValue("dc:description"), "On the beach");
    EXPECT_EQ(xmp.value("dc:subject"), PropertyValue(Strings{"sea", "sand"}));
    // The packet lacks this tag, so it is filled from two properties: "20030303" gives the date,
    // and "101112+0530" gives "10:11:12+05:30" after the T.
    EXPECT_EQ(xmp.stringValue("photoshop:DateCreated"), "2003-03-03T10:11:12+05:30");

    XmpMetadata fresh;
    fresh.addEquivalents(properties);
    EXPECT_EQ(fresh.stringValue("exif:DateTimeOriginal"), "2001-01-01T01:01:01");
    EXPECT_EQ(fresh.stringValue("xmp:CreateDate"), "2002-02-02T02:02:02");
    // With no caption present beforehand, the TIFF description is taken ahead of the IPTC caption,
    // although both map to this tag.
    EXPECT_EQ(fresh.stringValue("dc:description"), "From EXIF");
    EXPECT_EQ(fresh.value("dc:subject"), PropertyValue(Strings{"a", "b"}));

    // Neither an all-zero date nor a bare year is turned into a tag, so nothing at all is added.
    ImageProperties zeros;
    zeros.set(PropertyDictionary::exif, "DateTimeOriginal", std::string("0000:00:00 00:00:00"));
    zeros.set(PropertyDictionary::iptc, "DateCreated", std::string("2003"));
    XmpMetadata none;
    none.addEquivalents(zeros);
    EXPECT_TRUE(none.empty());
}

// Adobe tools wrote the XMP basic namespace under the prefix "xap" before
// 2005. Reading such a packet, on its own or inside a photo, must not make
// the prefix stick: the packets of every photo written later use "xmp".
const std::string kXapPacket = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                               "  <rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">\n"
                               "   <xap:CreateDate>2001-02-03T04:05:06</xap:CreateDate>\n"
                               "   <xap:CreatorTool>Photo Editor 7.0</xap:CreatorTool>\n"
                               "  </rdf:Description>\n"
                               " </rdf:RDF>\n"
                               "</x:xmpmeta>\n"
                               "<?xpacket end=\"w\"?>";

// A JPEG with the packet in an APP1 segment right after its start.
Bytes jpegWithPacket(const std::string& packet)
{
    Bytes jpeg = sourcefixtures::jpegBytes(16, 12);
    // The length of 29 takes in the terminating zero after the 28 visible characters, as the
    // signature of an XMP segment requires it before the packet.
    const std::string payload = std::string("http://ns.adobe.com/xap/1.0/", 29) + packet;
    // The segment length counts its own two bytes but not the marker. It has to fit in 16 bits, so
    // the packet may have at most 65535 - 2 - 29 = 65504 bytes.
    const std::size_t length = payload.size() + 2;
    Bytes segment{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    // The first two bytes are the start-of-image marker, which must stay in front of every
    // segment.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// A TIFF with the packet in its XMP tag.
Bytes tiffWithPacket(const std::string& packet)
{
    // The folder has to live until the bytes are read back at the end, since the file is inside
    // it.
    sourcefixtures::ScratchFolder scratch;
    const std::filesystem::path path = scratch / "xap.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    // The tag takes a count followed by a pointer. The arguments are variadic, so the cast
    // matters: the library reads a 32-bit count, and no conversion from a wider size would happen
    // by itself.
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, std::uint32_t(packet.size()), packet.data());
    // Eight pixels of one 8-bit sample make a scanline of exactly eight bytes, so this buffer
    // serves for all eight rows.
    std::uint8_t row[8] = {};
    for (std::uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(tiff, row, y, 0);
    // Closing writes out the directory with the tags, so it has to come before the file is read.
    TIFFClose(tiff);
    return sourcefixtures::readBytes(path);
}

// Runs four ways of meeting the old prefix, and after each one writes a fresh JPEG and inspects
// the raw packet in it. Parsing alone wouldn't show a leftover prefix, because both prefixes stand
// for the same namespace.
TEST(XmpMetadata, APacketWithTheOldXapPrefixLeavesLaterPacketsWithXmp)
{
    struct Case {
        const char* name;
        // Returns nothing so that fatal assertions can be used inside. Such a failure ends just
        // this step, and the check of the next photo still runs.
        std::function<void()> read;
    };
    const Case cases[] = {
        {"a packet on its own",
         [] {
             const XmpMetadata read = parse(kXapPacket);
             EXPECT_EQ(read.stringValue("xmp:CreateDate"), "2001-02-03T04:05:06");
             // The paths are reported with the standard prefix even though the packet spells them
             // with the old one.
             EXPECT_EQ(read.paths(), (Strings{"xmp:CreateDate", "xmp:CreatorTool"}));
         }},
        {"the packet of a JPEG",
         [] {
             const auto source = ImageSource::fromBytes(jpegWithPacket(kXapPacket));
             ASSERT_TRUE(source && source->xmp());
             EXPECT_EQ(source->xmp()->stringValue("xmp:CreatorTool"), "Photo Editor 7.0");
         }},
        {"the packet of a TIFF",
         [] {
             const auto source = ImageSource::fromBytes(tiffWithPacket(kXapPacket));
             ASSERT_TRUE(source && source->xmp());
             EXPECT_EQ(source->xmp()->stringValue("xmp:CreatorTool"), "Photo Editor 7.0");
         }},
        {"writing a TIFF that holds one",
         [] {
             const Bytes tiff = tiffWithPacket(kXapPacket);
             // New XMP without the XMP basic namespace, whose parsing
             // would bind it to its prefix again.
             XmpMetadata metadata;
             metadata.setValue("exif:DateTimeOriginal", std::string("2002-03-04T05:06:07"));
             EXPECT_TRUE(MetadataWriter::write(tiff, ImageType::tiff, &metadata, {}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A packet with the standard prefixes first, so that the reading
        // below meets the namespaces as a batch does after its first photo.
        (void)parse(kRichPacket);
        c.read();

        // The next photo of the batch.
        XmpMetadata later;
        later.setValue("xmp:CreateDate", std::string("1987-06-14T10:00:00"));
        const auto written = MetadataWriter::write(sourcefixtures::jpegBytes(16, 12), ImageType::jpeg, &later, {});
        ASSERT_TRUE(written);
        const auto source = ImageSource::fromBytes(*written);
        ASSERT_TRUE(source && source->embeddedXmpPacket());
        const std::string& packet = *source->embeddedXmpPacket();
        EXPECT_NE(packet.find("xmp:CreateDate"), std::string::npos) << packet;
        EXPECT_NE(packet.find("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""), std::string::npos) << packet;
        // The colon matters: the namespace address itself contains "xap" followed by a slash, so a
        // search for the bare word would find it in a correct packet.
        EXPECT_EQ(packet.find("xap:"), std::string::npos) << packet;
        EXPECT_EQ(parse(packet).stringValue("xmp:CreateDate"), "1987-06-14T10:00:00");
    }
}

TEST(XmpMetadata, SerializesAStandalonePacketWithoutPadding)
{
    // Metadata without any tags is included because it too must serialize to a complete packet
    // that parses again.
    for (const XmpMetadata& xmp : {XmpMetadata(), parse(kRichPacket)}) {
        const std::string packet = xmp.serialize();
        ASSERT_FALSE(packet.empty());
        EXPECT_EQ(packet.rfind("<?xpacket begin=", 0), 0u);
        EXPECT_TRUE(packet.ends_with("<?xpacket end=\"w\"?>"));
        EXPECT_EQ(packet.find("          \n"), std::string::npos);  // no padding lines
        auto back = XmpMetadata::fromBytes(packet);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->paths(), xmp.paths());
    }
}

// Covers construction and assignment, and edits each side in turn: first the copy is changed and
// the original checked, then the original is changed and the assigned object checked.
TEST(XmpMetadata, CopiesAreIndependent)
{
    XmpMetadata original = parse(kRichPacket);
    XmpMetadata copy = original;
    copy.setValue("exif:DateTimeOriginal", std::string("1990-01-01T00:00:00"));
    copy.remove("dc:subject");
    EXPECT_EQ(original.stringValue("exif:DateTimeOriginal"), "2004-07-04T12:30:00+02:00");
    EXPECT_TRUE(original.hasTag("dc:subject"));
    XmpMetadata assigned;
    assigned = original;
    original.remove("dc:description");
    EXPECT_TRUE(assigned.hasTag("dc:description"));
}

// Reads and writes run on several threads at once; custom namespaces make the
// toolkit register namespaces while other threads parse.
TEST(XmpMetadata, ParsesAndSerializesOnSeveralThreads)
{
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed. The vector is not resized while
    // they run, and the totals are read after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // thread runs.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 40; ++i) {
                // Every pass uses a namespace of its own, 8 x 40 = 320 in all, while a thread
                // keeps its prefix. Thread 3 in pass 12 binds my3 to the one ending in ns3-12,
                // having bound it to ns3-11 just before.
                const std::string ns = "http://example.com/ns" + std::to_string(t) + "-" + std::to_string(i) + "/";
                const std::string packet = xmpPacket("   <exif:DateTimeOriginal>2004-07-04T12:30:0" + std::to_string(i % 10)
                                                     + "</exif:DateTimeOriginal>\n   <my" + std::to_string(t) + ":Tag xmlns:my"
                                                     + std::to_string(t) + "=\"" + ns + "\">v</my" + std::to_string(t)
                                                     + ":Tag>\n");
                auto xmp = XmpMetadata::fromBytes(packet);
                if (!xmp) {
                    ++failures[std::size_t(t)];
                    continue;
                }
                // Editing and serializing between two parses mixes all of these operations across
                // the threads.
                xmp->setValue("xmp:CreateDate", std::string("2000-01-01T00:00:00"));
                auto back = XmpMetadata::fromBytes(xmp->serialize());
                if (!back || back->stringValue("xmp:CreateDate") != "2000-01-01T00:00:00") ++failures[std::size_t(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// The serialized packet is a sidecar that an independent reader understands.
TEST(XmpMetadata, ExifToolReadsTheSerializedPacket)
{
    // The shell returns a nonzero status when the command can't be found, and the test is then
    // skipped rather than failed.
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    XmpMetadata xmp;
    xmp.setValueMatching(PropertyDictionary::exif, "DateTimeOriginal", std::string("1992:08:15 10:20:30"));
    xmp.setValueMatching(PropertyDictionary::iptc, "Caption/Abstract", std::string("Summer 1992"));
    xmp.setValueMatching(PropertyDictionary::iptc, "Keywords", Strings{"Approximate date"});
    sourcefixtures::ScratchFolder folder;
    const std::string packet = xmp.serialize();
    sourcefixtures::writeBytes(folder / "a.xmp", std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
    // The options print bare values, one to a line, so the output can be compared as a whole. The
    // single quotes keep paths with spaces in one piece, but a path with an apostrophe would break
    // the command.
    const std::string command = "exiftool -s3 -XMP-exif:DateTimeOriginal -XMP-dc:Description -XMP-dc:Subject '"
        + (folder / "a.xmp").string() + "' > '" + (folder / "out.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto out = sourcefixtures::readBytes(folder / "out.txt");
    // The date is stored in the XMP form with dashes and a T, and ExifTool prints it with colons
    // again. Getting the starting text back shows that it was recognized as a date.
    EXPECT_EQ(std::string(out.begin(), out.end()), "1992:08:15 10:20:30\nSummer 1992\nApproximate date\n");
}

} // namespace
} // namespace qm
