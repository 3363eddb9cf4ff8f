// Our JPEG segment reader and EXIF text-field reader against Exiv2, which
// read JPEG metadata before them, and the EXIF text-field editor checked
// with Exiv2 (every tag it was not asked to change decodes as before, maker
// notes included) and, where installed, with ExifTool's validation.

#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/Exiv2Reader.h"
#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/HeifMetadata.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PngChunks.h"

#include "ImageSourceFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

namespace qm {
namespace {

using namespace sourcefixtures;
namespace fs = std::filesystem;
using D = PropertyDictionary;

const fs::path kCorpus = QM_CORPUS_DIR;

bool hasExifTool() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

// --- TIFF structures built byte by byte ---------------------------------------

struct RawEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 2;
    std::uint32_t count = 0;
    Bytes value;                          // in the entry when 4 bytes or less, else in the value area
    std::optional<std::uint32_t> offset;  // a value offset written as it is (the value is not stored)
};

// A text entry: ASCII with its NUL unless told otherwise.
RawEntry textEntry(std::uint16_t tag, std::string_view text, std::uint16_t type = 2, bool nul = true)
{
    Bytes value(text.begin(), text.end());
    if (nul) value.push_back(0);
    return {tag, type, std::uint32_t(value.size()), value, {}};
}

// Header, IFD0, the Exif directory (when it has entries, with the pointer to
// it added to IFD0), then the values longer than four bytes.
class TiffBuilder {
public:
    explicit TiffBuilder(bool little) : little_(little) {}

    TiffBuilder& ifd0(RawEntry entry)
    {
        ifd0_.push_back(std::move(entry));
        return *this;
    }
    TiffBuilder& exif(RawEntry entry)
    {
        exif_.push_back(std::move(entry));
        return *this;
    }
    // A SHORT entry of one value.
    RawEntry number(std::uint16_t tag, std::uint16_t value) const
    {
        Bytes bytes = little_ ? Bytes{std::uint8_t(value), std::uint8_t(value >> 8)}
                              : Bytes{std::uint8_t(value >> 8), std::uint8_t(value)};
        return {tag, 3, 1, bytes, {}};
    }
    // Puts the Exif directory last, after the values, without the next
    // pointer that should end it (the block ends with its last entry).
    TiffBuilder& exifLastWithoutNextPointer()
    {
        exifLast_ = true;
        return *this;
    }

    Bytes build() const
    {
        std::vector<RawEntry> ifd0 = ifd0_;
        if (!exif_.empty()) ifd0.push_back({0x8769, 4, 1, Bytes(4), {}});  // aimed below
        const std::size_t ifd0Size = 2 + 12 * ifd0.size() + 4;
        const std::size_t exifSize = exif_.empty() ? 0 : 2 + 12 * exif_.size() + (exifLast_ ? 0 : 4);
        std::size_t dataAt = 8 + ifd0Size + (exifLast_ ? 0 : exifSize);
        Bytes data;
        auto place = [&](const RawEntry& e, std::size_t position, Bytes& out) {
            put16(out, position, e.tag);
            put16(out, position + 2, e.type);
            put32(out, position + 4, e.count);
            if (e.offset) {
                put32(out, position + 8, *e.offset);
            } else if (e.value.size() <= 4) {
                std::copy(e.value.begin(), e.value.end(), out.begin() + std::ptrdiff_t(position + 8));
            } else {
                if (data.size() % 2) data.push_back(0);
                put32(out, position + 8, std::uint32_t(dataAt + data.size()));
                data.insert(data.end(), e.value.begin(), e.value.end());
            }
        };
        Bytes out(8 + ifd0Size + (exifLast_ ? 0 : exifSize));
        out[0] = out[1] = little_ ? 'I' : 'M';
        put16(out, 2, 42);
        put32(out, 4, 8);
        put16(out, 8, std::uint16_t(ifd0.size()));
        for (std::size_t i = 0; i < ifd0.size(); ++i) place(ifd0[i], 10 + 12 * i, out);
        // IFD0's next pointer stays 0 (no IFD1).
        Bytes exifTable(exifSize);
        if (!exif_.empty()) {
            put16(exifTable, 0, std::uint16_t(exif_.size()));
            for (std::size_t i = 0; i < exif_.size(); ++i) place(exif_[i], 2 + 12 * i, exifTable);
        }
        if (exifLast_) {
            if (data.size() % 2) data.push_back(0);
            const std::size_t exifAt = out.size() + data.size();
            out.insert(out.end(), data.begin(), data.end());
            put32(out, 10 + 12 * (ifd0.size() - 1) + 8, std::uint32_t(exifAt));
            out.insert(out.end(), exifTable.begin(), exifTable.end());
        } else {
            const std::size_t exifAt = 8 + ifd0Size;
            if (!exif_.empty()) {
                put32(out, 10 + 12 * (ifd0.size() - 1) + 8, std::uint32_t(exifAt));
                std::copy(exifTable.begin(), exifTable.end(), out.begin() + std::ptrdiff_t(exifAt));
            }
            out.insert(out.end(), data.begin(), data.end());
        }
        return out;
    }

private:
    void put16(Bytes& out, std::size_t at, std::uint16_t v) const
    {
        out[at + (little_ ? 0 : 1)] = std::uint8_t(v);
        out[at + (little_ ? 1 : 0)] = std::uint8_t(v >> 8);
    }
    void put32(Bytes& out, std::size_t at, std::uint32_t v) const
    {
        for (int k = 0; k < 4; ++k) out[at + std::size_t(little_ ? k : 3 - k)] = std::uint8_t(v >> (8 * k));
    }

