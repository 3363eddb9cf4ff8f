// The picture check's proof without decoding: every byte that the decoder
// reads for the picture, located in each file through that file's own
// structures, is the same in both files. Metadata may move, grow or shrink
// around the picture; the coded picture and everything that says how to
// decode it may not change by a single byte.
//
// Each file is parsed on its own, never by offsets taken from the other. A
// structure that these parsers do not fully understand, or that the decoder
// might read differently depending on where things lie in the file, is not
// proven here: it is left to the decoders.

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/ImageCheckContainer.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm::ImageCheck {
namespace {

using Span = std::span<const std::uint8_t>;
// Byte ranges that stand for the bytes they hold one after the other.
using Pieces = std::vector<Span>;

bool sameBytes(Span a, Span b) { return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0); }

std::uint64_t readBE(Span data, std::size_t at, std::size_t size)
{
    return readBigN(data.data() + at, static_cast<unsigned>(size));
}

// --- HEIF ---
//
// What libheif reads to decode the primary image: the file type, the
// handler, the primary item, and for every image item the decoding reaches
// (the primary item, the tiles of a grid or overlay through `dimg`, and the
// auxiliary images such as alpha planes that point at them through `auxl`,
// with their own tiles) its type, its coded data, every property `ipma`
// associates with it (with its essential flag) and the references that
// start or end at it. Only HEVC images, grids and overlays of them, stored in
// the file or in `idat`, are proven.

struct Property {
    bool essential = false;
    Span box; // the whole property box, header included
};
using Properties = std::map<std::uint32_t, std::vector<Property>>;

// The boxes that fill a payload exactly; nothing when they do not.
std::optional<std::vector<Span>> childBoxes(Span payload)
{
    std::vector<Span> boxes;
    std::size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 8) return std::nullopt;
        std::uint64_t size = readBE(payload, at, 4);
        std::uint64_t header = 8;
        if (size == 1) {
            if (payload.size() - at < 16) return std::nullopt;
            size = readBE(payload, at + 8, 8);
            header = 16;
        }
        if (size < header || size > payload.size() - at) return std::nullopt;
        boxes.push_back(payload.subspan(at, static_cast<std::size_t>(size)));
        at += static_cast<std::size_t>(size);
    }
    return boxes;
}

std::string_view typeOf(Span box) { return {reinterpret_cast<const char*>(box.data()) + 4, 4}; }

Span payloadOf(Span box) { return box.subspan(readBE(box, 0, 4) == 1 ? 16 : 8); }

// The properties of every item, from the `iprp` box: one `ipco` with the
// property boxes and one or more `ipma` boxes with the associations.
std::optional<Properties> readProperties(const HeifItems::HeifFile& heif, Span file)
{
    const HeifItems::Box* iprp = nullptr;
    for (const HeifItems::Box& child : heif.metaChildren) {
        if (child.type != "iprp") continue;
        if (iprp) return std::nullopt;
        iprp = &child;
    }
    if (!iprp) return std::nullopt;
    const auto children = childBoxes(file.subspan(iprp->payloadOffset(), iprp->size - iprp->headerSize));
    if (!children) return std::nullopt;
    std::optional<std::vector<Span>> container;
    std::vector<Span> associations;
    for (Span child : *children) {
        if (typeOf(child) == "ipco") {
            if (container) return std::nullopt;
            container = childBoxes(payloadOf(child));
            if (!container) return std::nullopt;
        } else if (typeOf(child) == "ipma") {
            associations.push_back(payloadOf(child));
        }
    }
    if (!container || associations.empty()) return std::nullopt;

    Properties properties;
    for (Span ipma : associations) {
        if (ipma.size() < 8) return std::nullopt;
        const std::uint8_t version = ipma[0];
        const bool wideIndex = (ipma[3] & 1) != 0;
        if (version > 1) return std::nullopt;
        const std::uint64_t entries = readBE(ipma, 4, 4);
        std::size_t at = 8;
        for (std::uint64_t e = 0; e < entries; ++e) {
            const std::size_t idSize = version == 0 ? 2 : 4;
            if (ipma.size() - at < idSize + 1) return std::nullopt;
            const auto id = static_cast<std::uint32_t>(readBE(ipma, at, idSize));
            const std::uint8_t count = ipma[at + idSize];
            at += idSize + 1;
            // An item associated twice is not something to reason about.
            auto [entry, inserted] = properties.try_emplace(id);
            if (!inserted) return std::nullopt;
            const std::size_t fieldSize = wideIndex ? 2 : 1;
            if (ipma.size() - at < std::size_t{count} * fieldSize) return std::nullopt;
            for (std::uint8_t k = 0; k < count; ++k) {
                const std::uint64_t field = readBE(ipma, at, fieldSize);
                at += fieldSize;
                const std::uint64_t essentialBit = wideIndex ? 0x8000 : 0x80;
                const std::uint64_t index = field & (essentialBit - 1);
                if (index == 0 || index > container->size()) return std::nullopt;
                entry->second.push_back(Property{(field & essentialBit) != 0, (*container)[index - 1]});
            }
        }
        if (at != ipma.size()) return std::nullopt;
    }
    return properties;
}

