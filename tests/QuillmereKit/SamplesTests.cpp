// Sample prints: the tones and the catalog, the drawing (through its pixels),
// the files written in every format (decoded again and read by ExifTool and
// by the folder reader) and whole envelopes.

#include "QuillmereKit/Samples.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/PixelDecode.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

// Checks sample prints from the bottom up: tone and catalog tables, the random sequence, drawn
// pixels, single files written in several formats, then whole folders of them. Expected colours
// are worked out again in the helpers from tint, margin and seed, so a drawing is compared with a
// formula and not with a stored picture. Written files are read back by separate routes: a pixel
// decoder, an ExifTool child process and the folder reader. The ExifTool tests skip themselves
// when the tool is not installed. File tests work in a scratch folder of their own.
extern char** environ;

namespace qm {
namespace {

namespace fs = std::filesystem;
using Samples::Tone;

using testsupport::readBytes;
using testsupport::ScratchFolder;

// Turns a wall-clock text into an instant in the given zone. A text that does not parse records a
// failure but does not stop the test, which then goes on with instant 0.
Instant wallClock(const std::string& text, const ZoneId& zone)
{
    const auto instant = makeDateFormatter(ExifDate::displayPattern, zone).parse(text);
    EXPECT_TRUE(instant.has_value()) << text;
    return instant.value_or(0);
}

// The 8-bit value that a colour channel of a print becomes: the base scaled by
// the tone's factor and lifted above 0.12, gray first for sepia.
std::array<double, 3> printed(Tone tone, double r, double g, double b)
{
    const Samples::Tint t = Samples::tint(tone);
    // The sum is worked out before any of the three assignments, so it still uses the original
    // colour. The weights add up to 1, which keeps a gray input unchanged.
    if (t.grayFirst) r = g = b = 0.3 * r + 0.59 * g + 0.11 * b;
    // For the eighties tone, a red base of 0.97 gives (0.12 + 0.88 * 1.0 * 0.97) * 255, about
    // 248.3. The result stays fractional, so callers compare it with a tolerance.
    return {(0.12 + 0.88 * t.red * r) * 255, (0.12 + 0.88 * t.green * g) * 255, (0.12 + 0.88 * t.blue * b) * 255};
}

::testing::AssertionResult near(std::array<std::uint8_t, 3> pixel, std::array<double, 3> expected, double tolerance)
{
    // The first channel out of tolerance decides the result, but the message shows all three, so a
    // tint error can be told from a brightness error. A difference equal to the tolerance passes.
    for (int c = 0; c < 3; ++c)
        if (std::abs(pixel[c] - expected[c]) > tolerance)
            return ::testing::AssertionFailure()
                   << "pixel (" << int(pixel[0]) << ", " << int(pixel[1]) << ", " << int(pixel[2]) << ") expected ("
                   << expected[0] << ", " << expected[1] << ", " << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

// The pixel at a point of the drawing's own coordinates (origin at the bottom
// left, y upwards).
std::array<std::uint8_t, 3> pixelAt(const Samples::Image& image, double x, double y)
{
    // Image rows count from the top, so y is flipped. At height 160, y = 149.4 floors to 149 and
    // gives row 160 - 1 - 149 = 10.
    return image.pixel(static_cast<int>(std::floor(x)), image.height - 1 - static_cast<int>(std::floor(y)));
}

// ExifTool's JSON of each file, in the order given, tags named with their
// group ("ExifIFD:CreateDate"). Empty when ExifTool cannot be run. One run for
// all the files, since starting ExifTool costs far more than reading a file.
std::vector<nlohmann::json> exifTool(const std::vector<fs::path>& files)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe. The read end is closed
    // there, because only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<std::string> arguments{"exiftool", "-q", "-j", "-G1", "-a"};
    for (const auto& file : files) arguments.push_back(file.string());
    // The pointers refer to the strings inside arguments, so they are taken only after the last
    // push_back. A later one could move the strings and leave the pointers dangling. The list must
    // end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "exiftool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end before reading. While it stays open, read never
    // reports the end of the data and the loop below would hang.
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    // The pipe is emptied before waitpid. A child with more output than the pipe holds would block
    // on writing, and waiting for it first would then never end.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    // Tested only after both pipe ends are closed, so a failed start leaks no descriptor. Without
    // a child there is nothing to wait for.
    if (spawned != 0) return {};
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    // With exceptions turned off, broken JSON becomes a discarded value, which is not an array and
    // so ends in the empty result.
    const auto parsed = nlohmann::json::parse(output, nullptr, false);
    // One entry per file is required because callers pair read[i] with files[i] by index.
    if (!parsed.is_array() || parsed.size() != files.size()) return {};
    return std::vector<nlohmann::json>(parsed.begin(), parsed.end());
}

bool exifToolInstalled()
{
    // A function-local static, so the shell command runs once per process however many tests ask.
    static const bool installed = std::system("exiftool -ver >/dev/null 2>&1") == 0;
    return installed;
}

// Every tag of any group whose name is `name`.
std::vector<std::string> tagsNamed(const nlohmann::json& tags, const std::string& name)
{
    std::vector<std::string> found;
    // The colon in the suffix keeps the match to whole names: "IFD0:Make" matches "Make", while a
    // key that merely ends in the same letters does not.
    for (const auto& [key, value] : tags.items())
        if (key == name || key.ends_with(":" + name)) found.push_back(key);
    return found;
}

// Decoded JPEG pixels (RGB), or nothing.
struct JpegErrors {
    // Must stay the first member. libjpeg hands back a pointer to this part, and jpegFail casts it
    // to the whole struct.
    jpeg_error_mgr manager;
    // The place decompressJpeg returns to after a fatal error, filled in by setjmp before any call
    // that can decode.
    std::jmp_buf jump;
};
// Replaces libjpeg's default handler, which would end the whole test process. An error_exit
// handler must not return to the library, so it jumps back into decompressJpeg.
[[noreturn]] void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Decodes to tightly packed RGB, three bytes a pixel with the top row first. After a false result
// the outputs may already be partly filled, so callers must drop them.
bool decompressJpeg(const std::vector<std::uint8_t>& file, int* width, int* height, std::vector<std::uint8_t>* rgb)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    // The error manager is attached before jpeg_create_decompress, since that call may already
    // report errors through it.
    info.err = jpeg_std_error(&errors.manager);
    // Only fatal errors take this route. libjpeg treats some damaged data as a warning and carries
    // on, so a true result does not prove an undamaged file.
    errors.manager.error_exit = jpegFail;
    // setjmp returns 0 on the direct call and 1 when jpegFail jumps here. That second return frees
    // the decoder and reports failure.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    // Set between reading the header, which fills in the defaults, and starting decompression,
    // which fixes the output format. Elsewhere the choice would be overwritten or come too late.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    // The output size is known once decompression has started. A 240 by 160 print needs 240 * 160
    // * 3 = 115200 bytes.
    rgb->resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
    while (info.output_scanline < info.output_height) {
        // output_scanline is the number of rows already delivered, so it is also the index of the
        // next one. jpeg_read_scanlines advances it, which ends the loop.
        JSAMPROW row = rgb->data() + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(*width) * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The picture of a written file, decoded by the library of its format, as an
// Image of RGB pixels; nothing when it does not decode.
std::optional<Samples::Image> decodeFile(const fs::path& file, PhotoKind kind)
{
    const std::vector<std::uint8_t> bytes = readBytes(file);
    Samples::Image image;
    if (kind == PhotoKind::jpeg) {
        if (!decompressJpeg(bytes, &image.width, &image.height, &image.rgb)) return std::nullopt;
        return image;
    }
    std::optional<PixelDecode::DecodedImage> decoded;
    // Kinds other than HEIC and TIFF are decoded as PNG. A RAW kind would land there too, although
    // the format table already names PNG for it.
    switch (kind) {
    case PhotoKind::heic: decoded = PixelDecode::decodeHeif(bytes); break;
    case PhotoKind::tiff: decoded = PixelDecode::decodeTiff(bytes); break;
    default: decoded = PixelDecode::decodePng(bytes); break;
    }
    // Only three bytes a pixel fit the RGB layout of Image, so a result with an alpha channel, for
    // instance, counts as not decoded.
    if (!decoded || decoded->bitsPerPixel != 24) return std::nullopt;
    image.width = static_cast<int>(decoded->width);
    image.height = static_cast<int>(decoded->height);
    for (std::uint32_t y = 0; y < decoded->height; ++y) {
        // Rows are found by bytesPerRow but only width * 3 bytes are copied. Any padding at the
        // end of a row is thus left out, and the result can be compared byte for byte.
        const auto* row = decoded->pixels.data() + y * decoded->bytesPerRow;
        image.rgb.insert(image.rgb.end(), row, row + decoded->width * 3);
    }
    return image;
}

// Mean absolute difference per channel, in steps of 0 to 255. Both images must have the same size
// and must not be empty: b is indexed by the length of a, so compare the dimensions first.
double meanDifference(const Samples::Image& a, const Samples::Image& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

// ---------------------------------------------------------------------------

TEST(SamplesTone, RawValuesTintsAndOrder)
{
    struct Case {
        Tone tone;
        int raw;
        Samples::Tint tint;
    };
    const Case cases[] = {
        {Tone::seventies, 0, {1.0, 0.86, 0.62, false}},
        {Tone::eighties, 1, {1.0, 0.93, 0.82, false}},
        {Tone::nineties, 2, {0.94, 0.97, 1.0, false}},
        {Tone::sepia, 3, {1.0, 0.85, 0.66, true}},
    };
    // The index checks the order of allTones, while the table's raw numbers are checked in both
    // directions, from tone to number and back.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(Samples::allTones[i], c.tone);
        EXPECT_EQ(Samples::rawValue(c.tone), c.raw);
        EXPECT_EQ(Samples::toneFromRawValue(c.raw), c.tone);
        EXPECT_EQ(Samples::tint(c.tone), c.tint) << c.raw;
    }
    // -1 and 4 lie just outside the valid range of 0 to 3. They must give nothing, not the nearest
    // tone.
    EXPECT_EQ(Samples::toneFromRawValue(-1), std::nullopt);
    EXPECT_EQ(Samples::toneFromRawValue(4), std::nullopt);
}

TEST(SamplesEnvelope, CatalogHasNineteenRowsInOrder)
{
    const auto& rows = Samples::envelope();
    // A fatal check, because the code below indexes rows 0 to 11 and then takes everything from
    // row 12 on.
    ASSERT_EQ(rows.size(), 19u);
    for (int i = 0; i < 12; ++i) {
        char name[32];
        // Four digits with leading zeros, counted from 1: row 0 is "Scan 0001.jpg" and row 11 is
        // "Scan 0012.jpg".
        std::snprintf(name, sizeof name, "Scan %04d.jpg", i + 1);
        EXPECT_EQ(rows[i], (Samples::EnvelopeEntry{name, PhotoKind::jpeg, Tone::eighties}));
    }
    const std::vector<Samples::EnvelopeEntry> rest{
        {"1987-06 Lake cabin 01.jpg", PhotoKind::jpeg, Tone::eighties},
        {"1987-06 Lake cabin 02.jpg", PhotoKind::jpeg, Tone::eighties},
        {"IMG_19870614_0003.jpg", PhotoKind::jpeg, Tone::eighties},
        {"Summer 1992 beach.heic", PhotoKind::heic, Tone::nineties},
        {"Farm 1970s.tif", PhotoKind::tiff, Tone::seventies},
        {"Christmas 1985.jpg", PhotoKind::jpeg, Tone::eighties},
        {"Grandparents' house.png", PhotoKind::png, Tone::sepia},
    };
    EXPECT_EQ(std::vector<Samples::EnvelopeEntry>(rows.begin() + 12, rows.end()), rest);
    EXPECT_EQ(&Samples::envelope(), &rows) << "the catalog is made once";
}

TEST(SamplesGenerator, FollowsTheLinearCongruentialSequence)
{
    // Values computed independently: state = seed * 7919 + 17, then
    // state = state * 6364136223846793005 + 1442695040888963407 (mod 2^64),
    // u = (state >> 11) * 2^-53.
    struct Case {
        // Signed, so that a negative seed can be covered: -1 * 7919 + 17 = -7902, which modulo
        // 2^64 is 2^64 - 7902.
        std::int64_t seed;
        std::vector<double> values;
    };
    const Case cases[] = {
        {3, {0.12047590620454662, 0.9679185819130217, 0.7448833169231792}},
        {4, {0.17956206601158775, 0.6129759877925083, 0.5475322441060442}},
        {-1, {0.8841312669763821}},
    };
    for (const Case& c : cases) {
        Samples::Generator random(c.seed);
        for (double expected : c.values) EXPECT_DOUBLE_EQ(random.next(), expected) << "seed " << c.seed;
    }
    // A fresh generator is needed because each draw moves the sequence on. The first value of seed
    // 3, about 0.1205, maps to 0.35 + 0.2 * 0.1205, about 0.374.
    Samples::Generator random(3);
    EXPECT_DOUBLE_EQ(random.in(0.35, 0.55), 0.35 + 0.2 * 0.12047590620454662);
}

// ---------------------------------------------------------------------------
// Drawing

constexpr int kWidth = 240;
// The shorter side sets the margin, 0.06 * 160 = 9.6. As this is not a whole number, the border
// tests have to round away from partly covered pixels.
constexpr int kHeight = 160;

TEST(SamplesOldPhoto, PaperBorderIsThePaperColourInEveryTone)
{
    const double m = 0.06 * std::min(kWidth, kHeight); // 9.6
    for (Tone tone : Samples::allTones) {
        const auto image = Samples::oldPhoto(3, tone, kWidth, kHeight);
        ASSERT_TRUE(image.has_value());
        ASSERT_EQ(image->width, kWidth);
        ASSERT_EQ(image->height, kHeight);
        ASSERT_EQ(image->rgb.size(), size_t(kWidth * kHeight * 3));
        const auto paper = printed(tone, 0.97, 0.96, 0.92);
        // The corner is checked against the formula once, with a tolerance. The rest of the border
        // must then equal the corner exactly.
        const auto corner = image->pixel(0, 0);
        EXPECT_TRUE(near(corner, paper, 1.0)) << Samples::rawValue(tone);
        // Rows and columns wholly outside the picture area: m on the left,
        // right and top, 1.6m at the bottom.
        int differing = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // With a margin of 9.6 the border is columns 0 to 8 and 231 to 239, and rows 0 to
                // 8 and 145 to 159. Pixels crossed by the edge, such as column 9, are left out
                // because they may mix paper and picture.
                const bool border = x < std::floor(m) || x >= std::ceil(kWidth - m) || y < std::floor(m) ||
                                    y >= std::ceil(kHeight - 1.6 * m);
                // Differences are counted rather than checked one by one, so a broken border gives
                // one failure per tone and not thousands.
                if (border && image->pixel(x, y) != corner) ++differing;
            }
        EXPECT_EQ(differing, 0) << "tone " << Samples::rawValue(tone);
        // Just inside the area the picture begins.
        EXPECT_NE(image->pixel(kWidth / 2, static_cast<int>(std::ceil(m)) + 1), corner);
    }
}

TEST(SamplesOldPhoto, SameSeedToneAndSizeGiveTheSamePixels)
{
    const auto first = Samples::oldPhoto(7, Tone::nineties, kWidth, kHeight);
    const auto second = Samples::oldPhoto(7, Tone::nineties, kWidth, kHeight);
    ASSERT_TRUE(first && second);
    // A second call with equal arguments must not depend on the first. The next two checks change
    // only the seed and only the tone, so each is shown to affect the pixels.
    EXPECT_EQ(*first, *second);
    EXPECT_NE(*first, *Samples::oldPhoto(8, Tone::nineties, kWidth, kHeight));
    EXPECT_NE(*first, *Samples::oldPhoto(7, Tone::seventies, kWidth, kHeight));
    const auto larger = Samples::oldPhoto(7, Tone::nineties, 300, 200);
    ASSERT_TRUE(larger);
    EXPECT_EQ(larger->width, 300);
    EXPECT_EQ(larger->height, 200);
}

TEST(SamplesOldPhoto, SkyTakesItsColourFromTheFirstDraws)
{
    // Top middle of the picture area: the sky colour of the gradient's far
    // end, above the sun and inside the vignette's clear middle.
    for (std::int64_t seed : {3, 4, 11}) {
        // This generator repeats the drawing's own first three draws. For seed 3 they give red
        // 0.374, green 0.695 and blue 0.912. A new draw placed ahead of the sky colour in the
        // drawing would break this test.
        Samples::Generator random(seed);
        // Separate statements fix the order of the draws. As arguments of a single call they could
        // be evaluated in any order.
        const double red = random.in(0.35, 0.55);
        const double green = random.in(0.55, 0.7);
        const double blue = random.in(0.8, 0.95);
        const auto image = Samples::oldPhoto(seed, Tone::eighties, kWidth, kHeight);
        ASSERT_TRUE(image);
        const double m = 9.6;
        // The point is (120, 149.4), which is column 120 and row 10, just inside the top edge of
        // the picture area at 9.6.
        EXPECT_TRUE(near(pixelAt(*image, kWidth / 2.0, kHeight - m - 1), printed(Tone::eighties, red, green, blue), 2))
            << "seed " << seed;
    }
}

TEST(SamplesOldPhoto, LakeOnlyForEvenSeeds)
{
    // A point low in the left half of the picture area: inside the lake's
    // ellipse, below every tree and the house, on the nearest hill, and in the
    // vignette's clear middle.
    const double m = 9.6, w = kWidth - 2 * m, h = kHeight - 2.6 * m;
    // Here w is 220.8 and h is 135.04, so the point is about (75.8, 22.1), which is column 75 and
    // row 137 from the top.
    const double x = m + 0.3 * w, y = 1.6 * m + 0.05 * h;
    // Seeds 3 to 8 give three odd and three even cases, so both the bare hill and the lake are
    // seen with several random layouts.
    for (std::int64_t seed = 3; seed <= 8; ++seed) {
        const auto image = Samples::oldPhoto(seed, Tone::eighties, kWidth, kHeight);
        ASSERT_TRUE(image);
        const auto expected =
            seed % 2 == 0 ? printed(Tone::eighties, 0.3, 0.5, 0.68) : printed(Tone::eighties, 0.4, 0.65, 0.2);
        EXPECT_TRUE(near(pixelAt(*image, x, y), expected, 1.5)) << "seed " << seed;
    }
}

TEST(SamplesOldPhoto, NoPictureForSizesThatCannotBeDrawn)
{
    // Covers a zero width, a zero height, a negative side and a width that is positive but too
    // large. Each must give an empty optional.
    const std::pair<int, int> sizes[] = {{0, 160}, {240, 0}, {-5, 10}, {40000, 10}};
    for (auto [width, height] : sizes)
        EXPECT_EQ(Samples::oldPhoto(3, Tone::sepia, width, height), std::nullopt) << width << "x" << height;
}

// ---------------------------------------------------------------------------
// Writing

TEST(SamplesProperties, ScanDateMakeAndSoftwareWithExtrasMerged)
{
    const ZoneId zone = "America/New_York";
    const Instant scanned = wallClock("1988-12-24 18:30:05", zone);
    const auto plain = Samples::sampleProperties(scanned, zone, {});
    // Compares the whole map, so an additional entry, such as a taken date, would fail as well as
    // a missing one.
    EXPECT_EQ(plain, (Samples::Properties{
                         {PropertyDictionary::exif, {{"DateTimeDigitized", "1988:12:24 18:30:05"}}},
                         {PropertyDictionary::tiff,
                          {{"DateTime", "1988:12:24 18:30:05"},
                           {"Make", "Sample Scanner"},
                           {"Software", "Sample Scan 2.0"}}},
                     }));

    // A Make under the TIFF key replaces the scanner and keeps the rest; a new
    // dictionary is added whole.
    const Samples::Properties extra{
        {PropertyDictionary::tiff, {{"Make", "Other Scanner"}}},
        {PropertyDictionary::iptc, {{"Keywords", std::vector<std::string>{"beach", "1992"}}}},
    };
    const auto merged = Samples::sampleProperties(scanned, zone, extra);
    const PropertyMap tiff{
        {"DateTime", "1988:12:24 18:30:05"}, {"Make", "Other Scanner"}, {"Software", "Sample Scan 2.0"}};
    // The merge works key by key inside a dictionary. Had the extra TIFF dictionary replaced the
    // old one, DateTime and Software would be gone.
    EXPECT_EQ(merged.at(PropertyDictionary::tiff), tiff);
    EXPECT_EQ(merged.at(PropertyDictionary::exif), plain.at(PropertyDictionary::exif));
    EXPECT_EQ(merged.at(PropertyDictionary::iptc), extra.at(PropertyDictionary::iptc));
}

// One row of the format table that several write tests share. The kind asked for and the kind used
// for decoding are separate because a RAW request yields a PNG.
struct FormatCase {
    PhotoKind kind;
    const char* name;
    // Expected signature bytes. They are found at offset 4 for HEIC and at the start for JPEG and
    // PNG. TIFF leaves them empty because it has two valid byte orders.
    std::vector<std::uint8_t> magic;
    PhotoKind decodeAs;
    // Chooses the pixel check: exact equality when true, a small mean difference when false.
    bool lossless;
};

const FormatCase kFormats[] = {
    {PhotoKind::jpeg, "print.jpg", {0xFF, 0xD8, 0xFF}, PhotoKind::jpeg, false},
    {PhotoKind::heic, "print.heic", {'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}, PhotoKind::heic, false},
    {PhotoKind::tiff, "print.tif", {}, PhotoKind::tiff, true},
    {PhotoKind::png, "print.png", {0x89, 'P', 'N', 'G'}, PhotoKind::png, true},
    // A RAW kind is written as a PNG.
    {PhotoKind::raw, "print-of-raw-kind.png", {0x89, 'P', 'N', 'G'}, PhotoKind::png, true},
};

TEST(SamplesWrite, EveryFormatDecodesAndCarriesTheScanDate)
{
    ScratchFolder folder{"qm-samples"};
    // A zone with a half-hour offset, so arithmetic in whole hours would show up as a wrong time.
    const ZoneId zone = "Asia/Kolkata";
    const Instant scanned = wallClock("1999-05-01 10:00:07", zone);
    const auto image = Samples::oldPhoto(4, Tone::eighties, kWidth, kHeight);
    ASSERT_TRUE(image);

    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        const fs::path url = folder / c.name;
        const auto written = Samples::write(*image, url, c.kind, scanned, zone);
        ASSERT_TRUE(written.has_value()) << Samples::describe(written.error());
        EXPECT_EQ(*written, url);

        const auto bytes = readBytes(url);
        if (c.kind == PhotoKind::heic) {
            // Four bytes of box size come before the eight signature bytes, so at least 12 bytes
            // must exist before the comparison reads them.
            ASSERT_GE(bytes.size(), 12u);
            EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin() + 4));
        } else if (c.kind == PhotoKind::tiff) {
            ASSERT_GE(bytes.size(), 4u);
            // TIFF starts with "MM" for big-endian or "II" for little-endian data, and either is
            // accepted.
            EXPECT_TRUE((bytes[0] == 'M' && bytes[1] == 'M') || (bytes[0] == 'I' && bytes[1] == 'I'));
        } else {
            EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin()));
        }

