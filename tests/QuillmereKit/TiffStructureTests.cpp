// The TIFF directory reader over a file read in pieces: a directory read
// through its own piece reads as it does from the whole file, in either byte
// order, and the readers built on it (DNG detection, the XMP size check) see
// big-endian files as they see little-endian ones.

#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include "ImageSourceFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

using namespace sourcefixtures;

struct Field {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value; // a LONG or an offset, in the file's byte order
    std::vector<std::uint8_t> inlineBytes = {}; // the value field's bytes as they stand, when given
};

void put(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned size, bool little)
{
    for (unsigned k = 0; k < size; ++k)
        out.push_back(std::uint8_t(value >> (8 * (little ? k : size - 1 - k))));
}

// A classic TIFF: the header, `stretch` bytes of pixels, IFD0 with the fields
// (then the next-directory offset 0) and `tail` after it.
std::vector<std::uint8_t> tiffFile(bool little, std::size_t stretch, const std::vector<Field>& fields,
                                   const std::vector<std::uint8_t>& tail = {})
{
    std::vector<std::uint8_t> out = little ? std::vector<std::uint8_t>{'I', 'I', 42, 0}
                                           : std::vector<std::uint8_t>{'M', 'M', 0, 42};
    put(out, 8 + stretch, 4, little);
    for (std::size_t k = 0; k < stretch; ++k) out.push_back(std::uint8_t(k * 7));
    put(out, fields.size(), 2, little);
    for (const Field& field : fields) {
        put(out, field.tag, 2, little);
        put(out, field.type, 2, little);
        put(out, field.count, 4, little);
        if (field.inlineBytes.empty())
            put(out, field.value, 4, little);
        else
            out.insert(out.end(), field.inlineBytes.begin(), field.inlineBytes.end());
    }
    put(out, 0, 4, little);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The directory as text: each entry's tag, type, count, place and value's
// place, whether the value is there, and the next directory when complete.
std::string described(const std::optional<tiff::Directory>& directory)
{
    if (!directory) return "none";
    std::string text = std::to_string(directory->count) + " at " + std::to_string(directory->offset) + ":";
    for (const tiff::Entry& e : directory->entries)
        text += " " + std::to_string(e.tag) + "/" + std::to_string(e.type) + "x" + std::to_string(e.count) + "@" +
                std::to_string(e.at) + "->" + std::to_string(e.valueAt) + "+" + std::to_string(e.valueSize) +
                (e.inBytes ? "" : "(out)");
    if (directory->complete) text += " next " + std::to_string(directory->next) + " end " + std::to_string(directory->end);
    return text;
}

// Reads of the file as a piece reader makes them, keeping what was asked.
struct CountingReads {
    const std::vector<std::uint8_t>& file;
    std::uint64_t bytesGiven = 0;

    std::vector<std::uint8_t> operator()(std::uint64_t offset, std::uint64_t count)
    {
        if (offset >= file.size()) return {};
        const std::uint64_t available = std::min<std::uint64_t>(count, file.size() - offset);
        bytesGiven += available;
        const auto from = file.begin() + std::ptrdiff_t(offset);
        return {from, from + std::ptrdiff_t(available)};
    }
};

const std::vector<Field> kFields = {
    {256, 4, 1, 4},                           // a LONG kept in the entry
    {270, 2, 40, 8},                          // 40 characters in the pixel stretch
    {0xC612, 1, 4, 0, {1, 4, 0, 0}},          // four bytes kept in the entry
    {700, 7, 0x100000, 8},                    // a packet that runs past the end of the file
};

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

TEST(TiffPieces, ADirectoryReadThroughItsPieceReadsAsFromTheWholeFile)
{
    constexpr std::size_t kStretch = 4000;
    constexpr std::size_t kIfd = 8 + kStretch;
    const std::size_t tableEnd = kIfd + 2 + kFields.size() * 12;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> (*file)(bool little);
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"a whole directory after the pixels",
         [](bool little) { return tiffFile(little, kStretch, kFields, std::vector<std::uint8_t>(16, 9)); }, kIfd},
        {"a directory that ends the file", [](bool little) { return tiffFile(little, kStretch, kFields); }, kIfd},
        {"a directory without its next offset",
         [](bool little) { return cut(tiffFile(little, kStretch, kFields), kIfd + 2 + kFields.size() * 12 + 2); },
         kIfd},
        {"a table the file cuts in its third entry",
         [](bool little) { return cut(tiffFile(little, kStretch, kFields), kIfd + 2 + 2 * 12 + 5); }, kIfd},
        {"a count the file cuts in half",
         [](bool little) { return cut(tiffFile(little, kStretch, kFields), kIfd + 1); }, kIfd},
        {"an offset past the end", [](bool little) { return tiffFile(little, kStretch, kFields); }, 1u << 20},
        {"an offset inside the pixels", [](bool little) { return tiffFile(little, kStretch, kFields); }, 100},
    };
    for (const bool little : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? ", little-endian" : ", big-endian"));
            const std::vector<std::uint8_t> file = c.file(little);
            const auto whole = tiff::Structure::read(file);
            ASSERT_TRUE(whole);
            const std::vector<std::uint8_t> header(file.begin(), file.begin() + 8);
            const auto headerOnly = tiff::Structure::read(header);
            ASSERT_TRUE(headerOnly);
            EXPECT_EQ(headerOnly->first(), whole->first());

            CountingReads reads{file};
            const auto piece = tiff::readDirectoryPiece(*headerOnly, file.size(), c.offset, reads);
            const auto expected = whole->directory(c.offset);
            EXPECT_EQ(described(piece ? std::optional(piece->directory) : std::nullopt), described(expected));
            // Only the directory's own bytes are read, never the pixels.
            if (c.offset == kIfd) {
                EXPECT_LE(reads.bytesGiven, 2 + (tableEnd + 4 - kIfd));
            }
        }
    }
}

