// Hostile files: what users open from unknown cameras, old scanners and the
// internet. Truncated files, sizes that lie, directory loops, zero-sized and
// 2^32-byte boxes, wrong magic under the right extension, and the shapes that
// have crashed metadata libraries before. None of them may crash or hang the
// reader or the writer, and none may end up damaged:
// - reading gives a photo with a size, or one with a problem text;
// - writing a photo with a problem fails with a write error;
// - a failed write leaves the original byte for byte as it was, and no
//   temporary sibling behind; a successful one leaves a photo that reads
//   the new date back.
// Files that cannot be a picture at all are "refused": they must read with a
// problem and fail to write. The inputs that fuzzing found are replayed from
// tests/fixtures/regressions/. Dates are written in Europe/Berlin.

#include "ImageSourceFixtures.h"

#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/SampleEncoders.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/WriteOptions.h"
#include "QuillmereKit/Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

namespace fs = std::filesystem;
using sourcefixtures::Bytes;
using sourcefixtures::readBytes;
using sourcefixtures::ScratchFolder;
using sourcefixtures::toBytes;
using sourcefixtures::writeBytes;

// Reading, writing and reading back all use this one zone, through PhotoReader::read and
// optionsFor. If the two sides used different zones, a wall-clock date could come back as another
// instant and the comparison with kNewDate in checkFile would fail.
const ZoneId kZone = "Europe/Berlin";
// 1987-06-14 12:00:00 in Berlin (10:00:00 UTC).
constexpr Instant kNewDate = -427644000;

// --- Bytes ---------------------------------------------------------------------

void putBE(Bytes& out, std::uint64_t value, int size)
{
    // Starts at the highest byte asked for, so 0x0102 with size 2 gives 01 02. Bits above `size`
    // bytes are dropped without notice: 0x10000 with size 2 gives 00 00, so a caller has to know
    // that its number fits.
    for (int i = size - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void putLE(Bytes& out, std::uint64_t value, int size)
{
    // The same as putBE with the lowest byte first: 0x0102 with size 2 gives 02 01. JPEG, PNG and
    // HEIF lengths go through putBE, while the TIFF structures here are "II" files and go through
    // this one.
    for (int i = 0; i < size; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Copies by length, so zero bytes inside the text are kept. A view made from a bare literal ends
// at its first zero, which is why callers with embedded zeros pass an explicit length.
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) append(out, part);
    return out;
}

// `size` must not exceed bytes.size(); it is not checked here. 0 gives an empty file, and the full
// size gives a copy.
Bytes prefix(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)); }

// --- Good files to spoil ---------------------------------------------------------

// A 64 x 48 picture with the scan dates that the sample prints carry.
const Bytes& goodFile(SampleEncoders::Container container)
{
    // Each container is encoded once per run and then shared by all cases. Map nodes do not move,
    // so references handed out earlier stay valid when another container is added. Callers that
    // want to spoil the bytes have to work on a copy.
    static std::map<SampleEncoders::Container, Bytes> made;
    if (auto it = made.find(container); it != made.end()) return it->second;
    const Bytes rgb = sourcefixtures::rgbPixels(64, 48);
    SampleEncoders::Properties properties;
    properties[PropertyDictionary::exif]["DateTimeDigitized"] = std::string("2024:03:02 09:58:10");
    properties[PropertyDictionary::tiff]["DateTime"] = std::string("2024:03:02 09:58:10");
    auto encoded = SampleEncoders::encode({64, 48, rgb}, container, 90, properties);
    EXPECT_TRUE(encoded.has_value());
    // The assignment yields the element inside the map, so the returned reference points at the
    // cached bytes and not at a temporary. A failed encoding has already been reported by the
    // expectation above and is not tried again.
    return made[container] = encoded.value_or(Bytes{});
}

const Bytes& goodJpeg() { return goodFile(SampleEncoders::Container::jpeg); }
const Bytes& goodTiff() { return goodFile(SampleEncoders::Container::tiff); }
const Bytes& goodPng() { return goodFile(SampleEncoders::Container::png); }
const Bytes& goodHeic() { return goodFile(SampleEncoders::Container::heic); }

const Bytes& goodDng()
{
    // The file is read into memory before the scratch folder goes out of scope, so later callers
    // need only the bytes. The static makes this happen on the first call alone.
    static const Bytes dng = [] {
        ScratchFolder folder;
        sourcefixtures::writeDng(folder / "camera.dng");
        return readBytes(folder / "camera.dng");
    }();
    return dng;
}

// --- JPEG pieces ------------------------------------------------------------------

// A marker segment; `length` overrides the length field (which counts itself).
Bytes segment(std::uint8_t marker, const Bytes& payload, std::optional<std::uint32_t> length = std::nullopt)
{
    // Only the length field can lie; the payload is written in full either way. Without an
    // override, a payload of 6 bytes gets length 8, since the field counts its own two bytes but
    // not the marker. The field holds 16 bits, so an honest segment has at most 65533 bytes of
    // payload.
    Bytes out = {0xFF, marker};
    putBE(out, length.value_or(std::uint32_t(payload.size() + 2)), 2);
    append(out, payload);
    return out;
}