// The coded bytes of an item stored in the file or in `idat`, as pieces of
// the file; nothing for any other kind of storage.
std::optional<Pieces> codedData(const HeifItems::HeifFile& heif, const HeifItems::Item& item, Span file)
{
    if (!item.hasLocation || item.dataReferenceIndex != 0 || item.extents.empty()) return std::nullopt;
    Span container;
    if (item.construction == HeifItems::Construction::fileOffset) {
        container = file;
    } else if (item.construction == HeifItems::Construction::idatOffset) {
        if (!heif.idat) return std::nullopt;
        container = file.subspan(heif.idat->payloadOffset(), heif.idat->size - heif.idat->headerSize);
    } else {
        return std::nullopt;
    }
    Pieces pieces;
    for (const HeifItems::Extent& extent : item.extents) {
        std::uint64_t start = 0;
        if (__builtin_add_overflow(item.baseOffset, extent.offset, &start) || start > container.size())
            return std::nullopt;
        const std::uint64_t length = extent.length == 0 ? container.size() - start : extent.length;
        if (length > container.size() - start) return std::nullopt;
        pieces.push_back(container.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    }
    return pieces;
}

// Whether HEVC data is a sequence of whole NAL units with length fields of
// the size its `hvcC` property gives: data that is not cannot be decoded, so
// it is not proven either.
bool wholeNalUnits(const Pieces& pieces, const std::vector<Property>& properties)
{
    const Property* config = nullptr;
    for (const Property& property : properties)
        if (typeOf(property.box) == "hvcC") config = &property;
    if (!config) return false;
    const Span payload = payloadOf(config->box);
    if (payload.size() < 23) return false;
    const std::size_t lengthSize = (payload[21] & 3) + 1;
    if (lengthSize == 3) return false;
    Bytes joined;
    std::size_t total = 0;
    for (Span piece : pieces) total += piece.size();
    // The common case, one extent, is walked in place.
    Span data;
    if (pieces.size() == 1) {
        data = pieces.front();
    } else {
        joined.reserve(total);
        for (Span piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
        data = joined;
    }
    if (data.empty()) return false;
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < lengthSize) return false;
        const std::uint64_t length = readBE(data, at, lengthSize);
        at += lengthSize;
        if (length == 0 || length > data.size() - at) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

struct HeifSide {
    Span file;
    HeifItems::HeifFile heif;
    Properties properties;
};

std::optional<HeifSide> readHeifSide(Span file)
{
    auto heif = HeifItems::parseHeif(file);
    if (!heif) return std::nullopt;
    auto properties = readProperties(*heif, file);
    if (!properties) return std::nullopt;
    return HeifSide{file, std::move(*heif), std::move(*properties)};
}

bool isHevc(const std::string& type) { return type == "hvc1"; }
bool isDerived(const std::string& type) { return type == "grid" || type == "iovl"; }

// The image items that decoding the primary image reaches, in a fixed order,
// or nothing when one of them is of a kind not proven here.
std::optional<std::vector<std::uint32_t>> reachedItems(const HeifItems::HeifFile& heif)
{
    std::vector<std::uint32_t> reached;
    std::set<std::uint32_t> seen;
    // An image and, for a grid or overlay, its tiles (which must be coded
    // images themselves).
    auto addImage = [&](std::uint32_t id) {
        const HeifItems::Item* item = heif.item(id);
        if (!item || !item->hasInfo || !seen.insert(id).second) return false;
        reached.push_back(id);
        if (isHevc(item->type)) return true;
        if (!isDerived(item->type)) return false;
        const auto tiles = heif.referenced("dimg", id);
        if (tiles.empty()) return false;
        for (std::uint32_t tile : tiles) {
            const HeifItems::Item* tileItem = heif.item(tile);
            if (!tileItem || !tileItem->hasInfo || !isHevc(tileItem->type)) return false;
            // A tile used twice is read twice; it is compared once.
            if (seen.insert(tile).second) reached.push_back(tile);
        }
        return true;
    };
    if (!addImage(heif.primaryItemId)) return std::nullopt;
    // Auxiliary images (alpha, depth) of the images reached so far.
    const std::vector<std::uint32_t> main = reached;
    for (const HeifItems::Reference& reference : heif.references) {
        if (reference.type != "auxl") continue;
        const bool ofMain = std::any_of(reference.to.begin(), reference.to.end(), [&](std::uint32_t to) {
            return std::find(main.begin(), main.end(), to) != main.end();
        });
        if (ofMain && !seen.count(reference.from) && !addImage(reference.from)) return std::nullopt;
    }
    return reached;
}

// The references that decoding may follow: every one that starts at a
// reached item, and every one that ends at one except those of metadata
// (`cdsc`) and thumbnails (`thmb`), which a metadata write may add or drop.
std::vector<const HeifItems::Reference*> decodingReferences(const HeifItems::HeifFile& heif,
                                                            const std::vector<std::uint32_t>& reached)
{
    auto isReached = [&](std::uint32_t id) { return std::find(reached.begin(), reached.end(), id) != reached.end(); };
    std::vector<const HeifItems::Reference*> references;
    for (const HeifItems::Reference& reference : heif.references) {
        const bool from = isReached(reference.from);
        const bool to = reference.type != "cdsc" && reference.type != "thmb" &&
                        std::any_of(reference.to.begin(), reference.to.end(), isReached);
        if (from || to) references.push_back(&reference);
    }
    return references;
}

bool sameProperties(const std::vector<Property>& a, const std::vector<Property>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].essential != b[k].essential || !sameBytes(a[k].box, b[k].box)) return false;
    return true;
}

