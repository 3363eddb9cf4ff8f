// The JPEG metadata writer: new EXIF, XMP and IPTC segments go in, and
// everything else in the stream stays byte for byte where it was. Each case
// is checked with Exiv2 as an independent reader.

#include "ImageSourceFixtures.h"

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Platform/Exiv2Reader.h"
#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/MetadataRemoval.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/PropertyChanges.h"
#include "QuillmereKit/Restorer.h"
#include "QuillmereKit/Samples.h"
#include "QuillmereKit/Writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <algorithm>
#include <functional>

namespace qm {
namespace {

using namespace sourcefixtures;

const std::filesystem::path kCorpus = QM_CORPUS_DIR;

Bytes segmentBytes(const Bytes& file, const jpeg::Segment& segment)
{
    return Bytes(file.begin() + std::ptrdiff_t(segment.offset),
                 file.begin() + std::ptrdiff_t(segment.offset + segment.size));
}

bool isMetadataSegment(const Bytes& file, const jpeg::Segment& segment)
{
    auto startsWith = [&](std::string_view signature) {
        return segment.payloadSize() >= signature.size()
            && std::equal(signature.begin(), signature.end(), file.begin() + std::ptrdiff_t(segment.payloadOffset()));
    };
    return (segment.marker == jpeg::kApp1 && (startsWith(jpeg::kExifSignature) || startsWith(jpeg::kXmpSignature)))
        || (segment.marker == jpeg::kApp13 && startsWith(jpeg::kPhotoshopSignature));
}

// The segments that the writer must leave alone, in order.
std::vector<Bytes> otherSegments(const Bytes& file)
{
    const auto layout = jpeg::layout(file);
    EXPECT_TRUE(layout);
    std::vector<Bytes> others;
    if (!layout) return others;
    for (const jpeg::Segment& segment : layout->segments)
        if (!isMetadataSegment(file, segment)) others.push_back(segmentBytes(file, segment));
    return others;
}

// A JPEG whose Photoshop resources are cut over two APP13 segments.
Bytes withSplitPhotoshopSegment(const Bytes& file)
{
    const auto layout = jpeg::layout(file);
    for (const jpeg::Segment& segment : layout->segments) {
        if (segment.marker != jpeg::kApp13) continue;
        const std::size_t from = segment.payloadOffset() + jpeg::kPhotoshopSignature.size();
        const std::size_t end = segment.offset + segment.size;
        const std::size_t middle = from + (end - from) / 2;
        auto makeSegment = [&](std::size_t a, std::size_t b) {
            const std::size_t length = 2 + jpeg::kPhotoshopSignature.size() + (b - a);
            Bytes out(2 + length);
            out[0] = 0xFF;
            out[1] = jpeg::kApp13;
            out[2] = std::uint8_t(length >> 8);
            out[3] = std::uint8_t(length);
            std::copy(jpeg::kPhotoshopSignature.begin(), jpeg::kPhotoshopSignature.end(), out.begin() + 4);
            std::copy(file.begin() + std::ptrdiff_t(a), file.begin() + std::ptrdiff_t(b),
                      out.begin() + 4 + std::ptrdiff_t(jpeg::kPhotoshopSignature.size()));
            return out;
        };
        Bytes out(file.begin(), file.begin() + std::ptrdiff_t(segment.offset));
        for (const Bytes& part : {makeSegment(from, middle), makeSegment(middle, end)})
            out.insert(out.end(), part.begin(), part.end());
        out.insert(out.end(), file.begin() + std::ptrdiff_t(end), file.end());
        return out;
    }
    ADD_FAILURE() << "no Photoshop segment";
    return file;
}

Bytes withIptc(const Bytes& jpeg)
{
    ScratchFolder folder;
    const auto path = folder / "iptc.jpg";
    writeBytes(path, jpeg);
    Exiv2Values values;
    values.iptc["Iptc.Application2.Caption"] = "Old caption";
    values.iptc["Iptc.Application2.DateCreated"] = "1990-05-01";
    values.keywords = {"beach", "family"};
    values.exif["Exif.Image.Make"] = "Scanner";
    writeWithExiv2(path, values);
    return readBytes(path);
}

struct Case {
    const char* name;
    std::function<Bytes()> make;
    // The file comes from the shared corpus, which a plain clone lacks.
    bool fromCorpus = false;
};

const Case kCases[] = {
    {"ScanWithoutMetadata", [] { return jpegBytes(64, 48); }},
    {"CameraFileWithMakerNote", [] { return readBytes(kCorpus / "et-Canon.jpg"); }, true},
    {"ExifXmpAndIptc", [] { return readBytes(kCorpus / "x2-DSC_3079.jpg"); }, true},
    {"IptcOverTwoSegments", [] { return withSplitPhotoshopSegment(withIptc(jpegBytes(64, 48))); }},
    {"FillBytesBeforeASegment",
     [] {
         Bytes file = withIptc(jpegBytes(64, 48));
         const auto layout = jpeg::layout(file);
         const std::size_t at = layout->segments.back().offset;
         file.insert(file.begin() + std::ptrdiff_t(at), {0xFF, 0xFF});
         return file;
     }},
};

PropertyChanges newValues()
{
    PropertyChanges changes;
    changes[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    changes[PropertyDictionary::exif]["DateTimeDigitized"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    changes[PropertyDictionary::exif]["OffsetTimeOriginal"] = PropertyValue(std::string("+02:00"));
    changes[PropertyDictionary::tiff]["DateTime"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    changes[PropertyDictionary::tiff]["ImageDescription"] = PropertyValue(std::string("Summer at the lake, 1992"));
    changes[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(std::string("Summer at the lake, 1992"));
    changes[PropertyDictionary::iptc]["Keywords"] = PropertyValue(std::vector<std::string>{"lake", "Approximate date"});
    return changes;
}

class JpegWriter : public ::testing::TestWithParam<Case> {};

TEST_P(JpegWriter, WritesTheValuesAndLeavesEverythingElseAlone)
{
    if (GetParam().fromCorpus && !std::filesystem::is_directory(kCorpus))
        GTEST_SKIP() << "the shared corpus is not here: " << kCorpus;
    const Bytes original = GetParam().make();
    auto source = ImageSource::fromBytes(original);
    ASSERT_TRUE(source) << source.error();
    XmpMetadata xmp = source->xmp() ? *source->xmp() : XmpMetadata();
    xmp.setValue("exif:DateTimeOriginal", PropertyValue(std::string("1992-08-15T10:20:30+02:00")));

    auto written = MetadataWriter::write(original, ImageType::jpeg, &xmp, newValues());
    ASSERT_TRUE(written) << written.error().errorDescription();

    EXPECT_EQ(ImageCheck::jpegImageData(original), ImageCheck::jpegImageData(*written));
    EXPECT_EQ(otherSegments(original), otherSegments(*written));

    // Exiv2 reads the new values.
    auto read = exiv2::readContainer(*written);
    ASSERT_TRUE(read) << read.error();
    const ImageProperties& properties = read->properties;
    EXPECT_EQ(*properties.text(PropertyDictionary::exif, "DateTimeOriginal"), "1992:08:15 10:20:30");
    EXPECT_EQ(*properties.text(PropertyDictionary::exif, "OffsetTimeOriginal"), "+02:00");
    EXPECT_EQ(*properties.text(PropertyDictionary::tiff, "DateTime"), "1992:08:15 10:20:30");
    EXPECT_EQ(*properties.text(PropertyDictionary::iptc, "Caption/Abstract"), "Summer at the lake, 1992");
    const PropertyValue* keywords = properties.find(PropertyDictionary::iptc, "Keywords");
    ASSERT_TRUE(keywords);
    EXPECT_EQ(std::get<std::vector<std::string>>(*keywords), (std::vector<std::string>{"lake", "Approximate date"}));
    ASSERT_TRUE(read->xmpPacket);
    auto packet = XmpMetadata::fromBytes(*read->xmpPacket);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->stringValue("exif:DateTimeOriginal"), "1992-08-15T10:20:30+02:00");

    // The EXIF segment comes first, after a JFIF segment if there is one.
    const auto layout = jpeg::layout(*written);
    ASSERT_TRUE(layout);
    std::size_t first = 0;
    while (layout->segments[first].marker == 0xE0) ++first;
    EXPECT_EQ(layout->segments[first].marker, jpeg::kApp1);
    EXPECT_TRUE(std::equal(jpeg::kExifSignature.begin(), jpeg::kExifSignature.end(),
                           written->begin() + std::ptrdiff_t(layout->segments[first].payloadOffset())));

    // Every EXIF tag that was not changed keeps its value (maker notes too).
    const auto exifOf = [](const Bytes& file) {
        auto metadata = jpeg::readMetadata(file);
        Exiv2::ExifData exif;
        if (metadata && metadata->exif)
            Exiv2::ExifParser::decode(exif, metadata->exif->data(), std::uint32_t(metadata->exif->size()));
        std::map<std::string, std::string> values;
        for (const auto& datum : exif) values[datum.key()] = datum.value().toString();
        return values;
    };
    auto before = exifOf(original);
    auto after = exifOf(*written);
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Photo.OffsetTimeOriginal",
                            "Exif.Image.DateTime", "Exif.Image.ImageDescription", "Exif.Image.ExifTag"}) {
        before.erase(key);
        after.erase(key);
    }
    EXPECT_EQ(before, after);
}

INSTANTIATE_TEST_SUITE_P(Streams, JpegWriter, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Data that pointers reach outside the metadata segments ---

void put16(Bytes& out, std::size_t at, std::uint16_t v)
{
    out[at] = std::uint8_t(v >> 8);
    out[at + 1] = std::uint8_t(v);
}
void put32(Bytes& out, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) out[at + std::size_t(k)] = std::uint8_t(v >> (8 * (3 - k)));
}
std::uint32_t get32(const Bytes& in, std::size_t at)
{
    return (std::uint32_t(in[at]) << 24) | (std::uint32_t(in[at + 1]) << 16) | (std::uint32_t(in[at + 2]) << 8) | in[at + 3];
}
void putEntry(Bytes& out, std::size_t at, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value)
{
    put16(out, at, tag);
    put16(out, at + 2, type);
    put32(out, at + 4, count);
    put32(out, at + 8, value);
}

// A big-endian EXIF block as one maker writes it: Make and DateTimeOriginal,
// and a maker note ("SONY DSC " and a directory) whose tag 0x2001 gives the
// place of a preview image of `previewSize` bytes as an offset from the TIFF
// header, `previewAt`.
Bytes makerNoteExif(std::uint32_t previewAt, std::uint32_t previewSize)
{
    Bytes block(124, 0);
    block[0] = 'M';
    block[1] = 'M';
    put16(block, 2, 42);
    put32(block, 4, 8);
    put16(block, 8, 2);  // IFD0
    putEntry(block, 10, 0x010f, 2, 5, 38);
    putEntry(block, 22, 0x8769, 4, 1, 44);
    std::memcpy(&block[38], "SONY", 5);
    put16(block, 44, 2);  // Exif directory
    putEntry(block, 46, 0x9003, 2, 20, 74);
    putEntry(block, 58, 0x927c, 7, 30, 94);
    std::memcpy(&block[74], "2001:01:01 00:00:00", 20);
    std::memcpy(&block[94], "SONY DSC \0\0\0", 12);
    put16(block, 106, 1);  // the maker note's directory
    putEntry(block, 108, 0x2001, 7, previewSize, previewAt);
    return block;
}

Bytes app1(std::string_view signature, const Bytes& payload)
{
    const std::size_t length = 2 + signature.size() + payload.size();
    Bytes segment(2 + length);
    segment[0] = 0xFF;
    segment[1] = jpeg::kApp1;
    segment[2] = std::uint8_t(length >> 8);
    segment[3] = std::uint8_t(length);
    const auto end = std::copy(signature.begin(), signature.end(), segment.begin() + 4);
    std::copy(payload.begin(), payload.end(), end);
    return segment;
}

const std::string kOldPacket = sourcefixtures::xmpPacket("   <dc:format>image/jpeg</dc:format>\n");

// A camera JPEG whose preview image lies behind the main picture (after its
// end-of-image marker), reached from the maker note; `withXmp` puts an XMP
// segment between the EXIF segment and the scan.
Bytes cameraJpegWithPreview(bool withXmp)
{
    const Bytes main = jpegBytes(64, 48);
    const Bytes preview = jpegBytes(16, 12);
    Bytes xmpSegment;
    if (withXmp) xmpSegment = app1(jpeg::kXmpSignature, Bytes(kOldPacket.begin(), kOldPacket.end()));
    const std::size_t exifSegmentSize = 4 + jpeg::kExifSignature.size() + 124;
    const std::size_t tiffAt = 2 + 4 + jpeg::kExifSignature.size();
    const std::size_t previewAt = 2 + exifSegmentSize + xmpSegment.size() + (main.size() - 2);
    Bytes file(main.begin(), main.begin() + 2);
    const Bytes exif = app1(jpeg::kExifSignature, makerNoteExif(std::uint32_t(previewAt - tiffAt), std::uint32_t(preview.size())));
    file.insert(file.end(), exif.begin(), exif.end());
    file.insert(file.end(), xmpSegment.begin(), xmpSegment.end());
    file.insert(file.end(), main.begin() + 2, main.end());
    file.insert(file.end(), preview.begin(), preview.end());
    EXPECT_EQ(file.size(), previewAt + preview.size());
    return file;
}

// The preview image that the maker note's tag 0x2001 points to, read as the
// camera's software reads it: from the TIFF header of the first EXIF segment.
Bytes previewAtPointer(const Bytes& file)
{
    const auto layout = jpeg::layout(file);
    if (!layout) return {};
    for (const jpeg::Segment& segment : layout->segments) {
        if (!isMetadataSegment(file, segment) || segment.marker != jpeg::kApp1
            || !std::equal(jpeg::kExifSignature.begin(), jpeg::kExifSignature.end(),
                           file.begin() + std::ptrdiff_t(segment.payloadOffset())))
            continue;
        const std::size_t tiff = segment.payloadOffset() + jpeg::kExifSignature.size();
        const std::uint32_t size = get32(file, tiff + 108 + 4);
        const std::uint32_t offset = get32(file, tiff + 108 + 8);
        if (tiff + offset + size > file.size()) return {};
        return Bytes(file.begin() + std::ptrdiff_t(tiff + offset), file.begin() + std::ptrdiff_t(tiff + offset + size));
    }
    return {};
}

PropertyChanges dateCaptionAndKeywords()
{
    PropertyChanges changes;
    changes[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    changes[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(std::string("Summer at the lake, 1992"));
    changes[PropertyDictionary::iptc]["Keywords"] = PropertyValue(std::vector<std::string>{"lake"});
    return changes;
}

TEST(JpegWriterPointers, NewSegmentsKeepTheMakerNotePreviewAtItsPointer)
{
    const Bytes original = cameraJpegWithPreview(false);
    const Bytes preview = jpegBytes(16, 12);
    ASSERT_EQ(previewAtPointer(original), preview);
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", PropertyValue(std::string("1992-08-15T10:20:30")));

    auto written = MetadataWriter::write(original, ImageType::jpeg, &xmp, dateCaptionAndKeywords());
    ASSERT_TRUE(written) << written.error().errorDescription();
    EXPECT_EQ(previewAtPointer(*written), preview);
    EXPECT_TRUE(ImageCheck::sameJpegImageData(original, *written));
    auto read = exiv2::readContainer(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read->properties.text(PropertyDictionary::exif, "DateTimeOriginal"), "1992:08:15 10:20:30");
    EXPECT_EQ(*read->properties.text(PropertyDictionary::iptc, "Caption/Abstract"), "Summer at the lake, 1992");
    EXPECT_TRUE(read->xmpPacket);
}

// Writes that move the preview mend the maker note's pointer to it.
struct MovingCase {
    const char* name;
    bool withXmp;
    PropertyChanges changes;
    bool newXmp;
};

const MovingCase kMovingCases[] = {
    // A tag the EXIF block lacks makes it grow, and the data behind it moves.
    {"ExifBlockMustGrow", false,
     PropertyChanges{{PropertyDictionary::exif, {{"OffsetTimeOriginal", PropertyValue(std::string("+02:00"))}}}}, false},
    // An XMP segment between the EXIF segment and the preview changes size.
    {"XmpSegmentBetweenChangesSize", true, PropertyChanges{}, true},
};

class JpegWriterMovingPreview : public ::testing::TestWithParam<MovingCase> {};

TEST_P(JpegWriterMovingPreview, KeepsThePreviewAtItsPointer)
{
    const Bytes original = cameraJpegWithPreview(GetParam().withXmp);
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", PropertyValue(std::string("1992-08-15T10:20:30")));
    auto written = MetadataWriter::write(original, ImageType::jpeg, GetParam().newXmp ? &xmp : nullptr, GetParam().changes);
    ASSERT_TRUE(written) << written.error().errorDescription();
    EXPECT_NE(written->size(), original.size());
    EXPECT_EQ(previewAtPointer(*written), jpegBytes(16, 12));
    EXPECT_TRUE(ImageCheck::sameJpegImageData(original, *written));
}

INSTANTIATE_TEST_SUITE_P(Writes, JpegWriterMovingPreview, ::testing::ValuesIn(kMovingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An AFCP trailer: a 12-byte header, entries that give absolute file
// positions, their data, and a footer that gives the header's position.
Bytes withAfcpTrailer(const Bytes& jpeg)
{
    Bytes file = jpeg;
    const std::size_t header = file.size();
    const std::string text = "Caption kept at the end of the file";
    Bytes trailer = {'A', 'X', 'S', '!', 0, 1, 0, 1, 0, 0, 0, 0};
    trailer.insert(trailer.end(), {'T', 'E', 'X', 'T', 0, 0, 0, 0, 0, 0, 0, 0});
    put32(trailer, 16, std::uint32_t(text.size()));
    put32(trailer, 20, std::uint32_t(header + trailer.size()));
    trailer.insert(trailer.end(), text.begin(), text.end());
    trailer.insert(trailer.end(), {'A', 'X', 'S', '!', 0, 0, 0, 0, 0, 0, 0, 0});
    put32(trailer, trailer.size() - 8, std::uint32_t(header));
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// The text that the trailer's entry points to, found by its absolute positions.
std::string afcpText(const Bytes& file)
{
    const std::uint32_t header = get32(file, file.size() - 8);
    if (header + 24 > file.size() || !std::equal(file.begin() + header, file.begin() + header + 4, "AXS!")) return {};
    const std::uint32_t size = get32(file, header + 16);
    const std::uint32_t at = get32(file, header + 20);
    if (std::uint64_t(at) + size > file.size()) return {};
    return std::string(file.begin() + at, file.begin() + at + size);
}

TEST(JpegWriterPointers, AnAbsolutePositionTrailerStaysValid)
{
    Bytes camera = jpegBytes(64, 48);
    const Bytes exif = app1(jpeg::kExifSignature, exifBlock({{"Exif.Photo.DateTimeOriginal", "2001:01:01 00:00:00"}}));
    camera.insert(camera.begin() + 2, exif.begin(), exif.end());
    const Bytes original = withAfcpTrailer(camera);
    ASSERT_EQ(afcpText(original), "Caption kept at the end of the file");

    // A date that fits its old place: nothing before the trailer moves.
    PropertyChanges date;
    date[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    auto written = MetadataWriter::write(original, ImageType::jpeg, nullptr, date);
    ASSERT_TRUE(written) << written.error().errorDescription();
    EXPECT_EQ(afcpText(*written), "Caption kept at the end of the file");
    EXPECT_TRUE(std::equal(original.begin() + std::ptrdiff_t(camera.size()), original.end(),
                           written->begin() + std::ptrdiff_t(camera.size()), written->end()));

    // A new XMP segment moves the trailer: its positions move with it.
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", PropertyValue(std::string("1992-08-15T10:20:30")));
    auto moved = MetadataWriter::write(original, ImageType::jpeg, &xmp, date);
    ASSERT_TRUE(moved) << moved.error().errorDescription();
    EXPECT_GT(moved->size(), original.size());
    EXPECT_EQ(afcpText(*moved), "Caption kept at the end of the file");
    EXPECT_TRUE(ImageCheck::sameJpegImageData(original, *moved));
    // What the trailer holds, beside its positions, is still compared.
    Bytes altered = *moved;
    altered[altered.size() - 13] ^= 0x20;  // the caption's last letter, before the 12-byte footer
    EXPECT_FALSE(ImageCheck::sameJpegImageData(original, altered));
}

// A file larger than the head that a write reads first, ending with a
// trailer: the write reads it whole, and the trailer's positions follow the
// grown head, into a copy and in place.
TEST(JpegWriterPointers, ALargeFileEndingWithATrailerIsWrittenWithItsPositionsMended)
{
    const auto image = grainyPrint(3, Samples::Tone::nineties);
    ASSERT_TRUE(image);
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "into a copy" : "in place");
        ScratchFolder scratch;
        const std::filesystem::path url = scratch / "IMG_1.jpg";
        ASSERT_TRUE(Samples::write(*image, url, PhotoKind::jpeg, 0, "UTC"));
        const Bytes original = withAfcpTrailer(readBytes(url));
        ASSERT_GT(original.size(), std::size_t(64) << 10);
        writeBytes(url, original);

        Photo photo;
        photo.url = url;
        photo.kind = PhotoKind::jpeg;
        const BatchItem item{photo, Planned{712'000'000, "Approximate date: Summer 1992", "Summer", "From text"}};
        const WriteOptions options{copy ? Destination::copies(scratch / "copies") : Destination::inPlace(), false,
                                   false, "UTC"};
        std::filesystem::create_directory(scratch / "copies");
        auto written = Writer::write(item, options);
        ASSERT_TRUE(written) << failureReason(written.error());
        const Bytes output = readBytes(written->output);
        EXPECT_NE(output.size(), original.size());
        EXPECT_EQ(afcpText(output), "Caption kept at the end of the file");
        EXPECT_TRUE(ImageCheck::sameJpegImageData(original, output));
    }
}

// A phone JPEG with a second picture behind the first one's end, indexed by
// an MPF segment (APP2) whose offsets count from its own TIFF header; an XMP
// segment stands after the MPF segment.
struct MultiPicture {
    Bytes file;
    Bytes second;
};

MultiPicture multiPictureJpeg()
{
    const Bytes main = jpegBytes(48, 32);
    const Bytes second = jpegBytes(16, 12);
    EXPECT_EQ(main[3], 0xE0);  // libjpeg's JFIF segment comes first
    const std::size_t app0End = 4 + ((std::size_t(main[4]) << 8) | main[5]);
    Bytes tiff(8 + 2 + 12 + 4 + 32, 0);
    tiff[0] = 'M';
    tiff[1] = 'M';
    put16(tiff, 2, 42);
    put32(tiff, 4, 8);
    put16(tiff, 8, 1);
    putEntry(tiff, 10, 0xB002, 7, 32, 26);
    const std::string_view signature("MPF\0", 4);
    const std::size_t mpfSegmentSize = 4 + signature.size() + tiff.size();
    const Bytes xmpSegment = app1(jpeg::kXmpSignature, Bytes(kOldPacket.begin(), kOldPacket.end()));
    const std::size_t tiffAt = app0End + 4 + signature.size();
    const std::size_t firstSize = main.size() + mpfSegmentSize + xmpSegment.size();
    put32(tiff, 26 + 4, std::uint32_t(firstSize));
    put32(tiff, 26 + 16 + 4, std::uint32_t(second.size()));
    put32(tiff, 26 + 16 + 8, std::uint32_t(firstSize - tiffAt));
    Bytes mpf{0xFF, 0xE2, std::uint8_t((mpfSegmentSize - 2) >> 8), std::uint8_t(mpfSegmentSize - 2)};
    mpf.insert(mpf.end(), signature.begin(), signature.end());
    mpf.insert(mpf.end(), tiff.begin(), tiff.end());

    Bytes file(main.begin(), main.begin() + std::ptrdiff_t(app0End));
    file.insert(file.end(), mpf.begin(), mpf.end());
    file.insert(file.end(), xmpSegment.begin(), xmpSegment.end());
    file.insert(file.end(), main.begin() + std::ptrdiff_t(app0End), main.end());
    file.insert(file.end(), second.begin(), second.end());
    return {file, second};
}

// The second picture where the MPF segment says it is.
Bytes secondPicture(const Bytes& file)
{
    const auto layout = jpeg::layout(file);
    if (!layout) return {};
    for (const jpeg::Segment& segment : layout->segments) {
        if (segment.marker != 0xE2) continue;
        const std::size_t tiff = segment.payloadOffset() + 4;
        const std::uint32_t size = get32(file, tiff + 26 + 16 + 4);
        const std::uint32_t offset = get32(file, tiff + 26 + 16 + 8);
        if (tiff + offset + size > file.size()) return {};
        return Bytes(file.begin() + std::ptrdiff_t(tiff + offset), file.begin() + std::ptrdiff_t(tiff + offset + size));
    }
    return {};
}

TEST(JpegWriterPointers, LaterPicturesStayWhereTheMpfIndexSays)
{
    const MultiPicture original = multiPictureJpeg();
    ASSERT_EQ(secondPicture(original.file), original.second);

    // A new IPTC segment goes in before the MPF segment: both move together.
    PropertyChanges caption;
    caption[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(std::string("Two pictures"));
    auto written = MetadataWriter::write(original.file, ImageType::jpeg, nullptr, caption);
    ASSERT_TRUE(written) << written.error().errorDescription();
    EXPECT_EQ(secondPicture(*written), original.second);

    // The XMP segment behind the MPF segment changes size: the index is
    // mended.
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", PropertyValue(std::string("1992-08-15T10:20:30")));
    auto moved = MetadataWriter::write(original.file, ImageType::jpeg, &xmp, {});
    ASSERT_TRUE(moved) << moved.error().errorDescription();
    EXPECT_NE(moved->size(), original.file.size());
    EXPECT_EQ(secondPicture(*moved), original.second);
}

// --- Only the head of a file ---

// The head of a stream through its first scan's header, as a write that
// reads no more of the file takes it.
Bytes headOf(const Bytes& file)
{
    const auto cut = jpeg::headThroughScanHeader(file);
    EXPECT_TRUE(cut);
    return Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut.value_or(0)));
}

Bytes withExif(Bytes jpeg)
{
    const Bytes exif = app1(jpeg::kExifSignature, exifBlock({{"Exif.Photo.DateTimeOriginal", "2001:01:01 00:00:00"}}));
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    return jpeg;
}

// The new head followed by the rest of the original is the file that a write
// of the whole file gives; where the head cannot tell what the write does to
// the rest (data that pointers from the head reach and that moves), there is
// no head, and the whole file is written.
TEST(JpegWriterHead, TheNewHeadBeforeTheRestIsTheWholeFilesWriteOrThereIsNone)
{
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", PropertyValue(std::string("1992-08-15T10:20:30")));
    PropertyChanges caption;
    caption[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(std::string("Two pictures"));
    struct HeadCase {
        const char* name;
        Bytes file;
        const XmpMetadata* xmp;
        PropertyChanges changes;
        bool head;
    };
    const HeadCase cases[] = {
        {"camera file, new XMP and dates", withExif(jpegBytes(64, 48)), &xmp, dateCaptionAndKeywords(), true},
        {"scan without metadata", jpegBytes(64, 48), &xmp, newValues(), true},
        // New segments go in before the MPF index: the pictures behind the
        // head keep their distance from it.
        {"later pictures, a new segment before their index", multiPictureJpeg().file, nullptr, caption, true},
        // The XMP segment behind the index grows: their offsets would change.
        {"later pictures, the segment after their index grows", multiPictureJpeg().file, &xmp, {}, false},
        {"a preview behind the EXIF segment", cameraJpegWithPreview(false), &xmp, dateCaptionAndKeywords(), false},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes head = headOf(c.file);
        ASSERT_LT(head.size(), c.file.size());
        const auto newHead = MetadataWriter::writeJpegHead(head, c.xmp, c.changes);
        ASSERT_EQ(newHead.has_value(), c.head);
        if (!newHead) continue;
        auto whole = MetadataWriter::write(c.file, ImageType::jpeg, c.xmp, c.changes);
        ASSERT_TRUE(whole) << whole.error().errorDescription();
        Bytes joined = *newHead;
        joined.insert(joined.end(), c.file.begin() + std::ptrdiff_t(head.size()), c.file.end());
        EXPECT_EQ(joined, *whole);
        EXPECT_TRUE(ImageCheck::sameJpegImageData(head, *newHead));
    }
}

// --- A camera JPEG whose preview lies behind its EXIF segment ---

bool haveExiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// What ExifTool prints for these arguments and the file.
std::string exiftoolOutput(const std::string& arguments, const Bytes& file)
{
    ScratchFolder folder;
    const auto path = folder / "photo.jpg";
    writeBytes(path, file);
    const auto out = folder / "out";
    const std::string command = "exiftool " + arguments + " '" + path.string() + "' >'" + out.string() + "' 2>/dev/null";
    (void)std::system(command.c_str());
    const Bytes bytes = readBytes(out);
    return std::string(bytes.begin(), bytes.end());
}

// A camera JPEG laid out as one maker's cameras write it: the EXIF segment
// first (IFD0 with Make and the next directory, IFD1, holding a thumbnail
// inside the block; the Exif directory with DateTimeOriginal and a maker
// note whose tag 0x2001 points at a preview past the segment), then an MPF
// segment whose second picture is that same preview, behind the main
// picture's end. `previewIsPicture` false puts other data there instead.
struct PreviewBehind {
    Bytes file;
    Bytes preview;
    Bytes thumbnail;
};

PreviewBehind cameraJpegWithMpfPreview(bool previewIsPicture = true)
{
    const Bytes main = jpegBytes(64, 48);
    const Bytes preview = previewIsPicture ? jpegBytes(24, 16) : Bytes(300, 0x5A);
    const Bytes thumbnail = jpegBytes(8, 8);
    Bytes block(154, 0);
    block[0] = 'M';
    block[1] = 'M';
    put16(block, 2, 42);
    put32(block, 4, 8);
    put16(block, 8, 2);  // IFD0
    putEntry(block, 10, 0x010f, 2, 5, 38);
    putEntry(block, 22, 0x8769, 4, 1, 44);
    put32(block, 34, 124);  // IFD1
    std::memcpy(&block[38], "SONY", 5);
    put16(block, 44, 2);  // Exif directory
    putEntry(block, 46, 0x9003, 2, 20, 74);
    putEntry(block, 58, 0x927c, 7, 30, 94);
    std::memcpy(&block[74], "2001:01:01 00:00:00", 20);
    std::memcpy(&block[94], "SONY DSC \0\0\0", 12);
    put16(block, 106, 1);  // the maker note's directory; 0x2001 filled in below
    put16(block, 124, 2);  // IFD1
    putEntry(block, 126, 0x0201, 4, 1, 154);
    putEntry(block, 138, 0x0202, 4, 1, std::uint32_t(thumbnail.size()));
    block.insert(block.end(), thumbnail.begin(), thumbnail.end());

    // MPF: the entries of both pictures (as secondPicture reads them).
    Bytes mpf(8 + 2 + 12 + 4 + 32, 0);
    mpf[0] = 'M';
    mpf[1] = 'M';
    put16(mpf, 2, 42);
    put32(mpf, 4, 8);
    put16(mpf, 8, 1);
    putEntry(mpf, 10, 0xB002, 7, 32, 26);
    put32(mpf, 26, 0x20030000);  // the first picture: baseline, primary
    put32(mpf, 42, 0x00010002);  // the second: a large thumbnail (preview)

    const std::string_view signature("MPF\0", 4);
    const Bytes exif = app1(jpeg::kExifSignature, block);
    const std::size_t mpfSize = 4 + signature.size() + mpf.size();
    const std::size_t tiffAt = 2 + 4 + jpeg::kExifSignature.size();
    const std::size_t mpfTiffAt = 2 + exif.size() + 4 + signature.size();
    const std::size_t firstSize = 2 + exif.size() + mpfSize + (main.size() - 2);
    put32(mpf, 26 + 4, std::uint32_t(firstSize));
    put32(mpf, 42 + 4, std::uint32_t(preview.size()));
    put32(mpf, 42 + 8, std::uint32_t(firstSize - mpfTiffAt));

    Bytes file(main.begin(), main.begin() + 2);
    file.insert(file.end(), exif.begin(), exif.end());
    putEntry(file, tiffAt + 108, 0x2001, 7, std::uint32_t(preview.size()), std::uint32_t(firstSize - tiffAt));
    file.insert(file.end(), {0xFF, 0xE2, std::uint8_t((mpfSize - 2) >> 8), std::uint8_t(mpfSize - 2)});
    file.insert(file.end(), signature.begin(), signature.end());
    file.insert(file.end(), mpf.begin(), mpf.end());
    file.insert(file.end(), main.begin() + 2, main.end());
    EXPECT_EQ(file.size(), firstSize);
    file.insert(file.end(), preview.begin(), preview.end());
    return {file, preview, thumbnail};
}

// The thumbnail that IFD1 points to, inside the first EXIF segment.
Bytes thumbnailOf(const Bytes& file)
{
    const auto layout = jpeg::layout(file);
    if (!layout || layout->segments.empty()) return {};
    const std::size_t tiff = layout->segments.front().payloadOffset() + jpeg::kExifSignature.size();
    const std::uint32_t ifd0 = get32(file, tiff + 4);
    const std::uint32_t entries = (std::uint32_t(file[tiff + ifd0]) << 8) | file[tiff + ifd0 + 1];
    const std::uint32_t ifd1 = get32(file, tiff + ifd0 + 2 + 12 * entries);
    const std::uint32_t at = get32(file, tiff + ifd1 + 2 + 8);
    const std::uint32_t size = get32(file, tiff + ifd1 + 2 + 12 + 8);
    if (tiff + at + size > file.size()) return {};
    return Bytes(file.begin() + std::ptrdiff_t(tiff + at), file.begin() + std::ptrdiff_t(tiff + at + size));
}

// Every date and offset that a write with the default options sets.
PropertyChanges datesAndOffsets()
{
    PropertyChanges changes;
    for (const char* name : {"DateTimeOriginal", "DateTimeDigitized"})
        changes[PropertyDictionary::exif][name] = PropertyValue(std::string("1992:08:15 10:20:30"));
    for (const char* name : {"OffsetTime", "OffsetTimeOriginal", "OffsetTimeDigitized"})
        changes[PropertyDictionary::exif][name] = PropertyValue(std::string("+02:00"));
    changes[PropertyDictionary::exif]["ExifVersion"] = PropertyValue(std::string("0231"));
    changes[PropertyDictionary::tiff]["DateTime"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    return changes;
}

TEST(JpegWriterPreviewBehind, EveryDateAndOffsetGoInAndEveryPictureStillExtracts)
{
    const PreviewBehind original = cameraJpegWithMpfPreview();
    ASSERT_EQ(previewAtPointer(original.file), original.preview);
    ASSERT_EQ(secondPicture(original.file), original.preview);
    ASSERT_EQ(thumbnailOf(original.file), original.thumbnail);

    auto written = MetadataWriter::write(original.file, ImageType::jpeg, nullptr, datesAndOffsets());
    ASSERT_TRUE(written) << written.error().errorDescription();
    EXPECT_GT(written->size(), original.file.size());  // the EXIF block grew
    EXPECT_EQ(previewAtPointer(*written), original.preview);
    EXPECT_EQ(secondPicture(*written), original.preview);
    EXPECT_EQ(thumbnailOf(*written), original.thumbnail);
    EXPECT_TRUE(ImageCheck::sameJpegImageData(original.file, *written));
    auto read = exiv2::readContainer(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read->properties.text(PropertyDictionary::exif, "DateTimeOriginal"), "1992:08:15 10:20:30");
    EXPECT_EQ(*read->properties.text(PropertyDictionary::exif, "OffsetTimeOriginal"), "+02:00");

    if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed: its extraction was not compared";
    for (const char* tag : {"-PreviewImage", "-ThumbnailImage", "-MPImage2"}) {
        SCOPED_TRACE(tag);
        const std::string before = exiftoolOutput(std::string("-b ") + tag, original.file);
        EXPECT_EQ(exiftoolOutput(std::string("-b ") + tag, *written), before);
    }
    EXPECT_EQ(exiftoolOutput("-b -PreviewImage", *written), std::string(original.preview.begin(), original.preview.end()));
    EXPECT_EQ(exiftoolOutput("-b -ThumbnailImage", *written),
              std::string(original.thumbnail.begin(), original.thumbnail.end()));
    // No more warnings than the original has already (it lacks tags that
    // the write adds).
    const auto warnings = [](const Bytes& file) { return std::atoi(exiftoolOutput("-validate -a -s -s -s", file).c_str()); };
    EXPECT_LE(warnings(*written), warnings(original.file));
}

// Data behind the segment that is no picture: the maker note's pointer to it
// is not trusted to be one, so the block keeps its size, or the write is
// refused.
TEST(JpegWriterPreviewBehind, DataThatCannotBeFollowedKeepsTheBlockItsSize)
{
    const PreviewBehind original = cameraJpegWithMpfPreview(false);
    PropertyChanges dateAndOffset;
    dateAndOffset[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    dateAndOffset[PropertyDictionary::exif]["OffsetTimeOriginal"] = PropertyValue(std::string("+02:00"));
    dateAndOffset[PropertyDictionary::exif]["ExifVersion"] = PropertyValue(std::string("0231"));
    auto written = MetadataWriter::write(original.file, ImageType::jpeg, nullptr, dateAndOffset);
    ASSERT_TRUE(written) << written.error().errorDescription();
    EXPECT_EQ(written->size(), original.file.size());
    EXPECT_EQ(previewAtPointer(*written), original.preview);
    auto read = exiv2::readContainer(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read->properties.text(PropertyDictionary::exif, "DateTimeOriginal"), "1992:08:15 10:20:30");
    EXPECT_FALSE(read->properties.text(PropertyDictionary::exif, "OffsetTimeOriginal"));

    // A new text that only a larger block holds.
    PropertyChanges caption;
    caption[PropertyDictionary::tiff]["ImageDescription"] = PropertyValue(std::string("Summer at the lake, 1992"));
    auto refused = MetadataWriter::write(original.file, ImageType::jpeg, nullptr, caption);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), WriteError::Code::cantWrite);
}

// An AFCP trailer with another maker's trailer behind it: its positions are
// mended wherever it stands among the trailers.
TEST(JpegWriterPointers, AnAfcpTrailerBeforeAnotherTrailerIsMended)
{
    Bytes camera = jpegBytes(64, 48);
    const Bytes exif = app1(jpeg::kExifSignature, exifBlock({{"Exif.Photo.DateTimeOriginal", "2001:01:01 00:00:00"}}));
    camera.insert(camera.begin() + 2, exif.begin(), exif.end());
    Bytes original = withAfcpTrailer(camera);
    // A second trailer: no data, and its footer (a size and a signature).
    const std::size_t afcpEnd = original.size();
    original.insert(original.end(), {0, 0, 0, 0, 'c', 'b', 'i', 'p', 'c', 'b', 'b', 'l'});

    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", PropertyValue(std::string("1992-08-15T10:20:30")));
    PropertyChanges date;
    date[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    auto written = MetadataWriter::write(original, ImageType::jpeg, &xmp, date);
    ASSERT_TRUE(written) << written.error().errorDescription();
    ASSERT_GT(written->size(), original.size());
    const Bytes afcpPart(written->begin(), written->end() - 12);
    EXPECT_EQ(afcpText(afcpPart), "Caption kept at the end of the file");
    EXPECT_TRUE(std::equal(original.begin() + std::ptrdiff_t(afcpEnd), original.end(), written->end() - 12));
    EXPECT_TRUE(ImageCheck::sameJpegImageData(original, *written));

    if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed: its validation was not run";
    EXPECT_EQ(exiftoolOutput("-validate -warning -a", original).find("AFCP"), std::string::npos);
    const std::string validation = exiftoolOutput("-validate -warning -a", *written);
    EXPECT_EQ(validation.find("AFCP"), std::string::npos) << validation;
}

// Taking out an XMP segment (as a restore does with a packet that the write
// added) moves the trailers behind the picture: the AFCP positions move
// with them, and the file is the one before the packet went in.
TEST(JpegWriterPointers, TakingOutTheXmpSegmentMendsTheAfcpPositions)
{
    Bytes original = withAfcpTrailer(jpegBytes(64, 48));
    original.insert(original.end(), {0, 0, 0, 0, 'c', 'b', 'i', 'p', 'c', 'b', 'b', 'l'});
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", PropertyValue(std::string("1992-08-15T10:20:30")));
    auto written = MetadataWriter::write(original, ImageType::jpeg, &xmp, {});
    ASSERT_TRUE(written) << written.error().errorDescription();
    ASSERT_GT(written->size(), original.size());

    auto without = MetadataRemoval::withoutMetadata(*written, ImageType::jpeg, true, false);
    ASSERT_TRUE(without) << without.error().errorDescription();
    EXPECT_EQ(afcpText(Bytes(without->begin(), without->end() - 12)), "Caption kept at the end of the file");
    EXPECT_EQ(*without, original);
}

// A block whose IFD0 cannot be followed is refused with our own reason, not
// handed to a writer that would leave it unreadable.
TEST(JpegWriterDamagedExif, IsRefusedAsDamaged)
{
    Bytes block = exifBlock({{"Exif.Photo.DateTimeOriginal", "2001:01:01 00:00:00"}});
    const bool little = block[0] == 'I';
    const std::uint32_t far = 0x7000;
    for (int k = 0; k < 4; ++k) block[4 + std::size_t(k)] = std::uint8_t(far >> (little ? 8 * k : 8 * (3 - k)));
    Bytes file = jpegBytes(64, 48);
    const Bytes exif = app1(jpeg::kExifSignature, block);
    file.insert(file.begin() + 2, exif.begin(), exif.end());

    auto written = MetadataWriter::write(file, ImageType::jpeg, nullptr, datesAndOffsets());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), WriteError::damagedExif());
    EXPECT_EQ(written.error().errorDescription(), "The EXIF block is damaged and can\u2019t be changed safely.");
    EXPECT_EQ(WriteError::pictureUndecodable().errorDescription(),
              "The picture can\u2019t be decoded, so the check that it stays the same can\u2019t be made.");
}

// --- The IPTC record's character set ---

using Record = std::vector<std::pair<std::string, std::string>>;  // key, bytes as stored

// A JPEG whose IPTC record holds these datasets, their texts as raw bytes.
Bytes jpegWithIptc(const Record& record)
{
    Exiv2::IptcData iptc;
    for (const auto& [key, text] : record) {
        Exiv2::StringValue value(text);
        iptc.add(Exiv2::IptcKey(key), &value);
    }
    const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
    const std::size_t length = 2 + jpeg::kPhotoshopSignature.size() + std::size_t(irb.size_);
    Bytes segment(2 + length);
    segment[0] = 0xFF;
    segment[1] = jpeg::kApp13;
    segment[2] = std::uint8_t(length >> 8);
    segment[3] = std::uint8_t(length);
    const auto end = std::copy(jpeg::kPhotoshopSignature.begin(), jpeg::kPhotoshopSignature.end(), segment.begin() + 4);
    std::copy(irb.pData_, irb.pData_ + irb.size_, end);
    Bytes file = jpegBytes(32, 24);
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    return file;
}

// The datasets of a JPEG's IPTC record, their bytes as stored.
Record iptcRecord(const Bytes& file)
{
    Record record;
    auto metadata = jpeg::readMetadata(file);
    if (!metadata) return record;
    const Bytes block = exiv2::photoshopIptcBlock(exiv2::joinedPhotoshopResources(metadata->photoshop, nullptr));
    Exiv2::IptcData iptc;
    if (block.empty() || Exiv2::IptcParser::decode(iptc, block.data(), std::uint32_t(block.size())) != 0) return record;
    for (const auto& datum : iptc) {
        if (datum.record() == 2 && datum.tag() == 0) continue;  // the record version
        Bytes raw(std::size_t(datum.size()));
        datum.copy(raw.data(), Exiv2::bigEndian);
        record.emplace_back(datum.key(), std::string(raw.begin(), raw.end()));
    }
    return record;
}

const std::string kCity = "Iptc.Application2.City";
const std::string kCaption = "Iptc.Application2.Caption";
const std::string kCharset = "Iptc.Envelope.CharacterSet";
const std::string kUtf8 = "\x1B%G";

struct CharsetCase {
    const char* name;
    Record before;
    std::string caption;  // the new caption, UTF-8
    Record after;         // sorted by key
};

const CharsetCase kCharsetCases[] = {
    // Latin-1 texts without a declaration take a new text that Latin-1 holds as Latin-1.
    {"LatinRecordStaysLatin", {{kCity, "G\xF6teborg"}}, "Sm\xC3\xB6rg\xC3\xA5s",
     {{kCaption, "Sm\xF6rg\xE5s"}, {kCity, "G\xF6teborg"}}},
    // A text beyond Latin-1 turns the whole record into declared UTF-8.
    {"LatinRecordBecomesUtf8", {{kCity, "G\xF6teborg"}}, "G\xC3\xB6teborg \xE2\x80\x93 1992",
     {{kCaption, "G\xC3\xB6teborg \xE2\x80\x93 1992"}, {kCity, "G\xC3\xB6teborg"}, {kCharset, kUtf8}}},
    // An ASCII record is declared UTF-8 with its first text that is not ASCII.
    {"AsciiRecordIsDeclaredUtf8", {{kCity, "Gothenburg"}}, "Sm\xC3\xB6rg\xC3\xA5s",
     {{kCaption, "Sm\xC3\xB6rg\xC3\xA5s"}, {kCity, "Gothenburg"}, {kCharset, kUtf8}}},
    // A record declared UTF-8 takes UTF-8.
    {"Utf8RecordStaysUtf8", {{kCharset, kUtf8}, {kCity, "G\xC3\xB6teborg"}}, "Sm\xC3\xB6rg\xC3\xA5s",
     {{kCaption, "Sm\xC3\xB6rg\xC3\xA5s"}, {kCity, "G\xC3\xB6teborg"}, {kCharset, kUtf8}}},
    // A record declared Latin-1 takes Latin-1.
    {"DeclaredLatinRecordStaysLatin", {{kCharset, "\x1B.A"}, {kCity, "G\xF6teborg"}}, "Sm\xC3\xB6rg\xC3\xA5s",
     {{kCaption, "Sm\xF6rg\xE5s"}, {kCity, "G\xF6teborg"}, {kCharset, "\x1B.A"}}},
    // ASCII texts never change the record's character set.
    {"AsciiTextLeavesTheRecordAlone", {{kCity, "G\xF6teborg"}}, "Harbour",
     {{kCaption, "Harbour"}, {kCity, "G\xF6teborg"}}},
};

class JpegWriterIptcCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(JpegWriterIptcCharset, WritesInTheRecordsOwnEncoding)
{
    const Bytes original = jpegWithIptc(GetParam().before);
    PropertyChanges changes;
    changes[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(GetParam().caption);
    auto written = MetadataWriter::write(original, ImageType::jpeg, nullptr, changes);
    ASSERT_TRUE(written) << written.error().errorDescription();
    Record record = iptcRecord(*written);
    std::sort(record.begin(), record.end());
    EXPECT_EQ(record, GetParam().after);
    // Every reader sees the texts as they were meant.
    auto read = exiv2::readContainer(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read->properties.text(PropertyDictionary::iptc, "Caption/Abstract"), GetParam().caption);
}

INSTANTIATE_TEST_SUITE_P(Records, JpegWriterIptcCharset, ::testing::ValuesIn(kCharsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegWriterIptcCharsetRefusal, ARecordInAnotherCharacterSetIsNotGivenOtherText)
{
    // ESC - B: Latin-2, whose texts this writer does not convert.
    const Bytes original = jpegWithIptc({{kCharset, "\x1B-B"}, {kCity, "Brno"}});
    PropertyChanges changes;
    changes[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(std::string("\xC5\xBD" "ab\xC3\xAD"));
    auto written = MetadataWriter::write(original, ImageType::jpeg, nullptr, changes);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), WriteError::Code::cantWrite);
}

// A write that had to turn a Latin-1 record into UTF-8 is put back by a
// restore: the record without a declaration, every text in Latin-1 again.
TEST(JpegWriterIptcCharsetRestore, ARestorePutsTheRecordsCharacterSetBack)
{
    ScratchFolder folder;
    const std::filesystem::path url = folder / "IMG_1.jpg";
    const Bytes original = jpegWithIptc({{kCity, "G\xF6teborg"}, {kCaption, "Hamnen i G\xF6teborg"}});
    writeBytes(url, original);
    auto source = ImageSource::fromBytes(original);
    ASSERT_TRUE(source) << source.error();
    SavedMetadata saved = captureMetadata(source->properties(), source->xmp() ? &*source->xmp() : nullptr,
                                          std::nullopt, std::nullopt);
    saved.iptcCharset = MetadataWriter::iptcCharset(original, ImageType::jpeg);
    EXPECT_EQ(saved.iptcCharset, std::optional<std::string>(""));
    ASSERT_EQ(saved.values["iptcCaption"], std::vector<std::string>{"Hamnen i G\xC3\xB6teborg"});

    PropertyChanges changes;
    changes[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(std::string("G\xC3\xB6teborg \xE2\x80\x93 1992"));
    auto written = MetadataWriter::write(original, ImageType::jpeg, nullptr, changes);
    ASSERT_TRUE(written) << written.error().errorDescription();
    writeBytes(url, *written);
    EXPECT_EQ(MetadataWriter::iptcCharset(*written, ImageType::jpeg), kUtf8);

    UndoEntry entry;
    entry.file = "IMG_1.jpg";
    entry.kind = PhotoKind::jpeg;
    entry.saved = saved;
    // What the write put there, as an undo log records it.
    entry.saved.written = WrittenValues{{{"iptcCaption", {"G\xC3\xB6teborg \xE2\x80\x93 1992"}}}, {}, {}};
    auto restored = Restorer::restore(entry, url);
    ASSERT_TRUE(restored);
    const Bytes after = readBytes(url);
    EXPECT_EQ(iptcRecord(after), iptcRecord(original));
    EXPECT_EQ(MetadataWriter::iptcCharset(after, ImageType::jpeg), std::optional<std::string>(""));
}

TEST(JpegWriterThreads, APhotoWithAPlainPacketIsWrittenWhileTheToolkitIsBusy)
{
    // A camera JPEG with EXIF, IPTC in Photoshop resources and a plain XMP
    // packet, read before another thread takes the Exiv2 lock and keeps it:
    // its new XMP and its write never wait for that lock.
    const std::optional<XmpMetadata> own = XmpMetadata::fromBytes(
        xmpPacket("   <xmp:CreateDate>2001-01-01T00:00:00</xmp:CreateDate>\n"
                  "   <dc:subject><rdf:Bag><rdf:li>beach</rdf:li></rdf:Bag></dc:subject>\n"));
    ASSERT_TRUE(own.has_value());
    auto withPacket = MetadataWriter::write(withIptc(jpegBytes(64, 48)), ImageType::jpeg, &*own, {});
    ASSERT_TRUE(withPacket) << withPacket.error().errorDescription();
    const Bytes original = *withPacket;
    auto source = ImageSource::fromBytes(original);
    ASSERT_TRUE(source && source->embeddedXmp());
    const XmpMetadata read = *source->embeddedXmp();

    auto held = lockExiv2();
    auto work = std::async(std::launch::async, [&] {
        XmpMetadata xmp = read;
        xmp.setValue("xmp:CreateDate", PropertyValue(std::string("1992-08-15T10:20:30")));
        xmp.setValue("dc:subject", PropertyValue(std::vector<std::string>{"lake", "Approximate date"}));
        return MetadataWriter::write(original, ImageType::jpeg, &xmp, newValues());
    });
    ASSERT_EQ(work.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "waited for the Exiv2 lock";
    held.unlock();
    const auto written = work.get();
    ASSERT_TRUE(written) << written.error().errorDescription();

    auto back = ImageSource::fromBytes(*written);
    ASSERT_TRUE(back && back->embeddedXmp());
    EXPECT_EQ(back->embeddedXmp()->stringValue("xmp:CreateDate"), "1992-08-15T10:20:30");
    EXPECT_EQ(*back->properties().text(PropertyDictionary::exif, "DateTimeOriginal"), "1992:08:15 10:20:30");
    EXPECT_EQ(*back->properties().text(PropertyDictionary::iptc, "Caption/Abstract"), "Summer at the lake, 1992");
}

} // namespace
} // namespace qm