// The JPEG with segments put right after its start-of-image marker.
Bytes jpegWith(const Bytes& jpeg, std::initializer_list<Bytes> segments)
{
    // The first two bytes are the start-of-image marker. The new segments come ahead of the
    // picture's own, so a parser meets the spoiled one first, and the good picture still follows
    // it unchanged. That is why many of these files may still be read.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& s : segments) append(out, s);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes exifSegment(const Bytes& tiff)
{
    // Six bytes of identifier come before the TIFF structure. Offsets inside the structure count
    // from its own "II", not from the start of the segment, so tailOffset() holds here as it does
    // for a whole TIFF file.
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    append(payload, tiff);
    return segment(0xE1, payload);
}

Bytes xmpSegment(const std::string& packet)
{
    Bytes payload;
    // The identifier is 28 characters and a closing zero, 29 bytes in all. The length is given
    // because the zero belongs to the identifier and separates it from the packet.
    append(payload, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
    append(payload, packet);
    return segment(0xE1, payload);
}

// An ICC_PROFILE segment: chunk `sequence` of `count`, holding a profile
// header whose size field says `declaredSize`.
Bytes iccSegment(std::uint8_t sequence, std::uint8_t count, std::uint32_t declaredSize)
{
    Bytes payload;
    append(payload, std::string_view("ICC_PROFILE\0", 12));
    payload.push_back(sequence);
    payload.push_back(count);
    putBE(payload, declaredSize, 4);
    append(payload, std::string_view("appl"));
    // The 4-byte size, the 4 bytes of "appl" and these 120 zeros make 128 bytes, the length of an
    // ICC profile header. A declared size of 128 is therefore true, and in such a case only the
    // chunk numbers are wrong.
    payload.resize(payload.size() + 120, 0);
    return segment(0xE2, payload);
}

// --- TIFF structures (EXIF blocks and TIFF files) -------------------------------

struct IfdEntry {
    std::uint16_t tag;
    std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 13 IFD
    std::uint32_t count;
    std::uint32_t value;  // the value itself, or the offset of the values
};

// Describes a TIFF structure that is consistent by default. Setting ifd0Offset or entryCount
// changes only the number written in that field, not where the directory or its entries really
// lie, so a case can tell one lie and keep everything else right.
struct TiffFixture {
    std::vector<IfdEntry> entries;
    std::uint32_t next = 0;                     // offset of the next IFD
    std::optional<std::uint32_t> ifd0Offset;    // else 8
    std::optional<std::uint16_t> entryCount;    // else the number of entries
    Bytes tail;                                 // put after IFD0
};

// A little-endian TIFF structure with IFD0 at offset 8 (unless told
// otherwise), followed by `tail`; tailOffset(n) tells where the tail of an
// IFD with n entries begins.
std::uint32_t tailOffset(std::size_t entries) { return std::uint32_t(8 + 2 + 12 * entries + 4); }

// The directory always starts at byte 8 and is followed directly by the tail, whatever the
// overrides say. That keeps tailOffset(entries.size()) correct even when the announced count is
// 65535. Entries are written in the order given; a caller that needs them sorted by tag, as
// tiffFile does, must sort first.
Bytes tiffStructure(const TiffFixture& fixture)
{
    Bytes out = {'I', 'I', 42, 0};
    putLE(out, fixture.ifd0Offset.value_or(8), 4);
    putLE(out, fixture.entryCount.value_or(std::uint16_t(fixture.entries.size())), 2);
    for (const IfdEntry& e : fixture.entries) {
        putLE(out, e.tag, 2);
        putLE(out, e.type, 2);
        putLE(out, e.count, 4);
        // The value takes four little-endian bytes for each type. A SHORT of 8 becomes 08 00 00
        // 00, and a reader finds it in the first two, so inline SHORT and LONG values need no
        // separate handling.
        putLE(out, e.value, 4);
    }
    putLE(out, fixture.next, 4);
    append(out, fixture.tail);
    return out;
}

// An EXIF block with a DateTime text in its tail, plus the entries given.
Bytes exifWith(std::vector<IfdEntry> more, std::uint32_t next = 0, std::optional<std::uint16_t> entryCount = {},
               std::optional<std::uint32_t> ifd0Offset = {})
{
    std::vector<IfdEntry> entries = {{0x0132, 2, 20, 0}};
    entries.insert(entries.end(), more.begin(), more.end());
    // The offset can be filled in only once all entries are there, because each one moves the tail
    // by 12 bytes. The DateTime entry alone gives 26; with one more entry the text starts at 38.
    // The text is 19 characters and its zero, matching the count of 20.
    entries[0].value = tailOffset(entries.size());
    TiffFixture fixture{entries, next, ifd0Offset, entryCount, toBytes(std::string("2003:07:14 18:22:05", 20))};
    return tiffStructure(fixture);
}

// An EXIF block of a camera of the make given, whose EXIF sub-IFD holds the
// maker note given. Maker notes are the camera makers' own structures, which
// the metadata library takes apart by make.
Bytes exifWithMakerNote(const std::string& make, const Bytes& makerNote)
{
    // IFD0: Make, ExifIFD pointer; then the make text, the sub-IFD (one entry)
    // and the maker note.
    const std::uint32_t makeAt = tailOffset(2);
    // The make text with its closing zero is padded to an even length so that the sub-IFD starts
    // on an even offset. With "SONY", makeAt is 38 and the text takes 5 bytes, rounded up to 6, so
    // the sub-IFD is at 44. Its 2 + 12 + 4 bytes put the maker note at 62.
    const std::uint32_t subIfdAt = makeAt + std::uint32_t(make.size() + 1 + (make.size() + 1) % 2);
    const std::uint32_t noteAt = subIfdAt + 2 + 12 + 4;
    Bytes tail(make.begin(), make.end());
    // Filling up to the sub-IFD's offset adds both the text's closing zero and the padding byte
    // where there is one. The tail starts at makeAt, hence the subtraction.
    tail.resize(subIfdAt - makeAt, 0);
    // The sub-IFD by hand: one entry, tag 0x927C of type 7 (undefined bytes) with the note's real
    // size and offset, and no next IFD. The structure around the note is all true, so a parser is
    // led right to the note, and the note's own contents are what the case tests.
    putLE(tail, 1, 2);
    putLE(tail, 0x927C, 2);
    putLE(tail, 7, 2);
    putLE(tail, makerNote.size(), 4);
    putLE(tail, noteAt, 4);
    putLE(tail, 0, 4);
    append(tail, makerNote);
    return tiffStructure({{{0x010F, 2, std::uint32_t(make.size() + 1), makeAt}, {0x8769, 4, 1, subIfdAt}}, 0,
                          std::nullopt, std::nullopt, tail});
}

// An IFD of the entries given (little-endian), as maker notes hold them.
Bytes ifd(std::vector<IfdEntry> entries, std::optional<std::uint16_t> count = {}, std::uint32_t next = 0)
{
    Bytes out;
    // Only the count may differ from what is there. Values are written as given, with no offsets
    // worked out, because makers count them from different places: each case has to choose numbers
    // that fit its own maker note header.
    putLE(out, count.value_or(std::uint16_t(entries.size())), 2);
    for (const IfdEntry& e : entries) {
        putLE(out, e.tag, 2);
        putLE(out, e.type, 2);
        putLE(out, e.count, 4);
        putLE(out, e.value, 4);
    }
    putLE(out, next, 4);
    return out;
}

// A whole uncompressed 4 x 4 grey TIFF file with the entries given after
// the picture's own, and an XMP packet after the pixels when one is given;
// `width` may lie.
Bytes tiffFile(std::uint32_t width, std::vector<IfdEntry> more = {}, std::uint32_t next = 0,
               std::optional<std::uint16_t> entryCount = {}, std::optional<std::uint32_t> stripOffset = {},
               const std::string& xmp = {})
{
    // The nine tags that describe the picture: width, height, 8 bits per sample, no compression,
    // black as zero, strip offset, one sample per pixel, 4 rows per strip and 16 bytes in the
    // strip. A case that changes the width leaves the strip at 16 bytes, so the two then disagree.
    std::vector<IfdEntry> entries = {
        {256, 4, 1, width}, {257, 4, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1},
        {262, 3, 1, 1},     {273, 4, 1, 0}, {277, 3, 1, 1}, {278, 4, 1, 4},
        {279, 4, 1, 16},
    };
    entries.insert(entries.end(), more.begin(), more.end());
    if (!xmp.empty()) entries.push_back({700, 7, std::uint32_t(xmp.size()), 0});
    // TIFF wants entries in ascending tag order, and the extra ones may belong anywhere, such as
    // 0x010F (271) between 262 and 273. Sorting comes before the offsets are filled in, and these
    // are then found by tag and not by position.
    std::sort(entries.begin(), entries.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    for (IfdEntry& e : entries) {
        // Filled in last, since the offset depends on the final number of entries. The nine
        // picture entries alone put the pixels at 122; with an XMP entry they start at 134 and the
        // packet at 150, after the 16 pixel bytes.
        if (e.tag == 273) e.value = stripOffset.value_or(tailOffset(entries.size()));
        // The check for a packet matters for the case that passes its own lying entry 700 with no
        // packet: its offset has to stay as the case gave it.
        if (e.tag == 700 && !xmp.empty()) e.value = tailOffset(entries.size()) + 16;
    }
    Bytes tail(16);
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = std::uint8_t(i * 16);
    append(tail, xmp);
    return tiffStructure({entries, next, std::nullopt, entryCount, tail});
}

// --- PNG pieces -------------------------------------------------------------------

const Bytes kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// A chunk whose length field and CRC may lie.
Bytes rawChunk(std::uint32_t length, const std::string& type, const Bytes& data, std::optional<std::uint32_t> crc = {})
{
    // A correct chunk is built first and then taken apart: its first 4 bytes are the length, its
    // last 4 the CRC. A PNG CRC covers the type and the data but not the length, so the CRC stays
    // right when only the length lies, and a reader cannot turn the chunk down for its checksum.
    Bytes chunk = sourcefixtures::chunk(type, data);
    Bytes out;
    putBE(out, length, 4);
    out.insert(out.end(), chunk.begin() + 4, chunk.end() - 4);
    if (crc) putBE(out, *crc, 4);
    else out.insert(out.end(), chunk.end() - 4, chunk.end());
    return out;
}

Bytes ihdr(std::uint32_t width, std::uint32_t height)
{
    Bytes data;
    putBE(data, width, 4);
    putBE(data, height, 4);
    // 8 bits per sample, colour type 2 (RGB), then the standard compression and filter and no
    // interlacing. That makes 13 bytes of data and a chunk of 25; with the 8-byte signature it
    // gives the 33 bytes that pngAfterHeader() skips. The CRC is right, so only the dimensions can
    // be at fault.
    append(data, Bytes{8, 2, 0, 0, 0});
    return sourcefixtures::chunk("IHDR", data);
}

// The good PNG's chunks after IHDR (its IDAT and IEND).
Bytes pngAfterHeader() { return Bytes(goodPng().begin() + 33, goodPng().end()); }

Bytes pngWith(std::initializer_list<Bytes> chunks)
{
    return sourcefixtures::insertAfterHeader(goodPng(), std::vector<Bytes>(chunks));
}

// An iTXt chunk with the compressed flag set and `body` as its "compressed" text.
Bytes compressedITXt(const std::string& keyword, const Bytes& body)
{
    Bytes data(keyword.begin(), keyword.end());
    // In order: the zero that ends the keyword, compression flag 1, compression method 0, an empty
    // language tag and an empty translated keyword, each of the last two being just its closing
    // zero. The body follows at once and is not compressed here, so the caller decides how broken
    // it is.
    append(data, Bytes{0, 1, 0, 0, 0});
    append(data, body);
    return sourcefixtures::chunk("iTXt", data);
}

// --- HEIF boxes -------------------------------------------------------------------

Bytes box(const std::string& type, const Bytes& payload, std::optional<std::uint32_t> size = {})
{
    Bytes out;
    // The size counts the 8 bytes of size and type as well, so an empty payload gives 8. An
    // override changes the field alone and leaves the payload whole.
    putBE(out, size.value_or(std::uint32_t(payload.size() + 8)), 4);
    append(out, type);
    append(out, payload);
    return out;
}

// The payload is the main brand, a 4-byte version of zero and two compatible brands: 4 + 4 + 4 + 4
// = 16 bytes, in a box of 24.
Bytes ftyp() { return box("ftyp", toBytes(std::string_view("heic\0\0\0\0mif1heic", 16))); }

// The good HEIC with the box after ftyp (its meta box) given a size field.
Bytes heicWithMetaSize(std::uint32_t size, const Bytes& largeSize = {})
{
    const Bytes& heic = goodHeic();
    // The first box is ftyp and its size field is big-endian, so its size is also the position of
    // the next box.
    const std::size_t at = (std::size_t(heic[0]) << 24 | std::size_t(heic[1]) << 16 | std::size_t(heic[2]) << 8 | heic[3]);
    Bytes out(heic.begin(), heic.begin() + std::ptrdiff_t(at));
    putBE(out, size, 4);
    // Only the 4 size bytes are replaced; the type is copied from the original. A 64-bit size
    // belongs between the type and the contents and is used when the 32-bit field says 1, so
    // `largeSize` goes in exactly there and moves all that follows by 8 bytes.
    out.insert(out.end(), heic.begin() + std::ptrdiff_t(at + 4), heic.begin() + std::ptrdiff_t(at + 8));
    append(out, largeSize);
    out.insert(out.end(), heic.begin() + std::ptrdiff_t(at + 8), heic.end());
    return out;
}

// --- XMP --------------------------------------------------------------------------

std::string xmpPacket(const std::string& declarations, const std::string& properties)
{
    // Both arguments are pasted in without escaping, so a case can put in markup that a proper
    // writer would not produce. `declarations` lands inside the start tag of rdf:Description,
    // `properties` between its tags.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" "
        + declarations + ">" + properties + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

std::string deeplyNestedXmp(std::size_t bytes)
{
    std::string open;
    std::string close;
    // The 400 leaves room for the wrapper and the innermost property, so the packet stays below
    // `bytes`. Each level adds 31 + 7 = 38 characters: 60000 gives 1569 levels. That packet still
    // fits in one JPEG segment, whose length field ends at 65535, which a larger request would
    // not.
    while (open.size() + close.size() + 400 < bytes) {
        open += "<my:a rdf:parseType=\"Resource\">";
        close += "</my:a>";
    }
    return xmpPacket("xmlns:my=\"http://example.com/my/\"", open + "<my:b>1</my:b>" + close);
}

// One node with `count` properties: the XMP toolkit takes time that grows
// with the square of that number.
std::string wideXmp(std::size_t count)
{
    // Each property has its own name, so they all count as separate properties of the one node.
    // 2,000 of them make about 42 KB and 30,000 about 698 KB; the cases rely on the first being
    // read and the second not.
    std::string properties;
    for (std::size_t i = 0; i < count; ++i)
        properties += "<my:p" + std::to_string(i) + ">x</my:p" + std::to_string(i) + ">";
    return xmpPacket("xmlns:my=\"http://example.com/my/\"", properties);
}

std::string entityExpansionXmp()
{
    std::string doctype = "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    std::string previous = "a";
    // Each entity from b to j holds the one before it ten times. Nine steps make &j; stand for
    // 10^9 copies of the text of a, although the packet itself is under a kilobyte. A parser that
    // expands entities would run out of time or memory here.
    for (char name = 'b'; name <= 'j'; ++name) {
        doctype += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i) doctype += "&" + previous + ";";
        doctype += "\">";
        previous = std::string(1, name);
    }
    doctype += "]>";
    return doctype + xmpPacket("xmlns:my=\"http://example.com/my/\"", "<my:a>&j;</my:a>");
}

// What XMP written for any photo says after everything read so far: the
// standard prefixes name the standard namespaces.
void expectStandardNamespaces(const std::string& after)
{
    // This object has read nothing, so a wrong namespace in its output can only come from state
    // that outlived an earlier packet. That is why the tests call this after reading their files,
    // and why `after` names what was read last.
    XmpMetadata fresh;
    fresh.setValue("exif:DateTimeOriginal", std::string("1987-06-14T12:00:00"));
    fresh.setValue("tiff:Model", std::string("Scanner"));
    fresh.setValue("xmp:CreateDate", std::string("1987-06-14T12:00:00"));
    const std::string packet = fresh.serialize();
    EXPECT_NE(packet.find("xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""), std::string::npos) << after << "\n" << packet;
    EXPECT_NE(packet.find("xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""), std::string::npos) << after << "\n" << packet;
    EXPECT_NE(packet.find("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""), std::string::npos) << after << "\n" << packet;
    EXPECT_NE(packet.find("tiff:Model=\"Scanner\""), std::string::npos) << after << "\n" << packet;
    auto back = XmpMetadata::fromBytes(packet);
    // A fatal failure leaves this function only; the caller goes on with its next file. It is
    // needed because the next line looks into the result.
    ASSERT_TRUE(back.has_value()) << after;
    EXPECT_EQ(back->stringValue("exif:DateTimeOriginal"), "1987-06-14T12:00:00") << after;
}

// --- The promises -------------------------------------------------------------------

enum class Expect {
    refused,  // cannot be a picture: a problem when read, a write error when written
    noHarm,   // may read, may write; never crashes, never damages
};

// One file to try. The extension has no dot and need not match the bytes: several cases put a good
// picture of one container under the name of another.
struct Case {
    std::string name;
    std::string extension;  // "jpg", "tif", "png", "heic", "dng", ...
    Bytes bytes;
    Expect expect;
};

// Looks at the folder itself, not below it, for names that begin with the prefix; rfind with
// position 0 compares the start only. The prefix has to stay the one that the writer gives its
// temporary files, or this would find nothing and the check would pass for no reason.
bool hasTemporarySibling(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".quillmere-", 0) == 0) return true;
    return false;
}

BatchItem itemFor(const Photo& photo)
{
    BatchItem item;
    item.photo = photo;
    // Seconds are counted from 2001-01-01 00:00 UTC. 4950 days before that are -427,680,000, and
    // ten hours more give -427,644,000, which is 10:00 UTC on 14 June 1987. The note and the
    // source are written along, but only the date is compared afterwards.
    item.planned.date = kNewDate;
    item.planned.note = "Approximate date: Summer 1987";
    item.planned.source = "From name: Summer 1987";
    return item;
}

WriteOptions optionsFor(Destination destination)
{
    WriteOptions options;
    options.destination = std::move(destination);
    options.writeOffset = true;
    options.zone = kZone;
    return options;
}

// Reads the file as a photo and writes it in place and as a dated copy,
// checking every promise; `what` names the case in failures.
void checkFile(const std::string& what, const std::string& extension, const Bytes& bytes, Expect expect)
{
    SCOPED_TRACE(what + " (." + extension + ", " + std::to_string(bytes.size()) + " bytes)");
    // A new folder for each call, with the original and the copies apart. The checks below rely on
    // it: "copies" must start empty for a failed write to be seen leaving something there, and
    // nothing from an earlier case may lie in "in".
    ScratchFolder folder;
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "copies");
    const fs::path path = folder / "in" / ("photo." + extension);
    writeBytes(path, bytes);

    const Photo photo = PhotoReader::read(path, kZone);
    // A problem and a width of 0 have to go together, in both directions: a photo with a size has
    // no problem, and one without a size must say so. This holds for noHarm cases too, whichever
    // way they turn out.
    EXPECT_EQ(photo.problem.has_value(), photo.pixelWidth == 0);
    if (expect == Expect::refused) {
        const std::string_view problem =
            photo.kind == PhotoKind::raw ? unreadableRawProblem : unreadablePhotoProblem;
        EXPECT_EQ(photo.problem, std::optional<std::string>(std::string(problem)));
    }

    // The copy has to come first. An in-place write that succeeds changes the file, and then a
    // copy would be made from changed bytes and a failed one could no longer be compared with
    // `bytes`. The photo is read once and used for both writes.
    for (const Destination& destination : {Destination::copies(folder / "copies"), Destination::inPlace()}) {
        const auto written = Writer::write(itemFor(photo), optionsFor(destination));
        // Checked before any of the branches below, so it covers successful and failed writes and
        // RAW files alike.
        EXPECT_FALSE(hasTemporarySibling(folder / "in"));
        if (photo.kind == PhotoKind::raw) {
            // A RAW file is never changed; its date goes into a sidecar.
            EXPECT_EQ(readBytes(path), bytes);
            continue;
        }
        if (photo.problem) {
            // Has to stop here if it fails: the next line asks for the error, which a successful
            // write does not have. The error must be a WriteError and not another of the kinds
            // that the variant can hold.
            ASSERT_FALSE(written.has_value()) << "a photo that cannot be read was written";
            EXPECT_TRUE(std::holds_alternative<WriteError>(written.error())) << failureReason(written.error());
        }
        if (!written) {
            EXPECT_EQ(readBytes(path), bytes) << "a failed write changed the original";
            // Only for copies: by the time of the in-place write, the folder may rightly hold the
            // copy from the round before.
            if (!destination.isInPlace()) {
                EXPECT_TRUE(fs::is_empty(folder / "copies")) << "a failed write left a copy";
            }
            continue;
        }
        // The output is the new copy or the original path, depending on the destination, so the
        // same checks serve both. The problem text after << is evaluated only when the expectation
        // fails, which is when there is a text to print.
        const Photo back = PhotoReader::read(written->output, kZone);
        EXPECT_FALSE(back.problem.has_value()) << *back.problem;
        ASSERT_TRUE(back.taken.has_value());
        // Less than a second of difference counts as the same date. A mix-up of zones would show
        // clearly: Berlin is two hours ahead of UTC in June, so it would be 7200 s off.
        EXPECT_LT(std::abs(*back.taken - kNewDate), 1.0);
        EXPECT_EQ(back.pixelWidth, photo.pixelWidth);
    }
    // Reached after both writes, so it also covers what the writer's own XMP work may have left
    // behind.
    expectStandardNamespaces(what);
}

void checkCase(const Case& c) { checkFile(c.name, c.extension, c.bytes, c.expect); }

// --- Cases ----------------------------------------------------------------------------

std::vector<Case> jpegCases()
{
    // Two ways of building run through the list. concat() makes files with no usable picture,
    // which are mostly refused. jpegWith() spoils one segment and keeps the whole good picture
    // after it, and those are mostly noHarm. Segment lengths 0 and 1 are the exception: the field
    // counts its own two bytes, so below 2 there is no valid step to the next marker.
    const Bytes& jpeg = goodJpeg();
    // Offset 8 is where IFD0 lies in these EXIF blocks, so a pointer of 8 closes a loop. The array
    // of 0x40000001 LONGs needs 4 times as many bytes, 0x100000004, which cut to 32 bits is a
    // harmless-looking 4. The Nikon notes carry a TIFF header of their own after 10 bytes, so the
    // 8 in them means the note's own directory.
    return {
        {"empty file", "jpg", {}, Expect::refused},
        {"start-of-image marker only", "jpg", {0xFF, 0xD8}, Expect::refused},
        {"text under a JPEG name", "jpg", toBytes("Christmas 1985, Box 3\n"), Expect::refused},
        {"JPEG magic, then nothing but noise", "jpg", concat({{0xFF, 0xD8, 0xFF}, Bytes(300, 0x5A)}), Expect::refused},
        {"an APP1 segment longer than the file", "jpg", concat({{0xFF, 0xD8}, segment(0xE1, toBytes(std::string_view("Exif\0\0II*\0", 10)), 0xFFFF)}),
         Expect::refused},
        {"segment length 0 before the frame", "jpg", jpegWith(jpeg, {segment(0xE1, {}, 0)}), Expect::refused},
        {"segment length 1 before the frame", "jpg", jpegWith(jpeg, {segment(0xE1, {}, 1)}), Expect::refused},
        {"an APP1 length that swallows the frame header", "jpg",
         jpegWith(jpeg, {segment(0xE1, toBytes(std::string_view("Exif\0\0", 6)), 0xFFFF)}), Expect::noHarm},
        {"a frame header of 0 x 0 pixels", "jpg",
         concat({{0xFF, 0xD8}, segment(0xC0, {8, 0, 0, 0, 0, 1, 1, 0x11, 0}), {0xFF, 0xD9}}), Expect::refused},
        {"an EXIF IFD0 that points to itself as the next IFD", "jpg", jpegWith(jpeg, {exifSegment(exifWith({}, 8))}),
         Expect::noHarm},
        {"an EXIF sub-IFD that points back to IFD0", "jpg",
         jpegWith(jpeg, {exifSegment(exifWith({{0x8769, 4, 1, 8}}))}), Expect::noHarm},
        {"an EXIF GPS IFD and sub-IFD that point to each other", "jpg",
         jpegWith(jpeg, {exifSegment(exifWith({{0x8769, 4, 1, 8}, {0x8825, 4, 1, 8}}, 8))}), Expect::noHarm},
        {"65535 EXIF entries announced, one there", "jpg", jpegWith(jpeg, {exifSegment(exifWith({}, 0, 0xFFFF))}),
         Expect::noHarm},
        {"EXIF IFD0 at an offset near 2^32", "jpg",
         jpegWith(jpeg, {exifSegment(exifWith({}, 0, std::nullopt, 0xFFFFFFF8u))}), Expect::noHarm},
        {"an EXIF text of 2^32 - 1 bytes", "jpg", jpegWith(jpeg, {exifSegment(exifWith({{0x010E, 2, 0xFFFFFFFFu, 8}}))}),
         Expect::noHarm},
        {"an EXIF array whose byte size overflows 32 bits", "jpg",
         jpegWith(jpeg, {exifSegment(exifWith({{0x0111, 4, 0x40000001u, 8}}))}), Expect::noHarm},
        {"an EXIF sub-IFD offset of 2^32 - 1", "jpg", jpegWith(jpeg, {exifSegment(exifWith({{0x8769, 4, 1, 0xFFFFFFFFu}}))}),
         Expect::noHarm},
        {"an EXIF sub-IFD offset with the sign bit set", "jpg",
         jpegWith(jpeg, {exifSegment(exifWith({{0x8769, 4, 1, 0x80000000u}}))}), Expect::noHarm},
        {"an EXIF maker note that points outside the block", "jpg",
         jpegWith(jpeg, {exifSegment(exifWith({{0x927C, 7, 0x7FFFFFFFu, 0x7FFFFFF0u}}))}), Expect::noHarm},
        {"an XMP packet nested 60 KB deep", "jpg", jpegWith(jpeg, {xmpSegment(deeplyNestedXmp(60000))}),
         Expect::noHarm},
        {"an XMP packet with entity expansion", "jpg", jpegWith(jpeg, {xmpSegment(entityExpansionXmp())}),
         Expect::noHarm},
        {"an XMP packet that binds exif: to another namespace", "jpg",
         jpegWith(jpeg, {xmpSegment(xmpPacket("xmlns:exif=\"http://example.com/not-exif/\"",
                                              "<exif:DateTimeOriginal>2000-01-01T00:00:00</exif:DateTimeOriginal>"))}),
         Expect::noHarm},
        {"an XMP packet that names the TIFF namespace exif:", "jpg",
         jpegWith(jpeg, {xmpSegment(xmpPacket("xmlns:exif=\"http://ns.adobe.com/tiff/1.0/\"",
                                              "<exif:Make>Scanner</exif:Make>"))}),
         Expect::noHarm},
        {"an ICC profile that says it is 4 GB", "jpg", jpegWith(jpeg, {iccSegment(1, 1, 0xFFFFFFF0u)}), Expect::noHarm},
        {"ICC chunk 3 of 2, and chunk 0 of 0", "jpg", jpegWith(jpeg, {iccSegment(3, 2, 128), iccSegment(0, 0, 128)}),
         Expect::noHarm},
        {"a Photoshop IPTC resource of 2^31 bytes", "jpg",
         jpegWith(jpeg, {segment(0xED, concat({toBytes(std::string_view("Photoshop 3.0\0", 14)), toBytes("8BIM"),
                                                {0x04, 0x04, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0x1C, 0x02}}))}),
         Expect::noHarm},
        {"an IPTC record with a dataset longer than its resource", "jpg",
         jpegWith(jpeg, {segment(0xED, concat({toBytes(std::string_view("Photoshop 3.0\0", 14)), toBytes("8BIM"),
                                                {0x04, 0x04, 0, 0, 0, 0, 0, 5, 0x1C, 0x02, 0x37, 0xFF, 0xFF}}))}),
         Expect::noHarm},
        {"a Canon maker note announcing 65535 entries", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote("Canon", ifd({{0x0001, 3, 0x7FFFFFFFu, 0xFFFFFFF0u}}, 0xFFFF)))}),
         Expect::noHarm},
        {"a Canon maker note with arrays past the end", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote(
                            "Canon", ifd({{0x0001, 3, 0x10000, 0x40}, {0x0004, 3, 0xFFFFFFFFu, 0x40}, {0x0026, 3, 0, 0}})))}),
         Expect::noHarm},
        {"a Nikon maker note whose preview IFD is itself", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote(
                            "NIKON CORPORATION",
                            concat({toBytes(std::string_view("Nikon\0\x02\x10\0\0", 10)), {'I', 'I', 42, 0, 8, 0, 0, 0},
                                    ifd({{0x0011, 13, 1, 8}, {0x001D, 2, 0xFFFF, 0x7FFFFFFFu}}, std::nullopt, 8)})))}),
         Expect::noHarm},
        {"a Nikon maker note with encrypted data and no key", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote(
                            "NIKON", concat({toBytes(std::string_view("Nikon\0\x02\x10\0\0", 10)), {'I', 'I', 42, 0, 8, 0, 0, 0},
                                             ifd({{0x0098, 7, 0x7FFF, 0x26}, {0x00A7, 4, 1, 0xFFFFFFFFu}})})))}),
         Expect::noHarm},
        {"a Sony maker note whose entries overlap its header", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote(
                            "SONY", concat({toBytes(std::string_view("SONY DSC \0\0\0", 12)),
                                            ifd({{0x9400, 7, 0x100, 0}, {0x2010, 7, 0x1000, 0xFFFFFFFFu}}, 0x4000)})))}),
         Expect::noHarm},
        {"an Olympus maker note whose equipment IFD is the maker note", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote(
                            "OLYMPUS IMAGING CORP.",
                            concat({toBytes(std::string_view("OLYMPUS\0II\x03\0", 12)), ifd({{0x2010, 13, 1, 0}, {0x2020, 4, 1, 0}})})))}),
         Expect::noHarm},
        {"a Fujifilm maker note whose IFD lies at 2^32 - 16", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote(
                            "FUJIFILM", concat({toBytes("FUJIFILM"), {0xF0, 0xFF, 0xFF, 0xFF}, ifd({{0x1000, 2, 8, 0}})})))}),
         Expect::noHarm},
        {"a Panasonic maker note announcing 65535 entries", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote(
                            "Panasonic", concat({toBytes(std::string_view("Panasonic\0\0\0", 12)), ifd({}, 0xFFFF)})))}),
         Expect::noHarm},
        {"a Pentax maker note with a negative count", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote(
                            "PENTAX Corporation",
                            concat({toBytes(std::string_view("AOC\0MM", 6)), {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                          0x00, 0x00, 0x00, 0x08, 0, 0, 0, 0}})))}),
         Expect::noHarm},
        {"a Samsung maker note pointing at itself", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote("SAMSUNG", ifd({{0x0021, 13, 1, 0}, {0x0040, 7, 0xFFFFFFFu, 4}})))}),
         Expect::noHarm},
        {"a Sigma maker note cut off after its header", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote("SIGMA", toBytes(std::string_view("SIGMA\0\0\0\x01\0", 10))))}),
         Expect::noHarm},
        {"a Casio maker note announcing 65535 entries", "jpg",
         jpegWith(jpeg, {exifSegment(exifWithMakerNote("CASIO COMPUTER CO.,LTD.",
                                                      concat({toBytes(std::string_view("QVC\0\0\0", 6)), {0xFF, 0xFF}})))}),
         Expect::noHarm},
        {"a comment longer than the file", "jpg", concat({prefix(jpeg, 2), segment(0xFE, toBytes("hello"), 0xFFFF)}),
         Expect::refused},
        {"a PNG picture under a JPEG name", "jpg", goodPng(), Expect::noHarm},
        {"a TIFF picture under a JPEG name", "jpg", goodTiff(), Expect::noHarm},
    };
}

