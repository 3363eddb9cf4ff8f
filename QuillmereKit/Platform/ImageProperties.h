#pragma once
// The properties of image 0 of an image file, as the core library reads and
// writes them: four property dictionaries (EXIF, TIFF, IPTC, PNG) keyed by
// the property's standard name, plus the pixel size.
//
// Keys used by the core library:
//   exif: "DateTimeOriginal", "DateTimeDigitized", "OffsetTime",
//         "OffsetTimeOriginal", "OffsetTimeDigitized"
//   tiff: "DateTime", "ImageDescription"
//   iptc: "DateCreated", "TimeCreated", "DigitalCreationDate",
//         "DigitalCreationTime", "Keywords" (a list), "Caption/Abstract"
//   png:  "Description"
// Readers may put further keys in (for example "Make", "Software").

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qm {

enum class PropertyDictionary { exif, tiff, iptc, png };

// A property holds a text, or a list of texts (IPTC Keywords).
using PropertyValue = std::variant<std::string, std::vector<std::string>>;

using PropertyMap = std::map<std::string, PropertyValue>;

struct ImageProperties {
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::map<PropertyDictionary, PropertyMap> dictionaries;

    const PropertyValue* find(PropertyDictionary dictionary, const std::string& key) const
    {
        auto d = dictionaries.find(dictionary);
        if (d == dictionaries.end()) return nullptr;
        auto v = d->second.find(key);
        return v == d->second.end() ? nullptr : &v->second;
    }
    // The property as a single text; a list gives nothing.
    const std::string* text(PropertyDictionary dictionary, const std::string& key) const
    {
        const PropertyValue* v = find(dictionary, key);
        return v ? std::get_if<std::string>(v) : nullptr;
    }
    void set(PropertyDictionary dictionary, const std::string& key, PropertyValue value)
    {
        dictionaries[dictionary][key] = std::move(value);
    }
    void remove(PropertyDictionary dictionary, const std::string& key)
    {
        auto d = dictionaries.find(dictionary);
        if (d != dictionaries.end()) d->second.erase(key);
    }
    bool operator==(const ImageProperties&) const = default;
};

// A change to one image property: a value to set, or nothing to remove the
// property from the file.
using PropertyChange = std::optional<PropertyValue>;

// Changes grouped by property dictionary and key: the form a container writer
// takes. A writer applies them on top of the file's current properties (see
// `applyPropertyChanges` in PropertyChanges.h); properties that are not named stay as they are.
using PropertyChanges = std::map<PropertyDictionary, std::map<std::string, PropertyChange>>;

} // namespace qm
