#include "QuillmereKit/Platform/ExifBlock.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/LargeBuffer.h"
#include "QuillmereKit/Platform/MetadataRemoval.h"
#include "QuillmereKit/Platform/PropertyTable.h"
#include "QuillmereKit/Platform/TextEncoding.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>

namespace qm::exif {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xa005;
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kUndefined = 7;
// ExifVersion: four characters ("0231") stored as UNDEFINED bytes without a
// NUL, unlike the other text fields.
constexpr std::uint16_t kExifVersion = properties::kExifVersionTag;
constexpr TextField kVersionField{PropertyDictionary::exif, "ExifVersion", kExifVersion};
// A directory with more entries than this is not a photo's.
constexpr std::uint32_t kMaxEntries = 4096;

// The text fields of the property table, ExifVersion apart.
constexpr auto kTextFields = [] {
    constexpr std::size_t count = std::ranges::count_if(properties::kTable, [](const properties::Row& row) {
        return properties::isExif(row) && row.exifTag != kExifVersion;
    });
    std::array<TextField, count> fields{};
    std::size_t at = 0;
    for (const properties::Row& row : properties::kTable)
        if (properties::isExif(row) && row.exifTag != kExifVersion) fields[at++] = {row.dictionary, row.property, row.exifTag};
    return fields;
}();

// Bytes of a TIFF type's single value; 0 for an unknown type. The 8-byte
// integers of BigTIFF are no types of an EXIF block or a classic TIFF file.
std::uint32_t typeSize(std::uint16_t type)
{
    return type <= 13 ? std::uint32_t(tiff::typeSize(type)) : 0;
}

// One directory entry: its 12 bytes as stored, and where they stand.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::size_t position = 0;  // of the entry in the block
    std::array<std::uint8_t, 12> raw{};
    tiff::Entry read;  // as the TIFF directory reader found it
};

struct Directory {
    std::size_t offset = 0;
    std::vector<Entry> entries;
    std::uint32_t next = 0;  // offset of the next directory (IFD0 -> IFD1), 0 for none
};