std::vector<Case> tiffCases()
{
    // IFD0 is at offset 8 in these files too, so 8 as the next IFD, EXIF IFD or sub-IFD makes a
    // loop. The IPTC block of 0x40000000 longs has 2^32 bytes, which is 0 in 32 bits. The two wide
    // XMP packets belong together: the file with 30,000 properties must be refused, while the one
    // with 2,000 has only to do no harm.
    return {
        {"a TIFF header whose IFD0 lies past the end", "tif", tiffStructure({{}, 0, 0x10000u, std::nullopt, {}}),
         Expect::refused},
        {"a TIFF header only", "tif", {'I', 'I', 42, 0}, Expect::refused},
        {"a BigTIFF header", "tif", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Expect::refused},
        {"a TIFF of width 0", "tif", tiffFile(0), Expect::refused},
        {"a TIFF whose IFD0 is its own next IFD", "tif", tiffFile(4, {}, 8), Expect::noHarm},
        {"a TIFF whose EXIF IFD is IFD0", "tif", tiffFile(4, {{0x8769, 4, 1, 8}}), Expect::noHarm},
        {"a TIFF whose sub-IFD list points at IFD0", "tif", tiffFile(4, {{0x014A, 13, 2, 8}}), Expect::noHarm},
        {"a TIFF announcing 65535 entries", "tif", tiffFile(4, {}, 0, 0xFFFF), Expect::noHarm},
        {"a TIFF whose strip lies past the end", "tif", tiffFile(4, {}, 0, std::nullopt, 0xFFFFFF00u), Expect::noHarm},
        {"a TIFF with an XMP packet of 2^32 - 1 bytes", "tif", tiffFile(4, {{700, 1, 0xFFFFFFFFu, 8}}),
         Expect::noHarm},
        {"a TIFF with an IPTC block of 2^30 longs", "tif", tiffFile(4, {{33723, 4, 0x40000000u, 8}}),
         Expect::noHarm},
        {"a TIFF with a width of 2^32 - 1", "tif", tiffFile(0xFFFFFFFFu), Expect::noHarm},
        {"a TIFF whose XMP packet has 30,000 properties on one node", "tif",
         tiffFile(4, {}, 0, std::nullopt, std::nullopt, wideXmp(30000)), Expect::refused},
        {"a TIFF whose XMP packet has 2,000 properties on one node", "tif",
         tiffFile(4, {}, 0, std::nullopt, std::nullopt, wideXmp(2000)), Expect::noHarm},
        {"a JPEG picture under a TIFF name", "tif", goodJpeg(), Expect::noHarm},
    };
}

