/*
 * Builds small PNG files in memory and checks how they are split into chunks, read for EXIF, XMP
 * and description, and rewritten with changed metadata. Most tests take a picture from the
 * fixtures, splice chunks in after IHDR or before IEND, run the code under test, then parse or
 * read the result back. The helpers below turn a file into lists of types, raw chunk bytes or
 * keyword counts, so that two files can be compared chunk by chunk. The last part covers the hex
 * text form of legacy raw profiles, first on its own and then inside PNG text chunks, where the
 * IPTC and EXIF readers both meet it.
 */
#include "QuillmereKit/Platform/PngChunks.h"

#include "ImageSourceFixtures.h"

#include "QuillmereKit/Platform/MetadataWriter.h"

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace qm {
namespace {

using namespace sourcefixtures;

// Lists the chunk types in file order. A file that does not parse records a test failure and gives
// an empty list, so a caller that uses front() or back() must check for empty first. EXPECT is
// used because the ASSERT macros work only in functions that return void.
std::vector<std::string> chunkTypes(const Bytes& png)
{
    auto chunks = parsePngChunks(png);
    EXPECT_TRUE(chunks.has_value()) << (chunks ? "" : chunks.error().message);
    std::vector<std::string> types;
    if (chunks)
        for (const auto& c : *chunks) types.push_back(c.type);
    return types;
}

// The bytes of every chunk of the given type, in order.
std::vector<Bytes> chunksOfType(const Bytes& png, const std::string& type)
{
    std::vector<Bytes> found;
    auto chunks = parsePngChunks(png);
    // A file that does not parse gives the same empty result as one without such chunks, so
    // comparing two of these lists proves something only when the files are known to parse.
    if (!chunks) return found;
    // Copies size() bytes from the chunk's offset rather than just its length data bytes, so
    // comparisons cover the framing around the data too.
    for (const auto& c : *chunks)
        if (c.type == type) found.emplace_back(png.begin() + std::ptrdiff_t(c.offset), png.begin() + std::ptrdiff_t(c.offset + c.size()));
    return found;
}

// The keyword of a text chunk; empty for other chunks.
std::string keywordOf(const Bytes& png, const PngChunk& c)
{
    if (c.type != "tEXt" && c.type != "zTXt" && c.type != "iTXt") return {};
    // In all three text types the data starts with the keyword, ended by a zero byte. Without a
    // zero byte, find returns end and the whole data counts as the keyword, so the search never
    // leaves the chunk.
    auto begin = png.begin() + std::ptrdiff_t(c.dataOffset());
    auto end = begin + std::ptrdiff_t(c.length);
    return std::string(begin, std::find(begin, end, std::uint8_t(0)));
}

// Counts text chunks with this keyword across tEXt, zTXt and iTXt together, which lets a test see
// a duplicate stored as another type. An empty keyword would also match every non-text chunk,
// since keywordOf returns an empty string for those. A count of 0 may also mean that the file did
// not parse.
std::size_t countText(const Bytes& png, const std::string& keyword)
{
    std::size_t n = 0;
    auto chunks = parsePngChunks(png);
    if (!chunks) return 0;
    for (const auto& c : *chunks)
        if (keywordOf(png, c) == keyword) ++n;
    return n;
}

// Keyed by Exiv2 names. exifBlock turns the map into the TIFF bytes that the tests store in chunks
// and expect back unchanged.
const std::map<std::string, std::string> kExifValues = {
    {"Exif.Photo.DateTimeOriginal", "2003:07:14 18:22:05"},
    {"Exif.Image.ImageDescription", "A print"},
};

TEST(PngChunks, ListsTheChunksOfALibpngFile)
{
    // Width and height differ, so a reader that swapped them would fail the size checks below.
    Bytes png = pngBytes(5, 3);
    auto types = chunkTypes(png);
    // Must stop the test here, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    EXPECT_NE(std::find(types.begin(), types.end(), "IDAT"), types.end());

    auto metadata = readPngMetadata(png);
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->width, 5);
    EXPECT_EQ(metadata->height, 3);
    EXPECT_FALSE(metadata->exif);
    EXPECT_FALSE(metadata->xmp);
    EXPECT_FALSE(metadata->description);
}

// Damaged or hostile files give an error of their kind, never a read past
// the end: a chunk length over the limit is tooLarge, other damage malformed.
TEST(PngChunks, MalformedFilesAreErrors)
{
    const Bytes png = pngBytes(4, 4);
    auto withLength = [&](std::uint32_t length) {
        Bytes b = png;  // the IHDR length field
        // PNG integers are big-endian and the 8-byte signature comes first, so bytes 8 to 11 hold
        // the length of IHDR, highest byte first.
        b[8] = std::uint8_t(length >> 24);
        b[9] = std::uint8_t(length >> 16);
        b[10] = std::uint8_t(length >> 8);
        b[11] = std::uint8_t(length);
        return b;
    };
    Bytes badCrc = png;
    // Skips the 8-byte signature and the 8 bytes of length and type, then 3 data bytes, which
    // lands on the low byte of the width. The width changes from 4 to 5, still a plausible value,
    // so the stored CRC is what gives the damage away.
    badCrc[8 + 8 + 3] ^= 0x01;  // a byte of the IHDR data
    Bytes notIhdrFirst = Bytes(png.begin(), png.begin() + 8);
    {
        Bytes text = tEXt("Comment", "x");
        notIhdrFirst.insert(notIhdrFirst.end(), text.begin(), text.end());
        notIhdrFirst.insert(notIhdrFirst.end(), png.begin() + 8, png.end());
    }
    Bytes lyingTextLength = insertAfterHeader(png, {tEXt("Comment", "hello")});
    // IHDR fills 25 bytes (4 length, 4 type, 13 data, 4 CRC) after the 8-byte signature, so the
    // inserted chunk starts at 33 and its lowest length byte is at 36. The true length is 13, for
    // "Comment", a zero byte and "hello"; it becomes 240.
    lyingTextLength[33 + 3] = 0xF0;  // runs far past the end
    Bytes hugeTextLength = insertAfterHeader(png, {tEXt("Comment", "hello")});
    hugeTextLength[33] = 0x80;  // 2^31 and more

    using Code = ReadError::Code;
    struct Case {
        const char* name;
        Bytes bytes;
        Code code;
    };
    // The cuts follow the chunk layout: 12 bytes leave only the length field of IHDR, and 20 leave
    // 4 of its 13 data bytes. IEND has no data and takes 12 bytes, so dropping 12 removes it
    // whole, while dropping 2 cuts its CRC. The two lengths 0x7fffffff and 0x80000000 sit on
    // either side of the limit: the first is an allowed value that runs past the end, the second
    // is refused for its size.
    const std::vector<Case> cases = {
        {"empty", {}, Code::malformed},
        {"not a PNG", toBytes("GIF89a and so on"), Code::malformed},
        {"signature only", Bytes(png.begin(), png.begin() + 8), Code::malformed},
        {"cut in a chunk header", Bytes(png.begin(), png.begin() + 12), Code::malformed},
        {"cut in IHDR data", Bytes(png.begin(), png.begin() + 20), Code::malformed},
        {"cut before IEND", Bytes(png.begin(), png.end() - 12), Code::malformed},
        {"cut in IEND", Bytes(png.begin(), png.end() - 2), Code::malformed},
        {"IHDR length 0x7fffffff", withLength(0x7fffffffu), Code::malformed},
        {"IHDR length 0x80000000", withLength(0x80000000u), Code::tooLarge},
        {"IHDR length 0xffffffff", withLength(0xffffffffu), Code::tooLarge},
        {"text length past the end", lyingTextLength, Code::malformed},
        {"text length of 2^31", hugeTextLength, Code::tooLarge},
        {"bad CRC", badCrc, Code::malformed},
        {"IHDR not first", notIhdrFirst, Code::malformed},
    };
    ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunks = parsePngChunks(c.bytes);
        // Reading error() from a result that holds a value is not valid, so this has to be an
        // ASSERT. It ends the whole test, and the remaining cases do not run.
        ASSERT_FALSE(chunks.has_value());
        EXPECT_EQ(chunks.error().code, c.code) << chunks.error();
        auto read = readPngMetadata(c.bytes);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().code, c.code) << read.error();
        EXPECT_FALSE(read.error().message.empty());
        // Even with no edits asked for, the writer must refuse a damaged file instead of handing
        // the input back.
        EXPECT_FALSE(rewritePngMetadata(c.bytes, PngMetadataChanges{}).has_value());
        writeBytes(folder / "case.png", c.bytes);
        // The overload that takes a path must report the same code as the one that takes bytes.
        // Each case overwrites the same scratch file.
        auto fromFile = readPngMetadata(folder / "case.png");
        ASSERT_FALSE(fromFile.has_value());
        EXPECT_EQ(fromFile.error().code, c.code) << fromFile.error();
    }
    // Nothing at the path.
    auto missing = readPngMetadata(folder / "missing.png");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, Code::notFound);
    EXPECT_EQ(missing.error().message, "file could not be opened");
}

