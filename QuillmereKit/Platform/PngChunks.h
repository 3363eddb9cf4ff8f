#pragma once
// The chunks of a PNG file, read and rewritten without libpng: the reading
// side finds the size (IHDR), the EXIF block (the standard eXIf chunk, or a
// legacy "Raw profile type exif" text chunk), the XMP packet (iTXt
// "XML:com.adobe.xmp") and the "Description" text; the writing side replaces
// those metadata chunks and copies every other chunk byte for byte, so the
// picture data (IHDR, PLTE, IDAT, ...) never changes.
//
// Every function takes bytes and gives a value or an error; lengths that run
// past the end, lengths of 2^31 or more, bad CRCs and missing chunks are
// errors, never a read outside the input. The readers' errors say what kind
// of failure it was (a chunk over the length limit is tooLarge, other damage
// malformed); the rewriter's are texts for a failed write. Stateless and
// safe on any thread.

#include "QuillmereKit/Platform/ReadError.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The eight bytes every PNG file begins with.
bool hasPngSignature(std::span<const std::uint8_t> bytes);

// One chunk of a PNG file, located in the file's bytes.
struct PngChunk {
    std::string type;          // the four letters, e.g. "IDAT"
    std::size_t offset = 0;    // where the chunk (its length field) begins
    std::uint32_t length = 0;  // length of the data
    std::size_t dataOffset() const { return offset + 8; }
    std::size_t size() const { return std::size_t(length) + 12; }  // length, type, data, CRC
};

// Walks the chunks from the signature up to and including IEND, one by one,
// handing each to `onChunk`: with its data (a view into `bytes`, its CRC
// checked) when `checkData` asks for it, else with no data. The walk stops
// at the first chunk that cannot be read whole (a length of 2^31 or more, a
// type that is not four letters, a chunk running past the end, a bad CRC),
// at the end of the bytes before IEND, or at the first error `onChunk`
// gives, and returns that error; it never reads outside `bytes`. Which
// chunk comes first is left to the caller.
using PngChunkVisitor =
    std::function<std::expected<void, ReadError>(const PngChunk& chunk, std::span<const std::uint8_t> data)>;
std::expected<void, ReadError> walkPngChunks(std::span<const std::uint8_t> bytes,
                                             const std::function<bool(const PngChunk&)>& checkData,
                                             const PngChunkVisitor& onChunk);

// Lists the chunks from the signature up to and including IEND, checking each
// chunk's CRC. Bytes after IEND are not looked at. Errors: no PNG signature, a
// chunk that runs past the end, a bad CRC, IHDR not first, no IEND.
std::expected<std::vector<PngChunk>, ReadError> parsePngChunks(std::span<const std::uint8_t> bytes);

// The metadata of a PNG file.
struct PngMetadata {
    int width = 0;   // from IHDR
    int height = 0;
    // The EXIF block as a TIFF structure (starting "II*\0" or "MM\0*"): the
    // eXIf chunk, else a legacy "Raw profile type exif" (or "APP1") text chunk.
    std::optional<std::vector<std::uint8_t>> exif;
    // The XMP packet of the iTXt chunk "XML:com.adobe.xmp" (else a legacy
    // "Raw profile type xmp" text chunk).
    std::optional<std::string> xmp;
    // The first "Description" text chunk (tEXt, zTXt or iTXt), as UTF-8.
    std::optional<std::string> description;
};

// Reads the metadata chunks. Chunks whose CRC is wrong are errors (a damaged
// file is not a readable picture).
std::expected<PngMetadata, ReadError> readPngMetadata(std::span<const std::uint8_t> bytes);
// The same from a file, reading only the chunk headers and the data of the
// metadata chunks (the picture data is seeked over, and its CRCs are not checked).
std::expected<PngMetadata, ReadError> readPngMetadata(const std::filesystem::path& path);
// The same from an open file of `size` bytes, read with pread only.
std::expected<PngMetadata, ReadError> readPngMetadata(int fd, std::uint64_t size);

// What to do with one kind of metadata.
enum class PngEdit { keep, replace, remove };

struct PngMetadataChanges {
    // EXIF: replace puts `exif` (a TIFF structure, with or without the
    // "Exif\0\0" header, which is dropped) into one eXIf chunk; replace and
    // remove both drop every old eXIf chunk and legacy EXIF text profile.
    PngEdit exifEdit = PngEdit::keep;
    std::vector<std::uint8_t> exif;
    // XMP: replace puts `xmp` into one uncompressed iTXt "XML:com.adobe.xmp";
    // replace and remove drop every old XMP chunk (iTXt and legacy profile).
    PngEdit xmpEdit = PngEdit::keep;
    std::string xmp;
    // Description: replace writes one "Description" text chunk (tEXt when the
    // text is ASCII, else uncompressed iTXt); replace and remove drop the old ones.
    PngEdit descriptionEdit = PngEdit::keep;
    std::string description;
};

// The PNG with its metadata chunks changed. Every other chunk is copied byte
// for byte in its order; new chunks go right before the first IDAT; bytes after
// IEND are kept. Errors as for parsePngChunks, plus: no IHDR or IDAT, a new
// chunk too large.
std::expected<std::vector<std::uint8_t>, std::string> rewritePngMetadata(std::span<const std::uint8_t> png,
                                                                         const PngMetadataChanges& changes);

// --- Legacy raw profiles ---------------------------------------------------
//
// Older programs keep EXIF, XMP or IPTC bytes in a text chunk named "Raw
// profile type <kind>" whose text is "\n<name>\n<length>\n<hex digits>": the
// length line is padded on the left with spaces (some writers use a tab),
// and the digits are broken into lines. This one parser reads every such
// profile, whoever asks.

// The bytes of a profile text; nothing when it is not one, the length does not
// match the digits, or a character other than a hex digit or white space
// stands among them.
std::optional<std::vector<std::uint8_t>> decodePngRawProfile(std::string_view text);
// A profile text for `bytes` under `name`, as the common writers lay it out.
std::string encodePngRawProfile(std::string_view name, std::span<const std::uint8_t> bytes);

// The first text chunk (tEXt, zTXt or iTXt) whose keyword is `keyword`, and
// the bytes of its profile. Nothing when the chunks cannot be listed, there
// is no such chunk, or the first one does not hold a readable profile.
struct PngRawProfile {
    PngChunk chunk;
    std::vector<std::uint8_t> bytes;
};
std::optional<PngRawProfile> findPngRawProfile(std::span<const std::uint8_t> png, std::string_view keyword);

// A chunk with its length, type, data and CRC, ready to be inserted.
std::vector<std::uint8_t> makePngChunk(const std::string& type, std::span<const std::uint8_t> data);

} // namespace qm
