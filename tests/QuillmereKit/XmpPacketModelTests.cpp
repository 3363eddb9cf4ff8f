/*
 * Checks a small XMP packet reader against Exiv2, called the toolkit here, so that a packet the
 * reader accepts means the same to both. The reader tests compare its properties with expected
 * tables and with a toolkit decode, and list the forms it has to refuse by returning nothing. The
 * editing tests run the same edits on two XmpMetadata objects, one left to the reader and one
 * pushed to the toolkit beforehand, then compare values and written packets. Code that calls Exiv2
 * directly takes lockExiv2 first, and one test holds that lock to show that plain packets do
 * without it. ExifTool and a folder of real photos serve as further references, and their tests
 * are skipped when these are absent.
 */
#include "QuillmereKit/Platform/XmpPacketModel.h"

#include "ImageSourceFixtures.h"

#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/XmpMetadata.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace qm {
namespace {

namespace fs = std::filesystem;
using sourcefixtures::xmpPacket;
using Kind = xmpmodel::Property::Kind;
using Strings = std::vector<std::string>;

// A whole xmlns declaration, ready to stand inside a tag, while the two constants below are bare
// URIs that need the attribute name and quotes around them.
const std::string kRdf = "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
const std::string kXmpNs = "http://ns.adobe.com/xap/1.0/";
const std::string kExifNs = "http://ns.adobe.com/exif/1.0/";

// A packet around one or more rdf:Description elements given whole.
std::string packetWith(const std::string& descriptions)
{
    // The begin attribute holds the three UTF-8 bytes of a byte-order mark. The 200 spaces before
    // the end marker imitate the padding that writers leave for edits in place, so a reader has to
    // cope with text after the closing x:xmpmeta tag.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Camera 1.0\">\n <rdf:RDF "
        + kRdf + ">\n" + descriptions + " </rdf:RDF>\n</x:xmpmeta>\n" + std::string(200, ' ')
        + "\n<?xpacket end=\"w\"?>";
}

// What the XMP toolkit reads from a packet: every key with its type and text.
std::map<std::string, std::string> toolkitView(const std::string& packet)
{
    // Held until the function returns, so it covers the decode and the walk over the results.
    // Locals are destroyed in reverse order, which means the data and the namespace guard are gone
    // before the lock is released.
    auto lock = lockExiv2();
    XmpNamespaceGuard namespaces;
    namespaces.parsed(packet);
    Exiv2::XmpData data;
    std::map<std::string, std::string> view;
    try {
        // A failed decode gives a view whose single key is "error". Toolkit keys begin with
        // "Xmp.", so it cannot be mistaken for a property, and a caller that needs a real view has
        // to look for it.
        if (Exiv2::XmpParser::decode(data, packet) != 0) return {{"error", "decode"}};
    } catch (...) {
        return {{"error", "exception"}};
    }
    // The type number goes in front of the text so that two properties with the same text but
    // different types, say a plain text and a bag with one item, do not compare equal.
    for (const auto& datum : data)
        view[datum.key()] = std::to_string(int(datum.typeId())) + " " + datum.value().toString();
    return view;
}

// --- Reading -----------------------------------------------------------------

TEST(XmpPacketModel, ReadsPlainPacketsAsTheToolkitDoes)
{
    // One packet with the properties expected from it, in document order, since the check goes by
    // position. For Kind::other the texts are empty, because such a property is kept as raw markup
    // and not split into values.
    struct Case {
        const char* name;
        std::string packet;
        std::vector<std::tuple<std::string, Kind, Strings>> expected;  // name, kind, texts
    };
    // The cases run from simple to awkward: attributes, elements with CDATA and untrimmed white
    // space, arrays, a structure, and values such as a dc:description without its language array.
    // The last two groups show that an awkward property does not make the packet unreadable: it
    // comes back as Kind::other while its neighbours are still read.
    const std::vector<Case> cases = {
        {"attribute form", packetWith("  <rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmpNs
                                      + "\" xmp:CreateDate=\"2004-07-04T12:30:00\" xmp:Rating=\"3\"/>\n"),
         {{"CreateDate", Kind::text, {"2004-07-04T12:30:00"}}, {"Rating", Kind::text, {"3"}}}},
        {"element form with escapes",
         xmpPacket("   <exif:DateTimeOriginal>2004-07-04T12:30:00</exif:DateTimeOriginal>\n"
                   "   <photoshop:DateCreated>2004-07-04</photoshop:DateCreated>\n"
                   "   <xmp:Label><![CDATA[a <b> & c]]></xmp:Label>\n"
                   "   <xmp:Nickname>\n  two\tlines \n</xmp:Nickname>\n"),
         {{"DateTimeOriginal", Kind::text, {"2004-07-04T12:30:00"}},
          {"DateCreated", Kind::text, {"2004-07-04"}},
          {"Label", Kind::text, {"a <b> & c"}},
          {"Nickname", Kind::text, {"\n  two\tlines \n"}}}},
        {"arrays and languages",
         xmpPacket("   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Beach</rdf:li>"
                   "<rdf:li xml:lang=\"de\">Strand</rdf:li></rdf:Alt></dc:description>\n"
                   "   <dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>sand</rdf:li></rdf:Bag></dc:subject>\n"
                   "   <dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>\n"),
         {{"description", Kind::langAlt, {"Beach", "Strand"}},
          {"subject", Kind::bag, {"sea", "sand"}},
          {"creator", Kind::seq, {"Ann"}}}},
        {"structures kept as written, descriptions split",
         packetWith("  <rdf:Description rdf:about=\"\" xmlns:exif=\"" + kExifNs
                    + "\">\n   <exif:Flash rdf:parseType=\"Resource\"><exif:Fired>False</exif:Fired></exif:Flash>\n"
                      "  </rdf:Description>\n  <rdf:Description rdf:about=\"\" xmlns:xmp=\""
                    + kXmpNs + "\" xmp:ModifyDate=\"2005-01-01T00:00:00\"/>\n"),
         {{"Flash", Kind::other, {}}, {"ModifyDate", Kind::text, {"2005-01-01T00:00:00"}}}},
        {"reshaped by the toolkit: kept as written",
         xmpPacket("   <dc:description>plain text</dc:description>\n"
                   "   <exif:GPSTimeStamp>2004-07-04T10:00:00Z</exif:GPSTimeStamp>\n"
                   "   <xmp:Nickname xml:lang=\"en\">qualified</xmp:Nickname>\n"
                   "   <xmp:Label></xmp:Label>\n"),
         {{"description", Kind::other, {}}, {"GPSTimeStamp", Kind::other, {}}, {"Nickname", Kind::other, {}},
          {"Label", Kind::other, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<xmpmodel::Packet> packet = xmpmodel::read(c.packet);
        // The size check below has to be fatal as well, because the loop indexes both lists with
        // the same counter.
        ASSERT_TRUE(packet.has_value());
        ASSERT_EQ(packet->properties.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const auto& [name, kind, texts] = c.expected[i];
            const xmpmodel::Property& p = packet->properties[i];
            EXPECT_EQ(p.name, name);
            EXPECT_EQ(p.kind, kind) << name;
            Strings got;
            // Drops the first half of each pair and compares the texts alone, so for the language
            // array this checks Beach then Strand but not the language codes.
            for (const auto& v : p.values) got.push_back(v.second);
            EXPECT_EQ(got, texts) << name;
            // A property without values must still carry its source markup, or a later write would
            // have nothing to put back. Finding the name in the raw text shows that the right
            // piece was kept.
            if (kind == Kind::other) {
                EXPECT_NE(p.raw.find(name), std::string::npos) << p.raw;
            }
        }
        // The toolkit reads the same packet, and the same texts.
        const auto view = toolkitView(c.packet);
        EXPECT_FALSE(view.contains("error"));
        for (const xmpmodel::Property& p : packet->properties) {
            // Arrays and raw properties are left out here because their toolkit text has another
            // form; the table above has already checked them.
            if (p.kind != Kind::text) continue;
            // Builds the toolkit's key from the namespace: CreateDate in the xmp namespace becomes
            // Xmp.xmp.CreateDate. Dereferencing prefixOf relies on the reader accepting standard
            // namespaces alone, which the refusal test below covers.
            const std::string key = "Xmp." + std::string(*xmpmodel::prefixOf(p.nameSpace)) + "." + p.name;
            ASSERT_TRUE(view.contains(key)) << key;
            EXPECT_EQ(view.at(key), std::to_string(int(Exiv2::xmpText)) + " " + p.values.front().second) << key;
        }
    }
}

// Refusal applies to the whole packet: one doubtful construct makes read return nothing, and no
// partial list of properties comes back. That matters because a write based on a partial list
// could lose or change what was skipped.
TEST(XmpPacketModel, LeavesEveryOtherPacketToTheToolkit)
{
    // Opens a description and leaves it open, so an entry that uses it has to append its own
    // closing tag. The "cut short" entry leaves it out and so breaks off with the element still
    // open.
    const std::string description = "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmpNs + "\">\n";
    // The entries cover namespaces bound in an unusual way, one property given twice, RDF forms
    // beyond plain values, unusual subjects, and text that is broken or needs entity or character
    // reference handling. A form the reader learns to accept has to move from here to the reading
    // cases with its expected properties.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"standard namespace under another prefix",
         packetWith("  <rdf:Description rdf:about=\"\" xmlns:xap=\"" + kXmpNs
                    + "\" xap:CreateDate=\"2004-07-04T12:30:00\"/>\n")},
        {"standard prefix for another namespace",
         packetWith("  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://example.com/\" xmp:CreateDate=\"1\"/>\n")},
        {"namespace of its own", packetWith("  <rdf:Description rdf:about=\"\" xmlns:my=\"http://example.com/my/\" my:a=\"1\"/>\n")},
        {"default namespace",
         packetWith("  <rdf:Description rdf:about=\"\" xmlns=\"" + kXmpNs + "\"><CreateDate>1</CreateDate></rdf:Description>\n")},
        {"property written twice",
         packetWith(description + "   <xmp:CreateDate>1</xmp:CreateDate>\n   <xmp:CreateDate>2</xmp:CreateDate>\n  </rdf:Description>\n")},
        {"attribute and element", packetWith("  <rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmpNs
                                             + "\" xmp:CreateDate=\"1\"><xmp:CreateDate>2</xmp:CreateDate></rdf:Description>\n")},
        {"parseType Literal", packetWith(description + "   <xmp:Label rdf:parseType=\"Literal\">a</xmp:Label>\n  </rdf:Description>\n")},
        {"rdf:resource", packetWith(description + "   <xmp:BaseURL rdf:resource=\"http://a/\"/>\n  </rdf:Description>\n")},
        {"rdf:nodeID", packetWith("  <rdf:Description rdf:nodeID=\"n\" xmlns:xmp=\"" + kXmpNs + "\" xmp:Label=\"a\"/>\n")},
        {"two subjects", packetWith("  <rdf:Description rdf:about=\"a\" xmlns:xmp=\"" + kXmpNs
                                    + "\" xmp:Label=\"a\"/>\n  <rdf:Description rdf:about=\"b\" xmlns:xmp=\"" + kXmpNs
                                    + "\" xmp:Rating=\"1\"/>\n")},
        {"old uuid subject", packetWith("  <rdf:Description rdf:about=\"uuid:1234\" xmlns:xmp=\"" + kXmpNs + "\" xmp:Label=\"a\"/>\n")},
        {"attribute without namespace", packetWith("  <rdf:Description about=\"\" xmlns:xmp=\"" + kXmpNs + "\" xmp:Label=\"a\"/>\n")},
        {"text beside a node", packetWith(description + "   <xmp:Label>a<rdf:Bag/></xmp:Label>\n  </rdf:Description>\n")},
        {"text in the RDF", packetWith("  stray words\n" + description + "  </rdf:Description>\n")},
        {"entity", "<!DOCTYPE x:xmpmeta [<!ENTITY d \"2004\">]>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + kRdf
                       + "><rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmpNs
                       + "\"><xmp:CreateDate>&d;</xmp:CreateDate></rdf:Description></rdf:RDF></x:xmpmeta>"},
        {"not well-formed", packetWith(description + "   <xmp:Label>a</xmp:Rating>\n  </rdf:Description>\n")},
        {"cut short", packetWith(description + "   <xmp:Label>a</xmp:Label>\n").substr(0, 300)},
        {"character reference", packetWith(description + "   <xmp:Label>a&#x2D;b</xmp:Label>\n  </rdf:Description>\n")},
        {"not UTF-8", packetWith(description + "   <xmp:Label>caf\xE9</xmp:Label>\n  </rdf:Description>\n")},
        {"no description", packetWith("")},
        {"something else around the RDF", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><x:other/></x:xmpmeta>"},
    };
    for (const auto& [name, packet] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(xmpmodel::read(packet).has_value());
    }
}

TEST(XmpPacketModel, StandardNamespacesAreTheToolkitsOwn)
{
    // The toolkit's namespace and property tables are queried directly below, so the lock is taken
    // here and kept to the end of the test.
    auto lock = lockExiv2();
    for (const auto& [prefix, nameSpace] : xmpmodel::standardNamespaces()) {
        SCOPED_TRACE(std::string(prefix));
        // The two checks go in opposite directions, prefix to namespace through the toolkit and
        // namespace to prefix through our own lookup. Together they also rule out one namespace
        // being listed under two prefixes.
        EXPECT_EQ(Exiv2::XmpProperties::ns(std::string(prefix)), nameSpace);
        EXPECT_EQ(xmpmodel::prefixOf(nameSpace), prefix);
    }
    // The paths that a write sets are written with the toolkit's types.
    const std::vector<std::pair<std::string, Exiv2::TypeId>> types = {
        {"exif.DateTimeOriginal", Exiv2::xmpText}, {"exif.DateTimeDigitized", Exiv2::xmpText},
        {"xmp.CreateDate", Exiv2::xmpText},        {"xmp.ModifyDate", Exiv2::xmpText},
        {"xmp.MetadataDate", Exiv2::xmpText},      {"tiff.DateTime", Exiv2::xmpText},
        {"photoshop.DateCreated", Exiv2::xmpText}, {"photoshop.DateTimeOriginal", Exiv2::xmpText},
        {"dc.description", Exiv2::langAlt},        {"dc.subject", Exiv2::xmpBag},
    };
    // The table leaves out the "Xmp." that toolkit keys start with, so dc.subject is looked up as
    // Xmp.dc.subject. A wrong type here would mean that our writer and the toolkit shape the same
    // property differently, for instance a bag against a plain text.
    for (const auto& [key, type] : types)
        EXPECT_EQ(Exiv2::XmpProperties::propertyType(Exiv2::XmpKey("Xmp." + key)), type) << key;
}

// --- Editing through XmpMetadata ----------------------------------------------

struct EditCase {
    const char* name;
    std::string packet;
};

// Packets of the plain form, each missing or holding the dates differently.
std::vector<EditCase> editCases()
{
    // Order matters: the test that runs while the toolkit is busy takes the element form by its
    // index, 1. Each packet also has to be one that xmpmodel::read accepts, which the comparison
    // test asserts before it edits.
    return {
        {"attribute form", packetWith("  <rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmpNs + "\" xmlns:exif=\""
                                      + kExifNs + "\"\n    xmp:CreateDate=\"2001-01-01T00:00:00\" exif:DateTimeOriginal="
                                                  "\"2001-01-01T00:00:00\" xmp:Rating=\"2\"/>\n")},
        {"element form", xmpPacket("   <exif:DateTimeOriginal>2001-01-01T00:00:00</exif:DateTimeOriginal>\n"
                                   "   <xmp:CreateDate>2001-01-01T00:00:00</xmp:CreateDate>\n"
                                   "   <xmp:ModifyDate>2001-01-01T00:00:00</xmp:ModifyDate>\n"
                                   "   <photoshop:DateCreated>2001-01-01</photoshop:DateCreated>\n"
                                   "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li>"
                                   "<rdf:li xml:lang=\"de\">Alt</rdf:li></rdf:Alt></dc:description>\n"
                                   "   <exif:Flash rdf:parseType=\"Resource\"><exif:Fired>True</exif:Fired></exif:Flash>\n")},
        {"properties missing, namespaces not bound",
         packetWith("  <rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">\n"
                    "   <tiff:Make>Maker</tiff:Make>\n  </rdf:Description>\n")},
        {"spread over descriptions",
         packetWith("  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                    "   <dc:subject><rdf:Bag><rdf:li>sea</rdf:li></rdf:Bag></dc:subject>\n  </rdf:Description>\n"
                    "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"" + kXmpNs
                    + "\" xmp:ModifyDate=\"2001-01-01T00:00:00\"/>\n")},
    };
}

// The edits of a write: the dates, the caption's default language and the
// keywords, and one date taken away.
void editDates(XmpMetadata& xmp, const std::string& description = "New & <improved>\nline")
{
    // No call here names xmp:CreateDate, yet the tests expect 2004-07-04T12:30:00 there. It has to
    // come from these two calls, which take EXIF names and the colon form 2004:07:04 12:30:00 and
    // store the XMP form of the date.
    xmp.setValueMatching(PropertyDictionary::exif, "DateTimeOriginal", std::string("2004:07:04 12:30:00"));
    xmp.setValueMatching(PropertyDictionary::exif, "DateTimeDigitized", std::string("2004:07:04 12:30:00"));
    xmp.setValue("xmp:ModifyDate", std::string("2004-07-04T12:30:00"));
    // Changed only where it already exists, so a packet without photoshop:DateCreated does not
    // gain one. The ExifTool test repeats this condition when it builds its expected result.
    if (xmp.hasTag("photoshop:DateCreated")) xmp.setValue("photoshop:DateCreated", std::string("2004-07-04T12:30:00"));
    xmp.setValue("dc:description", description);
    // Replaces the whole bag and does not add to it: a packet that held just "sea" ends with
    // exactly these two keywords.
    xmp.setValue("dc:subject", Strings{"sea", "Approximate date"});
    // Only the attribute form holds a rating, so for the other edit cases this also checks that
    // removing an absent property does no harm.
    xmp.remove("xmp:Rating");
}

// The same metadata held by the toolkit from the start.
XmpMetadata toolkitHeld(const std::string& packet)
{
    // Starts out like any other XmpMetadata; the call to paths below is what makes the toolkit
    // take over, so it has to come before the edits that the caller makes.
    std::optional<XmpMetadata> xmp = XmpMetadata::fromBytes(packet);
    // A fatal gtest assertion needs a function that returns void, so the failure is recorded here
    // and the next line hands back an empty object in place of dereferencing nothing.
    EXPECT_TRUE(xmp.has_value());
    if (!xmp) return {};
    (void)xmp->paths();  // asks for what only the toolkit tells
    return std::move(*xmp);
}

// A caption of one line is edited by our own reader; one with a line break
// (written as a character reference) goes to the toolkit.
const std::vector<std::string> kDescriptions = {"New & <improved>", "New & <improved>\nline"};

TEST(XmpPacketModel, EditedPacketsReadAsTheToolkitWritesThem)
{
    // Four packets with two captions each give eight rounds. The caption decides whether the
    // edited side stays with our own reader or passes to the toolkit halfway.
    for (const EditCase& c : editCases())
    for (const std::string& description : kDescriptions) {
        SCOPED_TRACE(c.name + std::string(" / ") + description);
        // Without this the test could pass for the wrong reason: if the reader refused the packet,
        // both sides would be held by the toolkit and would agree by themselves.
        ASSERT_TRUE(xmpmodel::read(c.packet).has_value());
        std::optional<XmpMetadata> ours = XmpMetadata::fromBytes(c.packet);
        ASSERT_TRUE(ours.has_value());
        XmpMetadata theirs = toolkitHeld(c.packet);
        editDates(*ours, description);
        editDates(theirs, description);
        // Besides the edited paths this includes xmp:Rating, which has to be gone on both sides,
        // and tiff:Make, which no edit touches and which has to stay as it was.
        for (const std::string path : {"exif:DateTimeOriginal", "xmp:CreateDate", "xmp:ModifyDate", "photoshop:DateCreated",
                                       "dc:description", "dc:subject", "xmp:Rating", "tiff:Make"}) {
            EXPECT_EQ(ours->value(path), theirs.value(path)) << path;
            EXPECT_EQ(ours->hasTag(path), theirs.hasTag(path)) << path;
        }
        // The caption edit replaces the default language alone, so in the element form the German
        // "Alt" has to survive next to the new text. The plain value compared above might not show
        // its loss.
        EXPECT_EQ(ours->languageTexts("dc:description"), theirs.languageTexts("dc:description"));
        const std::string written = ours->serialize();
        const std::string toolkitWritten = theirs.serialize();
        // The packet is the old one with only the edited values changed: the
        // toolkit reads it exactly as what it writes itself.
        EXPECT_EQ(toolkitView(written), toolkitView(toolkitWritten));
        // Everything before the first description is kept byte for byte.
        const std::size_t head = c.packet.find("<rdf:Description");
        EXPECT_EQ(written.substr(0, head), c.packet.substr(0, head));
        // Reads the result back through XmpMetadata, so our writer's output must be readable again
        // and hold the edited values, with & and < escaped and unescaped correctly.
        const std::optional<XmpMetadata> back = XmpMetadata::fromBytes(written);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->stringValue("xmp:CreateDate"), "2004-07-04T12:30:00");
        EXPECT_EQ(back->stringValue("dc:description"), description);
        // The copy that was never edited writes its packet as it was read.
        EXPECT_EQ(XmpMetadata::fromBytes(c.packet)->serialize(), c.packet);
    }
}

TEST(XmpPacketModel, MetadataOnPacketsOfOtherFormsIsUnchanged)
{
    // Packets our reader leaves to the toolkit still read, edit and write.
    const std::vector<std::string> packets = {
        packetWith("  <rdf:Description rdf:about=\"\" xmlns:xap=\"" + kXmpNs
                   + "\" xap:CreateDate=\"2001-01-01T00:00:00\"/>\n"),
        xmpPacket("   <xmp:CreateDate rdf:parseType=\"Resource\"><rdf:value>2001</rdf:value></xmp:CreateDate>\n"),
        xmpPacket("   <xmp:CreateDate>1</xmp:CreateDate>\n   <xmp:CreateDate>2</xmp:CreateDate>\n"),
    };
    for (const std::string& packet : packets) {
        SCOPED_TRACE(packet);
        // Makes sure that the packet really takes the toolkit's path. Should the reader learn this
        // form, the test would otherwise go on passing without covering what it is meant to cover.
        EXPECT_FALSE(xmpmodel::read(packet).has_value());
        std::optional<XmpMetadata> xmp = XmpMetadata::fromBytes(packet);
        ASSERT_TRUE(xmp.has_value());
        editDates(*xmp);
        const std::optional<XmpMetadata> back = XmpMetadata::fromBytes(xmp->serialize());
        ASSERT_TRUE(back.has_value());
        // In the third packet the property starts out twice, as 1 and 2, and in the second as a
        // structure; after the edit a plain date has to be read back in both cases.
        EXPECT_EQ(back->stringValue("xmp:CreateDate"), "2004-07-04T12:30:00");
        EXPECT_EQ(back->stringValue("exif:DateTimeOriginal"), "2004-07-04T12:30:00");
    }
}

TEST(XmpPacketModel, PlainPacketsAreReadAndWrittenWhileTheToolkitIsBusy)
{
    // Another thread holds the toolkit's lock all along: reading, editing and
    // writing a plain packet never waits for it.
    const std::string packet = editCases()[1].packet;
    // Taken after the packet has been built and before the worker starts, so no part of the
    // worker's job can run while the lock is free.
    auto held = lockExiv2();
    // The async policy is needed: a deferred task would not start until get is called, and the
    // wait below would then report deferred and not ready.
    auto work = std::async(std::launch::async, [&] {
        std::optional<XmpMetadata> xmp = XmpMetadata::fromBytes(packet);
        if (!xmp) return std::string();
        XmpMetadata copy = *xmp;
        // The caption has to stay on one line. The default one of editDates contains a line break,
        // which goes to the toolkit and would wait for the lock held here. The copy made before it
        // shows that copying does not need the lock either.
        editDates(copy, "New & <improved>");
        return copy.serialize();
    });
    // Sixty seconds is an upper limit and not a delay, since wait_for returns as soon as the
    // worker is done.
    ASSERT_EQ(work.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "waited for the toolkit's lock";
    held.unlock();
    const std::string written = work.get();
    // Also catches a packet that could not be read, because the worker then returns an empty
    // string.
    EXPECT_NE(written.find("2004-07-04T12:30:00"), std::string::npos);
}

TEST(XmpPacketModel, ExifToolReadsTheEditedPacketWithEverythingElseKept)
{
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    sourcefixtures::ScratchFolder folder;
    // Turns a packet into the JSON that ExifTool prints for its XMP tags, with structures kept
    // nested. It reuses the same two file names, so calls have to follow one another and not
    // overlap.
    auto view = [&](const std::string& packet) {
        const fs::path file = folder / "p.xmp";
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before ExifTool opens it.
        std::ofstream(file, std::ios::binary) << packet;
        const fs::path out = folder / "out.json";
        const std::string command =
            "exiftool -j -struct -XMP:All '" + file.string() + "' > '" + out.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(out);
        // With the last argument false a parse error gives a discarded value and no exception.
        // That value is not an array, so the next line turns it into an empty result.
        auto json = nlohmann::json::parse(in, nullptr, false);
        if (!json.is_array() || json.empty()) return nlohmann::json();
        // SourceFile is the path of the scratch file and not metadata, so it has no place in the
        // comparison.
        json[0].erase("SourceFile");
        return json[0];
    };
    for (const EditCase& c : editCases())
    for (const std::string& description : kDescriptions) {
        SCOPED_TRACE(c.name + std::string(" / ") + description);
        std::optional<XmpMetadata> xmp = XmpMetadata::fromBytes(c.packet);
        ASSERT_TRUE(xmp.has_value());
        editDates(*xmp, description);
        // The expected result starts from ExifTool's view of the untouched packet and changes just
        // what editDates changes. Whatever else the packet held, such as the Flash structure or
        // the Make, therefore has to come back the same.
        nlohmann::json expected = view(c.packet);
        expected.erase("Rating");
        // ExifTool prints XMP dates in the colon form, so the 2004-07-04T12:30:00 in the packet
        // appears here as 2004:07:04 12:30:00.
        expected["DateTimeOriginal"] = "2004:07:04 12:30:00";
        expected["CreateDate"] = "2004:07:04 12:30:00";
        expected["ModifyDate"] = "2004:07:04 12:30:00";
        if (expected.contains("DateCreated")) expected["DateCreated"] = "2004:07:04 12:30:00";
        expected["Subject"] = nlohmann::json::array({"sea", "Approximate date"});
        expected["Description"] = description;
        if (expected.contains("Description-de")) expected["Description-de"] = "Alt";
        EXPECT_EQ(view(xmp->serialize()), expected);
    }
}

// The photos of the shared corpus whose packets our reader takes must read as
// the toolkit reads them; the others go to the toolkit (their count is shown).
TEST(XmpPacketModel, CorpusPacketsReadAsTheToolkitReadsThem)
{
    // The environment variable points the test at another folder of photos; without it the path
    // compiled in as QM_CORPUS_DIR is used.
    const char* override = std::getenv("QM_XMP_CORPUS");
    const fs::path corpus = override ? fs::path(override) : fs::path(QM_CORPUS_DIR);
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "the shared corpus is not here: " << corpus;
    int plain = 0;
    std::vector<std::string> other;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        auto source = ImageSource::open(entry.path());
        // Files that do not open as images, and images without embedded XMP, are passed over and
        // appear in neither count.
        if (!source || !source->embeddedXmpPacket()) continue;
        const std::optional<std::string> text = XmpMetadata::packetText(*source->embeddedXmpPacket());
        // A packet whose text cannot be decoded is counted with those the reader refuses. Neither
        // is a failure, so this test passes even if the reader accepts nothing, and the printed
        // counts are what shows it.
        if (!text || !xmpmodel::read(*text)) {
            other.push_back(entry.path().filename().string());
            continue;
        }
        ++plain;
        SCOPED_TRACE(entry.path().string());
        const std::optional<XmpMetadata> ours = XmpMetadata::fromBytes(*source->embeddedXmpPacket());
        ASSERT_TRUE(ours.has_value());
        const XmpMetadata theirs = toolkitHeld(*source->embeddedXmpPacket());
        // Goes through the toolkit's list of paths, so a property that our reader missed shows up
        // as a missing tag.
        for (const std::string& path : theirs.paths()) {
            EXPECT_EQ(ours->hasTag(path), true) << path;
            EXPECT_EQ(ours->value(path), theirs.value(path)) << path;
        }
        XmpMetadata edited = *ours;
        XmpMetadata toolkitEdited = theirs;
        // Uses the default caption with its line break, so an object that began with our own
        // reader has to pass to the toolkit during the edits without losing the changes already
        // made.
        editDates(edited);
        editDates(toolkitEdited);
        EXPECT_EQ(toolkitView(edited.serialize()), toolkitView(toolkitEdited.serialize()));
    }
    std::cout << "corpus packets read by our own reader: " << plain << ", by the toolkit: " << other.size();
    for (const std::string& name : other) std::cout << " " << name;
    std::cout << "\n";
}

} // namespace
} // namespace qm