const HeifItems::Box* topLevelBox(const HeifItems::HeifFile& heif, std::string_view type)
{
    for (const HeifItems::Box& box : heif.topLevel)
        if (box.type == type) return &box;
    return nullptr;
}

bool provenHeif(Span originalFile, Span writtenFile)
{
    const auto original = readHeifSide(originalFile);
    if (!original) return false;
    const auto written = readHeifSide(writtenFile);
    if (!written) return false;
    const HeifItems::HeifFile& a = original->heif;
    const HeifItems::HeifFile& b = written->heif;

    // The brands decide whether libheif takes the file at all.
    if (a.majorBrand != b.majorBrand || a.minorVersion != b.minorVersion ||
        a.compatibleBrands != b.compatibleBrands)
        return false;
    if (a.handlerType != "pict" || b.handlerType != "pict" || a.primaryItemId != b.primaryItemId) return false;
    // One file-level meta box each, so that both are read from the same place.
    if (!topLevelBox(a, "meta") || !topLevelBox(b, "meta")) return false;

    const auto reached = reachedItems(a);
    if (!reached || reachedItems(b) != reached) return false;

    for (std::uint32_t id : *reached) {
        const HeifItems::Item* x = a.item(id);
        const HeifItems::Item* y = b.item(id);
        if (!x || !y || x->type != y->type || x->protectionIndex != 0 || y->protectionIndex != 0 ||
            !x->contentEncoding.empty() || !y->contentEncoding.empty())
            return false;
        const auto px = original->properties.find(id);
        const auto py = written->properties.find(id);
        if (px == original->properties.end() || py == written->properties.end()) return false;
        if (!sameProperties(px->second, py->second)) return false;
        const auto dx = codedData(a, *x, originalFile);
        const auto dy = codedData(b, *y, writtenFile);
        if (!dx || !dy || !sameJoined(*dx, *dy)) return false;
        if (isHevc(x->type) && !wholeNalUnits(*dx, px->second)) return false;
    }

    const auto rx = decodingReferences(a, *reached);
    const auto ry = decodingReferences(b, *reached);
    if (rx.size() != ry.size()) return false;
    for (std::size_t k = 0; k < rx.size(); ++k)
        if (rx[k]->type != ry[k]->type || rx[k]->from != ry[k]->from || rx[k]->to != ry[k]->to) return false;
    return true;
}

