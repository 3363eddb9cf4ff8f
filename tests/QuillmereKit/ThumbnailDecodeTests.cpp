// Thumbnails of photo files: size, orientation, the file's own thumbnail,
// every container, the corpus of real camera files, and damaged input.

#include "QuillmereKit/Platform/SampleEncoders.h"
#include "QuillmereKit/Platform/ThumbnailDecode.h"
#include "tests/QuillmereKit/RawTestFiles.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qm;
using ThumbnailDecode::RgbaImage;
using Bytes = std::vector<std::uint8_t>;
using SampleEncoders::Container;

namespace {

// A picture whose left half is red and right half blue, or one colour.
Bytes halves(int width, int height, std::array<std::uint8_t, 3> left = {230, 20, 20},
             std::array<std::uint8_t, 3> right = {20, 20, 230})
{
    Bytes rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& colour = x < width / 2 ? left : right;
            std::memcpy(&rgb[(std::size_t(y) * width + x) * 3], colour.data(), 3);
        }
    return rgb;
}

Bytes encoded(int width, int height, const Bytes& rgb, Container container, SampleEncoders::Properties properties = {})
{
    auto bytes = SampleEncoders::encode({width, height, rgb}, container, 92, properties);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(Bytes{});
}

class ThumbnailDecodeTest : public ::testing::Test {
protected:
    testsupport::ScratchFolder scratch{"qm-thumbs"};
    const fs::path folder = scratch.path();
    fs::path write(const std::string& name, const Bytes& bytes)
    {
        const fs::path path = folder / name;
        testsupport::writeBytes(path, bytes);
        return path;
    }
};

std::array<int, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

bool reddish(const std::array<int, 4>& p) { return p[0] > 150 && p[2] < 100; }
bool bluish(const std::array<int, 4>& p) { return p[2] > 150 && p[0] < 100; }
bool greenish(const std::array<int, 4>& p) { return p[1] > 150 && p[0] < 100 && p[2] < 100; }

// A JPEG whose Exif segment (put first) holds `thumbnail` as its IFD1 JPEG
// and the orientation.
Bytes withExifThumbnail(const Bytes& jpeg, const Bytes& thumbnail, std::uint16_t orientation = 1)
{
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](std::uint32_t v) { tiff.push_back(std::uint8_t(v)); tiff.push_back(std::uint8_t(v >> 8)); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    u16(1);                                // IFD0: one entry
    u16(0x0112); u16(3); u32(1); u32(orientation);
    u32(26);                               // IFD1 follows
    u16(2);
    u16(0x0201); u16(4); u32(1); u32(56);  // thumbnail offset
    u16(0x0202); u16(4); u32(1); u32(std::uint32_t(thumbnail.size()));
    u32(0);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    const std::size_t length = 2 + 6 + tiff.size();
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

void appendChunk(Bytes& png, const char* type, const Bytes& data)
{
    const std::uint32_t length = std::uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(std::uint8_t(length >> shift));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    const std::uint32_t crc = std::uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(std::uint8_t(crc >> shift));
}

} // namespace

TEST(ThumbnailOrientation, EachOfTheEightTurnsMovesThePixelsWhereTheTagSays)
{
    // A 3 x 2 picture whose pixels hold their own index: 0 1 2 / 3 4 5.
    RgbaImage source{3, 2, {}};
    for (std::uint8_t i = 0; i < 6; ++i) source.pixels.insert(source.pixels.end(), {i, 0, 0, 255});
    struct Case {
        int orientation;
        std::uint32_t width, height;
        std::uint8_t first, second; // the top row's first two pixels
    };
    const Case cases[] = {{1, 3, 2, 0, 1}, {2, 3, 2, 2, 1}, {3, 3, 2, 5, 4}, {4, 3, 2, 3, 4},
                          {5, 2, 3, 0, 3}, {6, 2, 3, 3, 0}, {7, 2, 3, 5, 2}, {8, 2, 3, 2, 5},
                          {0, 3, 2, 0, 1}, {9, 3, 2, 0, 1}};
    for (const Case& c : cases) {
        const RgbaImage turned = ThumbnailDecode::oriented(source, c.orientation);
        EXPECT_EQ(turned.width, c.width) << c.orientation;
        EXPECT_EQ(turned.height, c.height) << c.orientation;
        EXPECT_EQ(turned.pixels[0], c.first) << c.orientation;
        EXPECT_EQ(turned.pixels[4], c.second) << c.orientation;
    }
}

