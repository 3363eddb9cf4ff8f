#pragma once
// The directories of a TIFF structure (a TIFF file, an EXIF block, the
// TIFF-shaped camera RAW formats), read without libtiff: the header, the
// entries of a directory and their values, wherever they are stored. Every
// read is checked against the bytes: a field that lies outside them reads as
// nothing, never as a read outside the input. A large file may be read in
// pieces: the structure then sees one piece at a time, its offsets staying
// those of the whole file.
//
// Stateless apart from the bytes it reads; safe on any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm::tiff {

inline constexpr std::uint16_t kNewSubfileType = 0x00FE;
inline constexpr std::uint16_t kImageWidth = 0x0100;
inline constexpr std::uint16_t kImageLength = 0x0101;
inline constexpr std::uint16_t kCompression = 0x0103;
inline constexpr std::uint16_t kPhotometric = 0x0106;
inline constexpr std::uint16_t kStripOffsets = 0x0111;
inline constexpr std::uint16_t kOrientation = 0x0112;
inline constexpr std::uint16_t kStripByteCounts = 0x0117;
inline constexpr std::uint16_t kJpegOffset = 0x0201;
inline constexpr std::uint16_t kJpegLength = 0x0202;
inline constexpr std::uint16_t kSubIfds = 0x014A;
inline constexpr std::uint16_t kExifPointer = 0x8769;
inline constexpr std::uint16_t kGpsPointer = 0x8825;
inline constexpr std::uint16_t kInteropPointer = 0xA005;

// The size in bytes of one value of a field type; 0 for a type this reader
// does not know (its entries carry no value).
std::size_t typeSize(std::uint16_t type);

// One entry of a directory.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t at = 0;        // where the entry starts in the bytes
    std::uint64_t valueAt = 0;   // where its value starts (inside the entry when it fits there)
    std::uint64_t valueSize = 0; // count times the type's size; 0 for an unknown type
    // The type is known and the whole value lies within the bytes.
    bool inBytes = false;
};

// A directory as far as the bytes hold it.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;    // the number of entries the directory says it has
    std::vector<Entry> entries; // those of them that lie within the bytes (up to the reading limit), in order
    // The whole table and the offset of the next directory lie within the
    // bytes; only then is `next` read.
    bool complete = false;
    std::uint64_t next = 0;
    // Past the next directory's offset.
    std::uint64_t end = 0;

    const Entry* find(std::uint16_t tag) const;
};

class Structure {
public:
    // The structure whose header starts the bytes: a classic TIFF ("II*\0"
    // or "MM\0*"), or a BigTIFF ("II+\0" with 8-byte offsets) where
    // `allowBig` says so. Nothing for anything else.
    static std::optional<Structure> read(std::span<const std::uint8_t> bytes, bool allowBig = false);

    // The same structure seen through `piece`, the bytes that stand at
    // `origin` in a whole of `size` bytes (a file read in pieces). Offsets
    // stay those of the whole: numbers, entries and values are read where
    // they lie within the piece, and an entry is `inBytes` where its value
    // lies within the whole.
    Structure seenThrough(std::span<const std::uint8_t> piece, std::uint64_t origin, std::uint64_t size) const
    {
        return Structure(piece, origin, size, little_, big_, first_);
    }

    // The bytes held (the piece, for a structure seen through one).
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    bool little() const { return little_; }
    bool big() const { return big_; }
    std::uint64_t first() const { return first_; }

    // A number of `size` bytes (1 to 8) at `at` in the structure's byte
    // order; nothing when it does not lie within the bytes.
    std::optional<std::uint64_t> number(std::uint64_t at, unsigned size) const;
    std::optional<std::uint16_t> u16(std::uint64_t at) const;
    std::optional<std::uint32_t> u32(std::uint64_t at) const;

    // The directory at `offset`, reading at most `maxEntries` entries;
    // nothing when not even its count lies within the bytes.
    std::optional<Directory> directory(std::uint64_t offset, std::size_t maxEntries = SIZE_MAX) const;

    // The bytes of an entry's value; empty when it is not in the bytes held.
    std::span<const std::uint8_t> value(const Entry& entry) const;
    // The values of an entry of an unsigned integer type (SHORT, LONG, IFD,
    // LONG8, IFD8); nothing for another type or a value outside
    // the bytes.
    std::optional<std::vector<std::uint64_t>> integers(const Entry& entry) const;
    // The first of them.
    std::optional<std::uint64_t> integer(const Entry& entry) const;
    // The first value of the tag's first entry in the directory.
    std::optional<std::uint64_t> integer(const Directory& directory, std::uint16_t tag) const;

private:
    Structure(std::span<const std::uint8_t> bytes, std::uint64_t origin, std::uint64_t size, bool little, bool big,
              std::uint64_t first)
        : bytes_(bytes), origin_(origin), size_(size), little_(little), big_(big), first_(first)
    {
    }

    // The held bytes of [at, at + size) of the whole; nothing when not all
    // of them are held.
    const std::uint8_t* held(std::uint64_t at, std::uint64_t size) const;

    std::span<const std::uint8_t> bytes_;
    std::uint64_t origin_ = 0; // where the held bytes stand in the whole
    std::uint64_t size_ = 0;   // the size of the whole
    bool little_ = false;
    bool big_ = false;
    std::uint64_t first_ = 0;
};

// A directory of a structure that is read in pieces, and the piece read for
// it: from the directory's offset to past its next-directory offset, as far
// as the whole holds them.
struct DirectoryPiece {
    std::vector<std::uint8_t> bytes;
    Directory directory;
};

// The directory at `offset` of `tiff`, a structure of `size` bytes of which
// only the header may be held, read through `read(offset, count)`: up to
// `count` bytes from `offset` as a vector, fewer at the end of the whole.
// Reads the directory's count, then its table and next-directory offset
// (never more than the whole holds), so that the directory reads as it would
// from the whole. Nothing when not even its count lies within the whole.
template <class Read>
std::optional<DirectoryPiece> readDirectoryPiece(const Structure& tiff, std::uint64_t size, std::uint64_t offset,
                                                 Read&& read)
{
    const unsigned countSize = tiff.big() ? 8 : 2;
    const std::uint64_t entrySize = tiff.big() ? 20 : 12;
    const unsigned nextSize = tiff.big() ? 8 : 4;
    if (offset > size || size - offset < countSize) return std::nullopt;
    DirectoryPiece piece;
    piece.bytes = read(offset, countSize);
    const auto count = tiff.seenThrough(piece.bytes, offset, size).number(offset, countSize);
    if (!count) return std::nullopt;
    const std::uint64_t entries = std::min<std::uint64_t>(*count, (size - offset - countSize) / entrySize);
    const std::uint64_t length = std::min<std::uint64_t>(countSize + entries * entrySize + nextSize, size - offset);
    piece.bytes = read(offset, length);
    auto directory = tiff.seenThrough(piece.bytes, offset, size).directory(offset);
    if (!directory) return std::nullopt;
    piece.directory = std::move(*directory);
    return piece;
}

} // namespace qm::tiff
