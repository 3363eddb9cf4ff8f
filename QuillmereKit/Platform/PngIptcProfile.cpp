#include "QuillmereKit/Platform/PngIptcProfile.h"

#include "QuillmereKit/Platform/Exiv2Reader.h"
#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/IptcRecord.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/PhotoshopResources.h"
#include "QuillmereKit/Platform/PropertyTable.h"

#include <zlib.h>

#include <cstring>

namespace qm::MetadataWriter {
namespace detail {

// --- A PNG's legacy IPTC text profile ---------------------------------------
//
// PNG has no IPTC chunk of its own; some programs keep an IPTC block (raw, or
// inside Photoshop resources) in a text chunk "Raw profile type iptc" as hex
// digits. Such a block is read and rewritten with the other IPTC changes, so
// that it says what the EXIF and XMP say; a PNG without one never gets one.

constexpr std::string_view kIptcProfileKeyword = "Raw profile type iptc";

std::optional<Bytes> deflated(std::string_view text)
{
    uLongf size = compressBound(uLong(text.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<IptcProfile> findIptcProfile(std::span<const std::uint8_t> png)
{
    auto found = findPngRawProfile(png, kIptcProfileKeyword);
    if (!found || found->bytes.empty()) return std::nullopt;
    IptcProfile profile{found->chunk, std::move(found->bytes), false};
    profile.photoshop = profile.block.size() >= 4 && std::memcmp(profile.block.data(), "8BIM", 4) == 0;
    return profile;
}

bool decodeIptcProfile(const IptcProfile& profile, Exiv2::IptcData& iptc)
{
    try {
        if (profile.photoshop) {
            const Exiv2::byte* record = nullptr;
            std::uint32_t sizeHeader = 0;
            std::uint32_t sizeData = 0;
            const int found = Exiv2::Photoshop::locateIptcIrb(profile.block.data(), long(profile.block.size()), &record,
                                                              &sizeHeader, &sizeData);
            if (found < 0) return false;
            if (found > 0) return true;  // resources without an IPTC block
            return Exiv2::IptcParser::decode(iptc, record + sizeHeader, sizeData) == 0;
        }
        return Exiv2::IptcParser::decode(iptc, profile.block.data(), std::uint32_t(profile.block.size())) == 0;
    } catch (...) {
        return false;
    }
}

Result rewriteIptcProfile(Bytes png, const WriteRequest& changes)
{
    std::optional<IptcProfile> profile = findIptcProfile(png);
    if (!profile) return png;
    // The block is edited as bytes (IptcRecord.h): a profile that the
    // changes leave as it was keeps its chunk.
    auto edited = profile->photoshop ? editedPhotoshopResources(profile->block, changes, false)
                                     : editedIptcBlock(profile->block, changes);
    if (!edited) return cantWrite(edited.error());
    if (*edited == profile->block) return png;
    const Bytes block = std::move(*edited);
    Bytes replacement;
    if (!block.empty()) {
        auto packed = deflated(encodePngRawProfile("iptc", block));
        if (!packed) return cantWrite("the PNG file\u2019s IPTC profile could not be compressed");
        // The keyword, its NUL, the compression method (0: deflate), the text.
        Bytes data(kIptcProfileKeyword.size() + 2 + packed->size(), 0);
        std::copy(kIptcProfileKeyword.begin(), kIptcProfileKeyword.end(), data.begin());
        std::copy(packed->begin(), packed->end(), data.begin() + std::ptrdiff_t(kIptcProfileKeyword.size() + 2));
        replacement = makePngChunk("zTXt", data);
    }
    Bytes out(png.begin(), png.begin() + std::ptrdiff_t(profile->chunk.offset));
    out.insert(out.end(), replacement.begin(), replacement.end());
    out.insert(out.end(), png.begin() + std::ptrdiff_t(profile->chunk.offset + profile->chunk.size()), png.end());
    return out;
}

} // namespace detail

using namespace detail;

PropertyMap pngIptcProperties(std::span<const std::uint8_t> png)
{
    auto exiv2Lock = lockExiv2();
    PropertyMap properties;
    try {
        std::optional<IptcProfile> profile = findIptcProfile(png);
        Exiv2::IptcData iptc;
        if (!profile || !decodeIptcProfile(*profile, iptc)) return properties;
        std::vector<std::string> keywords;
        for (const auto& datum : iptc) {
            for (const properties::Row& target : properties::kTable) {
                if (!properties::isIptc(target) || datum.key() != target.exiv2Key) continue;
                if (std::string_view(target.property) == "Keywords")
                    keywords.push_back(storedIptcText(datum.value()));
                else if (!properties.contains(target.property))
                    properties[target.property] = storedIptcText(datum.value());
            }
        }
        if (!keywords.empty()) properties["Keywords"] = std::move(keywords);
        exiv2::keepZonelessIptcTimes(profile->photoshop ? exiv2::photoshopIptcBlock(profile->block) : profile->block,
                                     properties);
    } catch (...) {
        properties.clear();
    }
    return properties;
}

} // namespace qm::MetadataWriter
