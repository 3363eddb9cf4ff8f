#pragma once
// An image source: the metadata of image 0 of an image file, read without
// decoding a pixel. It tells the type of the image data (decided by the bytes,
// never by the file name), the property dictionaries of image 0 with the pixel
// size, and the XMP metadata of image 0. That XMP metadata also answers the XMP
// equivalents of the file's EXIF, TIFF and IPTC values (exif:DateTimeOriginal
// for an EXIF DateTimeOriginal, and so on); values of the file's own XMP packet
// win over them.
//
// Containers: JPEG through our own segment and EXIF readers (IPTC through
// Exiv2), TIFF through Exiv2, PNG through our own chunk reader,
// HEIC through libheif (metadata items only), camera RAW through LibRaw (its
// EXIF through Exiv2 where Exiv2 reads the format). No type of those libraries
// appears here. LibRaw is asked only about a file opened by a path whose
// extension is a RAW format's, and only in a helper process under a time
// limit (RawProbe.h); bytes in memory are never shown to it. A camera RAW
// read from bytes or under another extension is read as the TIFF structure it
// usually is, except a DNG (its first directory holds the DNGVersion tag),
// which stays a RAW image with its size and metadata from Exiv2.
//
// Thread safety: opening sources is safe from any number of threads at once;
// an ImageSource is a plain value that may be handed between threads.

#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/ReadError.h"
#include "QuillmereKit/Platform/XmpMetadata.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The type of the image data, from its bytes.
enum class ImageType { jpeg, tiff, png, heic, raw };

// "jpeg", "tiff", "png", "heic", "raw".
std::string_view imageTypeName(ImageType type);

// The type that the first bytes of a file announce (magic numbers only), or
// nothing. A TIFF-structured camera RAW (CR2, NEF, DNG, ...) sniffs as tiff
// here; ImageSource::open tells such files apart with LibRaw when their name
// has a RAW extension.
std::optional<ImageType> sniffImageType(std::span<const std::uint8_t> head);

// The error of `open` when LibRaw ran out of time on the file.
inline constexpr std::string_view rawProbeTimedOutReason = "the RAW reader ran out of time";

class ImageSource {
public:
    // Opens the file and reads the metadata of image 0. An error value with a
    // short reason when the file cannot be read, holds no picture of a
    // supported type, or holds no readable metadata of image 0.
    static std::expected<ImageSource, ReadError> open(const std::filesystem::path& path);
    // The same from the whole file's bytes in memory.
    static std::expected<ImageSource, ReadError> fromBytes(std::span<const std::uint8_t> bytes);

    // The type of the image data.
    ImageType type() const { return type_; }
    // True for a camera RAW image (type() == raw): one that LibRaw
    // recognises, or a DNG.
    bool isCameraRaw() const { return type_ == ImageType::raw; }
    // The number of images in the source; always at least 1 for an opened source.
    int imageCount() const { return 1; }

    // Properties of image 0: pixel size and the EXIF, TIFF, IPTC and PNG
    // dictionaries (keys as listed in ImageProperties.h, plus "Make", "Model",
    // "Software" in the TIFF dictionary when present). Texts are UTF-8 (a
    // field that is not valid UTF-8 is read as Latin-1); IPTC dates and times
    // keep their IPTC form ("19920815", "102030+0200"). The pixel size is
    // always at least 1 x 1 for an opened source: the JPEG frame header, TIFF
    // IFD0, PNG IHDR, the HEIC primary image as libheif presents it (rotation
    // and crop applied), LibRaw's output size of a camera RAW, width and
    // height swapped when the camera was held upright.
    const ImageProperties& properties() const { return properties_; }

    // The XMP metadata of image 0: the file's own XMP packet merged with the
    // XMP equivalents of its EXIF, TIFF and IPTC values. Nothing when the file
    // carries neither. Built from the packet the first time it is asked for (by this source or
    // a copy of it): reading dates needs no XMP, and parsing a packet costs
    // more than reading the rest of a photo's metadata.
    const std::optional<XmpMetadata>& xmp() const { return xmpState().xmp; }

    // The XMP packet exactly as embedded in the file (no equivalents added),
    // when the file has one.
    const std::optional<std::string>& embeddedXmpPacket() const { return embeddedXmp_; }
    // That packet parsed, without the equivalents; nothing when the file has
    // none or it cannot be read. Built with xmp().
    const std::optional<XmpMetadata>& embeddedXmp() const { return xmpState().own; }

    // True when the file embeds what looks like an XMP packet that could not
    // be read (malformed, over the size limits, or refused for rebinding a
    // standard prefix). Writing such a file would replace that packet and
    // lose whatever else it holds, so the writer refuses it.
    bool hasUnreadableXmp() const { return xmpState().unreadable; }

private:
    ImageSource() = default;
    friend struct ImageSourceBuilder;

    // The XMP metadata once built; shared by the copies of a source, built
    // once whichever thread asks first.
    struct XmpState {
        std::once_flag built;
        std::optional<XmpMetadata> xmp;
        std::optional<XmpMetadata> own;
        bool unreadable = false;
    };
    const XmpState& xmpState() const;

    ImageType type_ = ImageType::jpeg;
    ImageProperties properties_;
    std::optional<std::string> embeddedXmp_;
    std::shared_ptr<XmpState> xmpState_ = std::make_shared<XmpState>();
};

} // namespace qm
