// Fuzzes the HEIF item readers and the metadata editor. Besides crashes and
// undefined behaviour it stops on broken promises: an edit the editor hands
// back must parse, carry the new metadata and be editable again, and the
// editor's own check of its output must never fail.

#include "QuillmereKit/Platform/HeifItems.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace heif = qm::HeifItems;

// A big-endian TIFF header with an empty IFD0.
const Bytes kTiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
const Bytes kTiff2 = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kXmp = {'<', 'x', ':', 'x', 'm', 'p', 'm', 'e', 't', 'a', '/', '>'};

[[noreturn]] void broken(const char* promise, const std::string& detail = {})
{
    std::fprintf(stderr, "broken promise: %s %s\n", promise, detail.c_str());
    std::abort();
}

void expectNotInternal(const std::expected<Bytes, heif::HeifEditError>& edited)
{
    if (!edited && edited.error().code == heif::HeifEditError::Code::internal)
        broken("the editor's check failed:", edited.error().message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    if (auto file = heif::parseHeif(bytes)) {
        for (const heif::Item& item : file->items) (void)heif::itemData(*file, bytes, item.id);
        (void)heif::exifItem(*file);
        (void)heif::xmpItem(*file);
    }
    // The reader by ranges, which the folder read uses.
    (void)heif::readPrimaryMetadata(bytes);
    const auto oldExif = heif::exifPayload(bytes);
    const auto oldXmp = heif::xmpPayload(bytes);

    // The last byte picks what to write: Exif and XMP, Exif only or XMP only.
    const int mode = size ? data[size - 1] % 3 : 0;
    std::optional<std::span<const uint8_t>> exif;
    std::optional<std::span<const uint8_t>> xmp;
    if (mode != 2) exif = kTiff;
    if (mode != 1) xmp = kXmp;
    auto edited = heif::replaceMetadata(bytes, exif, xmp);
    expectNotInternal(edited);
    if (!edited) return 0;

    if (!heif::parseHeif(*edited)) broken("the edited file does not parse");
    auto readExif = heif::exifPayload(*edited);
    auto readXmp = heif::xmpPayload(*edited);
    if (exif && !(readExif && *readExif && **readExif == kTiff)) broken("the new Exif does not read back");
    if (xmp && !(readXmp && *readXmp && **readXmp == kXmp)) broken("the new XMP does not read back");
    // What was not written stays as it was.
    auto same = [](const auto& a, const auto& b) { return a.has_value() == b.has_value() && (!a || *a == *b); };
    if (!exif && !same(oldExif, readExif)) broken("the Exif changed");
    if (!xmp && !same(oldXmp, readXmp)) broken("the XMP changed");

    // A file the editor wrote can be edited again in the same way.
    std::optional<std::span<const uint8_t>> exif2;
    if (exif) exif2 = kTiff2;
    auto again = heif::replaceMetadata(*edited, exif2, xmp);
    expectNotInternal(again);
    if (!again) broken("an edited file cannot be edited again:", again.error().message);
    return 0;
}