TEST(PngChunks, ReadsExifXmpAndDescription)
{
    const Bytes png = pngBytes(6, 2);
    const Bytes tiff = exifBlock(kExifValues);
    // The same TIFF block behind the six bytes "Exif" and two zeros. The cases expect the plain
    // block back, so the reader has to strip this prefix.
    Bytes withHeader = {'E', 'x', 'i', 'f', 0, 0};
    withHeader.insert(withHeader.end(), tiff.begin(), tiff.end());
    const std::string packet = xmpPacket("   <exif:DateTimeOriginal>2001-02-03T04:05:06</exif:DateTimeOriginal>\n");

    struct Case {
        const char* name;
        std::vector<Bytes> before;  // chunks put after IHDR
        std::vector<Bytes> after;   // chunks put before IEND
        std::optional<Bytes> exif;
        std::optional<std::string> xmp;
        std::optional<std::string> description;
    };
    // Each row gives the chunks to insert and the exact values to read, where an empty optional
    // means the value must be absent. In the precedence row the legacy profile stands first in the
    // file, so taking the first match would fail. The broken profile claims 99 bytes but carries
    // two, and reads as no EXIF rather than as an error. Latin-1 text is expected as UTF-8, so the
    // single byte E9 becomes C3 A9. The literal for the UTF-8 row is split because the hex escape
    // would otherwise take in the following "e".
    const std::vector<Case> cases = {
        {"eXIf", {chunk("eXIf", tiff)}, {}, tiff, {}, {}},
        {"eXIf with an Exif header", {chunk("eXIf", withHeader)}, {}, tiff, {}, {}},
        {"eXIf after IDAT", {}, {chunk("eXIf", tiff)}, tiff, {}, {}},
        {"legacy profile in zTXt", {zTXt("Raw profile type exif", rawExifProfile(tiff))}, {}, tiff, {}, {}},
        {"legacy profile in tEXt", {tEXt("Raw profile type exif", rawExifProfile(tiff))}, {}, tiff, {}, {}},
        {"legacy APP1 profile in iTXt", {iTXt("Raw profile type APP1", rawExifProfile(tiff), true)}, {}, tiff, {}, {}},
        {"eXIf wins over the legacy profile",
         {zTXt("Raw profile type exif", rawExifProfile(exifBlock({{"Exif.Image.Make", "Old"}}))), chunk("eXIf", tiff)},
         {},
         tiff,
         {},
         {}},
        {"XMP", {iTXt("XML:com.adobe.xmp", packet)}, {}, {}, packet, {}},
        {"compressed XMP after IDAT", {}, {iTXt("XML:com.adobe.xmp", packet, true)}, {}, packet, {}},
        {"XMP in tEXt is not the XMP chunk", {tEXt("XML:com.adobe.xmp", packet)}, {}, {}, {}, {}},
        {"Latin-1 description", {tEXt("Description", "Caf\xE9")}, {}, {}, {}, "Caf\xC3\xA9"},
        {"compressed description", {zTXt("Description", "On the beach")}, {}, {}, {}, "On the beach"},
        {"UTF-8 description", {iTXt("Description", "Stra\xC3\x9F" "e")}, {}, {}, {}, "Stra\xC3\x9F" "e"},
        {"broken profile is no EXIF", {zTXt("Raw profile type exif", "\nexif\n  99\n0102")}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = insertBeforeEnd(insertAfterHeader(png, c.before), c.after);
        auto metadata = readPngMetadata(file);
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_EQ(metadata->width, 6);
        EXPECT_EQ(metadata->exif, c.exif);
        EXPECT_EQ(metadata->xmp, c.xmp);
        EXPECT_EQ(metadata->description, c.description);

        ScratchFolder folder;
        writeBytes(folder / "file.png", file);
        auto fromFile = readPngMetadata(folder / "file.png");
        ASSERT_TRUE(fromFile) << fromFile.error();
        EXPECT_EQ(fromFile->exif, c.exif);
        EXPECT_EQ(fromFile->xmp, c.xmp);
        EXPECT_EQ(fromFile->description, c.description);
    }
}

TEST(PngChunks, WriterAddsMetadataAndKeepsEveryPictureChunk)
{
    // The source has none of the three kinds written below. That is why filtering those kinds out
    // of the result must leave exactly the old chunk list.
    const Bytes png = insertAfterHeader(pngBytes(7, 5), {tEXt("Comment", "kept"), chunk("gAMA", {0, 0, 0xb1, 0x8f})});
    const Bytes tiff = exifBlock(kExifValues);
    const std::string packet = xmpPacket("   <xmp:CreateDate>2001-02-03T04:05:06</xmp:CreateDate>\n");

    PngMetadataChanges changes;
    changes.exifEdit = PngEdit::replace;
    changes.exif = tiff;
    changes.xmpEdit = PngEdit::replace;
    changes.xmp = packet;
    changes.descriptionEdit = PngEdit::replace;
    changes.description = "Summer 1992";
    auto written = rewritePngMetadata(png, changes);
    ASSERT_TRUE(written) << written.error();

    // Every old chunk is there, byte for byte and in its order.
    auto oldChunks = parsePngChunks(png);
    auto newChunks = parsePngChunks(*written);
    ASSERT_TRUE(oldChunks && newChunks);
    std::vector<Bytes> kept;
    for (const auto& c : *newChunks) {
        const std::string keyword = keywordOf(*written, c);
        // Drops the chunks the writer was asked to add. keywordOf is empty for non-text chunks, so
        // gAMA, IHDR and the like pass through to the comparison, as does the "Comment" text.
        if (c.type == "eXIf" || keyword == "XML:com.adobe.xmp" || keyword == "Description") continue;
        kept.emplace_back(written->begin() + std::ptrdiff_t(c.offset), written->begin() + std::ptrdiff_t(c.offset + c.size()));
    }
    std::vector<Bytes> old;
    for (const auto& c : *oldChunks) old.emplace_back(png.begin() + std::ptrdiff_t(c.offset), png.begin() + std::ptrdiff_t(c.offset + c.size()));
    EXPECT_EQ(kept, old);
    EXPECT_EQ(chunksOfType(*written, "IDAT"), chunksOfType(png, "IDAT"));

    // The new chunks come before the picture data.
    auto types = chunkTypes(*written);
    // A type that is missing makes find return end(), which is never before idat, so the two
    // checks below also fail when a new chunk was not written at all.
    auto idat = std::find(types.begin(), types.end(), "IDAT");
    EXPECT_LT(std::find(types.begin(), types.end(), "eXIf"), idat);
    EXPECT_LT(std::find(types.begin(), types.end(), "iTXt"), idat);

    auto metadata = readPngMetadata(*written);
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->exif, tiff);
    EXPECT_EQ(metadata->xmp, packet);
    EXPECT_EQ(metadata->description, "Summer 1992");
    EXPECT_EQ(decodePng(*written), decodePng(png));
    // Guards the line above: two failed decodes with empty results would compare equal.
    EXPECT_FALSE(decodePng(png).empty());
}