std::vector<Case> pngCases()
{
    // Chunks from sourcefixtures::chunk are well formed, so such a case tests the contents;
    // rawChunk is used where the length or the CRC has to be wrong. "No IEND" drops the last 12
    // bytes, the size of an empty chunk: length, type and CRC of 4 bytes each. Broken metadata
    // around a whole picture is noHarm, a broken header or lost picture data is refused.
    return {
        {"the PNG signature only", "png", kPngSignature, Expect::refused},
        {"an IHDR of 2^32 - 1 bytes", "png", concat({kPngSignature, rawChunk(0xFFFFFFFFu, "IHDR", {})}),
         Expect::refused},
        {"an IHDR of 2^31 bytes", "png", concat({kPngSignature, rawChunk(0x80000000u, "IHDR", Bytes(13))}),
         Expect::refused},
        {"an empty IHDR", "png", concat({kPngSignature, sourcefixtures::chunk("IHDR", {}), pngAfterHeader()}),
         Expect::refused},
        {"an IHDR with a bad CRC", "png", concat({kPngSignature, rawChunk(13, "IHDR", Bytes(13, 1), 0), pngAfterHeader()}),
         Expect::refused},
        {"an IHDR of width 0", "png", concat({kPngSignature, ihdr(0, 48), pngAfterHeader()}), Expect::refused},
        {"no image data", "png", concat({kPngSignature, ihdr(64, 48), sourcefixtures::chunk("IEND", {})}),
         Expect::refused},
        {"no IEND", "png", Bytes(goodPng().begin(), goodPng().end() - 12), Expect::refused},
        {"a chunk length that runs past the end", "png", concat({kPngSignature, ihdr(64, 48), rawChunk(0x7FFFFFF0u, "tEXt", toBytes("a"))}),
         Expect::refused},
        {"an IHDR of 2^31 - 1 x 2^31 - 1 pixels", "png", concat({kPngSignature, ihdr(0x7FFFFFFFu, 0x7FFFFFFFu), pngAfterHeader()}),
         Expect::noHarm},
        {"an XMP iTXt marked compressed holding no zlib stream", "png",
         pngWith({compressedITXt("XML:com.adobe.xmp", toBytes("<x:xmpmeta/> not deflated"))}), Expect::noHarm},
        {"an XMP iTXt with a zlib stream cut short", "png",
         pngWith({compressedITXt("XML:com.adobe.xmp", prefix(sourcefixtures::deflateBytes(Bytes(5000, 'x')), 10))}),
         Expect::noHarm},
        {"a Description zTXt that inflates to 100 MB", "png",
         pngWith({[] {
             // The 11 letters of the keyword, the zero that ends it, and compression method 0: 13
             // bytes, after which the zlib stream begins.
             Bytes data = toBytes(std::string_view("Description\0\0", 13));
             // 104,857,600 equal bytes deflate to a tiny part of that. The chunk and its stream
             // are valid, so nothing but the inflated size gives it away; a reader needs a limit
             // on its output, not on the chunk.
             append(data, sourcefixtures::deflateBytes(Bytes(100u << 20, ' ')));
             return sourcefixtures::chunk("zTXt", data);
         }()}),
         Expect::noHarm},
        {"an eXIf whose IFD0 is its own next IFD", "png", pngWith({sourcefixtures::chunk("eXIf", exifWith({}, 8))}),
         Expect::noHarm},
        {"an eXIf announcing 65535 entries", "png", pngWith({sourcefixtures::chunk("eXIf", exifWith({}, 0, 0xFFFF))}),
         Expect::noHarm},
        {"a legacy EXIF profile whose length lies", "png",
         pngWith({sourcefixtures::tEXt("Raw profile type exif", "\nexif\n 4294967295\n4578696600004949")}), Expect::noHarm},
        {"a text chunk without a keyword end", "png", pngWith({sourcefixtures::chunk("tEXt", Bytes(100, 'k'))}),
         Expect::noHarm},
        {"an XMP iTXt with 30,000 properties on one node", "png",
         pngWith({sourcefixtures::iTXt("XML:com.adobe.xmp", wideXmp(30000))}), Expect::noHarm},
        {"a JPEG picture under a PNG name", "png", goodJpeg(), Expect::noHarm},
    };
}

