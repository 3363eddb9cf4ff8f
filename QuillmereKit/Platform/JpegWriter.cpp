#include "QuillmereKit/Platform/JpegWriter.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/IptcRecord.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PhotoshopResources.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qm::MetadataWriter::detail {
namespace {

using jpeg::kPhotoshopSignature;

// A marker segment: 0xFF, the marker, the length, the signature and the data.
Bytes makeSegment(std::uint8_t marker, std::string_view signature, std::span<const std::uint8_t> data)
{
    const std::size_t length = 2 + signature.size() + data.size();
    Bytes segment(4 + signature.size() + data.size());
    segment[0] = 0xFF;
    segment[1] = marker;
    segment[2] = std::uint8_t(length >> 8);
    segment[3] = std::uint8_t(length);
    std::copy(signature.begin(), signature.end(), segment.begin() + 4);
    std::copy(data.begin(), data.end(), segment.begin() + 4 + std::ptrdiff_t(signature.size()));
    return segment;
}

bool payloadStartsWith(std::span<const std::uint8_t> bytes, const jpeg::Segment& segment, std::string_view signature)
{
    return segment.payloadSize() >= signature.size()
        && std::memcmp(bytes.data() + segment.payloadOffset(), signature.data(), signature.size()) == 0;
}

// The Photoshop resources of a JPEG's segments with the IPTC changes made:
// the segments joined until they make a whole block, its IPTC record (or
// records) edited as bytes (IptcRecord.h). `used` tells how many of the
// segments went into the block. Nothing when the changes leave the block as
// it was; an empty block when it holds no resource any more.
std::expected<std::optional<Bytes>, WriteError> changedPhotoshopResources(const std::vector<Bytes>& segments,
                                                                          const WriteRequest& changes,
                                                                          std::size_t& used)
{
    const Bytes resources = exiv2::joinedPhotoshopResources(segments, &used);
    auto edited = editedPhotoshopResources(resources, changes, true);
    if (!edited) return cantWrite(edited.error());
    if (*edited == resources) return std::optional<Bytes>();
    return std::optional<Bytes>(std::move(*edited));
}

// Where the bytes of the original stand in the written stream: the runs of
// it that were copied as they were, each with its new place.
class Moves {
public:
    void copied(std::size_t from, std::size_t to, std::size_t at)
    {
        if (to > from) runs_.push_back({from, to, at});
    }
    // The new place of the original's stretch [begin, end), when it was
    // copied whole in one run.
    std::optional<std::size_t> where(std::size_t begin, std::size_t end) const
    {
        for (const Run& run : runs_)
            if (begin >= run.from && end <= run.to && begin < run.to) return run.at + (begin - run.from);
        return std::nullopt;
    }

private:
    struct Run {
        std::size_t from;
        std::size_t to;
        std::size_t at;
    };
    std::vector<Run> runs_;
};

// Our own JPEG writer: the metadata segments are swapped one by one and
// every other byte of the stream (tables, comments, ICC profiles, the scan)
// is copied as it is, and `moves` learns where it went. The EXIF block keeps
// every tag the changes do not name at its old place, maker notes included.
// Nothing when the stream is one it does not take apart; the caller then
// lets Exiv2 write it.
std::optional<Result> writeJpegSegments(std::span<const std::uint8_t> original, const XmpMetadata* xmp,
                                        const WriteRequest& changes, bool exifReachesOut, Moves& moves)
{
    const auto layout = jpeg::layout(original);
    if (!layout) return std::nullopt;
    const auto& segments = layout->segments;
    auto find = [&](std::uint8_t marker, std::string_view signature) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (segments[i].marker == marker && payloadStartsWith(original, segments[i], signature)) return i;
        return std::nullopt;
    };
    const std::optional<std::size_t> exifAt = find(jpeg::kApp1, jpeg::kExifSignature);
    const std::optional<std::size_t> xmpAt = find(jpeg::kApp1, jpeg::kXmpSignature);

    // Replacements by segment index (an empty segment drops it) and new
    // segments that go in after the leading APP0 segments.
    std::map<std::size_t, Bytes> replaced;
    Bytes inserted;