TEST(PngChunks, WriterReplacesOldMetadataWithoutDuplicates)
{
    const Bytes oldTiff = exifBlock({{"Exif.Photo.DateTimeOriginal", "1999:01:01 00:00:00"}});
    // Starts with old metadata in several forms on both sides of the picture data: EXIF as eXIf
    // and as a legacy profile, XMP twice, and the description as tEXt and as iTXt. Replacing has
    // to clear every form, not just the first match or the chunk type it writes itself.
    const Bytes png = insertBeforeEnd(
        insertAfterHeader(pngBytes(3, 3), {chunk("eXIf", oldTiff), zTXt("Raw profile type exif", rawExifProfile(oldTiff)),
                                           iTXt("XML:com.adobe.xmp", xmpPacket("")), tEXt("Description", "old")}),
        {iTXt("XML:com.adobe.xmp", xmpPacket(""), true), iTXt("Description", "older")});

    const Bytes tiff = exifBlock(kExifValues);
    PngMetadataChanges changes;
    changes.exifEdit = PngEdit::replace;
    changes.exif = tiff;
    changes.xmpEdit = PngEdit::replace;
    changes.xmp = xmpPacket("   <xmp:ModifyDate>2020-01-01T00:00:00</xmp:ModifyDate>\n");
    changes.descriptionEdit = PngEdit::replace;
    changes.description = "Caf\xC3\xA9";  // not ASCII: an iTXt chunk

    auto once = rewritePngMetadata(png, changes);
    ASSERT_TRUE(once) << once.error();
    // The second pass runs on the writer's own output. It must find the chunks the first pass made
    // and replace them, or the counts would grow to two.
    auto twice = rewritePngMetadata(*once, changes);
    ASSERT_TRUE(twice) << twice.error();
    for (const Bytes* file : {&*once, &*twice}) {
        EXPECT_EQ(chunksOfType(*file, "eXIf").size(), 1u);
        EXPECT_EQ(countText(*file, "XML:com.adobe.xmp"), 1u);
        // The old legacy profile has to go although eXIf takes precedence when read; otherwise
        // stale EXIF would stay in the file.
        EXPECT_EQ(countText(*file, "Raw profile type exif"), 0u);
        EXPECT_EQ(countText(*file, "Description"), 1u);
        auto metadata = readPngMetadata(*file);
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_EQ(metadata->exif, tiff);
        EXPECT_EQ(metadata->xmp, changes.xmp);
        EXPECT_EQ(metadata->description, "Caf\xC3\xA9");
    }
    // Applying the same changes again must give the same bytes, so the position and encoding of
    // the new chunks may not depend on whether old ones were there.
    EXPECT_EQ(*once, *twice);
    EXPECT_EQ(chunksOfType(*once, "IDAT"), chunksOfType(png, "IDAT"));
}

