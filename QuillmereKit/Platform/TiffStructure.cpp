/*
 * Parses TIFF headers and directories out of a byte span, in either byte order. A Structure comes
 * from read(), its first-directory offset goes to directory(), and the entries found there go to
 * value(), integers() or integer(). Past the header, held() turns offsets of the whole into
 * pointers into the bytes held, so the same code serves a full file and a piece of one.
 */
#include "QuillmereKit/Platform/TiffStructure.h"

#include "QuillmereKit/Platform/Bytes.h"

#include <algorithm>

namespace qm::tiff {

std::size_t typeSize(std::uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        return 8;
    // directory() tests for this 0 before it divides by the size.
    default:
        return 0;
    }
}

namespace {

// SHORT, LONG, IFD, LONG8 and IFD8: the types that hold offsets, counts and
// sizes.
bool isUnsigned(std::uint16_t type) { return type == 3 || type == 4 || type == 13 || type == 16 || type == 18; }

} // namespace

// When a tag is repeated, the first entry wins. The pointer refers into `entries`, so it dies when
// that vector changes or is destroyed.
const Entry* Directory::find(std::uint16_t tag) const
{
    for (const Entry& entry : entries)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

std::optional<Structure> Structure::read(std::span<const std::uint8_t> bytes, bool allowBig)
{
    if (bytes.size() < 8) return std::nullopt;
    bool little = false;
    if (bytes[0] == 'I' && bytes[1] == 'I')
        little = true;
    else if (!(bytes[0] == 'M' && bytes[1] == 'M'))
        return std::nullopt;
    const std::uint64_t version = readN(bytes.data() + 2, 2, little);
    // The first directory's offset is not checked here; a bad one makes directory() return
    // nothing.
    if (version == 42) return Structure(bytes, 0, bytes.size(), little, false, readN(bytes.data() + 4, 4, little));
    // BigTIFF: the offsets' size (8) and a zero word, then the first offset.
    if (!allowBig || version != 43 || bytes.size() < 16 || readN(bytes.data() + 4, 2, little) != 8 ||
        readN(bytes.data() + 6, 2, little) != 0)
        return std::nullopt;
    return Structure(bytes, 0, bytes.size(), little, true, readN(bytes.data() + 8, 8, little));
}

const std::uint8_t* Structure::held(std::uint64_t at, std::uint64_t size) const
{
    // Without this test the unsigned subtraction below would wrap around for an offset before the
    // piece.
    if (at < origin_) return nullptr;
    const std::uint64_t from = at - origin_;
    // Comparing by subtraction avoids an overflow of from + size. A size of 0 exactly at the end
    // still gives a pointer, which directory() needs for an empty table.
    if (from > bytes_.size() || bytes_.size() - from < size) return nullptr;
    return bytes_.data() + from;
}

std::optional<std::uint64_t> Structure::number(std::uint64_t at, unsigned size) const
{
    if (size == 0 || size > 8) return std::nullopt;
    const std::uint8_t* p = held(at, size);
    if (!p) return std::nullopt;
    return readN(p, size, little_);
}

std::optional<std::uint16_t> Structure::u16(std::uint64_t at) const
{
    const auto value = number(at, 2);
    if (!value) return std::nullopt;
    return std::uint16_t(*value);
}

std::optional<std::uint32_t> Structure::u32(std::uint64_t at) const
{
    const auto value = number(at, 4);
    if (!value) return std::nullopt;
    return std::uint32_t(*value);
}

std::optional<Directory> Structure::directory(std::uint64_t offset, std::size_t maxEntries) const
{
    // A classic entry is 2 + 2 + 4 + 4 = 12 bytes (tag, type, count, value field); a BigTIFF entry
    // is 2 + 2 + 8 + 8 = 20.
    const unsigned countSize = big_ ? 8 : 2;
    const std::uint64_t entrySize = big_ ? 20 : 12;
    const unsigned inlineSize = big_ ? 8 : 4;
    const auto count = number(offset, countSize);
    if (!count) return std::nullopt;
    Directory directory;
    directory.offset = offset;
    directory.count = *count;
    const std::uint64_t table = offset + countSize;
    // Not null, because the count just before it was read from the held bytes.
    const std::uint8_t* tableBytes = held(table, 0);
    const std::uint64_t room = bytes_.size() - std::uint64_t(tableBytes - bytes_.data());
    const std::uint64_t fitting = room / entrySize;
    const std::uint64_t readable = std::min<std::uint64_t>({*count, fitting, std::uint64_t(maxEntries)});
    // Only the initial reservation is capped; a longer table makes the vector grow.
    directory.entries.reserve(std::size_t(std::min<std::uint64_t>(readable, 4096)));
    for (std::uint64_t k = 0; k < readable; ++k) {
        const std::uint8_t* p = tableBytes + k * entrySize;
        Entry entry;
        entry.at = table + k * entrySize;
        entry.tag = std::uint16_t(readN(p, 2, little_));
        entry.type = std::uint16_t(readN(p + 2, 2, little_));
        entry.count = readN(p + 4, big_ ? 8 : 4, little_);
        const std::size_t size = typeSize(entry.type);
        const std::uint64_t valueField = entry.at + 4 + (big_ ? 8 : 4);
        // Dividing keeps count * size from overflowing: in a whole of 1000 bytes, a 2-byte type
        // passes with at most 500 values.
        if (size != 0 && entry.count <= size_ / size) {
            entry.valueSize = entry.count * size;
            // In a classic TIFF two SHORTs take 4 bytes and stay in the entry, while three take 6,
            // so the field holds their offset instead.
            entry.valueAt =
                entry.valueSize > inlineSize ? readN(p + 4 + (big_ ? 8 : 4), inlineSize, little_) : valueField;
            // Measured against the whole, not the piece, so value() can still come back empty for
            // such an entry.
            entry.inBytes = entry.valueAt <= size_ && size_ - entry.valueAt >= entry.valueSize;
        } else {
            entry.valueAt = valueField;
        }
        directory.entries.push_back(entry);
    }
    // Tests `fitting` rather than `readable`, so a directory cut short by maxEntries can still be
    // complete.
    if (*count <= fitting) {
        const std::uint64_t tableEnd = table + *count * entrySize;
        if (const auto next = number(tableEnd, inlineSize)) {
            directory.complete = true;
            directory.next = *next;
            directory.end = tableEnd + inlineSize;
        }
    }
    return directory;
}

std::span<const std::uint8_t> Structure::value(const Entry& entry) const
{
    if (!entry.inBytes) return {};
    const std::uint8_t* p = held(entry.valueAt, entry.valueSize);
    if (!p) return {};
    return {p, std::size_t(entry.valueSize)};
}

std::optional<std::vector<std::uint64_t>> Structure::integers(const Entry& entry) const
{
    if (!isUnsigned(entry.type)) return std::nullopt;
    const std::uint8_t* p = entry.inBytes ? held(entry.valueAt, entry.valueSize) : nullptr;
    if (!p) return std::nullopt;
    const unsigned size = unsigned(typeSize(entry.type));
    std::vector<std::uint64_t> values;
    // The held() check bounds this allocation, since the values of an entry from directory() fill
    // valueSize bytes.
    values.reserve(std::size_t(entry.count));
    for (std::uint64_t k = 0; k < entry.count; ++k) values.push_back(readN(p + k * size, size, little_));
    return values;
}

std::optional<std::uint64_t> Structure::integer(const Entry& entry) const
{
    if (!isUnsigned(entry.type)) return std::nullopt;
    // With a count of 0 held() could succeed for no bytes, and the read below would go past them.
    if (!entry.inBytes || entry.count == 0) return std::nullopt;
    const std::uint8_t* p = held(entry.valueAt, entry.valueSize);
    if (!p) return std::nullopt;
    return readN(p, unsigned(typeSize(entry.type)), little_);
}

std::optional<std::uint64_t> Structure::integer(const Directory& directory, std::uint16_t tag) const
{
    // Later entries with the same tag are not tried when the first has no usable value.
    const Entry* entry = directory.find(tag);
    if (!entry) return std::nullopt;
    return integer(*entry);
}

} // namespace qm::tiff
