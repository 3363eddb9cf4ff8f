#pragma once
// IPTC records edited as bytes: a write changes the datasets that its
// changes name and nothing else. Every other dataset keeps its bytes and its
// place, the record's character-set declaration (dataset 1:90) stays unless
// the changes need another one, and whatever follows the last dataset that
// readers see (padding, or bytes behind a broken dataset tag) stays behind
// it as it was. A change that gives a dataset the value it has leaves the
// record byte for byte. Of Exiv2 only its fixed tables of datasets are
// read, which needs no lock: writes on several threads run side by side.

#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/WriteRequest.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qm::MetadataWriter::detail {

// An IPTC block (datasets 0x1C, record, number, length, value) with the IPTC
// changes made in the record's character set (see MetadataEdits.h: a record
// that declares UTF-8 takes the texts as they are, a Latin-1 record takes
// them as Latin-1 or is converted to declared UTF-8 as a whole when they do
// not fit; the request's iptcCharset puts a declaration back). A
// dataset that the changes name is replaced where its first copy stood; a
// new one goes in by its number. Empty when no dataset remains. An error
// text when the record declares a character set that a new text cannot be
// written in.
std::expected<std::vector<std::uint8_t>, std::string> editedIptcBlock(std::span<const std::uint8_t> block,
                                                                     const WriteRequest& changes);

// The block without the zero bytes that pad it behind its last dataset
// (anything else behind it stays).
std::vector<std::uint8_t> withoutIptcPadding(std::vector<std::uint8_t> block);

// Photoshop resources with the IPTC changes made in their IPTC record (or
// records: each dataset's change goes into the first record that holds that
// dataset, or the first record when none does, and the other records lose
// that dataset; every other dataset stays in its record).
// Resources without an IPTC record get one only with `addRecord`. Every
// other resource keeps its bytes; an IPTC digest (resource 0x0425) that
// matched the old IPTC data is brought up to date, one that did not match is
// left as it was. The same bytes when nothing changes.
std::expected<std::vector<std::uint8_t>, std::string> editedPhotoshopResources(std::span<const std::uint8_t> irb,
                                                                              const WriteRequest& changes,
                                                                              bool addRecord);

// Photoshop resources that keep a digest of an IPTC record stored elsewhere
// (a TIFF's IPTC tag): a digest that matched `oldIptc` is set to the digest
// of `newIptc`; anything else comes back as it was.
std::vector<std::uint8_t> withIptcDigestFollowing(std::span<const std::uint8_t> irb,
                                                  std::span<const std::uint8_t> oldIptc,
                                                  std::span<const std::uint8_t> newIptc);

} // namespace qm::MetadataWriter::detail
