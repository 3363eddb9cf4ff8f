// The HEIF metadata read through our own box reader, compared with the same
// read through libheif, on synthetic files and on every HEIF file of the
// corpus; and what the reader refuses.

#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/HeifMetadata.h"

#include "HeifTestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace qm::heiftest;

Bytes readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both reads agree: both fail, or both give the same size, Exif and XMP.
void expectSameRead(const std::expected<heif::HeifMetadata, ReadError>& ours,
                    const std::expected<heif::HeifMetadata, ReadError>& libheif)
{
    ASSERT_EQ(ours.has_value(), libheif.has_value())
        << "ours: " << (ours ? "read" : ours.error().message) << "; libheif: " << (libheif ? "read" : libheif.error().message);
    if (!ours) return;
    EXPECT_EQ(ours->width, libheif->width);
    EXPECT_EQ(ours->height, libheif->height);
    EXPECT_EQ(ours->exif, libheif->exif);
    EXPECT_EQ(ours->xmp, libheif->xmp);
}

// Reads the bytes the way a file is read, counting what is asked for.
struct CountingReader {
    const Bytes& bytes;
    uint64_t bytesRead = 0;
    int reads = 0;
    HeifItems::ReadAt readAt()
    {
        return [this](uint64_t offset, std::span<uint8_t> out) {
            ++reads;
            if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
            // An empty span may carry a null pointer, which memcpy must not get.
            if (!out.empty()) std::memcpy(out.data(), bytes.data() + offset, out.size());
            bytesRead += out.size();
            return true;
        };
    }
};

TEST(HeifMetadataCorpus, EveryHeifFileReadsAsLibheifReadsIt)
{
    const fs::path corpus = QM_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus folder at " << corpus;
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension != ".heic" && extension != ".heif" && extension != ".avif") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const auto libheif = heif::readHeifMetadataWithLibheif(entry.path());
        expectSameRead(heif::readHeifMetadata(entry.path()), libheif);
        expectSameRead(heif::readHeifMetadata(readWhole(entry.path())), libheif);
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no HEIF files in " << corpus;
}

// A primary picture of 640 x 480 with the given properties after its size.
SynthLayout withSize(SynthLayout l, std::initializer_list<Bytes> more = {})
{
    std::vector<Bytes> all = {ispeBox(640, 480)};
    all.insert(all.end(), more.begin(), more.end());
    Bytes ipco;
    for (const Bytes& property : all) ipco.insert(ipco.end(), property.begin(), property.end());
    Bytes ipma;
    putBE(ipma, 1, 4);
    putBE(ipma, l.primary, 2);
    putBE(ipma, all.size(), 1);
    for (size_t i = 1; i <= all.size(); ++i) putBE(ipma, i, 1);
    l.properties = box("iprp", concat({box("ipco", ipco), fullBox("ipma", 0, 0, ipma)}));
    return l;
}

SynthLayout withExifItemData(Bytes data)
{
    SynthLayout l = withMetadata();
    l.items[1].data = std::move(data);
    return l;
}

TEST(HeifMetadataRead, ReadsSizeExifAndXmpAsLibheifDoes)
{
    const Bytes tiff = tiffWithDate("1999:12:31 23:59:58");
    const Bytes xmp = xmpWithCreateDate("1999-12-31T23:59:58");
    const std::string xmpText(xmp.begin(), xmp.end());
    Bytes bareExif = {0, 0, 0, 0};
    bareExif.insert(bareExif.end(), tiff.begin(), tiff.end());
    SynthLayout exifForThumbnail = withMetadata();
    exifForThumbnail.items.push_back({.id = 4, .type = "hvc1", .data = pattern(40, 5)});
    exifForThumbnail.references = {{"thmb", 4, {1}}, {"cdsc", 2, {4}}, {"cdsc", 3, {1}}};
    SynthLayout exifInIdat = withMetadata();
    exifInIdat.ilocVersion = 1;
    exifInIdat.items[1].method = 1;
    SynthLayout splitExif = withMetadata();
    splitExif.items[1].pieces = 3;

    struct Case {
        const char* name;
        SynthLayout layout;
        int width;
        int height;
        std::optional<Bytes> exif;
        std::optional<std::string> xmp;
    };
    const Case cases[] = {
        {"no metadata", withSize(gridWithoutMetadata()), 640, 480, std::nullopt, std::nullopt},
        {"Exif after an offset header and XMP", withSize(withMetadata()), 640, 480, tiff, xmpText},
        {"Exif with a zero offset header", withSize(withExifItemData(bareExif)), 640, 480, tiff, xmpText},
        {"Exif in three extents", withSize(splitExif), 640, 480, tiff, xmpText},
        {"Exif in idat", withSize(exifInIdat), 640, 480, tiff, xmpText},
        {"Exif of the thumbnail only", withSize(exifForThumbnail), 640, 480, std::nullopt, xmpText},
        {"turned a quarter", withSize(withMetadata(), {irotBox(1)}), 480, 640, tiff, xmpText},
        {"turned half way", withSize(withMetadata(), {irotBox(2)}), 640, 480, tiff, xmpText},
        {"cropped", withSize(withMetadata(), {clapBox({600, 1, 400, 1, 0, 1, 0, 1})}), 600, 400, tiff, xmpText},
        {"cropped and turned", withSize(withMetadata(), {clapBox({600, 1, 400, 1, 0, 1, 0, 1}), irotBox(3)}), 400,
         600, tiff, xmpText},
        {"no size", withMetadata(), 0, 0, tiff, xmpText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = build(c.layout);
        const auto ours = heif::readHeifMetadata(bytes);
        ASSERT_TRUE(ours.has_value()) << ours.error();
        EXPECT_EQ(ours->width, c.width);
        EXPECT_EQ(ours->height, c.height);
        EXPECT_EQ(ours->exif, c.exif);
        EXPECT_EQ(ours->xmp, c.xmp);
        // libheif reads the same metadata where it opens the file (it wants
        // a size for the primary image).
        const auto libheif = heif::readHeifMetadataWithLibheif(bytes);
        if (libheif) {
            EXPECT_EQ(ours->exif, libheif->exif);
            EXPECT_EQ(ours->xmp, libheif->xmp);
            if (c.width > 0) {
                EXPECT_EQ(ours->width, libheif->width);
                EXPECT_EQ(ours->height, libheif->height);
            }
        }
    }
}

TEST(HeifMetadataRead, ReadsFromAnOpenFileOnlyTheBoxesAndItemsItNeeds)
{
    // A large picture item in front of the metadata, as phones write it.
    SynthLayout l = withSize(withMetadata());
    l.items[0].data = pattern(4 << 20, 7);
    const Bytes bytes = build(l);
    CountingReader reader{bytes};
    auto read = HeifItems::readPrimaryMetadata(bytes.size(), reader.readAt());
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->exifItem && read->xmpItem);
    EXPECT_LE(reader.bytesRead, 16 * 1024 + read->exifItem->size() + read->xmpItem->size());
    EXPECT_LE(reader.reads, 4);

    // The same through a file descriptor.
    const fs::path path = fs::temp_directory_path() / ("quillmere-heif-read-" + std::to_string(std::random_device()()));
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto fromFile = heif::readHeifMetadata(fd, bytes.size());
    ::close(fd);
    fs::remove(path);
    expectSameRead(fromFile, heif::readHeifMetadata(bytes));
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(fromFile->exif, tiffWithDate("1999:12:31 23:59:58"));
}

