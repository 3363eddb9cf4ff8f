#include "QuillmereKit/Platform/JpegWriter.h"

#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PhotoshopResources.h"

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
// the segments joined until they make a whole block, its IPTC block decoded,
// changed and put back with its digest. `used` tells how many of the
// segments went into the block. Nothing when the result holds no resource.
std::expected<std::optional<Bytes>, WriteError> changedPhotoshopResources(const std::vector<Bytes>& segments,
                                                                          const PropertyChanges& changes,
                                                                          std::size_t& used)
{
    const Bytes resources = exiv2::joinedPhotoshopResources(segments, &used);
    Exiv2::IptcData iptc;
    const Bytes iptcBlock = exiv2::photoshopIptcBlock(resources);
    if (!iptcBlock.empty() && Exiv2::IptcParser::decode(iptc, iptcBlock.data(), std::uint32_t(iptcBlock.size())) != 0)
        return cantWrite("the IPTC block could not be read");
    if (auto refused = applyIptc(iptc, changes)) return cantWrite(*refused);
    Exiv2::DataBuf rebuilt = Exiv2::Photoshop::setIptcIrb(resources.empty() ? nullptr : resources.data(),
                                                          long(resources.size()), iptc);
    if (rebuilt.size_ <= 0) return std::optional<Bytes>();
    Bytes block(rebuilt.pData_, rebuilt.pData_ + rebuilt.size_);
    updateIptcDigest(block);
    return std::optional<Bytes>(std::move(block));
}

