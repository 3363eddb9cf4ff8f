// Fuzzes our EXIF block reader and text-field editor and the two walks over
// a JPEG's header segments. The input is taken as an EXIF block (a TIFF
// structure) and as a JPEG file; the EXIF block of that JPEG, when it has
// one, is taken as a block too; the reach of its pointers past its end and
// the IPTC/XMP rewrite of IFD0 are run on each block. Besides crashes and
// undefined behaviour it stops on broken promises:
//   - an edit that is made gives a block that reads again, a little larger
//     or the same size, with every changed field as set (or gone) and every
//     other field as it was;
//   - the reader of a file on disk gives what the reader of the bytes gives;
//   - a stream that the strict walk takes apart is one the lenient reader
//     reads, with the same EXIF block and XMP packet (the writer edits the
//     segments that the reader read), and its segments follow one another
//     inside the stream up to the start of scan.

#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/JpegSegments.h"

#include "fuzz/FuzzSupport.h"


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qmfuzz::require;

using Bytes = std::vector<std::uint8_t>;
using qm::PropertyChanges;
using qm::PropertyDictionary;
using qm::PropertyValue;

PropertyChanges allSet(const char* date, const char* offset, const char* text)
{
    PropertyChanges changes;
    for (const auto& field : qm::exif::textFields()) {
        const std::string property = field.property;
        const char* value = property.find("Date") != std::string::npos ? date
            : property.starts_with("Offset")                            ? offset
                                                                        : text;
        changes[field.dictionary][property] = PropertyValue(std::string(value));
    }
    return changes;
}