    if (hasExifChanges(changes.properties)) {
        std::optional<Bytes> block;
        if (exifAt) {
            const jpeg::Segment& segment = segments[*exifAt];
            auto edited = exif::editTextFields(
                original.subspan(segment.payloadOffset() + jpeg::kExifSignature.size(),
                                 segment.payloadSize() - jpeg::kExifSignature.size()),
                changes.properties);
            if (!edited) return std::nullopt;
            block = std::move(*edited);
            // An emptied Exif directory goes only where the block may
            // shrink: nothing behind its segment depends on its size.
            // The same for the holes that this and earlier edits left behind
            // the block's own directories.
            if (block && !exifReachesOut) {
                const auto oldBlock = original.subspan(segment.payloadOffset() + jpeg::kExifSignature.size(),
                                                       segment.payloadSize() - jpeg::kExifSignature.size());
                *block = exif::withPackedTail(oldBlock, withoutEmptiedExifDirectory(std::move(*block), changes));
            }
        } else {
            // A new block: a TIFF header and an empty IFD0, then the changes.
            const Bytes empty{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
            auto edited = exif::editTextFields(empty, changes.properties);
            if (!edited) return std::nullopt;
            block = std::move(*edited);
        }
        if (block && block->size() + jpeg::kExifSignature.size() > jpeg::kMaxPayload) return std::nullopt;
        Bytes segment = block ? makeSegment(jpeg::kApp1, jpeg::kExifSignature, *block) : Bytes();
        if (exifAt)
            replaced[*exifAt] = std::move(segment);
        else
            inserted.insert(inserted.end(), segment.begin(), segment.end());
    }

    if (xmp) {
        const std::string packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
        if (packet.size() + jpeg::kXmpSignature.size() > jpeg::kMaxPayload)
            return cantWrite("the XMP metadata is too large for a JPEG file");
        Bytes segment = makeSegment(jpeg::kApp1, jpeg::kXmpSignature,
                                    std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
        if (xmpAt)
            replaced[*xmpAt] = std::move(segment);
        else
            inserted.insert(inserted.end(), segment.begin(), segment.end());
    }

    if (hasIptcChanges(changes)) {
        std::vector<std::size_t> photoshopAt;
        std::vector<Bytes> payloads;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].marker != jpeg::kApp13 || !payloadStartsWith(original, segments[i], kPhotoshopSignature))
                continue;
            photoshopAt.push_back(i);
            const std::size_t from = segments[i].payloadOffset() + kPhotoshopSignature.size();
            payloads.emplace_back(original.begin() + std::ptrdiff_t(from),
                                  original.begin() + std::ptrdiff_t(segments[i].offset + segments[i].size));
        }
        std::size_t used = 0;
        auto resources = changedPhotoshopResources(payloads, changes, used);
        if (!resources) return std::unexpected(resources.error());
        // The block in as many segments as it takes; segments whose block
        // the changes leave as it was stay as they are.
        Bytes written;
        if (*resources && !(*resources)->empty()) {
            const std::size_t chunk = jpeg::kMaxPayload - kPhotoshopSignature.size();
            for (std::size_t at = 0; at < (*resources)->size(); at += chunk) {
                const std::size_t n = std::min(chunk, (*resources)->size() - at);
                Bytes segment = makeSegment(jpeg::kApp13, kPhotoshopSignature,
                                            std::span<const std::uint8_t>((*resources)->data() + at, n));
                written.insert(written.end(), segment.begin(), segment.end());
            }
        }
        if (*resources && !photoshopAt.empty()) {
            replaced[photoshopAt.front()] = std::move(written);
            for (std::size_t k = 1; k < used; ++k) replaced[photoshopAt[k]] = Bytes();
        } else if (*resources) {
            inserted.insert(inserted.end(), written.begin(), written.end());
        }
    }

    // The new stream: the start-of-image marker, the old segments or their
    // replacements with whatever stood between them, then the scan. New
    // segments go in right after the EXIF segment, or when there is none,
    // after the leading APP0 segments (JFIF wants to stay first, EXIF next).
    // When the EXIF block points past its segment (a maker's preview image
    // behind it), they go in before it instead: nothing may come between
    // the TIFF header and the data its pointers reach.
    std::size_t insertAfter = 0;  // index of the segment that new ones go before
    if (exifAt) {
        insertAfter = exifReachesOut ? *exifAt : *exifAt + 1;
    } else {
        while (insertAfter < segments.size() && segments[insertAfter].marker == 0xE0) ++insertAfter;
    }
    Bytes out;
    out.reserve(original.size() + inserted.size() + 4096);
    auto copy = [&](std::size_t from, std::size_t to) {
        moves.copied(from, to, out.size());
        out.insert(out.end(), original.begin() + std::ptrdiff_t(from), original.begin() + std::ptrdiff_t(to));
    };
    std::size_t copiedTo = 2;
    copy(0, 2);
    for (std::size_t i = 0; i <= segments.size(); ++i) {
        if (i == insertAfter) {
            const std::size_t at = i < segments.size() ? segments[i].offset : layout->scan;
            copy(copiedTo, at);
            copiedTo = at;
            out.insert(out.end(), inserted.begin(), inserted.end());
        }
        if (i == segments.size()) break;
        const jpeg::Segment& segment = segments[i];
        auto replacement = replaced.find(i);
        if (replacement == replaced.end()) continue;
        copy(copiedTo, segment.offset);
        out.insert(out.end(), replacement->second.begin(), replacement->second.end());
        copiedTo = segment.offset + segment.size;
    }
    copy(copiedTo, original.size());
    return Result(std::move(out));
}