// --- TIFF ---
//
// What libtiff reads to decode a page: the fields that shape the decoding
// (compared by value, never by where they are stored) and the bytes of every
// strip or tile. Every page is compared: the chain of directories and the
// SubIFD trees below each of them, in the order they stand in.

// Fields whose values shape the decoded samples.
constexpr std::uint16_t kShapingTags[] = {
    256,   // ImageWidth
    257,   // ImageLength
    258,   // BitsPerSample
    259,   // Compression
    262,   // PhotometricInterpretation
    266,   // FillOrder
    277,   // SamplesPerPixel
    278,   // RowsPerStrip
    284,   // PlanarConfiguration
    292,   // T4Options
    293,   // T6Options
    317,   // Predictor
    320,   // ColorMap
    322,   // TileWidth
    323,   // TileLength
    338,   // ExtraSamples
    339,   // SampleFormat
    347,   // JPEGTables
    512,   // JPEGProc
    513,   // JPEGInterchangeFormat
    514,   // JPEGInterchangeFormatLength
    515,   // JPEGRestartInterval
    517,   // JPEGLosslessPredictors
    518,   // JPEGPointTransforms
    519,   // JPEGQTables
    520,   // JPEGDCTables
    521,   // JPEGACTables
    529,   // YCbCrCoefficients
    530,   // YCbCrSubSampling
    531,   // YCbCrPositioning
    532,   // ReferenceBlackWhite
    32995, // Matteing
    32996, // DataType
    32997, // ImageDepth
    32998, // TileDepth
    50674, // LercParameters
};

constexpr std::uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325;
constexpr std::uint16_t kSubIfds = 330;

struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    Span value; // the value's bytes, wherever they are stored
    tiff::Entry entry;
};

struct TiffPage {
    std::vector<TiffEntry> shaping; // in tag order, each tag at most once
    Pieces pieces;                  // every strip or tile, in order
};

class TiffReader {
public:
    explicit TiffReader(Span file) : file_(file) {}

    // The byte order and the kind of file (classic or BigTIFF).
    bool readHeader()
    {
        structure_ = tiff::Structure::read(file_, true);
        return structure_.has_value();
    }

    bool little() const { return structure_->little(); }
    bool big() const { return structure_->big(); }

    // Every page in order: the chain from the header, each page followed by
    // its SubIFD trees. Nothing when any page cannot be read or is not one
    // that the proof takes.
    std::optional<std::vector<TiffPage>> pages()
    {
        std::vector<TiffPage> out;
        if (!chain(structure_->first(), 0, out)) return std::nullopt;
        return out;
    }

private:
    static constexpr std::size_t kMaxPages = 1024;
    static constexpr int kMaxDepth = 4;

    // The unsigned integers of an entry of an integer type.
    std::optional<std::vector<std::uint64_t>> integers(const TiffEntry& entry) const
    {
        return structure_->integers(entry.entry);
    }

    std::optional<std::uint64_t> single(const std::vector<TiffEntry>& entries, std::uint16_t tag,
                                        std::uint64_t fallback) const
    {
        for (const TiffEntry& entry : entries) {
            if (entry.tag != tag) continue;
            const auto values = integers(entry);
            if (!values || values->empty()) return std::nullopt;
            return values->front();
        }
        return fallback;
    }

