#include "QuillmereKit/Platform/PhotoshopResources.h"
#include "QuillmereKit/Platform/Bytes.h"

#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/Md5.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qm::photoshop {

std::vector<Resource> resources(std::span<const std::uint8_t> irb, std::size_t* end)
{
    std::vector<Resource> found;
    std::size_t at = 0;
    while (at + 12 <= irb.size() && std::memcmp(&irb[at], "8BIM", 4) == 0) {
        Resource resource;
        resource.begin = at;
        resource.id = readBig16(&irb[at + 4]);
        std::size_t name = 1 + std::size_t(irb[at + 6]);
        if (name % 2) ++name;
        const std::size_t sizeAt = at + 6 + name;
        if (sizeAt + 4 > irb.size()) break;
        resource.size = readBig32(&irb[sizeAt]);
        resource.data = sizeAt + 4;
        if (resource.size > irb.size() - resource.data) break;
        resource.end = std::min(irb.size(), resource.data + resource.size + (resource.size % 2));
        found.push_back(resource);
        at = resource.end;
    }
    if (end) *end = at;
    return found;
}

} // namespace qm::photoshop

namespace qm::exiv2 {

std::vector<std::uint8_t> joinedPhotoshopResources(const std::vector<std::vector<std::uint8_t>>& segments,
                                                   std::size_t* used)
{
    // Exiv2's Photoshop functions read only the bytes that they are given,
    // and need no lock.
    std::vector<std::uint8_t> resources;
    std::size_t count = 0;
    for (const auto& segment : segments) {
        resources.insert(resources.end(), segment.begin(), segment.end());
        ++count;
        if (!resources.empty() && resources.size() <= std::size_t(std::numeric_limits<long>::max())
            && Exiv2::Photoshop::valid(resources.data(), long(resources.size())))
            break;
    }
    if (used) *used = count;
    return resources;
}

std::vector<std::uint8_t> photoshopIptcBlock(std::span<const std::uint8_t> resources)
{
    std::vector<std::uint8_t> iptcBlock;
    if (resources.empty() || resources.size() > std::size_t(std::numeric_limits<long>::max())) return iptcBlock;
    try {
        const Exiv2::byte* at = resources.data();
        const Exiv2::byte* end = at + resources.size();
        const Exiv2::byte* record = nullptr;
        std::uint32_t sizeHeader = 0;
        std::uint32_t sizeData = 0;
        while (at < end
               && Exiv2::Photoshop::locateIptcIrb(at, long(end - at), &record, &sizeHeader, &sizeData) == 0) {
            if (sizeData > std::size_t(end - record) - sizeHeader) break;
            iptcBlock.insert(iptcBlock.end(), record + sizeHeader, record + sizeHeader + sizeData);
            at = record + sizeHeader + sizeData + (sizeData & 1);
        }
    } catch (...) {
    }
    return iptcBlock;
}

} // namespace qm::exiv2

namespace qm::MetadataWriter::detail {

// --- The IPTC digest of Photoshop resources ----------------------------------
//
// Photoshop resource blocks may carry an MD5 digest of the IPTC block
// (resource 0x0425). Applications compare it with the IPTC block to find out
// whether another program changed the IPTC values; when the IPTC block is
// rewritten, a digest that was there is brought up to date so that the file
// does not look as if its XMP and IPTC had gone out of step.

namespace {

using Bytes = std::vector<std::uint8_t>;

} // namespace

using photoshop::Resource;
using photoshop::resources;

// Sets an existing IPTC digest of the block to the MD5 of `iptcBlock`, or of
// the block's own IPTC resource when that is not given. A block without a
// digest, or without an IPTC resource, is left as it is.
void updateIptcDigest(std::span<std::uint8_t> irb, std::optional<std::span<const std::uint8_t>> iptcBlock)
{
    const std::vector<Resource> list = resources(irb);
    auto iptc = std::find_if(list.begin(), list.end(), [](const Resource& r) { return r.id == 0x0404; });
    auto digest = std::find_if(list.begin(), list.end(), [](const Resource& r) { return r.id == 0x0425; });
    if (iptc == list.end() || digest == list.end() || digest->size != 16) return;
    const auto sum = md5(iptcBlock ? *iptcBlock : std::span<const std::uint8_t>(irb.subspan(iptc->data, iptc->size)));
    std::copy(sum.begin(), sum.end(), irb.begin() + std::ptrdiff_t(digest->data));
}

using jpeg::kPhotoshopSignature;

// Brings the IPTC digest of a JPEG's Photoshop segments up to date.
void updateJpegIptcDigest(Bytes& jpeg)
{
    const auto layout = jpeg::layout(jpeg);
    if (!layout) return;
    for (const jpeg::Segment& segment : layout->segments) {
        if (segment.marker != jpeg::kApp13 || segment.payloadSize() <= kPhotoshopSignature.size()
            || std::memcmp(&jpeg[segment.payloadOffset()], kPhotoshopSignature.data(), kPhotoshopSignature.size()) != 0)
            continue;
        updateIptcDigest(std::span<std::uint8_t>(jpeg).subspan(segment.payloadOffset() + kPhotoshopSignature.size(),
                                                               segment.payloadSize() - kPhotoshopSignature.size()));
    }
}

} // namespace qm::MetadataWriter::detail