// A TIFF structure read as far as this editor needs it, through the TIFF
// directory reader.
class Block {
public:
    explicit Block(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool readHeader()
    {
        tiff_ = tiff::Structure::read(bytes_);
        return tiff_.has_value();
    }

    bool little() const { return tiff_->little(); }
    std::uint32_t ifd0Offset() const { return std::uint32_t(tiff_->first()); }

    // Numbers at places the caller knows to lie inside the block.
    std::uint16_t u16(std::size_t at) const { return tiff_->u16(at).value_or(0); }
    std::uint32_t u32(std::size_t at) const { return tiff_->u32(at).value_or(0); }

    // The directory at `offset`, when its count and entries lie inside the
    // block. A directory that ends the block may lack its next pointer (some
    // writers leave it out, and Exiv2 and ExifTool read such directories):
    // it then has no next directory.
    std::optional<Directory> directory(std::uint64_t offset) const
    {
        if (offset < 8) return std::nullopt;
        const auto read = tiff_->directory(offset, kMaxEntries);
        if (!read || read->count > kMaxEntries || read->entries.size() < read->count) return std::nullopt;
        Directory directory;
        directory.offset = std::size_t(offset);
        directory.entries.reserve(read->entries.size());
        for (const tiff::Entry& found : read->entries) {
            Entry entry;
            entry.position = std::size_t(found.at);
            std::memcpy(entry.raw.data(), bytes_.data() + entry.position, 12);
            entry.tag = found.tag;
            entry.type = found.type;
            entry.count = std::uint32_t(found.count);
            entry.read = found;
            directory.entries.push_back(entry);
        }
        directory.next = read->complete ? std::uint32_t(read->next) : 0;
        return directory;
    }

    // The bytes of an entry's value, when they lie inside the block.
    std::optional<std::span<const std::uint8_t>> value(const Entry& entry) const
    {
        if (typeSize(entry.type) == 0 || !entry.read.inBytes) return std::nullopt;
        return tiff_->value(entry.read);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::optional<tiff::Structure> tiff_;
};

const Entry* findEntry(const Directory& directory, std::uint16_t tag)
{
    for (const Entry& entry : directory.entries)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

bool isTextType(std::uint16_t type) { return type == kAscii || type == 1 || type == 7; }

// --- Writing -----------------------------------------------------------------

// A copy of the block with room behind it for `extra` appended bytes, so that
// the appends of an edit never move the whole block (a scanned TIFF is tens
// of megabytes) to a larger buffer. A large structure (a whole TIFF file)
// gets a further megabyte of room, so that a following setIfd0Values on the
// result (the TIFF writer's XMP and IPTC values) edits it in its own buffer
// as well; room costs nothing until it is written.
Bytes copyWithRoom(std::span<const std::uint8_t> bytes, std::uint64_t extra)
{
    constexpr std::size_t kLarge = std::size_t(1) << 20;
    Bytes copy;
    copy.reserve(bytes.size() + std::size_t(extra) + (bytes.size() >= kLarge ? kLarge : 0));
    LargeBuffer::adviseHugePages(copy.data(), copy.capacity());
    copy.insert(copy.end(), bytes.begin(), bytes.end());
    return copy;
}

class Writer {
public:
    Writer(Bytes bytes, bool little) : out_(std::move(bytes)), little_(little) {}
    // Appends go to `at` instead of the end: the bytes from there on are
    // dead (old directories and values) and are cut off by the first append.
    Writer(Bytes bytes, bool little, std::optional<std::size_t> appendFrom)
        : out_(std::move(bytes)), little_(little), appendFrom_(appendFrom)
    {
    }

    Bytes& bytes() { return out_; }

    void put16(std::size_t at, std::uint16_t value)
    {
        if (little_) {
            out_[at] = std::uint8_t(value);
            out_[at + 1] = std::uint8_t(value >> 8);
        } else {
            out_[at] = std::uint8_t(value >> 8);
            out_[at + 1] = std::uint8_t(value);
        }
    }
    std::uint32_t get32(std::size_t at) const
    {
        if (at + 4 > out_.size()) return 0;
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const int shift = little_ ? 8 * k : 8 * (3 - k);
            value |= std::uint32_t(out_[at + std::size_t(k)]) << shift;
        }
        return value;
    }
    void put32(std::size_t at, std::uint32_t value)
    {
        for (int k = 0; k < 4; ++k) {
            const int shift = little_ ? 8 * k : 8 * (3 - k);
            out_[at + std::size_t(k)] = std::uint8_t(value >> shift);
        }
    }

    // Appends bytes at the next even offset (TIFF values start on a word
    // boundary) and returns where they went.
    std::size_t append(std::span<const std::uint8_t> data)
    {
        if (appendFrom_ && *appendFrom_ < out_.size()) out_.resize(*appendFrom_);
        appendFrom_.reset();
        if (out_.size() % 2) out_.push_back(0);
        const std::size_t at = out_.size();
        out_.insert(out_.end(), data.begin(), data.end());
        return at;
    }

    // A 12-byte ASCII entry holding `text` with its NUL: inside the entry when
    // it takes four bytes or less, otherwise appended to the block.
    std::array<std::uint8_t, 12> asciiEntry(std::uint16_t tag, const std::string& text)
    {
        Bytes value(text.begin(), text.end());
        const bool version = tag == kExifVersion;
        if (!version) value.push_back(0);
        std::array<std::uint8_t, 12> raw{};
        auto put = [&](std::size_t at, std::uint32_t v, int size) {
            for (int k = 0; k < size; ++k) {
                const int shift = little_ ? 8 * k : 8 * (size - 1 - k);
                raw[at + std::size_t(k)] = std::uint8_t(v >> shift);
            }
        };
        put(0, tag, 2);
        put(2, version ? kUndefined : kAscii, 2);
        put(4, std::uint32_t(value.size()), 4);
        if (value.size() <= 4)
            std::copy(value.begin(), value.end(), raw.begin() + 8);
        else
            put(8, std::uint32_t(append(value)), 4);
        return raw;
    }

    // Appends a directory with these entries (sorted by tag) and next
    // pointer; returns its offset.
    std::size_t appendDirectory(std::vector<std::array<std::uint8_t, 12>> entries, std::uint32_t next)
    {
        auto tagOf = [&](const std::array<std::uint8_t, 12>& raw) {
            return little_ ? std::uint16_t(raw[0] | (raw[1] << 8)) : std::uint16_t((raw[0] << 8) | raw[1]);
        };
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const auto& a, const auto& b) { return tagOf(a) < tagOf(b); });
        Bytes table(2 + entries.size() * 12 + 4);
        const std::size_t at = append(table);
        put16(at, std::uint16_t(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i)
            std::copy(entries[i].begin(), entries[i].end(), out_.begin() + std::ptrdiff_t(at + 2 + i * 12));
        put32(at + 2 + entries.size() * 12, next);
        return at;
    }

private:
    Bytes out_;
    bool little_;
    std::optional<std::size_t> appendFrom_;
};

// The changes to the tags of one directory: tag -> new text, or nothing to
// remove it.
using TagEdits = std::vector<std::pair<std::uint16_t, std::optional<std::string>>>;

// A stretch of the block that the reader reads: the header, a directory's
// table, or the value of the entry at `entry` (0 for the others).
struct Occupied {
    std::size_t entry = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The stretches of the header and of these directories, their values kept
// at offsets included.
std::vector<Occupied> occupiedBy(const Block& block, std::initializer_list<const Directory*> directories)
{
    std::vector<Occupied> occupied{{0, 0, 8}};
    for (const Directory* directory : directories) {
        if (!directory) continue;
        occupied.push_back({0, directory->offset, directory->offset + 2 + 12 * std::uint64_t(directory->entries.size()) + 4});
        for (const Entry& entry : directory->entries) {
            const std::uint64_t size = std::uint64_t(typeSize(entry.type)) * entry.count;
            if (size <= 4) continue;
            const std::uint64_t at = block.u32(entry.position + 8);
            occupied.push_back({entry.position, at, at + size});
        }
    }
    return occupied;
}

// Whether every edit of the directory can be made in the bytes where its old
// value stands: one ASCII entry for the tag whose slot holds the new text
// with its NUL, and shares no byte with another value, a directory or the
// header (so that no other tag changes with it). Makes them when so.
bool editInPlace(const Directory& directory, const TagEdits& edits, Writer& writer, const std::vector<Occupied>& occupied)
{
    for (const auto& [tag, text] : edits) {
        if (!text) return false;
        std::size_t copies = 0;
        const Entry* entry = nullptr;
        for (const Entry& e : directory.entries)
            if (e.tag == tag) {
                ++copies;
                entry = &e;
            }
        if (tag == kExifVersion) {
            if (copies != 1 || entry->type != kUndefined || entry->count != 4 || text->size() != 4) return false;
            continue;  // in the entry itself
        }
        if (copies != 1 || entry->type != kAscii || entry->count < text->size() + 1) return false;
        const std::uint64_t at = entry->count > 4 ? writer.get32(entry->position + 8) : entry->position + 8;
        if (entry->count > 4 && (at < 8 || at > writer.bytes().size() || entry->count > writer.bytes().size() - at))
            return false;
        // A slot inside its entry lies in its directory's table: only other
        // values count against it.
        for (const Occupied& other : occupied)
            if (other.entry != entry->position && (entry->count > 4 || other.entry != 0) && other.begin < at + entry->count
                && at < other.end)
                return false;
    }
    Bytes& out = writer.bytes();
    for (const auto& [tag, text] : edits) {
        const Entry& entry = *findEntry(directory, tag);
        if (tag == kExifVersion) {
            std::copy(text->begin(), text->end(), out.begin() + std::ptrdiff_t(entry.position + 8));
            continue;
        }
        const std::size_t size = text->size() + 1;
        const std::size_t at = entry.count <= 4 ? entry.position + 8 : writer.get32(entry.position + 8);
        std::fill(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + entry.count), std::uint8_t(0));
        std::copy(text->begin(), text->end(), out.begin() + std::ptrdiff_t(at));
        // A value kept at an offset stays there with its old count (padded
        // with NULs) when the new text would fit inside the entry: a count of
        // four or less means the value stands in the entry itself.
        if ((entry.count <= 4) == (size <= 4)) writer.put32(entry.position + 4, std::uint32_t(size));
    }
    return true;
}

// The entries of the directory after the edits, each as its 12 bytes.
std::vector<std::array<std::uint8_t, 12>> editedEntries(const Directory& directory, const TagEdits& edits,
                                                        Writer& writer)
{
    std::vector<std::array<std::uint8_t, 12>> entries;
    for (const Entry& entry : directory.entries) {
        const bool edited = std::any_of(edits.begin(), edits.end(), [&](const auto& e) { return e.first == entry.tag; });
        if (!edited) entries.push_back(entry.raw);
    }
    for (const auto& [tag, text] : edits)
        if (text) entries.push_back(writer.asciiEntry(tag, *text));
    return entries;
}

bool isPointer(std::uint16_t tag) { return tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer; }

// Whether a value of the directory lies partly or wholly past the end of the block.
bool runsPastEnd(const Block& block, const Directory& directory)
{
    return std::any_of(directory.entries.begin(), directory.entries.end(), [&](const Entry& entry) {
        const std::uint64_t size = std::uint64_t(typeSize(entry.type)) * entry.count;
        return size > 4 && block.value(entry) == std::nullopt;
    });
}

constexpr std::uint16_t kMakerNote = 0x927c;
constexpr std::uint16_t kThumbnailOffset = 0x0201;
constexpr std::uint16_t kThumbnailLength = 0x0202;

// Whether a directory read at a guessed place looks like one: a small count
// and known value types only.
bool plausible(const Directory& directory)
{
    if (directory.entries.empty() || directory.entries.size() > 512) return false;
    return std::all_of(directory.entries.begin(), directory.entries.end(),
                       [](const Entry& e) { return typeSize(e.type) != 0; });
}

// Adds the values of a directory that lie (partly) past the end of the block.
void addReaches(const Block& block, std::size_t blockSize, const Directory& directory, std::vector<Reach>& reaches,
                bool makerNote = false)
{
    std::optional<std::uint32_t> thumbnail;
    std::optional<std::uint64_t> thumbnailField;
    std::optional<std::uint32_t> thumbnailLength;
    for (const Entry& entry : directory.entries) {
        const std::uint64_t size = std::uint64_t(typeSize(entry.type)) * entry.count;
        if ((entry.type == 3 || entry.type == 4) && entry.count == 1) {
            const std::uint32_t value = entry.type == 3 ? block.u16(entry.position + 8) : block.u32(entry.position + 8);
            if (entry.tag == kThumbnailOffset) {
                thumbnail = value;
                if (entry.type == 4) thumbnailField = entry.position + 8;
            }
            if (entry.tag == kThumbnailLength) thumbnailLength = value;
        }
        if (size <= 4) continue;
        const std::uint64_t offset = block.u32(entry.position + 8);
        if (offset + size > blockSize) reaches.push_back({offset, size, entry.position + 8, makerNote});
    }
    if (thumbnail && thumbnailLength && std::uint64_t(*thumbnail) + *thumbnailLength > blockSize)
        reaches.push_back({*thumbnail, *thumbnailLength, thumbnailField, makerNote});
}

// --- Dead bytes ----------------------------------------------------------------
//
// A directory written anew leaves its old table, and the old values of the
// entries it changed, unused in the block. Those bytes are reclaimed: where
// they make up the end of the block (as what an earlier edit appended does)
// the new directory is written over them; elsewhere they are zeroed, so that
// no old date stays readable. Only the tables and values of the directories
// edited count, and only bytes that no entry of the edited block uses.

struct Stretch {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The stretches of the old block's directories that the new block no longer
// uses (`live` holds what it uses).
std::vector<Stretch> deadStretches(const std::vector<Occupied>& old, const std::vector<Occupied>& live)
{
    std::vector<Stretch> dead;
    for (const Occupied& stretch : old) {
        if (stretch.begin == 0 && stretch.end == 8) continue;  // the header
        if (stretch.end <= stretch.begin) continue;
        const bool used = std::any_of(live.begin(), live.end(), [&](const Occupied& other) {
            return other.begin < stretch.end && stretch.begin < other.end;
        });
        if (!used) dead.push_back({stretch.begin, stretch.end});
    }
    return dead;
}

// Where the dead end of a block of `size` bytes starts: the dead stretches
// that reach its end, with the single padding bytes between them; `size`
// when they do not reach it.
std::uint64_t deadTail(const std::vector<Stretch>& dead, std::uint64_t size)
{
    std::uint64_t from = size;
    for (bool moved = true; moved;) {
        moved = false;
        for (const Stretch& stretch : dead) {
            if (stretch.begin < from && stretch.end + 1 >= from && stretch.end <= size) {
                from = stretch.begin;
                moved = true;
            }
        }
    }
    return from < 8 ? size : from;
}

// The IFD0 and Exif directories of a block, as far as they can be read.
struct Tables {
    std::optional<Directory> ifd0;
    std::optional<Directory> exif;
};

Tables tablesOf(const Block& block)
{
    Tables tables;
    tables.ifd0 = block.directory(block.ifd0Offset());
    if (!tables.ifd0) return tables;
    if (const Entry* pointer = findEntry(*tables.ifd0, kExifPointer); pointer && (pointer->type == 4 || pointer->type == 13)
        && pointer->count == 1)
        tables.exif = block.directory(block.u32(pointer->position + 8));
    return tables;
}

std::vector<Occupied> occupiedByTables(const Block& block, const Tables& tables)
{
    return occupiedBy(block, {tables.ifd0 ? &*tables.ifd0 : nullptr, tables.exif ? &*tables.exif : nullptr});
}

// Zeroes the dead stretches of `old` below `limit` in `out`.
void zeroDead(Bytes& out, const std::vector<Stretch>& dead, std::uint64_t limit)
{
    for (const Stretch& stretch : dead) {
        const std::uint64_t end = std::min<std::uint64_t>({stretch.end, limit, out.size()});
        if (stretch.begin < end)
            std::fill(out.begin() + std::ptrdiff_t(stretch.begin), out.begin() + std::ptrdiff_t(end), std::uint8_t(0));
    }
}

// Whether a pointer of IFD0 or the Exif directory other than their values
// (the next directory, GPS, Interoperability) reaches at or past `from`.
bool pointsInto(const Block& block, const Tables& tables, std::uint64_t from)
{
    if (tables.ifd0 && tables.ifd0->next >= from) return true;
    for (const Directory* directory : {tables.ifd0 ? &*tables.ifd0 : nullptr, tables.exif ? &*tables.exif : nullptr}) {
        if (!directory) continue;
        for (const Entry& entry : directory->entries)
            if ((entry.tag == kGpsPointer || entry.tag == kInteropPointer) && block.u32(entry.position + 8) >= from)
                return true;
    }
    return false;
}

} // namespace

std::vector<Reach> reachesPastEnd(std::span<const std::uint8_t> bytes)
{
    std::vector<Reach> reaches;
    Block block(bytes);
    if (!block.readHeader()) return reaches;
    auto pointed = [&](const Directory& directory, std::uint16_t tag) -> std::optional<Directory> {
        const Entry* pointer = findEntry(directory, tag);
        if (!pointer || (pointer->type != 4 && pointer->type != 13) || pointer->count != 1) return std::nullopt;
        return block.directory(block.u32(pointer->position + 8));
    };
    // IFD0 and the directories chained behind it (IFD1 holds the thumbnail).
    std::vector<std::size_t> seen;
    std::optional<Directory> exifDirectory;
    std::optional<Directory> chained = block.directory(block.ifd0Offset());
    for (int k = 0; chained && k < 8; ++k) {
        if (std::find(seen.begin(), seen.end(), chained->offset) != seen.end()) break;
        seen.push_back(chained->offset);
        addReaches(block, bytes.size(), *chained, reaches);
        if (k == 0) {
            exifDirectory = pointed(*chained, kExifPointer);
            if (auto gps = pointed(*chained, kGpsPointer)) addReaches(block, bytes.size(), *gps, reaches);
        }
        chained = chained->next ? block.directory(chained->next) : std::nullopt;
    }
    if (!exifDirectory) return reaches;
    addReaches(block, bytes.size(), *exifDirectory, reaches);
    if (auto interop = pointed(*exifDirectory, kInteropPointer)) addReaches(block, bytes.size(), *interop, reaches);
    // The maker note: a directory at its start, or behind a signature of
    // 8 to 18 bytes, with offsets from the TIFF header.
    const Entry* note = findEntry(*exifDirectory, kMakerNote);
    if (!note) return reaches;
    const auto value = block.value(*note);
    if (!value || value->size() < 14) return reaches;
    const std::size_t start = std::size_t(value->data() - bytes.data());
    for (std::size_t skip : {0, 12, 8, 10, 14, 18}) {
        if (skip + 2 > value->size()) continue;
        const auto directory = block.directory(start + skip);
        if (!directory || !plausible(*directory)) continue;
        addReaches(block, bytes.size(), *directory, reaches, true);
        break;
    }
    return reaches;
}

bool followable(std::span<const std::uint8_t> bytes)
{
    Block block(bytes);
    if (!block.readHeader()) return false;
    const Tables tables = tablesOf(block);
    if (!tables.ifd0) return false;
    return !findEntry(*tables.ifd0, kExifPointer) || tables.exif;
}

std::optional<RawValue> ifd0Value(std::span<const std::uint8_t> bytes, std::uint16_t tag)
{
    Block block(bytes);
    if (!block.readHeader()) return std::nullopt;
    const auto ifd0 = block.directory(block.ifd0Offset());
    if (!ifd0) return std::nullopt;
    const Entry* entry = findEntry(*ifd0, tag);
    if (!entry) return std::nullopt;
    const auto value = block.value(*entry);
    if (!value) return std::nullopt;
    return RawValue{entry->type, entry->count, std::vector<std::uint8_t>(value->begin(), value->end())};
}

namespace {

// The edit of setIfd0Values on the structure `bytes`. Its result is written
// into `owned` when given (the buffer that `bytes` lies in, taken over from
// the caller: everything is read from it before its first byte changes),
// otherwise into a copy.
std::expected<std::vector<std::uint8_t>, Unsupported>
setIfd0ValuesIn(std::span<const std::uint8_t> bytes, Bytes* owned,
                const std::vector<std::pair<std::uint16_t, std::optional<RawValue>>>& values)
{
    auto unsupported = [](std::string reason) { return std::unexpected(Unsupported{std::move(reason)}); };
    Block block(bytes);
    if (!block.readHeader()) return unsupported("no TIFF header");
    const auto ifd0 = block.directory(block.ifd0Offset());
    if (!ifd0) return unsupported("IFD0 cannot be followed");
    std::uint64_t grows = 2 + 12 * std::uint64_t(ifd0->entries.size() + values.size()) + 4 + 2;
    for (const auto& [tag, value] : values)
        if (value) grows += value->bytes.size() + 1;
    if (bytes.size() + grows > std::numeric_limits<std::uint32_t>::max()) return unsupported("the file would be too large");

    // The old IFD0 table and the old values of the tags set here are dead
    // once the new IFD0 is in: at the end of the structure they are written
    // over, elsewhere zeroed (see deadStretches).
    auto isSet = [&](std::uint16_t tag) {
        return std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.first == tag; });
    };
    std::vector<Occupied> replaced{{0, ifd0->offset, ifd0->offset + 2 + 12 * std::uint64_t(ifd0->entries.size()) + 4}};
    std::vector<Occupied> kept{{0, 0, 8}};
    for (const Entry& entry : ifd0->entries) {
        const std::uint64_t size = std::uint64_t(typeSize(entry.type)) * entry.count;
        if (size <= 4 || !block.value(entry)) continue;
        const std::uint64_t at = block.u32(entry.position + 8);
        (isSet(entry.tag) ? replaced : kept).push_back({entry.position, at, at + size});
    }
    Tables tables = tablesOf(block);
    // A value or an Exif directory that runs past the end would take in the
    // bytes appended behind it (or written over a dead end) and read as
    // something it never was.
    if (const Entry* pointer = findEntry(*ifd0, kExifPointer);
        pointer && (pointer->type == 4 || pointer->type == 13) && pointer->count == 1 && !tables.exif)
        return unsupported("the Exif directory cannot be followed");
    if (runsPastEnd(block, *ifd0) || (tables.exif && runsPastEnd(block, *tables.exif)))
        return unsupported("a value runs past the end of the structure");
    tables.ifd0.reset();
    for (const Occupied& other : occupiedByTables(block, tables)) kept.push_back(other);
    // The header's pointer to IFD0 changes: a value kept there would change
    // with it.
    if (std::any_of(kept.begin(), kept.end(), [](const Occupied& o) { return o.entry != 0 && o.begin < 8 && 4 < o.end; }))
        return unsupported("a value overlaps the header");
    const std::vector<Stretch> dead = deadStretches(replaced, kept);
    std::uint64_t tail = deadTail(dead, bytes.size());
    tables.ifd0 = ifd0;
    if (tail < bytes.size() && pointsInto(block, tables, tail)) tail = bytes.size();