    bool little_;
    bool exifLast_ = false;
    std::vector<RawEntry> ifd0_;
    std::vector<RawEntry> exif_;
};

// The ten text fields written by Exiv2, with a few other tags around them.
Bytes exiv2Block(Exiv2::ByteOrder order)
{
    return exifBlock(
        {
            {"Exif.Image.ImageDescription", "Grandma's garden"},
            {"Exif.Image.Make", "Scanmaker"},
            {"Exif.Image.Model", "SM-1200 Pro"},
            {"Exif.Image.Software", "Scan Utility 2.1"},
            {"Exif.Image.DateTime", "2005:06:07 08:09:10"},
            {"Exif.Image.Orientation", "1"},
            {"Exif.Image.XResolution", "300/1"},
            {"Exif.Photo.DateTimeOriginal", "2003:07:14 18:22:05"},
            {"Exif.Photo.DateTimeDigitized", "2004:01:02 03:04:05"},
            {"Exif.Photo.OffsetTime", "+01:00"},
            {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
            {"Exif.Photo.OffsetTimeDigitized", "-05:00"},
            {"Exif.Photo.ExifVersion", "48 50 51 50"},
            {"Exif.Photo.UserComment", "charset=Ascii Box 3"},
        },
        order);
}

// --- JPEG files put together segment by segment ---------------------------------

Bytes segment(std::uint8_t marker, std::string_view signature, std::span<const std::uint8_t> payload)
{
    const std::size_t length = 2 + signature.size() + payload.size();
    Bytes out = {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes exifSegment(const Bytes& tiff) { return segment(jpeg::kApp1, jpeg::kExifSignature, tiff); }

Bytes xmpSegment(std::string_view packet)
{
    return segment(jpeg::kApp1, jpeg::kXmpSignature,
                   std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
}

Bytes photoshopSegment(std::span<const std::uint8_t> part) { return segment(jpeg::kApp13, jpeg::kPhotoshopSignature, part); }

// An IPTC dataset of record 2.
Bytes iptcDataset(std::uint8_t dataset, std::string_view value)
{
    Bytes out = {0x1C, 2, dataset, std::uint8_t(value.size() >> 8), std::uint8_t(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A Photoshop resource block holding one IPTC resource.
Bytes photoshopIptc(const Bytes& iptc)
{
    Bytes out = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};  // type, id, empty name (padded)
    appendU32(out, std::uint32_t(iptc.size()));
    out.insert(out.end(), iptc.begin(), iptc.end());
    if (iptc.size() % 2) out.push_back(0);
    return out;
}

// A libjpeg file cut into its start-of-image marker, its header segments
// and everything from its start of scan on.
struct JpegParts {
    std::vector<Bytes> header;
    Bytes scan;
};

const JpegParts& baseJpeg()
{
    static const JpegParts parts = [] {
        const Bytes file = jpegBytes(48, 32);
        JpegParts p;
        std::size_t at = 2;
        while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != jpeg::kStartOfScan) {
            const std::size_t size = 2 + ((std::size_t(file[at + 2]) << 8) | file[at + 3]);
            p.header.emplace_back(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + size));
            at += size;
        }
        p.scan.assign(file.begin() + std::ptrdiff_t(at), file.end());
        return p;
    }();
    return parts;
}

// Start of image, `front` (segments or any bytes), libjpeg's header segments
// (its frame header only `withFrame`), the scan.
Bytes jpegWith(const std::vector<Bytes>& front, bool withFrame = true)
{
    Bytes out = {0xFF, 0xD8};
    for (const auto& piece : front) out.insert(out.end(), piece.begin(), piece.end());
    for (const auto& s : baseJpeg().header) {
        if (!withFrame && s[1] == 0xC0) continue;
        out.insert(out.end(), s.begin(), s.end());
    }
    out.insert(out.end(), baseJpeg().scan.begin(), baseJpeg().scan.end());
    return out;
}

// --- What a reader gives, as one text for readable differences ---------------------

std::string describe(const ImageProperties& properties, const std::optional<std::string>& xmp)
{
    static const std::map<D, const char*> names = {{D::exif, "exif"}, {D::tiff, "tiff"}, {D::iptc, "iptc"}, {D::png, "png"}};
    std::ostringstream out;
    out << properties.pixelWidth << "x" << properties.pixelHeight << "\n";
    for (const auto& [dictionary, values] : properties.dictionaries)
        for (const auto& [key, value] : values) {
            out << names.at(dictionary) << ":" << key << " = ";
            if (const auto* text = std::get_if<std::string>(&value))
                out << "\"" << *text << "\"";
            else
                for (const auto& item : std::get<std::vector<std::string>>(value)) out << "[" << item << "]";
            out << "\n";
        }
    out << "xmp: " << (xmp ? "\"" + *xmp + "\"" : std::string("(none)")) << "\n";
    return out.str();
}

// Exiv2 gives a JPEG's XMP packet as it parsed it and wrote it out again
// (compact, and UTF-8 whatever the file's encoding) when the packet holds
// anything, and otherwise the bytes as they are; ours gives the bytes as
// embedded. The same rewriting of our packet makes the two comparable.
std::optional<std::string> rewrittenAsExiv2Does(const std::optional<std::string>& packet)
{
    if (!packet) return std::nullopt;
    auto lock = lockExiv2();
    XmpNamespaceGuard namespaces;
    try {
        Exiv2::XmpData xmp;
        if (Exiv2::XmpParser::decode(xmp, *packet) != 0 || xmp.count() == 0) return packet;
        std::string rewritten;
        if (Exiv2::XmpParser::encode(rewritten, xmp,
                                     Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitAllFormatting)
            != 0)
            return packet;
        return rewritten;
    } catch (const std::exception&) {
        return packet;
    }
}

// A failure reads "error": the two readers word their reasons differently.
std::string describe(const std::expected<ImageSource, ReadError>& source)
{
    if (!source) return "error";
    return describe(source->properties(), rewrittenAsExiv2Does(source->embeddedXmpPacket()));
}

// Exiv2's reading of a JPEG, in the terms of an image source: a file without
// a frame size is no readable picture.
std::string describeExiv2(std::span<const std::uint8_t> bytes)
{
    auto read = exiv2::readContainer(bytes);
    if (!read || read->properties.pixelWidth < 1) return "error";
    return describe(read->properties, read->xmpPacket);
}

// --- Differential reading ---------------------------------------------------------------

struct ReadCase {
    std::string name;
    Bytes file;
    // Set where our reader legitimately differs from Exiv2: what ours gives
    // instead (the comment at the case says why).
    std::optional<std::string> ours = std::nullopt;
};

std::string packet(const std::string& description)
{
    return xmpPacket("   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + description
                     + "</rdf:li></rdf:Alt></dc:description>\n");
}

std::vector<ReadCase> readCases()
{
    std::vector<ReadCase> cases;
    for (const char* name : {"et-Canon.jpg", "et-ExifTool.jpg", "et-XMP.jpg", "x2-DSC_3079.jpg"})
        if (fs::exists(kCorpus / name)) cases.push_back({name, readBytes(kCorpus / name)});

    const Bytes big = exiv2Block(Exiv2::bigEndian);
    const Bytes little = exiv2Block(Exiv2::littleEndian);
    cases.push_back({"no metadata", jpegWith({})});
    cases.push_back({"big-endian EXIF", jpegWith({exifSegment(big)})});
    cases.push_back({"little-endian EXIF", jpegWith({exifSegment(little)})});

    cases.push_back({"Latin-1 description", jpegWith({exifSegment(TiffBuilder(true)
                                                                      .ifd0(textEntry(0x010e, "Caf\xE9 \xE0 Paris, \xE9t\xE9 1962"))
                                                                      .ifd0(textEntry(0x010f, "Scanmaker"))
                                                                      .build())})});
    cases.push_back({"UTF-8 description", jpegWith({exifSegment(TiffBuilder(false)
                                                                    .ifd0(textEntry(0x010e, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"))
                                                                    .build())})});
    // Text tags stored as UNDEFINED and as BYTE; a date stored as SHORT is no text.
    {
        TiffBuilder b(false);
        b.ifd0(textEntry(0x0131, "Scan Utility", 1)).ifd0(b.number(0x0132, 1987));
        b.exif(textEntry(0x9003, "1987:06:14 10:00:00", 7)).exif(textEntry(0x9011, "+02:00", 7));
        cases.push_back({"text as UNDEFINED and BYTE", jpegWith({exifSegment(b.build())})});
    }
    cases.push_back({"duplicated tags", jpegWith({exifSegment(TiffBuilder(true)
                                                                  .ifd0(textEntry(0x010f, "First"))
                                                                  .ifd0(textEntry(0x010f, "Second"))
                                                                  .exif(textEntry(0x9003, "1987:06:14 10:00:00"))
                                                                  .exif(textEntry(0x9003, "1999:12:31 23:59:59"))
                                                                  .build())})});
    cases.push_back({"text without its NUL, text cut short by a NUL",
                     jpegWith({exifSegment(TiffBuilder(false)
                                               .ifd0(textEntry(0x0110, "Model without NUL", 2, false))
                                               .ifd0(textEntry(0x010e, std::string_view("Cut\0here", 8)))
                                               .build())})});
    cases.push_back({"empty text and a count of zero",
                     jpegWith({exifSegment(TiffBuilder(false)
                                               .ifd0(textEntry(0x010e, ""))
                                               .ifd0({0x0131, 2, 0, {}, {}})
                                               .exif(textEntry(0x9003, "1987:06:14 10:00:00"))
                                               .build())})});
    // Values whose offset points past the block, or that run past its end:
    // Exiv2 keeps the tag with an empty value, which reads as an empty text;
    // ours passes the tag over. Either way no date comes from it.
    cases.push_back({"value offsets out of bounds",
                     jpegWith({exifSegment(TiffBuilder(true)
                                               .ifd0({0x0132, 2, 20, {}, 0x7FFFFFF0})
                                               .ifd0({0x010e, 2, 64, {}, 40})
                                               .ifd0(textEntry(0x010f, "Scanmaker"))
                                               .build())}),
                     "48x32\ntiff:Make = \"Scanmaker\"\nxmp: (none)\n"});
    // An Exif directory at the very end of the block without its next
    // pointer: both read its entries.
    {
        TiffBuilder b(false);
        b.ifd0(textEntry(0x010f, "Scanmaker")).exif(textEntry(0x9011, "+02:00")).exifLastWithoutNextPointer();
        cases.push_back({"Exif directory without a next pointer", jpegWith({exifSegment(b.build())})});
    }
    // An EXIF block that is no TIFF structure, or whose IFD0 lies past its
    // end: Exiv2 refuses the whole file ("This does not look like a TIFF
    // image"); ours reads the picture without EXIF values, as it does a file
    // without EXIF.
    cases.push_back({"bad TIFF header", jpegWith({exifSegment(toBytes("XX*\0\0\0\0\x08garbage")), xmpSegment(packet("Kept"))}),
                     "48x32\nxmp: \"" + *rewrittenAsExiv2Does(packet("Kept")) + "\"\n"});
    cases.push_back({"IFD0 out of bounds", jpegWith({exifSegment(toBytes(std::string("MM\0*\0\0\x10\0", 8)))}),
                     "48x32\nxmp: (none)\n"});
    cases.push_back({"empty EXIF segment", jpegWith({exifSegment({})})});

    // Two EXIF segments: the first counts.
    cases.push_back({"two EXIF segments",
                     jpegWith({exifSegment(TiffBuilder(false).ifd0(textEntry(0x010f, "First")).build()),
                               exifSegment(TiffBuilder(false)
                                               .ifd0(textEntry(0x010f, "Second"))
                                               .ifd0(textEntry(0x0110, "Only in the second"))
                                               .build())})});
    cases.push_back({"XMP before EXIF", jpegWith({xmpSegment(packet("Summer 1987")), exifSegment(big)})});
    cases.push_back({"two XMP segments",
                     jpegWith({xmpSegment(packet("First")), exifSegment(little), xmpSegment(packet("Second"))})});

    // IPTC in a Photoshop resource block split over two APP13 segments,
    // then an unrelated APP13 with the signature.
    {
        Bytes iptc = iptcDataset(55, "19920815");
        for (Bytes d : {iptcDataset(60, "102030+0200"), iptcDataset(25, "Summer"), iptcDataset(25, "Lake"),
                        iptcDataset(120, std::string(300, 'c'))})
            iptc.insert(iptc.end(), d.begin(), d.end());
        const Bytes resources = photoshopIptc(iptc);
        const std::size_t half = resources.size() / 2;
        cases.push_back({"IPTC over two APP13 segments",
                         jpegWith({photoshopSegment(std::span(resources).first(half)),
                                   photoshopSegment(std::span(resources).subspan(half)), exifSegment(big)})});
        const Bytes other = photoshopIptc(iptcDataset(120, "Not this one"));
        cases.push_back({"IPTC in one APP13 segment, another after it",
                         jpegWith({photoshopSegment(resources), photoshopSegment(other)})});
    }

    // Bytes that are no marker between segments, and fill bytes before markers.
    cases.push_back({"fill bytes and garbage between segments",
                     jpegWith({exifSegment(big), toBytes("garbage\x01\x02"), {0xFF, 0xFF, 0xFF}, exifSegment(little),
                               toBytes("more"), {0xFF, 0xFF}, xmpSegment(packet("After garbage")), {0x00, 0x00}})});
    // Garbage right after the start-of-image marker: Exiv2 takes any file
    // that starts FF D8 for a JPEG; ours wants the FF of a marker to follow
    // (every JPEG writer puts one there), so it is no picture of a known type.
    cases.push_back({"garbage right after the start of image", jpegWith({toBytes("garbage"), exifSegment(big)}), "error"});
    // A restart marker, which stands alone, among the header segments.
    cases.push_back({"stand-alone marker", jpegWith({{0xFF, 0xD0}, exifSegment(little)})});

    cases.push_back({"no frame header before the scan", jpegWith({exifSegment(big)}, false)});
    {
        const Bytes whole = jpegWith({exifSegment(big), xmpSegment(packet("Cut"))});
        cases.push_back({"truncated inside the EXIF segment", Bytes(whole.begin(), whole.begin() + 2 + 4 + 6 + 40)});
        cases.push_back({"truncated inside a length", Bytes(whole.begin(), whole.begin() + 2 + 3)});
        cases.push_back({"truncated inside the scan", Bytes(whole.begin(), whole.end() - 100)});
        // Header segments, frame header included, and then nothing: Exiv2
        // reads what it found (and warns); ours finds no picture data and
        // gives an error, which a file without its scan deserves.
        const std::size_t scanAt = whole.size() - baseJpeg().scan.size();
        cases.push_back({"ends before the scan", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(scanAt)), "error"});
    }
    // An XMP segment with its signature only: Exiv2 gives no packet, ours an
    // empty one (which holds no XMP, and which the writer replaces like any
    // other).
    cases.push_back({"empty XMP segment", jpegWith({xmpSegment(""), exifSegment(TiffBuilder(true).ifd0(textEntry(0x010f, "Scanmaker")).build())}),
                     "48x32\ntiff:Make = \"Scanmaker\"\nxmp: \"\"\n"});

    // Header segments beyond the 64 KB that the file reader reads at a time.
    {
        const std::string large = packet(std::string(60000, 'x'));
        TiffBuilder b(true);
        b.ifd0(textEntry(0x010e, std::string(30000, 'd'))).ifd0(textEntry(0x010f, "Scanmaker"));
        b.exif(textEntry(0x9003, "1987:06:14 10:00:00"));
        cases.push_back({"90 KB of header segments", jpegWith({xmpSegment(large), exifSegment(b.build())})});
    }
    return cases;
}

// Our JPEG reading (the segment reader, the EXIF text fields, IPTC through
// Exiv2) gives what Exiv2's reading of the whole file gives, from bytes and
// from a file; a file one of them cannot read, the other cannot read either.
TEST(JpegSegmentsReading, AgreesWithExiv2)
{
    ScratchFolder folder;
    int index = 0;
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        const auto ours = ImageSource::fromBytes(c.file);
        const std::string theirs = describeExiv2(c.file);
        if (c.ours) {
            EXPECT_NE(describe(ours), theirs) << "no longer differs from Exiv2";
            EXPECT_EQ(describe(ours), *c.ours);
        } else {
            EXPECT_EQ(describe(ours), theirs);
        }
        if (!ours) {
            EXPECT_FALSE(ours.error().message.empty());
        } else {
            EXPECT_EQ(ours->embeddedXmpPacket(), jpeg::readMetadata(std::span<const std::uint8_t>(c.file))->xmp)
                << "the packet is not given as embedded";
        }

        const fs::path path = folder / ("case-" + std::to_string(index++) + ".jpg");
        writeBytes(path, c.file);
        EXPECT_EQ(describe(ImageSource::open(path)), describe(ours)) << "the file reader differs";
        const auto segmentsFromFile = jpeg::readMetadata(path);
        const auto segmentsFromBytes = jpeg::readMetadata(std::span<const std::uint8_t>(c.file));
        ASSERT_EQ(segmentsFromFile.has_value(), segmentsFromBytes.has_value());
        if (segmentsFromBytes) {
            EXPECT_EQ(segmentsFromFile->exif, segmentsFromBytes->exif);
            EXPECT_EQ(segmentsFromFile->xmp, segmentsFromBytes->xmp);
            EXPECT_EQ(segmentsFromFile->photoshop, segmentsFromBytes->photoshop);
        } else {
            EXPECT_EQ(segmentsFromFile.error(), segmentsFromBytes.error());
        }
    }
}

// A stream the reader cannot read is malformed, with the reason, from bytes
// and from a file alike; a path with nothing there is notFound.
TEST(JpegSegmentsReading, FailuresSayTheirKind)
{
    const Bytes plain = jpegWith({exifSegment(exiv2Block(Exiv2::bigEndian))});
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "not a JPEG file"},
        {"no start of image", Bytes(plain.begin() + 2, plain.end()), "not a JPEG file"},
        {"truncated inside a segment", Bytes(plain.begin(), plain.begin() + 40), "the file ends inside a JPEG segment"},
        {"a segment length below 2", jpegWith({{0xFF, 0xE1, 0x00, 0x01}}), "a JPEG segment has a wrong length"},
        {"no marker after the header", Bytes{0xFF, 0xD8, 0x00}, "the file ends before the picture data"},
    };
    ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadError expected{ReadError::Code::malformed, c.message};
        const auto fromBytes = jpeg::readMetadata(std::span<const std::uint8_t>(c.bytes));
        ASSERT_FALSE(fromBytes);
        EXPECT_EQ(fromBytes.error(), expected);
        writeBytes(folder / "case.jpg", c.bytes);
        const auto fromFile = jpeg::readMetadata(folder / "case.jpg");
        ASSERT_FALSE(fromFile);
        EXPECT_EQ(fromFile.error(), expected);
    }
    const auto missing = jpeg::readMetadata(folder / "missing.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (ReadError{ReadError::Code::notFound, "file could not be opened"}));
}

// The strict walk that the writer uses: every segment up to the scan, or
// nothing for a stream it should not take apart.
TEST(JpegSegmentsLayout, ListsSegmentsOfWellFormedStreamsOnly)
{
    const Bytes exif = exifSegment(exiv2Block(Exiv2::bigEndian));
    const Bytes plain = jpegWith({exif});
    const auto layout = jpeg::layout(plain);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->segments.size(), 1 + baseJpeg().header.size());
    EXPECT_EQ(layout->segments[0].marker, jpeg::kApp1);
    EXPECT_EQ(layout->segments[0].offset, 2u);
    EXPECT_EQ(layout->segments[0].size, exif.size());
    EXPECT_EQ(layout->scan, plain.size() - baseJpeg().scan.size());
    std::size_t at = 2;
    for (const auto& s : layout->segments) {
        EXPECT_EQ(s.offset, at);
        at = s.offset + s.size;
    }

    // Fill bytes before a marker belong to no segment; the segment starts at
    // the 0xFF right before its marker.
    const Bytes filled = jpegWith({{0xFF, 0xFF}, exif});
    const auto withFill = jpeg::layout(filled);
    ASSERT_TRUE(withFill);
    EXPECT_EQ(withFill->segments[0].offset, 4u);

    // Stray bytes between segments and a 0xFF 0x00 pair are passed over as
    // libjpeg passes over them, and stay outside every segment.
    const Bytes stray = jpegWith({toBytes("xx"), {0xFF, 0x00}, exif});
    const auto withStray = jpeg::layout(stray);
    ASSERT_TRUE(withStray);
    EXPECT_EQ(withStray->segments[0].offset, 6u);
    EXPECT_EQ(withStray->segments.size(), layout->segments.size());

    const struct {
        const char* name;
        Bytes bytes;
    } refused[] = {
        {"an end of image before the scan", jpegWith({{0xFF, 0xD9}, exif})},
        {"no start of image", Bytes(plain.begin() + 2, plain.end())},
        {"truncated inside a segment", Bytes(plain.begin(), plain.begin() + 40)},
        {"no scan", Bytes(plain.begin(), plain.begin() + std::ptrdiff_t(layout->scan))},
        {"a second start of image", jpegWith({{0xFF, 0xD8}, exif})},
        {"a segment length below 2", jpegWith({{0xFF, 0xE1, 0x00, 0x01}})},
        {"empty", {}},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(jpeg::layout(c.bytes)) << c.name;
    }
}

// --- Editing ------------------------------------------------------------------------------

struct BlockCase {
    std::string name;
    Bytes block;
    bool fromCorpus = false;
};

std::vector<BlockCase> editableBlocks()
{
    std::vector<BlockCase> blocks;
    if (fs::is_directory(kCorpus)) {
        for (const auto& entry : fs::directory_iterator(kCorpus)) {
            const fs::path path = entry.path();
            std::string extension = path.extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
            std::optional<Bytes> exif;
            if (extension == ".jpg") {
                if (auto read = jpeg::readMetadata(path)) exif = read->exif;
            } else if (extension == ".heic") {
                if (auto read = heif::readHeifMetadata(path)) exif = read->exif;
            } else if (extension == ".png") {
                if (auto read = readPngMetadata(path)) exif = read->exif;
            }
            if (exif && !exif->empty()) blocks.push_back({path.filename().string(), *exif, true});
        }
        std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    }
    blocks.push_back({"Exiv2 big-endian", exiv2Block(Exiv2::bigEndian)});
    blocks.push_back({"Exiv2 little-endian", exiv2Block(Exiv2::littleEndian)});
    {
        TiffBuilder b(true);
        b.ifd0(textEntry(0x010f, "Scanmaker")).ifd0(b.number(0x0112, 1)).ifd0(textEntry(0x0132, "2005:06:07 08:09:10"));
        blocks.push_back({"IFD0 only", b.build()});
    }
    {
        // A date stored as UNDEFINED, a repeated tag, a text without NUL,
        // values inside their entries.
        TiffBuilder b(false);
        b.ifd0(textEntry(0x010f, "Ab")).ifd0(textEntry(0x0110, "Model without NUL", 2, false)).ifd0(b.number(0x0112, 6));
        b.exif(textEntry(0x9003, "1987:06:14 10:00:00", 7))
            .exif(textEntry(0x9004, "1987:06:14 10:00:00"))
            .exif(textEntry(0x9004, "1999:01:01 00:00:00"))
            .exif(b.number(0xa001, 1));
        blocks.push_back({"odd entries", b.build()});
    }
    {
        TiffBuilder b(true);
        b.ifd0(textEntry(0x010f, "Scanmaker")).ifd0(b.number(0x0112, 1));
        b.exif(textEntry(0x9011, "+02:00")).exif(b.number(0xa001, 1)).exifLastWithoutNextPointer();
        blocks.push_back({"Exif directory without a next pointer", b.build()});
    }
    return blocks;
}

// What the change sets below are built from: the exiv2 key of each text
// field ("Exif.Photo.DateTimeOriginal", ...).
std::string exiv2Key(const exif::TextField& field)
{
    return Exiv2::ExifKey(field.tag, field.dictionary == D::exif ? "Photo" : "Image").key();
}

std::optional<std::string> currentText(const ImageProperties& current, const exif::TextField& field)
{
    const std::string* text = current.text(field.dictionary, field.property);
    return text ? std::optional(*text) : std::nullopt;
}

bool isDate(const exif::TextField& field) { return std::string_view(field.property).find("Date") != std::string_view::npos; }
bool isOffset(const exif::TextField& field) { return std::string_view(field.property).starts_with("Offset"); }

// A different text of the same length. Make keeps its first word: Exiv2
// picks the decoder of the maker note by it, and a maker note decoded
// differently would hide what the comparison is after.
std::string sameLength(const exif::TextField& field, const std::string& old)
{
    // Dates and offsets stay valid ones (ExifTool checks them).
    for (const char* valid : {"1987:06:14 10:00:00", "1988:07:15 11:01:01", "+05:30", "-03:00"})
        if ((isDate(field) || isOffset(field)) && old.size() == std::strlen(valid) && old != valid) return valid;
    std::string text = old;
    std::size_t from = 0;
    if (std::string_view(field.property) == "Make") {
        from = text.find(' ');
        if (from == std::string::npos) return text;
    }
    for (std::size_t i = from; i < text.size(); ++i) {
        char& c = text[i];
        if (c >= '0' && c <= '9') c = c == '9' ? '0' : char(c + 1);
        else if (c >= 'a' && c <= 'z') c = c == 'z' ? 'a' : char(c + 1);
        else if (c >= 'A' && c <= 'Z') c = c == 'Z' ? 'A' : char(c + 1);
    }
    return text;
}

std::string longer(const exif::TextField& field, const std::optional<std::string>& old)
{
    if (isDate(field)) return "1987:06:14 10:00:00";
    if (isOffset(field)) return "+05:30";
    return (old && !old->empty() ? *old : std::string("Quillmere")) + " (Summer 1987, lake cabin)";
}

struct EditCase {
    const char* name;
    // The changes for a block whose text fields read `current`.
    std::function<PropertyChanges(const ImageProperties& current)> changes;
    // Whether the block keeps its size when every named tag has one ASCII
    // value long enough for the new text.
    bool inPlaceWhenItFits = false;
};

const std::vector<EditCase>& editCases()
{
    static const std::vector<EditCase> cases = {
        {"every field that is there, same length",
         [](const ImageProperties& current) {
             PropertyChanges changes;
             for (const auto& field : exif::textFields())
                 if (auto old = currentText(current, field))
                     changes[field.dictionary][field.property] = PropertyValue(sameLength(field, *old));
             return changes;
         },
         true},
        {"all ten fields, longer texts",
         [](const ImageProperties& current) {
             PropertyChanges changes;
             for (const auto& field : exif::textFields())
                 changes[field.dictionary][field.property] = PropertyValue(longer(field, currentText(current, field)));
             return changes;
         }},
        {"shorter texts",
         [](const ImageProperties&) {
             PropertyChanges changes;
             changes[D::tiff]["ImageDescription"] = PropertyValue(std::string("Hi"));
             changes[D::tiff]["Software"] = PropertyValue(std::string("Q"));
             return changes;
         },
         true},
        {"the three offsets",
         [](const ImageProperties&) {
             PropertyChanges changes;
             changes[D::exif]["OffsetTime"] = PropertyValue(std::string("+01:00"));
             changes[D::exif]["OffsetTimeOriginal"] = PropertyValue(std::string("+02:00"));
             changes[D::exif]["OffsetTimeDigitized"] = PropertyValue(std::string("-03:30"));
             return changes;
         },
         true},
        {"one removal",
         [](const ImageProperties&) {
             PropertyChanges changes;
             changes[D::exif]["DateTimeOriginal"] = std::nullopt;
             return changes;
         }},
        {"everything removed",
         [](const ImageProperties&) {
             PropertyChanges changes;
             for (const auto& field : exif::textFields()) changes[field.dictionary][field.property] = std::nullopt;
             return changes;
         }},
        {"a UTF-8 caption and a date",
         [](const ImageProperties&) {
             PropertyChanges changes;
             changes[D::tiff]["ImageDescription"] =
                 PropertyValue(std::string("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 Sommer \xE2\x80\x99" "87"));
             changes[D::exif]["DateTimeOriginal"] = PropertyValue(std::string("1987:06:14 10:00:00"));
             // Other dictionaries' changes are none of the editor's business.
             changes[D::iptc]["Caption/Abstract"] = PropertyValue(std::string("Not in EXIF"));
             return changes;
         }},
    };
    return cases;
}

// One tag as Exiv2 decodes it.
struct DecodedTag {
    std::string key;
    int type = 0;
    long count = 0;
    Bytes value;
    auto operator<=>(const DecodedTag&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DecodedTag& tag)
{
    out << tag.key << " type " << tag.type << " count " << tag.count << " [";
    for (std::size_t i = 0; i < std::min<std::size_t>(tag.value.size(), 24); ++i) out << int(tag.value[i]) << " ";
    return out << (tag.value.size() > 24 ? "...]" : "]");
}

std::vector<DecodedTag> decodeWithExiv2(const Bytes& block)
{
    auto lock = lockExiv2();
    std::vector<DecodedTag> tags;
    try {
        Exiv2::ExifData exif;
        const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(exif, block.data(), std::uint32_t(block.size()));
        EXPECT_NE(order, Exiv2::invalidByteOrder);
        for (const auto& datum : exif) {
            DecodedTag tag{datum.key(), int(datum.typeId()), datum.count(), Bytes(std::size_t(datum.size()))};
            if (!tag.value.empty()) datum.copy(tag.value.data(), order);
            tags.push_back(std::move(tag));
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Exiv2 cannot decode the block: " << e.what();
    }
    return tags;
}

std::vector<DecodedTag> tagsWithKey(const std::vector<DecodedTag>& tags, const std::string& key)
{
    std::vector<DecodedTag> found;
    std::copy_if(tags.begin(), tags.end(), std::back_inserter(found), [&](const auto& t) { return t.key == key; });
    return found;
}

// The tags that an edit must leave as they were: all but the named ones and
// the pointer to the Exif directory, which moves when the directory does.
std::vector<DecodedTag> untouched(std::vector<DecodedTag> tags, const std::set<std::string>& named)
{
    std::erase_if(tags, [&](const auto& t) { return named.count(t.key) || t.key == "Exif.Image.ExifTag"; });
    std::sort(tags.begin(), tags.end());
    return tags;
}

// Where Exiv2 found the maker note it decoded, from the start of the block.
std::optional<std::size_t> makerNoteOffset(const Bytes& block)
{
    auto lock = lockExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, block.data(), std::uint32_t(block.size()));
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset"));
        if (it != exif.end()) return std::size_t(it->toLong());
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Tags of IFD0, IFD1 and the Exif, GPS and interoperability directories,
// as opposed to maker note tags.
bool isStandardGroup(const std::string& key)
{
    for (const char* prefix : {"Exif.Image.", "Exif.Photo.", "Exif.Thumbnail.", "Exif.Iop.", "Exif.GPSInfo."})
        if (key.starts_with(prefix)) return true;
    return false;
}

ImageProperties textFieldsOf(const Bytes& block)
{
    ImageProperties properties;
    EXPECT_TRUE(exif::readTextFields(block, properties));
    return properties;
}

// Whether every named tag that is set has one ASCII value at least one
// byte longer than its new text (what the editor overwrites in place).
bool fitsInPlace(const std::vector<DecodedTag>& before, const PropertyChanges& changes)
{
    for (const auto& field : exif::textFields()) {
        const PropertyChange* change = nullptr;
        if (auto d = changes.find(field.dictionary); d != changes.end())
            if (auto c = d->second.find(field.property); c != d->second.end()) change = &c->second;
        if (!change) continue;
        if (!*change) return false;
        const auto tags = tagsWithKey(before, exiv2Key(field));
        if (tags.size() != 1 || tags[0].type != Exiv2::asciiString
            || std::size_t(tags[0].count) <= std::get<std::string>(**change).size())
            return false;
    }
    return true;
}

// Applies the change to the block and checks it against Exiv2's decoding of
// the block before and after; gives the edited block.
std::optional<Bytes> checkEdit(const BlockCase& block, const EditCase& edit)
{
    const ImageProperties current = textFieldsOf(block.block);
    const PropertyChanges changes = edit.changes(current);
    const std::vector<DecodedTag> before = decodeWithExiv2(block.block);

    std::set<std::string> named;
    for (const auto& field : exif::textFields()) {
        if (auto d = changes.find(field.dictionary); d != changes.end() && d->second.count(field.property))
            named.insert(exiv2Key(field));
    }
    const bool onlyNamedTags = std::all_of(before.begin(), before.end(), [&](const auto& t) {
        return named.count(t.key) || t.key == "Exif.Image.ExifTag";
    });

    const auto result = exif::editTextFields(block.block, changes);
    if (edit.name == std::string("everything removed") && onlyNamedTags) {
        // Nothing but the pointer to the Exif directory would be left.
        EXPECT_FALSE(result.has_value());
        return std::nullopt;
    }
    if (!result) {
        ADD_FAILURE() << "refused: " << result.error().reason;
        return std::nullopt;
    }
    if (!*result) {
        ADD_FAILURE() << "no block left";
        return std::nullopt;
    }
    const Bytes& after = **result;
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 4), Bytes(block.block.begin(), block.block.begin() + 4));
    // Bytes go only from a dead end of the block (old directories and values
    // that nothing uses any more); everything that stays is checked below.
    if (edit.inPlaceWhenItFits && fitsInPlace(before, changes)) {
        EXPECT_EQ(after.size(), block.block.size()) << "not in place";
    }

    // Every other tag decodes as before: same key, type, count and bytes.
    const std::vector<DecodedTag> decoded = decodeWithExiv2(after);
    auto keptBefore = untouched(before, named);
    auto keptAfter = untouched(decoded, named);
    if (named.count("Exif.Image.Make") && makerNoteOffset(block.block) && !makerNoteOffset(after)) {
        // Exiv2 picks the maker note's decoder by Make: without it, the
        // maker note decodes as plain bytes. Those bytes must be where the
        // maker note was, as it was.
        const std::size_t offset = *makerNoteOffset(block.block);
        const auto raw = tagsWithKey(decoded, "Exif.Photo.MakerNote");  // compared below too
        EXPECT_EQ(raw.size(), 1u);
        if (raw.size() == 1) {
            EXPECT_LE(offset + raw[0].value.size(), block.block.size());
            EXPECT_TRUE(offset + raw[0].value.size() <= block.block.size()
                        && std::equal(raw[0].value.begin(), raw[0].value.end(),
                                      block.block.begin() + std::ptrdiff_t(offset)))
                << "the maker note moved or changed";
        }
        std::erase_if(keptBefore, [](const auto& t) { return !isStandardGroup(t.key); });
        std::erase_if(keptAfter, [](const auto& t) { return !isStandardGroup(t.key); });
    }
    EXPECT_EQ(keptAfter.size(), keptBefore.size());
    for (std::size_t i = 0; i < std::min(keptAfter.size(), keptBefore.size()); ++i)
        if (keptAfter[i] != keptBefore[i]) {
            ADD_FAILURE() << "changed: " << keptBefore[i] << "\n     now: " << keptAfter[i];
            break;
        }
    const bool hadExifDirectory = !tagsWithKey(before, "Exif.Image.ExifTag").empty();
    const bool setsExifField = changes.count(D::exif) && std::any_of(changes.at(D::exif).begin(), changes.at(D::exif).end(),
                                                                      [](const auto& c) { return c.second.has_value(); });
    EXPECT_EQ(tagsWithKey(decoded, "Exif.Image.ExifTag").size(), hadExifDirectory || setsExifField ? 1u : 0u);

    // Every named tag has its new value, or is gone; our reader agrees.
    const ImageProperties read = textFieldsOf(after);
    for (const auto& field : exif::textFields()) {
        SCOPED_TRACE(field.property);
        const auto tags = tagsWithKey(decoded, exiv2Key(field));
        const std::optional<std::string> readBack = currentText(read, field);
        if (!named.count(exiv2Key(field))) {
            EXPECT_EQ(readBack, currentText(current, field));
            continue;
        }
        const PropertyChange& change = changes.at(field.dictionary).at(field.property);
        if (!change) {
            EXPECT_TRUE(tags.empty());
            EXPECT_FALSE(readBack);
            continue;
        }
        const std::string& text = std::get<std::string>(*change);
        if (tags.size() != 1 || tags[0].value.size() <= text.size()) {
            ADD_FAILURE() << tags.size() << " tags, or a value too short for \"" << text << "\"";
            continue;
        }
        EXPECT_EQ(tags[0].type, Exiv2::asciiString);
        EXPECT_EQ(std::string(tags[0].value.begin(), tags[0].value.begin() + std::ptrdiff_t(text.size())), text);
        EXPECT_TRUE(std::all_of(tags[0].value.begin() + std::ptrdiff_t(text.size()), tags[0].value.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "the rest of the slot is not cleared";
        EXPECT_EQ(readBack, text);
    }
    return after;
}

TEST(ExifBlockEditing, ChangesTheNamedTagsAndNoOtherByte)
{
    const auto blocks = editableBlocks();
    EXPECT_GE(blocks.size(), 4u);
    for (const BlockCase& block : blocks)
        for (const EditCase& edit : editCases()) {
            SCOPED_TRACE(block.name + ": " + edit.name);
            (void)checkEdit(block, edit);
        }
}

// ExifTool's validation of a JPEG carrying the block finds nothing new after
// an edit of a real camera's or phone's block.
TEST(ExifBlockEditing, EditedCorpusBlocksRaiseNoNewExifToolWarnings)
{
    if (!hasExifTool()) GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder folder;
    // File -> (block, what it shows).
    std::map<fs::path, std::string> files;
    std::map<fs::path, fs::path> originalOf;
    for (const BlockCase& block : editableBlocks()) {
        if (!block.fromCorpus || block.block.size() + 6 > jpeg::kMaxPayload) continue;
        const fs::path original = folder / (block.name + ".jpg");
        writeBytes(original, jpegWith({exifSegment(block.block)}));
        files[original] = block.name;
        int index = 0;
        for (const EditCase& edit : editCases()) {
            SCOPED_TRACE(block.name + ": " + edit.name);
            const PropertyChanges changes = edit.changes(textFieldsOf(block.block));
            ++index;
            // ExifTool reads a maker note by the Make it finds: without
            // one, it reads it differently and says so.
            if (changes.count(D::tiff) && changes.at(D::tiff).count("Make") && !changes.at(D::tiff).at("Make")) continue;
            auto edited = exif::editTextFields(block.block, changes);
            if (!edited || !*edited) continue;
            const fs::path path = folder / (block.name + "-" + std::to_string(index) + ".jpg");
            writeBytes(path, jpegWith({exifSegment(**edited)}));
            files[path] = block.name + ": " + edit.name;
            originalOf[path] = original;
        }
    }
    if (originalOf.empty()) GTEST_SKIP() << "no corpus blocks";

    // One run of ExifTool over all files: "======== <path>", then the
    // validation summary, then one warning a line.
    const std::string command = "exiftool -validate -warning -a -s3 '" + folder.path().string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<fs::path, std::set<std::string>> warnings;
    fs::path current;
    bool summary = false;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.starts_with("======== ")) {
            current = fs::path(text.substr(9));
            warnings[current];
            summary = true;
        } else if (summary) {
            summary = false;  // "OK" or "3 Warnings (1 minor)"
        } else if (!current.empty() && !text.empty() && text.find("image files read") == std::string::npos
                   && text.find("directories scanned") == std::string::npos) {
            warnings[current].insert(text);
        }
    }
    pclose(pipe);

    // Warnings about the new values themselves are not the editor's doing:
    // an offset tag that asks for EXIF 2.31, the tags that ExifTool wants in
    // an Exif directory made for a new date.
    static const std::regex aboutTheValues(
        "\\b(ModifyDate|ImageDescription|Make|Model|Software|DateTimeOriginal|CreateDate|OffsetTime|"
        "OffsetTimeOriginal|OffsetTimeDigitized)\\b|^Missing required JPEG ExifIFD tag");
    for (const auto& [path, original] : originalOf) {
        SCOPED_TRACE(files[path]);
        ASSERT_TRUE(warnings.count(path)) << "ExifTool did not read " << path;
        for (const std::string& warning : warnings[path]) {
            if (warnings[original].count(warning) || std::regex_search(warning, aboutTheValues)) continue;
            ADD_FAILURE() << "new warning: " << warning;
        }
    }
}

TEST(ExifBlockEditing, AddsAnExifDirectoryToABlockWithOnlyIfd0)
{
    TiffBuilder b(false);
    b.ifd0(textEntry(0x010f, "Scanmaker")).ifd0(b.number(0x0112, 1));
    const Bytes block = b.build();
    PropertyChanges changes;
    changes[D::exif]["DateTimeOriginal"] = PropertyValue(std::string("1987:06:14 10:00:00"));
    const auto edited = exif::editTextFields(block, changes);
    ASSERT_TRUE(edited && *edited);
    const auto tags = decodeWithExiv2(**edited);
    ASSERT_EQ(tagsWithKey(tags, "Exif.Image.ExifTag").size(), 1u);
    ASSERT_EQ(tagsWithKey(tags, "Exif.Photo.DateTimeOriginal").size(), 1u);
    EXPECT_EQ(tagsWithKey(tags, "Exif.Photo.DateTimeOriginal")[0].value, toBytes(std::string("1987:06:14 10:00:00\0", 20)));
    EXPECT_EQ(tagsWithKey(tags, "Exif.Image.Make")[0].value, toBytes(std::string("Scanmaker\0", 10)));
    EXPECT_EQ(tagsWithKey(tags, "Exif.Image.Orientation").size(), 1u);

    // The block a writer starts from when a file has no EXIF at all: a
    // header and an empty IFD0.
    const Bytes empty = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    changes[D::tiff]["ImageDescription"] = PropertyValue(std::string("Box 3"));
    const auto created = exif::editTextFields(empty, changes);
    ASSERT_TRUE(created && *created);
    const ImageProperties read = textFieldsOf(**created);
    EXPECT_EQ(describe(read, std::nullopt),
              "0x0\nexif:DateTimeOriginal = \"1987:06:14 10:00:00\"\ntiff:ImageDescription = \"Box 3\"\nxmp: (none)\n");
    EXPECT_EQ(tagsWithKey(decodeWithExiv2(**created), "Exif.Image.ImageDescription").size(), 1u);
}

// Two tags whose entries point at the same bytes (or at overlapping ones):
// the changed one gets a slot of its own, the other keeps its text.
TEST(ExifBlockEditing, TagsThatShareAValueKeepTheirOwnTexts)
{
    for (const std::uint32_t shift : {0u, 4u}) {
        SCOPED_TRACE(shift);
        auto build = [&](std::uint32_t offset) {
            TiffBuilder b(true);
            b.ifd0(textEntry(0x0132, "2005:06:07 08:09:10")).ifd0(textEntry(0x010f, "Scanmaker"));
            b.exif({0x9003, 2, 20, {}, offset}).exif(textEntry(0x9004, "2004:01:02 03:04:05"));
            return b.build();
        };
        const Bytes probe = build(0);
        const std::string dateTime = "2005:06:07 08:09:10";
        const auto at = std::search(probe.begin(), probe.end(), dateTime.begin(), dateTime.end());
        ASSERT_NE(at, probe.end());
        const Bytes block = build(std::uint32_t(at - probe.begin()) + shift);
        auto text = [](const ImageProperties& p, D d, const char* key) {
            const std::string* t = p.text(d, key);
            return t ? *t : std::string("(none)");
        };
        const ImageProperties before = textFieldsOf(block);
        EXPECT_EQ(text(before, D::exif, "DateTimeOriginal"), dateTime.substr(shift));

        PropertyChanges changes;
        changes[D::exif]["DateTimeOriginal"] = PropertyValue(std::string("1987:06:14 10:00"));
        changes[D::tiff]["Make"] = PropertyValue(std::string("Scanmakex"));
        const auto edited = exif::editTextFields(block, changes);
        ASSERT_TRUE(edited && *edited);
        const ImageProperties after = textFieldsOf(**edited);
        EXPECT_EQ(text(after, D::exif, "DateTimeOriginal"), "1987:06:14 10:00");
        EXPECT_EQ(text(after, D::tiff, "DateTime"), dateTime);
        EXPECT_EQ(text(after, D::tiff, "Make"), "Scanmakex");
        EXPECT_EQ(text(after, D::exif, "DateTimeDigitized"), "2004:01:02 03:04:05");
    }
}

TEST(ExifBlockEditing, RefusesStructuresItDoesNotEditSafely)
{
    PropertyChanges date;
    date[D::exif]["DateTimeOriginal"] = PropertyValue(std::string("1987:06:14 10:00:00"));
    const Bytes good = exiv2Block(Exiv2::bigEndian);
    auto withIfd0At = [&](std::uint32_t offset) {
        Bytes b = good;
        for (int k = 0; k < 4; ++k) b[std::size_t(4 + k)] = std::uint8_t(offset >> (24 - 8 * k));
        return b;
    };
    PropertyChanges nul;
    nul[D::tiff]["ImageDescription"] = PropertyValue(std::string("Box\0 3", 6));
    PropertyChanges nulInList;
    nulInList[D::exif]["OffsetTime"] = PropertyValue(std::vector<std::string>{std::string("+01\0:00", 7)});
    PropertyChanges removeAll;
    for (const auto& field : exif::textFields()) removeAll[field.dictionary][field.property] = std::nullopt;
    TiffBuilder onlyTexts(true);
    onlyTexts.ifd0(textEntry(0x010f, "Scanmaker")).exif(textEntry(0x9003, "1987:06:14 10:00:00"));
    TiffBuilder badPointer(false);
    badPointer.ifd0(textEntry(0x010f, "Scanmaker")).ifd0(badPointer.number(0x8769, 8));
    TiffBuilder lostExif(false);
    lostExif.ifd0(textEntry(0x010f, "Scanmaker")).ifd0({0x8769, 4, 1, {0x00, 0x00, 0xFF, 0x00}, {}});
    // A value past the end of the block would read the bytes that an edit
    // appends; a value in the header or a table would change with the
    // pointers and counts that an edit rewrites.
    TiffBuilder dangling(true);
    dangling.ifd0(textEntry(0x010f, "Scanmaker")).ifd0({0x0110, 2, 16, {}, 200}).exif(textEntry(0x9003, "1987:06:14 10:00:00"));
    TiffBuilder inHeader(true);
    inHeader.ifd0(textEntry(0x010f, "Scanmaker")).ifd0({0x010e, 2, 8, {}, 2}).exif(textEntry(0x9003, "1987:06:14 10:00:00"));
    TiffBuilder inTable(false);
    inTable.ifd0(textEntry(0x010f, "Scanmaker")).exif({0x9004, 2, 20, {}, 8}).exif(textEntry(0x9003, "1987:06:14 10:00:00"));
    PropertyChanges longer;
    longer[D::tiff]["Make"] = PropertyValue(std::string("Scanmaker International"));

    const struct {
        const char* name;
        Bytes block;
        PropertyChanges changes;
    } cases[] = {
        {"no block", {}, date},
        {"a header only", Bytes(good.begin(), good.begin() + 8), date},
        {"a bad byte-order mark", toBytes(std::string("MI\0*\0\0\0\x08\0\0\0\0\0\0", 14)), date},
        {"a bad magic number", toBytes(std::string("MM\0+\0\0\0\x08\0\0\0\0\0\0", 14)), date},
        {"IFD0 past the end", withIfd0At(std::uint32_t(good.size()) + 100), date},
        {"IFD0 at the header", withIfd0At(0), date},
        {"IFD0 running past the end", withIfd0At(std::uint32_t(good.size()) - 2), date},
        {"a NUL in a text", good, nul},
        {"a NUL in a list's text", good, nulInList},
        {"an Exif pointer of the wrong type", badPointer.build(), date},
        {"an Exif directory past the end", lostExif.build(), date},
        {"a value past the end, and an edit that appends", dangling.build(), longer},
        {"a value in the header", inHeader.build(), date},
        {"a value in a directory", inTable.build(), date},
    };
    for (const auto& c : cases) {
        const auto result = exif::editTextFields(c.block, c.changes);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_FALSE(result.error().reason.empty()) << c.name;
    }
    // A removal that leaves nothing but a pointer to an empty directory
    // leaves no block at all, as the general writer has it.
    const auto emptied = exif::editTextFields(onlyTexts.build(), removeAll);
    ASSERT_TRUE(emptied.has_value()) << emptied.error().reason;
    EXPECT_FALSE(emptied->has_value());
    // An edit in place appends nothing, so a value past the end is no matter.
    PropertyChanges sameLength;
    sameLength[D::tiff]["Make"] = PropertyValue(std::string("Scanmakex"));
    const auto inPlace = exif::editTextFields(dangling.build(), sameLength);
    ASSERT_TRUE(inPlace && *inPlace) << (inPlace ? "" : inPlace.error().reason);
    EXPECT_EQ((*inPlace)->size(), dangling.build().size());

    // Changes to no text field leave a good block as it is.
    PropertyChanges other;
    other[D::iptc]["Caption/Abstract"] = PropertyValue(std::string("Box 3"));
    const auto unchanged = exif::editTextFields(good, other);
    ASSERT_TRUE(unchanged && *unchanged);
    EXPECT_EQ(**unchanged, good);
}

// --- What pointers reach past the end of a block ---

// A big-endian maker note: `signature`, then a directory of one UNDEFINED
// entry 0x2001 of `count` bytes at `offset` (from the TIFF header).
Bytes makerNote(std::string_view signature, std::uint32_t count, std::uint32_t offset)
{
    Bytes note(signature.begin(), signature.end());
    const Bytes directory{0, 1, 0x20, 0x01, 0, 7,
                          std::uint8_t(count >> 24), std::uint8_t(count >> 16), std::uint8_t(count >> 8), std::uint8_t(count),
                          std::uint8_t(offset >> 24), std::uint8_t(offset >> 16), std::uint8_t(offset >> 8), std::uint8_t(offset),
                          0, 0, 0, 0};
    note.insert(note.end(), directory.begin(), directory.end());
    return note;
}

RawEntry longEntry(std::uint16_t tag, std::uint32_t value)
{
    return {tag, 4, 1, Bytes{std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)}, {}};
}

TEST(ExifBlockReach, FindsTheDataThatPointersReachPastTheEnd)
{
    const std::string_view sony("SONY DSC \0\0\0", 12);
    auto withNote = [](const Bytes& note) {
        const Bytes bytes = note;
        return TiffBuilder(false)
            .ifd0(textEntry(0x010f, "SONY"))
            .exif(textEntry(0x9003, "2001:01:01 00:00:00"))
            .exif(RawEntry{0x927c, 7, std::uint32_t(bytes.size()), bytes, {}})
            .build();
    };
    struct Case {
        const char* name;
        Bytes block;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reaches;
    };
    const Case cases[] = {
        {"a preview behind a maker's signature", withNote(makerNote(sony, 1000, 5000)), {{5000, 1000}}},
        {"a maker note that is a directory from its start", withNote(makerNote("", 1000, 5000)), {{5000, 1000}}},
        {"a value inside the block", withNote(makerNote(sony, 16, 8)), {}},
        {"a maker note that is no directory", withNote(toBytes("Nothing but words in here")), {}},
        {"a thumbnail past the end",
         TiffBuilder(false).ifd0(longEntry(0x0201, 6000)).ifd0(longEntry(0x0202, 300)).build(), {{6000, 300}}},
        {"no TIFF header", toBytes("not a TIFF structure at all"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
        for (const exif::Reach& reach : exif::reachesPastEnd(c.block)) found.emplace_back(reach.offset, reach.size);
        EXPECT_EQ(found, c.reaches);
    }
}

// A new IFD0 goes at the end; every byte that was there stays or, when dead, is zeroed.
TEST(ExifBlockIfd0, SetsAndRemovesValuesWithoutMovingAByte)
{
    const Bytes block = TiffBuilder(true)
                            .ifd0(textEntry(0x010f, "Scanner"))
                            .ifd0(RawEntry{0x83bb, 7, 8, Bytes{0x1c, 2, 0, 0, 2, 0, 4, 0}, {}})
                            .exif(textEntry(0x9003, "2001:01:01 00:00:00"))
                            .build();
    const Bytes packet = toBytes("<x:xmpmeta/>");
    const auto edited = exif::setIfd0Values(
        block, {{0x02bc, exif::RawValue{1, std::uint32_t(packet.size()), packet}}, {0x83bb, std::nullopt}});
    ASSERT_TRUE(edited) << edited.error().reason;
    // A byte that changed is a dead one (the old IFD0 table, the removed IPTC value), zeroed;
    // the values still in use are read back below.
    for (std::size_t at = 8; at < block.size(); ++at)
        if (block[at] != (*edited)[at]) {
            EXPECT_EQ((*edited)[at], 0) << at;
        }
    EXPECT_EQ(exif::ifd0Value(*edited, 0x02bc)->bytes, packet);
    EXPECT_FALSE(exif::ifd0Value(*edited, 0x83bb));
    ImageProperties properties;
    ASSERT_TRUE(exif::readTextFields(*edited, properties));
    EXPECT_EQ(*properties.text(D::tiff, "Make"), "Scanner");
    EXPECT_EQ(*properties.text(D::exif, "DateTimeOriginal"), "2001:01:01 00:00:00");

    EXPECT_FALSE(exif::setIfd0Values(toBytes("no TIFF"), {{0x02bc, std::nullopt}}));
    EXPECT_FALSE(exif::setIfd0Values(block, {{0x02bc, exif::RawValue{3, 1, Bytes{1}}}}));  // a SHORT takes two bytes
}

// Hostile structures whose values lie where the rewrite changes bytes: each
// is refused, or every text field reads as it did.
TEST(ExifBlockIfd0, KeepsEveryTextFieldAsItReadOrRefuses)
{
    // Big-endian, IFD0 at 8 with one entry, then its next pointer (0).
    auto withEntry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value, Bytes tail) {
        Bytes block{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1};
        for (int shift : {8, 0}) block.push_back(std::uint8_t(tag >> shift));
        for (int shift : {8, 0}) block.push_back(std::uint8_t(type >> shift));
        for (int shift : {24, 16, 8, 0}) block.push_back(std::uint8_t(count >> shift));
        for (int shift : {24, 16, 8, 0}) block.push_back(std::uint8_t(value >> shift));
        block.insert(block.end(), {0, 0, 0, 0});
        block.insert(block.end(), tail.begin(), tail.end());
        return block;
    };
    struct Case {
        const char* name;
        Bytes block;
        bool refused;
    };
    const Case cases[] = {
        // Software's text starts in the header's pointer to IFD0, which the rewrite bends over.
        {"a text over the header", withEntry(0x0131, 2, 8, 7, {}), true},
        // Bytes appended behind the structure would become the text.
        {"a text past the end", withEntry(0x0131, 2, 16, 20, {}), true},
        // An Exif directory cut off by the end would become readable.
        {"an Exif directory past the end", withEntry(0x8769, 4, 1, 26, {0, 1, 0x90, 0x03}), true},
        // Make's text is the old IFD0 table itself: the table is not zeroed then.
        {"a text inside the old IFD0 table", withEntry(0x010f, 2, 6, 10, {}), false},
    };
    const Bytes packet = toBytes("<x:xmpmeta/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProperties before;
        ASSERT_TRUE(exif::readTextFields(c.block, before));
        const auto rewritten = exif::setIfd0Values(c.block, {{0x02bc, exif::RawValue{1, std::uint32_t(packet.size()), packet}}});
        EXPECT_EQ(!rewritten, c.refused);
        if (!rewritten) {
            EXPECT_FALSE(rewritten.error().reason.empty());
            continue;
        }
        ImageProperties after;
        ASSERT_TRUE(exif::readTextFields(*rewritten, after));
        EXPECT_EQ(after.dictionaries, before.dictionaries);
        EXPECT_EQ(exif::ifd0Value(*rewritten, 0x02bc)->bytes, packet);
    }
}

// Edited in its own buffer, the structure comes out as a copy's edit does.
TEST(ExifBlockIfd0, EditsInItsOwnBufferAsInACopy)
{
    const Bytes block = TiffBuilder(false)
                            .ifd0(textEntry(0x010f, "Scanner"))
                            .ifd0(RawEntry{0x83bb, 7, 8, Bytes{0x1c, 2, 0, 0, 2, 0, 4, 0}, {}})
                            .exif(textEntry(0x9003, "2001:01:01 00:00:00"))
                            .build();
    const Bytes packet = toBytes("<x:xmpmeta/>");
    const std::vector<std::pair<std::uint16_t, std::optional<exif::RawValue>>> values{
        {0x02bc, exif::RawValue{1, std::uint32_t(packet.size()), packet}}, {0x83bb, std::nullopt}};
    const auto copied = exif::setIfd0Values(std::span<const std::uint8_t>(block), values);
    ASSERT_TRUE(copied) << copied.error().reason;
    Bytes owned = block;
    const auto inPlace = exif::setIfd0Values(std::move(owned), values);
    ASSERT_TRUE(inPlace) << inPlace.error().reason;
    EXPECT_EQ(*inPlace, *copied);
}

// --- The end of a TIFF file laid out anew ------------------------------------

// A file of IFD0 and the Exif directory: the XMP packet that a write adds
// and a restore takes out again leaves it at its old size, each value read
// from its new place.
TEST(ExifBlockPackedTail, TakesTheUnusedBytesOutOfTheEnd)
{
    const Bytes file = TiffBuilder(true)
                           .ifd0(textEntry(0x010f, "Scanner"))
                           .ifd0(textEntry(0x0131, "Scan 2.0"))
                           .exif(textEntry(0x9003, "2001:01:01 00:00:00"))
                           .build();
    ImageProperties before;
    ASSERT_TRUE(exif::readTextFields(file, before));
    const Bytes packet = toBytes("<x:xmpmeta>a packet of some length</x:xmpmeta>");
    const auto written = exif::setIfd0Values(file, {{0x02bc, exif::RawValue{1, std::uint32_t(packet.size()), packet}}});
    ASSERT_TRUE(written) << written.error().reason;
    const Bytes packed = exif::withPackedTail(file, *written);
    EXPECT_LT(packed.size(), written->size());
    EXPECT_EQ(exif::ifd0Value(packed, 0x02bc)->bytes, packet);
    ImageProperties after;
    ASSERT_TRUE(exif::readTextFields(packed, after));
    EXPECT_EQ(after.dictionaries, before.dictionaries);

    const auto removed = exif::setIfd0Values(packed, {{0x02bc, std::nullopt}});
    ASSERT_TRUE(removed) << removed.error().reason;
    const Bytes restored = exif::withPackedTail(packed, *removed);
    EXPECT_EQ(restored.size(), file.size());
    EXPECT_FALSE(exif::ifd0Value(restored, 0x02bc));
    ImageProperties back;
    ASSERT_TRUE(exif::readTextFields(restored, back));
    EXPECT_EQ(back.dictionaries, before.dictionaries);
    EXPECT_EQ(exif::withPackedTail(restored, restored), restored);
}

// Whatever another pointer reaches stays where it is, even where it lies
// among IFD0's values; only what lies behind it is laid out anew.
TEST(ExifBlockPackedTail, LeavesWhatOtherPointersReachWhereItIs)
{
    const Bytes gpsDirectory{1, 0, 1, 0, 2, 0, 2, 0, 0, 0, 'N', 0, 0, 0, 0, 0, 0, 0};  // GPSLatitudeRef "N"
    // A file whose values end it, one of them `target`; IFD0's entry `tag`
    // (of `type`) names where `target` lies.
    auto pointingAt = [&](std::uint16_t tag, std::uint16_t type, const Bytes& target) {
        auto build = [&](std::uint32_t at) {
            const Bytes field{std::uint8_t(at), std::uint8_t(at >> 8), std::uint8_t(at >> 16), std::uint8_t(at >> 24)};
            return TiffBuilder(true)
                .ifd0(textEntry(0x010f, "Scanner"))
                .ifd0(RawEntry{0x0117, 4, 1, Bytes{std::uint8_t(target.size()), 0, 0, 0}, {}})  // a strip's size
                .ifd0(RawEntry{tag, type, 1, field, {}})
                .ifd0(RawEntry{0xc7a1, 7, std::uint32_t(target.size()), target, {}})
                .exif(textEntry(0x9003, "2001:01:01 00:00:00"))
                .build();
        };
        const Bytes first = build(0);
        const auto found = std::search(first.begin() + 8, first.end(), target.begin(), target.end());
        return std::pair{build(std::uint32_t(found - first.begin())), std::size_t(found - first.begin())};
    };
    struct Case {
        const char* name;
        std::pair<Bytes, std::size_t> file;  // and where the reached bytes lie
        std::size_t reached;
        std::uint16_t pointer;  // IFD0's tag that reaches them
    };
    const Bytes strip(16, 0x7f);
    const Bytes privateData = toBytes("private data");
    const Bytes note = toBytes("Maker  note!");
    const Bytes withNote = TiffBuilder(true)
                               .ifd0(textEntry(0x010f, "Scanner"))
                               .exif(textEntry(0x9003, "2001:01:01 00:00:00"))
                               .exif(RawEntry{0x927c, 7, std::uint32_t(note.size()), note, {}})
                               .build();
    const Case cases[] = {
        {"a GPS directory", pointingAt(0x8825, 4, gpsDirectory), gpsDirectory.size(), 0x8825},
        {"a strip", pointingAt(0x0111, 4, strip), strip.size(), 0x0111},
        {"a place that an unknown tag names", pointingAt(0xc7a0, 4, privateData), privateData.size(), 0xc7a0},
        {"a maker note", {withNote, withNote.size() - note.size()}, note.size(), 0},
    };
    const Bytes packet = toBytes("<x:xmpmeta>a packet</x:xmpmeta>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& [file, at] = c.file;
        ImageProperties before;
        ASSERT_TRUE(exif::readTextFields(file, before));
        const auto written = exif::setIfd0Values(file, {{0x02bc, exif::RawValue{1, std::uint32_t(packet.size()), packet}}});
        ASSERT_TRUE(written) << written.error().reason;
        const Bytes packed = exif::withPackedTail(file, *written);
        ASSERT_GE(packed.size(), at + c.reached);
        EXPECT_TRUE(std::equal(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + c.reached),
                               packed.begin() + std::ptrdiff_t(at)));
        if (c.pointer) {
            EXPECT_EQ(exif::ifd0Value(packed, c.pointer)->bytes, exif::ifd0Value(file, c.pointer)->bytes);
        }
        EXPECT_EQ(exif::ifd0Value(packed, 0x02bc)->bytes, packet);
        ImageProperties after;
        ASSERT_TRUE(exif::readTextFields(packed, after));
        EXPECT_EQ(after.dictionaries, before.dictionaries);
    }
}

// A structure of odd size whose end holds nothing dead comes back from the
// dead-end removal as it was, not shifted by a padding byte.
TEST(ExifBlockDeadEnd, AnOddSizedStructureWithoutADeadEndStaysAsItIs)
{
    Bytes file = TiffBuilder(true).ifd0(textEntry(0x010f, "Scanner")).exif(textEntry(0x9003, "2001:01:01 00:00:00")).build();
    if (file.size() % 2 == 0) file.push_back(0);
    const Bytes packet = toBytes("<x:xmpmeta>a packet</x:xmpmeta>");
    const auto written = exif::setIfd0Values(file, {{0x02bc, exif::RawValue{1, std::uint32_t(packet.size()), packet}}});
    ASSERT_TRUE(written) << written.error().reason;
    EXPECT_EQ(exif::withoutDeadEnd(file, *written), *written);
}

} // namespace
} // namespace qm