TEST(PngChunks, WriterKeepsAndRemovesByKind)
{
    const Bytes tiff = exifBlock(kExifValues);
    // An APP1 profile that holds no EXIF is not ours to drop.
    const std::string otherProfile = "\nAPP1\n       4\n01020304\n";
    const Bytes png = insertAfterHeader(pngBytes(3, 3), {chunk("eXIf", tiff), iTXt("XML:com.adobe.xmp", xmpPacket("")),
                                                         tEXt("Description", "kept"), tEXt("Raw profile type APP1", otherProfile)});
    Bytes trailing = png;
    // Four bytes after IEND, outside any chunk. They show whether the writer hands the input
    // through or rebuilds it from the chunk list.
    trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});

    {
        auto same = rewritePngMetadata(trailing, PngMetadataChanges{});
        ASSERT_TRUE(same) << same.error();
        EXPECT_EQ(*same, trailing);  // nothing to change: identical, trailing bytes included
    }
    // descriptionEdit is left at its default, which must keep the existing description; "kept" is
    // checked below.
    PngMetadataChanges changes;
    changes.xmpEdit = PngEdit::remove;
    changes.exifEdit = PngEdit::remove;
    auto written = rewritePngMetadata(png, changes);
    ASSERT_TRUE(written) << written.error();
    auto metadata = readPngMetadata(*written);
    ASSERT_TRUE(metadata);
    EXPECT_FALSE(metadata->exif);
    EXPECT_FALSE(metadata->xmp);
    EXPECT_EQ(metadata->description, "kept");
    // The profile decodes to the bytes 01 02 03 04, which are not EXIF, so removing EXIF must look
    // at the content and not only at the keyword.
    EXPECT_EQ(countText(*written, "Raw profile type APP1"), 1u);
}