// Where a JPEG's EXIF block starts (its TIFF header) and its size; nothing
// when the stream has no EXIF segment or cannot be taken apart.
struct ExifPlace {
    std::size_t tiff = 0;
    std::size_t size = 0;
};

std::optional<ExifPlace> exifPlace(std::span<const std::uint8_t> bytes)
{
    const auto layout = jpeg::layout(bytes);
    if (!layout) return std::nullopt;
    for (const jpeg::Segment& segment : layout->segments) {
        if (segment.marker != jpeg::kApp1 || !payloadStartsWith(bytes, segment, jpeg::kExifSignature)) continue;
        return ExifPlace{segment.payloadOffset() + jpeg::kExifSignature.size(),
                         segment.payloadSize() - jpeg::kExifSignature.size()};
    }
    return std::nullopt;
}

// A stretch of the file, as file offsets.
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

void put32(Bytes& out, std::size_t at, std::uint32_t value, bool little)
{
    for (int k = 0; k < 4; ++k) {
        const int shift = little ? 8 * k : 8 * (3 - k);
        out[at + std::size_t(k)] = std::uint8_t(value >> shift);
    }
}

// The data that the EXIF block reaches past its segment, as read from a file
// through one pointer: where the pointer's target stands in the file and
// how much of it there is (cut at the end of the file).
std::optional<Stretch> reachedStretch(std::span<const std::uint8_t> bytes, std::size_t tiff, std::uint64_t offset,
                                      std::uint64_t size)
{
    if (offset >= bytes.size() - tiff) return std::nullopt;
    const std::size_t begin = tiff + std::size_t(offset);
    const std::size_t end = begin + std::size_t(std::min<std::uint64_t>(size, bytes.size() - begin));
    if (end <= begin) return std::nullopt;
    return Stretch{begin, end};
}

bool startsAPicture(std::span<const std::uint8_t> bytes, const Stretch& stretch)
{
    return stretch.end - stretch.begin >= 3 && bytes[stretch.begin] == 0xFF && bytes[stretch.begin + 1] == 0xD8
        && bytes[stretch.begin + 2] == 0xFF;
}

// A multi-picture (MPF) segment: APP2 "MPF\0" and a TIFF structure whose
// MP entries (tag 0xB002) give the size and offset of every picture of the
// file, the later ones (previews, depth maps) behind the first one's end,
// offsets counted from that TIFF header.
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::string_view kMpfSignature{"MPF\0", 4};

// Where the MPF TIFF header stands, and the pictures its entries reach, each
// with the place of the offset that points at it.
struct MpfPicture {
    Stretch stretch;
    std::size_t field = 0;  // in the file
};
struct MpfPictures {
    std::size_t tiff = 0;
    bool little = false;
    std::vector<MpfPicture> pictures;
};

std::optional<std::size_t> mpfHeader(std::span<const std::uint8_t> bytes)
{
    const auto layout = jpeg::layout(bytes);
    if (!layout) return std::nullopt;
    for (const jpeg::Segment& segment : layout->segments)
        if (segment.marker == kApp2 && payloadStartsWith(bytes, segment, kMpfSignature)
            && segment.payloadSize() >= kMpfSignature.size() + 8)
            return segment.payloadOffset() + kMpfSignature.size();
    return std::nullopt;
}

