#pragma once
// What a metadata write is asked to do: the property changes, and beside
// them two edits of the file's containers that no property names.

#include "QuillmereKit/Platform/ImageProperties.h"

#include <optional>
#include <string>
#include <utility>

namespace qm {

struct WriteRequest {
    WriteRequest() = default;
    // A request of property changes alone.
    WriteRequest(PropertyChanges changes) : properties(std::move(changes)) {}

    PropertyChanges properties;

    // The IPTC record's character-set declaration, dataset 1:90: a text sets
    // it and puts every text of the record into that set (UTF-8 for
    // "\x1B%G", Latin-1 for "\x1B.A" or "\x1B-A"); "" removes it, and the
    // texts go back to Latin-1 when it holds them all. Without it a write
    // keeps the record in its own character set, or turns the whole record
    // into declared UTF-8 when a new text needs it.
    std::optional<std::string> iptcCharset;

    // Takes out the Exif directory, and IFD0's pointer to it, when the EXIF
    // property changes leave it without entries; a directory that still
    // holds a tag stays, and without EXIF property changes nothing changes.
    // The EXIF block of a JPEG file whose pointers reach data behind its
    // segment keeps the directory, as that data may not move.
    bool removeEmptiedExifDirectory = false;
};

} // namespace qm