TEST(PngChunks, WriterRefusesInvalidInput)
{
    Bytes png = pngBytes(2, 2);
    PngMetadataChanges notTiff;
    notTiff.exifEdit = PngEdit::replace;
    notTiff.exif = toBytes("not a TIFF structure");
    EXPECT_FALSE(rewritePngMetadata(png, notTiff).has_value());

    // IHDR and IEND but no picture data.
    Bytes noIdat(png.begin(), png.begin() + 33);
    Bytes iend = chunk("IEND", {});
    noIdat.insert(noIdat.end(), iend.begin(), iend.end());
    ASSERT_TRUE(parsePngChunks(noIdat).has_value());
    EXPECT_FALSE(rewritePngMetadata(noIdat, PngMetadataChanges{}).has_value());
    EXPECT_FALSE(readPngMetadata(noIdat).has_value());
}

TEST(PngChunks, MadeChunksCarryTheirCrc)
{
    // Five bytes are not a valid tIME payload, which has seven: the builder only frames the data
    // it is given and does not check its meaning. The IEND line covers empty data, where the CRC
    // is still computed over the type.
    const Bytes data = {1, 2, 3, 4, 5};
    EXPECT_EQ(makePngChunk("tIME", data), chunk("tIME", data));
    EXPECT_EQ(makePngChunk("IEND", {}), chunk("IEND", {}));
}

