#pragma once
// An XMP metadata object: a tree of XMP properties addressed by paths of the
// form "prefix:name" with the standard prefixes (exif, xmp, photoshop, dc,
// tiff, ...). It is a plain value: copying it gives an independent mutable
// copy. Built on Exiv2; no Exiv2 type appears in this header.

#include "QuillmereKit/Platform/ImageProperties.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class XmpMetadata {
public:
    XmpMetadata();                       // empty metadata
    XmpMetadata(const XmpMetadata&);
    XmpMetadata& operator=(const XmpMetadata&);
    XmpMetadata(XmpMetadata&&) noexcept;
    XmpMetadata& operator=(XmpMetadata&&) noexcept;
    ~XmpMetadata();

    // Parses an XMP packet; nothing when the bytes are not XMP.
    static std::optional<XmpMetadata> fromBytes(std::string_view packet);

    bool empty() const;

    // The text value at "prefix:name"; for a language alternative (dc:description)
    // the default-language text. Nothing when absent or not a text.
    std::optional<std::string> stringValue(const std::string& path) const;
    // Whether any tag exists at the path.
    bool hasTag(const std::string& path) const;
    // The value at a path: a text, or the items of an array (dc:subject).
    std::optional<PropertyValue> value(const std::string& path) const;

    // The path of the XMP tag that stands for an image property (for example
    // EXIF DateTimeDigitized -> "xmp:CreateDate"), when this metadata has it.
    std::optional<std::string> tagPathMatching(PropertyDictionary dictionary, const std::string& key) const;
    // The XMP path that stands for an image property whether present or not;
    // nothing for a property with no XMP equivalent.
    static std::optional<std::string> pathForProperty(PropertyDictionary dictionary, const std::string& key);

    // Set a text, or a list of texts (an unordered bag for dc:subject).
    void setValue(const std::string& path, const PropertyValue& value);
    void setValueMatching(PropertyDictionary dictionary, const std::string& key, const PropertyValue& value);
    void remove(const std::string& path);

    // The XMP packet as UTF-8 text, without padding.
    std::string serialize() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qm
