/*
 * Builds small HEIF files in memory from layout descriptions, runs the HeifItems reader and editor
 * on them, and compares the outcome with the layout or with the file as it was before the edit.
 * One table decides what a file contains and another how it is stored; layoutFor joins an entry of
 * each and build turns the layout into bytes. Edits are judged mainly by expectGoodEdit, which
 * parses the old and the new file and checks both what must stay and what must be new. Damaged and
 * refused inputs must end in a particular error code and message. The last groups of tests run
 * real pictures through libheif, heif-convert and ExifTool, and feed single box headers to
 * readBoxHeader.
 */
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/HeifMetadata.h"

#include "HeifTestFiles.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace qm::heiftest;
using HeifItems::HeifEditError;
using HeifItems::HeifFile;

// ---------------------------------------------------------------------------
// Helpers

HeifFile parseOrFail(const Bytes& bytes)
{
    // A parse failure is recorded without ending the test, because a helper that returns a value
    // cannot use the ASSERT macros. The caller then goes on with an empty HeifFile, so later
    // checks may fail as a consequence of this one.
    auto file = HeifItems::parseHeif(bytes);
    EXPECT_TRUE(file.has_value()) << file.error();
    return file ? *file : HeifFile{};
}

// Reads one item's bytes, recording a failure with the item id and giving back empty bytes if that
// does not work. `bytes` must be the same file that `file` was parsed from, since the item map
// only holds positions.
Bytes dataOf(const HeifFile& file, const Bytes& bytes, uint32_t id)
{
    auto data = HeifItems::itemData(file, bytes, id);
    EXPECT_TRUE(data.has_value()) << "item " << id << ": " << data.error();
    return data ? *data : Bytes{};
}

// Adds `amount` to every item id of the layout.
SynthLayout shiftIds(SynthLayout l, uint32_t amount)
{
    // The primary id, the items, their sources and both ends of each reference have to move
    // together, or the layout would name items that are not in it. Shifting by 70000 turns item 1
    // into 70001, which no longer fits in 16 bits.
    l.primary += amount;
    for (SynthItem& item : l.items) {
        item.id += amount;
        // A source of 0 means the item is not built from another one, so it must stay 0 and not
        // become `amount`.
        if (item.source) item.source += amount;
    }
    for (SynthReference& r : l.references) {
        r.from += amount;
        for (uint32_t& to : r.to) to += amount;
    }
    return l;
}

// One way to store a layout. The name only serves the failure trace.
struct Format {
    std::string name;
    // Changes the layout in place and runs after the content has been filled in, so it can rewrite
    // items and ids as well as field sizes.
    std::function<void(SynthLayout&)> apply;
};

// The location formats and box forms that the reader and the editor meet.
std::vector<Format> formats()
{
    // The first entry changes nothing and so covers the default layout. The others vary the widths
    // of the iloc fields, the box versions, the order of mdat and meta, and the ways a box can
    // state its size.
    return {
        {"iloc 0, 4-byte offsets and lengths", [](SynthLayout&) {}},
        {"iloc 0, 8-byte fields, data start in the base offset",
         [](SynthLayout& l) { l.offsetSize = 8, l.lengthSize = 8, l.baseOffsetSize = 8, l.dataStartInBase = true; }},
        {"iloc 0, offsets only in the base offset",
         [](SynthLayout& l) {
             // Without an offset field an extent cannot say where it starts. Only the base offset
             // locates the item, so a second extent would have no position of its own.
             l.offsetSize = 0, l.baseOffsetSize = 4;
             for (SynthItem& item : l.items) item.pieces = 1;
         }},
        {"iloc 1, 4-byte base and index",
         [](SynthLayout& l) { l.ilocVersion = 1, l.baseOffsetSize = 4, l.indexSize = 4, l.dataStartInBase = true; }},
        {"iloc 1, 8-byte lengths and index, 4-byte offsets",
         [](SynthLayout& l) { l.ilocVersion = 1, l.lengthSize = 8, l.indexSize = 8; }},
        {"iloc 2, infe 3, iref 1, 32-bit ids",
         [](SynthLayout& l) {
             // These versions belong together: ids from 70001 up need the 32-bit id fields of iloc
             // 2, infe 3, iref 1 and pitm 1. Leaving one of them at its 16-bit form would cut the
             // ids short.
             l.ilocVersion = 2, l.infeVersion = 3, l.irefVersion = 1, l.iinfVersion = 1, l.pitmVersion = 1;
             l = shiftIds(l, 70000);
         }},
        {"mdat before meta", [](SynthLayout& l) { l.mdatFirst = true; }},
        {"mdat size 0", [](SynthLayout& l) { l.mdatSizeZero = true; }},
        {"meta last with size 0", [](SynthLayout& l) { l.mdatFirst = true, l.metaSizeZero = true; }},
        {"64-bit box sizes", [](SynthLayout& l) { l.mdatLarge = true, l.metaLarge = true; }},
    };
}

// What a layout contains, independent of how it is stored.
struct Content {
    std::string name;
    // Takes the layout to start from; layoutFor passes a default one.
    SynthLayout (*make)(SynthLayout);
    // Tells the reading test whether to expect the 1999 Exif and XMP or none at all.
    bool hasMetadata;
};

// The second entry matters for two reasons: its items lie in idat and not at file offsets, and an
// edit has to add metadata items because there are none to replace.
const Content kContents[] = {
    {"photo with Exif and XMP", withMetadata, true},
    {"grid in idat without metadata", gridWithoutMetadata, false},
};

// Combines one content with one format.
SynthLayout layoutFor(const Content& content, const Format& format)
{
    // The content must come first, because formats such as the one with 32-bit ids work on the
    // items that it puts in.
    SynthLayout l = content.make({});
    format.apply(l);
    // Formats that move offsets into the base allow one extent per item.
    if (l.offsetSize == 0)
        for (SynthItem& item : l.items) item.pieces = 1;
    return l;
}

// These dates differ from the 1999 dates in withMetadata, so old metadata left in place cannot
// pass for the new.
const Bytes kNewTiff = tiffWithDate("2001:02:03 04:05:06");
const Bytes kNewXmp = xmpWithCreateDate("2001-02-03T04:05:06");

// ---------------------------------------------------------------------------
// Reading