        const auto decoded = decodeFile(url, c.decodeAs);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->width, kWidth);
        ASSERT_EQ(decoded->height, kHeight);
        if (c.lossless) {
            EXPECT_EQ(decoded->rgb, image->rgb);
        } else {
            // Lossy formats may shift single pixels, so only the average is limited, to less than
            // 4 steps of 255. The sizes were checked above, as meanDifference requires.
            EXPECT_LT(meanDifference(*decoded, *image), 4.0);
        }

        const auto times = FileOps::times(url);
        ASSERT_TRUE(times.has_value());
        // The file's modification time must be the scan instant itself and not the moment of
        // writing.
        EXPECT_EQ(times->modified, scanned);
    }
}

TEST(SamplesWrite, ExifToolReadsTheDigitizedDateAndNoTakenDate)
{
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder folder{"qm-samples"};
    const ZoneId zone = "America/New_York";
    const Instant scanned = wallClock("1992-07-04 21:15:30", zone);
    const auto image = Samples::oldPhoto(5, Tone::nineties, kWidth, kHeight);
    ASSERT_TRUE(image);
    std::vector<fs::path> files;
    for (const FormatCase& c : kFormats) {
        ASSERT_TRUE(Samples::write(*image, folder / c.name, c.kind, scanned, zone)) << c.name;
        files.push_back(folder / c.name);
    }
    const auto read = exifTool(files);
    // exifTool returns an empty list on any failure. This stops the test there, before read[i]
    // could go out of range.
    ASSERT_EQ(read.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(kFormats[i].name);
        const nlohmann::json& tags = read[i];
        // An absent tag yields the empty default, so it fails as a plain mismatch instead of
        // throwing.
        EXPECT_EQ(tags.value("ExifIFD:CreateDate", ""), "1992:07:04 21:15:30");
        EXPECT_EQ(tags.value("IFD0:ModifyDate", ""), "1992:07:04 21:15:30");
        EXPECT_EQ(tags.value("IFD0:Make", ""), "Sample Scanner");
        EXPECT_EQ(tags.value("IFD0:Software", ""), "Sample Scan 2.0");
        // Searched in every group, since a taken date under another group name would also make a
        // scan look like a dated photo.
        EXPECT_EQ(tagsNamed(tags, "DateTimeOriginal"), std::vector<std::string>{});
        EXPECT_EQ(tagsNamed(tags, "Warning"), std::vector<std::string>{}) << tags.dump();
    }
}

