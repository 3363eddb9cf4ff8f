#include "QuillmereKit/Platform/RawProbe.h"

#include <libraw/libraw.h>

#include <memory>
#include <utility>

namespace qm::raw {

namespace {

// LibRaw reports damaged data through these; it would otherwise print to stderr.
void ignoreDataError(void*, const char*, const int) {}
void ignoreMemoryError(void*, const char*, const char*) {}

std::unique_ptr<LibRaw> makeProcessor()
{
    auto processor = std::make_unique<LibRaw>();
    processor->set_dataerror_handler(ignoreDataError, nullptr);
    processor->set_memerror_handler(ignoreMemoryError, nullptr);
    return processor;
}

std::optional<RawInfo> describe(LibRaw& processor)
{
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0 || sizes.raw_width == 0 || sizes.raw_height == 0) return std::nullopt;
    RawInfo info;
    info.width = sizes.width;
    info.height = sizes.height;
    if (sizes.flip == 5 || sizes.flip == 6) std::swap(info.width, info.height);
    info.dng = processor.imgdata.idata.dng_version != 0;
    return info;
}

} // namespace

std::optional<RawInfo> probeCameraRaw(const std::filesystem::path& path)
{
    try {
        auto processor = makeProcessor();
        if (processor->open_file(path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
        return describe(*processor);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<RawInfo> probeCameraRaw(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) return std::nullopt;
    try {
        auto processor = makeProcessor();
        // LibRaw only reads the buffer, although its signature does not say so.
        if (processor->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS)
            return std::nullopt;
        return describe(*processor);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace qm::raw