    // The entries of the directory at `offset` and the offset of the next;
    // nothing unless the whole table and every value it gives lie in the file.
    std::optional<std::pair<std::vector<TiffEntry>, std::uint64_t>> directory(std::uint64_t offset) const
    {
        const auto read = structure_->directory(offset);
        if (!read || !read->complete) return std::nullopt;
        std::pair<std::vector<TiffEntry>, std::uint64_t> result;
        for (const tiff::Entry& entry : read->entries) {
            // A type libtiff skips: harmless unless it is a field the proof
            // needs, which then is missing.
            if (tiff::typeSize(entry.type) == 0) continue;
            if (!entry.inBytes) return std::nullopt;
            result.first.push_back(TiffEntry{entry.tag, entry.type, entry.count, structure_->value(entry), entry});
        }
        result.second = read->next;
        return result;
    }

    // A page as the proof compares it, or nothing when it is not one that
    // the proof takes.
    std::optional<TiffPage> page(const std::vector<TiffEntry>& entries) const
    {
        TiffPage page;
        for (std::uint16_t tag : kShapingTags) {
            const TiffEntry* found = nullptr;
            for (const TiffEntry& entry : entries) {
                if (entry.tag != tag) continue;
                // libtiff keeps one of two equal tags; which is not for us to guess.
                if (found) return std::nullopt;
                found = &entry;
            }
            if (found) page.shaping.push_back(*found);
        }
        const auto width = single(entries, 256, 0);
        const auto height = single(entries, 257, 0);
        const auto compression = single(entries, 259, 1);
        const auto samples = single(entries, 277, 1);
        const auto bits = single(entries, 258, 1);
        const auto planar = single(entries, 284, 1);
        const auto photometric = single(entries, 262, 0xFFFF);
        const auto rowsPerStrip = single(entries, 278, 0xFFFFFFFF);
        const auto tileWidth = single(entries, 322, 0);
        const auto tileLength = single(entries, 323, 0);
        if (!width || !height || !compression || !samples || !bits || !planar || !photometric || !rowsPerStrip ||
            !tileWidth || !tileLength)
            return std::nullopt;
        if (*width == 0 || *height == 0 || *samples == 0 || *bits == 0 || *width > 0xFFFFFFFF ||
            *height > 0xFFFFFFFF || *samples > 0xFFFF || *bits > 64)
            return std::nullopt;
        // Old-style JPEG finds its data by offsets and guesses; the decoder
        // settles that.
        if (*compression == 6) return std::nullopt;
        const bool tiled = *tileWidth != 0 || *tileLength != 0;
        if (tiled && (*tileWidth == 0 || *tileLength == 0 || *tileWidth > 0xFFFFFFFF || *tileLength > 0xFFFFFFFF))
            return std::nullopt;

        const TiffEntry* offsetsEntry = nullptr;
        const TiffEntry* countsEntry = nullptr;
        for (const TiffEntry& entry : entries) {
            const std::uint16_t wantedOffsets = tiled ? kTileOffsets : kStripOffsets;
            const std::uint16_t wantedCounts = tiled ? kTileByteCounts : kStripByteCounts;
            if (entry.tag == wantedOffsets) {
                if (offsetsEntry) return std::nullopt;
                offsetsEntry = &entry;
            } else if (entry.tag == wantedCounts) {
                if (countsEntry) return std::nullopt;
                countsEntry = &entry;
            }
        }
        // Without byte counts libtiff estimates them from where things lie.
        if (!offsetsEntry || !countsEntry) return std::nullopt;
        const auto offsets = integers(*offsetsEntry);
        const auto counts = integers(*countsEntry);
        if (!offsets || !counts || offsets->empty() || offsets->size() != counts->size()) return std::nullopt;

        const std::uint64_t planes = *planar == 2 ? *samples : 1;
        const std::uint64_t bitsPerPixel = *bits * (*planar == 2 ? 1 : *samples);
        std::uint64_t expected = 0;
        std::uint64_t rowBytes = 0;
        std::uint64_t pieceRows = 0;
        if (tiled) {
            const std::uint64_t across = (*width + *tileWidth - 1) / *tileWidth;
            const std::uint64_t down = (*height + *tileLength - 1) / *tileLength;
            if (__builtin_mul_overflow(across, down, &expected) || __builtin_mul_overflow(expected, planes, &expected))
                return std::nullopt;
            rowBytes = (*tileWidth * bitsPerPixel + 7) / 8;
            pieceRows = *tileLength;
        } else {
            const std::uint64_t rows = std::clamp<std::uint64_t>(*rowsPerStrip, 1, *height);
            expected = (*height + rows - 1) / rows * planes;
            rowBytes = (*width * bitsPerPixel + 7) / 8;
            pieceRows = rows;
        }
        if (offsets->size() != expected) return std::nullopt;
        // Uncompressed pieces shorter than their samples make libtiff guess
        // their sizes from the layout of the file; subsampled uncompressed
        // YCbCr has sizes of its own.
        const bool uncompressed = *compression == 1;
        if (uncompressed && *photometric == 6) return std::nullopt;
        const std::uint64_t perPlane = expected / planes;
        for (std::size_t k = 0; k < offsets->size(); ++k) {
            const std::uint64_t offset = (*offsets)[k];
            const std::uint64_t size = (*counts)[k];
            if (size == 0 || offset > file_.size() || file_.size() - offset < size) return std::nullopt;
            if (uncompressed) {
                std::uint64_t rows = pieceRows;
                if (!tiled) rows = std::min<std::uint64_t>(pieceRows, *height - (k % perPlane) * pieceRows);
                std::uint64_t needed = 0;
                if (__builtin_mul_overflow(rows, rowBytes, &needed) || size < needed) return std::nullopt;
            }
            page.pieces.push_back(file_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)));
        }
        return page;
    }

    // The pages of the chain that starts at `offset`, with their SubIFD trees.
    bool chain(std::uint64_t offset, int depth, std::vector<TiffPage>& out)
    {
        if (depth > kMaxDepth || offset == 0) return false;
        while (offset != 0) {
            if (!visited_.insert(offset).second || out.size() >= kMaxPages) return false;
            const auto dir = directory(offset);
            if (!dir) return false;
            auto current = page(dir->first);
            if (!current) return false;
            out.push_back(std::move(*current));
            for (const TiffEntry& entry : dir->first) {
                if (entry.tag != kSubIfds) continue;
                const auto subs = integers(entry);
                if (!subs) return false;
                for (std::uint64_t sub : *subs)
                    if (!chain(sub, depth + 1, out)) return false;
            }
            offset = dir->second;
        }
        return true;
    }

    Span file_;
    std::optional<tiff::Structure> structure_;
    std::set<std::uint64_t> visited_;
};