std::optional<MpfPictures> mpfPictures(std::span<const std::uint8_t> bytes)
{
    // MPEntry: 16 bytes for each picture, its size and offset among them.
    constexpr std::uint16_t kMpEntry = 0xB002;
    const std::optional<std::size_t> header = mpfHeader(bytes);
    if (!header) return std::nullopt;
    const auto tiff = tiff::Structure::read(bytes.subspan(*header));
    if (!tiff) return std::nullopt;
    const auto ifd = tiff->directory(tiff->first());
    if (!ifd) return std::nullopt;
    const std::uint64_t size = bytes.size() - *header;
    MpfPictures found{*header, tiff->little(), {}};
    for (const tiff::Entry& entry : ifd->entries) {
        if (entry.tag != kMpEntry || entry.type != 7) continue;
        if (!entry.inBytes) break;
        for (std::uint64_t k = 0; k + 16 <= entry.valueSize; k += 16) {
            const std::uint64_t pictureSize = tiff->u32(entry.valueAt + k + 4).value_or(0);
            const std::uint64_t offset = tiff->u32(entry.valueAt + k + 8).value_or(0);
            if (offset == 0 || offset >= size) continue;  // the first picture, or none
            const std::size_t begin = *header + std::size_t(offset);
            const std::size_t end = begin + std::size_t(std::min<std::uint64_t>(pictureSize, bytes.size() - begin));
            if (end > begin) found.pictures.push_back({{begin, end}, *header + std::size_t(entry.valueAt + k + 8)});
        }
    }
    return found;
}

// What pointers outside the metadata segments reach in the original: the
// data past the EXIF segment that the EXIF block points to, the later
// pictures of a multi-picture file, and the data of AFCP trailers.
struct Referenced {
    std::optional<ExifPlace> exif;
    bool little = false;  // the EXIF block's byte order
    std::vector<exif::Reach> reaches;
    std::optional<MpfPictures> mpf;
    std::vector<jpeg::AfcpTrailer> afcp;
    bool loneAfcpFooter = false;  // a footer at the end whose trailer does not agree with itself
};

Referenced referencedData(std::span<const std::uint8_t> original)
{
    Referenced referenced;
    const auto layout = jpeg::layout(original);
    referenced.exif = exifPlace(original);
    if (referenced.exif) {
        const auto block = original.subspan(referenced.exif->tiff, referenced.exif->size);
        referenced.little = !block.empty() && block[0] == 'I';
        referenced.reaches = exif::reachesPastEnd(block);
    }
    referenced.mpf = mpfPictures(original);
    if (layout) referenced.afcp = jpeg::afcpTrailers(original, layout->scan);
    referenced.loneAfcpFooter = jpeg::endsWithAfcpFooter(original)
        && std::none_of(referenced.afcp.begin(), referenced.afcp.end(),
                        [&](const jpeg::AfcpTrailer& t) { return t.footer + 12 == original.size(); });
    return referenced;
}

// Mends the pointers of the written stream to what moved: the offsets of
// the EXIF block to data behind its segment (from its new TIFF header), the
// MPF offsets of the later pictures (from the MPF header) and the absolute
// positions of AFCP trailers. A pointer is mended only where it still
// stands as it did (an EXIF table written anew elsewhere is not), and a
// maker note's only where it reaches a picture: the maker note's table is
// read at a guessed place, and its other values are left as the camera
// wrote them. What is not mended must not have moved (checked afterwards).
void mendPointers(std::span<const std::uint8_t> original, Bytes& written, const Moves& moves, const Referenced& referenced)
{
    if (referenced.exif) {
        const std::optional<ExifPlace> after = exifPlace(written);
        for (const exif::Reach& reach : referenced.reaches) {
            if (!after || !reach.field || reach.offset > std::numeric_limits<std::uint32_t>::max()) continue;
            const auto stretch = reachedStretch(original, referenced.exif->tiff, reach.offset, reach.size);
            if (!stretch || (reach.inMakerNote && !startsAPicture(original, *stretch))) continue;
            const std::size_t field = after->tiff + std::size_t(*reach.field);
            if (*reach.field + 4 > after->size || read32(written.data() + field, referenced.little) != reach.offset)
                continue;
            const std::optional<std::size_t> to = moves.where(stretch->begin, stretch->end);
            if (!to || *to < after->tiff || *to - after->tiff > std::numeric_limits<std::uint32_t>::max()) continue;
            put32(written, field, std::uint32_t(*to - after->tiff), referenced.little);
        }
    }
    if (referenced.mpf) {
        const std::optional<std::size_t> header = moves.where(referenced.mpf->tiff, referenced.mpf->tiff + 8);
        for (const MpfPicture& picture : referenced.mpf->pictures) {
            const auto field = moves.where(picture.field, picture.field + 4);
            const auto to = moves.where(picture.stretch.begin, picture.stretch.end);
            if (!header || !field || !to || *to < *header) continue;
            put32(written, *field, std::uint32_t(*to - *header), referenced.mpf->little);
        }
    }
    for (const jpeg::AfcpTrailer& trailer : referenced.afcp) {
        const auto header = moves.where(trailer.header, trailer.footer + 12);
        if (!header) continue;  // copied whole or not at all
        const std::size_t shift = *header - trailer.header;  // modulo: the trailer moved as one
        put32(written, trailer.footer + shift + 4, std::uint32_t(*header), trailer.little);
        for (const jpeg::AfcpEntry& entry : trailer.entries)
            put32(written, entry.field + shift, std::uint32_t(entry.data + shift), trailer.little);
    }
}

