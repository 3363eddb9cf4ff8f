#include "QuillmereKit/Platform/MetadataWriter.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/IptcRecord.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/JpegWriter.h"
#include "QuillmereKit/Platform/MetadataEdits.h"
#include "QuillmereKit/Platform/PhotoshopResources.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/Platform/PngIptcProfile.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <string>
#include <string_view>

namespace qm::MetadataWriter {

using namespace detail;

namespace {

// --- TIFF --------------------------------------------------------------------

constexpr std::uint16_t kXmpTag = 0x02bc;
constexpr std::uint16_t kIptcTag = 0x83bb;
constexpr std::uint16_t kPhotoshopTag = 0x8649;

// A TIFF file's IPTC block: the IPTC tag's, else the one in its Photoshop
// resources (where some programs keep their only copy).
Bytes tiffIptcBlock(std::span<const std::uint8_t> tiff)
{
    if (const std::optional<exif::RawValue> block = exif::ifd0Value(tiff, kIptcTag); block && !block->bytes.empty())
        return block->bytes;
    if (const std::optional<exif::RawValue> resources = exif::ifd0Value(tiff, kPhotoshopTag))
        return exiv2::photoshopIptcBlock(resources->bytes);
    return {};
}

// A TIFF file is changed without moving what other pointers reach: text
// tags are edited in their slots or in directories appended at the end (as
// in an EXIF block), and the XMP, IPTC and Photoshop values go into a new
// IFD0 appended at the end with them, its next-page pointer kept. Every page
// after the first, the SubIFDs of overviews and every strip and tile stay
// where they were, so the offsets that reach them stay right. The old IFD0
// is left behind unused, and taken out with the other unused bytes where
// they lie in the end of the file that holds only IFD0 and the Exif
// directory (exif::withPackedTail).
Result writeTiff(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const WriteRequest& changes)
{
    if (!tiffLittleEndian(original.data(), original.size()))
        return cantWrite("the file is not a classic TIFF file");
    Bytes out;
    if (hasExifChanges(changes.properties)) {
        auto edited = exif::editTextFields(original, changes.properties);
        if (!edited) return cantWrite("the TIFF directories could not be changed: " + edited.error().reason);
        if (!*edited) return cantWrite("the TIFF directories would be left without the picture\u2019s tags");
        out = withoutEmptiedExifDirectory(std::move(**edited), changes);
    } else {
        out.assign(original.begin(), original.end());
    }

    std::vector<std::pair<std::uint16_t, std::optional<exif::RawValue>>> values;
    if (xmp) {
        const std::string packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
        const std::optional<exif::RawValue> old = exif::ifd0Value(out, kXmpTag);
        const std::uint16_t type = old && old->type == 7 ? 7 : 1;  // BYTE unless it was UNDEFINED
        values.emplace_back(kXmpTag, exif::RawValue{type, std::uint32_t(packet.size()), Bytes(packet.begin(), packet.end())});
    }
    if (hasIptcChanges(changes)) {
        // Each IPTC record the file has is edited as bytes where it is: the
        // IPTC tag's, and the one in its Photoshop resources. A file with
        // neither gets an IPTC tag; the Photoshop resources never get a
        // second copy of it.
        const std::optional<exif::RawValue> tag = exif::ifd0Value(out, kIptcTag);
        const std::optional<exif::RawValue> resources = exif::ifd0Value(out, kPhotoshopTag);
        const bool resourcesHoldIptc = resources && (resources->type == 1 || resources->type == 7)
            && !exiv2::photoshopIptcBlock(resources->bytes).empty();
        if ((tag && !tag->bytes.empty()) || !resourcesHoldIptc) {
            const Bytes old = tag ? tag->bytes : Bytes();
            auto edited = editedIptcBlock(old, changes);
            if (!edited) return cantWrite(edited.error());
            if (*edited != old) {
                // LONG (as many writers store it) or UNDEFINED, as it was;
                // padded to whole 32-bit words, as TIFF writers keep it. The
                // old padding goes first, so that a record given its old
                // datasets back is the old block again.
                const std::uint16_t type = tag && tag->type == 4 ? 4 : 7;
                Bytes block = withoutIptcPadding(std::move(*edited));
                if (!block.empty()) block.resize((block.size() + 3) / 4 * 4, 0);
                // A digest of the record in the Photoshop resources follows
                // it where it matched.
                if (resources && !resourcesHoldIptc && (resources->type == 1 || resources->type == 7)) {
                    Bytes followed = withIptcDigestFollowing(resources->bytes, old, block);
                    if (followed != resources->bytes)
                        values.emplace_back(kPhotoshopTag,
                                            exif::RawValue{resources->type, std::uint32_t(followed.size()), std::move(followed)});
                }
                if (block.empty())
                    values.emplace_back(kIptcTag, std::nullopt);
                else
                    values.emplace_back(kIptcTag, exif::RawValue{type, std::uint32_t(type == 4 ? block.size() / 4 : block.size()), block});
            }
        }
        if (resourcesHoldIptc) {
            auto edited = editedPhotoshopResources(resources->bytes, changes, false);
            if (!edited) return cantWrite(edited.error());
            if (*edited != resources->bytes) {
                if (edited->empty())
                    values.emplace_back(kPhotoshopTag, std::nullopt);
                else
                    values.emplace_back(kPhotoshopTag,
                                        exif::RawValue{resources->type, std::uint32_t(edited->size()), std::move(*edited)});
            }
        }
    }
    // The end of the file that holds nothing but IFD0, the Exif directory
    // and their values is laid out anew, so that the old IFD0 and the
    // values that the edits left behind there take no room.
    if (values.empty()) return exif::withPackedTail(original, exif::withoutDeadEnd(original, std::move(out)));
    // The XMP packet is appended last: a restore that takes out a packet the
    // write added then finds it at the end, where its bytes are reclaimed.
    std::stable_partition(values.begin(), values.end(), [](const auto& value) { return value.first != kXmpTag; });
    // The new IFD0 goes into `out` itself: the file is not copied again.
    auto rewritten = exif::setIfd0Values(std::move(out), values);
    if (!rewritten) return cantWrite("the TIFF directories could not be changed: " + rewritten.error().reason);
    return exif::withPackedTail(original, exif::withoutDeadEnd(original, std::move(*rewritten)));
}

Result writeHeic(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const WriteRequest& changes)
{
    std::optional<Bytes> exifBlock;
    if (hasExifChanges(changes.properties)) {
        auto old = HeifItems::exifPayload(original);
        if (!old) return cantWrite(old.error().message);
        auto changed = changedExifBlock(*old, changes);
        if (!changed) return std::unexpected(changed.error());
        // The item editor cannot drop an item; an EXIF block emptied by the
        // changes stays an empty TIFF structure.
        if (*changed) {
            exifBlock = std::move(**changed);
        } else if (*old) {
            exifBlock = Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
        }
    }
    std::string packet;
    if (xmp) {
        packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
    }
    std::optional<std::span<const std::uint8_t>> exifArgument;
    if (exifBlock) exifArgument = std::span<const std::uint8_t>(*exifBlock);
    std::optional<std::span<const std::uint8_t>> xmpArgument;
    if (xmp) xmpArgument = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    auto edited = HeifItems::replaceMetadata(original, exifArgument, xmpArgument);
    if (!edited) return cantWrite(edited.error().message);
    return std::move(*edited);
}

Result writePng(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const WriteRequest& changes)
{
    auto metadata = readPngMetadata(original);
    if (!metadata) return cantWrite(metadata.error().message);

    PngMetadataChanges edit;
    if (hasExifChanges(changes.properties)) {
        auto changed = changedExifBlock(metadata->exif, changes);
        if (!changed) return std::unexpected(changed.error());
        if (*changed) {
            edit.exifEdit = PngEdit::replace;
            edit.exif = std::move(**changed);
        } else if (metadata->exif) {
            edit.exifEdit = PngEdit::remove;
        }
    }
    if (xmp) {
        edit.xmp = xmp->serialize();
        if (edit.xmp.empty()) return cantWrite("the XMP metadata could not be serialized");
        edit.xmpEdit = PngEdit::replace;
    }
    if (const std::optional<PropertyValue>* description = findChange(changes.properties, PropertyDictionary::png, "Description")) {
        if (*description) {
            edit.descriptionEdit = PngEdit::replace;
            edit.description = singleText(**description);
        } else {
            edit.descriptionEdit = PngEdit::remove;
        }
    }
    auto rewritten = rewritePngMetadata(original, edit);
    if (!rewritten) return cantWrite(rewritten.error());
    if (!hasIptcChanges(changes)) return std::move(*rewritten);
    return rewriteIptcProfile(std::move(*rewritten), changes);
}

} // namespace

std::optional<std::string> iptcCharset(std::span<const std::uint8_t> file, ImageType type)
{
    auto exiv2Lock = lockExiv2();
    try {
        Exiv2::IptcData iptc;
        if (type == ImageType::jpeg) {
            auto metadata = jpeg::readMetadata(file);
            if (!metadata) return std::nullopt;
            const Bytes block = exiv2::photoshopIptcBlock(exiv2::joinedPhotoshopResources(metadata->photoshop, nullptr));
            if (block.empty() || Exiv2::IptcParser::decode(iptc, block.data(), std::uint32_t(block.size())) != 0)
                return std::nullopt;
        } else if (type == ImageType::tiff) {
            const Bytes block = tiffIptcBlock(file);
            if (block.empty() || Exiv2::IptcParser::decode(iptc, block.data(), std::uint32_t(block.size())) != 0)
                return std::nullopt;
        } else if (type == ImageType::png) {
            std::optional<IptcProfile> profile = findIptcProfile(file);
            if (!profile || !decodeIptcProfile(*profile, iptc)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (iptc.empty()) return std::nullopt;
        const auto declaration = iptc.findKey(Exiv2::IptcKey(kIptcCharset));
        if (declaration == iptc.end()) return std::string();
        std::string text = rawText(*declaration);
        if (!isAscii(text)) return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

Result write(std::span<const std::uint8_t> original, ImageType type, const XmpMetadata* xmp,
             const WriteRequest& request)
{
    // Exiv2 is not safe on several threads at once (a folder read may run
    // beside a batch): the few steps of a write that use it hold its lock
    // themselves, so that writes on several threads run side by side.
    // The writers below catch the metadata library's exceptions where they
    // call it; anything that still escapes (memory exhausted) is a failed
    // write, never a crash of the batch.
    try {
        switch (type) {
        case ImageType::jpeg: return writeJpeg(original, xmp, request);
        case ImageType::tiff: return writeTiff(original, xmp, request);
        case ImageType::heic: return writeHeic(original, xmp, request);
        case ImageType::png: return writePng(original, xmp, request);
        case ImageType::raw: break;
        }
    } catch (const std::exception& e) {
        return cantWrite(e.what());
    } catch (...) {
        return cantWrite("the metadata could not be written");
    }
    return std::unexpected(WriteError::cantCreate());
}

std::optional<std::vector<std::uint8_t>> writeJpegHead(std::span<const std::uint8_t> head, const XmpMetadata* xmp,
                                                       const WriteRequest& request)
{
    try {
        std::optional<Result> written = detail::writeJpegHead(head, xmp, request);
        if (!written || !*written) return std::nullopt;
        return std::move(**written);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace qm::MetadataWriter