// --- Legacy raw profiles ---

struct ProfileCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::optional<Bytes> bytes;  // nothing: not a readable profile
};

// The text is a newline, a name line, a decimal length and hex digits. The length counts bytes,
// not digits: 3 goes with the six digits 1c0200. Line breaks may split the digits anywhere between
// bytes. A length of 0 gives an empty value, which differs from nullopt. A length of 2 needs four
// digits, so the three in 1c0 are refused. The last length does not fit in 64 bits, so the decoder
// must handle overflow before it allocates or compares.
const ProfileCase kProfileCases[] = {
    {"SpacesBeforeTheLength", "\niptc\n       3\n1c0200\n", Bytes{0x1c, 0x02, 0x00}},
    {"TabBeforeTheLength", "\niptc\n\t3\n1c0200\n", Bytes{0x1c, 0x02, 0x00}},
    {"SpacesAndTabs", "\nIPTC\n \t  3\n1c0200\n", Bytes{0x1c, 0x02, 0x00}},
    {"NoPadding", "\niptc\n3\n1c0200", Bytes{0x1c, 0x02, 0x00}},
    {"CarriageReturnsAndUpperCase", "\r\niptc\r\n   3\r\n1C02\r\n00\r\n", Bytes{0x1c, 0x02, 0x00}},
    {"DigitsBrokenIntoLines", "\niptc\n   4\n1c\n02\n00\nff\n", Bytes{0x1c, 0x02, 0x00, 0xff}},
    {"EmptyProfile", "\niptc\n   0\n", Bytes{}},
    {"NoLength", "\niptc\n   \n1c0200\n", std::nullopt},
    {"NoNameLine", "iptc", std::nullopt},
    {"TooFewDigits", "\niptc\n   4\n1c0200\n", std::nullopt},
    {"OddDigit", "\niptc\n   2\n1c0\n", std::nullopt},
    {"NotHex", "\niptc\n   2\n1cxx\n", std::nullopt},
    {"LengthLargerThanTheText", "\niptc\n   99999999999999999999\n00\n", std::nullopt},
};

class PngRawProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(PngRawProfile, DecodesTheText)
{
    EXPECT_EQ(decodePngRawProfile(GetParam().text), GetParam().bytes);
}

// Names each instance after its row, for example Texts/PngRawProfile.DecodesTheText/NoPadding, so
// a failure points at the table entry instead of an index.
INSTANTIATE_TEST_SUITE_P(Texts, PngRawProfile, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The suite name differs from PngRawProfile because GoogleTest does not allow plain TEST cases in
// a suite that uses a fixture class.
TEST(PngRawProfiles, EncodedProfilesDecodeToTheirBytes)
{
    Bytes bytes(200);
    // The product wraps at 256, so i = 37 gives 259 and is stored as 3. This spreads values over
    // the byte range, including small ones that need a leading zero in hex.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
    const std::string text = encodePngRawProfile("iptc", bytes);
    // Starting rfind at position 0 makes it a prefix test. The length is padded with spaces to
    // eight characters, here five spaces and "200".
    EXPECT_EQ(text.rfind("\niptc\n     200\n", 0), 0u);
    EXPECT_EQ(decodePngRawProfile(text), bytes);
}

// An IPTC profile whose length line starts with a tab is found by the reader
// of the PNG's IPTC values and rewritten by the writer, as an EXIF profile
// written the same way is read by the PNG metadata reader.
TEST(PngRawProfiles, TheIptcAndExifReadersShareTheParser)
{
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Caption"] = "Harbour";
    const Exiv2::DataBuf block = Exiv2::IptcParser::encode(iptc);
    std::string iptcText = encodePngRawProfile("iptc", Bytes(block.pData_, block.pData_ + block.size_));
    // The newline, "iptc" and the second newline take indices 0 to 5, so the length line starts at
    // 6. Everything up to the first digit is swapped for one tab. The same offset works for
    // "exif", which also has four letters.
    const std::size_t spaces = iptcText.find_first_not_of(' ', 6);
    iptcText.replace(6, spaces - 6, "\t");

    const Bytes exif = exifBlock(kExifValues);
    std::string exifText = encodePngRawProfile("exif", exif);
    exifText.replace(6, exifText.find_first_not_of(' ', 6) - 6, "\t");

    for (const char* type : {"tEXt", "zTXt"}) {
        SCOPED_TRACE(type);
        const auto textChunk = [&](const std::string& keyword, const std::string& text) {
            // The string_view makes this compare characters; comparing the two C strings directly
            // would compare addresses.
            return std::string_view(type) == "tEXt" ? tEXt(keyword, text) : zTXt(keyword, text);
        };
        const Bytes png = insertAfterHeader(pngBytes(4, 4), {textChunk("Raw profile type iptc", iptcText),
                                                             textChunk("Raw profile type exif", exifText)});
        auto found = findPngRawProfile(png, "Raw profile type iptc");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->bytes, Bytes(block.pData_, block.pData_ + block.size_));

        const PropertyMap properties = MetadataWriter::pngIptcProperties(png);
        // The property is looked up as "Caption/Abstract", while Exiv2 calls the same dataset
        // Iptc.Application2.Caption. The check comes before at(), which throws when the key is
        // missing.
        ASSERT_TRUE(properties.contains("Caption/Abstract"));
        EXPECT_EQ(std::get<std::string>(properties.at("Caption/Abstract")), "Harbour");

        auto metadata = readPngMetadata(png);
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_EQ(metadata->exif, exif);

        PropertyChanges changes;
        changes[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(std::string("Quay"));
        auto written = MetadataWriter::write(png, ImageType::png, nullptr, changes);
        ASSERT_TRUE(written) << written.error().errorDescription();
        // Reads the new value from the written bytes. If the writer had missed the tab-padded
        // profile and left it in place, the old caption could still turn up here.
        const PropertyMap after = MetadataWriter::pngIptcProperties(*written);
        ASSERT_TRUE(after.contains("Caption/Abstract"));
        EXPECT_EQ(std::get<std::string>(after.at("Caption/Abstract")), "Quay");
    }
}

} // namespace
} // namespace qm