    // Nothing is read from `bytes` beyond this point: the buffer they lie in
    // may now change (and move, should it need more room).
    Bytes out;
    if (owned) {
        out = std::move(*owned);
        out.reserve(out.size() + std::size_t(grows));
    } else {
        out = copyWithRoom(bytes, grows);
    }
    Writer writer(std::move(out), block.little(),
                  tail < bytes.size() ? std::optional<std::size_t>(std::size_t(tail)) : std::nullopt);
    zeroDead(writer.bytes(), dead, tail);
    std::vector<std::array<std::uint8_t, 12>> entries;
    for (const Entry& entry : ifd0->entries) {
        if (!isSet(entry.tag)) entries.push_back(entry.raw);
    }
    for (const auto& [tag, value] : values) {
        if (!value) continue;
        if (typeSize(value->type) == 0 || std::uint64_t(typeSize(value->type)) * value->count != value->bytes.size())
            return unsupported("a value does not match its type and count");
        Writer scratch(Bytes(12), block.little());
        scratch.put16(0, tag);
        scratch.put16(2, value->type);
        scratch.put32(4, value->count);
        if (value->bytes.size() <= 4)
            std::copy(value->bytes.begin(), value->bytes.end(), scratch.bytes().begin() + 8);
        else
            scratch.put32(8, std::uint32_t(writer.append(value->bytes)));
        std::array<std::uint8_t, 12> raw{};
        std::copy(scratch.bytes().begin(), scratch.bytes().end(), raw.begin());
        entries.push_back(raw);
    }
    const std::size_t at = writer.appendDirectory(std::move(entries), ifd0->next);
    writer.put32(4, std::uint32_t(at));
    return std::move(writer.bytes());
}

} // namespace