std::vector<Case> heicCases()
{
    // The meta box sizes go through the special values of the field. 0 means up to the end of the
    // file, 1 means that a 64-bit size follows the type, and 2 to 7 are less than the 8-byte
    // header. The 64-bit ones test arithmetic: 2^64 - 1 wraps when a position is added to it, and
    // 2^32 cut to 32 bits is 0.
    const Bytes& heic = goodHeic();
    return {
        {"an ftyp box only", "heic", ftyp(), Expect::refused},
        {"an ftyp box of size 0, to the end of the file", "heic",
         box("ftyp", toBytes(std::string_view("heic\0\0\0\0mif1heic", 16)), 0), Expect::refused},
        {"a meta box of size 0, to the end of the file", "heic", heicWithMetaSize(0), Expect::noHarm},
        {"a meta box of size 8, empty", "heic", heicWithMetaSize(8), Expect::refused},
        {"a meta box of size 3", "heic", heicWithMetaSize(3), Expect::refused},
        {"a meta box of 2^32 - 1 bytes", "heic", heicWithMetaSize(0xFFFFFFFFu), Expect::refused},
        {"a meta box with a 64-bit size of 2^64 - 1", "heic",
         heicWithMetaSize(1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Expect::refused},
        {"a meta box with a 64-bit size of 2^32", "heic", heicWithMetaSize(1, {0, 0, 0, 1, 0, 0, 0, 0}),
         Expect::refused},
        {"a meta box with a 64-bit size of 0", "heic", heicWithMetaSize(1, Bytes(8, 0)), Expect::refused},
        {"a box of 2^32 - 1 bytes after the picture", "heic", concat({heic, box("free", {}, 0xFFFFFFFFu)}),
         Expect::noHarm},
        {"a text file under a HEIC name", "heic", toBytes("Summer 1992 beach\n"), Expect::refused},
        {"a JPEG picture under a HEIC name", "heic", goodJpeg(), Expect::noHarm},
    };
}

std::vector<Case> rawCases()
{
    Bytes crw = {'I', 'I', 0x1A, 0, 0, 0};
    append(crw, std::string_view("HEAPCCDR"));
    append(crw, Bytes{0, 0, 1, 0});
    Bytes crwHugeDirectory = crw;
    // Pads the 18 bytes of the header to 64. The bogus directory follows at once: the count at 64,
    // the offset at 66, and the file ends at 70, far short of 65535 entries.
    crwHugeDirectory.resize(64, 0);
    putLE(crwHugeDirectory, 0xFFFF, 2);  // entry count
    putLE(crwHugeDirectory, 0xFFFFFFF0u, 4);
    return {
        {"an empty camera RAW", "cr2", {}, Expect::refused},
        {"a CRW header and nothing else", "crw", crw, Expect::refused},
        {"a CRW heap with 65535 entries and a bogus offset", "crw", crwHugeDirectory, Expect::refused},
        {"a CR2 marker where IFD0 should be", "cr2",
         [] {
             // The Make entry's offset of 0 points at the file's own header, and the next IFD of 8
             // at IFD0.
             Bytes cr2 = tiffFile(4, {{0x010F, 2, 6, 0}}, 8);
             // The header still says that IFD0 is at 8, but the 8 inserted bytes have moved the
             // directory to 16. A reader that follows the header takes "CR" for the number of
             // entries: 0x5243, or 21059.
             cr2.insert(cr2.begin() + 8, {'C', 'R', 2, 0, 0, 0, 0, 0});
             return cr2;
         }(),
         Expect::noHarm},
        {"a NEF whose IFD0 is its own next IFD", "nef", tiffFile(4, {{0x010F, 2, 6, 0}}, 8), Expect::noHarm},
        {"a DNG cut in half", "dng", prefix(goodDng(), goodDng().size() / 2), Expect::noHarm},
        {"a DNG claiming 2^31 - 1 x 2^31 - 1 pixels", "dng",
         [] {
             // A copy, since goodDng() hands out the shared bytes that other cases use.
             Bytes dng = goodDng();
             // Width and height are the LONG entries 256 and 257 of IFD0.
             const std::uint32_t ifd = std::uint32_t(dng[4]) | std::uint32_t(dng[5]) << 8 | std::uint32_t(dng[6]) << 16
                 | std::uint32_t(dng[7]) << 24;
             const std::size_t count = std::size_t(dng[ifd]) | std::size_t(dng[ifd + 1]) << 8;
             for (std::size_t i = 0; i < count; ++i) {
                 // The directory starts with a 2-byte count, and each entry takes 12 bytes: tag at
                 // 0, type at 2, count at 4, value at 8. All numbers are read with the low byte
                 // first, so this works for a little-endian DNG only.
                 const std::size_t at = ifd + 2 + 12 * i;
                 const unsigned tag = dng[at] | dng[at + 1] << 8;
                 if (tag == 256 || tag == 257) {
                     // The type is set to LONG along with the value, so that all four bytes count
                     // whatever the type was before. The value becomes FF FF FF 7F, which is 2^31
                     // - 1 with the low byte first.
                     dng[at + 2] = 4;
                     dng[at + 3] = 0;
                     for (int k = 0; k < 4; ++k) dng[at + 8 + k] = k == 3 ? 0x7F : 0xFF;
                 }
             }
             return dng;
         }(),
         Expect::noHarm},
    };
}

// The parameter is the name of a group and not a case: the cases are built when the test runs, so
// no pictures are encoded just to list the tests.
class HostileFiles : public testing::TestWithParam<std::string> {};

// "raw" has no line of its own and is what remains, so any other name would run the RAW cases as
// well. A new group needs its name both here and in the list of values below.
std::vector<Case> casesFor(const std::string& group)
{
    if (group == "jpeg") return jpegCases();
    if (group == "tiff") return tiffCases();
    if (group == "png") return pngCases();
    if (group == "heic") return heicCases();
    return rawCases();
}

TEST_P(HostileFiles, NeitherCrashNorDamage)
{
    // A fatal failure inside checkFile ends that file only; the loop goes on, and the trace set
    // there tells which case failed.
    for (const Case& c : casesFor(GetParam())) checkCase(c);
}

// The parameter becomes the end of the test's name, as in NeitherCrashNorDamage/jpeg, so one
// container can be run alone. Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, HostileFiles, testing::Values("jpeg", "tiff", "png", "heic", "raw"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Every container cut short at many lengths: the cut before the picture's
// size is known is refused; every cut keeps the promises.
TEST(HostileFilesTruncated, AtManyLengths)
{
    struct Whole {
        std::string extension;
        Bytes bytes;
    };
    const Whole wholes[] = {{"jpg", goodJpeg()}, {"tif", goodTiff()}, {"png", goodPng()}, {"heic", goodHeic()},
                            {"dng", goodDng()}};
    for (const Whole& whole : wholes) {
        std::vector<std::size_t> lengths;
        // Every length up to 47, because the signatures and first headers lie there and each byte
        // can matter.
        for (std::size_t n = 0; n < 48 && n < whole.bytes.size(); ++n) lengths.push_back(n);
        // About 40 more cuts over the rest, whatever the file's size; the lower bound of 1 keeps
        // the loop below from standing still. A file of 4000 bytes gets steps of 100: 48, 148 and
        // so on to 3948, then 3999, which makes 89 lengths with the first 48.
        const std::size_t step = std::max<std::size_t>(1, whole.bytes.size() / 40);
        for (std::size_t n = 48; n < whole.bytes.size(); n += step) lengths.push_back(n);
        lengths.push_back(whole.bytes.size() - 1);
        // Below 8 bytes not even a PNG signature or a TIFF header is whole, so those cuts must be
        // refused. From 8 on the outcome depends on the container and on where its size is stored,
        // so only the general promises are checked.
        for (std::size_t n : lengths)
            checkFile("cut at " + std::to_string(n), whole.extension, prefix(whole.bytes, n),
                      n < 8 ? Expect::refused : Expect::noHarm);
    }
}

// --- XMP read from files and sidecars ----------------------------------------------

TEST(HostileXmp, APacketCannotRebindAStandardPrefix)
{
    const std::string packet = xmpPacket("xmlns:exif=\"http://example.com/not-exif/\"",
                                         "<exif:DateTimeOriginal>2000-01-01T00:00:00</exif:DateTimeOriginal>");
    // Its date is not in the EXIF namespace, so it is neither read as one nor
    // allowed to move later EXIF dates into its namespace.
    EXPECT_FALSE(XmpMetadata::fromBytes(packet).has_value());
    // The sidecar reader is asked separately, as it must not find the date by a way that looks at
    // the prefix alone.
    EXPECT_EQ(Sidecar::date(packet, kZone), std::nullopt);
    expectStandardNamespaces("exif: bound to another namespace");
}

TEST(HostileXmp, AKnownNamespaceUnderAnotherKnownPrefixIsReadForWhatItIs)
{
    // Both the prefix and the namespace are standard ones, but they do not belong together. Unlike
    // a foreign namespace under exif:, this can be read, because the namespace decides what a
    // property is.
    const std::string packet =
        xmpPacket("xmlns:exif=\"http://ns.adobe.com/tiff/1.0/\"", "<exif:Make>Scanner Works</exif:Make>");
    auto metadata = XmpMetadata::fromBytes(packet);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->stringValue("tiff:Make"), "Scanner Works");
    EXPECT_EQ(metadata->stringValue("exif:Make"), std::nullopt);
    // Written out with a new date, both keep their own namespaces.
    metadata->setValue("exif:DateTimeOriginal", std::string("1987-06-14T12:00:00"));
    // The EXIF date now shares a packet with the property that came in as exif:Make. If the file's
    // own prefix were still in force, one of the two would be written into the wrong namespace,
    // and the second reading would show it.
    auto back = XmpMetadata::fromBytes(metadata->serialize());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->stringValue("tiff:Make"), "Scanner Works");
    EXPECT_EQ(back->stringValue("exif:DateTimeOriginal"), "1987-06-14T12:00:00");
    expectStandardNamespaces("the TIFF namespace under exif:");
}

