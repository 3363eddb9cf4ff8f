#pragma once
// The item map of a HEIF file (HEIC, AVIF), read and edited as bytes.
//
// A HEIF file keeps its pictures and its metadata as items of the file-level
// `meta` box: `iinf` names each item and its type, `iloc` says where its bytes
// are (file offsets, offsets into the `idat` box, or pieces of other items),
// `iref` links items (a `cdsc` reference says that a metadata item describes
// an image), and `pitm` names the primary image.
//
// `replaceMetadata` changes only that map: it points the Exif and XMP items
// at new bytes appended to the end of the file (adding the items when there
// are none), and moves every file offset that a larger or smaller `meta` box
// shifts. The `iloc` version, its field sizes and every construction method
// stay as they are, so coded image data and `idat` contents stay byte for
// byte. Anything it cannot change safely is refused with an error and no
// bytes; before it hands bytes back it parses them again and checks that
// every other item still has the same data and that the new metadata reads
// back.
//
// Everything here is a pure function of its arguments: no files, no state,
// safe to call from any thread. Malformed input of any kind gives an error
// value, never a crash or a read outside the given bytes.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuillmereKit/Platform/ReadBuffer.h"
#include "QuillmereKit/Platform/ReadError.h"

namespace qm::HeifItems {

// A box as found in the file: where it starts, its whole size (header
// included) and the size of its header.
struct Box {
    std::string type;          // four characters, e.g. "meta"
    uint64_t offset = 0;       // of the box's first byte in the file
    uint64_t size = 0;         // whole box, header included
    uint32_t headerSize = 8;   // 8, 16 with a 64-bit size, +16 for "uuid"
    bool largeSize = false;    // the size is in the 64-bit field
    bool sizeToEnd = false;    // the size field was 0: the box runs to the end of the file

    uint64_t payloadOffset() const { return offset + headerSize; }
    uint64_t end() const { return offset + size; }
};

// Why a box header does not read, and the box as far as it was read (its
// type and size, once the header holds them).
struct BoxFault {
    enum class Kind {
        cutOff,          // fewer than 8 bytes
        largeSizeCutOff, // the 64-bit size is cut off
        sizeZero,        // a size of 0 (to the end) where none is allowed
        belowHeader,     // the size is smaller than the header
        pastEnd,         // the box runs past the end of its stretch
    };
    Kind kind = Kind::cutOff;
    Box box;
};

// The header of the box at `offset` of a stretch that ends at `end`, read
// from `head`, the box's first bytes (16 hold every header but the extended
// type of a `uuid` box, which is counted in the header size and not read). A
// size of 0 runs the box to `end` where `sizeToEndAllowed` says so (a
// top-level box), and is a fault elsewhere. Every ISO base-media box of the
// system's readers (HEIF items, CR3 movies) is read through this.
std::expected<Box, BoxFault> readBoxHeader(std::span<const uint8_t> head, uint64_t offset, uint64_t end,
                                           bool sizeToEndAllowed);

// Where an item's bytes are: in this file, in the `idat` box, or in another item.
enum class Construction : uint8_t { fileOffset = 0, idatOffset = 1, itemOffset = 2 };

struct Extent {
    uint64_t index = 0;   // the item reference (1-based) for Construction::itemOffset
    uint64_t offset = 0;  // relative to the item's base offset
    uint64_t length = 0;  // 0: to the end of the file, `idat` or source item
};

struct Item {
    uint32_t id = 0;
    // From `infe` (absent when the item has no entry there).
    bool hasInfo = false;
    uint8_t infeVersion = 0;
    uint32_t infeFlags = 0;             // bit 0: hidden item
    std::string type;                   // e.g. "hvc1", "grid", "Exif", "mime"; empty for infe 0/1
    std::string name;
    std::string contentType;            // "mime" items, e.g. "application/rdf+xml"
    std::string contentEncoding;        // "mime" items; empty when not encoded
    uint16_t protectionIndex = 0;       // 0: not protected
    // From `iloc` (absent when the item has no entry there).
    bool hasLocation = false;
    Construction construction = Construction::fileOffset;
    uint16_t constructionField = 0;     // the raw 16-bit field of iloc 1 and 2 (reserved bits kept)
    uint16_t dataReferenceIndex = 0;    // 0: this file
    uint64_t baseOffset = 0;
    std::vector<Extent> extents;
};

struct Reference {
    std::string type;                   // e.g. "cdsc", "dimg", "thmb", "auxl", "iloc"
    uint32_t from = 0;
    std::vector<uint32_t> to;
};

// The `iloc` box's format, kept exactly when it is written again.
struct LocationFormat {
    uint8_t version = 0;                // 0, 1 or 2
    uint32_t flags = 0;
    uint8_t offsetSize = 0;             // bytes: 0, 4 or 8
    uint8_t lengthSize = 0;
    uint8_t baseOffsetSize = 0;
    uint8_t indexSize = 0;              // versions 1 and 2; the reserved nibble in version 0
};

struct HeifFile {
    std::string majorBrand;
    uint32_t minorVersion = 0;
    std::vector<std::string> compatibleBrands;
    std::string handlerType;            // "pict" for image files
    uint32_t primaryItemId = 0;
    // `iinf` order first, then items that only `iloc` lists, in its order.
    std::vector<Item> items;
    std::vector<Reference> references;  // in `iref` order
    uint8_t referenceVersion = 0;       // `iref` version: 0 for 16-bit ids, 1 for 32-bit
    LocationFormat location;