std::expected<std::vector<std::uint8_t>, Unsupported>
setIfd0Values(std::span<const std::uint8_t> bytes,
              const std::vector<std::pair<std::uint16_t, std::optional<RawValue>>>& values)
{
    return setIfd0ValuesIn(bytes, nullptr, values);
}

std::expected<std::vector<std::uint8_t>, Unsupported>
setIfd0Values(std::vector<std::uint8_t>&& block,
              const std::vector<std::pair<std::uint16_t, std::optional<RawValue>>>& values)
{
    Bytes owned = std::move(block);
    const std::span<const std::uint8_t> bytes(owned);
    return setIfd0ValuesIn(bytes, &owned, values);
}

std::span<const TextField> textFields() { return kTextFields; }

namespace {

// The text fields found in `ifd0` (those of the TIFF dictionary) and in
// `exifDirectory` (those of the EXIF dictionary); either may be missing.
void readTextFieldsOf(const Block& block, const Directory* ifd0, const Directory* exifDirectory,
                      ImageProperties& properties)
{
    std::vector<TextField> fields(std::begin(kTextFields), std::end(kTextFields));
    fields.push_back(kVersionField);
    for (const TextField& field : fields) {
        const Directory* directory = field.dictionary == PropertyDictionary::exif ? exifDirectory : ifd0;
        if (!directory) continue;
        const Entry* entry = findEntry(*directory, field.tag);
        if (!entry || !isTextType(entry->type)) continue;
        const auto value = block.value(*entry);
        if (!value) continue;
        std::string text(value->begin(), value->end());
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        properties.set(field.dictionary, field.property, utf8OrLatin1(std::move(text)));
    }
}

} // namespace

bool readTextFields(std::span<const std::uint8_t> bytes, ImageProperties& properties)
{
    Block block(bytes);
    if (!block.readHeader()) return false;
    const auto ifd0 = block.directory(block.ifd0Offset());
    if (!ifd0) return false;
    std::optional<Directory> exifDirectory;
    if (const Entry* pointer = findEntry(*ifd0, kExifPointer); pointer && (pointer->type == 4 || pointer->type == 13)
        && pointer->count == 1)
        exifDirectory = block.directory(block.u32(pointer->position + 8));
    readTextFieldsOf(block, &*ifd0, exifDirectory ? &*exifDirectory : nullptr, properties);
    return true;
}

bool readExifDirectoryTextFields(std::span<const std::uint8_t> bytes, ImageProperties& properties)
{
    Block block(bytes);
    if (!block.readHeader()) return false;
    const auto directory = block.directory(block.ifd0Offset());
    if (!directory) return false;
    readTextFieldsOf(block, nullptr, &*directory, properties);
    return true;
}

namespace {

// The edit, with appends starting at `appendFrom` when given (the bytes from
// there on being dead).
std::expected<std::optional<std::vector<std::uint8_t>>, Unsupported>
editTextFieldsAt(std::span<const std::uint8_t> bytes, const PropertyChanges& changes,
                 std::optional<std::size_t> appendFrom)
{
    auto unsupported = [](std::string reason) { return std::unexpected(Unsupported{std::move(reason)}); };
    Block block(bytes);
    if (!block.readHeader()) return unsupported("no TIFF header");
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max() / 2) return unsupported("the block is too large");
    const std::uint32_t ifd0Offset = block.ifd0Offset();
    const auto ifd0 = block.directory(ifd0Offset);
    if (!ifd0) return unsupported("IFD0 cannot be followed");

