/*
 * Reads the item map of a HEIF file and replaces or removes the Exif and XMP items in it.
 * parseHeif lists the top-level boxes, readMeta merges the `iinf` and `iloc` entries into items,
 * and the item readers gather data extent by extent. readPrimaryMetadata uses the same readMeta
 * but fetches ranges through a callback. An edit parses first, rebuilds the changed children of
 * `meta`, lays them out, moves stored offsets with the data they point at, then parses its own
 * output to check it. The editing steps keep pointers into the parsed HeifFile, which must outlive
 * them.
 */
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/Bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace qm::HeifItems {

// Decodes one box header from `head`, the box's first bytes, and checks its size against `end`.
// The caller keeps offset <= end, or the subtractions would wrap. A fault carries the box as far
// as it was filled in, so that callers can name its type and size. A box that is returned has
// headerSize <= size <= end - offset, so a loop that adds up sizes moves forward and cannot pass
// `end`.
std::expected<Box, BoxFault> readBoxHeader(std::span<const uint8_t> head, uint64_t offset, uint64_t end,
                                           bool sizeToEndAllowed)
{
    Box box;
    box.offset = offset;
    // Without eight bytes there is no size and type to read; the type in this fault is still
    // empty.
    if (head.size() < 8) return std::unexpected(BoxFault{BoxFault::Kind::cutOff, box});
    const uint32_t size32 = readBig32(head.data());
    box.type.assign(reinterpret_cast<const char*>(head.data() + 4), 4);
    // A 32-bit size of 1 announces a 64-bit size behind the type, 0 means that the box runs to
    // `end`, and any other value is the size of the whole box, header included.
    if (size32 == 1) {
        if (head.size() < 16) return std::unexpected(BoxFault{BoxFault::Kind::largeSizeCutOff, box});
        box.size = readBigN(head.data() + 8, 8);
        box.headerSize = 16;
        box.largeSize = true;
    } else if (size32 == 0) {
        if (!sizeToEndAllowed) return std::unexpected(BoxFault{BoxFault::Kind::sizeZero, box});
        box.size = end - offset;
        box.sizeToEnd = true;
    } else {
        box.size = size32;
    }
    // A `uuid` box has a 16-byte extended type behind the ordinary header. Counted as header, it
    // stays out of the payload; with a 64-bit size the header becomes 16 + 16 = 32 bytes.
    if (box.type == "uuid") box.headerSize += 16;
    if (box.size < box.headerSize) return std::unexpected(BoxFault{BoxFault::Kind::belowHeader, box});
    if (box.size > end - offset) return std::unexpected(BoxFault{BoxFault::Kind::pastEnd, box});
    return box;
}

namespace {

using Bytes = std::vector<uint8_t>;
// What reading gives: a value or a ReadError (malformed unless said).
template <class T>
using Result = std::expected<T, ReadError>;

// These helpers wrap an error so that one return statement serves every Result type:
// std::unexpected converts to any std::expected with the same error type.
std::unexpected<ReadError> fail(std::string message) { return std::unexpected(ReadError::malformed(std::move(message))); }
std::unexpected<ReadError> fail(ReadError error) { return std::unexpected(std::move(error)); }
// A part over one of the reading limits.
std::unexpected<ReadError> tooLarge(std::string message) { return std::unexpected(ReadError::tooLarge(std::move(message))); }
// For a read callback that failed, as opposed to bytes that were read and do not add up, which are
// malformed.
std::unexpected<ReadError> unreadable(std::string message)
{
    return std::unexpected(ReadError{ReadError::Code::unreadable, std::move(message)});
}

// What the editor's own checks give: a value or the reason of a refusal.
template <class T>
using Check = std::expected<T, std::string>;

// Carries just a reason. The callers add the code: unsupported when a file is refused, internal
// when the editor's own output fails a check.
std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

// Box types come from the file; keep messages readable whatever they hold.
std::string printable(const std::string& type)
{
    std::string out;
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. Either way they become '?', and the text keeps its length.
    for (char c : type) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return "'" + out + "'";
}

// The most extents all items together may have. Real files have a few per
// item; the limit keeps a table of empty extents from growing without end.
constexpr uint64_t kMaxExtents = 1u << 20;

// Reads big-endian fields from [begin, end) of the bytes. A read past the
// end reads nothing, sets `failed` and leaves the cursor at the end, so a
// structure can be read field by field and checked once.
class Cursor {
public:
    // begin <= end <= bytes.size() is the caller's promise.
    Cursor(std::span<const uint8_t> bytes, uint64_t begin, uint64_t end)
        : bytes_(bytes), pos_(begin), end_(end) {}

    // pos_ does not pass end_, so end_ - pos_ cannot wrap, and comparing that with the count
    // avoids the overflow that pos_ + count could have. A count of 0 leaves the cursor in place,
    // which readLocations relies on for fields that the box declares to be absent.
    uint64_t read(unsigned count)
    {
        if (failed_ || count > 8 || end_ - pos_ < count) return stop();
        const uint64_t value = readBigN(bytes_.data() + pos_, count);
        pos_ += count;
        return value;
    }
    uint8_t u8() { return uint8_t(read(1)); }
    uint16_t u16() { return uint16_t(read(2)); }
    uint32_t u24() { return uint32_t(read(3)); }
    uint32_t u32() { return uint32_t(read(4)); }
    uint64_t u64() { return read(8); }
    // Keeps the bytes in file order as text. The length is given to the string, so a type with
    // zero bytes in it still has four characters; on failure the text is empty.
    std::string fourcc()
    {
        if (failed_ || end_ - pos_ < 4) {
            stop();
            return {};
        }
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), 4);
        pos_ += 4;
        return s;
    }
    // A text ended by a zero byte; one that runs to the end without it is
    // taken as it is (some writers leave the last terminator out).
    std::string cstring()
    {
        if (failed_) return {};
        // The search stops at end_ as well. A terminated text leaves the cursor behind its zero
        // byte, an unterminated one leaves it at end_. At the end of the range the result is an
        // empty text, and failed_ is not set.
        uint64_t stopAt = pos_;
        while (stopAt < end_ && bytes_[stopAt] != 0) ++stopAt;
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), stopAt - pos_);
        pos_ = stopAt < end_ ? stopAt + 1 : end_;
        return s;
    }
    uint64_t position() const { return pos_; }
    uint64_t remaining() const { return end_ - pos_; }
    bool failed() const { return failed_; }

private:
    // Failure sticks: from here on remaining() is 0 and numbers read as 0, so loops that test
    // failed() or remaining() come to an end, and one check after a run of reads covers them all.
    uint64_t stop()
    {
        failed_ = true;
        pos_ = end_;
        return 0;
    }
    // A view and not a copy, so the bytes must outlive the cursor.
    std::span<const uint8_t> bytes_;
    uint64_t pos_;
    uint64_t end_;
    bool failed_ = false;
};

// Gives false and leaves `sum` alone when a + b would pass the largest 64-bit value. The operands
// come from the file, and a wrapped sum would look like a small offset that lies inside the
// container.
bool addWithoutOverflow(uint64_t a, uint64_t b, uint64_t& sum)
{
    if (a > std::numeric_limits<uint64_t>::max() - b) return false;
    sum = a + b;
    return true;
}

// Tells whether `value` can be written in `size` bytes; two bytes hold up to 65535. A field of no
// bytes can stand for 0 alone. Sizes from 8 up are answered before the shift, because shifting a
// 64-bit value by 64 bits is undefined.
bool fitsInBytes(uint64_t value, unsigned size)
{
    if (size == 0) return value == 0;
    if (size >= 8) return true;
    return value < (uint64_t(1) << (8 * size));
}

// ---------------------------------------------------------------------------
// Boxes

// The boxes that fill [begin, end) exactly. A size of 0 means "to the end of
// the file" and is allowed only for a top-level box.
Result<std::vector<Box>> readBoxes(std::span<const uint8_t> bytes, uint64_t begin, uint64_t end,
                                   bool topLevel, const char* where)
{
    std::vector<Box> boxes;
    uint64_t pos = begin;
    while (pos < end) {
        // At most 16 bytes of this range are handed over, so a header that is cut off by `end` is
        // reported as such and not completed from the bytes of the next structure.
        const auto box = readBoxHeader(bytes.subspan(pos, std::min<uint64_t>(16, end - pos)), pos, end, topLevel);
        if (!box) {
            const BoxFault& fault = box.error();
            const std::string type = printable(fault.box.type);
            switch (fault.kind) {
            case BoxFault::Kind::cutOff:
                return fail(std::string("the bytes at the end of ") + where + " are too few for a box");
            case BoxFault::Kind::largeSizeCutOff: return fail("the 64-bit size of box " + type + " is cut off");
            case BoxFault::Kind::sizeZero: return fail("box " + type + " inside " + where + " has size 0");
            case BoxFault::Kind::belowHeader:
            case BoxFault::Kind::pastEnd: break;
            }
            // Faults of size reach this point. For a `uuid` box the cause may be that the range
            // has no room for the extended type: 20 bytes left are fewer than its 24-byte header,
            // and this message says more than a complaint about the size.
            if (fault.box.type == "uuid" && end - pos < fault.box.headerSize)
                return fail("the extended type of a 'uuid' box is cut off");
            if (fault.kind == BoxFault::Kind::belowHeader)
                return fail("box " + type + " has size " + std::to_string(fault.box.size) + ", smaller than its header");
            return fail("box " + type + " at offset " + std::to_string(pos) + " runs past the end of " + where);
        }
        boxes.push_back(*box);
        // readBoxHeader has checked that the size is at most end - pos, so the last box ends
        // exactly at `end` and pos cannot jump over it.
        pos += box->size;
    }
    return boxes;
}

// The version byte and the 24 flag bits at the start of a full box's payload. Both read as 0 when
// the payload is too short, so a caller has to look at Cursor::failed() before it relies on them.
struct FullBoxHeader {
    uint8_t version = 0;
    uint32_t flags = 0;
};

FullBoxHeader readFullBoxHeader(Cursor& c)
{
    FullBoxHeader h;
    h.version = c.u8();
    h.flags = c.u24();
    return h;
}

// ---------------------------------------------------------------------------
// The boxes of the meta box

Result<void> readFileType(std::span<const uint8_t> bytes, const Box& box, HeifFile& file)
{
    Cursor c(bytes, box.payloadOffset(), box.end());
    file.majorBrand = c.fourcc();
    file.minorVersion = c.u32();
    if (c.failed()) return fail("the 'ftyp' box is too short");
    // With whole groups of four left, each fourcc() in the loop below succeeds and the loop ends
    // at exactly 0 bytes.
    if (c.remaining() % 4 != 0) return fail("the 'ftyp' box ends inside a brand");
    while (c.remaining() > 0) file.compatibleBrands.push_back(c.fourcc());
    return {};
}

Result<void> readHandler(std::span<const uint8_t> bytes, const Box& box, HeifFile& file)
{
    Cursor c(bytes, box.payloadOffset(), box.end());
    readFullBoxHeader(c);
    c.u32();  // pre_defined
    file.handlerType = c.fourcc();
    // The reserved fields and the handler's name that follow are left unread, so a box that ends
    // right after the type is accepted.
    if (c.failed()) return fail("the 'hdlr' box is too short");
    return {};
}

Result<void> readPrimaryItem(std::span<const uint8_t> bytes, const Box& box, HeifFile& file)
{
    Cursor c(bytes, box.payloadOffset(), box.end());
    FullBoxHeader h = readFullBoxHeader(c);
    // A header that is cut off reads as version 0, gets past this test and is caught by failed()
    // after the id.
    if (h.version > 1) return fail("'pitm' version " + std::to_string(h.version) + " is unknown");
    file.primaryItemId = h.version == 0 ? c.u16() : c.u32();
    if (c.failed()) return fail("the 'pitm' box is too short");
    return {};
}

bool validFieldSize(uint8_t size) { return size == 0 || size == 4 || size == 8; }

// Reads the `iloc` entries in file order and records the field sizes in file.location, which the
// editor needs to write the box again. The items returned hold location data alone; readMeta joins
// them with the entries of `iinf`. The entries must fill the box exactly, so missing bytes and
// left-over bytes are both errors.
Result<std::vector<Item>> readLocations(std::span<const uint8_t> bytes, const Box& box, HeifFile& file)
{
    Cursor c(bytes, box.payloadOffset(), box.end());
    FullBoxHeader h = readFullBoxHeader(c);
    if (h.version > 2) return fail("'iloc' version " + std::to_string(h.version) + " is unknown");
    LocationFormat& format = file.location;
    format.version = h.version;
    format.flags = h.flags;
    // Two sizes share a byte, the first in its high half: 0x44 means 4-byte offsets and 4-byte
    // lengths. In version 0 the last half byte is not an index size, but it is stored as read so
    // that writeLocations can give the same byte back.
    uint8_t sizes = c.u8();
    format.offsetSize = sizes >> 4;
    format.lengthSize = sizes & 0x0f;
    sizes = c.u8();
    format.baseOffsetSize = sizes >> 4;
    format.indexSize = sizes & 0x0f;
    if (!validFieldSize(format.offsetSize) || !validFieldSize(format.lengthSize) ||
        !validFieldSize(format.baseOffsetSize) || (h.version > 0 && !validFieldSize(format.indexSize)))
        return fail("the 'iloc' box has a field size other than 0, 4 or 8 bytes");
    const bool hasIndex = h.version > 0 && format.indexSize > 0;
    const uint32_t count = h.version < 2 ? c.u16() : c.u32();

    std::vector<Item> items;
    uint64_t extentTotal = 0;
    // The test of failed() ends the loop when the count claims more entries than the box holds;
    // without it a 32-bit count could run through billions of empty entries.
    for (uint32_t i = 0; i < count && !c.failed(); ++i) {
        Item item;
        item.hasLocation = true;
        item.id = h.version < 2 ? c.u16() : c.u32();
        if (h.version > 0) {
            // The method is the low four bits. The whole 16-bit field is kept so that the entry
            // can be written again unchanged.
            item.constructionField = c.u16();
            unsigned method = item.constructionField & 0x0f;
            if (method > 2)
                return fail("item " + std::to_string(item.id) + " has the unknown construction method " +
                            std::to_string(method));
            item.construction = Construction(method);
        }
        item.dataReferenceIndex = c.u16();
        item.baseOffset = c.read(format.baseOffsetSize);
        uint16_t extentCount = c.u16();
        // The announced number is added and tested before an extent is stored. When the index,
        // offset and length fields are all absent, extents use up no input, so failed() would not
        // stop the loop.
        extentTotal += extentCount;
        if (extentTotal > kMaxExtents) return tooLarge("the 'iloc' box lists too many extents");
        for (uint16_t e = 0; e < extentCount && !c.failed(); ++e) {
            Extent extent;
            if (hasIndex) extent.index = c.read(format.indexSize);
            extent.offset = c.read(format.offsetSize);
            extent.length = c.read(format.lengthSize);
            item.extents.push_back(extent);
        }
        if (c.failed()) break;
        items.push_back(std::move(item));
    }
    if (c.failed()) return fail("the 'iloc' box is shorter than its entries");
    if (c.remaining() != 0) return fail("the 'iloc' box has bytes after its last entry");
    return items;
}