bool samePage(const TiffPage& a, const TiffPage& b)
{
    if (a.shaping.size() != b.shaping.size() || a.pieces.size() != b.pieces.size()) return false;
    for (std::size_t k = 0; k < a.shaping.size(); ++k) {
        const TiffEntry& x = a.shaping[k];
        const TiffEntry& y = b.shaping[k];
        if (x.tag != y.tag || x.type != y.type || x.count != y.count || !sameBytes(x.value, y.value)) return false;
    }
    for (std::size_t k = 0; k < a.pieces.size(); ++k)
        if (!sameBytes(a.pieces[k], b.pieces[k])) return false;
    return true;
}

bool provenTiff(Span originalFile, Span writtenFile)
{
    TiffReader original(originalFile);
    TiffReader written(writtenFile);
    if (!original.readHeader() || !written.readHeader()) return false;
    // Samples wider than a byte are stored in the file's byte order, and
    // values are compared as stored: both files keep the same order.
    if (original.little() != written.little()) return false;
    const auto a = original.pages();
    if (!a) return false;
    const auto b = written.pages();
    if (!b || a->size() != b->size()) return false;
    for (std::size_t k = 0; k < a->size(); ++k)
        if (!samePage((*a)[k], (*b)[k])) return false;
    return true;
}

// --- PNG ---
//
// What libpng reads to decode the picture: the critical chunks (IHDR, PLTE,
// the IDAT stream, IEND) and the transparency chunk tRNS, in their order.
// Other chunks are metadata; they may move, come or go. libpng rejects a
// critical chunk with a wrong checksum, so the checksums of the compared
// chunks are checked as well.

struct PngPart {
    std::string_view type;
    Pieces data; // one piece, or the IDAT chunks' data one after the other
};