    TagEdits ifd0Edits;
    TagEdits exifEdits;
    std::vector<TextField> fields(std::begin(kTextFields), std::end(kTextFields));
    fields.push_back(kVersionField);
    for (const TextField& field : fields) {
        const auto dictionary = changes.find(field.dictionary);
        if (dictionary == changes.end()) continue;
        const auto change = dictionary->second.find(field.property);
        if (change == dictionary->second.end()) continue;
        std::optional<std::string> text;
        if (change->second) {
            if (const auto* single = std::get_if<std::string>(&*change->second))
                text = *single;
            else if (const auto& list = std::get<std::vector<std::string>>(*change->second); !list.empty())
                text = list.front();
            else
                text = std::string();
            if (text->find('\0') != std::string::npos) return unsupported("a text holds a NUL");
        }
        (field.dictionary == PropertyDictionary::exif ? exifEdits : ifd0Edits).emplace_back(field.tag, std::move(text));
    }

    std::optional<Directory> exifDirectory;
    const Entry* exifPointer = findEntry(*ifd0, kExifPointer);
    if (exifPointer) {
        if ((exifPointer->type != 4 && exifPointer->type != 13) || exifPointer->count != 1)
            return unsupported("the Exif pointer is malformed");
        exifDirectory = block.directory(block.u32(exifPointer->position + 8));
        if (!exifDirectory) return unsupported("the Exif directory cannot be followed");
    }

    // Removing a tag that is not there changes nothing; it must not make the
    // directory be written anew.
    // Nor does setting a tag to the text it holds (a restore sets every tag).
    auto noChange = [&](const std::optional<Directory>& directory, const auto& edit) {
        const Entry* entry = directory ? findEntry(*directory, edit.first) : nullptr;
        if (!edit.second) return entry == nullptr;
        // A tag kept twice is still changed: the copies go.
        if (!entry || std::count_if(directory->entries.begin(), directory->entries.end(),
                                    [&](const Entry& e) { return e.tag == edit.first; }) != 1)
            return false;
        const auto value = block.value(*entry);
        if (!value) return false;
        std::string stored(value->begin(), value->end());
        if (edit.first == kExifVersion) return entry->type == kUndefined && stored == *edit.second;
        return entry->type == kAscii && stored == *edit.second + std::string(1, '\0');
    };
    const std::optional<Directory> ifd0Copy = ifd0;
    std::erase_if(ifd0Edits, [&](const auto& edit) { return noChange(ifd0Copy, edit); });
    std::erase_if(exifEdits, [&](const auto& edit) { return noChange(exifDirectory, edit); });

    // Room for the appended directories and texts: two tables, each entry's
    // text and word padding.
    std::uint64_t room = 2 * (2 + 12 * std::uint64_t(ifd0->entries.size() + ifd0Edits.size() + 1) + 4 + 2)
        + (exifDirectory ? 12 * std::uint64_t(exifDirectory->entries.size() + exifEdits.size()) : 0);
    for (const TagEdits* edits : {&ifd0Edits, &exifEdits})
        for (const auto& [tag, text] : *edits)
            if (text) room += text->size() + 2 + 12;
    Writer writer(copyWithRoom(bytes, room), block.little(), appendFrom);
    const auto occupied = occupiedBy(block, {&*ifd0, exifDirectory ? &*exifDirectory : nullptr});
    // The editor rewrites pointers and counts in the header and the tables: a
    // value kept there would change with them.
    std::vector<Occupied> structures;
    std::copy_if(occupied.begin(), occupied.end(), std::back_inserter(structures), [](const Occupied& o) { return o.entry == 0; });
    for (const Occupied& value : occupied)
        for (const Occupied& structure : structures)
            if (value.entry != 0 && value.begin < structure.end && structure.begin < value.end)
                return unsupported("a value overlaps the header or a directory");
    const bool exifInPlace =
        exifEdits.empty() || (exifDirectory && editInPlace(*exifDirectory, exifEdits, writer, occupied));
    std::optional<std::uint32_t> newExifOffset;
    if (!exifInPlace) {
        const bool setsSomething = std::any_of(exifEdits.begin(), exifEdits.end(), [](const auto& e) { return bool(e.second); });
        if (exifDirectory) {
            newExifOffset = std::uint32_t(writer.appendDirectory(editedEntries(*exifDirectory, exifEdits, writer),
                                                                 exifDirectory->next));
        } else if (setsSomething) {
            newExifOffset = std::uint32_t(writer.appendDirectory(editedEntries(Directory{}, exifEdits, writer), 0));
        }
    }

    // IFD0: in place when its own edits fit and the Exif pointer stays where
    // it is (or only its value changes); otherwise written anew.
    if (newExifOffset && exifPointer && ifd0Edits.empty()) {
        writer.put32(exifPointer->position + 8, *newExifOffset);
    } else if (!ifd0Edits.empty() || newExifOffset) {
        bool done = false;
        if (!newExifOffset || exifPointer) {
            if (editInPlace(*ifd0, ifd0Edits, writer, occupied)) {
                if (newExifOffset) writer.put32(exifPointer->position + 8, *newExifOffset);
                done = true;
            }
        }
        if (!done) {
            auto entries = editedEntries(*ifd0, ifd0Edits, writer);
            if (newExifOffset) {
                std::erase_if(entries, [&](const auto& raw) {
                    return (block.little() ? std::uint16_t(raw[0] | (raw[1] << 8)) : std::uint16_t((raw[0] << 8) | raw[1]))
                        == kExifPointer;
                });
                std::array<std::uint8_t, 12> pointer{};
                Writer scratch(Bytes(12), block.little());
                scratch.put16(0, kExifPointer);
                scratch.put16(2, 4);
                scratch.put32(4, 1);
                scratch.put32(8, *newExifOffset);
                std::copy(scratch.bytes().begin(), scratch.bytes().end(), pointer.begin());
                entries.push_back(pointer);
            }
            const std::size_t at = writer.appendDirectory(std::move(entries), ifd0->next);
            writer.put32(4, std::uint32_t(at));
        }
    }

    // A removal may leave nothing but pointers. A block whose pointers all
    // reach directories that hold nothing is no block any more (nothing, as
    // the general writer gives); one whose other directories hold values
    // is beyond this editor.
    const bool removes = std::any_of(ifd0Edits.begin(), ifd0Edits.end(), [](const auto& e) { return !e.second; })
        || std::any_of(exifEdits.begin(), exifEdits.end(), [](const auto& e) { return !e.second; });
    if (removes) {
        Block result(writer.bytes());
        const auto newIfd0 = result.readHeader() ? result.directory(result.ifd0Offset()) : std::nullopt;
        if (!newIfd0) return unsupported("the edited block cannot be read back");
        const bool ifd0HasValues = std::any_of(newIfd0->entries.begin(), newIfd0->entries.end(),
                                               [](const Entry& e) { return !isPointer(e.tag); });
        bool exifHasValues = false;
        if (const Entry* pointer = findEntry(*newIfd0, kExifPointer)) {
            const auto directory = result.directory(result.u32(pointer->position + 8));
            exifHasValues = directory && std::any_of(directory->entries.begin(), directory->entries.end(),
                                                     [](const Entry& e) { return !isPointer(e.tag); });
        }
        if (!ifd0HasValues && !exifHasValues) {
            if (MetadataRemoval::holdsNoExifValues(writer.bytes())) return std::optional<std::vector<std::uint8_t>>();
            return unsupported("only pointers would be left");
        }
    }
    if (writer.bytes().size() > std::numeric_limits<std::uint32_t>::max()) return unsupported("the block is too large");
    // A value that runs past the end of the block would take in the bytes
    // appended behind it and read as something it never was: such a block
    // is only edited in place.
    if (writer.bytes().size() > bytes.size()
        && (runsPastEnd(block, *ifd0) || (exifDirectory && runsPastEnd(block, *exifDirectory))))
        return unsupported("a value runs past the end of the block");
    return std::optional<Bytes>(std::move(writer.bytes()));
}

} // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, Unsupported>
editTextFields(std::span<const std::uint8_t> bytes, const PropertyChanges& changes)
{
    auto edited = editTextFieldsAt(bytes, changes, std::nullopt);
    if (!edited || !*edited) return edited;
    Block old(bytes);
    if (!old.readHeader()) return edited;
    const Tables oldTables = tablesOf(old);
    if (!oldTables.ifd0) return edited;
    const std::vector<Occupied> before = occupiedByTables(old, oldTables);
    auto deadIn = [&](const Bytes& result) -> std::optional<std::vector<Stretch>> {
        Block block(result);
        if (!block.readHeader()) return std::nullopt;
        const Tables tables = tablesOf(block);
        if (!tables.ifd0 || (oldTables.exif && !tables.exif)) return std::nullopt;
        const std::vector<Occupied> live = occupiedByTables(block, tables);
        if (std::any_of(live.begin(), live.end(), [&](const Occupied& o) { return o.end > result.size(); }))
            return std::nullopt;
        return deadStretches(before, live);
    };
    const std::optional<std::vector<Stretch>> dead = deadIn(**edited);
    if (!dead || dead->empty()) return edited;
    // The new directories go over a dead end of the block.
    std::uint64_t limit = bytes.size();
    const std::uint64_t tail = deadTail(*dead, bytes.size());
    if (tail < bytes.size() && !pointsInto(old, oldTables, tail) && !runsPastEnd(old, *oldTables.ifd0)
        && !(oldTables.exif && runsPastEnd(old, *oldTables.exif))) {
        auto again = editTextFieldsAt(bytes, changes, std::size_t(tail));
        if (again && *again) {
            if (const std::optional<std::vector<Stretch>> deadAgain = deadIn(**again)) {
                edited = std::move(again);
                limit = tail;
            }
        }
    }
    if (const std::optional<std::vector<Stretch>> deadNow = deadIn(**edited)) zeroDead(**edited, *deadNow, limit);
    return edited;
}

