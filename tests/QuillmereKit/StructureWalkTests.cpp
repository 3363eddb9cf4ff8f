// The shared walkers over a JPEG stream's markers and a PNG file's chunks:
// damaged tables stop the walk with an error, never a read past the end, and
// a JPEG walk over a file stops where the same walk over its bytes stops.

#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PngChunks.h"

#include "ImageSourceFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using namespace sourcefixtures;
using Stop = jpeg::MarkerWalk::Stop;

// What a walk found: "code@offset+size" for each segment read, "code@offset"
// for each marker standing alone, up to the start of scan or the stop.
struct Walked {
    std::vector<std::string> found;
    Stop stop = Stop::none;
    bool operator==(const Walked&) const = default;
};

Walked walk(jpeg::MarkerWalk& walker, jpeg::MarkerWalk::Lengths lengths)
{
    Walked walked;
    if (!walker.startOfImage()) {
        walked.stop = walker.stop();
        return walked;
    }
    while (const auto marker = walker.next()) {
        std::string entry = std::to_string(marker->code) + "@" + std::to_string(marker->offset);
        if (marker->standsAlone() || marker->code == jpeg::kStartOfScan) {
            walked.found.push_back(entry);
            if (marker->code == jpeg::kStartOfScan) return walked;
            continue;
        }
        const auto read = walker.segment(lengths);
        if (!read) break;
        EXPECT_EQ(read->payload.size(), read->segment.payloadSize());
        walked.found.push_back(entry + "+" + std::to_string(read->segment.size));
    }
    walked.stop = walker.stop();
    return walked;
}

TEST(StructureWalk, JpegMarkerWalkStopsAtTheEndOfTheData)
{
    using Lengths = jpeg::MarkerWalk::Lengths;
    const Bytes app1 = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x05, 'a', 'b'};
    struct Case {
        const char* name;
        Bytes bytes;
        Lengths lengths;
        Walked expected;
    };
    const Case cases[] = {
        {"stray bytes, fill bytes and a 0xFF 0x00 pair are passed over",
         {0xFF, 0xD8, 0x12, 0xFF, 0xFF, 0xDB, 0x00, 0x03, 0x7F, 0xFF, 0x00, 0xFF, 0xD0, 0xFF, 0xDA, 0x00},
         Lengths::strict,
         {{"219@4+5", "208@11", "218@13"}, Stop::none}},
        {"not a JPEG stream", {0x00, 0xD8, 0xFF, 0xDA}, Lengths::strict, {{}, Stop::notJpeg}},
        {"no marker after the start of image", {0xFF, 0xD8, 0x00, 0x01}, Lengths::strict, {{}, Stop::ended}},
        {"fill bytes up to the end", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF}, Lengths::strict, {{}, Stop::ended}},
        {"length field cut off", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, Lengths::strict, {{}, Stop::cutOff}},
        {"payload runs past the end", app1, Lengths::strict, {{}, Stop::cutOff}},
        {"length below 2", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xDA}, Lengths::strict, {{}, Stop::wrongLength}},
        {"length below 2, skipped as libjpeg does",
         {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xDA},
         Lengths::asSkipped,
         {{"225@2+4", "218@6"}, Stop::none}},
        {"a length of 0xFFFF in a short stream",
         {0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xFF, 0x00},
         Lengths::asSkipped,
         {{}, Stop::cutOff}},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes alone in a buffer of their own size, so that a read past
        // their end shows under the sanitizers.
        const Bytes exact = c.bytes;
        jpeg::MarkerWalk inMemory{std::span<const std::uint8_t>(exact)};
        EXPECT_EQ(walk(inMemory, c.lengths), c.expected);
        writeBytes(folder / "walk.jpg", c.bytes);
        const int fd = ::open((folder / "walk.jpg").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        jpeg::MarkerWalk inFile(fd);
        EXPECT_EQ(walk(inFile, c.lengths), c.expected);
        ::close(fd);
    }
}

TEST(StructureWalk, PngChunkWalkStopsAtTheEndOfTheData)
{
    const Bytes signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const Bytes text = makePngChunk("tEXt", Bytes{'k', 0, 'v'});
    const Bytes end = makePngChunk("IEND", {});
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    Bytes badCrc = text;
    badCrc.back() ^= 0xFF;
    const Bytes cutText(text.begin(), text.end() - 2);
    Bytes hugeLength = text;
    hugeLength[0] = 0x80;
    struct Case {
        const char* name;
        Bytes bytes;
        bool checkData;
        std::vector<std::string> walked; // the chunks handed over before the walk ended
        bool whole;                      // the walk reached IEND
    };
    const Case cases[] = {
        {"any first chunk is the caller's to judge", join({signature, text, end}), true, {"tEXt", "IEND"}, true},
        {"a bad CRC is not looked at unless asked", join({signature, badCrc, end}), false, {"tEXt", "IEND"}, true},
        {"a bad CRC stops the walk", join({signature, badCrc, end}), true, {}, false},
        {"a chunk cut short", join({signature, cutText}), false, {}, false},
        {"a header cut short", join({signature, text, Bytes(end.begin(), end.begin() + 6)}), false, {"tEXt"}, false},
        {"no IEND", join({signature, text}), false, {"tEXt"}, false},
        {"a length of 2^31", join({signature, hugeLength, end}), false, {}, false},
        {"no signature", join({text, end}), false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes exact = c.bytes;
        const std::span<const std::uint8_t> bytes(exact);
        std::vector<std::string> walked;
        const auto result = walkPngChunks(
            bytes, [&](const PngChunk&) { return c.checkData; },
            [&](const PngChunk& chunk, std::span<const std::uint8_t> data) -> std::expected<void, ReadError> {
                walked.push_back(chunk.type);
                EXPECT_LE(chunk.offset + chunk.size(), bytes.size());
                if (c.checkData) {
                    // The data is a view into the bytes, where the chunk keeps it.
                    EXPECT_EQ(data.data(), bytes.data() + chunk.dataOffset());
                    EXPECT_EQ(data.size(), chunk.length);
                } else {
                    EXPECT_TRUE(data.empty());
                }
                return {};
            });
        EXPECT_EQ(result.has_value(), c.whole);
        EXPECT_EQ(walked, c.walked);
    }
}

} // namespace
} // namespace qm
