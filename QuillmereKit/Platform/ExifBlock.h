#pragma once
// Our own reader and editor of EXIF blocks (the TIFF structure that JPEG, PNG
// and HEIC files carry) for the text tags that this system reads and writes:
// the EXIF dates and offsets in the Exif directory, and DateTime,
// ImageDescription, Make, Model and Software in IFD0.
//
// Reading follows only IFD0 and the Exif directory, so a photo's maker note
// (often hundreds of tags) is never decoded. Editing never moves a byte that
// is already there: a value that fits its old slot is overwritten in place;
// otherwise the changed directory is written anew at the end of the block,
// its new values beside it, and the pointer to it is bent over, so that
// every offset inside the block (maker notes, thumbnails, other directories)
// stays right. The old directory and the values it no longer uses are dead:
// where they make up the end of the block the new directory is written over
// them, elsewhere they are zeroed, so that no old date stays readable.
//
// Stateless; safe on any thread.

#include "QuillmereKit/Platform/ImageProperties.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qm::exif {

// One text tag that this system reads and writes.
struct TextField {
    PropertyDictionary dictionary;  // exif (Exif directory) or tiff (IFD0)
    const char* property;           // the ImageProperties key
    std::uint16_t tag;
};

// DateTimeOriginal, DateTimeDigitized, OffsetTime, OffsetTimeOriginal,
// OffsetTimeDigitized, SubSecTime, SubSecTimeOriginal, SubSecTimeDigitized
// (Exif directory); DateTime, ImageDescription, Make, Model, Software (IFD0).
// Reading and editing also take ExifVersion of the Exif directory, four
// characters ("0231") stored as UNDEFINED bytes without a NUL.
std::span<const TextField> textFields();

// Adds the text fields that the block holds to `properties`: the value's bytes
// up to the first NUL, as UTF-8 (text that is not valid UTF-8 is taken as
// Latin-1). Only ASCII, BYTE and UNDEFINED entries count, the first of
// repeated tags wins, and a value that runs out of the block is passed over.
// False when the block has no readable TIFF header and IFD0.
bool readTextFields(std::span<const std::uint8_t> block, ImageProperties& properties);

// The same for a TIFF structure whose first directory is itself an Exif
// directory (a camera RAW container may keep IFD0 and the Exif directory as
// two separate structures): adds the Exif text fields found there. False
// when the block has no readable TIFF header and first directory.
bool readExifDirectoryTextFields(std::span<const std::uint8_t> block, ImageProperties& properties);

// Why an edit was not made here; the caller may use a general EXIF writer.
struct Unsupported {
    std::string reason;
};

// The block with the changes to its text fields applied (changes to other
// properties are passed over): a value sets the tag as ASCII text, an absent
// value removes every copy of it. The result has the shape of the general
// EXIF writer's: nothing stands for a block that a removal leaves without
// any value (only pointers to directories that hold none). A removal that
// would leave nothing but pointers to directories that still hold values is
// Unsupported, as is a block that is not one
// this editor changes safely (no TIFF header, an IFD0 or Exif directory that
// cannot be followed, a text with a NUL inside, a value kept in the header or
// in a directory's table, or a value running past the end of a block that
// must grow). A slot that shares bytes with another value is not written in
// place.
std::expected<std::optional<std::vector<std::uint8_t>>, Unsupported>
editTextFields(std::span<const std::uint8_t> block, const PropertyChanges& changes);

// One value of IFD0 as stored: its type, count and bytes.
struct RawValue {
    std::uint16_t type = 7;  // UNDEFINED
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes;
};

// The value of an IFD0 tag, when the tag is there and its value lies inside
// the structure.
std::optional<RawValue> ifd0Value(std::span<const std::uint8_t> block, std::uint16_t tag);