std::vector<std::uint8_t> withoutDeadEnd(std::span<const std::uint8_t> original, std::vector<std::uint8_t> edited)
{
    const std::uint64_t size = original.size();
    if (edited.size() < size) return edited;
    Block old(original);
    if (!old.readHeader()) return edited;
    const Tables oldTables = tablesOf(old);
    if (!oldTables.ifd0) return edited;
    Block now(edited);
    if (!now.readHeader() || now.little() != old.little()) return edited;
    const Tables nowTables = tablesOf(now);
    if (!nowTables.ifd0 || (oldTables.exif && !nowTables.exif)) return edited;
    const std::vector<Occupied> live = occupiedByTables(now, nowTables);
    const std::vector<Stretch> dead = deadStretches(occupiedByTables(old, oldTables), live);
    if (dead.empty()) return edited;
    std::uint64_t tail = deadTail(dead, size);
    // Values stay on even offsets; a file of odd size whose end is not dead
    // (its tail is its size) has nothing to move.
    if (tail % 2 && tail < size) ++tail;
    const std::uint64_t shift = size - tail;
    // Every pointer of the new tables that reaches the dead end, other than
    // into what was appended, would be left dangling: nothing is moved then.
    Writer writer(std::move(edited), now.little());
    bool movable = shift > 0 && !pointsInto(now, nowTables, tail);
    std::vector<std::size_t> fields;  // positions of the pointers to move
    auto reaching = [&](std::uint64_t target, std::size_t field) {
        if (target >= size) fields.push_back(field);
        else if (target >= tail) movable = false;
    };
    const std::uint32_t ifd0At = now.ifd0Offset();
    reaching(ifd0At, 4);
    for (const Directory* directory : {&*nowTables.ifd0, nowTables.exif ? &*nowTables.exif : nullptr}) {
        if (!directory) continue;
        if (directory->offset >= tail && directory->offset < size) movable = false;
        for (const Entry& entry : directory->entries) {
            const std::uint64_t bytes = std::uint64_t(typeSize(entry.type)) * entry.count;
            if (bytes > 4 || entry.tag == kExifPointer) reaching(now.u32(entry.position + 8), entry.position + 8);
        }
    }
    if (movable) {
        for (std::size_t field : fields) {
            // A field inside the appended bytes moves with them.
            writer.put32(field, std::uint32_t(writer.get32(field) - shift));
        }
        Bytes& bytes = writer.bytes();
        // Fields were fixed in place first; now the appended bytes move.
        bytes.erase(bytes.begin() + std::ptrdiff_t(tail), bytes.begin() + std::ptrdiff_t(size));
    }
    zeroDead(writer.bytes(), dead, movable ? tail : size);
    return std::move(writer.bytes());
}


namespace {

// --- Packing the end of a TIFF file ------------------------------------------
//
// A whole TIFF file written by the editors above keeps every byte in place
// and appends what changed, so dead tables and values pile up at its end and
// in the old places of IFD0. Where the end of the file holds nothing but
// IFD0 and the Exif directory, their values and such dead bytes, it is laid
// out anew. Only the header, IFD0 and the Exif directory point at what is
// moved, and those pointers move with it; everything that any other pointer
// reaches stays below the packed end.

constexpr std::uint16_t kNewSubfileType = 0x00fe;
constexpr std::uint16_t kSubfileType = 0x00ff;
constexpr std::uint16_t kImageWidth = 0x0100;
constexpr std::uint16_t kImageLength = 0x0101;
constexpr std::uint16_t kStripOffsets = 0x0111;
constexpr std::uint16_t kRowsPerStrip = 0x0116;
constexpr std::uint16_t kStripByteCounts = 0x0117;
constexpr std::uint16_t kFreeOffsets = 0x0120;
constexpr std::uint16_t kFreeByteCounts = 0x0121;
constexpr std::uint16_t kTileWidth = 0x0142;
constexpr std::uint16_t kTileLength = 0x0143;
constexpr std::uint16_t kTileOffsets = 0x0144;
constexpr std::uint16_t kTileByteCounts = 0x0145;
constexpr std::uint16_t kSubIfds = 0x014a;
constexpr std::uint16_t kDngPrivateData = 0xc634;

// Pointers to data (strips, tiles, free space, a thumbnail) and the tags that
// give the sizes of what they reach.
constexpr std::pair<std::uint16_t, std::uint16_t> kDataPointers[] = {
    {kStripOffsets, kStripByteCounts},
    {kTileOffsets, kTileByteCounts},
    {kFreeOffsets, kFreeByteCounts},
    {kThumbnailOffset, kThumbnailLength},
};

// Whether a whole-number tag is a pointer to a directory.
bool pointsToDirectory(const Entry& entry)
{
    return entry.tag == kSubIfds || entry.tag == kExifPointer || entry.tag == kGpsPointer
        || entry.tag == kInteropPointer || entry.type == 13;
}

// Whether a whole-number tag is known to hold a size, a count or a
// dimension, never an offset. Any other LONG value may be an offset that a
// private tag keeps, and is taken for one.
bool holdsNoOffset(std::uint16_t tag)
{
    switch (tag) {
    case kNewSubfileType: case kSubfileType: case kImageWidth: case kImageLength: case kRowsPerStrip:
    case kStripByteCounts: case kFreeByteCounts: case kTileWidth: case kTileLength: case kTileByteCounts:
    case kThumbnailLength:
    case 0xa002: case 0xa003:                                  // PixelXDimension, PixelYDimension
    case 0x8831: case 0x8832: case 0x8833: case 0x8834: case 0x8835:  // sensitivities
        return true;
    default:
        return false;
    }
}

bool isDataPointer(std::uint16_t tag)
{
    return std::any_of(std::begin(kDataPointers), std::end(kDataPointers), [&](const auto& p) { return p.first == tag; });
}

// Values that may hold offsets of their own (maker notes, DNG private
// data): they never move.
bool keptInPlace(const Entry& entry) { return entry.tag == kMakerNote || entry.tag == kDngPrivateData; }

// The numbers of a SHORT, LONG, SLONG or IFD value; nothing for other types
// or a value that cannot be read.
std::optional<std::vector<std::uint64_t>> numbersOf(const Block& block, std::size_t size, const Entry& entry)
{
    if (entry.type != 3 && entry.type != 4 && entry.type != 9 && entry.type != 13) return std::nullopt;
    const std::uint64_t bytes = std::uint64_t(typeSize(entry.type)) * entry.count;
    const std::uint64_t at = bytes <= 4 ? entry.position + 8 : block.u32(entry.position + 8);
    if (at > size || bytes > size - at) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    numbers.reserve(entry.count);
    for (std::uint32_t i = 0; i < entry.count; ++i) {
        const std::size_t place = std::size_t(at + std::uint64_t(i) * typeSize(entry.type));
        numbers.push_back(entry.type == 3 ? block.u16(place) : block.u32(place));
    }
    return numbers;
}

// What the pointers of the file other than those of IFD0 and the Exif
// directory to their own values reach: the data and child directories of
// IFD0 and the Exif directory, every directory chained behind IFD0 or below
// it (SubIFDs, GPS, Interoperability) with its values and data, and the
// places that unknown LONG tags name. A reach whose size cannot be told
// runs to the end of the file.
class ForeignReaches {
public:
    ForeignReaches(const Block& block, std::size_t size) : block_(block), size_(size) {}