TEST(HeifItemsParse, ReadsItemsInEveryLocationFormat)
{
    // Each format is tried with each content, and what the parser reports is compared with the
    // layout the bytes were built from.
    for (const Format& format : formats()) {
        for (const Content& content : kContents) {
            SCOPED_TRACE(format.name + ", " + content.name);
            const SynthLayout layout = layoutFor(content, format);
            const Bytes bytes = build(layout);
            const HeifFile file = parseOrFail(bytes);
            EXPECT_EQ(file.majorBrand, "heic");
            EXPECT_EQ(file.handlerType, "pict");
            EXPECT_EQ(file.primaryItemId, layout.primary);
            EXPECT_EQ(file.location.version, layout.ilocVersion);
            // This has to stop the test on a mismatch: together with the lookup by id below, equal
            // counts show that no item is missing or extra.
            ASSERT_EQ(file.items.size(), layout.items.size());
            for (const SynthItem& item : layout.items) {
                const HeifItems::Item* found = file.item(item.id);
                ASSERT_NE(found, nullptr) << item.id;
                EXPECT_EQ(found->type, item.type);
                EXPECT_EQ(found->contentType, item.contentType);
                // The layout uses plain numbers for the construction method: 0 for a file offset,
                // 1 for idat and 2 for another item. The enum values have to match them.
                EXPECT_EQ(int(found->construction), item.method);
                // Compares the joined bytes of all extents, so an item split into several pieces
                // must come back in one run and in the right order.
                EXPECT_EQ(dataOf(file, bytes, item.id), item.data) << item.id;
            }
            auto exif = HeifItems::exifPayload(bytes);
            auto xmp = HeifItems::xmpPayload(bytes);
            // Two levels of result are told apart here. The outer one says whether the file could
            // be read; the inner one says whether it has such metadata. A picture without Exif is
            // a success that holds nothing.
            ASSERT_TRUE(exif && xmp);
            if (content.hasMetadata) {
                EXPECT_EQ(*exif, tiffWithDate("1999:12:31 23:59:58"));
                EXPECT_EQ(*xmp, xmpWithCreateDate("1999-12-31T23:59:58"));
            } else {
                EXPECT_FALSE(exif->has_value());
                EXPECT_FALSE(xmp->has_value());
            }
        }
    }
}

TEST(HeifItemsParse, ReadsItemsBuiltFromOtherItemsButNotLoops)
{
    SynthLayout l = withMetadata();
    // The construction method is stored in iloc from version 1 on, so items built from other items
    // cannot be expressed in version 0.
    l.ilocVersion = 1;
    // Only the length of these forty zero bytes matters. Item 5 takes its content from item 1, so
    // the first 40 bytes of that item are expected back, not zeros.
    l.items.push_back({.id = 5, .type = "hvc1", .data = Bytes(40), .method = 2, .source = 1});
    Bytes bytes = build(l);
    HeifFile file = parseOrFail(bytes);
    Bytes expected(l.items[0].data.begin(), l.items[0].data.begin() + 40);
    EXPECT_EQ(dataOf(file, bytes, 5), expected);

    // Items 6 and 7 are each built from the other.
    l.items.push_back({.id = 6, .type = "hvc1", .data = Bytes(4), .method = 2, .source = 7});
    l.items.push_back({.id = 7, .type = "hvc1", .data = Bytes(4), .method = 2, .source = 6});
    bytes = build(l);
    // Parsing still succeeds with the loop in place, because the item map is only a description.
    // The loop has to be noticed when data is asked for, and starting from either of the two items
    // must end in an error instead of endless recursion.
    file = parseOrFail(bytes);
    EXPECT_FALSE(HeifItems::itemData(file, bytes, 6).has_value());
    EXPECT_FALSE(HeifItems::itemData(file, bytes, 7).has_value());
}

TEST(HeifItemsParse, PicksTheMetadataOfThePrimaryImage)
{
    SynthLayout l = withMetadata();
    // An Exif item of a second image comes first; it must not be taken.
    l.items.insert(l.items.begin(), {.id = 8, .type = "Exif", .data = exifItemData(tiffWithDate("1980:01:01 00:00:00"))});
    l.items.push_back({.id = 9, .type = "hvc1", .data = pattern(20, 5)});
    // Ties item 8 to the second image, item 9. A reader that took the first Exif item in the list
    // would return the 1980 date.
    l.references.push_back({"cdsc", 8, {9}});
    Bytes bytes = build(l);
    auto exif = HeifItems::exifPayload(bytes);
    ASSERT_TRUE(exif && *exif);
    EXPECT_EQ(**exif, tiffWithDate("1999:12:31 23:59:58"));

    // Metadata tied to no image at all is taken when nothing is tied to the primary.
    l = withMetadata();
    // Without references the Exif item describes no image, yet it still has to be found.
    l.references.clear();
    bytes = build(l);
    exif = HeifItems::exifPayload(bytes);
    ASSERT_TRUE(exif && *exif);
    EXPECT_EQ(**exif, tiffWithDate("1999:12:31 23:59:58"));
}