std::optional<std::vector<PngPart>> pngParts(Span file)
{
    std::vector<PngPart> parts;
    bool idatEnded = false;
    const auto compared = [](const PngChunk& chunk) {
        const bool critical = chunk.type[0] >= 'A' && chunk.type[0] <= 'Z';
        return critical || chunk.type == "tRNS";
    };
    const auto walked =
        walkPngChunks(file, compared, [&](const PngChunk& chunk, Span data) -> std::expected<void, ReadError> {
            // The type as a view into the file, so that the parts outlive the walk.
            const std::string_view type(reinterpret_cast<const char*>(file.data() + chunk.offset + 4), 4);
            if (compared(chunk) && type != "tRNS" && type != "IHDR" && type != "PLTE" && type != "IDAT" &&
                type != "IEND")
                return std::unexpected(ReadError::malformed("unknown critical chunk"));
            if (type == "IDAT") {
                // libpng takes the image data only as one run of chunks.
                if (idatEnded) return std::unexpected(ReadError::malformed("image data in two runs"));
                if (parts.empty() || parts.back().type != "IDAT") parts.push_back(PngPart{type, {}});
                parts.back().data.push_back(data);
            } else {
                if (!parts.empty() && parts.back().type == "IDAT") idatEnded = true;
                if (compared(chunk)) parts.push_back(PngPart{type, {data}});
            }
            return {};
        });
    if (!walked) return std::nullopt;
    return parts;
}

// Whether the parts could be a picture at all: a well-formed header first,
// a palette where the colour type needs one, and image data that starts with
// a valid zlib header. A picture broken in any of these ways is left to the
// decoder, which turns it away.
bool looksDecodable(const std::vector<PngPart>& parts)
{
    if (parts.empty() || parts.front().type != "IHDR" || parts.front().data.front().size() != 13) return false;
    const Span header = parts.front().data.front();
    const std::uint64_t width = readBE(header, 0, 4);
    const std::uint64_t height = readBE(header, 4, 4);
    const std::uint8_t depth = header[8];
    const std::uint8_t colourType = header[9];
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    if (header[10] != 0 || header[11] != 0 || header[12] > 1) return false;
    bool depthFits = false;
    switch (colourType) {
    case 0: depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: depthFits = depth == 8 || depth == 16; break;
    default: break;
    }
    if (!depthFits) return false;
    bool palette = false;
    for (const PngPart& part : parts) {
        if (part.type == "PLTE") palette = true;
        if (part.type != "IDAT") continue;
        if (colourType == 3 && !palette) return false;
        std::uint8_t start[2] = {};
        std::size_t have = 0;
        for (Span piece : part.data)
            for (std::size_t k = 0; k < piece.size() && have < 2; ++k) start[have++] = piece[k];
        return have == 2 && (start[0] & 0x0F) == 8 && (start[0] >> 4) <= 7 && (start[1] & 0x20) == 0 &&
               (std::uint32_t{start[0]} << 8 | start[1]) % 31 == 0;
    }
    return false;
}

bool provenPng(Span originalFile, Span writtenFile)
{
    const auto a = pngParts(originalFile);
    if (!a || !looksDecodable(*a)) return false;
    const auto b = pngParts(writtenFile);
    if (!b || a->size() != b->size()) return false;
    for (std::size_t k = 0; k < a->size(); ++k)
        if ((*a)[k].type != (*b)[k].type || !sameJoined((*a)[k].data, (*b)[k].data)) return false;
    return true;
}

} // namespace

Proof proofByDecoderInput(std::span<const std::uint8_t> original, std::span<const std::uint8_t> written)
{
    try {
        const auto container = containerOf(original);
        if (!container) return Proof::needsDecoding;
        bool proven = false;
        switch (*container) {
        case Container::png: proven = provenPng(original, written); break;
        case Container::tiff: proven = provenTiff(original, written); break;
        case Container::heif: proven = provenHeif(original, written); break;
        }
        return proven ? Proof::proven : Proof::needsDecoding;
    } catch (const std::bad_alloc&) {
        return Proof::needsDecoding;
    }
}

} // namespace qm::ImageCheck
