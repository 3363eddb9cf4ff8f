// Fuzzes the reading of XMP sidecars and packets: the sidecar date, the XMP
// object made from bytes and its accessors. Besides crashes and undefined
// behaviour it stops on broken promises: a packet that the object writes out
// must parse again, since that text goes into sidecars and photos, and no
// packet may change what the standard prefixes mean for later packets.

#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Sidecar.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using qmfuzz::requireStandardNamespaces;

[[noreturn]] void broken(const char* promise)
{
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// The paths the application reads and changes.
const char* const kPaths[] = {"exif:DateTimeOriginal", "xmp:CreateDate", "xmp:ModifyDate",  "photoshop:DateCreated",
                              "dc:description",        "dc:subject",     "exif:DateTimeDigitized", "tiff:DateTime"};


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)qm::Sidecar::date(bytes, "Europe/Berlin");
    requireStandardNamespaces();

    auto metadata = qm::XmpMetadata::fromBytes(bytes);
    if (!metadata) return 0;
    for (const char* path : kPaths) {
        (void)metadata->stringValue(path);
        (void)metadata->value(path);
        (void)metadata->hasTag(path);
    }
    for (const std::string& path : metadata->paths()) (void)metadata->stringValue(path);

    // What the writer does with a photo's XMP: set the dates, write it out.
    metadata->setValue("exif:DateTimeOriginal", std::string("1987-06-14T10:00:00"));
    metadata->setValue("dc:subject", std::vector<std::string>{"Summer 1987"});
    const std::string packet = metadata->serialize();
    if (packet.empty()) return 0;
    auto again = qm::XmpMetadata::fromBytes(packet);
    if (!again) broken("a written packet parses again");
    if (again->stringValue("exif:DateTimeOriginal") != "1987-06-14T10:00:00") broken("the new date reads back");
    return 0;
}
