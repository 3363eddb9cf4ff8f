// The JPEG metadata writer: new EXIF, XMP and IPTC segments go in, and
// everything else in the stream stays byte for byte where it was. Each case
// is checked with Exiv2 as an independent reader.

#include "ImageSourceFixtures.h"

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Platform/Exiv2Reader.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/MetadataWriter.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace qm