// Our own JPEG writer: the metadata segments are swapped one by one and
// every other byte of the stream (tables, comments, ICC profiles, the scan)
// is copied as it is. The EXIF block keeps every tag the changes do not name
// at its old place, maker notes included. Nothing when the stream is one it
// does not take apart; the caller then lets Exiv2 write it.
std::optional<Result> writeJpegSegments(std::span<const std::uint8_t> original, const XmpMetadata* xmp,
                                        const PropertyChanges& changes, bool exifReachesOut)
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

    if (hasExifChanges(changes)) {
        std::optional<Bytes> block;
        if (exifAt) {
            const jpeg::Segment& segment = segments[*exifAt];
            auto edited = exif::editTextFields(
                original.subspan(segment.payloadOffset() + jpeg::kExifSignature.size(),
                                 segment.payloadSize() - jpeg::kExifSignature.size()),
                changes);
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
            auto edited = exif::editTextFields(empty, changes);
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
        // The block in as many segments as it takes.
        Bytes written;
        if (*resources) {
            const std::size_t chunk = jpeg::kMaxPayload - kPhotoshopSignature.size();
            for (std::size_t at = 0; at < (*resources)->size(); at += chunk) {
                const std::size_t n = std::min(chunk, (*resources)->size() - at);
                Bytes segment = makeSegment(jpeg::kApp13, kPhotoshopSignature,
                                            std::span<const std::uint8_t>((*resources)->data() + at, n));
                written.insert(written.end(), segment.begin(), segment.end());
            }
        }
        if (!photoshopAt.empty()) {
            replaced[photoshopAt.front()] = std::move(written);
            for (std::size_t k = 1; k < used; ++k) replaced[photoshopAt[k]] = Bytes();
        } else {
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
    std::size_t copiedTo = 2;
    out.insert(out.end(), original.begin(), original.begin() + 2);
    for (std::size_t i = 0; i <= segments.size(); ++i) {
        if (i == insertAfter) {
            const std::size_t at = i < segments.size() ? segments[i].offset : layout->scan;
            out.insert(out.end(), original.begin() + std::ptrdiff_t(copiedTo), original.begin() + std::ptrdiff_t(at));
            copiedTo = at;
            out.insert(out.end(), inserted.begin(), inserted.end());
        }
        if (i == segments.size()) break;
        const jpeg::Segment& segment = segments[i];
        auto replacement = replaced.find(i);
        if (replacement == replaced.end()) continue;
        out.insert(out.end(), original.begin() + std::ptrdiff_t(copiedTo), original.begin() + std::ptrdiff_t(segment.offset));
        out.insert(out.end(), replacement->second.begin(), replacement->second.end());
        copiedTo = segment.offset + segment.size;
    }
    out.insert(out.end(), original.begin() + std::ptrdiff_t(copiedTo), original.end());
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

// The stretches of the file past the EXIF segment that the EXIF block's
// pointers reach, as file offsets (cut at the end of the file).
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<Stretch> reachedPastExif(std::span<const std::uint8_t> bytes, const ExifPlace& place)
{
    std::vector<Stretch> stretches;
    for (const exif::Reach& reach : exif::reachesPastEnd(bytes.subspan(place.tiff, place.size))) {
        if (reach.offset >= bytes.size() - place.tiff) continue;
        const std::size_t begin = place.tiff + std::size_t(reach.offset);
        const std::size_t end = begin + std::size_t(std::min<std::uint64_t>(reach.size, bytes.size() - begin));
        if (end > begin) stretches.push_back({begin, end});
    }
    return stretches;
}

// A multi-picture (MPF) segment: APP2 "MPF\0" and a TIFF structure whose
// MP entries (tag 0xB002) give the size and offset of every picture of the
// file, the later ones (previews, depth maps) behind the first one's end,
// offsets counted from that TIFF header.
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::string_view kMpfSignature{"MPF\0", 4};

// Where the MPF TIFF header stands, and the pictures its entries reach.
struct MpfPictures {
    std::size_t tiff = 0;
    std::vector<Stretch> pictures;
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
    const std::optional<std::size_t> tiff = mpfHeader(bytes);
    if (!tiff) return std::nullopt;
    const std::span<const std::uint8_t> rest = bytes.subspan(*tiff);
    const bool little = rest[0] == 'I' && rest[1] == 'I';
    if (!little && !(rest[0] == 'M' && rest[1] == 'M')) return std::nullopt;
    auto u16 = [&](std::size_t at) {
        return little ? std::uint32_t(rest[at] | (rest[at + 1] << 8)) : std::uint32_t((rest[at] << 8) | rest[at + 1]);
    };
    auto u32 = [&](std::size_t at) { return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > rest.size()) return std::nullopt;
    const std::uint32_t count = u16(std::size_t(ifd));
    MpfPictures found{*tiff, {}};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + 2 + 12 * std::uint64_t(i);
        if (entry + 12 > rest.size()) break;
        if (u16(std::size_t(entry)) != 0xB002 || u16(std::size_t(entry) + 2) != 7) continue;
        const std::uint64_t size = u32(std::size_t(entry) + 4);
        const std::uint64_t at = size <= 4 ? entry + 8 : u32(std::size_t(entry) + 8);
        if (at > rest.size() || size > rest.size() - at) break;
        for (std::uint64_t k = 0; k + 16 <= size; k += 16) {
            const std::uint64_t pictureSize = u32(std::size_t(at + k + 4));
            const std::uint64_t offset = u32(std::size_t(at + k + 8));
            if (offset == 0 || offset >= rest.size()) continue;  // the first picture, or none
            const std::size_t begin = *tiff + std::size_t(offset);
            const std::size_t end = begin + std::size_t(std::min<std::uint64_t>(pictureSize, bytes.size() - begin));
            if (end > begin) found.pictures.push_back({begin, end});
        }
    }
    return found;
}

// Whether the stream ends with an AFCP trailer: metadata appended behind
// the picture whose directory gives absolute file positions (its last 12
// bytes start "AXS!" or "AXS*").
bool hasAbsoluteTrailer(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12) return false;
    const std::uint8_t* footer = bytes.data() + bytes.size() - 12;
    return std::memcmp(footer, "AXS", 3) == 0 && (footer[3] == '!' || footer[3] == '*');
}

// Refuses a written stream that moved what pointers outside the metadata
// segments depend on: the data the EXIF block reaches past its segment must
// keep its distance from the TIFF header, the later pictures of a
// multi-picture file theirs from the MPF header, and an absolute-position
// trailer must keep its place in the file.
std::optional<WriteError> movedReferencedData(std::span<const std::uint8_t> original,
                                              const std::vector<Stretch>& reached, std::span<const std::uint8_t> written)
{
    if (!reached.empty()) {
        const std::optional<ExifPlace> before = exifPlace(original);
        const std::optional<ExifPlace> after = exifPlace(written);
        if (!before || !after)
            return WriteError::cantWrite("the EXIF block points to data behind it that the write would cut off");
        for (const Stretch& stretch : reached) {
            const std::size_t at = after->tiff + (stretch.begin - before->tiff);
            const std::size_t size = stretch.end - stretch.begin;
            if (at > written.size() || size > written.size() - at
                || std::memcmp(written.data() + at, original.data() + stretch.begin, size) != 0)
                return WriteError::cantWrite(
                    "the EXIF block points to data behind it (a preview image) that the write would move");
        }
    }
    // The later pictures of a multi-picture file keep their distance from
    // the MPF header that counts their offsets.
    if (const std::optional<MpfPictures> mpf = mpfPictures(original); mpf && !mpf->pictures.empty()) {
        const std::optional<std::size_t> after = mpfHeader(written);
        for (const Stretch& picture : mpf->pictures) {
            const std::size_t at = after ? *after + (picture.begin - mpf->tiff) : written.size();
            const std::size_t size = picture.end - picture.begin;
            if (at > written.size() || size > written.size() - at
                || std::memcmp(written.data() + at, original.data() + picture.begin, size) != 0)
                return WriteError::cantWrite("the write would move the file\u2019s further pictures away from their index");
        }
    }
    if (hasAbsoluteTrailer(original)
        && (written.size() != original.size()
            || std::memcmp(written.data() + written.size() - 12, original.data() + original.size() - 12, 12) != 0))
        return WriteError::cantWrite("the file ends with a trailer of absolute positions that the write would move");
    return std::nullopt;
}

} // namespace

Result writeJpeg(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const PropertyChanges& changes)
{
    std::vector<Stretch> reached;
    if (const std::optional<ExifPlace> place = exifPlace(original)) reached = reachedPastExif(original, *place);
    std::optional<Result> written = writeJpegSegments(original, xmp, changes, !reached.empty());
    if (!written) written = writeWithExiv2(original, Exiv2::ImageType::jpeg, xmp, changes);
    if (!*written) return std::move(*written);
    if (auto refused = movedReferencedData(original, reached, **written)) return std::unexpected(*refused);
    return std::move(*written);
}

} // namespace qm::MetadataWriter::detail