// The TIFF structure of an Exif item, found after its header offset; the
// item reader and the metadata reader take it from the same place.
TEST(HeifItemsParse, FindsTheTiffOfAnExifItem)
{
    const Bytes tiff = tiffWithDate("1999:12:31 23:59:58");
    // Puts the given bytes in front of the TIFF structure. The first four are a big-endian offset
    // counted from the end of that field, so {0, 0, 0, 2, 'x', 'y'} places the TIFF at 4 + 2 = 6.
    auto item = [&](Bytes head) { return concat({head, tiff}); };
    // The offset field is not always truthful about the prefix: an offset of 0 followed by
    // "Exif\0\0" is accepted too. In the failing cases the field itself is incomplete, the offset
    // of 0x1000 leads past the data, or a stray 'x' sits where the TIFF should start.
    const struct {
        const char* name;
        Bytes data;
        bool found;
    } cases[] = {
        {"offset 6 over \"Exif\\0\\0\"", exifItemData(tiff), true},
        {"offset 0, TIFF right after it", item({0, 0, 0, 0}), true},
        {"offset 0 and still \"Exif\\0\\0\"", item({0, 0, 0, 0, 'E', 'x', 'i', 'f', 0, 0}), true},
        {"offset 2 over two stray bytes", item({0, 0, 0, 2, 'x', 'y'}), true},
        {"shorter than the offset", Bytes{0, 0, 6}, false},
        {"offset past the end", item({0, 0, 0x10, 0}), false},
        {"no TIFF where the offset points", item({0, 0, 0, 0, 'x'}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = HeifItems::exifItemTiff(c.data);
        // Must stop on a mismatch, since the branches below read the value or the error according
        // to what was found.
        ASSERT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_TRUE(std::ranges::equal(*found, tiff));
        } else {
            EXPECT_EQ(found.error().code, ReadError::Code::malformed);
        }

        SynthLayout l = withMetadata();
        // Item 1 in the list, counted from zero, is the Exif item of withMetadata. The same bytes
        // are now read through a whole file and not just from the item.
        l.items[1].data = c.data;
        const Bytes bytes = build(l);
        const auto payload = HeifItems::exifPayload(bytes);
        // The two readers differ in how they treat bad Exif. exifPayload returns an error for it,
        // while readHeifMetadata still succeeds and leaves its Exif empty.
        const auto metadata = heif::readHeifMetadata(std::span<const uint8_t>(bytes));
        ASSERT_TRUE(metadata);
        ASSERT_EQ(payload.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(**payload, tiff);
            EXPECT_EQ(metadata->exif, tiff);
        } else {
            EXPECT_EQ(payload.error().code, ReadError::Code::malformed);
            EXPECT_FALSE(metadata->exif);  // the picture stays readable without its Exif
        }
    }
}

// The file reader tells a missing file from one it cannot read.
TEST(HeifItemsParse, AMissingFileIsNotFound)
{
    const auto read = heif::readHeifMetadata(fs::path(::testing::TempDir()) / "qm-no-such-file.heic");
    ASSERT_FALSE(read);
    // Compares the code and the text together, so changing the wording of the message also breaks
    // this test.
    EXPECT_EQ(read.error(), (ReadError{ReadError::Code::notFound, "file could not be opened"}));
}

// A good file to damage in the cases below, and where its boxes are.
struct Damage {
    std::string name;
    // Receives a copy of the good bytes and the map of the undamaged file. The positions in that
    // map hold only until bytes are inserted in front of them.
    std::function<void(Bytes&, const HeifFile&)> apply;
    std::string message;  // part of the expected error
};

// Finds the first box of this type inside meta. The result refers into `file`, which must outlive
// it. A missing box throws, which GoogleTest reports as a failed test.
const HeifItems::Box& child(const HeifFile& file, const std::string& type)
{
    for (const HeifItems::Box& box : file.metaChildren)
        if (box.type == type) return box;
    throw std::runtime_error("no " + type);
}

// Overwrites `size` bytes with the value in big-endian order, so 0x0102 with size 4 becomes 0, 0,
// 1, 2. The length of the file stays the same, and high bytes of a value that is too wide are
// dropped.
void putAt(Bytes& bytes, uint64_t at, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i) bytes[at + i] = uint8_t(value >> (8 * (size - 1 - i)));
}

TEST(HeifItemsParse, RejectsMalformedStructures)
{
    // In the default layout the iloc payload is: version/flags (4), sizes (2),
    // count (2), then per item id (2), data reference (2), extent count (2)
    // and 8 bytes per extent. Item 1 has two extents.
    const uint64_t firstExtent = 4 + 2 + 2 + 6;
    // Each case damages one thing and names the words its error must contain, so a file refused
    // for the wrong reason fails the test. With firstExtent at 14, the first offset lies at
    // payload byte 14 and its length at byte 18. Payload byte 4 packs two field sizes into its
    // halves: 0x34 asks for 3-byte offsets and 4-byte lengths.
    const std::vector<Damage> cases = {
        {"box smaller than its header", [](Bytes& b, const HeifFile& f) { putAt(b, f.topLevel.back().offset, 4, 4); },
         "smaller than its header"},
        {"box past the end of the file",
         [](Bytes& b, const HeifFile& f) { putAt(b, f.topLevel.back().offset, f.topLevel.back().size + 1, 4); },
         "runs past the end"},
        {"64-bit size smaller than its header",
         [](Bytes& b, const HeifFile& f) {
             const uint64_t at = f.topLevel.back().offset;
             // A 32-bit size of 1 says that the real size follows the type as 64 bits. The eight
             // inserted bytes supply it as 12, less than the 16 bytes such a header takes. Using
             // the last box means no other box is shifted by the insertion.
             putAt(b, at, 1, 4);
             b.insert(b.begin() + at + 8, {0, 0, 0, 0, 0, 0, 0, 12});
         },
         "smaller than its header"},
        {"size 0 inside meta", [](Bytes& b, const HeifFile& f) { putAt(b, child(f, "iinf").offset, 0, 4); }, "size 0"},
        {"meta child past the end of meta",
         [](Bytes& b, const HeifFile& f) { putAt(b, child(f, "hdlr").offset, f.meta.size, 4); }, "runs past the end"},
        {"iloc field size of 3 bytes",
         [](Bytes& b, const HeifFile& f) { b[child(f, "iloc").payloadOffset() + 4] = 0x34; }, "field size"},
        {"iloc version 3", [](Bytes& b, const HeifFile& f) { b[child(f, "iloc").payloadOffset()] = 3; }, "version 3"},
        {"extent length of 2^32 - 1",
         [&](Bytes& b, const HeifFile& f) { putAt(b, child(f, "iloc").payloadOffset() + firstExtent + 4, 0xffffffff, 4); },
         "outside"},
        {"extent offset past the end",
         [&](Bytes& b, const HeifFile& f) { putAt(b, child(f, "iloc").payloadOffset() + firstExtent, b.size(), 4); },
         "outside"},
        {"more iloc entries than bytes",
         [](Bytes& b, const HeifFile& f) { putAt(b, child(f, "iloc").payloadOffset() + 6, 0xffff, 2); }, "shorter"},
        {"iinf count not matching its entries",
         [](Bytes& b, const HeifFile& f) { putAt(b, child(f, "iinf").payloadOffset() + 4, 7, 2); }, "counts 7"},
        {"primary item not listed", [](Bytes& b, const HeifFile& f) { putAt(b, child(f, "pitm").payloadOffset() + 4, 99, 2); },
         "primary item 99"},
        {"item listed twice",
         [](Bytes& b, const HeifFile& f) {
             // The third infe entry (XMP) takes the id of the second.
             uint64_t at = child(f, "iinf").payloadOffset() + 6;
             // Steps over two entries by their big-endian box sizes. The start is 6 bytes into the
             // payload, after version and flags (4) and the count (2). The top byte is cast before
             // shifting, as a set high bit would overflow a signed int.
             for (int n = 0; n < 2; ++n) at += uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
             // In an infe entry of version 2 the 16-bit id follows the box header (8) and version
             // and flags (4), hence 12. Writing 2 there makes two entries claim the same id.
             putAt(b, at + 12, 2, 2);
         },
         "listed twice"},
        {"no ftyp first", [](Bytes& b, const HeifFile&) { b[4] = 'f', b[5] = 'r', b[6] = 'e', b[7] = 'e'; }, "ftyp"},
        {"two meta boxes",
         [](Bytes& b, const HeifFile& f) {
             // The box is copied out first because a vector must not be given a range of itself to
             // insert: growing it would invalidate the source iterators.
             Bytes meta(b.begin() + f.meta.offset, b.begin() + f.meta.end());
             b.insert(b.end(), meta.begin(), meta.end());
         },
         "more than one 'meta'"},
        {"bytes after the last box", [](Bytes& b, const HeifFile&) { b.insert(b.end(), {0, 0, 0}); }, "too few"},
    };
    const Bytes good = build(withMetadata());
    // Positions are taken once from the good file, since a damaged one cannot be parsed to find
    // them.
    const HeifFile file = parseOrFail(good);
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        // A fresh copy each time keeps one kind of damage from leaking into the next case.
        Bytes bytes = good;
        damage.apply(bytes, file);
        auto parsed = HeifItems::parseHeif(bytes);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().code, ReadError::Code::malformed);
        EXPECT_NE(parsed.error().message.find(damage.message), std::string::npos) << parsed.error();
        // The editor has to refuse the same bytes as malformed, and not as unsupported or as bad
        // input from the caller.
        auto edited = HeifItems::replaceMetadata(bytes, kNewTiff, kNewXmp);
        ASSERT_FALSE(edited.has_value());
        EXPECT_EQ(edited.error().code, HeifEditError::Code::malformed);
    }
}