    const std::vector<Stretch>& stretches() const { return stretches_; }

    // The reaches of one of the two directories whose values may move
    // (`own`), or of any other directory.
    void add(const Directory& directory, bool own, bool isIfd0)
    {
        for (const auto& [offsetsTag, countsTag] : kDataPointers) {
            const Entry* offsets = findEntry(directory, offsetsTag);
            if (!offsets) continue;
            const Entry* counts = findEntry(directory, countsTag);
            const auto at = numbersOf(block_, size_, *offsets);
            const auto sizes = counts ? numbersOf(block_, size_, *counts) : std::nullopt;
            if (!at) {
                reachToEnd(0);
                continue;
            }
            for (std::size_t i = 0; i < at->size(); ++i) {
                if (sizes && sizes->size() == at->size())
                    reach((*at)[i], (*sizes)[i]);
                else
                    reachToEnd((*at)[i]);
            }
        }
        for (const Entry& entry : directory.entries) {
            const std::uint64_t bytes = std::uint64_t(typeSize(entry.type)) * entry.count;
            if (typeSize(entry.type) == 0) {
                // Of unknown size: whatever its field names may be in use.
                reachToEnd(block_.u32(entry.position + 8));
                continue;
            }
            if (bytes > 4 && (!own || keptInPlace(entry))) reach(block_.u32(entry.position + 8), bytes);
            if (isDataPointer(entry.tag) || holdsNoOffset(entry.tag)) continue;
            if (entry.tag == kExifPointer && own && isIfd0) continue;  // the Exif directory is one of the two
            const auto numbers = numbersOf(block_, size_, entry);
            if (!numbers) continue;
            if (entry.type != 3 && pointsToDirectory(entry)) {
                for (std::uint64_t offset : *numbers) pending_.push_back(offset);
            } else if (entry.type != 3) {
                for (std::uint64_t offset : *numbers) reach(offset, 1);
            }
        }
        if (directory.next != 0) pending_.push_back(directory.next);
    }

    // Follows the directories found so far, and those they point to.
    void followDirectories()
    {
        constexpr std::size_t kMaxDirectories = 4096;
        while (!pending_.empty()) {
            const std::uint64_t offset = pending_.back();
            pending_.pop_back();
            if (offset == 0 || offset >= size_) continue;
            if (std::find(seen_.begin(), seen_.end(), offset) != seen_.end()) continue;
            seen_.push_back(offset);
            const std::optional<Directory> directory = block_.directory(offset);
            if (!directory || seen_.size() > kMaxDirectories) {
                reachToEnd(offset);
                continue;
            }
            reach(offset, 2 + 12 * std::uint64_t(directory->entries.size()) + 4);
            add(*directory, false, false);
        }
    }

private:
    void reach(std::uint64_t offset, std::uint64_t bytes)
    {
        if (offset >= size_) return;
        stretches_.push_back({offset, offset + std::min<std::uint64_t>(std::max<std::uint64_t>(bytes, 1), size_ - offset)});
    }
    void reachToEnd(std::uint64_t offset)
    {
        if (offset < size_) stretches_.push_back({offset, size_});
    }

    const Block& block_;
    std::size_t size_;
    std::vector<Stretch> stretches_;
    std::vector<std::uint64_t> pending_;
    std::vector<std::uint64_t> seen_;
};

// One table or value that the packing moves: where it stands and which
// entry points at it (none for a table).
struct Piece {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t to = 0;  // where it goes
};

} // namespace