TEST(SamplesWrite, ExtraPropertiesReachTheFile)
{
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder folder{"qm-samples"};
    const ZoneId zone = "UTC";
    const Instant scanned = wallClock("2001-02-03 04:05:06", zone);
    const auto image = Samples::oldPhoto(6, Tone::sepia, kWidth, kHeight);
    ASSERT_TRUE(image);
    const Samples::Properties extra{
        {PropertyDictionary::tiff, {{"Make", "Other Scanner"}, {"NoSuchTag", "left out"}}},
        {PropertyDictionary::exif, {{"DateTimeOriginal", "1985:12:25 09:00:00"}}},
        {PropertyDictionary::iptc, {{"Keywords", std::vector<std::string>{"Christmas", "family"}}}},
        {PropertyDictionary::png, {{"Description", "Christmas morning"}}},
    };
    std::vector<fs::path> files;
    for (const FormatCase& c : kFormats) {
        const auto written = Samples::write(*image, folder / c.name, c.kind, scanned, zone, extra);
        ASSERT_TRUE(written) << c.name << ": " << Samples::describe(written.error());
        files.push_back(folder / c.name);
    }
    const auto read = exifTool(files);
    ASSERT_EQ(read.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const FormatCase& c = kFormats[i];
        SCOPED_TRACE(c.name);
        const nlohmann::json& tags = read[i];
        EXPECT_EQ(tags.value("IFD0:Make", ""), "Other Scanner");
        EXPECT_EQ(tags.value("IFD0:Software", ""), "Sample Scan 2.0");
        EXPECT_EQ(tags.value("IFD0:ModifyDate", ""), "2001:02:03 04:05:06");
        EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "1985:12:25 09:00:00");
        // IPTC keywords: an IPTC block in JPEG and TIFF, XMP in PNG and HEIC.
        const bool iim = c.kind == PhotoKind::jpeg || c.kind == PhotoKind::tiff;
        // The group depends on the container, and a missing tag gives a null value that cannot
        // equal the expected array.
        const nlohmann::json keywords = tags.value(iim ? "IPTC:Keywords" : "XMP-dc:Subject", nlohmann::json());
        EXPECT_EQ(keywords, nlohmann::json::array({"Christmas", "family"})) << tags.dump();
        // Tests decodeAs and not kind, so the RAW case, which is also written as a PNG, is
        // included.
        if (c.decodeAs == PhotoKind::png) {
            EXPECT_EQ(tags.value("PNG:Description", ""), "Christmas morning");
        }
    }
}