TEST(HeifItemsParse, RejectsEveryTruncation)
{
    // The third layout is the hard one. An mdat of size 0 reaches to the end of whatever is there,
    // so its box header still looks right after a cut, and only item extents that now lie outside
    // the file give it away.
    const SynthLayout layouts[] = {
        withMetadata(),
        gridWithoutMetadata(),
        [] { SynthLayout l = withMetadata(); l.mdatSizeZero = true; return l; }(),
    };
    for (const SynthLayout& layout : layouts) {
        const Bytes whole = build(layout);
        // Starts with an empty file and stops one byte short of the whole, which is the only
        // length that may parse.
        for (size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            const Bytes cut(whole.begin(), whole.begin() + length);
            EXPECT_FALSE(HeifItems::parseHeif(cut).has_value());
            EXPECT_FALSE(HeifItems::exifPayload(cut).has_value());
            auto edited = HeifItems::replaceMetadata(cut, kNewTiff, kNewXmp);
            ASSERT_FALSE(edited.has_value());
            EXPECT_EQ(edited.error().code, HeifEditError::Code::malformed);
        }
    }
}

// ---------------------------------------------------------------------------
// Editing

bool refersToPrimary(const HeifFile& file, uint32_t from)
{
    // An item may describe several images, so it is enough that the primary one is among its cdsc
    // targets.
    std::vector<uint32_t> described = file.referenced("cdsc", from);
    return std::find(described.begin(), described.end(), file.primaryItemId) != described.end();
}

// Everything an edit must keep, and the new metadata read back.
void expectGoodEdit(const Bytes& before, const Bytes& after, const std::optional<Bytes>& exif,
                    const std::optional<Bytes>& xmp, int infeVersion)
{
    // Both files are parsed in full first. The checks below then compare by item id, because data
    // may have moved when the meta box grew.
    const HeifFile old = parseOrFail(before);
    const HeifFile now = parseOrFail(after);
    EXPECT_EQ(now.primaryItemId, old.primaryItemId);
    // The location box must keep its version and field widths. Changing them would mean rewriting
    // every entry in a different form.
    EXPECT_EQ(now.location.version, old.location.version);
    EXPECT_EQ(now.location.offsetSize, old.location.offsetSize);
    EXPECT_EQ(now.location.lengthSize, old.location.lengthSize);
    EXPECT_EQ(now.location.baseOffsetSize, old.location.baseOffsetSize);
    EXPECT_EQ(now.location.indexSize, old.location.indexSize);
    // The bytes before the meta box, every item that was not replaced and idat stay as they were;
    // only the old data of a replaced item (reused or zeroed) may change.
    const HeifItems::Item* oldExif = HeifItems::exifItem(old);
    const HeifItems::Item* oldXmp = HeifItems::xmpItem(old);
    // Tells whether a file position belongs to the old data of an item that this edit replaces.
    // With a base offset of 100 and an extent at 20 of length 8, that is true for 120 to 127 and
    // false for 128. An extent of length 0 covers nothing.
    auto replacedData = [&](size_t at) {
        // A kind that is not being replaced contributes a null pointer, so its old bytes remain
        // under full protection.
        for (const HeifItems::Item* item : {exif ? oldExif : nullptr, xmp ? oldXmp : nullptr}) {
            // Offsets of the other construction methods count from idat or from another item and
            // cannot be compared with a file position.
            if (!item || item->construction != HeifItems::Construction::fileOffset) continue;
            for (const HeifItems::Extent& extent : item->extents)
                if (at >= item->baseOffset + extent.offset && at < item->baseOffset + extent.offset + extent.length)
                    return true;
        }
        return false;
    };
    // Old metadata can lie in this stretch when mdat comes before meta, which is why replaced
    // bytes are exempt. The loop ends at the first difference, as one shifted byte would otherwise
    // report thousands.
    for (size_t at = 0; at < old.meta.offset; ++at)
        if (!replacedData(at) && before[at] != after[at]) {
            ADD_FAILURE() << "byte " << at << " before the meta box changed";
            break;
        }
    for (const HeifItems::Item& item : old.items) {
        const HeifItems::Item* kept = now.item(item.id);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->type, item.type);
        // Replaced items are recognised by address, not by id. They keep their id and type,
        // checked above, but their content is supposed to differ.
        if ((exif && &item == oldExif) || (xmp && &item == oldXmp)) continue;
        EXPECT_EQ(int(kept->construction), int(item.construction)) << item.id;
        // Each side is read through its own map and its own bytes. The item may have moved, but
        // its content may not have changed.
        EXPECT_EQ(dataOf(now, after, item.id), dataOf(old, before, item.id)) << item.id;
    }
    if (old.idat) {
        ASSERT_TRUE(now.idat.has_value());
        // Passing both end positions makes the comparison fail on a different length too, not only
        // on different bytes.
        EXPECT_TRUE(std::equal(before.begin() + old.idat->offset, before.begin() + old.idat->end(),
                               after.begin() + now.idat->offset, after.begin() + now.idat->end()));
    }
    // The metadata read back and is tied to the primary image.
    auto readExif = HeifItems::exifPayload(after);
    auto readXmp = HeifItems::xmpPayload(after);
    // Guards the dereferences below, which need both reads to have succeeded, with or without
    // metadata in them.
    ASSERT_TRUE(readExif && readXmp);
    if (exif) {
        EXPECT_EQ(*readExif, exif);
        const HeifItems::Item* item = HeifItems::exifItem(now);
        EXPECT_TRUE(refersToPrimary(now, item->id));
        // A replaced item keeps the version of its own entry. The version passed in by the caller
        // applies only to an item that was added.
        EXPECT_EQ(item->infeVersion, oldExif ? oldExif->infeVersion : infeVersion);
        EXPECT_EQ(item->construction, HeifItems::Construction::fileOffset);
        // A replaced item keeps its "Exif\0\0" prefix or its lack of one; a new one has none.
        const Bytes data = dataOf(now, after, item->id);
        // For an added item four zero bytes stand in for the old data. They read as offset 0
        // without a prefix, which is just the form a new item must have.
        const Bytes oldData = oldExif ? dataOf(old, before, oldExif->id) : Bytes(4);
        ASSERT_GE(data.size(), 4u);
        ASSERT_GE(oldData.size(), 4u);
        // The prefix counts only when the offset says 6 and bytes 4 to 9 hold "Exif\0\0". The
        // check for 10 bytes has to come before the comparison, or a short item would be read past
        // its end.
        const bool oldPrefix = oldData[3] == 6 && oldData.size() >= 10 && std::equal(oldData.begin() + 4, oldData.begin() + 10, "Exif\0\0");
        EXPECT_EQ(data[3], oldPrefix ? 6 : 0);
    } else {
        // Metadata that was not asked to change must read the same as before, including the case
        // where there was none.
        EXPECT_EQ(*readExif, *HeifItems::exifPayload(before));
    }
    if (xmp) {
        EXPECT_EQ(*readXmp, xmp);
        const HeifItems::Item* item = HeifItems::xmpItem(now);
        EXPECT_TRUE(refersToPrimary(now, item->id));
        EXPECT_EQ(item->infeVersion, oldXmp ? oldXmp->infeVersion : infeVersion);
    } else {
        EXPECT_EQ(*readXmp, *HeifItems::xmpPayload(before));
    }
    // An item is added only for a kind that was given and had no item before. Any other growth
    // would mean a duplicate or a leftover entry.
    const size_t added = ((exif && !oldExif) ? 1 : 0) + ((xmp && !oldXmp) ? 1 : 0);
    EXPECT_EQ(now.items.size(), old.items.size() + added);
}