TEST(HostileXmp, NamespacesThatCannotBeWrittenBackAreNotUsed)
{
    // The namespace names contain a quote or angle brackets, which are legal in the source thanks
    // to single quotes or escapes, but would break the markup if written out unescaped between
    // double quotes.
    const char* const declarations[] = {
        "xmlns:odd='http://example.com/\"quoted\"/'",
        "xmlns:odd=\"http://example.com/&lt;tag&gt;/\"",
        "xmlns:photoshop='http://example.com/\"'",
    };
    for (const char* declaration : declarations) {
        // A proper EXIF date is put beside the odd property to show that the packet is turned down
        // as a whole and not read in part.
        const std::string packet = xmpPacket(declaration, "<odd:a>1</odd:a><exif:DateTimeOriginal "
                                                          "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
                                                          "2003-07-14T18:22:05</exif:DateTimeOriginal>");
        EXPECT_FALSE(XmpMetadata::fromBytes(packet).has_value()) << declaration;
        expectStandardNamespaces(declaration);
    }
}

// Tools pick short custom prefixes, and files of different tools may use the
// same one for different namespaces: each file's XMP is read with its own.
TEST(HostileXmp, ACustomPrefixReusedForAnotherNamespaceIsReadInEachFile)
{
    // The first packet uses its prefix for a structure with a field, the second for a plain
    // property in another namespace. They have to be read in this order, as the test is about what
    // the first leaves behind for the second.
    const std::string first = xmpPacket("xmlns:qmtest=\"http://example.com/first/\"",
                                        "<qmtest:S rdf:parseType=\"Resource\"><qmtest:f>1</qmtest:f></qmtest:S>");
    const std::string second = xmpPacket("xmlns:qmtest=\"http://example.com/second/\"", "<qmtest:g>2</qmtest:g>");
    ASSERT_TRUE(XmpMetadata::fromBytes(first).has_value());
    auto two = XmpMetadata::fromBytes(second);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->stringValue("qmtest:g"), "2");
    // The namespace has to be right in the output as well: a property found under qmtest: could
    // still be written with the first file's namespace.
    const std::string written = two->serialize();
    EXPECT_NE(written.find("http://example.com/second/"), std::string::npos) << written;
    EXPECT_TRUE(XmpMetadata::fromBytes(written).has_value());
    expectStandardNamespaces("a custom prefix used twice");
}

