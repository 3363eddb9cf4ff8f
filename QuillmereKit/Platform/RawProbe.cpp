/*
 * Identifies a RAW image with LibRaw in the calling process, and turns the result into one line of
 * text and back. Both probeCameraRaw overloads make a fresh LibRaw object, open the input and hand
 * it to describe, which needs the sizes that a successful open fills in. A failed open and an
 * exception both end as an empty result. probeAnswer and parseProbeAnswer share one text format,
 * so they must change together.
 */
#include "QuillmereKit/Platform/RawProbe.h"

#include <libraw/libraw.h>

#include <charconv>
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
    // With flip 6, a 6000 by 4000 picture is reported as 4000 by 6000; a half turn (3) keeps the
    // sides.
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

std::string probeAnswer(const std::optional<RawInfo>& info)
{
    if (!info) return "none\n";
    return "raw " + std::to_string(info->width) + " " + std::to_string(info->height) + " " + (info->dng ? "1" : "0")
        + "\n";
}

std::optional<ParsedAnswer> parseProbeAnswer(std::string_view text)
{
    // The outer optional tells whether the text was well formed, the inner one whether a RAW image
    // was found, so "none\n" is a valid answer with empty `info`.
    if (text == "none\n") return ParsedAnswer{};
    if (!text.starts_with("raw ") || !text.ends_with("\n")) return std::nullopt;
    const char* at = text.data() + 4;
    const char* end = text.data() + text.size() - 1;
    RawInfo info;
    int dng = 0;
    // Reads one number at `at` and moves past it and its single space; the last must reach `end`,
    // just before the newline. "raw 6000 4000 1\n" gives 6000, 4000 and 1, while a doubled space,
    // trailing text or a value too big for int fails.
    auto number = [&](int& value, bool last) {
        auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || value < 0) return false;
        at = next;
        if (last) return at == end;
        if (at == end || *at != ' ') return false;
        ++at;
        return true;
    };
    if (!number(info.width, false) || !number(info.height, false) || !number(dng, true)) return std::nullopt;
    if (info.width < 1 || info.height < 1 || dng > 1) return std::nullopt;
    info.dng = dng == 1;
    return ParsedAnswer{info};
}

} // namespace qm::raw