TEST(HeifItemsEdit, ReplacesOrAddsInEveryLocationFormat)
{
    // Says which of the two kinds of metadata an edit supplies. Leaving one out must keep it as it
    // was.
    struct Mode {
        const char* name;
        bool exif;
        bool xmp;
    };
    const Mode modes[] = {{"Exif and XMP", true, true}, {"Exif only", true, false}, {"XMP only", false, true}};
    // Ten formats, two contents and three modes make 60 edits, each on a freshly built file.
    for (const Format& format : formats()) {
        for (const Content& content : kContents) {
            for (const Mode& mode : modes) {
                SCOPED_TRACE(format.name + ", " + content.name + ", " + mode.name);
                const SynthLayout layout = layoutFor(content, format);
                const Bytes before = build(layout);
                // An empty optional means "leave this alone"; it does not mean "remove it".
                std::optional<Bytes> exif = mode.exif ? std::optional(kNewTiff) : std::nullopt;
                std::optional<Bytes> xmp = mode.xmp ? std::optional(kNewXmp) : std::nullopt;
                auto after = HeifItems::replaceMetadata(before, exif, xmp);
                ASSERT_TRUE(after.has_value()) << after.error().message;
                expectGoodEdit(before, *after, exif, xmp, layout.infeVersion);
            }
        }
    }
}

TEST(HeifItemsEdit, EditingAgainReplacesTheItemsItAdded)
{
    const Bytes original = build(gridWithoutMetadata());
    // The picture starts without metadata, so this edit adds both items. Its Exif date differs
    // from kNewTiff, which makes the second edit visible.
    auto first = HeifItems::replaceMetadata(original, tiffWithDate("1990:01:01 00:00:00"), kNewXmp);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto second = HeifItems::replaceMetadata(*first, kNewTiff, std::nullopt);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    // The last argument has no effect on the Exif check here, since the Exif item already exists
    // and is compared with its own entry version.
    expectGoodEdit(*first, *second, kNewTiff, std::nullopt, 2);
    // Equal counts show that the second edit reused the Exif item of the first and did not add
    // another.
    EXPECT_EQ(parseOrFail(*second).items.size(), parseOrFail(*first).items.size());
}

TEST(HeifItemsEdit, WritesOutTheSizeOfALastBoxThatRanToTheEnd)
{
    SynthLayout l = gridWithoutMetadata();
    // A box of size 0 runs to the end of the file and so has to be the last one. Once an edit puts
    // another box behind it, its real size must be written, or it would swallow the new box.
    l.mdatSizeZero = true;
    const Bytes before = build(l);
    auto after = HeifItems::replaceMetadata(before, kNewTiff, kNewXmp);
    ASSERT_TRUE(after.has_value()) << after.error().message;
    const HeifFile now = parseOrFail(*after);
    // Four boxes are expected because the new metadata gets an mdat of its own at the end. The old
    // mdat keeps its place at index 2.
    ASSERT_EQ(now.topLevel.size(), 4u);
    EXPECT_EQ(now.topLevel[2].type, "mdat");
    EXPECT_FALSE(now.topLevel[2].sizeToEnd);
    EXPECT_EQ(now.topLevel[3].type, "mdat");
}

TEST(HeifItemsEdit, TakesAFreeIdWhenTheNextIdDoesNotFit)
{
    SynthLayout l;
    // The highest 16-bit id is already taken, so highest plus one would be 65536 and would not
    // fit. Id 1 is in use as well, which leaves 2 as the lowest free id for the Exif and 3 for the
    // XMP.
    l.primary = 65535;
    l.items = {{.id = 65535, .type = "hvc1", .data = pattern(50, 2)}, {.id = 1, .type = "hvc1", .data = pattern(10, 4)}};
    const Bytes before = build(l);
    auto after = HeifItems::replaceMetadata(before, kNewTiff, kNewXmp);
    ASSERT_TRUE(after.has_value()) << after.error().message;
    expectGoodEdit(before, *after, kNewTiff, kNewXmp, 2);
    const HeifFile now = parseOrFail(*after);
    EXPECT_EQ(HeifItems::exifItem(now)->id, 2u);
    EXPECT_EQ(HeifItems::xmpItem(now)->id, 3u);
}