// Fixed change sets: long texts (the directories are written anew), short
// texts (in place where a slot holds them, inside the entry where they take
// four bytes or less), everything removed, and a mixture.
const std::vector<PropertyChanges>& changeSets()
{
    static const std::vector<PropertyChanges> sets = [] {
        std::vector<PropertyChanges> s;
        s.push_back(allSet("1987:06:14 10:00:00", "+02:00", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, Sommer 1987"));
        s.push_back(allSet("1", "+1", "ab"));
        PropertyChanges removals;
        for (const auto& field : qm::exif::textFields()) removals[field.dictionary][field.property] = std::nullopt;
        s.push_back(removals);
        PropertyChanges mixed;
        mixed[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(std::string("2003:07:14 18:22:05"));
        mixed[PropertyDictionary::exif]["OffsetTimeOriginal"] = PropertyValue(std::vector<std::string>{"-05:00"});
        mixed[PropertyDictionary::tiff]["Make"] = std::nullopt;
        mixed[PropertyDictionary::tiff]["DateTime"] = PropertyValue(std::string());
        mixed[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(std::string("not EXIF"));
        s.push_back(mixed);
        return s;
    }();
    return sets;
}

// The text a change sets, or nothing for a removal; no entry when the
// change set does not name the field.
const qm::PropertyChange* changeOf(const PropertyChanges& changes, const qm::exif::TextField& field)
{
    const auto dictionary = changes.find(field.dictionary);
    if (dictionary == changes.end()) return nullptr;
    const auto change = dictionary->second.find(field.property);
    return change == dictionary->second.end() ? nullptr : &change->second;
}

std::string textOf(const PropertyValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    const auto& list = std::get<std::vector<std::string>>(value);
    return list.empty() ? std::string() : list.front();
}

// The stretches that pointers reach lie past the end of the block, and an
// IFD0 rewrite keeps every value still in use.
void checkReachAndIfd0(std::span<const std::uint8_t> block)
{
    for (const qm::exif::Reach& reach : qm::exif::reachesPastEnd(block))
        require(reach.offset + reach.size > block.size(), "a reach ends past the block");
    const std::vector<std::pair<std::uint16_t, std::optional<qm::exif::RawValue>>> values{
        {0x02bc, qm::exif::RawValue{1, 5, Bytes{'<', 'x', '/', '>', '\n'}}},
        {0x83bb, std::nullopt},
    };
    const auto rewritten = qm::exif::setIfd0Values(block, values);
    if (!rewritten) return;
    // Old tables and values that nothing uses any more may be zeroed or written
    // over, but never a byte that a value still in use reaches: every text
    // field reads as it did.
    qm::ImageProperties before;
    qm::ImageProperties after;
    if (qm::exif::readTextFields(block, before)) {
        require(qm::exif::readTextFields(*rewritten, after), "the rewritten block reads");
        for (const auto& field : qm::exif::textFields()) {
            const std::string* was = before.text(field.dictionary, field.property);
            const std::string* now = after.text(field.dictionary, field.property);
            require(now == was || (now && was && *now == *was), "every text field reads as before");
        }
    }
    const auto xmp = qm::exif::ifd0Value(*rewritten, 0x02bc);
    require(xmp && xmp->bytes == values[0].second->bytes, "a set value reads back");
    require(!qm::exif::ifd0Value(*rewritten, 0x83bb), "a removed value is gone");
    // Laying out the end anew keeps every text field and the set value, and
    // never makes the structure larger.
    const Bytes packed = qm::exif::withPackedTail(block, *rewritten);
    require(packed.size() <= rewritten->size(), "the packed end is no larger");
    const auto packedXmp = qm::exif::ifd0Value(packed, 0x02bc);
    require(packedXmp && packedXmp->bytes == values[0].second->bytes, "a set value reads back from the packed end");
    qm::ImageProperties rewrittenFields;
    qm::ImageProperties packedFields;
    if (qm::exif::readTextFields(*rewritten, rewrittenFields)) {
        require(qm::exif::readTextFields(packed, packedFields), "the packed block reads");
        require(packedFields.dictionaries == rewrittenFields.dictionaries, "every text field reads as before the packing");
    }
}

void checkBlock(std::span<const std::uint8_t> block)
{
    checkReachAndIfd0(block);
    qm::ImageProperties before;
    const bool readable = qm::exif::readTextFields(block, before);
    for (const PropertyChanges& changes : changeSets()) {
        const auto edited = qm::exif::editTextFields(block, changes);
        if (!edited) {
            require(!edited.error().reason.empty(), "a refusal says why");
            continue;
        }
        require(readable, "only a readable block is edited");
        if (!*edited) continue;
        const Bytes& after = **edited;
        // The edit may cut a dead end off the block, so it can be shorter.
        qm::ImageProperties read;
        require(qm::exif::readTextFields(after, read), "an edited block reads again");
        for (const auto& field : qm::exif::textFields()) {
            const std::string* now = read.text(field.dictionary, field.property);
            const std::string* was = before.text(field.dictionary, field.property);
            const qm::PropertyChange* change = changeOf(changes, field);
            if (!change) {
                require(now == was || (now && was && *now == *was), "a field not named stays as it was");
            } else if (!*change) {
                require(now == nullptr, "a removed field is gone");
            } else {
                require(now && *now == textOf(**change), "a set field reads back");
            }
        }
    }
}

// The file reader, through an anonymous in-memory file, gives what the byte
// reader gives.
void checkFileReader(std::span<const std::uint8_t> bytes,
                     const std::expected<qm::jpeg::Metadata, qm::ReadError>& fromBytes)
{
    const qmfuzz::MemoryFile file(bytes);
    const auto path = file.path();
    if (!path) return;
    const auto fromFile = qm::jpeg::readMetadata(*path);
    require(fromFile.has_value() == fromBytes.has_value(), "the file reader accepts what the byte reader accepts");
    if (fromFile) {
        require(fromFile->width == fromBytes->width && fromFile->height == fromBytes->height,
                "the file reader finds the same size");
        require(fromFile->exif == fromBytes->exif, "the file reader finds the same EXIF block");
        require(fromFile->xmp == fromBytes->xmp, "the file reader finds the same XMP packet");
        require(fromFile->photoshop == fromBytes->photoshop, "the file reader finds the same Photoshop segments");
    } else {
        require(fromFile.error() == fromBytes.error(), "the file reader fails as the byte reader fails");
    }
}

std::span<const std::uint8_t> payloadOf(std::span<const std::uint8_t> bytes, const qm::jpeg::Segment& segment)
{
    return bytes.subspan(segment.payloadOffset(), segment.payloadSize());
}

bool startsWith(std::span<const std::uint8_t> payload, std::string_view signature)
{
    return payload.size() >= signature.size() && std::memcmp(payload.data(), signature.data(), signature.size()) == 0;
}

void checkLayout(std::span<const std::uint8_t> bytes, const std::expected<qm::jpeg::Metadata, qm::ReadError>& metadata)
{
    const auto layout = qm::jpeg::layout(bytes);
    if (!layout) return;
    require(metadata.has_value(), "the reader reads what the strict walk takes apart");
    std::size_t previousEnd = 2;
    std::optional<std::span<const std::uint8_t>> exif;
    std::optional<std::span<const std::uint8_t>> xmp;
    for (const auto& segment : layout->segments) {
        require(segment.offset >= previousEnd && segment.size >= 4 && segment.offset + segment.size <= layout->scan,
                "segments follow one another before the scan");
        require(bytes[segment.offset] == 0xFF && bytes[segment.offset + 1] == segment.marker,
                "a segment starts with its marker");
        require(((std::size_t(bytes[segment.offset + 2]) << 8) | bytes[segment.offset + 3]) + 2 == segment.size,
                "a segment's size is its length field's");
        previousEnd = segment.offset + segment.size;
        const auto payload = payloadOf(bytes, segment);
        if (segment.marker == qm::jpeg::kApp1 && !exif && startsWith(payload, qm::jpeg::kExifSignature))
            exif = payload.subspan(qm::jpeg::kExifSignature.size());
        else if (segment.marker == qm::jpeg::kApp1 && !xmp && startsWith(payload, qm::jpeg::kXmpSignature))
            xmp = payload.subspan(qm::jpeg::kXmpSignature.size());
    }
    require(layout->scan + 1 < bytes.size() && bytes[layout->scan] == 0xFF
                && bytes[layout->scan + 1] == qm::jpeg::kStartOfScan,
            "the scan starts with its marker");
    require(exif.has_value() == metadata->exif.has_value()
                && (!exif || std::equal(exif->begin(), exif->end(), metadata->exif->begin(), metadata->exif->end())),
            "the walks find the same EXIF block");
    require(xmp.has_value() == metadata->xmp.has_value()
                && (!xmp || std::string(xmp->begin(), xmp->end()) == *metadata->xmp),
            "the walks find the same XMP packet");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    checkBlock(bytes);
    const auto metadata = qm::jpeg::readMetadata(bytes);
    checkFileReader(bytes, metadata);
    checkLayout(bytes, metadata);
    if (metadata && metadata->exif) checkBlock(*metadata->exif);
    return 0;
}