TEST(SamplesWrite, UnwritablePlaceIsCantWrite)
{
    ScratchFolder folder{"qm-samples"};
    const auto image = Samples::oldPhoto(3, Tone::eighties, 32, 24);
    ASSERT_TRUE(image);
    // The parent folder "missing" is never created, so this also shows that write does not create
    // folders itself.
    const auto written = Samples::write(*image, folder / "missing" / "a.jpg", PhotoKind::jpeg, 0, "UTC");
    ASSERT_FALSE(written);
    EXPECT_EQ(Samples::describe(written.error()), "The date couldn\u2019t be written.");
    // The error is a variant. std::get throws if it holds the other alternative, so the type of
    // the error is checked along with its value.
    EXPECT_EQ(std::get<WriteError>(written.error()), WriteError::cantWrite());
}

// ---------------------------------------------------------------------------
// Envelopes

TEST(SamplesMakeEnvelope, CountTakesTheFirstRows)
{
    const ZoneId zone = "Europe/Berlin";
    const Instant t = wallClock("1987-06-14 12:00:00", zone);
    struct Case {
        std::optional<int> count;
        size_t files;
    };
    // A count of 0 or below gives no files but still counts as success, and the folder is still
    // made.
    const Case cases[] = {{3, 3}, {0, 0}, {-2, 0}};
    for (const Case& c : cases) {
        ScratchFolder scratch{"qm-samples"};
        // Neither level exists beforehand, so makeEnvelope has to create the parent as well.
        const fs::path folder = scratch / "a" / "b";
        const auto made = Samples::makeEnvelope(folder, t, {48, 32}, c.count, zone);
        ASSERT_TRUE(made) << Samples::describe(made.error());
        EXPECT_EQ(*made, folder);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        EXPECT_EQ(names.size(), c.files);
        for (size_t i = 0; i < c.files; ++i) {
            const fs::path url = folder / Samples::envelope()[i].name;
            EXPECT_TRUE(names.count(url.filename().string()));
            const Photo photo = PhotoReader::read(url, zone);
            // Rows are 41 seconds apart: the three files carry t, t + 41 and t + 82, in the
            // metadata and in the file time alike.
            EXPECT_EQ(photo.digitized, t + 41.0 * double(i)) << url;
            EXPECT_EQ(photo.modified, t + 41.0 * double(i)) << url;
        }
    }
}