TEST(HeifItemsEdit, TiesMetadataOfNoImageToThePrimaryImage)
{
    SynthLayout l = withMetadata();
    // The Exif and XMP items stay in the file but no longer describe any image.
    l.references.clear();
    const Bytes before = build(l);
    auto after = HeifItems::replaceMetadata(before, kNewTiff, kNewXmp);
    ASSERT_TRUE(after.has_value()) << after.error().message;
    expectGoodEdit(before, *after, kNewTiff, kNewXmp, 2);
    const HeifFile now = parseOrFail(*after);
    // Ids 2 and 3 are the items that were there from the start. They have to be reused and given
    // the missing reference, not left loose beside new ones.
    EXPECT_TRUE(refersToPrimary(now, 2));
    EXPECT_TRUE(refersToPrimary(now, 3));
}

TEST(HeifItemsEdit, RefusesWhatItCannotChangeSafely)
{
    using Code = HeifEditError::Code;
    // A valid file, or a valid file with bad new metadata, that the editor must turn down. The
    // code separates limits of the file (unsupported) from faults of the caller's data
    // (invalidInput).
    struct Refusal {
        std::string name;
        std::function<void(SynthLayout&)> change;
        Code code;
        std::string message;
        // Most cases use the good new metadata by default, so the refusal must come from the file.
        // The last two replace it with bad data and leave the file alone.
        std::optional<Bytes> exif = kNewTiff;
        std::optional<Bytes> xmp = kNewXmp;
    };
    // Looks the item up anew on each call. A reference kept across a push_back to the items could
    // dangle.
    auto exifItemOf = [](SynthLayout& l) -> SynthItem& { return l.items[1]; };
    const std::vector<Refusal> cases = {
        {"Exif stored in idat", [&](SynthLayout& l) { l.ilocVersion = 1, exifItemOf(l).method = 1; }, Code::unsupported,
         "stored inside the metadata box"},
        {"Exif built from another item",
         [&](SynthLayout& l) {
             // Construction methods other than the file offset need iloc version 1.
             l.ilocVersion = 1;
             l.items.push_back({.id = 4, .type = "hvc1", .data = exifItemOf(l).data});
             // Item 4 now holds the Exif bytes and the Exif item only points to it, so new data
             // cannot simply be stored in its place.
             exifItemOf(l).method = 2, exifItemOf(l).source = 4;
         },
         Code::unsupported, "built from other items"},
        {"Exif in another file", [&](SynthLayout& l) { exifItemOf(l).dataReference = 1; }, Code::unsupported,
         "in another file"},
        {"picture in another file", [](SynthLayout& l) { l.items[0].dataReference = 1; }, Code::unsupported,
         "in another file"},
        {"protected Exif", [&](SynthLayout& l) { exifItemOf(l).protection = 1; }, Code::unsupported, "protected"},
        {"item entries of version 1", [](SynthLayout& l) { l.infeVersion = 1; }, Code::unsupported, "old entry format"},
        {"two Exif items for the primary image",
         [](SynthLayout& l) {
             l.items.push_back({.id = 4, .type = "Exif", .data = exifItemData(kNewTiff)});
             // This reference makes the second Exif item a rival of the first. Without it the item
             // would describe no image, and there would be nothing ambiguous.
             l.references.push_back({"cdsc", 4, {1}});
         },
         Code::unsupported, "more than one Exif"},
        {"compressed XMP", [](SynthLayout& l) { l.items[2].contentEncoding = "deflate"; }, Code::unsupported,
         "compressed"},
        {"Exif that other items are built from",
         [](SynthLayout& l) {
             l.ilocVersion = 1;
             // Item 4 takes its bytes from the Exif item. Replacing the Exif would change item 4
             // as well.
             l.items.push_back({.id = 4, .type = "hvc1", .data = Bytes(8), .method = 2, .source = 2});
         },
         Code::unsupported, "built from the Exif item"},
        {"picture running to the end of the file",
         [](SynthLayout& l) {
             // Only the picture is left, and the references go with the items they named.
             l.items.resize(1);
             l.references.clear();
             // An extent length of 0 means "up to the end of the file", so anything appended for
             // the metadata would become part of the picture.
             l.zeroLengthLastExtent = true;
         },
         Code::unsupported,
         "runs to the end of the file"},
        {"locations without lengths", [](SynthLayout& l) { l.lengthSize = 0; }, Code::unsupported, "cannot point"},
        {"movie box whose offsets would move",
         [](SynthLayout& l) {
             l.references.clear();
             l.items.resize(1);
             // A movie box can hold absolute file offsets, which would go wrong if data moved. Its
             // payload here is only sixteen zero bytes, so the presence of the box has to be
             // enough for a refusal.
             l.trailer = box("moov", Bytes(16));
         },
         Code::unsupported, "'moov'"},
        {"primary id too large for a 16-bit reference box",
         [](SynthLayout& l) {
             // New metadata needs a reference to the primary image, but iref version 0 has 16-bit
             // ids, which end at 65535, and the primary id is 70000. The other boxes use their
             // 32-bit forms so that nothing else stands in the way.
             l.ilocVersion = 2, l.infeVersion = 3, l.pitmVersion = 1, l.irefVersion = 0;
             l.items = {{.id = 70000, .type = "hvc1", .data = pattern(30, 1)}, {.id = 1, .type = "hvc1", .data = pattern(30, 2)}};
             l.references = {{"thmb", 1, {2}}};
             l.primary = 70000;
         },
         Code::unsupported, "too large for the file’s reference box"},
        {"Exif that is not TIFF", [](SynthLayout&) {}, Code::invalidInput, "TIFF header", Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M'}},
        {"empty XMP", [](SynthLayout&) {}, Code::invalidInput, "empty", std::nullopt, Bytes{}},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        SynthLayout l = withMetadata();
        refusal.change(l);
        const Bytes bytes = build(l);
        // The changed file must still parse. Otherwise the refusal below could come from the
        // reader and would say nothing about the editor.
        ASSERT_TRUE(HeifItems::parseHeif(bytes).has_value()) << HeifItems::parseHeif(bytes).error();
        auto edited = HeifItems::replaceMetadata(bytes, refusal.exif, refusal.xmp);
        ASSERT_FALSE(edited.has_value());
        EXPECT_EQ(edited.error().code, refusal.code);
        EXPECT_NE(edited.error().message.find(refusal.message), std::string::npos) << edited.error().message;
    }
}

// Inputs that once made the reader or the editor fail, kept as files.
TEST(HeifItemsEdit, RegressionInputsGiveValuesNotCrashes)
{
    const fs::path folder = fs::path(QM_SOURCE_DIR) / "tests/fixtures/regressions";
    int seen = 0;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Looking backwards from position 0 can only match at the very start, so this accepts
            // names with that prefix and passes over the rest.
            if (entry.path().filename().string().rfind("heif_items-", 0) != 0) continue;
            SCOPED_TRACE(entry.path().filename().string());
            std::ifstream in(entry.path(), std::ios::binary);
            // The extra parentheses around the first argument keep the line from being read as a
            // function declaration.
            const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++seen;
            (void)HeifItems::exifPayload(bytes);
            (void)HeifItems::xmpPayload(bytes);
            auto edited = HeifItems::replaceMetadata(bytes, kNewTiff, kNewXmp);
            // A refusal is a fine outcome for such input as long as it is not an internal error.
            // If the edit succeeds, the result must pass the same checks as any other.
            if (!edited) {
                EXPECT_NE(edited.error().code, HeifEditError::Code::internal) << edited.error().message;
                continue;
            }
            expectGoodEdit(bytes, *edited, kNewTiff, kNewXmp, parseOrFail(bytes).items.front().infeVersion);
        }
    }
    // Reported as skipped when the folder is missing or has no matching file, so that an empty run
    // does not look like a passed one.
    if (seen == 0) GTEST_SKIP() << "no regression inputs in " << folder;
}

