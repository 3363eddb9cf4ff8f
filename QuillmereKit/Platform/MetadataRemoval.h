#pragma once
// Taking out of a file the metadata that a write gave it and that it did
// not have before: its XMP packet, a HEIC file's Exif item and the Exif
// directory of a TIFF file or of an EXIF block. A restore uses it so that a
// photo is left as it was, without a packet, item or directory of copies. Every other byte of the file stays as it is (the HEIC item map and
// the offsets that it shifts aside). Safe on any thread.

#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/WriteError.h"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace qm::MetadataRemoval {

// The file without its XMP packet (`xmp`: JPEG XMP segments, the TIFF XMP
// tag, the PNG XMP text chunk, the HEIC XMP item) and without its Exif item
// (`exifItem`, HEIC only). A file without them comes back unchanged.
// Errors: cantWrite with a reason when the container cannot be changed.
std::expected<std::vector<std::uint8_t>, WriteError> withoutMetadata(std::span<const std::uint8_t> file, ImageType type,
                                                                     bool xmp, bool exifItem);

// Whether an EXIF block (a TIFF structure, as a HEIC Exif item holds it)
// holds no value: IFD0 has no entries other than pointers to the Exif, GPS and
// Interoperability directories, those hold none either, and no directory
// follows IFD0. False for a block that cannot be read that far, so that what
// cannot be looked at is taken to hold something.
bool holdsNoExifValues(std::span<const std::uint8_t> block);

// Whether the file's EXIF has no Exif directory: a TIFF file's IFD0, the
// TIFF structure of a JPEG file's EXIF segment, of a PNG file's EXIF block or
// of a HEIC file's Exif item points at none, or the file has no EXIF at all.
// False when it has one, for EXIF that cannot be read and for RAW files.
bool lacksExifDirectory(std::span<const std::uint8_t> file, ImageType type);

// The TIFF file (or EXIF block) without IFD0's pointer to its Exif directory when that
// directory holds no entries (a restore emptied one that a write added); the
// file unchanged when it has no Exif directory, one that holds anything
// (another program's tags stay) or one that IFD0 does not point at plainly
// (one pointer entry, one offset, outside IFD0's table). The entry leaves
// IFD0's table in place, so no value, strip, tile or other directory moves;
// where the empty directory and IFD0 end the file, IFD0 moves down over the
// directory and the file gets shorter, so that writes and restores in turn
// do not make it grow.
std::expected<std::vector<std::uint8_t>, WriteError> withoutEmptyExifDirectory(std::span<const std::uint8_t> tiff);

} // namespace qm::MetadataRemoval
