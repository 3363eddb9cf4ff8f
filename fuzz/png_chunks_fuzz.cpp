// Fuzzes the PNG chunk reader and the metadata rewriter. Besides crashes and
// undefined behaviour it stops on broken promises: chunks lie inside the
// file in order, the reader of a file on disk accepts what the reader of the
// bytes accepts, and a rewritten file parses again, carries exactly the
// metadata it was asked to carry and keeps every other chunk byte for byte.

#include "QuillmereKit/Platform/PngChunks.h"

#include "fuzz/FuzzSupport.h"


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void broken(const char* promise)
{
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

void require(bool condition, const char* promise)
{
    if (!condition) broken(promise);
}

// A big-endian TIFF header with an empty IFD0, as the new EXIF block.
const Bytes kTiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
const std::string kXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
const std::string kDescription = "Gr\xC3\xBC\xC3\x9F" "e aus 1987";

bool isMetadataChunk(const qm::PngChunk& chunk, std::span<const std::uint8_t> bytes)
{
    if (chunk.type == "eXIf") return true;
    if (chunk.type != "tEXt" && chunk.type != "zTXt" && chunk.type != "iTXt") return false;
    const auto data = bytes.subspan(chunk.dataOffset(), chunk.length);
    std::string keyword;
    for (std::uint8_t c : data) {
        if (c == 0) break;
        keyword.push_back(char(c));
    }
    return keyword == "XML:com.adobe.xmp" || keyword == "Description" || keyword.rfind("Raw profile type", 0) == 0;
}

// The bytes of every chunk that the rewriter must copy unchanged, in order.
Bytes keptChunks(std::span<const std::uint8_t> bytes, const std::vector<qm::PngChunk>& chunks)
{
    Bytes kept;
    for (const auto& chunk : chunks) {
        if (isMetadataChunk(chunk, bytes)) continue;
        const auto whole = bytes.subspan(chunk.offset, chunk.size());
        kept.insert(kept.end(), whole.begin(), whole.end());
    }
    return kept;
}

void checkChunks(std::span<const std::uint8_t> bytes, const std::vector<qm::PngChunk>& chunks)
{
    require(!chunks.empty() && chunks.front().type == "IHDR", "the first chunk is IHDR");
    require(chunks.back().type == "IEND", "the last chunk is IEND");
    std::size_t next = 8;
    for (const auto& chunk : chunks) {
        require(chunk.offset == next, "chunks follow each other");
        require(chunk.offset + chunk.size() <= bytes.size(), "a chunk lies inside the file");
        next = chunk.offset + chunk.size();
    }
}

// The file-based reader over the same bytes, through an anonymous in-memory file.
void checkFileReader(std::span<const std::uint8_t> bytes, bool bytesReaderAccepted)
{
    const qmfuzz::MemoryFile file(bytes);
    const auto path = file.path();
    if (!path) return;
    const auto fromFile = qm::readPngMetadata(*path);
    // The file reader skips the picture data's CRCs, so it may accept more;
    // it never refuses what the byte reader took.
    if (bytesReaderAccepted) require(fromFile.has_value(), "the file reader accepts what the byte reader took");
}

qm::PngEdit editOf(unsigned bits)
{
    switch (bits % 3) {
    case 0: return qm::PngEdit::keep;
    case 1: return qm::PngEdit::replace;
    default: return qm::PngEdit::remove;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto metadata = qm::readPngMetadata(bytes);
    checkFileReader(bytes, metadata.has_value());
    if (metadata) require(metadata->width > 0 && metadata->height > 0, "a read PNG has a size");

    // The raw-profile parser takes any text; what it gives encodes back to
    // a text that it reads the same.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto profile = qm::decodePngRawProfile(text))
        require(qm::decodePngRawProfile(qm::encodePngRawProfile("iptc", *profile)) == profile,
                "an encoded profile decodes to its bytes");

    const auto chunks = qm::parsePngChunks(bytes);
    if (!chunks) return 0;
    checkChunks(bytes, *chunks);
    (void)qm::findPngRawProfile(bytes, "Raw profile type iptc");

    // The last byte picks what the rewrite does with each kind of metadata.
    const unsigned choice = size ? data[size - 1] : 0;
    qm::PngMetadataChanges changes;
    changes.exifEdit = editOf(choice);
    changes.xmpEdit = editOf(choice / 3);
    changes.descriptionEdit = editOf(choice / 9);
    changes.exif = kTiff;
    changes.xmp = kXmp;
    changes.description = kDescription;
    const auto rewritten = qm::rewritePngMetadata(bytes, changes);
    if (!rewritten) return 0;

    const auto newChunks = qm::parsePngChunks(*rewritten);
    require(newChunks.has_value(), "a rewritten file parses");
    checkChunks(*rewritten, *newChunks);
    require(keptChunks(bytes, *chunks) == keptChunks(*rewritten, *newChunks), "other chunks are copied unchanged");

    const auto before = qm::readPngMetadata(bytes);
    const auto after = qm::readPngMetadata(*rewritten);
    require(before.has_value() == after.has_value(), "a rewrite keeps a readable file readable");
    if (!after) return 0;
    require(after->width == before->width && after->height == before->height, "the size stays");
    switch (changes.exifEdit) {
    case qm::PngEdit::keep: require(after->exif == before->exif, "kept EXIF stays"); break;
    case qm::PngEdit::replace: require(after->exif == kTiff, "the new EXIF reads back"); break;
    case qm::PngEdit::remove: require(!after->exif, "removed EXIF is gone"); break;
    }
    switch (changes.xmpEdit) {
    case qm::PngEdit::keep: require(after->xmp == before->xmp, "kept XMP stays"); break;
    case qm::PngEdit::replace: require(after->xmp == kXmp, "the new XMP reads back"); break;
    case qm::PngEdit::remove: require(!after->xmp, "removed XMP is gone"); break;
    }
    switch (changes.descriptionEdit) {
    case qm::PngEdit::keep: require(after->description == before->description, "a kept description stays"); break;
    case qm::PngEdit::replace: require(after->description == kDescription, "the new description reads back"); break;
    case qm::PngEdit::remove: require(!after->description, "a removed description is gone"); break;
    }
    return 0;
}