// ---------------------------------------------------------------------------
// Real files, checked with libheif, ExifTool and heif-convert

struct Decoded {
    // Stays false until pixels have actually been obtained.
    bool ok = false;
    int width = 0;
    int height = 0;
    // Rows follow each other without padding, three bytes per pixel, so two pictures can be
    // compared directly whatever stride the decoder used.
    Bytes rgb;
};

// Owns a libheif context and the handle of the primary image for the length of one scope. A null
// `primary` is the one sign of failure, whether the file could not be read or has no usable
// primary image.
struct HeifContext {
    heif_context* context = heif_context_alloc();
    heif_image_handle* primary = nullptr;
    explicit HeifContext(const Bytes& bytes)
    {
        // libheif keeps pointing into `bytes` and makes no copy, so the buffer must outlive this
        // object. A temporary must not be passed in and used later.
        heif_error error = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
        if (error.code == heif_error_Ok) error = heif_context_get_primary_image_handle(context, &primary);
        if (error.code != heif_error_Ok) primary = nullptr;
    }
    ~HeifContext()
    {
        // The handle is released before the context it came from, and only if there is one.
        if (primary) heif_image_handle_release(primary);
        heif_context_free(context);
    }
};

// Decodes to interleaved RGB. Any failure gives a result with `ok` false, which lets the caller
// pass over files that hold no real picture.
Decoded decodePrimary(const Bytes& bytes)
{
    HeifContext heif(bytes);
    Decoded out;
    if (!heif.primary) return out;
    heif_image* image = nullptr;
    heif_error error = heif_decode_image(heif.primary, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    if (error.code != heif_error_Ok) return out;
    int stride = 0;
    // The stride is the distance between rows in memory and may be larger than width times 3. That
    // is why rows are copied one at a time.
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    out.width = heif_image_get_width(image, heif_channel_interleaved);
    out.height = heif_image_get_height(image, heif_channel_interleaved);
    // A missing plane skips the loop and leaves `ok` false. Row positions are computed in size_t
    // because row times stride could overflow an int in a large picture.
    for (int y = 0; plane && y < out.height; ++y)
        out.rgb.insert(out.rgb.end(), plane + size_t(y) * stride, plane + size_t(y) * stride + size_t(out.width) * 3);
    out.ok = plane != nullptr;
    // The plane belongs to the image, so the release has to wait until the rows are copied.
    heif_image_release(image);
    return out;
}

// The metadata blocks of the primary image as libheif gives them.
std::vector<Bytes> libheifMetadata(const Bytes& bytes, const char* type, const char* contentType)
{
    HeifContext heif(bytes);
    std::vector<Bytes> blocks;
    if (!heif.primary) return blocks;
    const int count = heif_image_handle_get_number_of_metadata_blocks(heif.primary, type);
    // A negative count would become a huge size once converted, so it is raised to 0 first.
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(heif.primary, type, ids.data(), count);
    for (heif_item_id id : ids) {
        // A null content type accepts every block, which suits Exif. For "mime" blocks the content
        // type is what separates XMP from other data.
        if (contentType && std::string(heif_image_handle_get_metadata_content_type(heif.primary, id)) != contentType)
            continue;
        Bytes data(heif_image_handle_get_metadata_size(heif.primary, id));
        if (heif_image_handle_get_metadata(heif.primary, id, data.data()).code == heif_error_Ok) blocks.push_back(data);
    }
    return blocks;
}

// Runs a shell command and collects its standard output. The exit status is dropped and a pipe
// that cannot be opened gives an empty string, so callers have to judge success by the text.
std::string runCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

using qm::testsupport::readBytes;
using qm::testsupport::ScratchFolder;
using qm::testsupport::writeBytes;

TEST(HeifItemsCorpus, RealFilesKeepTheirPicturesAndReadBackEverywhere)
{
    const fs::path corpus = QM_CORPUS_DIR;
    // A missing folder skips the test, but a single file missing from an existing folder counts as
    // a failure below.
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus folder at " << corpus;
    const char* names[] = {"md-IMG_2927.HEIC", "nk-autumn_1440x960.heic", "x2-Stonehenge.heic", "et-QuickTime.heic"};
    ScratchFolder temp{"quillmere-heif"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        if (!fs::exists(corpus / name)) {
            ADD_FAILURE() << "missing from the corpus";
            continue;
        }
        const Bytes before = readBytes(corpus / name);
        auto after = HeifItems::replaceMetadata(before, kNewTiff, kNewXmp);
        ASSERT_TRUE(after.has_value()) << after.error().message;
        // A new item is expected to use the same entry version as the first item of the original.
        expectGoodEdit(before, *after, kNewTiff, kNewXmp, parseOrFail(before).items.front().infeVersion);

        // The same pixels, when the original decodes at all (the ExifTool
        // sample holds no real picture).
        const Decoded original = decodePrimary(before);
        const Decoded edited = decodePrimary(*after);
        const fs::path written = temp.path() / (std::string("edited-") + name);
        writeBytes(written, *after);
        // Pictures are compared only when the original decodes; the other checks apply to every
        // file.
        if (original.ok) {
            ASSERT_TRUE(edited.ok);
            EXPECT_EQ(edited.width, original.width);
            EXPECT_EQ(edited.height, original.height);
            // Comparing inside EXPECT_TRUE keeps pixel data out of the failure message.
            EXPECT_TRUE(edited.rgb == original.rgb) << "decoded pixels differ";
            const fs::path png = temp.path() / (std::string(name) + ".png");
            // The paths are put in single quotes because the command goes through a shell.
            const std::string convert = "heif-convert '" + written.string() + "' '" + png.string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(convert.c_str()), 0);
            EXPECT_TRUE(fs::exists(png));
        }

        // libheif sees the new Exif and XMP as the primary image's metadata.
        const std::vector<Bytes> exifBlocks = libheifMetadata(*after, "Exif", nullptr);
        // Exactly one block shows that the old Exif is no longer listed beside the new.
        ASSERT_EQ(exifBlocks.size(), 1u);
        const Bytes& block = exifBlocks.front();
        ASSERT_GE(block.size(), 4u);
        // libheif returns the whole item, including the four-byte offset in front. An offset of 6
        // puts the TIFF at byte 10 and an offset of 0 puts it at byte 4.
        const size_t skip = size_t(block[0]) << 24 | size_t(block[1]) << 16 | size_t(block[2]) << 8 | block[3];
        // Has to come before the next line, which would otherwise form an iterator past the end of
        // the block.
        ASSERT_LE(4 + skip, block.size());
        EXPECT_EQ(Bytes(block.begin() + 4 + long(skip), block.end()), kNewTiff);
        const std::vector<Bytes> xmpBlocks = libheifMetadata(*after, "mime", "application/rdf+xml");
        ASSERT_EQ(xmpBlocks.size(), 1u);
        EXPECT_EQ(xmpBlocks.front(), kNewXmp);

        // ExifTool reads the new dates.
        const std::string json = runCommand("exiftool -j -G1 -DateTimeOriginal -XMP-xmp:CreateDate '" + written.string() + "' 2>/dev/null");
        // With exceptions turned off, bad or empty text gives a discarded value. The array check
        // below then fails and shows the raw output, also when ExifTool could not be run.
        const nlohmann::json tags = nlohmann::json::parse(json, nullptr, false);
        ASSERT_TRUE(tags.is_array() && tags.size() == 1) << json;
        EXPECT_EQ(tags[0].value("ExifIFD:DateTimeOriginal", ""), "2001:02:03 04:05:06") << json;
        // ExifTool prints XMP dates in the Exif style, so the stored 2001-02-03T04:05:06 appears
        // with colons and a space.
        EXPECT_EQ(tags[0].value("XMP-xmp:CreateDate", ""), "2001:02:03 04:05:06") << json;
    }
}

