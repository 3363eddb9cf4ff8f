#pragma once
// The directories of a TIFF structure (a TIFF file, an EXIF block, the
// TIFF-shaped camera RAW formats), read without libtiff: the header, the
// entries of a directory and their values, wherever they are stored. Every
// read is checked against the bytes: a field that lies outside them reads as
// nothing, never as a read outside the input.
//
// Stateless apart from the bytes it reads; safe on any thread.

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

    // The bytes of an entry's value; empty when it is not in the bytes.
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
    Structure(std::span<const std::uint8_t> bytes, bool little, bool big, std::uint64_t first)
        : bytes_(bytes), little_(little), big_(big), first_(first)
    {
    }

    std::span<const std::uint8_t> bytes_;
    bool little_ = false;
    bool big_ = false;
    std::uint64_t first_ = 0;
};

} // namespace qm::tiff