    // Where things are, for the editor.
    std::vector<Box> topLevel;
    Box meta;
    std::vector<Box> metaChildren;
    std::vector<uint32_t> locationOrder;  // item ids in `iloc` order
    std::optional<Box> idat;

    const Item* item(uint32_t id) const;
    // The ids that `type` references of `from` point to (empty when none).
    std::vector<uint32_t> referenced(const std::string& type, uint32_t from) const;

    std::map<uint32_t, size_t> indexById;  // into `items`
};

// Reads the boxes that matter for items: ftyp, meta (hdlr, pitm, iloc, iinf,
// iref, idat) and the other top-level boxes. Every size, count and file
// extent is checked; any inconsistency is an error with a short explanation.
std::expected<HeifFile, ReadError> parseHeif(std::span<const uint8_t> bytes);

// The bytes of one item, its extents joined in order.
std::expected<std::vector<uint8_t>, ReadError>
itemData(const HeifFile& file, std::span<const uint8_t> bytes, uint32_t itemId);

// The Exif item and the XMP item (type "mime", content type
// "application/rdf+xml") of the primary image: the one with a `cdsc`
// reference to the primary item, else one that describes no image in
// particular. Nothing when there is none.
const Item* exifItem(const HeifFile& file);
const Item* xmpItem(const HeifFile& file);

// The TIFF structure in an Exif item's data: the item begins with a 4-byte
// big-endian offset from its end to the TIFF header (usually 6, skipping
// "Exif\0\0"); some writers leave the offset 0 and still put "Exif\0\0"
// first. A malformed error when the offset points past the end or no TIFF
// header is found there.
std::expected<std::span<const uint8_t>, ReadError> exifItemTiff(std::span<const uint8_t> item);

// The Exif item's TIFF bytes (as exifItemTiff finds them), or nothing when
// the file has no Exif item. An error when the file or the item is malformed.
std::expected<std::optional<std::vector<uint8_t>>, ReadError>
exifPayload(std::span<const uint8_t> bytes);

// The XMP item's packet bytes, or nothing when the file has no XMP item.
std::expected<std::optional<std::vector<uint8_t>>, ReadError>
xmpPayload(std::span<const uint8_t> bytes);

// Reading a file's metadata by ranges, without having the whole file:
// `readAt(offset, out)` fills `out` with the file's bytes at `offset` and
// says whether all of them were there. Only the leading boxes up to `meta`,
// the `meta` box and the bytes of the Exif and XMP items are read.
using ReadAt = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

// The most bytes a `meta` box may have for it to be read; real ones have a
// few kilobytes. A larger one is refused rather than held in memory.
inline constexpr uint64_t kMaxMetaBoxBytes = uint64_t(16) << 20;

// The most bytes an Exif or XMP item may have for it to be read.
inline constexpr uint64_t kMaxMetadataItemBytes = uint64_t(256) << 20;

struct PrimaryMetadata {
    // Size of the primary image as displayed: its `ispe` size, then, in the
    // order the image's properties list them, a `clap` crop (rounded) and an
    // `irot` turn by 90 or 270 degrees swapping width and height. 0 x 0 when
    // the image has no `ispe` property.
    uint32_t width = 0;
    uint32_t height = 0;
    // The data of the first Exif item and of the first XMP item (in `iinf`
    // order) that a `cdsc` reference ties to the primary image; the Exif
    // item's data starts with its 4-byte offset to the TIFF header.
    std::optional<ReadBuffer> exifItem;
    std::optional<ReadBuffer> xmpItem;
    // The XMP item is stored with a content encoding (compressed) and was
    // not read.
    bool xmpEncoded = false;
};

// Reads the primary image's size and metadata items from a file of
// `fileSize` bytes. Errors: a file that does not start with `ftyp`, has no
// `meta` box or a `meta` box over kMaxMetaBoxBytes, an item map that does not
// add up, or an Exif or XMP item whose bytes lie outside the file.
std::expected<PrimaryMetadata, ReadError> readPrimaryMetadata(uint64_t fileSize, const ReadAt& readAt);

// The same from the whole file in memory.
std::expected<PrimaryMetadata, ReadError> readPrimaryMetadata(std::span<const uint8_t> bytes);

struct HeifEditError {
    enum class Code {
        malformed,     // the file's structure does not add up
        unsupported,   // a valid file that cannot be changed safely
        invalidInput,  // the new Exif or XMP bytes are unusable
        internal,      // the edited file failed its own check (a fault of the editor)
    };
    Code code = Code::malformed;
    // A short phrase in lower case, without a final full stop, fit to be the
    // reason of a failed write.
    std::string message;

