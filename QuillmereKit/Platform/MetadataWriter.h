#pragma once
// The metadata-only writers, one per container: the bytes of an image file
// become the bytes of the same file with new metadata for image 0 and the
// same picture data. Nothing here touches a file; the caller writes the bytes
// and checks the picture.
//
// What each container gets:
// - JPEG (our segment writer, Exiv2 for streams it does not take apart): the
//   EXIF and IPTC blocks are edited in place, so every field that is not
//   named in the changes survives (maker notes included); the XMP packet is
//   replaced by the given XMP. Scan data, tables, ICC profiles and comments
//   are copied as they are. Data that the EXIF block's pointers reach past
//   its segment (a maker's preview image) keeps its distance from the TIFF
//   header, and a trailer of absolute file positions (AFCP) keeps its place,
//   or the write is refused (cantWrite).
// - TIFF (our directory editor, ExifBlock.h): the text tags are changed in
//   their slots or in directories appended at the end; the XMP, IPTC and
//   Photoshop values go into a new IFD0 appended at the end. Where the end
//   of the file holds nothing but IFD0, the Exif directory and their values,
//   it is then laid out anew without the bytes they no longer use; nothing
//   that another pointer reaches moves, so every page, SubIFD, strip and
//   tile stays as it was.
// - HEIC (our item editor, HeifItems.h): the Exif item is rebuilt from the
//   old one with the EXIF changes, the XMP item replaced; coded image data and
//   every other item stay byte for byte. IPTC has no place in a HEIC file; its
//   values live in the XMP.
// - PNG (our chunk writer, PngChunks.h): EXIF in one eXIf chunk (built from
//   the old EXIF with the changes; an old legacy EXIF text profile is dropped,
//   never left beside it), the XMP in one iTXt "XML:com.adobe.xmp", the PNG
//   Description text chunk as the changes say; every other chunk, the pixels
//   included, byte for byte. IPTC values live in the XMP, and in a legacy
//   "Raw profile type iptc" text chunk when the file has one (it is rewritten
//   with the IPTC changes; a file without one never gets one).
// - RAW and anything else: no writer (WriteError::cantCreate).
//
// Property changes name properties as ImageProperties.h keys them: the EXIF
// dates and offsets, TIFF DateTime, ImageDescription, Make, Model and
// Software, the IPTC dates, times, caption and keywords, and the PNG
// Description. A value sets the property, an absent value removes it; keys
// that a container cannot hold are passed over.
//
// Exiv2 is used only inside the writers' implementation (MetadataWriter.cpp,
// JpegWriter, MetadataEdits, PhotoshopResources, PngIptcProfile); its
// exceptions become WriteError::cantWrite with a short reason. Safe on any
// thread.

#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/WriteError.h"
#include "QuillmereKit/Platform/WriteRequest.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::MetadataWriter {

// The file `original` of the given type with its metadata changed: the
// request's property changes applied to the properties it holds (and its
// container edits made, WriteRequest.h), and its XMP packet replaced by `xmp`
// (left as it is when `xmp` is null).
//
// Errors: cantCreate for a type that has no writer here; cantWrite with a
// reason when the container cannot be read or written.
std::expected<std::vector<std::uint8_t>, WriteError> write(std::span<const std::uint8_t> original, ImageType type,
                                                           const XmpMetadata* xmp,
                                                           const WriteRequest& request);

// The new head of a JPEG file of which only `head` was read (its bytes up to
// and into its first scan), for a write that puts the rest of the file as it
// is behind it: nothing when that needs the whole file (see writeJpegHead in
// JpegWriter.h), whose write() then gives the new file. Never fails
// otherwise: a head that cannot be written is written whole.
std::optional<std::vector<std::uint8_t>> writeJpegHead(std::span<const std::uint8_t> head, const XmpMetadata* xmp,
                                                       const WriteRequest& request);

// The character-set declaration of the file's IPTC record: its text, or ""
// when the record declares none. Nothing when the file has no IPTC record
// (or none that can be read), or the declaration is not ASCII.
std::optional<std::string> iptcCharset(std::span<const std::uint8_t> file, ImageType type);

// The IPTC properties of a PNG file's legacy "Raw profile type iptc" text
// chunk, keyed as in ImageProperties.h (Keywords as a list); empty when the
// file has none or it cannot be read. Image sources do not report them, but
// the PNG writer changes them.
PropertyMap pngIptcProperties(std::span<const std::uint8_t> png);

} // namespace qm::MetadataWriter