TEST(ThumbnailScaling, KeepsTheAspectRatioAndNeverEnlarges)
{
    struct Case {
        std::uint32_t width, height, outWidth, outHeight;
    };
    const Case cases[] = {{4000, 3000, 120, 90}, {3000, 4000, 90, 120}, {2400, 200, 120, 10},
                          {100, 50, 100, 50},    {5000, 1, 120, 1},     {121, 121, 120, 120}};
    for (const Case& c : cases) {
        RgbaImage image{c.width, c.height, Bytes(std::size_t(c.width) * c.height * 4, 200)};
        const RgbaImage scaled = ThumbnailDecode::scaledToFit(image, 120);
        EXPECT_EQ(scaled.width, c.outWidth) << c.width << "x" << c.height;
        EXPECT_EQ(scaled.height, c.outHeight) << c.width << "x" << c.height;
        EXPECT_EQ(scaled.pixels[0], 200);
    }
}

TEST_F(ThumbnailDecodeTest, EveryContainerGivesAnUprightPictureOfAtMost120Pixels)
{
    for (auto [container, name] : {std::pair{Container::jpeg, "a.jpg"}, std::pair{Container::png, "a.png"},
                                   std::pair{Container::tiff, "a.tif"}, std::pair{Container::heic, "a.heic"}}) {
        const fs::path file = write(name, encoded(480, 240, halves(480, 240), container));
        const auto thumb = ThumbnailDecode::makeThumbnail(file);
        ASSERT_TRUE(thumb.has_value()) << name;
        EXPECT_EQ(thumb->width, 120u) << name;
        EXPECT_EQ(thumb->height, 60u) << name;
        EXPECT_TRUE(reddish(pixel(*thumb, 5, 30))) << name;
        EXPECT_TRUE(bluish(pixel(*thumb, 114, 30))) << name;
    }
}

TEST_F(ThumbnailDecodeTest, JpegOrientationTurnsThePicture)
{
    // Red on the left, blue on the right, as stored.
    struct Case {
        const char* orientation;
        std::uint32_t width, height;
        bool redOnTop;   // for the turned cases
        bool redOnLeft;  // for the others
    };
    const Case cases[] = {{"1", 120, 60, false, true}, {"3", 120, 60, false, false},
                          {"6", 60, 120, true, false}, {"8", 60, 120, false, false}};
    for (const Case& c : cases) {
        SampleEncoders::Properties properties;
        properties[PropertyDictionary::tiff]["Orientation"] = std::string(c.orientation);
        const fs::path file = write(std::string("o") + c.orientation + ".jpg",
                                    encoded(480, 240, halves(480, 240), Container::jpeg, properties));
        const auto thumb = ThumbnailDecode::makeThumbnail(file);
        ASSERT_TRUE(thumb.has_value()) << c.orientation;
        EXPECT_EQ(thumb->width, c.width) << c.orientation;
        EXPECT_EQ(thumb->height, c.height) << c.orientation;
        if (c.width < c.height) {
            EXPECT_EQ(reddish(pixel(*thumb, 30, 5)), c.redOnTop) << c.orientation;
            EXPECT_EQ(bluish(pixel(*thumb, 30, 5)), !c.redOnTop) << c.orientation;
        } else {
            EXPECT_EQ(reddish(pixel(*thumb, 5, 30)), c.redOnLeft) << c.orientation;
        }
    }
}