    bool operator==(const HeifEditError&) const = default;
};

// A copy of `bytes` whose primary image carries the given Exif (TIFF bytes,
// starting with "II*\0" or "MM\0*") and XMP packet. An absent argument leaves
// that item as it is. New data that fits the old item's single extent goes
// there (the rest of it zeroed); otherwise it goes into one new `mdat` box
// at the end, and the old extent is zeroed, or cut off with the last box of
// the file when that box holds nothing but the replaced items' old data (as
// an earlier edit leaves it). Nothing else changes but the item map and the
// size of the box that held the last bytes when its size ran to the end of
// the file; picture data never moves.
//
// A new item gets an `infe` entry of the version the other entries use, an
// `iloc` entry and a `cdsc` reference to the primary item. Refused, with no
// bytes: Exif or XMP items stored in `idat`, built from other items, kept in
// another file, protected or compressed; more than one Exif or XMP item for
// the primary image; items stored by file offset in another file; item
// entries of versions 0 and 1; offsets, lengths or ids that the file's
// fields cannot hold; movie or fragment boxes whose offsets would move.
std::expected<std::vector<uint8_t>, HeifEditError>
replaceMetadata(std::span<const uint8_t> bytes,
                std::optional<std::span<const uint8_t>> exifTiff,
                std::optional<std::span<const uint8_t>> xmpPacket);

// A copy of `bytes` without the primary image's Exif item (`exif`) or XMP
// item: its item entry, location entry and the references from it go, and
// its data is zeroed, or cut off with the last box of the file when that box
// holds nothing else. Every other item keeps its data byte for byte; only
// the item map changes and the offsets that a smaller `meta` box shifts.
// The bytes unchanged when there is no such item. Refused as
// `replaceMetadata` refuses, and when another item refers to the item.
std::expected<std::vector<uint8_t>, HeifEditError> removeMetadataItem(std::span<const uint8_t> bytes, bool exif);

} // namespace qm::HeifItems