std::vector<std::uint8_t> withPackedTail(std::span<const std::uint8_t> before, std::vector<std::uint8_t> edited)
{
    const std::uint64_t size = edited.size();
    Block now(edited);
    if (!now.readHeader() || size > std::numeric_limits<std::uint32_t>::max()) return edited;
    const Tables tables = tablesOf(now);
    if (!tables.ifd0) return edited;
    const Directory& ifd0 = *tables.ifd0;
    const Entry* exifPointer = findEntry(ifd0, kExifPointer);
    if (exifPointer && !tables.exif) return edited;
    const Directory* exif = tables.exif ? &*tables.exif : nullptr;

    // The tables and values that may move: IFD0's and the Exif directory's,
    // each wholly inside the file and apart from every other (a value shared
    // by two entries counts once).
    // The values that stay in place count against the others' overlaps.
    std::vector<Piece> pieces;
    std::vector<Piece> all;
    auto tableOf = [](const Directory& d) {
        return Piece{d.offset, d.offset + 2 + 12 * std::uint64_t(d.entries.size()) + 4, 0};
    };
    pieces.push_back(tableOf(ifd0));
    if (exif) pieces.push_back(tableOf(*exif));
    for (const Directory* directory : {&ifd0, exif}) {
        if (!directory) continue;
        for (const Entry& entry : directory->entries) {
            const std::uint64_t bytes = std::uint64_t(typeSize(entry.type)) * entry.count;
            if (typeSize(entry.type) == 0) return edited;
            if (bytes <= 4) continue;
            const std::uint64_t at = now.u32(entry.position + 8);
            (keptInPlace(entry) ? all : pieces).push_back({at, at + bytes, 0});
        }
    }
    all.insert(all.end(), pieces.begin(), pieces.end());
    auto byPlace = [](const Piece& a, const Piece& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; };
    auto samePlace = [](const Piece& a, const Piece& b) { return a.begin == b.begin && a.end == b.end; };
    std::sort(all.begin(), all.end(), byPlace);
    all.erase(std::unique(all.begin(), all.end(), samePlace), all.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].begin < 8 || all[i].end > size) return edited;
        if (i > 0 && all[i].begin < all[i - 1].end) return edited;
    }
    std::vector<Piece> sorted = pieces;
    std::sort(sorted.begin(), sorted.end(), byPlace);
    sorted.erase(std::unique(sorted.begin(), sorted.end(), samePlace), sorted.end());

    // What else the packed end may take in: the bytes of the tables and
    // values of `before` (the edits wrote nothing but IFD0 and Exif
    // directories and their values there, and a byte of them that another
    // pointer still reaches stays below the packed end), and what the edits
    // appended.
    std::vector<Stretch> spare;
    Block old(before);
    if (old.readHeader() && old.little() == now.little()) {
        const Tables oldTables = tablesOf(old);
        if (oldTables.ifd0)
            for (const Occupied& stretch : occupiedByTables(old, oldTables))
                if (stretch.begin >= 8 && stretch.begin < size && stretch.end > stretch.begin)
                    spare.push_back({stretch.begin, std::min<std::uint64_t>(stretch.end, size)});
    }
    if (size > before.size()) spare.push_back({before.size(), size});

    // Nothing that another pointer reaches may lie in the packed end.
    ForeignReaches foreign(now, std::size_t(size));
    foreign.add(ifd0, true, true);
    if (exif) foreign.add(*exif, true, false);
    foreign.followDirectories();
    std::uint64_t wall = 8;
    for (const Stretch& reached : foreign.stretches()) wall = std::max(wall, reached.end);
    // Zero bytes past everything that another pointer reaches are the holes
    // that earlier edits left where they zeroed a table or value they moved
    // (a hole between two directories that were appended one after the
    // other): the packed end takes them in, so that edit after edit does not
    // pile up holes at the end of the block.
    for (std::uint64_t at = wall; at < size;) {
        if (edited[std::size_t(at)] != 0) {
            ++at;
            continue;
        }
        const std::uint64_t begin = at;
        while (at < size && edited[std::size_t(at)] == 0) ++at;
        spare.push_back({begin, at});
    }

    // The packed end: the pieces and spare stretches that reach the end of
    // the file, single padding bytes between them allowed.
    std::uint64_t from = size;
    for (bool moved = true; moved;) {
        moved = false;
        auto extend = [&](std::uint64_t begin, std::uint64_t end) {
            if (begin < from && begin >= wall && end + 1 >= from) {
                from = begin;
                moved = true;
            }
        };
        for (const Piece& piece : sorted) extend(piece.begin, piece.end);
        for (const Stretch& stretch : spare) extend(stretch.begin, stretch.end);
    }
    if (from >= size) return edited;
    for (const Piece& piece : sorted)
        if (piece.begin < from && piece.end > from) return edited;

    // The new places: IFD0's table, its values, the Exif directory's table,
    // its values, each on an even offset.
    std::vector<Piece> moving;
    auto place = [&](std::uint64_t begin, std::uint64_t end) {
        if (begin < from) return;
        if (std::any_of(moving.begin(), moving.end(), [&](const Piece& p) { return p.begin == begin && p.end == end; }))
            return;
        moving.push_back({begin, end, 0});
    };
    auto valuesOf = [&](const Directory& directory) {
        std::vector<Piece> values;
        for (const Entry& entry : directory.entries) {
            const std::uint64_t bytes = std::uint64_t(typeSize(entry.type)) * entry.count;
            if (bytes <= 4 || keptInPlace(entry)) continue;
            const std::uint64_t at = now.u32(entry.position + 8);
            values.push_back({at, at + bytes, 0});
        }
        std::sort(values.begin(), values.end(), [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
        return values;
    };
    place(pieces[0].begin, pieces[0].end);
    for (const Piece& value : valuesOf(ifd0)) place(value.begin, value.end);
    if (exif) {
        place(pieces[1].begin, pieces[1].end);
        for (const Piece& value : valuesOf(*exif)) place(value.begin, value.end);
    }
    std::uint64_t end = from;
    for (Piece& piece : moving) {
        end += end % 2;
        piece.to = end;
        end += piece.end - piece.begin;
    }
    if (end > size) return edited;
    auto newPlace = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
        for (const Piece& piece : moving)
            if (piece.begin == at) return piece.to;
        return std::nullopt;
    };

    const Bytes tail(edited.begin() + std::ptrdiff_t(from), edited.end());
    const std::size_t ifd0At = std::size_t(newPlace(ifd0.offset).value_or(ifd0.offset));
    const std::size_t exifAt = exif ? std::size_t(newPlace(exif->offset).value_or(exif->offset)) : 0;
    Writer writer(std::move(edited), now.little());
    Bytes& bytes = writer.bytes();
    bytes.resize(std::size_t(end));
    std::fill(bytes.begin() + std::ptrdiff_t(from), bytes.end(), std::uint8_t(0));
    for (const Piece& piece : moving)
        std::copy(tail.begin() + std::ptrdiff_t(piece.begin - from), tail.begin() + std::ptrdiff_t(piece.end - from),
                  bytes.begin() + std::ptrdiff_t(piece.to));
    // The pointers to what moved, in the tables where they now stand; the
    // fields below the packed end are noted, to be put back should the
    // packed file not read as it did.
    std::vector<std::pair<std::size_t, std::uint32_t>> fieldsBelow;
    auto repointField = [&](std::size_t field, std::uint32_t to) {
        if (field < from) fieldsBelow.emplace_back(field, writer.get32(field));
        writer.put32(field, to);
    };
    repointField(4, std::uint32_t(ifd0At));
    // The old value fields, from the entries as read (the bytes where they
    // stood may now hold other pieces).
    const bool little = now.little();
    auto fieldOf = [little](const Entry& entry) { return read32(entry.raw.data() + 8, little); };
    auto repoint = [&](const Directory& directory, std::size_t at) {
        for (std::size_t i = 0; i < directory.entries.size(); ++i) {
            const Entry& entry = directory.entries[i];
            const std::size_t field = at + 2 + 12 * i + 8;
            const std::uint64_t bytesOfValue = std::uint64_t(typeSize(entry.type)) * entry.count;
            if (&directory == &ifd0 && entry.tag == kExifPointer && exif) {
                repointField(field, std::uint32_t(exifAt));
            } else if (bytesOfValue > 4 && !keptInPlace(entry)) {
                if (const auto to = newPlace(fieldOf(entry))) repointField(field, std::uint32_t(*to));
            }
        }
    };
    repoint(ifd0, ifd0At);
    if (exif) repoint(*exif, exifAt);

    // The packed file must read as the file did: the same entries with the
    // same values. Otherwise the file is put back as it was. A value's old
    // bytes are in the entry, in the copy of the tail, or below the tail,
    // where only the pointer fields of the tables changed.
    auto oldValue = [&](const Entry& entry) -> std::span<const std::uint8_t> {
        const std::uint64_t n = std::uint64_t(typeSize(entry.type)) * entry.count;
        if (n <= 4) return std::span<const std::uint8_t>(entry.raw.data() + 8, std::size_t(n));
        const std::uint64_t at = fieldOf(entry);
        if (at >= from) return std::span<const std::uint8_t>(tail).subspan(std::size_t(at - from), std::size_t(n));
        return std::span<const std::uint8_t>(bytes).subspan(std::size_t(at), std::size_t(n));
    };
    auto samePacked = [&]() {
        Block packed(bytes);
        if (!packed.readHeader()) return false;
        const Tables after = tablesOf(packed);
        if (!after.ifd0 || (exif && !after.exif)) return false;
        for (const auto& [read, reread] : {std::pair{&ifd0, after.ifd0 ? &*after.ifd0 : nullptr},
                                          std::pair{exif, after.exif ? &*after.exif : nullptr}}) {
            if (!read) continue;
            if (!reread || reread->entries.size() != read->entries.size() || reread->next != read->next) return false;
            for (std::size_t i = 0; i < read->entries.size(); ++i) {
                const Entry& a = read->entries[i];
                const Entry& b = reread->entries[i];
                if (a.tag != b.tag || a.type != b.type || a.count != b.count) return false;
                if (a.tag == kExifPointer && read == &ifd0) continue;
                const auto value = packed.value(b);
                const std::span<const std::uint8_t> old = oldValue(a);
                if (!value || !std::equal(value->begin(), value->end(), old.begin(), old.end())) return false;
            }
        }
        return true;
    };
    if (!samePacked()) {
        bytes.resize(std::size_t(size));
        std::copy(tail.begin(), tail.end(), bytes.begin() + std::ptrdiff_t(from));
        for (auto it = fieldsBelow.rbegin(); it != fieldsBelow.rend(); ++it) writer.put32(it->first, it->second);
    }
    return std::move(writer.bytes());
}

} // namespace qm::exif