TEST_F(ThumbnailDecodeTest, TheExifThumbnailIsTakenWhenBigEnoughWithItsBarsCutOffAndTurned)
{
    const Bytes main = encoded(600, 400, halves(600, 400, {230, 20, 20}, {230, 20, 20}), Container::jpeg);
    // A 160 x 120 thumbnail of the 3:2 picture: green between black bars.
    Bytes boxed(160 * 120 * 3, 0);
    for (int y = 7; y < 113; ++y)
        for (int x = 0; x < 160; ++x) boxed[(std::size_t(y) * 160 + x) * 3 + 1] = 220;
    const Bytes thumbnail = encoded(160, 120, boxed, Container::jpeg);

    auto thumb = ThumbnailDecode::makeThumbnail(write("exif.jpg", withExifThumbnail(main, thumbnail)));
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width, 120u);
    EXPECT_EQ(thumb->height, 80u);
    EXPECT_TRUE(greenish(pixel(*thumb, 60, 0))) << "the black bar is cut off";
    EXPECT_TRUE(greenish(pixel(*thumb, 60, 79)));

    thumb = ThumbnailDecode::makeThumbnail(write("exif6.jpg", withExifThumbnail(main, thumbnail, 6)));
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width, 80u);
    EXPECT_EQ(thumb->height, 120u);
    EXPECT_TRUE(greenish(pixel(*thumb, 40, 60)));
}

TEST_F(ThumbnailDecodeTest, AnExifThumbnailTooSmallOrDamagedGivesWayToThePicture)
{
    const Bytes main = encoded(600, 400, halves(600, 400, {230, 20, 20}, {230, 20, 20}), Container::jpeg);
    const Bytes small = encoded(60, 40, Bytes(60 * 40 * 3, 0), Container::jpeg);
    const Bytes big = encoded(160, 120, Bytes(160 * 120 * 3, 0), Container::jpeg);
    const Bytes damaged(big.begin(), big.begin() + std::ptrdiff_t(big.size() / 2));
    for (const Bytes* stored : {&small, &damaged}) {
        const auto thumb = ThumbnailDecode::makeThumbnail(write("fallback.jpg", withExifThumbnail(main, *stored)));
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->width, 120u);
        EXPECT_EQ(thumb->height, 80u);
        EXPECT_TRUE(reddish(pixel(*thumb, 60, 40)));
    }
}

TEST_F(ThumbnailDecodeTest, APanoramaKeepsItsWholeWidth)
{
    const auto thumb = ThumbnailDecode::makeThumbnail(write("pano.jpg", encoded(2400, 300, halves(2400, 300), Container::jpeg)));
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width, 120u);
    EXPECT_EQ(thumb->height, 15u);
    EXPECT_TRUE(reddish(pixel(*thumb, 0, 7)));
    EXPECT_TRUE(bluish(pixel(*thumb, 119, 7)));
}

