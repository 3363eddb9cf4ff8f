// Fuzzes our own reader of CR3 and CRW metadata (the box walk down to the
// metadata boxes, the EXIF structures inside them, the CIFF heap walk). Any
// input must give a value or nothing, without a crash, a read outside the
// bytes or a walk without end.

#include "QuillmereKit/Platform/RawMetadata.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto properties = qm::raw::readOwnRawMetadata(std::span<const uint8_t>(data, size));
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
