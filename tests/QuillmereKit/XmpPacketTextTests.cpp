// XMP packets in UTF-16 and UTF-32, as some tools embed them: they are read
// like UTF-8 packets, and a photo carrying one keeps its XMP through a write.

#include "BatchFixtures.h"

#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Writer.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace batchfixtures;

const std::string kPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/jpeg\">"
    "<dc:creator><rdf:Seq><rdf:li>Zo\xC3\xAB \xF0\x9F\x93\xB7</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// The packet's characters in a wide encoding: 2 or 4 bytes a unit, either
// byte order, with or without a byte-order mark.
std::string widened(const std::string& utf8, int unit, bool big, bool mark)
{
    std::u32string codes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        codes.push_back(code);
        i += std::size_t(extra) + 1;
    }
    if (mark) codes.insert(codes.begin(), 0xFEFF);
    std::string out;
    auto put = [&](std::uint32_t value) {
        for (int k = 0; k < unit; ++k) {
            const int shift = big ? 8 * (unit - 1 - k) : 8 * k;
            out.push_back(char((value >> shift) & 0xFF));
        }
    };
    for (char32_t code : codes) {
        if (unit == 2 && code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    out.append(std::size_t(unit) * 3, '\0');  // padding after the packet
    return out;
}

TEST(XmpPacketText, WidePacketsReadLikeUtf8)
{
    struct Case {
        const char* name;
        int unit;
        bool big;
        bool mark;
    };
    const Case cases[] = {
        {"UTF-16BE with a mark", 2, true, true},   {"UTF-16LE with a mark", 2, false, true},
        {"UTF-16BE without a mark", 2, true, false}, {"UTF-16LE without a mark", 2, false, false},
        {"UTF-32BE", 4, true, true},               {"UTF-32LE without a mark", 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packet = widened(kPacket, c.unit, c.big, c.mark);
        EXPECT_EQ(XmpMetadata::packetText(packet), kPacket);
        EXPECT_TRUE(XmpMetadata::looksLikeXmp(packet));
        const auto xmp = XmpMetadata::fromBytes(packet);
        ASSERT_TRUE(xmp);
        EXPECT_EQ(xmp->value("dc:creator"), PropertyValue(std::vector<std::string>{"Zo\xC3\xAB \xF0\x9F\x93\xB7"}));
    }
}

TEST(XmpPacketText, BrokenWidePacketsAreUnreadableXmp)
{
    std::string lone = widened(kPacket, 2, true, true);
    lone.insert(40, std::string("\xD8\x00\x00<", 4));  // a high surrogate without its low half
    std::string beyond = widened(kPacket, 4, false, false);
    beyond.insert(8, std::string("\x00\x00\x11\x00", 4));  // U+110000
    for (const std::string& packet : {lone, beyond}) {
        EXPECT_FALSE(XmpMetadata::packetText(packet));
        EXPECT_FALSE(XmpMetadata::fromBytes(packet));
        EXPECT_TRUE(XmpMetadata::looksLikeXmp(packet));  // so a writer leaves the photo alone
    }
    // Eight-bit text is taken up to its first NUL, as before.
    EXPECT_EQ(XmpMetadata::packetText(std::string("abc\0def", 7)), "abc");
    EXPECT_FALSE(XmpMetadata::looksLikeXmp("no packet here"));
}

// A photo whose packet is UTF-16 keeps its XMP through a write and gets it
// back whole from a restore.
TEST(XmpPacketText, APhotoWithAUtf16PacketKeepsItsXmp)
{
    const fs::path corpus = QM_CORPUS_DIR;
    if (!fs::exists(corpus / "et-XMP.jpg")) GTEST_SKIP() << "the image corpus is not here";
    ScratchFolder scratch;
    const fs::path photo = scratch / "et-XMP.jpg";
    fs::copy_file(corpus / "et-XMP.jpg", photo);
    const auto before = ImageSource::open(photo);
    ASSERT_TRUE(before && before->xmp());
    ASSERT_TRUE(before->xmp()->value("dc:rights"));

    const BatchItem item{photoAt(photo, PhotoKind::jpeg), plannedAt(wallClock("1992:07:16 12:00:00"), true)};
    auto written = Writer::write(item, inPlace());
    ASSERT_TRUE(written) << failureReason(written.error());
    const auto after = ImageSource::open(photo);
    ASSERT_TRUE(after && after->xmp());
    for (const char* path : {"dc:rights", "dc:title", "dc:creator", "photoshop:City"})
        EXPECT_EQ(after->xmp()->value(path), before->xmp()->value(path)) << path;
}

} // namespace
} // namespace qm