bool sameBytes(std::span<const std::uint8_t> a, const Stretch& in, std::span<const std::uint8_t> b, std::size_t at)
{
    const std::size_t size = in.end - in.begin;
    return at <= b.size() && size <= b.size() - at && std::memcmp(b.data() + at, a.data() + in.begin, size) == 0;
}

// Refuses a written stream in which a pointer outside the metadata segments
// no longer reaches what it reached: the data the EXIF block points to past
// its segment (through its pointer as it now reads, or at the same distance
// from the TIFF header), the later pictures of a multi-picture file through
// the MPF index, and every entry of an AFCP trailer. A trailer whose
// positions never agreed must keep its place in the file.
std::optional<WriteError> movedReferencedData(std::span<const std::uint8_t> original, const Referenced& referenced,
                                              std::span<const std::uint8_t> written)
{
    if (referenced.exif && !referenced.reaches.empty()) {
        const std::optional<ExifPlace> after = exifPlace(written);
        if (!after)
            return WriteError::cantWrite("the EXIF block points to data behind it that the write would cut off");
        for (const exif::Reach& reach : referenced.reaches) {
            const auto stretch = reachedStretch(original, referenced.exif->tiff, reach.offset, reach.size);
            if (!stretch) continue;
            bool reached = sameBytes(original, *stretch, written, after->tiff + std::size_t(reach.offset));
            if (!reached && reach.field && *reach.field + 4 <= after->size) {
                const std::uint32_t now = read32(written.data() + after->tiff + *reach.field, referenced.little);
                reached = sameBytes(original, *stretch, written, after->tiff + std::size_t(now));
            }
            if (!reached)
                return WriteError::cantWrite(
                    "the EXIF block points to data behind it (a preview image) that the write would move");
        }
    }
    if (referenced.mpf && !referenced.mpf->pictures.empty()) {
        const std::optional<MpfPictures> after = mpfPictures(written);
        bool same = after && after->pictures.size() == referenced.mpf->pictures.size();
        for (std::size_t i = 0; same && i < referenced.mpf->pictures.size(); ++i) {
            const Stretch& was = referenced.mpf->pictures[i].stretch;
            const Stretch& now = after->pictures[i].stretch;
            same = now.end - now.begin == was.end - was.begin && sameBytes(original, was, written, now.begin);
        }
        if (!same) return WriteError::cantWrite("the write would move the file\u2019s further pictures away from their index");
    }
    if (!referenced.afcp.empty()) {
        const auto layout = jpeg::layout(written);
        const std::vector<jpeg::AfcpTrailer> after =
            layout ? jpeg::afcpTrailers(written, layout->scan) : std::vector<jpeg::AfcpTrailer>();
        bool same = after.size() == referenced.afcp.size();
        for (std::size_t i = 0; same && i < after.size(); ++i) {
            same = after[i].entries.size() == referenced.afcp[i].entries.size();
            for (std::size_t k = 0; same && k < after[i].entries.size(); ++k) {
                const jpeg::AfcpEntry& was = referenced.afcp[i].entries[k];
                const jpeg::AfcpEntry& now = after[i].entries[k];
                same = now.size == was.size && sameBytes(original, {was.data, was.data + was.size}, written, now.data);
            }
        }
        if (!same) return WriteError::cantWrite("the file ends with a trailer of absolute positions that the write would move");
    }
    if (referenced.loneAfcpFooter
        && (written.size() != original.size()
            || std::memcmp(written.data() + written.size() - 12, original.data() + original.size() - 12, 12) != 0))
        return WriteError::cantWrite("the file ends with a trailer of absolute positions that the write would move");
    return std::nullopt;
}