TEST(HostileXmp, DeepNestingEntityExpansionAndHugePacketsEndQuickly)
{
    // 4 MB of nesting is about 110,000 levels, enough to exhaust the stack of a parser that
    // recurses. The others are 8 MB of blanks within a valid packet, a megabyte of opening
    // brackets, and a root element with a long gap in its tag and no end.
    const std::string packets[] = {
        deeplyNestedXmp(4u << 20),
        entityExpansionXmp(),
        xmpPacket("xmlns:my=\"http://example.com/my/\"", std::string(8u << 20, ' ')),
        std::string(1u << 20, '<'),
        "<x:xmpmeta" + std::string(100000, ' ') + "xmlns:x=\"adobe:ns:meta/\">",
    };
    for (const std::string& packet : packets) {
        const auto metadata = XmpMetadata::fromBytes(packet);
        // Whether a packet is accepted is left open in this loop; the calls just have to return.
        // What was accepted is also written out, since serializing walks the same deep or wide
        // tree again.
        if (metadata) (void)metadata->serialize();
        (void)Sidecar::date(packet, kZone);
    }
    EXPECT_FALSE(XmpMetadata::fromBytes(entityExpansionXmp()).has_value());
    // A packet of a few hundred kilobytes would take the XMP toolkit many
    // seconds; it is not read. A packet of usual size is.
    EXPECT_FALSE(XmpMetadata::fromBytes(wideXmp(30000)).has_value());
    EXPECT_TRUE(XmpMetadata::fromBytes(wideXmp(2000)).has_value());
    expectStandardNamespaces("nested, expanding and huge packets");
}