TEST(TiffPieces, ValuesAreReadWhereThePieceHoldsThem)
{
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        const std::vector<std::uint8_t> file = tiffFile(little, 100, kFields);
        const std::vector<std::uint8_t> header(file.begin(), file.begin() + 8);
        const auto tiff = tiff::Structure::read(header);
        ASSERT_TRUE(tiff);
        const auto piece = tiff::readDirectoryPiece(*tiff, file.size(), tiff->first(), CountingReads{file});
        ASSERT_TRUE(piece);
        const tiff::Structure seen = tiff->seenThrough(piece->bytes, tiff->first(), file.size());
        const tiff::Directory& ifd0 = piece->directory;

        // Kept in the entry: read from the piece.
        EXPECT_EQ(seen.integer(ifd0, 256), 4u);
        const std::span<const std::uint8_t> version = seen.value(*ifd0.find(0xC612));
        EXPECT_EQ(std::vector<std::uint8_t>(version.begin(), version.end()), (std::vector<std::uint8_t>{1, 4, 0, 0}));
        // In the file but outside the piece: there, yet not held.
        const tiff::Entry* description = ifd0.find(270);
        ASSERT_NE(description, nullptr);
        EXPECT_TRUE(description->inBytes);
        EXPECT_TRUE(seen.value(*description).empty());
        EXPECT_EQ(tiff::Structure::read(file)->value(*description).size(), 40u);
        // Running past the end of the file: not there at all.
        EXPECT_FALSE(ifd0.find(700)->inBytes);
        // Numbers outside the piece read as nothing, on either side of it.
        EXPECT_FALSE(seen.u16(8));
        EXPECT_FALSE(seen.u32(tiff->first() + piece->bytes.size() - 2));
    }
}

// A whole 4 x 4 grey picture with the fields given besides its own.
std::vector<std::uint8_t> pictureFile(bool little, std::vector<Field> more, const std::vector<std::uint8_t>& tail = {})
{
    std::vector<Field> fields = {{256, 4, 1, 4}, {257, 4, 1, 4},   {258, 4, 1, 8},  {259, 4, 1, 1},
                                 {262, 4, 1, 1}, {273, 4, 1, 8},   {277, 4, 1, 1},  {278, 4, 1, 4},
                                 {279, 4, 1, 16}};
    fields.insert(fields.end(), more.begin(), more.end());
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    return tiffFile(little, 16, fields, tail);
}

TEST(TiffPieces, DngDetectionAndTheXmpSizeCheckReadEitherByteOrder)
{
    struct Case {
        const char* name;
        std::vector<Field> more;
        std::optional<ImageType> type; // nothing for a file refused as too large
    };
    const Case cases[] = {
        {"a plain TIFF", {}, ImageType::tiff},
        {"a TIFF with DNGVersion", {{0xC612, 1, 4, 0, {1, 4, 0, 0}}}, ImageType::raw},
        {"an XMP packet of 2^32 - 1 bytes", {{700, 1, 0xFFFFFFFFu, 8}}, std::nullopt},
        {"an XMP packet running past the end of the file", {{700, 7, 0x100000, 8}}, ImageType::tiff},
    };
    ScratchFolder folder;
    for (const bool little : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? ", little-endian" : ", big-endian"));
            const std::vector<std::uint8_t> file = pictureFile(little, c.more);
            writeBytes(folder / "picture.tif", file);
            auto opened = ImageSource::open(folder / "picture.tif");
            auto fromBytes = ImageSource::fromBytes(file);
            if (!c.type) {
                ASSERT_FALSE(opened);
                EXPECT_EQ(opened.error().code, ReadError::Code::tooLarge);
                ASSERT_FALSE(fromBytes);
                EXPECT_EQ(fromBytes.error().code, ReadError::Code::tooLarge);
                continue;
            }
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(opened->type(), *c.type);
            ASSERT_TRUE(fromBytes) << fromBytes.error();
            EXPECT_EQ(fromBytes->type(), *c.type);
        }
    }
}

} // namespace
} // namespace qm
