#pragma once
// An XMP metadata object: a tree of XMP properties addressed by paths of the
// form "prefix:name" with the standard prefixes (exif, xmp, photoshop, dc,
// tiff, ...). It is a plain value: copying it gives an independent mutable
// copy. Built on Exiv2; no Exiv2 type appears in this header.
//
// Image properties and XMP paths: EXIF DateTimeOriginal <-> exif:DateTimeOriginal,
// EXIF DateTimeDigitized <-> xmp:CreateDate, TIFF DateTime <-> xmp:ModifyDate,
// TIFF ImageDescription and IPTC Caption/Abstract <-> dc:description (the
// default-language text), IPTC Keywords <-> dc:subject (a bag), IPTC
// DateCreated (with TimeCreated) <-> photoshop:DateCreated. The EXIF offset
// tags and the IPTC digital creation date and time have no XMP equivalent.
//
// A packet of the plain form that cameras and most tools write, and metadata
// made from nothing, are held by our own reader (XmpPacketModel.h): they are
// read, edited and written without the XMP toolkit and its process-wide
// lock, the packet parsed once. The toolkit reads the packet only when
// something asks what that reader does not tell (a structure's fields, the
// list of paths, a path outside the standard namespaces), and reads every
// other packet from the start.
//
// Thread safety: distinct objects may be used on different threads at once.

#include "QuillmereKit/Platform/ImageProperties.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // A packet's text as UTF-8. Some tools embed XMP in UTF-16 or UTF-32
    // (told by a byte-order mark, or by the zero bytes beside the first
    // "<"): such a packet is converted, up to its first NUL character.
    // Any other packet is its bytes up to the first NUL. Nothing when a wide
    // packet is not valid in its encoding.
    static std::optional<std::string> packetText(std::string_view packet);

    // Whether the bytes look like an XMP packet (an x:xmpmeta or rdf:RDF
    // element, or the RDF namespace), read as `packetText` reads them; a wide
    // packet that cannot be converted counts as one.
    static bool looksLikeXmp(std::string_view packet);

    bool empty() const;

    // The text value at "prefix:name"; for a language alternative (dc:description)
    // the default-language text. Nothing when absent or not a text.
    std::optional<std::string> stringValue(const std::string& path) const;
    // Whether any tag exists at the path.
    bool hasTag(const std::string& path) const;
    // The value at a path: a text, or the items of an array (dc:subject).
    std::optional<PropertyValue> value(const std::string& path) const;
    // Every text of a language alternative (dc:description) by its language
    // ("x-default", "de", ...). Nothing when the path holds no language
    // alternative.
    std::optional<std::map<std::string, std::string>> languageTexts(const std::string& path) const;

    // The path of the XMP tag that stands for an image property (for example
    // EXIF DateTimeDigitized -> "xmp:CreateDate"), when this metadata has it.
    std::optional<std::string> tagPathMatching(PropertyDictionary dictionary, const std::string& key) const;
    // The XMP path that stands for an image property whether present or not;
    // nothing for a property with no XMP equivalent.
    static std::optional<std::string> pathForProperty(PropertyDictionary dictionary, const std::string& key);

    // Set a text, or a list of texts (an unordered bag for dc:subject).
    void setValue(const std::string& path, const PropertyValue& value);
    void setValueMatching(PropertyDictionary dictionary, const std::string& key, const PropertyValue& value);
    // Makes the path a language alternative of exactly these texts (every
    // other language dropped); an empty map removes the path.
    void setLanguageTexts(const std::string& path, const std::map<std::string, std::string>& texts);
    void remove(const std::string& path);
    // Makes the tag at the path (with everything under it: languages, array
    // items, fields) the same as in `other`; removes it when `other` has none.
    void copyTag(const XmpMetadata& other, const std::string& path);

    // For every image property of `properties` that has an XMP equivalent
    // which this metadata does not hold yet, sets the equivalent from the
    // property's value (dates in XMP form; IPTC DateCreated joined with
    // TimeCreated). Values already here win. Malformed dates are passed over.
    void addEquivalents(const ImageProperties& properties);

    // The paths ("prefix:name") of the top-level tags, in storage order.
    std::vector<std::string> paths() const;

    // A complete standalone XMP packet (xpacket wrapper, UTF-8, no padding),
    // suitable for a sidecar file or for embedding; an empty text only when
    // the metadata cannot be serialized.
    std::string serialize() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qm