// Reads one entry of the item list. Versions 0 and 1 carry no item type, so `type` stays empty and
// isExif and isXmp cannot match. Version 2 has a 16-bit id and version 3 a 32-bit one; in both, a
// content type follows for `mime` items alone.
Result<Item> readItemInfoEntry(std::span<const uint8_t> bytes, const Box& box)
{
    Cursor c(bytes, box.payloadOffset(), box.end());
    FullBoxHeader h = readFullBoxHeader(c);
    Item item;
    item.hasInfo = true;
    item.infeVersion = h.version;
    item.infeFlags = h.flags;
    if (h.version <= 1) {
        item.id = c.u16();
        item.protectionIndex = c.u16();
        item.name = c.cstring();
        item.contentType = c.cstring();
        // The encoding may be left out, so an entry that ends here is complete. One that is
        // present and not empty marks the item's data as encoded, which xmpPayload and checkTarget
        // refuse.
        if (c.remaining() > 0) item.contentEncoding = c.cstring();
        // Version 1 may carry an extension after this; it is not needed here.
    } else if (h.version <= 3) {
        item.id = h.version == 2 ? c.u16() : c.u32();
        item.protectionIndex = c.u16();
        item.type = c.fourcc();
        item.name = c.cstring();
        if (item.type == "mime") {
            item.contentType = c.cstring();
            if (c.remaining() > 0) item.contentEncoding = c.cstring();
        }
    } else {
        return fail("'infe' version " + std::to_string(h.version) + " is unknown");
    }
    if (c.failed()) return fail("an 'infe' box is too short");
    return item;
}