// The changes without the EXIF tags that the block lacks and that only the
// offset options add (the time-zone offsets and the version that names
// them): what is left is written in the block's old slots, so that it keeps
// its size.
PropertyChanges withoutAddedOffsets(std::span<const std::uint8_t> block, PropertyChanges changes)
{
    ImageProperties present;
    exif::readTextFields(block, present);
    auto dictionary = changes.find(PropertyDictionary::exif);
    if (dictionary == changes.end()) return changes;
    for (const char* name : {"OffsetTime", "OffsetTimeOriginal", "OffsetTimeDigitized", "ExifVersion"}) {
        auto change = dictionary->second.find(name);
        if (change != dictionary->second.end() && change->second && !present.text(PropertyDictionary::exif, name))
            dictionary->second.erase(change);
    }
    return changes;
}

// Our writer, its pointers mended and checked.
Result writeChecked(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const WriteRequest& changes,
                    const Referenced& referenced, bool& ours)
{
    Moves moves;
    std::optional<Result> written = writeJpegSegments(original, xmp, changes, !referenced.reaches.empty(), moves);
    ours = bool(written);
    if (!written) written = writeWithExiv2(original, Exiv2::ImageType::jpeg, xmp, changes);
    if (!*written) return std::move(*written);
    if (ours) mendPointers(original, **written, moves, referenced);
    if (auto refused = movedReferencedData(original, referenced, **written)) return std::unexpected(*refused);
    return std::move(*written);
}

// Whether a written stream's EXIF block still reads where the original's did.
bool keepsFollowableExif(std::span<const std::uint8_t> original, const Referenced& referenced,
                         std::span<const std::uint8_t> written)
{
    const std::optional<ExifPlace> after = exifPlace(written);
    return !(referenced.exif && after
             && exif::followable(original.subspan(referenced.exif->tiff, referenced.exif->size))
             && !exif::followable(written.subspan(after->tiff, after->size)));
}

} // namespace

std::optional<Result> writeJpegHead(std::span<const std::uint8_t> head, const XmpMetadata* xmp,
                                    const WriteRequest& changes)
{
    const Referenced referenced = referencedData(head);
    if (!referenced.reaches.empty() || !referenced.afcp.empty() || referenced.loneAfcpFooter) return std::nullopt;
    if (referenced.mpf && !referenced.mpf->pictures.empty()) return std::nullopt;
    if (referenced.exif && hasExifChanges(changes.properties)
        && !exif::followable(head.subspan(referenced.exif->tiff, referenced.exif->size)))
        return std::nullopt;
    // Our segment writer alone: Exiv2 would take the head for a whole file.
    Moves moves;
    std::optional<Result> written = writeJpegSegments(head, xmp, changes, false, moves);
    if (!written || !*written) return std::nullopt;
    mendPointers(head, **written, moves, referenced);
    if (movedReferencedData(head, referenced, **written) || !keepsFollowableExif(head, referenced, **written))
        return std::nullopt;
    // The MPF offsets count from the MPF header: the pictures behind the head
    // stay where they point while the header keeps its distance from the
    // head's end, which the rest of the file follows.
    if (referenced.mpf) {
        const std::optional<std::size_t> after = mpfHeader(**written);
        if (!after || (*written)->size() - *after != head.size() - referenced.mpf->tiff) return std::nullopt;
    }
    return std::move(*written);
}

Result writeJpeg(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const WriteRequest& changes)
{
    const Referenced referenced = referencedData(original);
    // A block whose IFD0 (or Exif directory) cannot be followed is one that
    // no writer keeps readable: it is refused rather than rewritten blind.
    if (referenced.exif && hasExifChanges(changes.properties)
        && !exif::followable(original.subspan(referenced.exif->tiff, referenced.exif->size)))
        return std::unexpected(WriteError::damagedExif());
    bool ours = false;
    Result written = writeChecked(original, xmp, changes, referenced, ours);
    // Data behind the EXIF segment whose pointer cannot be mended stays put
    // only while the block keeps its size: the dates then go into their old
    // slots, without the offsets that the block has no room for.
    if (!written && ours && referenced.exif && !referenced.reaches.empty()) {
        WriteRequest kept = changes;
        kept.properties =
            withoutAddedOffsets(original.subspan(referenced.exif->tiff, referenced.exif->size), changes.properties);
        if (kept.properties != changes.properties) {
            Result again = writeChecked(original, xmp, kept, referenced, ours);
            if (again) written = std::move(again);
        }
    }
    if (!written) return written;
    // Whatever wrote it, a block that read before must read after.
    if (!keepsFollowableExif(original, referenced, *written)) return std::unexpected(WriteError::damagedExif());
    return written;
}

} // namespace qm::MetadataWriter::detail