TEST(SamplesMakeEnvelope, NineteenFilesReadBackWithTheirScanDates)
{
    ScratchFolder scratch{"qm-samples"};
    const ZoneId zone = "Australia/Lord_Howe";
    const Instant t = wallClock("1992-08-01 09:30:00", zone);
    // A count above the catalog takes all nineteen rows.
    const auto made = Samples::makeEnvelope(scratch.path(), t, {kWidth, kHeight}, 40, zone);
    ASSERT_TRUE(made) << Samples::describe(made.error());

    const auto result = PhotoReader::scan(scratch.path(), zone);
    EXPECT_EQ(result.skipped, std::vector<SkippedFile>{});
    ASSERT_EQ(result.photos.size(), 19u);
    const auto& rows = Samples::envelope();
    for (size_t i = 0; i < rows.size(); ++i) {
        // Looked up by name, so the test does not depend on the order in which the scan lists the
        // photos.
        const auto found = std::find_if(result.photos.begin(), result.photos.end(),
                                        [&](const Photo& p) { return p.name() == rows[i].name; });
        ASSERT_NE(found, result.photos.end()) << rows[i].name;
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(found->kind, rows[i].kind);
        EXPECT_EQ(found->problem, std::nullopt);
        EXPECT_EQ(found->taken, std::nullopt);
        EXPECT_EQ(found->digitized, t + 41.0 * double(i));
        EXPECT_EQ(found->modified, t + 41.0 * double(i));
        // With no taken date the current date must be the scan time. Digitized and modified are
        // equal here, so this check cannot tell which of them was used.
        EXPECT_EQ(found->currentDate(), t + 41.0 * double(i));
        EXPECT_EQ(found->pixelWidth, kWidth);
        EXPECT_EQ(found->pixelHeight, kHeight);
    }
    // The nineteenth: a sepia PNG scanned 738 seconds after the first.
    const fs::path last = scratch / "Grandparents' house.png";
    const auto decoded = decodeFile(last, PhotoKind::png);
    ASSERT_TRUE(decoded);
    // The last row has index 18 and its picture uses seed 21. PNG is lossless, so the pixels must
    // match a fresh drawing exactly.
    EXPECT_EQ(*decoded, *Samples::oldPhoto(21, Tone::sepia, kWidth, kHeight));
    EXPECT_EQ(FileOps::times(last)->modified, t + 738);
}

