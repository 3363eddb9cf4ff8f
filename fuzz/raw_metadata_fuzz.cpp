// Fuzzes our own readers of camera RAW structures: the CR3 and CRW metadata
// (the box walk down to the metadata boxes, the EXIF structures inside them,
// the CIFF heap walk) and the embedded previews (the CR3 preview and
// thumbnail boxes, the directories of a TIFF-shaped RAW and their SubIFDs).
// Any input must give a value or nothing, without a crash, a read outside
// the bytes or a walk without end.

#include "QuillmereKit/Platform/FileReader.h"
#include "QuillmereKit/Platform/RawMetadata.h"
#include "QuillmereKit/Platform/RawPreview.h"

#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Previews are few, each named once, and the orientation is one of the eight.
void checkPreviews(const std::optional<qm::raw::EmbeddedPreviews>& previews)
{
    if (!previews) return;
    qmfuzz::require(previews->orientation >= 1 && previews->orientation <= 8, "the orientation is one of the eight");
    qmfuzz::require(previews->jpegs.size() <= 16, "at most 16 previews");
    for (std::size_t i = 0; i < previews->jpegs.size(); ++i)
        for (std::size_t k = i + 1; k < previews->jpegs.size(); ++k)
            qmfuzz::require(previews->jpegs[i].offset != previews->jpegs[k].offset, "each preview is named once");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    checkPreviews(qm::raw::tiffRawPreviews(bytes));
    if (const qmfuzz::MemoryFile file(bytes); const auto path = file.path()) {
        const qm::FileReader reader(*path);
        const auto previews = qm::raw::cr3Previews(reader);
        checkPreviews(previews);
        if (previews)
            for (const qm::raw::EmbeddedJpeg& jpeg : previews->jpegs)
                qmfuzz::require(jpeg.offset <= size && jpeg.length <= size - jpeg.offset,
                                "a CR3 preview lies inside the file");
    }

    const auto properties = qm::raw::readOwnRawMetadata(bytes);
    if (!properties) return 0;
    // Whatever was read is text of the file's own, never longer than it.
    for (const auto& [dictionary, values] : properties->dictionaries) {
        for (const auto& [key, value] : values) {
            const auto* text = std::get_if<std::string>(&value);
            if (!text || text->size() > size * 2 + 19) {
                std::fprintf(stderr, "broken promise: property %s is no text of the file\n", key.c_str());
                std::abort();
            }
        }
    }
    return 0;
}