// One box header reader serves the HEIF item map and the CR3 movie: each
// damaged header gives its own fault and the box as far as it was read.
TEST(HeifBoxHeader, EachDamagedHeaderGivesItsFault)
{
    using Kind = HeifItems::BoxFault::Kind;
    // Builds only the first bytes of a box: the size in big-endian order, the four letters of the
    // type, then whatever follows, such as a 64-bit size.
    auto header = [](std::uint32_t size, const char* type, std::vector<std::uint8_t> more = {}) {
        std::vector<std::uint8_t> bytes(8 + more.size());
        for (int k = 0; k < 4; ++k) {
            bytes[std::size_t(k)] = std::uint8_t(size >> (24 - 8 * k));
            bytes[std::size_t(4 + k)] = std::uint8_t(type[k]);
        }
        std::copy(more.begin(), more.end(), bytes.begin() + 8);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> head;
        std::uint64_t end; // of the stretch, the box starting at 100
        bool sizeToEndAllowed;
        // Empty when the header is good, and then the two fields below are compared. With a fault
        // they are not looked at.
        std::optional<Kind> fault;
        std::uint64_t size = 0;
        std::uint32_t headerSize = 0;
    };
    // The stretch runs from 100 to 200, so a size of 100 just fits and 101 is too much, while size
    // 0 resolves to 200 - 100 = 100. A uuid type adds 16 bytes to the usual 8, so 24 is the least
    // size and 20 is refused. For 2^64 - 1, adding the start of 100 would wrap round to 99 and
    // seem to fit, so the limit must hold without such a sum.
    const Case cases[] = {
        {"a plain box", header(24, "free"), 200, false, std::nullopt, 24, 8},
        {"a box that ends the stretch", header(100, "mdat"), 200, false, std::nullopt, 100, 8},
        {"a 64-bit size", header(1, "mdat", {0, 0, 0, 0, 0, 0, 0, 40}), 200, false, std::nullopt, 40, 16},
        {"a size to the end, allowed", header(0, "mdat"), 200, true, std::nullopt, 100, 8},
        {"a uuid box counts its extended type", header(40, "uuid"), 200, false, std::nullopt, 40, 24},
        {"seven bytes", {0, 0, 0, 24, 'f', 'r', 'e'}, 200, false, Kind::cutOff},
        {"a 64-bit size cut off", header(1, "mdat", {0, 0, 0, 0}), 200, false, Kind::largeSizeCutOff},
        {"a size to the end inside another box", header(0, "mdat"), 200, false, Kind::sizeZero},
        {"a size below the header", header(7, "free"), 200, false, Kind::belowHeader},
        {"a uuid box smaller than its extended type", header(20, "uuid"), 200, false, Kind::belowHeader},
        {"a 64-bit size below its header", header(1, "mdat", {0, 0, 0, 0, 0, 0, 0, 12}), 200, false,
         Kind::belowHeader},
        {"a box past the end of the stretch", header(101, "free"), 200, false, Kind::pastEnd},
        {"a 64-bit size of 2^64 - 1", header(1, "mdat", std::vector<std::uint8_t>(8, 0xFF)), 200, false,
         Kind::pastEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `head` holds just the header bytes, while the end of the stretch is passed separately. A
        // box may therefore be much longer than the bytes at hand.
        const auto box = HeifItems::readBoxHeader(c.head, 100, c.end, c.sizeToEndAllowed);
        if (c.fault) {
            ASSERT_FALSE(box);
            EXPECT_EQ(box.error().kind, *c.fault);
            continue;
        }
        ASSERT_TRUE(box);
        EXPECT_EQ(box->offset, 100u);
        // The type is compared with bytes 4 to 7 of the input, so it must come through unchanged
        // for the long header forms as well.
        EXPECT_EQ(box->type, std::string(reinterpret_cast<const char*>(c.head.data() + 4), 4));
        EXPECT_EQ(box->size, c.size);
        EXPECT_EQ(box->headerSize, c.headerSize);
    }
}

} // namespace
} // namespace qm