TEST(SamplesMakeEnvelope, FolderThatCannotBeMadeIsTheFileSystemsError)
{
    ScratchFolder scratch{"qm-samples"};
    // The temporary stream closes at the end of the statement. What remains is a regular file
    // where a folder would be needed, so no folder can be made beneath it.
    std::ofstream(scratch / "file") << "x";
    const auto made = Samples::makeEnvelope(scratch / "file" / "envelope", 0, {48, 32}, 2, "UTC");
    ASSERT_FALSE(made);
    // A failure to make the folder keeps the system's std::error_code, unlike a failed picture,
    // which is reported as a WriteError.
    EXPECT_TRUE(std::holds_alternative<std::error_code>(made.error()));
    EXPECT_FALSE(Samples::describe(made.error()).empty());
}

TEST(SamplesMakeEnvelope, PictureThatCannotBeDrawnStopsTheRun)
{
    ScratchFolder scratch{"qm-samples"};
    // A width of 0 makes the drawing itself fail. The folder already exists, so the error comes
    // from the picture, and no partial file may be left behind.
    const auto made = Samples::makeEnvelope(scratch.path(), 0, {0, 32}, 2, "UTC");
    ASSERT_FALSE(made);
    EXPECT_TRUE(std::holds_alternative<WriteError>(made.error()));
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

} // namespace
} // namespace qm