void putBEAt(Bytes& bytes, size_t at, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i) bytes[at + i] = uint8_t(value >> (8 * (size - 1 - i)));
}

size_t findType(const Bytes& bytes, const char* type)
{
    const auto found = std::search(bytes.begin(), bytes.end(), type, type + 4);
    EXPECT_NE(found, bytes.end()) << type;
    return size_t(found - bytes.begin());
}

TEST(HeifMetadataRead, RefusesHostileSizesWithoutReadingThem)
{
    const Bytes good = build(withSize(withMetadata()));
    // The Exif item's data: the iloc entry of item 2 (version 0, 4-byte
    // offsets and lengths) is id, data reference, extent count, offset, length.
    auto exifExtent = [](Bytes bytes, uint64_t offset, uint64_t length) {
        const size_t iloc = findType(bytes, "iloc");
        // After the type: version/flags (4), sizes (2), count (2), then item
        // 1 with two extents (2 + 2 + 2 + 2 * 8), then item 2.
        const size_t item2 = iloc + 4 + 4 + 2 + 2 + 22;
        putBEAt(bytes, item2 + 6, offset, 4);
        putBEAt(bytes, item2 + 10, length, 4);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const uint64_t fileSize = good.size();
    std::vector<Case> cases = {
        {"Exif extent past the end", exifExtent(good, fileSize - 10, 100)},
        {"Exif extent starting past the end", exifExtent(good, fileSize + 1000, 4)},
        {"Exif extent of 4 GB", exifExtent(good, 100, 0xFFFFFFF0u)},
        {"empty file", {}},
        {"no ftyp", Bytes(good.begin() + 24, good.end())},
    };
    {
        // A meta box whose size runs past the end of the file.
        Bytes b = good;
        putBEAt(b, findType(b, "meta") - 4, 0x7FFFFFF0u, 4);
        cases.push_back({"meta box larger than the file", b});
    }
    {
        // A property association that points past the property container.
        Bytes b = good;
        const size_t ipma = findType(b, "ipma");
        b[ipma + 4 + 4 + 4 + 2 + 1] = 0x7F;
        cases.push_back({"property index past ipco", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingReader reader{c.bytes};
        auto read = HeifItems::readPrimaryMetadata(c.bytes.size(), reader.readAt());
        EXPECT_FALSE(read.has_value());
        EXPECT_LE(reader.bytesRead, 16u * 1024u);
    }

    // A meta box over the limit is refused before its bytes are read.
    SynthLayout big = withSize(withMetadata());
    big.properties = concat({big.properties, box("free", Bytes(size_t(HeifItems::kMaxMetaBoxBytes), 0))});
    const Bytes bigBytes = build(big);
    CountingReader reader{bigBytes};
    auto read = HeifItems::readPrimaryMetadata(bigBytes.size(), reader.readAt());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, ReadError::Code::tooLarge);
    EXPECT_NE(read.error().message.find("too large"), std::string::npos) << read.error();
    EXPECT_LE(reader.bytesRead, 16u * 1024u);
}

} // namespace
} // namespace qm