Result<std::vector<Item>> readItemInfo(std::span<const uint8_t> bytes, const Box& box)
{
    Cursor c(bytes, box.payloadOffset(), box.end());
    FullBoxHeader h = readFullBoxHeader(c);
    uint32_t count = h.version == 0 ? c.u16() : c.u32();
    if (c.failed()) return fail("the 'iinf' box is too short");
    auto children = readBoxes(bytes, c.position(), box.end(), false, "the 'iinf' box");
    if (!children) return fail(children.error());
    // The children are found by their own sizes and then compared with the count. The count drives
    // no loop or allocation, so a wildly large one costs nothing but this error.
    if (children->size() != count)
        return fail("the 'iinf' box counts " + std::to_string(count) + " entries but holds " +
                    std::to_string(children->size()));
    std::vector<Item> items;
    for (const Box& child : *children) {
        if (child.type != "infe") return fail("the 'iinf' box holds a " + printable(child.type) + " box");
        auto item = readItemInfoEntry(bytes, child);
        if (!item) return fail(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

// Reads `iref`. Each child is one reference: its box type is the kind, and its payload is the id
// it starts from, a 16-bit count and the ids it points to. These ids keep their order, because an
// item built from other items picks its sources by their place in the list.
Result<void> readReferences(std::span<const uint8_t> bytes, const Box& box, HeifFile& file)
{
    Cursor c(bytes, box.payloadOffset(), box.end());
    FullBoxHeader h = readFullBoxHeader(c);
    if (c.failed()) return fail("the 'iref' box is too short");
    if (h.version > 1) return fail("'iref' version " + std::to_string(h.version) + " is unknown");
    file.referenceVersion = h.version;
    // The width holds for both ends of a reference and for the whole box, so a reference added
    // later has to use the width of the ones already there.
    const unsigned idSize = h.version == 0 ? 2 : 4;
    auto children = readBoxes(bytes, c.position(), box.end(), false, "the 'iref' box");
    if (!children) return fail(children.error());
    for (const Box& child : *children) {
        Cursor r(bytes, child.payloadOffset(), child.end());
        Reference ref;
        ref.type = child.type;
        ref.from = uint32_t(r.read(idSize));
        uint16_t count = r.u16();
        for (uint16_t i = 0; i < count && !r.failed(); ++i) ref.to.push_back(uint32_t(r.read(idSize)));
        if (r.failed()) return fail("the " + printable(child.type) + " reference box is too short");
        if (r.remaining() != 0)
            return fail("the " + printable(child.type) + " reference box has bytes after its ids");
        file.references.push_back(std::move(ref));
    }
    return {};
}

// Checks that every extent stored in this file or in `idat` lies inside it.
Result<void> checkExtents(const HeifFile& file, uint64_t fileSize)
{
    // parseHeif calls this once items and `idat` are known. readPrimaryMetadata does not, and
    // readItemByRanges tests the extents of the items it reads by itself.
    for (const Item& item : file.items) {
        if (!item.hasLocation) continue;
        uint64_t containerSize = 0;
        if (item.construction == Construction::fileOffset) {
            if (item.dataReferenceIndex != 0) continue;  // in another file
            containerSize = fileSize;
        } else if (item.construction == Construction::idatOffset) {
            if (!file.idat) return fail("item " + std::to_string(item.id) + " is in an 'idat' box that is missing");
            containerSize = file.idat->size - file.idat->headerSize;
        } else {
            continue;  // pieces of other items, checked when read
        }
        for (const Extent& extent : item.extents) {
            uint64_t start = 0;
            uint64_t end = 0;
            // Both sums are tested for overflow before the end is compared. Base 100, offset 50
            // and length 200 end at 350, which a container of 300 bytes refuses. A length of 0
            // means the rest of the container; here its end equals its start, so just the start is
            // tested.
            if (!addWithoutOverflow(item.baseOffset, extent.offset, start) ||
                !addWithoutOverflow(start, extent.length, end) || end > containerSize)
                return fail("the data of item " + std::to_string(item.id) + " lies outside its container");
        }
    }
    return {};
}

// Fills `file` from the children of file.meta, whose offset the caller has set to count within
// `bytes`. So parseHeif can pass the whole file and readPrimaryMetadata the meta box alone. `iinf`
// and `iloc` may come in either order; both are collected in the loop and merged after it. On an
// error `file` is left partly filled.
Result<void> readMeta(std::span<const uint8_t> bytes, HeifFile& file)
{
    const Box& meta = file.meta;
    Cursor c(bytes, meta.payloadOffset(), meta.end());
    FullBoxHeader h = readFullBoxHeader(c);
    if (c.failed()) return fail("the 'meta' box is too short");
    if (h.version != 0) return fail("'meta' version " + std::to_string(h.version) + " is unknown");
    auto children = readBoxes(bytes, c.position(), meta.end(), false, "the 'meta' box");
    if (!children) return fail(children.error());
    file.metaChildren = std::move(*children);

    std::set<std::string> seen;
    std::vector<Item> infoItems;
    std::vector<Item> locatedItems;
    bool hasPrimary = false;
    bool hasInfo = false;
    bool hasLocations = false;
    for (const Box& child : file.metaChildren) {
        static const std::set<std::string> once = {"hdlr", "pitm", "iloc", "iinf", "iref", "idat"};
        // For the six kinds listed, a second box would replace or add to what the first one gave.
        // Other kinds may repeat and are passed over here.
        if (once.count(child.type) && !seen.insert(child.type).second)
            return fail("the 'meta' box holds more than one " + printable(child.type) + " box");
        // A default Result<void> is a success, which is what a child without a branch below ends
        // with.
        Result<void> ok;
        if (child.type == "hdlr") {
            ok = readHandler(bytes, child, file);
        } else if (child.type == "pitm") {
            ok = readPrimaryItem(bytes, child, file);
            hasPrimary = true;
        } else if (child.type == "iloc") {
            auto items = readLocations(bytes, child, file);
            if (!items) return fail(items.error());
            locatedItems = std::move(*items);
            hasLocations = true;
        } else if (child.type == "iinf") {
            auto items = readItemInfo(bytes, child);
            if (!items) return fail(items.error());
            infoItems = std::move(*items);
            hasInfo = true;
        } else if (child.type == "iref") {
            ok = readReferences(bytes, child, file);
        } else if (child.type == "idat") {
            file.idat = child;
        }
        if (!ok) return ok;
    }
    if (!hasPrimary) return fail("the file names no primary item");
    if (!hasInfo) return fail("the file has no item list ('iinf')");
    if (!hasLocations) return fail("the file has no item locations ('iloc')");

    // The entries of `iinf` come first and keep their order, on which the choice of the first
    // metadata item depends. indexById stores positions and not pointers, because the vector can
    // move its elements as it grows.
    for (Item& item : infoItems) {
        if (file.indexById.count(item.id))
            return fail("item " + std::to_string(item.id) + " is listed twice in 'iinf'");
        file.indexById[item.id] = file.items.size();
        file.items.push_back(std::move(item));
    }
    std::set<uint32_t> located;
    for (Item& location : locatedItems) {
        if (!located.insert(location.id).second)
            return fail("item " + std::to_string(location.id) + " is listed twice in 'iloc'");
        // Items stand in the order of `iinf`, which may differ from that of `iloc`. The editor
        // writes the location entries back in this recorded order.
        file.locationOrder.push_back(location.id);
        auto found = file.indexById.find(location.id);
        // A location without an entry in `iinf` still becomes an item, with hasInfo left unset.
        // Other items can be built from it and its offsets are moved like the rest, but it cannot
        // be the primary item.
        if (found == file.indexById.end()) {
            file.indexById[location.id] = file.items.size();
            file.items.push_back(std::move(location));
            continue;
        }
        Item& item = file.items[found->second];
        item.hasLocation = true;
        item.construction = location.construction;
        item.constructionField = location.constructionField;
        item.dataReferenceIndex = location.dataReferenceIndex;
        item.baseOffset = location.baseOffset;
        item.extents = std::move(location.extents);
    }
    // An id that occurs in `iloc` alone has no type or other description, so it is refused as
    // primary item just like an unknown one.
    const Item* primary = file.item(file.primaryItemId);
    if (!primary || !primary->hasInfo)
        return fail("the primary item " + std::to_string(file.primaryItemId) + " is not in the item list");
    return {};
}

// ---------------------------------------------------------------------------
// Item data

constexpr const char* kXmpContentType = "application/rdf+xml";

bool isExif(const Item& item) { return item.hasInfo && item.type == "Exif"; }
bool isXmp(const Item& item)
{
    // `mime` items can hold many kinds of data, so the content type decides. It must match
    // exactly, letter case included.
    return item.hasInfo && item.type == "mime" && item.contentType == kXmpContentType;
}

// `ambiguous` says that more than one item of the preferred group qualified: the reading functions
// then take the first, the editor refuses. `describesPrimary` is false for an item without a
// `cdsc` reference, which tells planEdit to add one.
struct Choice {
    const Item* item = nullptr;
    bool ambiguous = false;
    bool describesPrimary = false;
};

// The metadata item of a kind for the primary image: the one that a `cdsc`
// reference ties to the primary item, else one tied to no image at all.
Choice chooseMetadata(const HeifFile& file, bool (*isKind)(const Item&))
{
    std::vector<const Item*> forPrimary;
    std::vector<const Item*> general;
    for (const Item& item : file.items) {
        if (!isKind(item)) continue;
        std::vector<uint32_t> described = file.referenced("cdsc", item.id);
        // An item that describes other images but not the primary one joins neither list, so the
        // metadata of another picture is not taken for this one's.
        if (described.empty())
            general.push_back(&item);
        else if (std::find(described.begin(), described.end(), file.primaryItemId) != described.end())
            forPrimary.push_back(&item);
    }
    // Items tied to the primary image win over untied ones, and ambiguity is counted within the
    // winning group: one tied and two untied items give the tied one, not ambiguous.
    if (!forPrimary.empty()) return {forPrimary.front(), forPrimary.size() > 1, true};
    if (!general.empty()) return {general.front(), general.size() > 1, false};
    return {};
}

// Appends bytes [start, start + length) of `source` (length 0: to its end).
Result<void> appendSlice(Bytes& out, std::span<const uint8_t> source, uint64_t start, uint64_t length,
                         uint64_t limit, uint32_t id)
{
    uint64_t end = 0;
    // This comes first so that source.size() - start cannot wrap. A start equal to the size is
    // accepted and, with length 0, adds no bytes.
    if (start > source.size()) return fail("the data of item " + std::to_string(id) + " lies outside its container");
    if (length == 0) length = source.size() - start;
    if (!addWithoutOverflow(start, length, end) || end > source.size())
        return fail("the data of item " + std::to_string(id) + " lies outside its container");
    // The callers start with an empty buffer and each append passes this test, so out.size() stays
    // within `limit` and the subtraction cannot wrap. With a limit of 1000 and 900 bytes gathered,
    // a slice of 101 is refused.
    if (length > limit - out.size()) return tooLarge("the data of item " + std::to_string(id) + " is too large");
    out.insert(out.end(), source.begin() + start, source.begin() + end);
    return {};
}

// No item can hold more than the file: `limit` is the size of the file read
// (or of the original when an edit is checked), and pieces of other items
// repeated many times over are refused by it too.
Result<Bytes> readItemData(const HeifFile& file, std::span<const uint8_t> bytes, uint32_t id, bool allowPieces,
                           uint64_t limit)
{
    // Joins the item's extents, in their listed order, into a new buffer. The positions in `file`
    // must count within `bytes`, so both have to come from the same file. `allowPieces` is true
    // for calls from other functions and false for the single level of recursion below. A failure
    // gives an error and no partial data.
    const Item* item = file.item(id);
    if (!item) return fail("there is no item " + std::to_string(id));
    if (!item->hasLocation) return fail("item " + std::to_string(id) + " has no location");
    Bytes out;
    switch (item->construction) {
    case Construction::fileOffset: {
        if (item->dataReferenceIndex != 0)
            return fail("the data of item " + std::to_string(id) + " is in another file");
        for (const Extent& extent : item->extents) {
            uint64_t start = 0;
            if (!addWithoutOverflow(item->baseOffset, extent.offset, start))
                return fail("the data of item " + std::to_string(id) + " lies outside its container");
            if (auto ok = appendSlice(out, bytes, start, extent.length, limit, id); !ok) return fail(ok.error());
        }
        break;
    }
    case Construction::idatOffset: {
        if (!file.idat) return fail("item " + std::to_string(id) + " is in an 'idat' box that is missing");
        // The extents of such an item count from the first payload byte of `idat`. With that
        // payload as the container, an extent of length 0 ends where `idat` ends and not at the
        // end of the file.
        std::span<const uint8_t> idat = bytes.subspan(file.idat->payloadOffset(), file.idat->size - file.idat->headerSize);
        for (const Extent& extent : item->extents) {
            uint64_t start = 0;
            if (!addWithoutOverflow(item->baseOffset, extent.offset, start))
                return fail("the data of item " + std::to_string(id) + " lies outside its container");
            if (auto ok = appendSlice(out, idat, start, extent.length, limit, id); !ok) return fail(ok.error());
        }
        break;
    }
    case Construction::itemOffset: {
        // Pieces of other items, which must themselves be stored plainly:
        // that rules out loops and repeated work.
        if (!allowPieces)
            return fail("item " + std::to_string(id) + " is built from items that are built from items");
        std::vector<uint32_t> sources = file.referenced("iloc", id);
        // Several extents can cut pieces from one source; it is read once and kept for the rest of
        // this call.
        std::map<uint32_t, Bytes> cache;
        for (const Extent& extent : item->extents) {
            // The index counts the item's `iloc` references from 1, and 0 is taken as the first.
            // Index 2 uses sources[1]; with no reference at all even index 1 is too large and
            // fails.
            uint64_t index = extent.index == 0 ? 1 : extent.index;
            if (index > sources.size())
                return fail("item " + std::to_string(id) + " is built from an item it does not reference");
            uint32_t sourceId = sources[index - 1];
            auto cached = cache.find(sourceId);
            if (cached == cache.end()) {
                auto data = readItemData(file, bytes, sourceId, false, limit);
                if (!data) return fail(data.error());
                cached = cache.emplace(sourceId, std::move(*data)).first;
            }
            uint64_t start = 0;
            if (!addWithoutOverflow(item->baseOffset, extent.offset, start))
                return fail("the data of item " + std::to_string(id) + " lies outside its container");
            if (auto ok = appendSlice(out, cached->second, start, extent.length, limit, id); !ok)
                return fail(ok.error());
        }
        break;
    }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Writing

void putBE(Bytes& out, uint64_t value, unsigned size)
{
    // Writes the highest byte first: 0x0102 in two bytes gives 01 02. A value too large for the
    // size loses its upper bytes without notice, so callers test it with fitsInBytes where it
    // could be.
    for (unsigned i = size; i-- > 0;) out.push_back(uint8_t(value >> (8 * i)));
}

void putType(Bytes& out, const std::string& type)
{
    // A type takes four bytes in the file; a shorter one is filled up with spaces and a longer one
    // is cut.
    for (size_t i = 0; i < 4; ++i) out.push_back(i < type.size() ? uint8_t(type[i]) : uint8_t(' '));
}

// A box header for a payload of the given size, in the 64-bit form when
// `large` is asked for or the size needs it.
void putBoxHeader(Bytes& out, const std::string& type, uint64_t payloadSize, bool large)
{
    // The size counts the header, so the short form covers payloads up to 0xffffffff - 8 bytes.
    // The long form puts 1 in the short field and counts 16 header bytes. `large` lets a rebuilt
    // box keep the form that the old one had.
    if (!large && payloadSize + 8 <= 0xffffffffu) {
        putBE(out, payloadSize + 8, 4);
        putType(out, type);
    } else {
        putBE(out, 1, 4);
        putType(out, type);
        putBE(out, payloadSize + 16, 8);
    }
}

// Has to choose between the two forms by the same condition as putBoxHeader. Positions are
// computed from this size before anything is written, and a difference would make the checks while
// writing fail.
uint64_t boxHeaderSize(uint64_t payloadSize, bool large)
{
    return (!large && payloadSize + 8 <= 0xffffffffu) ? 8 : 16;
}

// One `iloc` entry as the editor changes it. It is separate from Item so that the parsed file
// keeps the old locations, which are still needed to find the old data and to compare the items at
// the end.
struct LocationEntry {
    uint32_t id = 0;
    uint16_t constructionField = 0;
    uint16_t dataReferenceIndex = 0;
    uint64_t baseOffset = 0;
    std::vector<Extent> extents;

    Construction construction(const LocationFormat& format) const
    {
        // Version 0 has no construction field, and its items are all stored by file offset.
        return format.version == 0 ? Construction::fileOffset : Construction(constructionField & 0x0f);
    }
};

// The payload of an `iloc` box (version and flags onwards) in the given
// format. Fails only when a value does not fit its field.
Check<Bytes> writeLocations(const LocationFormat& format, const std::vector<LocationEntry>& entries)
{
    // Writes the fields in the order in which readLocations reads them. The size of the result
    // depends on the format and on the numbers of entries and extents, but not on the values in
    // them; the editor uses this to learn the size of the box before the offsets are known.
    Bytes out;
    putBE(out, format.version, 1);
    putBE(out, format.flags, 3);
    putBE(out, uint8_t(format.offsetSize << 4 | format.lengthSize), 1);
    putBE(out, uint8_t(format.baseOffsetSize << 4 | format.indexSize), 1);
    const unsigned idSize = format.version < 2 ? 2 : 4;
    if (!fitsInBytes(entries.size(), idSize)) return refuse("the file has too many items for its location box");
    putBE(out, entries.size(), idSize);
    const bool hasIndex = format.version > 0 && format.indexSize > 0;
    for (const LocationEntry& entry : entries) {
        if (!fitsInBytes(entry.id, idSize)) return refuse("an item id is too large for the file’s location box");
        putBE(out, entry.id, idSize);
        if (format.version > 0) putBE(out, entry.constructionField, 2);
        putBE(out, entry.dataReferenceIndex, 2);
        // Tested before writing, since putBE would cut a value that is too large and the entry
        // would then point at other data. The extent count has a 16-bit field, hence the limit of
        // 0xffff.
        if (!fitsInBytes(entry.baseOffset, format.baseOffsetSize) || entry.extents.size() > 0xffff)
            return refuse("an item location does not fit the file’s location fields");
        putBE(out, entry.baseOffset, format.baseOffsetSize);
        putBE(out, entry.extents.size(), 2);
        for (const Extent& extent : entry.extents) {
            if ((hasIndex && !fitsInBytes(extent.index, format.indexSize)) ||
                !fitsInBytes(extent.offset, format.offsetSize) || !fitsInBytes(extent.length, format.lengthSize))
                return refuse("an item location does not fit the file’s location fields");
            if (hasIndex) putBE(out, extent.index, format.indexSize);
            putBE(out, extent.offset, format.offsetSize);
            putBE(out, extent.length, format.lengthSize);
        }
    }
    return out;
}

// The box with its header, as a view into `bytes`; payloadBytes below leaves the header out. The
// box must have been read from the same bytes.
std::span<const uint8_t> boxBytes(std::span<const uint8_t> bytes, const Box& box)
{
    return bytes.subspan(box.offset, box.size);
}

std::span<const uint8_t> payloadBytes(std::span<const uint8_t> bytes, const Box& box)
{
    return bytes.subspan(box.payloadOffset(), box.size - box.headerSize);
}

// A region of the old file that is copied unchanged, and how far it moves.
struct Segment {
    // A half-open range. `shift` is the new position minus the old one, so it is negative for data
    // behind a meta box that got smaller.
    uint64_t begin = 0;
    uint64_t end = 0;
    int64_t shift = 0;
};

// The codes tell the caller whose problem it is: invalidInput for the new data passed in,
// malformed for a broken file, unsupported for a file that the editor leaves alone, internal for
// output that failed the editor's own checks.
std::unexpected<HeifEditError> editError(HeifEditError::Code code, std::string message)
{
    return std::unexpected(HeifEditError{code, std::move(message)});
}
std::unexpected<HeifEditError> unsupported(std::string message)
{
    return editError(HeifEditError::Code::unsupported, std::move(message));
}

// A reading error met while editing: the file's structure does not add up.
std::unexpected<HeifEditError> damaged(const ReadError& error)
{
    return editError(HeifEditError::Code::malformed, "the HEIF structure is damaged: " + error.message);
}

bool isTiffHeader(std::span<const uint8_t> tiff)
{
    return tiffLittleEndian(tiff.data(), tiff.size()).has_value();
}

// One metadata item to write: the existing item it replaces, or a new one.
struct MetadataEdit {
    const char* label = "";              // "Exif" or "XMP", for messages
    Bytes data;                          // the item's new bytes
    // Points into HeifFile::items, so the parsed file must stay alive and its item list unchanged
    // for as long as an edit or a copy of it is used.
    const Item* target = nullptr;        // the item replaced; none: a new item
    uint32_t newId = 0;                  // the new item's id
    bool addReference = false;           // add a `cdsc` reference to the primary item
    // For a new item this is 0 until assignIds has run, so nothing that writes ids may come before
    // it.
    uint32_t id() const { return target ? target->id : newId; }
};

// Accepts an item whose plain bytes lie in this file by file offset. The edit points the entry at
// a new file offset and leaves its construction method as it is, so other methods could not be
// served. New data is written unencoded and unprotected, which rules out items marked otherwise.
Check<void> checkTarget(const HeifFile& file, const Item& item, const char* label)
{
    const std::string what = std::string("the ") + label + " item";
    if (item.protectionIndex != 0) return refuse(what + " is protected");
    if (!item.hasLocation) return refuse(what + " has no location");
    if (item.construction == Construction::idatOffset) return refuse(what + " is stored inside the metadata box");
    if (item.construction == Construction::itemOffset) return refuse(what + " is built from other items");
    if (item.dataReferenceIndex != 0) return refuse(what + "’s data is in another file");
    if (!item.contentEncoding.empty()) return refuse(what + " is compressed");
    // An item cut out of this one would change along with it, though the edit is meant to touch
    // the metadata alone.
    for (const Reference& ref : file.references)
        if (ref.type == "iloc" && std::find(ref.to.begin(), ref.to.end(), item.id) != ref.to.end())
            return refuse("other items are built from " + what);
    return {};
}

// The infe box of a new metadata item, hidden like other metadata items.
Bytes infoEntryBox(uint8_t version, uint32_t id, const std::string& type, const std::string& contentType)
{
    // In version 2 an `Exif` entry has 4 + 2 + 2 + 4 + 1 = 13 payload bytes and makes a box of 21.
    // The XMP entry adds the 19 characters of its content type and a zero byte, which makes 33 and
    // 41.
    Bytes payload;
    putBE(payload, version, 1);
    // The value 1 sets the lowest flag bit, which marks the item as hidden.
    putBE(payload, 1, 3);
    // Version 2 entries have 16-bit ids and version 3 entries 32-bit ones. assignIds has kept the
    // id within the width of the version passed here.
    putBE(payload, id, version == 2 ? 2 : 4);
    putBE(payload, 0, 2);  // not protected
    putType(payload, type);
    payload.push_back(0);  // no name
    if (type == "mime") {
        payload.insert(payload.end(), contentType.begin(), contentType.end());
        payload.push_back(0);
    }
    Bytes box;
    putBoxHeader(box, "infe", payload.size(), false);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

Bytes referenceBox(uint8_t version, const std::string& type, uint32_t from, uint32_t to)
{
    // One reference with a single target. Version 0 gives 2 + 2 + 2 = 6 payload bytes and a box of
    // 14, version 1 gives 4 + 2 + 4 = 10 and a box of 18.
    Bytes payload;
    const unsigned idSize = version == 0 ? 2 : 4;
    putBE(payload, from, idSize);
    putBE(payload, 1, 2);
    putBE(payload, to, idSize);
    Bytes box;
    putBoxHeader(box, type, payload.size(), false);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// Top-level boxes that hold absolute file offsets of their own (movie
// tracks, fragments, further metadata): shifting data under them would
// break them.
bool holdsFileOffsets(const std::string& type)
{
    // `meta` is in the list too, so callers first leave out the file's own meta box by its offset:
    // that one is rebuilt and its offsets are moved.
    static const std::set<std::string> types = {"moov", "moof", "mfra", "sidx", "ssix", "meco", "meta"};
    return types.count(type) > 0;
}

// Parses the edited bytes again and checks that the edit did only what it
// should: same items, the same data for every item not replaced, the same
// `idat`, the same location format, and the new metadata reads back.
Check<void> verifyEdit(const HeifFile& before, std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                        const std::vector<MetadataEdit>& edits, std::optional<std::span<const uint8_t>> exifTiff,
                        std::optional<std::span<const uint8_t>> xmpPacket)
{
    // The output goes through the same parser as any other file, so a wrong size, count or offset
    // shows up as an error here or as a difference below, before the caller gets the bytes.
    auto after = parseHeif(newBytes);
    if (!after) return refuse("it does not parse: " + after.error().message);
    if (after->primaryItemId != before.primaryItemId) return refuse("the primary item changed");
    const LocationFormat& a = before.location;
    const LocationFormat& b = after->location;
    if (a.version != b.version || a.flags != b.flags || a.offsetSize != b.offsetSize ||
        a.lengthSize != b.lengthSize || a.baseOffsetSize != b.baseOffsetSize || a.indexSize != b.indexSize)
        return refuse("the location format changed");
    std::set<uint32_t> edited;
    for (const MetadataEdit& edit : edits) edited.insert(edit.id());
    for (const Item& old : before.items) {
        const Item* now = after->item(old.id);
        if (!now || now->hasInfo != old.hasInfo || now->type != old.type || now->contentType != old.contentType ||
            now->protectionIndex != old.protectionIndex || now->hasLocation != old.hasLocation)
            return refuse("item " + std::to_string(old.id) + " changed");
        // An edited item had to keep its type, protection and presence like the others; its data
        // alone is exempt from the comparison. What was written for it is read back further down.
        if (edited.count(old.id) || !old.hasLocation) continue;
        if (now->construction != old.construction)
            return refuse("the construction method of item " + std::to_string(old.id) + " changed");
        auto oldData = readItemData(before, oldBytes, old.id, true, oldBytes.size());
        // Offsets may have moved, so the data is compared and not the extents. An item that could
        // not be read before, such as one built from items that are themselves built from items,
        // passes as unchanged if it still cannot be read.
        auto newData = readItemData(*after, newBytes, old.id, true, oldBytes.size());
        if (oldData.has_value() != newData.has_value() || (oldData && *oldData != *newData))
            return refuse("the data of item " + std::to_string(old.id) + " changed");
    }
    // An edit without a target adds one item, and that is the only change allowed in the number of
    // items.
    const auto addedItems = std::count_if(edits.begin(), edits.end(), [](const MetadataEdit& e) { return !e.target; });
    if (after->items.size() != before.items.size() + size_t(addedItems)) return refuse("the number of items is not as expected");
    if (before.idat.has_value() != after->idat.has_value() ||
        (before.idat && !std::ranges::equal(payloadBytes(oldBytes, *before.idat), payloadBytes(newBytes, *after->idat))))
        return refuse("the 'idat' box changed");
    if (exifTiff) {
        // exifPayload starts from the raw bytes and chooses the item by its references. So this
        // also shows that the `cdsc` reference and the offset to the TIFF header were written
        // correctly, not just the data.
        auto tiff = exifPayload(newBytes);
        if (!tiff || !*tiff || !std::ranges::equal(**tiff, *exifTiff)) return refuse("the new Exif does not read back");
    }
    if (xmpPacket) {
        auto xmp = xmpPayload(newBytes);
        if (!xmp || !*xmp || !std::ranges::equal(**xmp, *xmpPacket)) return refuse("the new XMP does not read back");
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------
// Public reading API

std::expected<std::span<const uint8_t>, ReadError> exifItemTiff(std::span<const uint8_t> item)
{
    if (item.size() < 4) return fail("the Exif item is shorter than its header offset");
    const uint32_t offset = readBig32(item.data());
    // The offset counts from behind its own four bytes. The size is at least 4 here, so the
    // subtraction cannot wrap, and `start` ends up no larger than the size of the item.
    if (offset > item.size() - 4) return fail("the Exif item's header offset points past its end");
    // An offset of 6 in front of an "Exif\0\0" prefix gives 10, the first byte after the prefix;
    // an offset of 0 gives 4.
    size_t start = 4 + size_t(offset);
    // `at` must not pass item.size(), or the subtraction would wrap; the six-byte test below sees
    // to that for the second call. Both byte orders are accepted, each with the number 42 in its
    // own order.
    auto isTiff = [&](size_t at) {
        return item.size() - at >= 4
            && (std::memcmp(item.data() + at, "II*\0", 4) == 0 || std::memcmp(item.data() + at, "MM\0*", 4) == 0);
    };
    if (!isTiff(start)) {
        // Some writers leave the offset 0 and still put "Exif\0\0" first.
        if (item.size() - start >= 6 && std::memcmp(item.data() + start, "Exif\0\0", 6) == 0 && isTiff(start + 6))
            start += 6;
        else
            return fail("the Exif item holds no TIFF header where its offset points");
    }
    // A view into `item`, which has to stay alive while the result is used.
    return item.subspan(start);
}

// Null for an unknown id. The pointer goes into `items` and no longer holds once that vector
// changes.
const Item* HeifFile::item(uint32_t id) const
{
    auto found = indexById.find(id);
    return found == indexById.end() ? nullptr : &items[found->second];
}

// Joins the lists of all matching references in file order and keeps repeated ids. Both matter for
// `iloc` references, where an extent names its source by the place in this list.
std::vector<uint32_t> HeifFile::referenced(const std::string& type, uint32_t from) const
{
    std::vector<uint32_t> ids;
    for (const Reference& ref : references)
        if (ref.type == type && ref.from == from) ids.insert(ids.end(), ref.to.begin(), ref.to.end());
    return ids;
}

// Parses a file that is in memory as a whole. Its boxes must follow one another without a gap to
// the last byte, with `ftyp` first and a single `meta`. Extents are tested last because that needs
// the merged items and `idat`. The result holds positions and not the item data, so the item
// readers need the same bytes again.
std::expected<HeifFile, ReadError> parseHeif(std::span<const uint8_t> bytes)
{
    HeifFile file;
    auto top = readBoxes(bytes, 0, bytes.size(), true, "the file");
    if (!top) return fail(top.error());
    file.topLevel = std::move(*top);
    if (file.topLevel.empty() || file.topLevel.front().type != "ftyp")
        return fail("the file does not start with an 'ftyp' box");
    if (auto ok = readFileType(bytes, file.topLevel.front(), file); !ok) return fail(ok.error());
    bool hasMeta = false;
    // The walk goes on after the first `meta`, since a second one would leave open which item map
    // is meant.
    for (const Box& box : file.topLevel) {
        if (box.type != "meta") continue;
        if (hasMeta) return fail("the file has more than one 'meta' box");
        file.meta = box;
        hasMeta = true;
    }
    if (!hasMeta) return fail("the file has no 'meta' box");
    if (auto ok = readMeta(bytes, file); !ok) return fail(ok.error());
    if (auto ok = checkExtents(file, bytes.size()); !ok) return fail(ok.error());
    return file;
}

std::expected<std::vector<uint8_t>, ReadError>
itemData(const HeifFile& file, std::span<const uint8_t> bytes, uint32_t itemId)
{
    return readItemData(file, bytes, itemId, true, bytes.size());
}

// Gives the first candidate even when several qualify. Code that must not choose for the user,
// such as planEdit, calls chooseMetadata and looks at `ambiguous`.
const Item* exifItem(const HeifFile& file) { return chooseMetadata(file, isExif).item; }
const Item* xmpItem(const HeifFile& file) { return chooseMetadata(file, isXmp).item; }

// There are three outcomes: an error when the file or the item cannot be read, an empty optional
// when the file has no suitable Exif item, and otherwise the bytes from the TIFF header on,
// without the offset field and any prefix.
std::expected<std::optional<std::vector<uint8_t>>, ReadError> exifPayload(std::span<const uint8_t> bytes)
{
    auto file = parseHeif(bytes);
    if (!file) return fail(file.error());
    const Item* item = exifItem(*file);
    if (!item) return std::optional<Bytes>();
    auto data = readItemData(*file, bytes, item->id, true, bytes.size());
    if (!data) return fail(data.error());
    auto tiff = exifItemTiff(*data);
    if (!tiff) return fail(tiff.error());
    return std::optional<Bytes>(Bytes(tiff->begin(), tiff->end()));
}

std::expected<std::optional<std::vector<uint8_t>>, ReadError> xmpPayload(std::span<const uint8_t> bytes)
{
    auto file = parseHeif(bytes);
    if (!file) return fail(file.error());
    const Item* item = xmpItem(*file);
    if (!item) return std::optional<Bytes>();
    // The stored bytes of an encoded item are not the packet itself, and nothing here decodes
    // them. A file without an XMP item is still a success with an empty optional.
    if (!item->contentEncoding.empty()) return fail("the XMP item is compressed");
    auto data = readItemData(*file, bytes, item->id, true, bytes.size());
    if (!data) return fail(data.error());
    return std::optional<Bytes>(std::move(*data));
}

// ---------------------------------------------------------------------------
// Reading by ranges

namespace {

// Read at once from the start of the file: the `ftyp` box and, in most
// files, the whole `meta` box.
constexpr uint64_t kHeadBytes = 16 * 1024;
// Top-level boxes looked at before `meta`: a few in real files.
constexpr unsigned kMaxBoxesBeforeMeta = 1024;

// The top-level `meta` box, after checking that the file starts with `ftyp`.
// `head` holds the file's first bytes; box headers beyond it are read with
// `readAt`.
Result<Box> findMetaBox(uint64_t fileSize, std::span<const uint8_t> head, const ReadAt& readAt)
{
    // Steps from header to header without reading payloads, so a large box in front of `meta`
    // costs one small read, or none while its header lies in `head`. For an empty file the loop
    // does not run and the last error is given.
    uint64_t pos = 0;
    for (unsigned n = 0; pos < fileSize; ++n) {
        if (n == kMaxBoxesBeforeMeta) return tooLarge("the file has too many boxes before its 'meta' box");
        uint8_t header[16];
        // Close to the end of the file fewer than 16 bytes may be left. Eight are enough for a
        // header with a 32-bit size; readBoxHeader reports a 64-bit size that is cut off.
        const size_t got = size_t(std::min<uint64_t>(sizeof header, fileSize - pos));
        if (got < 8) return fail("the bytes at the end of the file are too few for a box");
        if (pos + got <= head.size())
            std::memcpy(header, head.data() + pos, got);
        else if (!readAt(pos, std::span<uint8_t>(header, got)))
            return unreadable("the file could not be read");
        const auto read = readBoxHeader(std::span<const uint8_t>(header, got), pos, fileSize, true);
        if (!read) {
            const BoxFault& fault = read.error();
            const std::string type = printable(fault.box.type);
            switch (fault.kind) {
            case BoxFault::Kind::cutOff: return fail("the bytes at the end of the file are too few for a box");
            case BoxFault::Kind::largeSizeCutOff: return fail("the 64-bit size of box " + type + " is cut off");
            case BoxFault::Kind::belowHeader:
                return fail("box " + type + " has size " + std::to_string(fault.box.size) + ", smaller than its header");
            // The call above allows a size of 0, so sizeZero does not come from it.
            case BoxFault::Kind::sizeZero:
            case BoxFault::Kind::pastEnd:
                return fail("box " + type + " at offset " + std::to_string(pos) + " runs past the end of the file");
            }
        }
        const Box& box = *read;
        if (n == 0) {
            if (box.type != "ftyp") return fail("the file does not start with an 'ftyp' box");
            // The brands are read from `head` below, so the box has to lie in it completely.
            if (box.end() > head.size()) return tooLarge("the 'ftyp' box is too large");
            // readFileType is called for its checks; the brands it collects are dropped with this
            // object.
            HeifFile ignored;
            if (auto ok = readFileType(head, box, ignored); !ok) return fail(ok.error());
        }
        if (box.type == "meta") return box;
        // The size covers at least the header and at most the rest of the file, so pos grows with
        // each round and does not pass fileSize.
        pos += box.size;
    }
    return fail("the file has no 'meta' box");
}

// The property boxes associated with the primary item, in association order.
Result<std::vector<Box>> primaryProperties(const HeifFile& file, std::span<const uint8_t> meta)
{
    std::vector<Box> properties;
    std::vector<Box> container;
    std::vector<uint32_t> indexes;
    const Box* iprp = nullptr;
    for (const Box& child : file.metaChildren)
        if (child.type == "iprp" && !iprp) iprp = &child;
    // A file without properties is not an error. The list stays empty, and applySizeProperties
    // then leaves the size at its defaults.
    if (!iprp) return properties;
    auto children = readBoxes(meta, iprp->payloadOffset(), iprp->end(), false, "the 'iprp' box");
    if (!children) return fail(children.error());
    bool hasContainer = false;
    for (const Box& child : *children) {
        if (child.type == "ipco" && !hasContainer) {
            auto boxes = readBoxes(meta, child.payloadOffset(), child.end(), false, "the 'ipco' box");
            if (!boxes) return fail(boxes.error());
            container = std::move(*boxes);
            hasContainer = true;
        } else if (child.type == "ipma") {
            Cursor c(meta, child.payloadOffset(), child.end());
            FullBoxHeader h = readFullBoxHeader(c);
            const uint32_t count = c.u32();
            for (uint32_t i = 0; i < count && !c.failed(); ++i) {
                const uint32_t id = h.version < 1 ? c.u16() : c.u32();
                const uint8_t associations = c.u8();
                for (uint8_t a = 0; a < associations && !c.failed(); ++a) {
                    // The top bit of an association marks the property as essential and is not
                    // part of the index, so the byte 0x83 gives index 3. Flag 1 of the box widens
                    // the field from 8 to 16 bits. Other items' associations are read as well,
                    // because the entries can only be passed by reading them.
                    const uint32_t index = (h.flags & 1) ? (c.u16() & 0x7fff) : (c.u8() & 0x7f);
                    if (id == file.primaryItemId && index != 0) indexes.push_back(index);
                }
            }
            if (c.failed()) return fail("the 'ipma' box is shorter than its entries");
        }
    }
    // The lookup waits until all children are read, so `ipma` may stand before `ipco`. Indexes
    // count from 1: index 3 is container[2], and 0, which names no property, was dropped above.
    for (uint32_t index : indexes) {
        if (index > container.size()) return fail("a property of the primary item is not in the 'ipco' box");
        properties.push_back(container[index - 1]);
    }
    return properties;
}

// libheif's rounding of a clean aperture's extent: the pixels from the
// rounded left edge to the rounded right edge about the centre.
Result<uint32_t> roundedApertureExtent(uint32_t numerator, uint32_t denominator)
{
    // The 32-bit fields are taken as signed numbers and widened to 64 bits, so the doubling and
    // the sums below cannot overflow.
    const int64_t n = int32_t(numerator);
    const int64_t d = int32_t(denominator);
    if (d <= 0 || n <= 0) return fail("the 'clap' box has a size that is not positive");
    // (n/d - 1) / 2 as a fraction, rounded half up towards zero like libheif.
    const int64_t halfN = n - d;
    // Traced for 100/1: halfN is 99 and halfD 2, right is (99 + 1) / 2 = 50, left is (-99 + 1) / 2
    // = -49, and the extent is 50 + 1 + 49 = 100. Integer division cuts towards zero on both
    // sides.
    const int64_t halfD = 2 * d;
    const int64_t right = (halfN + halfD / 2) / halfD;
    const int64_t left = (-halfN + halfD / 2) / halfD;
    const int64_t extent = right + 1 - left;
    if (extent < 1 || extent > int64_t(std::numeric_limits<int32_t>::max()))
        return fail("the 'clap' box has a size out of range");
    return uint32_t(extent);
}

Result<void> applySizeProperties(const std::vector<Box>& properties, std::span<const uint8_t> meta,
                                 PrimaryMetadata& out)
{
    // Each property works on the result of the ones before it, so their order counts: `ispe` with
    // 4032 x 3024 followed by a quarter turn gives 3024 x 4032. A `clap` or `irot` ahead of the
    // first `ispe` has no size to work on and is passed over.
    bool hasSize = false;
    for (const Box& property : properties) {
        Cursor c(meta, property.payloadOffset(), property.end());
        if (property.type == "ispe") {
            readFullBoxHeader(c);
            out.width = c.u32();
            out.height = c.u32();
            if (c.failed()) return fail("the 'ispe' box is too short");
            hasSize = true;
        } else if (hasSize && property.type == "clap") {
            // Two fractions, the width and then the height. The position of the aperture, which
            // follows them in the box, does not affect the size and is not read.
            uint32_t fields[4];
            for (uint32_t& field : fields) field = c.u32();
            if (c.failed()) return fail("the 'clap' box is too short");
            auto width = roundedApertureExtent(fields[0], fields[1]);
            if (!width) return fail(width.error());
            auto height = roundedApertureExtent(fields[2], fields[3]);
            if (!height) return fail(height.error());
            out.width = *width;
            out.height = *height;
        } else if (hasSize && property.type == "irot") {
            // The angle counts quarter turns: 1 and 3 exchange the sides, 0 and 2 leave them.
            const uint8_t angle = c.u8() & 3;
            if (c.failed()) return fail("the 'irot' box is too short");
            if (angle == 1 || angle == 3) std::swap(out.width, out.height);
        }
    }
    return {};
}

// Appends bytes [start, start + length) of `source` (length 0: to its end).
Result<void> appendRange(ReadBuffer& out, std::span<const uint8_t> source, uint64_t start, uint64_t length,
                         uint32_t id)
{
    uint64_t end = 0;
    if (start > source.size()) return fail("the data of item " + std::to_string(id) + " lies outside its container");
    if (length == 0) length = source.size() - start;
    if (!addWithoutOverflow(start, length, end) || end > source.size())
        return fail("the data of item " + std::to_string(id) + " lies outside its container");
    // The same tests as in appendSlice, with a fixed cap instead of the limit passed in. The
    // callers start with an empty buffer, so out.size() stays within the cap and the subtraction
    // cannot wrap.
    if (length > kMaxMetadataItemBytes - out.size()) return tooLarge("the data of item " + std::to_string(id) + " is too large");
    out.insert(out.end(), source.begin() + start, source.begin() + end);
    return {};
}

// An item's bytes: extents in the file are read with `readAt`, `idat`
// extents come from the `meta` box bytes (in which the `idat` box offsets
// are counted), pieces of other items from those items.
Result<ReadBuffer> readItemByRanges(const HeifFile& file, std::span<const uint8_t> meta, uint64_t fileSize,
                                    const ReadAt& readAt, uint32_t id, bool allowPieces)
{
    // Follows the same three storage methods as readItemData without having the file in memory.
    // checkExtents has not been run on this path, so the extents are tested against fileSize here.
    const Item* item = file.item(id);
    if (!item) return fail("there is no item " + std::to_string(id));
    if (!item->hasLocation) return fail("item " + std::to_string(id) + " has no location");
    const std::string outside = "the data of item " + std::to_string(id) + " lies outside its container";
    ReadBuffer out;
    switch (item->construction) {
    case Construction::fileOffset: {
        if (item->dataReferenceIndex != 0)
            return fail("the data of item " + std::to_string(id) + " is in another file");
        // Every extent is checked and the total known before a byte is read.
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        uint64_t total = 0;
        for (const Extent& extent : item->extents) {
            uint64_t start = 0;
            uint64_t end = 0;
            if (!addWithoutOverflow(item->baseOffset, extent.offset, start) || start > fileSize) return fail(outside);
            const uint64_t length = extent.length == 0 ? fileSize - start : extent.length;
            if (!addWithoutOverflow(start, length, end) || end > fileSize) return fail(outside);
            // `total` stays within the cap after each round, so the subtraction cannot wrap, and
            // the buffer allocated below is no larger than the cap whatever lengths the file
            // claims.
            if (length > kMaxMetadataItemBytes - total) return tooLarge("the data of item " + std::to_string(id) + " is too large");
            total += length;
            ranges.emplace_back(start, length);
        }
        out.resize(size_t(total));
        uint64_t at = 0;
        for (const auto& [start, length] : ranges) {
            // An empty range needs no read and is skipped. `at` is the place in the buffer where
            // the next range goes, so the extents end up joined in their listed order.
            if (length > 0 && !readAt(start, std::span<uint8_t>(out.data() + at, size_t(length))))
                return unreadable("the data of item " + std::to_string(id) + " could not be read");
            at += length;
        }
        break;
    }
    case Construction::idatOffset: {
        if (!file.idat) return fail("item " + std::to_string(id) + " is in an 'idat' box that is missing");
        // The position of `idat` counts within the meta box here, because readPrimaryMetadata
        // parsed that box as if it started at 0.
        std::span<const uint8_t> idat = meta.subspan(file.idat->payloadOffset(), file.idat->size - file.idat->headerSize);
        for (const Extent& extent : item->extents) {
            uint64_t start = 0;
            if (!addWithoutOverflow(item->baseOffset, extent.offset, start)) return fail(outside);
            if (auto ok = appendRange(out, idat, start, extent.length, id); !ok) return fail(ok.error());
        }
        break;
    }
    case Construction::itemOffset: {
        if (!allowPieces)
            return fail("item " + std::to_string(id) + " is built from items that are built from items");
        std::vector<uint32_t> sources = file.referenced("iloc", id);
        std::map<uint32_t, ReadBuffer> cache;
        for (const Extent& extent : item->extents) {
            uint64_t index = extent.index == 0 ? 1 : extent.index;
            if (index > sources.size())
                return fail("item " + std::to_string(id) + " is built from an item it does not reference");
            const uint32_t sourceId = sources[index - 1];
            auto cached = cache.find(sourceId);
            if (cached == cache.end()) {
                // The last argument refuses a source that is itself made of pieces, so the
                // recursion goes one level deep. The result stays in the cache for later extents
                // from the same source.
                auto data = readItemByRanges(file, meta, fileSize, readAt, sourceId, false);
                if (!data) return fail(data.error());
                cached = cache.emplace(sourceId, std::move(*data)).first;
            }
            uint64_t start = 0;
            if (!addWithoutOverflow(item->baseOffset, extent.offset, start)) return fail(outside);
            if (auto ok = appendRange(out, cached->second, start, extent.length, id); !ok) return fail(ok.error());
        }
        break;
    }
    }
    return out;
}

// The first item of a kind (in `iinf` order) that a `cdsc` reference ties to
// the primary image.
const Item* metadataOfPrimary(const HeifFile& file, bool (*isKind)(const Item&))
{
    // Stricter than chooseMetadata: an item without a `cdsc` reference to the primary image is not
    // used as a fallback, and further matches after the first are not reported.
    for (const Item& item : file.items) {
        if (!isKind(item)) continue;
        const std::vector<uint32_t> described = file.referenced("cdsc", item.id);
        if (std::find(described.begin(), described.end(), file.primaryItemId) != described.end()) return &item;
    }
    return nullptr;
}

} // namespace

std::expected<PrimaryMetadata, ReadError> readPrimaryMetadata(uint64_t fileSize, const ReadAt& readAt)
{
    // Reads the start of the file, the meta box if it is not wholly in there, and the extents of
    // the chosen metadata items; picture data is not fetched. `readAt` has to fill the whole span
    // it is given or return false.
    ReadBuffer head(size_t(std::min(fileSize, kHeadBytes)));
    if (!readAt(0, head)) return unreadable("the file could not be read");
    auto metaBox = findMetaBox(fileSize, head, readAt);
    if (!metaBox) return fail(metaBox.error());
    // The size comes from the file and decides an allocation below, so the cap is tested first.
    if (metaBox->size > kMaxMetaBoxBytes) return tooLarge("the 'meta' box is too large");

    // The meta box's bytes, counted from its first byte.
    ReadBuffer metaBuffer;
    // A view into `head` or `metaBuffer`. Both live until the function returns, and neither may be
    // resized once this is set.
    std::span<const uint8_t> meta;
    if (metaBox->end() <= head.size()) {
        meta = std::span<const uint8_t>(head).subspan(size_t(metaBox->offset), size_t(metaBox->size));
    } else {
        metaBuffer.resize(size_t(metaBox->size));
        if (!readAt(metaBox->offset, metaBuffer)) return unreadable("the file could not be read");
        meta = metaBuffer;
    }
    HeifFile file;
    file.meta = *metaBox;
    // `meta` begins with the box's own first byte, so the box is given offset 0. Its children and
    // `idat` then count within `meta`, while extents stored by file offset still count from the
    // start of the file and go to readAt as they are.
    file.meta.offset = 0;
    if (auto ok = readMeta(meta, file); !ok) return fail(ok.error());

    PrimaryMetadata out;
    auto properties = primaryProperties(file, meta);
    if (!properties) return fail(properties.error());
    if (auto ok = applySizeProperties(*properties, meta, out); !ok) return fail(ok.error());

    if (const Item* exif = metadataOfPrimary(file, isExif)) {
        auto data = readItemByRanges(file, meta, fileSize, readAt, exif->id, true);
        if (!data) return fail(data.error());
        out.exifItem = std::move(*data);
    }
    if (const Item* xmp = metadataOfPrimary(file, isXmp)) {
        if (!xmp->contentEncoding.empty()) {
            // Tells the caller that XMP exists but is encoded, without reading it. Unlike in
            // xmpPayload this is no error, so the size and the Exif are still returned.
            out.xmpEncoded = true;
        } else {
            auto data = readItemByRanges(file, meta, fileSize, readAt, xmp->id, true);
            if (!data) return fail(data.error());
            out.xmpItem = std::move(*data);
        }
    }
    return out;
}

std::expected<PrimaryMetadata, ReadError> readPrimaryMetadata(std::span<const uint8_t> bytes)
{
    return readPrimaryMetadata(bytes.size(), [bytes](uint64_t offset, std::span<uint8_t> out) {
        // The first test makes the subtraction in the second valid, and subtracting avoids an
        // overflow of offset + size.
        if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
        // memcpy may not be given the null pointers of empty spans, even for no bytes.
        if (!out.empty()) std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    });
}

// ---------------------------------------------------------------------------
// The editor, in steps

namespace {

template <class T>
using EditResult = std::expected<T, HeifEditError>;

// What every step of an edit reads: the original bytes, their parse, and
// the boxes of the item map.
struct EditSource {
    // The box members refer to the elements of file.metaChildren themselves and not to copies,
    // because layoutMeta recognises the boxes by their address.
    std::span<const uint8_t> bytes;
    const HeifFile& file;
    const Box& iloc;
    const Box& iinf;
    const Box* iref;  // none when the file has no references
    // The version for added `infe` entries: 2 limits their ids to 16 bits, 3 allows 32.
    uint8_t newInfeVersion = 2;
};

// Null when there is no such child. readMeta has required `iloc` and `iinf`, so the editor
// dereferences the result for those two; `iref` may be missing and stays a pointer.
const Box* metaChild(const HeifFile& file, const char* type)
{
    for (const Box& child : file.metaChildren)
        if (child.type == type) return &child;
    return nullptr;
}

// The conditions that hold for the whole file before anything is changed.
EditResult<void> checkEditable(const EditSource& source, const std::vector<LocationEntry>& entries)
{
    // Item entries of versions 0 and 1 carry no item type, so new entries
    // could not match them; such files are left alone.
    for (const Item& item : source.file.items)
        if (item.hasInfo && item.infeVersion < 2) return unsupported("the file’s item list uses an old entry format");
    // Every item stored by file offset must be stored in this file: a data
    // reference could still point here, and then its offsets would move.
    for (const Item& item : source.file.items)
        if (item.hasLocation && item.construction == Construction::fileOffset && item.dataReferenceIndex != 0)
            return unsupported("an item’s data is in another file");
    // The location box is written again in its own format; it must come out
    // byte for byte as it is before anything changes.
    auto again = writeLocations(source.file.location, entries);
    if (!again || !std::ranges::equal(*again, payloadBytes(source.bytes, source.iloc)))
        return unsupported("the file’s item locations are laid out in an unusual way");
    const LocationFormat& format = source.file.location;
    // A missing length field reads as 0, which means the rest of the file, so new data of a given
    // length could not be described. Without an offset or base offset field its position could not
    // be written.
    if (format.lengthSize == 0 || (format.offsetSize == 0 && format.baseOffsetSize == 0))
        return unsupported("the file’s item locations cannot point at new data");
    return {};
}

// Which item to replace, or that one is added, and the item's new bytes.
EditResult<MetadataEdit> planEdit(const EditSource& source, const char* label, bool (*isKind)(const Item&),
                                  std::span<const uint8_t> payload, bool exif)
{
    MetadataEdit edit;
    edit.label = label;
    const Choice choice = chooseMetadata(source.file, isKind);
    if (choice.ambiguous) return unsupported(std::string("the photo has more than one ") + label + " item");
    if (choice.item) {
        if (auto ok = checkTarget(source.file, *choice.item, label); !ok) return unsupported(ok.error());
        edit.target = choice.item;
    }
    // A new item needs the reference, and so does an existing one that was chosen as untied. An
    // item already tied to the primary image gets no second one.
    edit.addReference = !choice.item || !choice.describesPrimary;
    if (exif) {
        // The TIFF header offset, keeping the "Exif\0\0" prefix of the item
        // replaced when it had one.
        static const uint8_t prefixed[] = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0};
        bool keepPrefix = false;
        if (edit.target) {
            auto old = readItemData(source.file, source.bytes, edit.target->id, true, source.bytes.size());
            if (!old) return damaged(old.error());
            // The first ten bytes must match exactly: an offset of 6 and the prefix. An item with
            // offset 0 in front of a prefix does not match and gets the plain form, four zero
            // bytes with the TIFF header right behind them.
            keepPrefix = old->size() >= sizeof prefixed && std::equal(prefixed, prefixed + sizeof prefixed, old->begin());
        }
        if (keepPrefix)
            edit.data.assign(prefixed, prefixed + sizeof prefixed);
        else
            edit.data.assign(4, 0);
    }
    edit.data.insert(edit.data.end(), payload.begin(), payload.end());
    return edit;
}

// Gives each new item an id that every box naming it can hold (the next
// after the largest, else the smallest free one), and returns the version
// of the reference box to write.
EditResult<uint8_t> assignIds(const EditSource& source, std::vector<MetadataEdit>& edits)
{
    const HeifFile& file = source.file;
    uint64_t limit = 0xffffffffu;
    // The narrowest box that has to name the new item sets the limit. `iloc` below version 2 and
    // `infe` version 2 have 16-bit ids, and so has an `iref` of version 0 when a reference is to
    // be added to it.
    if (file.location.version < 2 || source.newInfeVersion == 2) limit = 0xffff;
    const bool needsReferences =
        std::any_of(edits.begin(), edits.end(), [](const MetadataEdit& e) { return e.addReference; });
    if (needsReferences && source.iref && file.referenceVersion == 0) {
        limit = std::min<uint64_t>(limit, 0xffff);
        if (file.primaryItemId > 0xffff)
            return unsupported("the primary item’s id is too large for the file’s reference box");
    }
    std::set<uint32_t> used;
    for (const Item& item : file.items) used.insert(item.id);
    for (MetadataEdit& edit : edits) {
        if (edit.target) {
            if (edit.addReference && edit.target->id > limit)
                return unsupported(std::string("the ") + edit.label + " item’s id is too large for the file’s reference box");
            continue;
        }
        std::optional<uint32_t> id;
        // `used` is not empty, since readMeta has found the primary item. The sum is made in 64
        // bits so that 0xffffffff + 1 does not become 0. With ids 1 to 50 taken, two new items get
        // 51 and 52.
        const uint64_t next = uint64_t(*used.rbegin()) + 1;
        if (next <= limit) id = uint32_t(next);
        // Reached with no id yet when the next one is over the limit, for example when 65535 is
        // taken and ids have 16 bits. The search starts at 1, so 0 is not handed out.
        for (uint64_t free = 1; !id && free <= limit; ++free)
            if (!used.count(uint32_t(free))) id = uint32_t(free);
        if (!id) return unsupported("the file has no free item id");
        edit.newId = *id;
        used.insert(*id);
    }
    // An existing reference box keeps its version, because its old entries are copied as they are
    // and have ids of that width. A new box uses 32-bit ids only when the primary item or an
    // edited one needs them.
    if (source.iref) return file.referenceVersion;
    const bool wide = file.primaryItemId > 0xffff ||
                      std::any_of(edits.begin(), edits.end(), [](const MetadataEdit& e) { return e.id() > 0xffff; });
    return uint8_t(wide ? 1 : 0);
}

// The item list with an entry for each new item; empty when none is added.
EditResult<Bytes> rebuildItemList(const EditSource& source, const std::vector<MetadataEdit>& edits)
{
    const auto added = std::count_if(edits.begin(), edits.end(), [](const MetadataEdit& e) { return !e.target; });
    // An empty result tells layoutMeta to copy the old box.
    if (added == 0) return Bytes{};
    Cursor c(source.bytes, source.iinf.payloadOffset(), source.iinf.end());
    const FullBoxHeader h = readFullBoxHeader(c);
    const unsigned countSize = h.version == 0 ? 2 : 4;
    const uint64_t count = c.read(countSize) + uint64_t(added);
    // The count keeps the width it has in the file: a version 0 list with 65535 entries has no
    // room for one more.
    if (!fitsInBytes(count, countSize)) return unsupported("the file’s item list is full");
    Bytes payload;
    putBE(payload, h.version, 1);
    putBE(payload, h.flags, 3);
    putBE(payload, count, countSize);
    // The old entries are copied byte for byte and the new ones follow them, so parts of an entry
    // that the parser does not keep survive the edit.
    payload.insert(payload.end(), source.bytes.begin() + c.position(), source.bytes.begin() + source.iinf.end());
    for (const MetadataEdit& edit : edits) {
        if (edit.target) continue;
        const bool exif = std::string(edit.label) == "Exif";
        const Bytes entry = infoEntryBox(source.newInfeVersion, edit.newId, exif ? "Exif" : "mime", exif ? "" : kXmpContentType);
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    Bytes box;
    putBoxHeader(box, "iinf", payload.size(), source.iinf.largeSize);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// The references with a `cdsc` from each new or untied metadata item to the
// primary item; empty when none is needed.
Bytes rebuildReferences(const EditSource& source, const std::vector<MetadataEdit>& edits, uint8_t version)
{
    if (std::none_of(edits.begin(), edits.end(), [](const MetadataEdit& e) { return e.addReference; })) return {};
    Bytes payload;
    if (source.iref) {
        std::span<const uint8_t> old = payloadBytes(source.bytes, *source.iref);
        // The old payload already starts with version and flags, so new references can simply be
        // added at its end. `version` is the one of this box, as assignIds returned it, which
        // keeps the width of the ids the same throughout.
        payload.assign(old.begin(), old.end());
    } else {
        putBE(payload, version, 1);
        putBE(payload, 0, 3);
    }
    for (const MetadataEdit& edit : edits) {
        if (!edit.addReference) continue;
        const Bytes ref = referenceBox(version, "cdsc", edit.id(), source.file.primaryItemId);
        payload.insert(payload.end(), ref.begin(), ref.end());
    }
    Bytes box;
    putBoxHeader(box, "iref", payload.size(), source.iref ? source.iref->largeSize : false);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// One child of the new meta box.
struct Piece {
    // Of the first three members exactly one is set, and it decides where the bytes come from.
    // `size` includes the box header, and `newOffset` counts from the start of the new file.
    const Box* old = nullptr;        // copied unchanged
    const Bytes* rebuilt = nullptr;  // written anew
    bool isLocation = false;         // the location box, written last of all
    uint64_t size = 0;
    uint64_t newOffset = 0;
};

struct MetaLayout {
    std::vector<Piece> pieces;
    uint64_t payloadSize = 0;  // version and flags included
    int64_t delta = 0;         // new size minus old size
};

constexpr uint64_t kFullBoxFields = 4;

// The file up to the end of the new meta box: the bytes before it as they
// are, then the meta box's children in the layout's order, the location box
// written from `locations`.
EditResult<void> putFileThroughMeta(Bytes& out, std::span<const uint8_t> bytes, const EditSource& source,
                                    const MetaLayout& layout, const Bytes& locations)
{
    using Code = HeifEditError::Code;
    const Box& meta = source.file.meta;
    // `out` must be empty on entry, because the pieces' positions count from the start of the new
    // file.
    out.insert(out.end(), bytes.begin(), bytes.begin() + meta.offset);
    putBoxHeader(out, "meta", layout.payloadSize, meta.largeSize);
    out.insert(out.end(), bytes.begin() + meta.payloadOffset(), bytes.begin() + meta.payloadOffset() + kFullBoxFields);
    for (const Piece& piece : layout.pieces) {
        // The location entries were computed from these positions. If a piece landed elsewhere
        // they would point at wrong bytes, so the edit stops here.
        if (out.size() != piece.newOffset) return editError(Code::internal, "the meta box was laid out wrongly");
        if (piece.isLocation) {
            putBoxHeader(out, "iloc", locations.size(), source.iloc.largeSize);
            out.insert(out.end(), locations.begin(), locations.end());
        } else if (piece.rebuilt) {
            out.insert(out.end(), piece.rebuilt->begin(), piece.rebuilt->end());
        } else {
            std::span<const uint8_t> old = boxBytes(bytes, *piece.old);
            out.insert(out.end(), old.begin(), old.end());
        }
    }
    return {};
}

// The new meta box: its children in their order, the changed ones rebuilt,
// a new reference box right after the item list.
MetaLayout layoutMeta(const EditSource& source, uint64_t ilocSize, const Bytes& newIinf, const Bytes& newIref)
{
    // Decides sizes and positions without writing anything. The pieces point at the children, at
    // `newIinf` and at `newIref`, so the caller keeps all of these alive until the file is
    // written. An empty `newIinf` or `newIref` means that the old box, if there is one, is copied.
    MetaLayout layout;
    for (const Box& child : source.file.metaChildren) {
        if (&child == &source.iloc)
            layout.pieces.push_back({nullptr, nullptr, true, ilocSize, 0});
        else if (&child == &source.iinf && !newIinf.empty())
            layout.pieces.push_back({nullptr, &newIinf, false, newIinf.size(), 0});
        else if (&child == source.iref && !newIref.empty())
            layout.pieces.push_back({nullptr, &newIref, false, newIref.size(), 0});
        else
            layout.pieces.push_back({&child, nullptr, false, child.size, 0});
        if (&child == &source.iinf && !source.iref && !newIref.empty())
            layout.pieces.push_back({nullptr, &newIref, false, newIref.size(), 0});
    }
    const Box& meta = source.file.meta;
    layout.payloadSize = kFullBoxFields;
    for (const Piece& piece : layout.pieces) layout.payloadSize += piece.size;
    // The meta box's own header can take 8 or 16 bytes, so it is settled before the children are
    // given positions.
    const uint64_t headerSize = boxHeaderSize(layout.payloadSize, meta.largeSize);
    uint64_t at = meta.offset + headerSize + kFullBoxFields;
    for (Piece& piece : layout.pieces) {
        piece.newOffset = at;
        at += piece.size;
    }
    // For example, a new Exif item adds 21 bytes for a version 2 `infe`, 14 for a reference in an
    // existing version 0 `iref`, and 14 for a version 0 `iloc` entry with 4-byte offset and length
    // and no base offset: delta is 49.
    layout.delta = int64_t(headerSize + layout.payloadSize) - int64_t(meta.size);
    return layout;
}

// The regions of the old file that are copied unchanged, and how far each moves.
std::vector<Segment> unchangedSegments(const EditSource& source, const MetaLayout& layout)
{
    // Everything before the meta box stays, copied children move to their new positions, and
    // everything after it moves by the change in its size. Rebuilt boxes and the headers are in no
    // segment, so item data lying there is not taken for movable.
    const Box& meta = source.file.meta;
    std::vector<Segment> segments;
    segments.push_back({0, meta.offset, 0});
    for (const Piece& piece : layout.pieces)
        if (piece.old)
            segments.push_back({piece.old->offset, piece.old->end(), int64_t(piece.newOffset) - int64_t(piece.old->offset)});
    segments.push_back({meta.end(), source.bytes.size(), layout.delta});
    return segments;
}

// Moves the file offsets of every location entry but the edited ones with
// the region that holds its data: by its base offset when all its extents
// move alike and the base offset can take it, else extent by extent.
EditResult<void> moveFileOffsets(const LocationFormat& format, std::vector<LocationEntry>& entries,
                                 const std::set<size_t>& edited, const std::vector<Segment>& segments)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        LocationEntry& entry = entries[i];
        // Edited entries get their position from pointAtNewData. Data in `idat` or in other items
        // is not addressed by file offset, so it needs no change.
        if (edited.count(i) || entry.construction(format) != Construction::fileOffset) continue;
        std::vector<int64_t> shifts;
        for (const Extent& extent : entry.extents) {
            // Such an extent takes in all that follows it, so data added at the end of the file
            // would become part of the item.
            if (extent.length == 0) return unsupported("an item’s data runs to the end of the file");
            const uint64_t start = entry.baseOffset + extent.offset;  // checked when parsed
            const uint64_t end = start + extent.length;
            // The extent has to lie in one segment as a whole, since a stretch across two of them
            // could be torn apart by different shifts.
            auto segment = std::find_if(segments.begin(), segments.end(),
                                        [&](const Segment& s) { return s.begin <= start && end <= s.end; });
            if (segment == segments.end()) return unsupported("an item’s data overlaps the boxes that change");
            shifts.push_back(segment->shift);
        }
        // An entry without extents also leaves here, because all_of is true for an empty list;
        // shifts.front() below therefore has an element.
        if (std::all_of(shifts.begin(), shifts.end(), [](int64_t s) { return s == 0; })) continue;
        const bool alike = std::all_of(shifts.begin(), shifts.end(), [&](int64_t s) { return s == shifts.front(); });
        // One change to the base moves all extents: base 0 with offsets 1000 and 5000 and a shift
        // of 49 gives base 49 and the offsets as they were. Without a base offset field the
        // offsets themselves become 1049 and 5049.
        if (alike && format.baseOffsetSize > 0) {
            const int64_t base = int64_t(entry.baseOffset) + shifts.front();
            if (base >= 0 && fitsInBytes(uint64_t(base), format.baseOffsetSize)) {
                entry.baseOffset = uint64_t(base);
                continue;
            }
        }
        for (size_t e = 0; e < entry.extents.size(); ++e) {
            const int64_t offset = int64_t(entry.extents[e].offset) + shifts[e];
            // Reached when the extents move by different amounts or the base cannot take the
            // shift. A wider field would change the size of the box and with it the whole layout,
            // so the file is refused instead.
            if (offset < 0 || !fitsInBytes(uint64_t(offset), format.offsetSize))
                return unsupported("the moved item offsets do not fit the file’s location fields");
            entry.extents[e].offset = uint64_t(offset);
        }
    }
    return {};
}

// Points each edited entry at its new bytes, one after the other from `at`.
EditResult<void> pointAtNewData(const LocationFormat& format, std::vector<LocationEntry>& entries,
                                const std::vector<size_t>& editEntry, const std::vector<MetadataEdit>& edits, uint64_t at)
{
    // `editEntry` runs parallel to `edits`: element e is the index of the entry for edit e. The
    // data must be written in the same order later, because `at` moves on by each length.
    for (size_t e = 0; e < edits.size(); ++e) {
        LocationEntry& entry = entries[editEntry[e]];
        const uint64_t length = edits[e].data.size();
        Extent extent;
        // The old base must go, or it would be added to the new offset. The position goes into the
        // offset field, or into the base when the offset field is too narrow or absent; the other
        // one stays 0.
        entry.baseOffset = 0;
        if (fitsInBytes(at, format.offsetSize))
            extent.offset = at;
        else if (fitsInBytes(at, format.baseOffsetSize))
            entry.baseOffset = at;
        else
            return unsupported("the new item offsets do not fit the file’s location fields");
        if (!fitsInBytes(length, format.lengthSize))
            return unsupported(std::string("the new ") + edits[e].label + " is too large for the file’s location fields");
        extent.length = length;
        // One extent, as in the placeholder used for measuring, so the location box keeps the
        // measured size. The length is not 0, which would mean the rest of the file: Exif data
        // starts with its offset bytes, and an empty XMP packet was refused.
        entry.extents = {extent};
        at += length;
    }
    return {};
}

// A top-level box after the meta box whose size ran to the end of the file,
// which needs its size written out since the new data goes after it.
EditResult<const Box*> lastBoxToClose(const EditSource& source)
{
    const Box& last = source.file.topLevel.back();
    // Null means that there is nothing to close. A meta box that ran to the end is left out,
    // because it is written again with its size anyway.
    if (!last.sizeToEnd || last.offset == source.file.meta.offset) return nullptr;
    // The old header has a 32-bit size field with 0 in it. The size must fit there, as a 64-bit
    // one would need a longer header and move the contents.
    if (last.size > 0xffffffffu) return unsupported("the last box of the file is too large to be given a size");
    for (const Item& item : source.file.items) {
        if (!item.hasLocation || item.construction != Construction::fileOffset) continue;
        for (const Extent& extent : item.extents) {
            const uint64_t start = item.baseOffset + extent.offset;
            // The size is written over the first four bytes of the box. If an item's extent
            // reaches into them, closing the box would change that item's data.
            if (start < last.offset + 4 && (extent.length == 0 || start + extent.length > last.offset))
                return unsupported("an item’s data overlaps the size of the last box");
        }
    }
    return &last;
}

// ---------------------------------------------------------------------------
// Reclaiming the old metadata bytes
//
// The bytes that an edited item held before are never left behind readable:
// new data that fits the old place goes there (the rest of the place
// zeroed); a box of nothing but the edited items' old data at the end of
// the file (what an earlier edit appended) is cut off; any other old place
// is zeroed. Picture data never moves.

struct Span {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// The file stretches of an item stored by file offset; nothing when it is
// not stored so or an extent runs to the end.
std::optional<std::vector<Span>> fileSpans(const Item& item)
{
    // Other storage methods have no stretch of this file to reuse or clear.
    if (!item.hasLocation || item.construction != Construction::fileOffset || item.dataReferenceIndex != 0)
        return std::nullopt;
    std::vector<Span> spans;
    for (const Extent& extent : item.extents) {
        // The caller cannot tell where such an extent stops once the file changes, so no list is
        // given; planReclaim then treats the item as one that may touch anything.
        if (extent.length == 0) return std::nullopt;
        const uint64_t begin = item.baseOffset + extent.offset;
        spans.push_back({begin, begin + extent.length});
    }
    return spans;
}

// The ranges are half-open, so neighbours do not overlap: 100 to 200 and 200 to 300 give false.
bool overlaps(const Span& a, const Span& b) { return a.begin < b.end && b.begin < a.end; }

// What happens to the old bytes of each edited item.
struct Reclaim {
    std::vector<std::vector<Span>> old;  // per edit: its old stretches that may be reused or cleared
    std::optional<Box> cutTail;          // the last box, cut off with the old data in it
};

Reclaim planReclaim(const HeifFile& file, const std::vector<MetadataEdit>& edits)
{
    // Nothing is changed here; the plan tells the callers which old bytes they may overwrite or
    // zero and whether the last box can go. `old` runs parallel to `edits`, and an empty list
    // means that there is no old place to use, as for a new item.
    Reclaim plan;
    plan.old.resize(edits.size());
    std::set<uint32_t> editedIds;
    for (size_t e = 0; e < edits.size(); ++e) {
        if (!edits[e].target) continue;
        editedIds.insert(edits[e].target->id);
        if (auto spans = fileSpans(*edits[e].target)) plan.old[e] = std::move(*spans);
    }
    // Old stretches that another item's data shares stay as they are.
    for (const Item& item : file.items) {
        if (editedIds.count(item.id) || !item.hasLocation || item.construction != Construction::fileOffset) continue;
        const std::optional<std::vector<Span>> spans = fileSpans(item);
        for (auto& old : plan.old) {
            if (old.empty()) continue;
            // An item whose stretches are not known counts as sharing. One shared stretch drops
            // the whole list of that edit, so its old bytes stay and its new data goes elsewhere.
            const bool shared = !spans || std::any_of(spans->begin(), spans->end(), [&](const Span& s) {
                return std::any_of(old.begin(), old.end(), [&](const Span& o) { return overlaps(s, o); });
            });
            if (shared) old.clear();
        }
    }
    // A last `mdat` box after the item map that holds nothing any other item
    // uses, and some of the edited items' old data, goes with it.
    const Box& last = file.topLevel.back();
    // Cutting at the start of this box must leave the meta box whole, so it has to lie behind it.
    // If one of these conditions fails, the plan still allows old stretches to be reused or
    // zeroed.
    if (last.type != "mdat" || last.sizeToEnd || last.offset < file.meta.end()) return plan;
    // Tracks and similar boxes carry offsets that are not read here. The last box could hold their
    // data without an item saying so, and then it must stay.
    for (const Box& box : file.topLevel)
        if (box.offset != file.meta.offset && holdsFileOffsets(box.type)) return plan;
    const Span tail{last.offset, last.end()};
    bool holdsOld = false;
    for (const Item& item : file.items) {
        if (!item.hasLocation || item.construction != Construction::fileOffset) continue;
        const std::optional<std::vector<Span>> spans = fileSpans(item);
        const bool inTail = !spans || std::any_of(spans->begin(), spans->end(), [&](const Span& s) { return overlaps(s, tail); });
        if (!inTail) continue;
        // Data of an item that is not edited keeps the box. Items in `idat` or made of pieces were
        // skipped above: their bytes lie in `idat` or belong to other items that are looked at
        // themselves.
        if (!editedIds.count(item.id)) return plan;
        for (size_t e = 0; e < edits.size(); ++e)
            if (edits[e].target && edits[e].target->id == item.id) {
                if (!spans || std::any_of(spans->begin(), spans->end(), [&](const Span& s) {
                        return s.begin < tail.begin || s.end > tail.end;
                    }))
                    return plan;  // partly outside the box: left alone
                holdsOld = true;
            }
    }
    // A last box that no item uses is not known to be old metadata, so it stays.
    if (!holdsOld) return plan;
    plan.cutTail = last;
    // These stretches go away with the box, so they can be neither reused nor zeroed. With an
    // empty list, the new data of such an edit is appended at the end.
    for (auto& old : plan.old)
        if (!old.empty() && old.front().begin >= tail.begin) old.clear();  // cut off with the box
    return plan;
}

} // namespace

std::expected<std::vector<uint8_t>, HeifEditError>
replaceMetadata(std::span<const uint8_t> bytes, std::optional<std::span<const uint8_t>> exifTiff,
                std::optional<std::span<const uint8_t>> xmpPacket)
{
    using Code = HeifEditError::Code;
    if (exifTiff && !isTiffHeader(*exifTiff))
        return editError(Code::invalidInput, "the new Exif data does not start with a TIFF header");
    // An empty packet would need an extent of length 0, which the format reads as the rest of the
    // file.
    if (xmpPacket && xmpPacket->empty()) return editError(Code::invalidInput, "the new XMP packet is empty");

    auto parsed = parseHeif(bytes);
    if (!parsed) return damaged(parsed.error());
    const HeifFile& file = *parsed;
    // With nothing to replace the result is a plain copy, but a file that does not parse has
    // already been refused.
    if (!exifTiff && !xmpPacket) return Bytes(bytes.begin(), bytes.end());

    std::set<uint8_t> infeVersions;
    for (const Item& item : file.items)
        if (item.hasInfo) infeVersions.insert(item.infeVersion);
    // Mixed entry versions take the wider one for new entries.
    const EditSource source{bytes, file, *metaChild(file, "iloc"), *metaChild(file, "iinf"), metaChild(file, "iref"),
                            uint8_t(infeVersions.size() == 1 ? *infeVersions.begin() : 3)};
    const LocationFormat& format = file.location;
    // The order is that of `iloc`, so an index into `entries` is also an index into locationOrder.
    // New entries go at the end, which leaves the old indexes valid.
    std::vector<LocationEntry> entries;
    for (uint32_t id : file.locationOrder) {
        const Item* item = file.item(id);
        entries.push_back({id, item->constructionField, item->dataReferenceIndex, item->baseOffset, item->extents});
    }
    // Has to run on the untouched entries, because it compares what they write with the old box.
    if (auto ok = checkEditable(source, entries); !ok) return std::unexpected(ok.error());

    // What to write.
    std::vector<MetadataEdit> edits;
    if (exifTiff) {
        auto edit = planEdit(source, "Exif", isExif, *exifTiff, true);
        if (!edit) return std::unexpected(edit.error());
        edits.push_back(std::move(*edit));
    }
    if (xmpPacket) {
        auto edit = planEdit(source, "XMP", isXmp, *xmpPacket, false);
        if (!edit) return std::unexpected(edit.error());
        edits.push_back(std::move(*edit));
    }
    // All ids must be settled here, before the boxes that contain them are built below.
    auto refVersion = assignIds(source, edits);
    if (!refVersion) return std::unexpected(refVersion.error());

    // The rebuilt boxes of the item map. The location entries get
    // placeholder values first: the field sizes are fixed, so the box's size
    // does not depend on the values.
    auto newIinf = rebuildItemList(source, edits);
    if (!newIinf) return std::unexpected(newIinf.error());
    const Bytes newIref = rebuildReferences(source, edits, *refVersion);
    std::vector<size_t> editEntry;
    for (const MetadataEdit& edit : edits) {
        if (edit.target) {
            // The search succeeds: checkTarget has required a location, and each item with one is
            // in locationOrder.
            auto at = std::find(file.locationOrder.begin(), file.locationOrder.end(), edit.target->id);
            editEntry.push_back(size_t(at - file.locationOrder.begin()));
            // One extent, the number that the entry will have in the end, in place of the old
            // ones. The old extents can still be read through edit.target.
            entries[editEntry.back()].extents = {Extent{}};
        } else {
            editEntry.push_back(entries.size());
            entries.push_back({edit.newId, 0, 0, 0, {Extent{}}});
        }
    }
    auto sizing = writeLocations(format, entries);
    if (!sizing) return unsupported(sizing.error());
    const uint64_t ilocPayloadSize = sizing->size();
    // The offsets depend on the size of the location box, which is part of the meta box in front
    // of the data. Measuring the box with placeholders first breaks that circle.
    const MetaLayout layout = layoutMeta(source, boxHeaderSize(ilocPayloadSize, source.iloc.largeSize) + ilocPayloadSize,
                                         *newIinf, newIref);
    const Box& meta = file.meta;

    // What moves with a meta box of another size.
    if (layout.delta != 0)
        for (const Box& box : file.topLevel)
            if (box.offset != meta.offset && holdsFileOffsets(box.type))
                return unsupported("the file has a " + printable(box.type) + " box whose offsets would move");
    auto lastBox = lastBoxToClose(source);
    if (!lastBox) return std::unexpected(lastBox.error());
    const std::set<size_t> edited(editEntry.begin(), editEntry.end());
    // Every entry that is not edited gets its final offsets here. The edited ones follow once it
    // is known where their data goes.
    if (auto ok = moveFileOffsets(format, entries, edited, unchangedSegments(source, layout)); !ok)
        return std::unexpected(ok.error());

    // Where the old metadata bytes end up in the new file (see planReclaim):
    // new data that fits an old single stretch goes there; the rest goes
    // into one new `mdat` box at the end of the file, where an old box of
    // nothing but old metadata is cut off first.
    const Reclaim reclaim = planReclaim(file, edits);
    const std::vector<Segment> moved = unchangedSegments(source, layout);
    // Translates an old stretch into its position in the new file. It gives nothing for a stretch
    // that is not wholly in a copied region.
    auto newPlace = [&](const Span& old) -> std::optional<Span> {
        for (const Segment& segment : moved)
            if (segment.begin <= old.begin && old.end <= segment.end)
                return Span{uint64_t(int64_t(old.begin) + segment.shift), uint64_t(int64_t(old.end) + segment.shift)};
        return std::nullopt;
    };
    std::vector<std::optional<uint64_t>> inPlace(edits.size());
    std::vector<Span> cleared;
    std::vector<MetadataEdit> appended;
    std::vector<size_t> appendedEntry;
    for (size_t e = 0; e < edits.size(); ++e) {
        std::vector<std::optional<Span>> places;
        // A new item has no old stretches, and neither has one whose old bytes are shared or cut
        // off with the last box. Their data goes to the end of the file.
        bool placeable = !reclaim.old[e].empty();
        for (const Span& old : reclaim.old[e]) {
            places.push_back(newPlace(old));
            placeable = placeable && places.back().has_value();
        }
        if (!placeable) {
            appended.push_back(edits[e]);
            appendedEntry.push_back(editEntry[e]);
            continue;
        }
        const uint64_t size = edits[e].data.size();
        // An old place of 1000 to 1500 takes 400 new bytes at 1000, and 1400 to 1500 is zeroed.
        // The position also has to fit the offset or the base offset field, or pointAtNewData
        // would refuse the edit although appending might do.
        if (places.size() == 1 && size <= places.front()->end - places.front()->begin
            && fitsInBytes(places.front()->begin, std::max(format.offsetSize, format.baseOffsetSize))) {
            inPlace[e] = places.front()->begin;
            if (places.front()->begin + size < places.front()->end)
                cleared.push_back({places.front()->begin + size, places.front()->end});
        } else {
            // The new data is too large for its old place, or that was in several stretches, which
            // a single extent cannot describe. All of it is zeroed and the data appended.
            for (const auto& place : places) cleared.push_back(*place);
            appended.push_back(edits[e]);
            appendedEntry.push_back(editEntry[e]);
        }
    }
    // Each edit placed like this has a position of its own, so they are passed one at a time and
    // not as a run.
    for (size_t e = 0; e < edits.size(); ++e) {
        if (!inPlace[e]) continue;
        if (auto ok = pointAtNewData(format, entries, {editEntry[e]}, {edits[e]}, *inPlace[e]); !ok)
            return std::unexpected(ok.error());
    }
    const uint64_t keptEnd = reclaim.cutTail ? reclaim.cutTail->offset : bytes.size();
    uint64_t newDataSize = 0;
    for (const MetadataEdit& edit : appended) newDataSize += edit.data.size();
    // The kept part ends behind the meta box, so its end moves by the same delta as all that
    // follows that box. The entries are pointed behind the header of the new `mdat` box, not at
    // it.
    const uint64_t appendAt = uint64_t(int64_t(keptEnd) + layout.delta);
    const uint64_t mdatHeaderSize = appended.empty() ? 0 : boxHeaderSize(newDataSize, false);
    if (auto ok = pointAtNewData(format, entries, appendedEntry, appended, appendAt + mdatHeaderSize); !ok)
        return std::unexpected(ok.error());
    auto locations = writeLocations(format, entries);
    if (!locations) return unsupported(locations.error());
    // The layout was made for the measured size. A different one would shift everything behind the
    // location box away from the offsets just written.
    if (locations->size() != ilocPayloadSize)
        return editError(Code::internal, "the item locations changed size while being written");

    // Put the file together.
    Bytes out;
    out.reserve(appendAt + mdatHeaderSize + newDataSize);
    if (auto put = putFileThroughMeta(out, bytes, source, layout, *locations); !put) return std::unexpected(put.error());
    out.insert(out.end(), bytes.begin() + meta.end(), bytes.begin() + keptEnd);
    if (out.size() != appendAt) return editError(Code::internal, "the file was laid out wrongly");
    // Only needed when something follows: without appended data the box is still the last one, and
    // its size of 0 still means the rest of the file. The four bytes are written highest first, at
    // the place where the box now starts.
    if (const Box* last = *lastBox; last && !reclaim.cutTail && !appended.empty()) {
        const uint64_t at = uint64_t(int64_t(last->offset) + layout.delta);
        for (unsigned i = 0; i < 4; ++i) out[at + i] = uint8_t(last->size >> (8 * (3 - i)));
    }
    // Zeroing comes before the copying below, so a cleared stretch cannot wipe new bytes that were
    // put in place.
    for (const Span& span : cleared) std::fill(out.begin() + span.begin, out.begin() + span.end, uint8_t(0));
    for (size_t e = 0; e < edits.size(); ++e)
        if (inPlace[e]) std::copy(edits[e].data.begin(), edits[e].data.end(), out.begin() + *inPlace[e]);
    // The data follows in the order of `appended`, the same that pointAtNewData used to count up
    // the offsets.
    if (!appended.empty()) {
        putBoxHeader(out, "mdat", newDataSize, false);
        for (const MetadataEdit& edit : appended) out.insert(out.end(), edit.data.begin(), edit.data.end());
    }

    // The last step before the result is handed out. The caller gets an internal error instead of
    // a file in which anything but the metadata changed.
    if (auto ok = verifyEdit(file, bytes, out, edits, exifTiff, xmpPacket); !ok)
        return editError(Code::internal, "the edited file did not pass its check: " + ok.error());
    return out;
}

namespace {

// The item list without the entry of item `id`.
EditResult<Bytes> itemListWithout(const EditSource& source, uint32_t id)
{
    // Copies the other entries byte for byte and lowers the count by one. A count of 0 is refused
    // first, since subtracting from it would wrap. The result has at least a box header, so
    // layoutMeta does not take it for an unchanged box.
    Cursor c(source.bytes, source.iinf.payloadOffset(), source.iinf.end());
    const FullBoxHeader h = readFullBoxHeader(c);
    const unsigned countSize = h.version == 0 ? 2 : 4;
    const uint64_t count = c.read(countSize);
    auto children = readBoxes(source.bytes, c.position(), source.iinf.end(), false, "the 'iinf' box");
    if (!children || count == 0) return editError(HeifEditError::Code::malformed, "the HEIF structure is damaged");
    Bytes payload;
    putBE(payload, h.version, 1);
    putBE(payload, h.flags, 3);
    putBE(payload, count - 1, countSize);
    for (const Box& child : *children) {
        auto item = readItemInfoEntry(source.bytes, child);
        if (!item) return damaged(item.error());
        if (item->id == id) continue;
        std::span<const uint8_t> old = boxBytes(source.bytes, child);
        payload.insert(payload.end(), old.begin(), old.end());
    }
    Bytes box;
    putBoxHeader(box, "iinf", payload.size(), source.iinf.largeSize);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// The references without those from item `id`; refused when another item
// refers to it.
EditResult<Bytes> referencesWithout(const EditSource& source, uint32_t id)
{
    if (!source.iref) return Bytes{};
    // A reference to the item from elsewhere would be left pointing at an id that no longer
    // exists.
    for (const Reference& ref : source.file.references)
        if (ref.from != id && std::find(ref.to.begin(), ref.to.end(), id) != ref.to.end())
            return unsupported("another item refers to the metadata item");
    Cursor c(source.bytes, source.iref->payloadOffset(), source.iref->end());
    const FullBoxHeader h = readFullBoxHeader(c);
    const unsigned idSize = h.version == 0 ? 2 : 4;
    auto children = readBoxes(source.bytes, c.position(), source.iref->end(), false, "the 'iref' box");
    if (!children) return editError(HeifEditError::Code::malformed, "the HEIF structure is damaged");
    Bytes payload;
    putBE(payload, h.version, 1);
    putBE(payload, h.flags, 3);
    for (const Box& child : *children) {
        Cursor r(source.bytes, child.payloadOffset(), child.end());
        // The id at the start of the payload is the item that the reference comes from. When no
        // reference remains, a box with just version and flags is written, which is not empty and
        // so does replace the old one.
        if (uint32_t(r.read(idSize)) == id) continue;
        std::span<const uint8_t> old = boxBytes(source.bytes, child);
        payload.insert(payload.end(), old.begin(), old.end());
    }
    Bytes box;
    putBoxHeader(box, "iref", payload.size(), source.iref->largeSize);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

} // namespace

std::expected<std::vector<uint8_t>, HeifEditError> removeMetadataItem(std::span<const uint8_t> bytes, bool exif)
{
    using Code = HeifEditError::Code;
    auto parsed = parseHeif(bytes);
    if (!parsed) return damaged(parsed.error());
    const HeifFile& file = *parsed;
    const char* label = exif ? "Exif" : "XMP";
    const Choice choice = chooseMetadata(file, exif ? isExif : isXmp);
    // Without such an item the file is already as wanted, and a copy is returned. When several
    // qualify the edit is refused, as removing the first would leave another one behind.
    if (!choice.item) return Bytes(bytes.begin(), bytes.end());
    if (choice.ambiguous) return unsupported(std::string("the photo has more than one ") + label + " item");
    const Item& item = *choice.item;
    if (auto ok = checkTarget(file, item, label); !ok) return unsupported(ok.error());

    std::set<uint8_t> infeVersions;
    for (const Item& each : file.items)
        if (each.hasInfo) infeVersions.insert(each.infeVersion);
    const EditSource source{bytes, file, *metaChild(file, "iloc"), *metaChild(file, "iinf"), metaChild(file, "iref"),
                            uint8_t(infeVersions.size() == 1 ? *infeVersions.begin() : 3)};
    const LocationFormat& format = file.location;
    std::vector<LocationEntry> entries;
    for (uint32_t id : file.locationOrder) {
        const Item* each = file.item(id);
        entries.push_back({id, each->constructionField, each->dataReferenceIndex, each->baseOffset, each->extents});
    }
    // This needs the full list of entries, since it must reproduce the old box; the entry is
    // erased after it.
    if (auto ok = checkEditable(source, entries); !ok) return std::unexpected(ok.error());
    std::erase_if(entries, [&](const LocationEntry& entry) { return entry.id == item.id; });

    auto newIinf = itemListWithout(source, item.id);
    if (!newIinf) return std::unexpected(newIinf.error());
    auto newIref = referencesWithout(source, item.id);
    if (!newIref) return std::unexpected(newIref.error());
    auto sizing = writeLocations(format, entries);
    if (!sizing) return unsupported(sizing.error());
    // Here the entries keep their old offsets while the box is measured, which is enough because
    // its size does not depend on them. The meta box gets smaller, so delta is normally negative.
    const MetaLayout layout = layoutMeta(source, boxHeaderSize(sizing->size(), source.iloc.largeSize) + sizing->size(),
                                         *newIinf, *newIref);
    const Box& meta = file.meta;
    if (layout.delta != 0)
        for (const Box& box : file.topLevel)
            if (box.offset != meta.offset && holdsFileOffsets(box.type))
                return unsupported("the file has a " + printable(box.type) + " box whose offsets would move");
    const std::vector<Segment> moved = unchangedSegments(source, layout);
    // No entry is exempt: the removed one is already gone, and the others have to follow their
    // data.
    if (auto ok = moveFileOffsets(format, entries, {}, moved); !ok) return std::unexpected(ok.error());
    auto locations = writeLocations(format, entries);
    if (!locations || locations->size() != sizing->size())
        return editError(Code::internal, "the item locations changed size while being written");

    // The item's old data: cut off with a last box of nothing else, or zeroed.
    MetadataEdit gone;
    gone.label = label;
    gone.target = &item;
    const Reclaim reclaim = planReclaim(file, {gone});
    const uint64_t keptEnd = reclaim.cutTail ? reclaim.cutTail->offset : bytes.size();

    Bytes out;
    out.reserve(keptEnd);
    if (auto put = putFileThroughMeta(out, bytes, source, layout, *locations); !put) return std::unexpected(put.error());
    // Nothing is added behind this, so a last box whose size runs to the end of the file needs no
    // size written into it.
    out.insert(out.end(), bytes.begin() + meta.end(), bytes.begin() + keptEnd);
    for (const Span& old : reclaim.old.front()) {
        for (const Segment& segment : moved) {
            if (segment.begin <= old.begin && old.end <= segment.end) {
                const uint64_t begin = uint64_t(int64_t(old.begin) + segment.shift);
                // The old stretch is moved with the segment that holds it, and the fill is kept
                // within the file that was written, which may end earlier where the last box was
                // cut off.
                const uint64_t end = std::min<uint64_t>(uint64_t(int64_t(old.end) + segment.shift), out.size());
                if (begin < end) std::fill(out.begin() + begin, out.begin() + end, uint8_t(0));
                break;
            }
        }
    }

    // The check: the item is gone, every other item reads as before.
    auto after = parseHeif(out);
    if (!after) return editError(Code::internal, "the edited file did not pass its check: " + after.error().message);
    if (after->primaryItemId != file.primaryItemId || after->item(item.id) || after->items.size() + 1 != file.items.size())
        return editError(Code::internal, "the edited file did not pass its check: the items are not as expected");
    for (const Item& old : file.items) {
        if (old.id == item.id || !old.hasLocation) continue;
        auto before = readItemData(file, bytes, old.id, true, bytes.size());
        auto now = readItemData(*after, out, old.id, true, bytes.size());
        // Items are compared by what reading them gives. One that could not be read before has to
        // be unreadable still.
        if (before.has_value() != now.has_value() || (before && *before != *now))
            return editError(Code::internal, "the edited file did not pass its check: the data of item "
                                                 + std::to_string(old.id) + " changed");
    }
    if (file.idat.has_value() != after->idat.has_value()
        || (file.idat && !std::ranges::equal(payloadBytes(bytes, *file.idat), payloadBytes(out, *after->idat))))
        return editError(Code::internal, "the edited file did not pass its check: the 'idat' box changed");
    return out;
}

} // namespace qm::HeifItems