TEST_F(ThumbnailDecodeTest, DamagedVanishedAndOversizedFilesGiveNothing)
{
    const Bytes jpeg = encoded(480, 240, halves(480, 240), Container::jpeg);
    Bytes heic = encoded(480, 240, halves(480, 240), Container::heic);
    // The coded picture of the HEIC overwritten: the container reads, the
    // picture does not decode.
    Bytes blankHeic = heic;
    for (std::size_t at = 0; at + 8 <= blankHeic.size(); ++at)
        if (std::memcmp(&blankHeic[at + 4], "mdat", 4) == 0) {
            std::fill(blankHeic.begin() + std::ptrdiff_t(at + 8), blankHeic.end(), 0xFF);
            break;
        }
    // A PNG that claims 30,000 x 30,000 pixels.
    Bytes hugePng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    appendChunk(hugePng, "IHDR", {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 6, 0, 0, 0});
    appendChunk(hugePng, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    appendChunk(hugePng, "IEND", {});

    const std::pair<const char*, Bytes> cases[] = {
        {"truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2))},
        {"headeronly.jpg", Bytes(jpeg.begin(), jpeg.begin() + 200)},
        {"truncated.heic", Bytes(heic.begin(), heic.begin() + std::ptrdiff_t(heic.size() / 2))},
        {"blank.heic", blankHeic},
        {"huge.png", hugePng},
        {"rejected.nef", Bytes(4096, 0x42)},
        {"text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"empty.png", Bytes{}},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(ThumbnailDecode::makeThumbnail(write(name, bytes)).has_value()) << name;
    EXPECT_FALSE(ThumbnailDecode::makeThumbnail(folder / "vanished.jpg").has_value());
    EXPECT_FALSE(ThumbnailDecode::makeThumbnail(folder).has_value()) << "a folder";
}

TEST(ThumbnailCorpus, RealCameraAndPhoneFilesGiveUprightThumbnails)
{
    const fs::path corpus = QM_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus << "; real-file thumbnails not checked";
    struct Case {
        const char* name;
        std::uint32_t width, height; // 0: only checked to be within 120
        bool required = true;        // false: the file's preview data is cut out
    };
    const Case cases[] = {
        {"et-ExifTool.jpg", 0, 0},          // JPEG with an EXIF thumbnail
        {"et-Canon.jpg", 8, 8},             // JPEG without one, smaller than a thumbnail
        {"x2-DSC_3079.jpg", 68, 120},       // portrait picture
        {"md-IMG_2927.HEIC", 90, 120},      // phone HEIC, portrait
        {"nk-autumn_1440x960.heic", 120, 80},
        {"x2-Stonehenge.heic", 120, 80},
        {"et-ExifTool.tif", 120, 90},
        {"x2-1343_exif.png", 120, 60},
        {"x2-ReaganSmallPng.png", 120, 78},
        {"et-DNG.dng", 8, 8},               // its RGB preview directory
        // Stripped sample RAW files: their previews' bytes are missing, so
        // the answer may be nothing, but it must come back.
        {"et-Nikon.nef", 0, 0, false},
        {"et-CanonRaw.cr2", 0, 0, false},
    };
    for (const Case& c : cases) {
        const fs::path file = corpus / c.name;
        if (!fs::exists(file)) {
            ADD_FAILURE() << c.name << " is missing from the corpus";
            continue;
        }
        const auto thumb = ThumbnailDecode::makeThumbnail(file);
        if (!c.required && !thumb) continue;
        ASSERT_TRUE(thumb.has_value()) << c.name;
        EXPECT_LE(std::max(thumb->width, thumb->height), 120u) << c.name;
        EXPECT_GT(std::min(thumb->width, thumb->height), 0u) << c.name;
        if (c.width > 0) {
            EXPECT_EQ(thumb->width, c.width) << c.name;
            EXPECT_EQ(thumb->height, c.height) << c.name;
        }
    }
    // A HEIC whose coded picture is a stub: no picture, and an answer.
    if (fs::exists(corpus / "et-QuickTime.heic")) {
        EXPECT_FALSE(ThumbnailDecode::makeThumbnail(corpus / "et-QuickTime.heic").has_value());
    }
}

namespace {

// The primary picture of a HEIC decoded in full to RGBA by libheif (its own
// colour conversion and turns) and scaled by `scaledToFit`: the plain way to
// a thumbnail, against which the faster one is compared.
std::optional<RgbaImage> heicReference(const fs::path& file)
{
    heif_init(nullptr);
    std::optional<RgbaImage> result;
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_file(context, file.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        RgbaImage full;
        full.width = std::uint32_t(heif_image_get_width(image, heif_channel_interleaved));
        full.height = std::uint32_t(heif_image_get_height(image, heif_channel_interleaved));
        full.pixels.resize(std::size_t(full.width) * full.height * 4);
        for (std::uint32_t y = 0; y < full.height; ++y)
            std::memcpy(&full.pixels[std::size_t(y) * full.width * 4], plane + std::size_t(y) * stride,
                        std::size_t(full.width) * 4);
        result = ThumbnailDecode::scaledToFit(full, 120);
    }
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(context);
    heif_deinit();
    return result;
}

} // namespace

TEST(ThumbnailCorpus, PhoneHeicThumbnailsMatchTheFullDecodeScaledDown)
{
    const fs::path corpus = QM_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus << "; HEIC thumbnails not compared";
    struct Case {
        const char* name;
        double mostMeanDifference; // per channel, in 0-255 levels
    };
    const Case cases[] = {
        {"md-IMG_2927.HEIC", 2.0},         // a grid of tiles, no thumbnail item
        {"x2-Stonehenge.heic", 2.0},       // one coded picture
        {"nk-autumn_1440x960.heic", 8.0},  // its stored thumbnail item, coded apart
    };
    for (const Case& c : cases) {
        const fs::path file = corpus / c.name;
        if (!fs::exists(file)) {
            ADD_FAILURE() << c.name << " is missing from the corpus";
            continue;
        }
        const auto thumb = ThumbnailDecode::makeThumbnail(file);
        const auto reference = heicReference(file);
        ASSERT_TRUE(thumb.has_value()) << c.name;
        ASSERT_TRUE(reference.has_value()) << c.name;
        ASSERT_EQ(thumb->width, reference->width) << c.name;
        ASSERT_EQ(thumb->height, reference->height) << c.name;
        double total = 0;
        int worst = 0;
        for (std::size_t i = 0; i < thumb->pixels.size(); ++i) {
            const int difference = std::abs(int(thumb->pixels[i]) - int(reference->pixels[i]));
            total += difference;
            worst = std::max(worst, difference);
        }
        const double mean = total / double(thumb->pixels.size());
        EXPECT_LE(mean, c.mostMeanDifference) << c.name << " (worst " << worst << ")";
    }
}

// ---- Camera RAW previews ----

namespace {

using rawtest::TiffBuilder;
using rawtest::tiffShorts;

// A picture of red and blue halves with black bars above and below, as
// cameras letterbox a 3:2 photo into a 4:3 thumbnail.
Bytes letterboxed(int width, int height, int bar)
{
    Bytes rgb = halves(width, height);
    std::fill(rgb.begin(), rgb.begin() + std::ptrdiff_t(bar * width * 3), std::uint8_t{0});
    std::fill(rgb.end() - std::ptrdiff_t(bar * width * 3), rgb.end(), std::uint8_t{0});
    return rgb;
}

// A TIFF-shaped RAW as the cameras lay them out: IFD0 with the orientation
// and a letterboxed 160 x 120 JPEG thumbnail; a SubIFD with the 3:2 preview
// as the one strip of a JPEG-compressed directory; a SubIFD of sensor data
// (a green JPEG of colour-filter samples, smaller than the thumbnail), which
// is no picture to show.
Bytes tiffRaw(std::uint16_t orientation)
{
    using B = TiffBuilder;
    B tiff;
    tiff.blobs = {encoded(160, 120, letterboxed(160, 120, 7), Container::jpeg),
                  encoded(480, 320, halves(480, 320), Container::jpeg),
                  encoded(150, 100, halves(150, 100, {20, 230, 20}, {20, 230, 20}), Container::jpeg)};
    tiff.directories = {
        {{0x0112, 3, {B::n(orientation)}},
         {0x014A, 4, {B::directoryAt(1), B::directoryAt(2)}},
         {0x0201, 4, {B::blobAt(0)}},
         {0x0202, 4, {B::n(std::uint32_t(tiff.blobs[0].size()))}}},
        {{0x00FE, 4, {B::n(1)}},
         {0x0103, 3, {B::n(7)}},
         {0x0106, 3, {B::n(6)}},
         {0x0111, 4, {B::blobAt(1)}},
         {0x0117, 4, {B::n(std::uint32_t(tiff.blobs[1].size()))}}},
        {{0x00FE, 4, {B::n(0)}},
         {0x0103, 3, {B::n(7)}},
         {0x0106, 3, {B::n(32803)}},
         {0x0111, 4, {B::blobAt(2)}},
         {0x0117, 4, {B::n(std::uint32_t(tiff.blobs[2].size()))}}},
    };
    return tiff.build();
}

// A CR3-shaped file pruned of its tracks: the metadata box with the picture
// size and orientation (CMT1), the dates (CMT2) and a letterboxed 160 x 120
// thumbnail (THMB), and the preview box with a 3:2 preview (PRVW), each
// JPEG behind the format's own fields.
Bytes cr3WithPreview(std::uint16_t orientation, bool withPreview = true)
{
    using namespace rawtest;
    Bytes thmb;
    putBE(thmb, 0, 4);
    putBE(thmb, 160, 2);
    putBE(thmb, 120, 2);
    const Bytes thumbnail = encoded(160, 120, letterboxed(160, 120, 7), Container::jpeg);
    putBE(thmb, thumbnail.size(), 4);
    putBE(thmb, 1, 4);
    thmb.insert(thmb.end(), thumbnail.begin(), thumbnail.end());
    Bytes prvw;
    putBE(prvw, 0, 4);
    putBE(prvw, 1, 2);
    putBE(prvw, 480, 2);
    putBE(prvw, 320, 2);
    putBE(prvw, 1, 2);
    const Bytes preview = encoded(480, 320, halves(480, 320), Container::jpeg);
    putBE(prvw, preview.size(), 4);
    prvw.insert(prvw.end(), preview.begin(), preview.end());

    Bytes ftyp;
    heiftest::putText(ftyp, "crx ", false);
    putBE(ftyp, 1, 4);
    heiftest::putText(ftyp, "crx isom", false);
    const Bytes cmt1 = tiffShorts({{0x0100, 6000}, {0x0101, 4000}, {0x0112, orientation}});
    const Bytes metadata = uuidBox(kMetadataUuid, concat({box("CMT1", cmt1), box("CMT2", cameraExifDirectory()),
                                                          box("THMB", withPreview ? thmb : Bytes(32, 0x11))}));
    return concat({box("ftyp", ftyp), box("moov", concat({metadata, box("mvhd", Bytes(100, 0))})),
                   uuidBox(kPreviewUuid, concat({Bytes(8, 0), box("PRVW", withPreview ? prvw : Bytes(16, 0xAB))})),
                   box("mdat", Bytes(64, 0x5A))});
}

} // namespace

TEST_F(ThumbnailDecodeTest, RawFilesShowTheirEmbeddedPreviewTurnedAndWithoutBars)
{
    // Each file's 3:2 picture is red on the left, blue on the right; turned a
    // quarter clockwise (6) red is on top, a quarter anticlockwise (8) at the
    // bottom. The thumbnail's bars are cut off: no black edge is left.
    struct Case {
        const char* name;
        Bytes file;
        bool redOnTop;
    };
    const Case cases[] = {
        {"DSC_0001.NEF", tiffRaw(6), true},
        {"IMG_0002.CR2", tiffRaw(8), false},
        {"DSC_0003.ARW", tiffRaw(6), true},
        {"IMG_0004.dng", tiffRaw(8), false},
        {"IMG_0005.CR3", cr3WithPreview(6), true},
        {"IMG_0006.cr3", cr3WithPreview(8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto thumb = ThumbnailDecode::makeThumbnail(write(c.name, c.file));
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->width, 80u);
        EXPECT_EQ(thumb->height, 120u);
        const auto top = pixel(*thumb, 40, 3), bottom = pixel(*thumb, 40, 116);
        EXPECT_TRUE(c.redOnTop ? reddish(top) && bluish(bottom) : bluish(top) && reddish(bottom));
        for (std::uint32_t y : {3u, 60u, 116u}) {
            EXPECT_GT(std::max({pixel(*thumb, 0, y)[0], pixel(*thumb, 0, y)[2]}), 100) << "left edge, row " << y;
            EXPECT_GT(std::max({pixel(*thumb, 79, y)[0], pixel(*thumb, 79, y)[2]}), 100) << "right edge, row " << y;
        }
        for (std::uint32_t y = 0; y < thumb->height; y += 7)
            EXPECT_FALSE(greenish(pixel(*thumb, 40, y))) << "the sensor data was shown";
    }
}

TEST_F(ThumbnailDecodeTest, RawPreviewsThatAreMissingOrDamagedGiveNothingOrTheNextPreview)
{
    const Bytes good = tiffRaw(1);
    // The thumbnail's JPEG cut to its first bytes: the preview is taken.
    Bytes brokenThumbnail = good;
    const Bytes thumbnail = encoded(160, 120, letterboxed(160, 120, 7), Container::jpeg);
    const auto thumbnailAt = std::search(brokenThumbnail.begin(), brokenThumbnail.end(), thumbnail.begin(), thumbnail.end());
    ASSERT_NE(thumbnailAt, brokenThumbnail.end());
    std::fill(thumbnailAt + 200, thumbnailAt + std::ptrdiff_t(thumbnail.size()), std::uint8_t{0});
    const auto fromPreview = ThumbnailDecode::makeThumbnail(write("next.nef", brokenThumbnail));
    ASSERT_TRUE(fromPreview.has_value());
    EXPECT_EQ(fromPreview->width, 120u);
    EXPECT_EQ(fromPreview->height, 80u);
    EXPECT_TRUE(reddish(pixel(*fromPreview, 5, 40)));

    // A CR3 whose preview and thumbnail boxes hold no picture, as tools that
    // strip them leave them.
    EXPECT_FALSE(ThumbnailDecode::makeThumbnail(write("stripped.cr3", cr3WithPreview(1, false))).has_value());
    EXPECT_FALSE(ThumbnailDecode::makeThumbnail(write("pruned.cr3", rawtest::cr3File())).has_value());
    // Every cut of the files: an answer, never a crash or a read outside.
    for (const auto& [name, file] : {std::pair{"cut.nef", good}, std::pair{"cut.cr3", cr3WithPreview(6)}})
        for (std::size_t size = 0; size < file.size(); size += 97)
            (void)ThumbnailDecode::makeThumbnail(write(name, Bytes(file.begin(), file.begin() + std::ptrdiff_t(size))));
}

TEST(ThumbnailCorpus, EveryRawFileWithAPreviewGetsAThumbnail)
{
    const fs::path corpus = QM_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus << "; RAW previews not checked";
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is missing; RAW previews not checked";
    // ExifTool tells which files keep a JPEG preview: their previews are
    // pictures, not the stubs that sample files keep in their place.
    const auto hasJpegPreview = [](const fs::path& file) {
        for (const char* tag : {"PreviewImage", "JpgFromRaw", "ThumbnailImage", "OtherImage"}) {
            const std::string command = std::string("exiftool -q -q -b -") + tag + " '" + file.string() + "' 2>/dev/null";
            Bytes bytes;
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                std::uint8_t buffer[4096];
                std::size_t n = 0;
                while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
                ::pclose(pipe);
            }
            if (bytes.size() > 1024 && bytes[0] == 0xFF && bytes[1] == 0xD8) return true;
        }
        return false;
    };
    std::size_t checked = 0;
    for (const auto& item : fs::directory_iterator(corpus)) {
        std::string extension = item.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
        if (extension != ".cr2" && extension != ".cr3" && extension != ".nef" && extension != ".arw" && extension != ".dng")
            continue;
        SCOPED_TRACE(item.path().filename().string());
        const auto thumb = ThumbnailDecode::makeThumbnail(item.path());
        // A DNG has an RGB thumbnail directory besides its JPEG previews.
        if (!hasJpegPreview(item.path()) && extension != ".dng") continue;
        ++checked;
        ASSERT_TRUE(thumb.has_value());
        EXPECT_LE(std::max(thumb->width, thumb->height), 120u);
        EXPECT_GT(std::min(thumb->width, thumb->height), 0u);
    }
    if (checked == 0) std::cout << "[   INFO   ] no RAW file of the corpus keeps a JPEG preview\n";
}
