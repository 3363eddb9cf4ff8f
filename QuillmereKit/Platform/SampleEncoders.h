#pragma once
// Encoders of the sample prints: a picture of 8-bit sRGB pixels and its image
// properties become the bytes of a new JPEG, HEIC, TIFF or PNG file.
//
// libjpeg-turbo, libheif (HEVC through x265), libtiff and libpng encode the
// pixels. The EXIF and TIFF properties go where each container keeps them:
// the Exif segment of a JPEG and the directories of a TIFF (both written by
// Exiv2 after encoding), an eXIf chunk before the image data of a PNG, the
// Exif item of a HEIC. IPTC properties go into the IPTC block of JPEG and
// TIFF files and, as their XMP equivalents, into the XMP packet of PNG and
// HEIC files. PNG properties become text chunks of a PNG and are left out of
// the other containers. A property whose name the metadata library does not
// know is left out, as an image destination leaves out keys it does not know.
//
// No type of those libraries appears here. Every function is safe to call
// from several threads at once.

#include "QuillmereKit/Platform/ImageProperties.h"

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

namespace qm::SampleEncoders {

enum class Container { jpeg, heic, tiff, png };

// Rows of pixels from the top, three bytes (red, green, blue) per pixel and
// no padding: rgb.size() == width * height * 3.
struct Pixels {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgb;
};

enum class Failure {
    noEncoder,       // this machine has no encoder for the container
    encodingFailed,  // the pixels or the metadata could not be encoded
};

// The property dictionaries to write, keyed as in ImageProperties.h.
using Properties = std::map<PropertyDictionary, PropertyMap>;

// The bytes of a complete file. `quality` (1 to 100) applies to the lossy
// containers, JPEG and HEIC.
std::expected<std::vector<std::uint8_t>, Failure> encode(const Pixels& pixels, Container container,
                                                         int quality, const Properties& properties);

} // namespace qm::SampleEncoders
