#pragma once
// Photoshop resource blocks ("8BIM" resources, as JPEG APP13 segments, TIFF
// tag 34377 and PNG text profiles carry them): the block of a JPEG's
// segments, its IPTC block, and the MD5 digest of the IPTC block that a
// block may keep (resource 0x0425), brought up to date when the IPTC block is
// rewritten. Safe on any thread (see Exiv2Setup.h).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm::photoshop {

// One resource of a Photoshop resource block: its id, where it starts (its
// signature), where its data is, and where it ends past its padding (at the
// end of the block at most).
struct Resource {
    std::uint16_t id = 0;
    std::size_t begin = 0;
    std::size_t data = 0;
    std::size_t size = 0;
    std::size_t end = 0;
};

// The resources of a block, in order, as far as they are well formed; `end`,
// when given, tells where they stop.
std::vector<Resource> resources(std::span<const std::uint8_t> irb, std::size_t* end = nullptr);

} // namespace qm::photoshop

namespace qm::exiv2 {

// A JPEG's Photoshop resource block: the payloads of its Photoshop segments
// (after their signature, in file order) joined until they make a whole
// block, as common readers join them; `used` tells how many went in.
std::vector<std::uint8_t> joinedPhotoshopResources(const std::vector<std::vector<std::uint8_t>>& segments,
                                                   std::size_t* used = nullptr);

// The IPTC block of a Photoshop resource block: its IPTC resources joined;
// empty when it has none or they cannot be followed.
std::vector<std::uint8_t> photoshopIptcBlock(std::span<const std::uint8_t> resources);

} // namespace qm::exiv2

namespace qm::MetadataWriter::detail {

// Sets an existing IPTC digest of the block to the MD5 of `iptcBlock`, or of
// the block's own IPTC resource when that is not given. A block without a
// digest, or without an IPTC resource, is left as it is.
void updateIptcDigest(std::span<std::uint8_t> irb, std::optional<std::span<const std::uint8_t>> iptcBlock = std::nullopt);

// Brings the IPTC digest of a JPEG's Photoshop segments up to date.
void updateJpegIptcDigest(std::vector<std::uint8_t>& jpeg);

} // namespace qm::MetadataWriter::detail