// The structure with IFD0 tags set (a value) or removed (nothing), editing
// nothing in place: the new values and a new IFD0 (every other entry copied as
// it was, the next-directory pointer kept) are appended at the end and the
// header is pointed at it. Every other byte stays where it was, so the
// offsets of strips, tiles, later pages and SubIFDs stay right. For a whole
// TIFF file as for an EXIF block. The old IFD0 table and the old values of
// the tags set are zeroed or written over, but never a byte that a value
// still in use reaches. Unsupported when there is no TIFF header or IFD0
// cannot be followed, a value of IFD0 or the Exif directory runs past the end
// (it would take in the appended bytes), or the result would reach 4 GiB.
std::expected<std::vector<std::uint8_t>, Unsupported>
setIfd0Values(std::span<const std::uint8_t> block,
              const std::vector<std::pair<std::uint16_t, std::optional<RawValue>>>& values);
// The same, edited in the structure's own buffer instead of a copy (a scanned
// TIFF is tens of megabytes): `block` is taken over, and its buffer comes back
// edited.
std::expected<std::vector<std::uint8_t>, Unsupported>
setIfd0Values(std::vector<std::uint8_t>&& block,
              const std::vector<std::pair<std::uint16_t, std::optional<RawValue>>>& values);

// The edited structure `edited` (the first `original.size()` bytes of it
// being `original` edited in place, the rest appended by the edits above)
// with the dead end of the original taken out: when the old IFD0 and Exif
// tables and values that `edited` no longer uses make up the end of the
// original, the appended bytes move down over them and the pointers of the
// header, IFD0 and the Exif directory that reach them move with them. The
// other dead tables and values are zeroed. `edited` as it is when nothing
// can be taken out safely.
std::vector<std::uint8_t> withoutDeadEnd(std::span<const std::uint8_t> original, std::vector<std::uint8_t> edited);

// The whole TIFF file `edited`, made from `before` by the editors above (its
// first bytes edited in place, the rest appended), with its end laid out
// anew where that end holds nothing but IFD0, the Exif directory, their
// values and bytes that they no longer use (the tables and values of
// `before` that `edited` left, and what the edits appended): IFD0's table,
// its values, the Exif directory's table and its values follow one another
// there on even offsets, and the unused bytes are gone. The header, IFD0 and
// the Exif directory are pointed at the new places. Nothing moves that any
// other pointer reaches (strips, tiles, later pages, SubIFDs, the GPS and
// Interoperability directories, a maker note, a place an unknown tag may
// name), so the file shrinks back to its size before a write once a restore
// has taken out what the write added. `edited` as it is when nothing can be
// moved safely, or when the packed file would not read the same.
std::vector<std::uint8_t> withPackedTail(std::span<const std::uint8_t> before, std::vector<std::uint8_t> edited);

// A stretch of bytes that a pointer of the block reaches, as an offset from
// the TIFF header and a size.
struct Reach {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // Where the block keeps that offset: the place of a LONG (a value's
    // offset field, or a thumbnail's JPEGInterchangeFormat), from the TIFF
    // header; nothing when it is kept otherwise (a SHORT).
    std::optional<std::uint64_t> field;
    // Whether the pointer stands in the maker note's table, which is read
    // at a guessed place: its offset is trusted only as far as what it
    // reaches confirms it.
    bool inMakerNote = false;
};

// The stretches past the end of the block that its pointers reach: values of
// the IFD0 chain (IFD1's thumbnail included), the Exif, GPS and
// Interoperability directories and a maker note that reads as a directory
// (most makers keep theirs so, some behind a short signature). A camera may
// keep a preview image there, outside the EXIF segment of its JPEG file (one
// maker's preview tag 0x2001 does): it stays readable only while its distance
// from the TIFF header stays the same. Directories that cannot be followed
// are passed over; the maker note is never decoded beyond its table.
std::vector<Reach> reachesPastEnd(std::span<const std::uint8_t> block);

// Whether the block has a TIFF header and an IFD0 that can be followed, and
// an Exif directory that can be followed where IFD0 points to one: the least
// a block must be for any writer to keep it readable.
bool followable(std::span<const std::uint8_t> block);

} // namespace qm::exif