TEST(HostileXmp, SidecarsOfARawPhoto)
{
    const std::string sidecars[] = {
        deeplyNestedXmp(1u << 20),
        entityExpansionXmp(),
        wideXmp(200000),
        xmpPacket("xmlns:exif=\"http://example.com/not-exif/\"", "<exif:DateTimeOriginal>2000-01-01T00:00:00</exif:DateTimeOriginal>"),
        xmpPacket("xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"", "<exif:DateTimeOriginal><rdf:Bag><rdf:li>2000</rdf:li></rdf:Bag></exif:DateTimeOriginal>"),
        std::string("\xEF\xBB\xBF\0\0\0", 6),
        std::string(3u << 20, '\xFF'),
    };
    // The DNG itself is good, so a bad sidecar must cost the photo its sidecar date and nothing
    // else. The two files share the stem IMG_0001, which is how the sidecar belongs to the photo.
    for (const std::string& sidecar : sidecars) {
        ScratchFolder folder;
        sourcefixtures::writeDng(folder / "IMG_0001.dng");
        writeBytes(folder / "IMG_0001.xmp", toBytes(sidecar));
        const Photo photo = PhotoReader::read(folder / "IMG_0001.dng", kZone);
        EXPECT_FALSE(photo.problem.has_value());
        EXPECT_EQ(photo.sidecarDate, std::nullopt);
    }
    expectStandardNamespaces("hostile sidecars");
}

// --- Inputs that fuzzing found --------------------------------------------------------

// Every file of tests/fixtures/regressions/ read and written as each kind of
// photo, given to the metadata writers as each container type (their input
// must stay as it was), and read as an XMP packet.
TEST(HostileFilesRegressions, ReplayEveryFoundInput)
{
    const fs::path folder = fs::path(QM_SOURCE_DIR) / "tests" / "fixtures" / "regressions";
    // Stops here when the folder is not there, since the iterator below would throw.
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::size_t replayed = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const Bytes bytes = readBytes(entry.path());
        const std::string name = entry.path().filename().string();
        // These inputs have no known verdict, so noHarm is all that can be asked. Each one is
        // tried under all the extensions, whatever container it was found with, because the name
        // alone may lead it to other code.
        for (const char* extension : {"jpg", "heic", "tif", "png", "dng"})
            checkFile(name, extension, bytes, Expect::noHarm);

        // Kept to compare with after each writer, as the writers get `bytes` itself. The results
        // are ignored: an error is as good as a file here.
        const Bytes copy = bytes;
        for (ImageType type : {ImageType::jpeg, ImageType::tiff, ImageType::png, ImageType::heic}) {
            XmpMetadata xmp;
            xmp.setValue("exif:DateTimeOriginal", std::string("1987-06-14T12:00:00"));
            PropertyChanges changes;
            changes[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(std::string("1987:06:14 12:00:00"));
            (void)MetadataWriter::write(bytes, type, &xmp, changes);
            EXPECT_EQ(bytes, copy) << name << ": the " << imageTypeName(type) << " writer changed its input";
        }

        // A view of the same bytes, without a copy and without a closing zero, so readers have to
        // go by its length. `bytes` has to live as long as the view is used.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (auto xmp = XmpMetadata::fromBytes(text)) {
            xmp->setValue("exif:DateTimeOriginal", std::string("1987-06-14T12:00:00"));
            // Whatever is accepted must also survive a change: a packet that can be read but not
            // read again after writing would spoil the photo it goes into.
            EXPECT_TRUE(XmpMetadata::fromBytes(xmp->serialize()).has_value()) << name;
        }
        (void)Sidecar::date(text, kZone);
        expectStandardNamespaces(name);
        ++replayed;
    }
    // Guards against an empty folder, with which the loop would check nothing and the test would
    // still pass.
    EXPECT_GT(replayed, 0u);
}

} // namespace
} // namespace qm
