#pragma once
// The one table of the EXIF, TIFF and IPTC properties that this system reads
// and writes, with where each one lives: the EXIF tag and its directory, the
// Exiv2 key. Our EXIF block reader and editor, the Exiv2 reader and the
// metadata writers all go through it, so that a property is named in one
// place.
//
// Rows stand in the order that the readers and writers walk them: the Exif
// directory's tags, IFD0's tags, then the IPTC datasets.

#include "QuillmereKit/Platform/ImageProperties.h"

#include <cstdint>

namespace qm::properties {

struct Row {
    PropertyDictionary dictionary;
    const char* property;   // the ImageProperties key
    std::uint16_t exifTag;  // the tag number; 0 for an IPTC dataset
    const char* exifGroup;  // Exiv2's name of the tag's directory: "Photo" (Exif directory) or "Image" (IFD0)
    // The Exiv2 key. The tag numbers stand beside the EXIF keys because older
    // Exiv2 releases do not name the offset tags.
    const char* exiv2Key;
};

inline constexpr Row kTable[] = {
    {PropertyDictionary::exif, "DateTimeOriginal", 0x9003, "Photo", "Exif.Photo.DateTimeOriginal"},
    {PropertyDictionary::exif, "DateTimeDigitized", 0x9004, "Photo", "Exif.Photo.DateTimeDigitized"},
    {PropertyDictionary::exif, "OffsetTime", 0x9010, "Photo", "Exif.Photo.OffsetTime"},
    {PropertyDictionary::exif, "OffsetTimeOriginal", 0x9011, "Photo", "Exif.Photo.OffsetTimeOriginal"},
    {PropertyDictionary::exif, "OffsetTimeDigitized", 0x9012, "Photo", "Exif.Photo.OffsetTimeDigitized"},
    // Four characters ("0231") stored as UNDEFINED bytes without a NUL,
    // unlike the other text fields.
    {PropertyDictionary::exif, "ExifVersion", 0x9000, "Photo", "Exif.Photo.ExifVersion"},
    {PropertyDictionary::exif, "SubSecTime", 0x9290, "Photo", "Exif.Photo.SubSecTime"},
    {PropertyDictionary::exif, "SubSecTimeOriginal", 0x9291, "Photo", "Exif.Photo.SubSecTimeOriginal"},
    {PropertyDictionary::exif, "SubSecTimeDigitized", 0x9292, "Photo", "Exif.Photo.SubSecTimeDigitized"},
    {PropertyDictionary::tiff, "DateTime", 0x0132, "Image", "Exif.Image.DateTime"},
    {PropertyDictionary::tiff, "ImageDescription", 0x010e, "Image", "Exif.Image.ImageDescription"},
    {PropertyDictionary::tiff, "Make", 0x010f, "Image", "Exif.Image.Make"},
    {PropertyDictionary::tiff, "Model", 0x0110, "Image", "Exif.Image.Model"},
    {PropertyDictionary::tiff, "Software", 0x0131, "Image", "Exif.Image.Software"},
    {PropertyDictionary::iptc, "DateCreated", 0, nullptr, "Iptc.Application2.DateCreated"},
    {PropertyDictionary::iptc, "TimeCreated", 0, nullptr, "Iptc.Application2.TimeCreated"},
    {PropertyDictionary::iptc, "DigitalCreationDate", 0, nullptr, "Iptc.Application2.DigitizationDate"},
    {PropertyDictionary::iptc, "DigitalCreationTime", 0, nullptr, "Iptc.Application2.DigitizationTime"},
    {PropertyDictionary::iptc, "Caption/Abstract", 0, nullptr, "Iptc.Application2.Caption"},
    // A list: every Keywords dataset of the record, in order.
    {PropertyDictionary::iptc, "Keywords", 0, nullptr, "Iptc.Application2.Keywords"},
};

constexpr bool isExif(const Row& row) { return row.exifTag != 0; }
constexpr bool isIptc(const Row& row) { return row.dictionary == PropertyDictionary::iptc; }

// ExifVersion, which the EXIF block editor treats apart from the text fields.
inline constexpr std::uint16_t kExifVersionTag = 0x9000;

} // namespace qm::properties
