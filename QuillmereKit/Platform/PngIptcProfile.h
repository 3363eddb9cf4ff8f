#pragma once
// A PNG's legacy IPTC profile: the text chunk "Raw profile type iptc" in
// which some programs keep an IPTC block (raw, or inside Photoshop
// resources) as hex digits. The PNG writer rewrites it with the IPTC
// changes; a PNG without one never gets one. Used with the Exiv2 lock held.

#include "QuillmereKit/Platform/MetadataEdits.h"
#include "QuillmereKit/Platform/PngChunks.h"

#include <optional>
#include <span>

namespace qm::MetadataWriter::detail {

// A legacy IPTC profile found in a PNG: the chunk and the block it holds.
struct IptcProfile {
    PngChunk chunk;
    Bytes block;      // Photoshop resources or a bare IPTC block
    bool photoshop = false;
};

std::optional<IptcProfile> findIptcProfile(std::span<const std::uint8_t> png);

// The IPTC values of a profile's block; false when the block cannot be read.
bool decodeIptcProfile(const IptcProfile& profile, Exiv2::IptcData& iptc);

// The PNG with its legacy IPTC profile (if any) rewritten with the changes.
Result rewriteIptcProfile(Bytes png, const WriteRequest& changes);

} // namespace qm::MetadataWriter::detail
