#include "QuillmereKit/Platform/XmpMetadata.h"

#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/XmpPacketModel.h"
#include "QuillmereKit/Platform/XmpPacketText.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>

namespace qm {

namespace {

// How a property's value is carried in XMP.
enum class Form {
    exifDate,  // "yyyy:MM:dd HH:mm:ss" in the property, "yyyy-MM-ddTHH:mm:ss" in XMP
    iptcDate,  // "yyyyMMdd" in the property, "yyyy-MM-dd" in XMP
    langAlt,   // a language alternative; the default-language text
    bag,       // an unordered array of texts
};

struct Equivalent {
    PropertyDictionary dictionary;
    const char* key;
    const char* path;
    Form form;
};

// The image properties that have an XMP equivalent. TIFF ImageDescription
// comes before IPTC Caption/Abstract, so that it is the one that fills
// dc:description when a file carries both.
constexpr Equivalent kEquivalents[] = {
    {PropertyDictionary::exif, "DateTimeOriginal", "exif:DateTimeOriginal", Form::exifDate},
    {PropertyDictionary::exif, "DateTimeDigitized", "xmp:CreateDate", Form::exifDate},
    {PropertyDictionary::tiff, "DateTime", "xmp:ModifyDate", Form::exifDate},
    {PropertyDictionary::tiff, "ImageDescription", "dc:description", Form::langAlt},
    {PropertyDictionary::iptc, "DateCreated", "photoshop:DateCreated", Form::iptcDate},
    {PropertyDictionary::iptc, "Caption/Abstract", "dc:description", Form::langAlt},
    {PropertyDictionary::iptc, "Keywords", "dc:subject", Form::bag},
};

const Equivalent* findEquivalent(PropertyDictionary dictionary, const std::string& key)
{
    for (const Equivalent& e : kEquivalents)
        if (e.dictionary == dictionary && key == e.key) return &e;
    return nullptr;
}

// "prefix:name" -> "Xmp.prefix.name"; nothing for a path of another form or
// with a prefix that no namespace is registered for.
std::optional<Exiv2::XmpKey> keyForPath(const std::string& path)
{
    const std::size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == path.size()) return std::nullopt;
    const std::string prefix = path.substr(0, colon);
    const std::string name = path.substr(colon + 1);
    if (name.find_first_of(":/[]") != std::string::npos || prefix.find_first_of("./[]") != std::string::npos)
        return std::nullopt;
    try {
        return Exiv2::XmpKey(prefix, name);
    } catch (...) {
        return std::nullopt;
    }
}

// "Xmp.prefix.name" -> "prefix:name" for a top-level tag.
std::optional<std::string> pathForKey(const std::string& key)
{
    if (key.rfind("Xmp.", 0) != 0) return std::nullopt;
    const std::size_t dot = key.find('.', 4);
    if (dot == std::string::npos) return std::nullopt;
    std::string name = key.substr(dot + 1);
    const std::size_t end = name.find_first_of("[/");
    if (end != std::string::npos) name.resize(end);
    return key.substr(4, dot - 4) + ":" + name;
}

bool isUnder(const std::string& key, const std::string& base)
{
    if (key == base) return true;
    return key.size() > base.size() && key.compare(0, base.size(), base) == 0
        && (key[base.size()] == '[' || key[base.size()] == '/');
}

bool isDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// EXIF date text in XMP form: 2004:07:04 12:30:00 becomes 2004-07-04T12:30:00;
// any other text stays as it is.
std::string exifDateToXmp(const std::string& text)
{
    if (text.size() < 19 || text[4] != ':' || text[7] != ':') return text;
    std::string result = text;
    result[4] = '-';
    result[7] = '-';
    result[10] = 'T';
    return result;
}

// IPTC date text (yyyyMMdd) in XMP form (yyyy-MM-dd); any other text stays.
std::string iptcDateToXmp(const std::string& text)
{
    if (text.size() != 8 || !isDigits(text)) return text;
    return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
}

// A well-formed EXIF date: digits in "yyyy:MM:dd HH:mm:ss", not the blank or
// all-zero placeholders that some cameras write.
bool isUsableExifDate(const std::string& text)
{
    if (text.size() < 19) return false;
    static const char pattern[] = "dddd:dd:dd dd:dd:dd";
    for (std::size_t i = 0; i < 19; ++i) {
        const char want = pattern[i];
        if (want == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != want) return false;
    }
    return text.compare(0, 10, "0000:00:00") != 0 && text.compare(5, 2, "00") != 0 && text.compare(8, 2, "00") != 0;
}

// IPTC TimeCreated "HHMMSS" with an optional "+HHMM" or "-HHMM" in XMP form.
std::optional<std::string> iptcTimeToXmp(const std::string& text)
{
    if (text.size() < 6 || !isDigits(text.substr(0, 6))) return std::nullopt;
    std::string result = text.substr(0, 2) + ":" + text.substr(2, 2) + ":" + text.substr(4, 2);
    if (text.size() == 11 && (text[6] == '+' || text[6] == '-') && isDigits(text.substr(7, 4)))
        result += text.substr(6, 3) + ":" + text.substr(9, 2);
    return result;
}

bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

const std::string* firstText(const PropertyValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) return text;
    const auto& list = std::get<std::vector<std::string>>(value);
    return list.empty() ? nullptr : &list.front();
}

// A path as a standard namespace and a name, for the packets that our own
// reader holds.
struct ModelPath {
    std::string_view nameSpace;
    std::string_view prefix;
    std::string name;
};

enum class PathSyntax { valid, invalid };

// Nothing when the path names no standard namespace; `syntax` tells whether
// the path is of the "prefix:name" form at all.
std::optional<ModelPath> modelPath(const std::string& path, PathSyntax* syntax = nullptr)
{
    if (syntax) *syntax = PathSyntax::invalid;
    const std::size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == path.size()) return std::nullopt;
    const std::string_view prefix = std::string_view(path).substr(0, colon);
    std::string name = path.substr(colon + 1);
    if (name.find_first_of(":/[]") != std::string::npos || prefix.find_first_of("./[]") != std::string_view::npos)
        return std::nullopt;
    if (syntax) *syntax = PathSyntax::valid;
    const std::optional<std::string_view> nameSpace = xmpmodel::namespaceOf(prefix);
    if (!nameSpace) return std::nullopt;
    return ModelPath{*nameSpace, *xmpmodel::prefixOf(*nameSpace), std::move(name)};
}

// How the properties that a write sets are written, as the toolkit's
// property table has them (tests hold the two in line); a path not here is
// set through the toolkit.
enum class ModelType { text, langAlt, bag };
constexpr std::pair<std::string_view, ModelType> kModelTypes[] = {
    {"exif:DateTimeOriginal", ModelType::text},
    {"exif:DateTimeDigitized", ModelType::text},
    {"xmp:CreateDate", ModelType::text},
    {"xmp:ModifyDate", ModelType::text},
    {"xmp:MetadataDate", ModelType::text},
    {"tiff:DateTime", ModelType::text},
    {"photoshop:DateCreated", ModelType::text},
    {"photoshop:DateTimeOriginal", ModelType::text},
    {"dc:description", ModelType::langAlt},
    {"dc:subject", ModelType::bag},
};

std::optional<ModelType> modelType(const std::string& path)
{
    for (const auto& [p, type] : kModelTypes)
        if (p == path) return type;
    return std::nullopt;
}

using ModelProperties = std::vector<xmpmodel::Property>;

ModelProperties::const_iterator findProperty(const ModelProperties& properties, std::string_view nameSpace,
                                             std::string_view name)
{
    return std::find_if(properties.begin(), properties.end(),
                        [&](const xmpmodel::Property& p) { return p.nameSpace == nameSpace && p.name == name; });
}

// The padding that a packet may carry for editing in place is white space
// before its closing processing instruction; the packet written goes without
// it, as the toolkit writes packets, so that a file whose packet moves (a
// TIFF's goes to its end) does not carry it twice.
void dropPadding(std::string& packet)
{
    if (const std::size_t end = packet.rfind("<?xpacket end"); end != std::string::npos) {
        std::size_t start = end;
        while (start > 0 && std::isspace(static_cast<unsigned char>(packet[start - 1]))) --start;
        if (end - start > 1) packet.replace(start, end - start, "\n");
    }
}

} // namespace

struct XmpMetadata::Impl {
    Exiv2::XmpData data;
    // Read from a packet (rather than made from nothing), and that packet's
    // toolkit name and rdf:about as written there, which the toolkit does
    // not keep: a packet written back keeps them.
    bool parsed = false;
    std::optional<std::string> toolkit;
    std::optional<std::string> about;
    // The packet's text as read and its properties then, and the top-level
    // keys ("Xmp.prefix.name") that have been set or removed since: a packet
    // written back is that text with only those properties edited in it.
    std::optional<std::string> text;
    Exiv2::XmpData read;
    std::set<std::string> touched;

    // A packet of the plain form that our own reader takes (XmpPacketModel.h)
    // is not given to the toolkit: `model` holds its properties as they are
    // now, `original` as they were read, and `modelTouched` the properties
    // (namespace, name) set or removed since. The toolkit's data is made
    // from them only when something asks what the model cannot tell
    // (`materialize`); from then on the data holds the metadata.
    std::optional<xmpmodel::Packet> model;
    xmpmodel::Packet original;
    std::set<std::pair<std::string, std::string>> modelTouched;
    std::atomic<bool> materialized{false};

    Impl() = default;
    Impl(const Impl& other)
        : data(other.data), parsed(other.parsed), toolkit(other.toolkit), about(other.about), text(other.text),
          read(other.read), touched(other.touched), model(other.model), original(other.original),
          modelTouched(other.modelTouched), materialized(other.materialized.load(std::memory_order_acquire))
    {
    }
    Impl& operator=(const Impl&) = delete;

    bool usesModel() const { return model && !materialized.load(std::memory_order_acquire); }

    // The toolkit's data from the packet and the edits made to the model.
    void materialize()
    {
        if (!model || materialized.load(std::memory_order_acquire)) return;
        auto lock = lockExiv2();
        if (materialized.load(std::memory_order_acquire)) return;
        data.clear();
        if (text) {
            XmpNamespaceGuard namespaces;
            namespaces.parsed(*text);
            try {
                if (Exiv2::XmpParser::decode(data, *text) != 0) data.clear();
            } catch (...) {
                data.clear();
            }
            (void)namespaces.restore();
            read = data;
        }
        for (const auto& [nameSpace, name] : modelTouched) {
            const std::string key = "Xmp." + std::string(*xmpmodel::prefixOf(nameSpace)) + "." + name;
            touched.insert(key);
            eraseUnder(key);
        }
        // The properties set go in the order in which they were last set, as
        // the toolkit's data keeps them.
        for (auto p = model->properties.begin(); p != model->properties.end(); ++p) {
            if (!modelTouched.contains({p->nameSpace, p->name})) continue;
            const std::string prefix(*xmpmodel::prefixOf(p->nameSpace));
            const std::string& name = p->name;
            try {
                const Exiv2::XmpKey xmpKey(prefix, name);
                switch (p->kind) {
                case xmpmodel::Property::Kind::text: {
                    Exiv2::XmpTextValue value;
                    value.read(p->values.empty() ? std::string() : p->values.front().second);
                    data.add(xmpKey, &value);
                    break;
                }
                case xmpmodel::Property::Kind::langAlt: {
                    Exiv2::LangAltValue value;
                    for (const auto& [language, item] : p->values) value.value_[language] = item;
                    data.add(xmpKey, &value);
                    break;
                }
                case xmpmodel::Property::Kind::bag:
                case xmpmodel::Property::Kind::seq:
                case xmpmodel::Property::Kind::alt: {
                    Exiv2::XmpArrayValue value(p->kind == xmpmodel::Property::Kind::bag   ? Exiv2::xmpBag
                                               : p->kind == xmpmodel::Property::Kind::seq ? Exiv2::xmpSeq
                                                                                          : Exiv2::xmpAlt);
                    for (const auto& item : p->values) value.read(item.second);
                    data.add(xmpKey, &value);
                    break;
                }
                case xmpmodel::Property::Kind::other: break;
                }
            } catch (...) {
                // A value that the toolkit refuses is not written.
            }
        }
        materialized.store(true, std::memory_order_release);
    }

    // What the model says of a path: nothing when it cannot tell (the path's
    // namespace is not a standard one, or the property is not of a form
    // that it reads), else the property, or nullptr when there is none.
    std::optional<const xmpmodel::Property*> modelProperty(const std::string& path) const
    {
        PathSyntax syntax;
        const std::optional<ModelPath> where = modelPath(path, &syntax);
        if (!where) {
            if (syntax == PathSyntax::invalid) return nullptr;
            return std::nullopt;
        }
        const auto p = findProperty(model->properties, where->nameSpace, where->name);
        if (p == model->properties.end()) return nullptr;
        if (p->kind == xmpmodel::Property::Kind::other) return std::nullopt;
        return &*p;
    }

    // Sets a property in the model; false when the model cannot (the path or
    // the value is not one that it writes as the toolkit would).
    bool modelSet(const std::string& path, const PropertyValue& value)
    {
        const std::optional<ModelPath> where = modelPath(path);
        const std::optional<ModelType> type = modelType(path);
        if (!where || !type) return false;
        const auto* list = std::get_if<std::vector<std::string>>(&value);
        std::vector<std::string> texts = list ? *list : std::vector<std::string>{std::get<std::string>(value)};
        // The toolkit's values read a leading "type=" as a type, and leave
        // an empty item out of an array.
        for (const std::string& t : texts)
            if (t.starts_with("type=") || ((list || *type != ModelType::text) && t.empty())) return false;
        auto& properties = model->properties;
        auto existing = std::find_if(properties.begin(), properties.end(), [&](const xmpmodel::Property& p) {
            return p.nameSpace == where->nameSpace && p.name == where->name;
        });
        xmpmodel::Property property;
        property.nameSpace = std::string(where->nameSpace);
        property.name = where->name;
        if (*type == ModelType::langAlt && !list) {
            // Keep the other languages; replace the default-language text.
            property.kind = xmpmodel::Property::Kind::langAlt;
            if (existing != properties.end()) {
                if (existing->kind == xmpmodel::Property::Kind::other) return false;
                if (existing->kind == xmpmodel::Property::Kind::langAlt) property.values = existing->values;
            }
            auto def = std::find_if(property.values.begin(), property.values.end(),
                                    [](const auto& v) { return v.first == "x-default"; });
            if (def != property.values.end())
                def->second = texts.front();
            else
                property.values.emplace_back("x-default", texts.front());
        } else if (list || *type != ModelType::text) {
            property.kind = xmpmodel::Property::Kind::bag;
            for (std::string& t : texts) property.values.emplace_back(std::string(), std::move(t));
        } else {
            property.kind = xmpmodel::Property::Kind::text;
            property.values.emplace_back(std::string(), std::move(texts.front()));
        }
        modelTouched.emplace(property.nameSpace, property.name);
        // A property set again goes last, as in the toolkit's data.
        if (existing != properties.end()) properties.erase(existing);
        properties.push_back(std::move(property));
        return true;
    }

    // Metadata made from nothing as a packet written directly, its
    // properties in the order in which they were set.
    std::optional<std::string> directModelPacket() const
    {
        if (model->properties.empty()) {
            return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                   " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n"
                   "</x:xmpmeta>\n<?xpacket end=\"w\"?>";
        }
        std::vector<xmptext::SimpleProperty> properties;
        for (const xmpmodel::Property& p : model->properties) {
            xmptext::SimpleProperty property;
            property.prefix = std::string(*xmpmodel::prefixOf(p.nameSpace));
            property.nameSpace = p.nameSpace;
            property.name = p.name;
            using Kind = xmptext::SimpleProperty::Kind;
            switch (p.kind) {
            case xmpmodel::Property::Kind::text: property.kind = Kind::text; break;
            case xmpmodel::Property::Kind::langAlt:
                // Which of several languages goes first is the toolkit's order.
                if (p.values.size() != 1) return std::nullopt;
                property.kind = Kind::langAlt;
                break;
            case xmpmodel::Property::Kind::bag: property.kind = Kind::bag; break;
            case xmpmodel::Property::Kind::seq: property.kind = Kind::seq; break;
            case xmpmodel::Property::Kind::alt: property.kind = Kind::alt; break;
            case xmpmodel::Property::Kind::other: return std::nullopt;
            }
            property.values = p.values;
            properties.push_back(std::move(property));
        }
        return xmptext::simplePacket(properties);
    }

    bool modelRemove(const std::string& path)
    {
        const std::optional<ModelPath> where = modelPath(path);
        if (!where) return false;
        auto& properties = model->properties;
        properties.erase(std::remove_if(properties.begin(), properties.end(),
                                        [&](const xmpmodel::Property& p) {
                                            return p.nameSpace == where->nameSpace && p.name == where->name;
                                        }),
                         properties.end());
        modelTouched.emplace(std::string(where->nameSpace), where->name);
        return true;
    }

    // The packet as read with the changed properties edited in its text,
    // proven by reading the result again: every property says what the
    // model says, and there is no other. Nothing when the edit or the proof
    // fails; the toolkit then writes the packet.
    std::optional<std::string> modelPacket() const
    {
        if (!parsed) return directModelPacket();
        std::vector<xmptext::PropertyEdit> edits;
        for (const auto& [nameSpace, name] : modelTouched) {
            const auto now = findProperty(model->properties, nameSpace, name);
            const auto was = findProperty(original.properties, nameSpace, name);
            const bool hasNow = now != model->properties.end();
            const bool hadBefore = was != original.properties.end();
            if (!hasNow && !hadBefore) continue;
            if (hasNow && hadBefore && xmpmodel::sameMeaning(*now, *was)) continue;
            xmptext::PropertyEdit edit;
            edit.property.prefix = std::string(*xmpmodel::prefixOf(nameSpace));
            edit.property.nameSpace = nameSpace;
            edit.property.name = name;
            if (!hasNow) {
                edit.remove = true;
            } else {
                using Kind = xmptext::SimpleProperty::Kind;
                switch (now->kind) {
                case xmpmodel::Property::Kind::text: edit.property.kind = Kind::text; break;
                case xmpmodel::Property::Kind::langAlt: edit.property.kind = Kind::langAlt; break;
                case xmpmodel::Property::Kind::bag: edit.property.kind = Kind::bag; break;
                case xmpmodel::Property::Kind::seq: edit.property.kind = Kind::seq; break;
                case xmpmodel::Property::Kind::alt: edit.property.kind = Kind::alt; break;
                case xmpmodel::Property::Kind::other: return std::nullopt;
                }
                if (now->kind == xmpmodel::Property::Kind::langAlt) {
                    // The default language first, as XMP wants it.
                    std::map<std::string, std::string> sorted(now->values.begin(), now->values.end());
                    if (auto def = sorted.find("x-default"); def != sorted.end()) edit.property.values.emplace_back(*def);
                    for (const auto& entry : sorted)
                        if (entry.first != "x-default") edit.property.values.emplace_back(entry);
                } else {
                    edit.property.values = now->values;
                }
            }
            edits.push_back(std::move(edit));
        }
        if (edits.empty()) return text;
        std::optional<std::string> edited = xmptext::withPropertiesEdited(*text, edits);
        if (!edited) return std::nullopt;
        dropPadding(*edited);
        const std::optional<xmpmodel::Packet> check = xmpmodel::read(*edited);
        if (!check || check->about != original.about || check->properties.size() != model->properties.size())
            return std::nullopt;
        for (const xmpmodel::Property& p : model->properties) {
            const auto found = findProperty(check->properties, p.nameSpace, p.name);
            if (found == check->properties.end() || !xmpmodel::sameMeaning(*found, p)) return std::nullopt;
        }
        return edited;
    }

    Exiv2::XmpData::iterator findExact(const std::string& key)
    {
        return std::find_if(data.begin(), data.end(), [&](const Exiv2::Xmpdatum& d) { return d.key() == key; });
    }
    Exiv2::XmpData::const_iterator findExact(const std::string& key) const
    {
        return std::find_if(data.begin(), data.end(), [&](const Exiv2::Xmpdatum& d) { return d.key() == key; });
    }
    void eraseUnder(const std::string& key)
    {
        for (auto it = data.begin(); it != data.end();) {
            if (isUnder(it->key(), key))
                it = data.erase(it);
            else
                ++it;
        }
    }
    bool hasUnder(const std::string& key) const
    {
        return std::any_of(data.begin(), data.end(), [&](const Exiv2::Xmpdatum& d) { return isUnder(d.key(), key); });
    }
};

XmpMetadata::XmpMetadata() : impl_(std::make_unique<Impl>())
{
    // Metadata made from nothing is held by the model until something asks
    // for more than it tells.
    impl_->model.emplace();
}
XmpMetadata::XmpMetadata(const XmpMetadata& other)
{
    // Metadata held by the model alone has no toolkit data to copy.
    std::unique_lock<std::recursive_mutex> lock;
    if (!other.impl_->usesModel()) lock = lockExiv2();
    impl_ = std::make_unique<Impl>(*other.impl_);
}
XmpMetadata& XmpMetadata::operator=(const XmpMetadata& other)
{
    if (this != &other) {
        std::unique_lock<std::recursive_mutex> lock;
        if (!other.impl_->usesModel()) lock = lockExiv2();
        impl_ = std::make_unique<Impl>(*other.impl_);
    }
    return *this;
}
XmpMetadata::XmpMetadata(XmpMetadata&&) noexcept = default;
XmpMetadata& XmpMetadata::operator=(XmpMetadata&&) noexcept = default;
XmpMetadata::~XmpMetadata() = default;

namespace {

enum class Wide { none, utf16be, utf16le, utf32be, utf32le };

Wide wideEncoding(std::string_view packet)
{
    auto starts = [&](std::string_view prefix) {
        return packet.size() >= prefix.size() && packet.substr(0, prefix.size()) == prefix;
    };
    using namespace std::string_view_literals;
    if (starts("\0\0\xFE\xFF"sv) || starts("\0\0\0<"sv)) return Wide::utf32be;
    if (starts("\xFF\xFE\0\0"sv) || starts("<\0\0\0"sv)) return Wide::utf32le;
    if (starts("\xFE\xFF"sv) || starts("\0<"sv)) return Wide::utf16be;
    if (starts("\xFF\xFE"sv) || starts("<\0"sv)) return Wide::utf16le;
    return Wide::none;
}

void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The characters of a wide packet as UTF-8, up to the first NUL character;
// a leading byte-order mark is dropped, an incomplete last unit ignored.
std::optional<std::string> fromWide(std::string_view packet, Wide wide)
{
    const bool big = wide == Wide::utf16be || wide == Wide::utf32be;
    const std::size_t unit = wide == Wide::utf16be || wide == Wide::utf16le ? 2 : 4;
    auto unitAt = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            const auto byte = std::uint32_t(static_cast<unsigned char>(packet[at + (big ? k : unit - 1 - k)]));
            value = (value << 8) | byte;
        }
        return value;
    };
    std::string out;
    out.reserve(packet.size() / unit + 16);
    for (std::size_t at = 0; at + unit <= packet.size(); at += unit) {
        std::uint32_t code = unitAt(at);
        if (unit == 2 && code >= 0xD800 && code <= 0xDBFF) {
            if (at + 2 * unit > packet.size()) return std::nullopt;
            const std::uint32_t low = unitAt(at + unit);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += unit;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            return std::nullopt;
        }
        if (code > 0x10FFFF) return std::nullopt;
        if (code == 0) break;
        if (code == 0xFEFF && out.empty()) continue;
        appendUtf8(out, code);
    }
    return out;
}

bool hasXmpMarker(std::string_view text)
{
    return text.find("xmpmeta") != std::string_view::npos || text.find("rdf:RDF") != std::string_view::npos
        || text.find("/1999/02/22-rdf-syntax-ns#") != std::string_view::npos;
}

} // namespace

std::optional<std::string> XmpMetadata::packetText(std::string_view packet)
{
    const Wide wide = wideEncoding(packet);
    if (wide == Wide::none) return std::string(packet.substr(0, packet.find('\0')));
    return fromWide(packet, wide);
}

bool XmpMetadata::looksLikeXmp(std::string_view packet)
{
    const std::optional<std::string> text = packetText(packet);
    if (!text) return true;
    return hasXmpMarker(*text) || hasXmpMarker(packet);
}

std::optional<XmpMetadata> XmpMetadata::fromBytes(std::string_view packet)
{
    // Trailing NULs (a packet read from a fixed-size field) end the text.
    const std::optional<std::string> converted = packetText(packet);
    if (!converted) return std::nullopt;
    const std::string& text = *converted;
    // The XMP toolkit accepts text without any XMP in it as empty metadata;
    // such bytes are not XMP.
    if (!hasXmpMarker(text)) return std::nullopt;
    if (!xmpPacketWithinLimits(text)) return std::nullopt;
    XmpMetadata metadata;
    // A packet of the plain form is read by our own reader, without the
    // toolkit and its lock; any other by the toolkit.
    if (std::optional<xmpmodel::Packet> model = xmpmodel::read(text)) {
        metadata.impl_->parsed = true;
        metadata.impl_->text = text;
        metadata.impl_->toolkit = xmptext::attributeValue(text, "x:xmpmeta", "x:xmptk");
        metadata.impl_->about = xmptext::attributeValue(text, "rdf:Description", "rdf:about");
        metadata.impl_->original = *model;
        metadata.impl_->model = std::move(model);
        return metadata;
    }
    metadata.impl_->model.reset();
    auto lock = lockExiv2();
    XmpNamespaceGuard namespaces;
    namespaces.parsed(text);
    auto decode = [&](const std::string& packetText) {
        metadata.impl_->data.clear();
        try {
            return Exiv2::XmpParser::decode(metadata.impl_->data, packetText) == 0;
        } catch (...) {
            return false;
        }
    };
    std::optional<std::string> deduplicated;
    if (!decode(text)) {
        // Some applications repeat a property; the toolkit refuses such a
        // packet. It is read as tolerant readers read it: the first value
        // of a repeated property counts.
        deduplicated = xmptext::withoutRepeatedProperties(text);
        if (!deduplicated || !decode(*deduplicated)) return std::nullopt;
    }
    const std::string& read = deduplicated ? *deduplicated : text;
    metadata.impl_->parsed = true;
    metadata.impl_->text = read;
    metadata.impl_->toolkit = xmptext::attributeValue(read, "x:xmpmeta", "x:xmptk");
    metadata.impl_->about = xmptext::attributeValue(read, "rdf:Description", "rdf:about");
    // The toolkit turns an rdf:about of the old "uuid:" form into an
    // xmpMM:InstanceID; the rdf:about stays as it was instead, and no
    // property is added.
    if (metadata.impl_->about && metadata.impl_->about->starts_with("uuid:")
        && read.find("InstanceID") == std::string::npos)
        metadata.impl_->eraseUnder("Xmp.xmpMM.InstanceID");
    // A packet that rebinds a prefix in use (its properties would pass for
    // those of the prefix's own namespace) or declares a namespace that
    // cannot be written back is not used.
    if (namespaces.restore()) return std::nullopt;
    metadata.impl_->read = metadata.impl_->data;
    return metadata;
}

bool XmpMetadata::empty() const
{
    if (impl_->usesModel()) {
        const auto& properties = impl_->model->properties;
        if (properties.empty()) return true;
        if (std::any_of(properties.begin(), properties.end(),
                        [](const xmpmodel::Property& p) { return p.kind != xmpmodel::Property::Kind::other; }))
            return false;
        impl_->materialize();
    }
    return impl_->data.empty();
}

std::optional<PropertyValue> XmpMetadata::value(const std::string& path) const
{
    if (impl_->usesModel()) {
        if (const std::optional<const xmpmodel::Property*> p = impl_->modelProperty(path)) {
            if (!*p) return std::nullopt;
            const xmpmodel::Property& property = **p;
            switch (property.kind) {
            case xmpmodel::Property::Kind::text: return PropertyValue(property.values.front().second);
            case xmpmodel::Property::Kind::langAlt: {
                const std::map<std::string, std::string> texts(property.values.begin(), property.values.end());
                if (auto def = texts.find("x-default"); def != texts.end()) return PropertyValue(def->second);
                // Which of several languages comes first is the toolkit's order.
                if (texts.size() == 1) return PropertyValue(texts.begin()->second);
                break;
            }
            case xmpmodel::Property::Kind::bag:
            case xmpmodel::Property::Kind::seq:
            case xmpmodel::Property::Kind::alt: {
                std::vector<std::string> items;
                for (const auto& item : property.values) items.push_back(item.second);
                return PropertyValue(std::move(items));
            }
            case xmpmodel::Property::Kind::other: break;
            }
        }
        impl_->materialize();
    }
    auto lock = lockExiv2();
    auto key = keyForPath(path);
    if (!key) return std::nullopt;
    auto it = impl_->findExact(key->key());
    if (it == impl_->data.end()) return std::nullopt;
    try {
        const Exiv2::Value& v = it->value();
        switch (v.typeId()) {
        case Exiv2::langAlt: {
            const auto& alt = dynamic_cast<const Exiv2::LangAltValue&>(v);
            auto def = alt.value_.find("x-default");
            if (def != alt.value_.end()) return PropertyValue(def->second);
            if (!alt.value_.empty()) return PropertyValue(alt.value_.begin()->second);
            return std::nullopt;
        }
        case Exiv2::xmpBag:
        case Exiv2::xmpSeq:
        case Exiv2::xmpAlt: {
            std::vector<std::string> items;
            for (long i = 0; i < v.count(); ++i) items.push_back(v.toString(i));
            return PropertyValue(std::move(items));
        }
        default: {
            // A struct or array container holds no text of its own.
            if (const auto* xv = dynamic_cast<const Exiv2::XmpValue*>(&v)) {
                if (xv->xmpStruct() != Exiv2::XmpValue::xsNone || xv->xmpArrayType() != Exiv2::XmpValue::xaNone)
                    return std::nullopt;
            }
            return PropertyValue(v.toString());
        }
        }
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::map<std::string, std::string>> XmpMetadata::languageTexts(const std::string& path) const
{
    if (impl_->usesModel()) {
        if (const std::optional<const xmpmodel::Property*> p = impl_->modelProperty(path)) {
            if (!*p || (*p)->kind != xmpmodel::Property::Kind::langAlt) return std::nullopt;
            return std::map<std::string, std::string>((*p)->values.begin(), (*p)->values.end());
        }
        impl_->materialize();
    }
    auto lock = lockExiv2();
    auto key = keyForPath(path);
    if (!key) return std::nullopt;
    auto it = impl_->findExact(key->key());
    if (it == impl_->data.end() || it->value().typeId() != Exiv2::langAlt) return std::nullopt;
    try {
        const auto& alt = dynamic_cast<const Exiv2::LangAltValue&>(it->value());
        return std::map<std::string, std::string>(alt.value_.begin(), alt.value_.end());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> XmpMetadata::stringValue(const std::string& path) const
{
    auto v = value(path);
    if (!v) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&*v)) return std::move(*text);
    return std::nullopt;
}

bool XmpMetadata::hasTag(const std::string& path) const
{
    if (impl_->usesModel()) {
        if (const std::optional<const xmpmodel::Property*> p = impl_->modelProperty(path)) return *p != nullptr;
        impl_->materialize();
    }
    auto lock = lockExiv2();
    auto key = keyForPath(path);
    return key && impl_->hasUnder(key->key());
}

std::optional<std::string> XmpMetadata::tagPathMatching(PropertyDictionary dictionary, const std::string& key) const
{
    auto path = pathForProperty(dictionary, key);
    if (!path || !hasTag(*path)) return std::nullopt;
    return path;
}

std::optional<std::string> XmpMetadata::pathForProperty(PropertyDictionary dictionary, const std::string& key)
{
    const Equivalent* e = findEquivalent(dictionary, key);
    if (!e) return std::nullopt;
    return std::string(e->path);
}

void XmpMetadata::setValue(const std::string& path, const PropertyValue& value)
{
    if (impl_->usesModel()) {
        if (impl_->modelSet(path, value)) return;
        impl_->materialize();
    }
    auto lock = lockExiv2();
    auto key = keyForPath(path);
    if (!key) return;
    const std::string keyText = key->key();
    impl_->touched.insert(keyText);
    try {
        const Exiv2::TypeId known = Exiv2::XmpProperties::propertyType(*key);
        const auto* list = std::get_if<std::vector<std::string>>(&value);
        if (known == Exiv2::langAlt && !list) {
            // Keep the other languages; replace the default-language text.
            Exiv2::LangAltValue alt;
            auto it = impl_->findExact(keyText);
            if (it != impl_->data.end() && it->value().typeId() == Exiv2::langAlt)
                alt = dynamic_cast<const Exiv2::LangAltValue&>(it->value());
            alt.value_["x-default"] = std::get<std::string>(value);
            impl_->eraseUnder(keyText);
            impl_->data.add(*key, &alt);
            return;
        }
        if (list || known == Exiv2::xmpBag || known == Exiv2::xmpSeq || known == Exiv2::xmpAlt) {
            const Exiv2::TypeId arrayType =
                (known == Exiv2::xmpSeq || known == Exiv2::xmpAlt) ? known : Exiv2::xmpBag;
            Exiv2::XmpArrayValue array(arrayType);
            if (list) {
                for (const std::string& item : *list) array.read(item);
            } else {
                array.read(std::get<std::string>(value));
            }
            impl_->eraseUnder(keyText);
            impl_->data.add(*key, &array);
            return;
        }
        Exiv2::XmpTextValue text;
        text.read(std::get<std::string>(value));
        impl_->eraseUnder(keyText);
        impl_->data.add(*key, &text);
    } catch (...) {
        // A value that the toolkit refuses is not written.
    }
}

void XmpMetadata::setValueMatching(PropertyDictionary dictionary, const std::string& key, const PropertyValue& value)
{
    const Equivalent* e = findEquivalent(dictionary, key);
    if (!e) return;
    switch (e->form) {
    case Form::bag:
        if (std::holds_alternative<std::vector<std::string>>(value))
            setValue(e->path, value);
        else
            setValue(e->path, PropertyValue(std::vector<std::string>{std::get<std::string>(value)}));
        return;
    case Form::langAlt:
    case Form::exifDate:
    case Form::iptcDate: {
        const std::string* text = firstText(value);
        std::string t = text ? *text : std::string();
        if (e->form == Form::exifDate) t = exifDateToXmp(t);
        if (e->form == Form::iptcDate) t = iptcDateToXmp(t);
        setValue(e->path, PropertyValue(std::move(t)));
        return;
    }
    }
}

void XmpMetadata::setLanguageTexts(const std::string& path, const std::map<std::string, std::string>& texts)
{
    impl_->materialize();
    auto lock = lockExiv2();
    auto key = keyForPath(path);
    if (!key) return;
    impl_->touched.insert(key->key());
    try {
        Exiv2::LangAltValue alt;
        for (const auto& [language, text] : texts) alt.value_[language] = text;
        impl_->eraseUnder(key->key());
        if (!texts.empty()) impl_->data.add(*key, &alt);
    } catch (...) {
        // A value that the toolkit refuses is not written.
    }
}

void XmpMetadata::remove(const std::string& path)
{
    if (impl_->usesModel()) {
        if (impl_->modelRemove(path)) return;
        impl_->materialize();
    }
    auto lock = lockExiv2();
    auto key = keyForPath(path);
    if (!key) return;
    impl_->touched.insert(key->key());
    impl_->eraseUnder(key->key());
}

void XmpMetadata::copyTag(const XmpMetadata& other, const std::string& path)
{
    impl_->materialize();
    other.impl_->materialize();
    auto lock = lockExiv2();
    auto key = keyForPath(path);
    if (!key || &other == this) return;
    const std::string keyText = key->key();
    impl_->touched.insert(keyText);
    impl_->eraseUnder(keyText);
    for (const auto& datum : other.impl_->data)
        if (isUnder(datum.key(), keyText)) impl_->data.add(datum);
}

void XmpMetadata::addEquivalents(const ImageProperties& properties)
{
    for (const Equivalent& e : kEquivalents) {
        const PropertyValue* value = properties.find(e.dictionary, e.key);
        if (!value || hasTag(e.path)) continue;
        switch (e.form) {
        case Form::exifDate: {
            const std::string* text = std::get_if<std::string>(value);
            if (text && isUsableExifDate(*text)) setValue(e.path, exifDateToXmp(text->substr(0, 19)));
            break;
        }
        case Form::iptcDate: {
            const std::string* date = std::get_if<std::string>(value);
            if (!date || date->size() != 8 || !isDigits(*date) || date->substr(4) == "0000") break;
            std::string text = iptcDateToXmp(*date);
            if (const std::string* time = properties.text(PropertyDictionary::iptc, "TimeCreated"))
                if (auto xmpTime = iptcTimeToXmp(*time)) text += "T" + *xmpTime;
            setValue(e.path, text);
            break;
        }
        case Form::langAlt: {
            const std::string* text = std::get_if<std::string>(value);
            if (text && !isBlank(*text)) setValue(e.path, *text);
            break;
        }
        case Form::bag: {
            if (const auto* list = std::get_if<std::vector<std::string>>(value); list && !list->empty())
                setValue(e.path, *list);
            else if (const auto* one = std::get_if<std::string>(value); one && !one->empty())
                setValue(e.path, std::vector<std::string>{*one});
            break;
        }
        }
    }
}

std::vector<std::string> XmpMetadata::paths() const
{
    impl_->materialize();
    auto lock = lockExiv2();
    std::vector<std::string> result;
    for (const auto& datum : impl_->data) {
        auto path = pathForKey(datum.key());
        if (path && std::find(result.begin(), result.end(), *path) == result.end()) result.push_back(*path);
    }
    return result;
}

namespace {

// A top-level text, language alternative or array of texts as a property
// written directly; nothing for anything else.
std::optional<xmptext::SimpleProperty> simpleProperty(const Exiv2::Xmpdatum& datum)
{
    const std::string name = datum.tagName();
    if (name.find_first_of("[/") != std::string::npos) return std::nullopt;
    xmptext::SimpleProperty property;
    property.prefix = datum.groupName();
    property.name = name;
    try {
        property.nameSpace = Exiv2::XmpProperties::ns(property.prefix);
    } catch (...) {
        return std::nullopt;
    }
    if (property.nameSpace.empty()) return std::nullopt;
    const Exiv2::Value& value = datum.value();
    switch (value.typeId()) {
    case Exiv2::langAlt: {
        const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&value);
        if (!alt) return std::nullopt;
        property.kind = xmptext::SimpleProperty::Kind::langAlt;
        // The default language first, as XMP wants it.
        if (auto def = alt->value_.find("x-default"); def != alt->value_.end()) property.values.emplace_back(*def);
        for (const auto& entry : alt->value_)
            if (entry.first != "x-default") property.values.emplace_back(entry);
        break;
    }
    case Exiv2::xmpBag:
    case Exiv2::xmpSeq:
    case Exiv2::xmpAlt:
        property.kind = value.typeId() == Exiv2::xmpBag   ? xmptext::SimpleProperty::Kind::bag
                      : value.typeId() == Exiv2::xmpSeq ? xmptext::SimpleProperty::Kind::seq
                                                        : xmptext::SimpleProperty::Kind::alt;
        for (long i = 0; i < value.count(); ++i) property.values.emplace_back(std::string(), value.toString(i));
        break;
    case Exiv2::xmpText: {
        const auto* text = dynamic_cast<const Exiv2::XmpValue*>(&value);
        if (!text || text->xmpStruct() != Exiv2::XmpValue::xsNone || text->xmpArrayType() != Exiv2::XmpValue::xaNone)
            return std::nullopt;
        property.values.emplace_back(std::string(), value.toString());
        break;
    }
    default:
        return std::nullopt;
    }
    return property;
}

// The metadata as a packet written directly, when every tag is a top-level
// text, language alternative or array of texts; nothing otherwise.
std::optional<std::string> directPacket(const Exiv2::XmpData& data)
{
    std::vector<xmptext::SimpleProperty> properties;
    for (const auto& datum : data) {
        std::optional<xmptext::SimpleProperty> property = simpleProperty(datum);
        if (!property) return std::nullopt;
        properties.push_back(std::move(*property));
    }
    return xmptext::simplePacket(properties);
}

// The data under a top-level key as (key, type, value text) triples, to
// compare two states of one property.
std::vector<std::string> describe(const Exiv2::XmpData& data, const std::string& key)
{
    std::vector<std::string> found;
    for (const auto& datum : data)
        if (isUnder(datum.key(), key))
            found.push_back(datum.key() + '\n' + std::to_string(int(datum.typeId())) + '\n' + datum.value().toString());
    return found;
}

// The packet as it was read with only the properties set or removed since
// edited in its text, so that every other property keeps its bytes: the
// XMP toolkit, which would write the whole packet anew, also rewrites
// values it only normalises when reading (a GPS time gets the date of the
// photo, an rdf:about "uuid:" becomes an xmpMM:InstanceID). Nothing when a
// changed property is not a simple one or the edited text does not read
// back as the metadata holds it; the packet is then written by the toolkit.
std::optional<std::string> editedPacket(const std::string& text, const Exiv2::XmpData& read,
                                        const Exiv2::XmpData& data, const std::set<std::string>& touched)
{
    std::vector<xmptext::PropertyEdit> edits;
    std::vector<std::string> changed;
    for (const std::string& key : touched) {
        const std::vector<std::string> now = describe(data, key);
        if (now == describe(read, key)) continue;
        changed.push_back(key);
        xmptext::PropertyEdit edit;
        if (now.empty()) {
            const Exiv2::XmpKey xmpKey(key);
            edit.remove = true;
            edit.property.prefix = xmpKey.groupName();
            edit.property.name = xmpKey.tagName();
            try {
                edit.property.nameSpace = Exiv2::XmpProperties::ns(edit.property.prefix);
            } catch (...) {
                return std::nullopt;
            }
        } else {
            if (now.size() != 1) return std::nullopt;
            const auto datum = std::find_if(data.begin(), data.end(), [&](const Exiv2::Xmpdatum& d) { return d.key() == key; });
            if (datum == data.end()) return std::nullopt;
            std::optional<xmptext::SimpleProperty> property = simpleProperty(*datum);
            if (!property) return std::nullopt;
            edit.property = std::move(*property);
        }
        edits.push_back(std::move(edit));
    }
    if (edits.empty()) return text;
    std::optional<std::string> edited = xmptext::withPropertiesEdited(text, edits);
    if (!edited) return std::nullopt;
    dropPadding(*edited);
    // The edited text must say what the metadata says of every property
    // that changed.
    XmpNamespaceGuard namespaces;
    namespaces.parsed(*edited);
    Exiv2::XmpData check;
    bool decoded = false;
    try {
        decoded = Exiv2::XmpParser::decode(check, *edited) == 0;
    } catch (...) {
        decoded = false;
    }
    if (namespaces.restore() || !decoded) return std::nullopt;
    for (const std::string& key : changed)
        if (describe(check, key) != describe(data, key)) return std::nullopt;
    return edited;
}

} // namespace

std::string XmpMetadata::serialize() const
{
    // A packet that our own reader holds is edited and proven without the
    // toolkit; the toolkit writes it only when that fails.
    if (impl_->usesModel()) {
        if (std::optional<std::string> packet = impl_->modelPacket()) return std::move(*packet);
        impl_->materialize();
    }
    auto lock = lockExiv2();
    // Metadata made from nothing (a photo without XMP) holds a few simple
    // properties: its packet is written directly, without the toolkit.
    if (!impl_->parsed && !impl_->data.empty())
        if (std::optional<std::string> packet = directPacket(impl_->data)) return std::move(*packet);
    // A packet that was read keeps its text; only what changed is edited.
    if (impl_->parsed && impl_->text)
        if (std::optional<std::string> packet = editedPacket(*impl_->text, impl_->read, impl_->data, impl_->touched))
            return std::move(*packet);
    std::string body;
    if (impl_->data.empty()) {
        body = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n"
               "</x:xmpmeta>\n";
    } else {
        try {
            // The toolkit pads a wrapped packet; without the wrapper it adds no
            // padding, and the wrapper is put on here.
            if (Exiv2::XmpParser::encode(body, impl_->data,
                                         Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitPacketWrapper, 0)
                != 0)
                return {};
        } catch (...) {
            return {};
        }
        if (body.empty()) return {};
        if (body.back() != '\n') body += '\n';
        // The packet's own toolkit name and subject stay as they were.
        if (impl_->parsed) {
            body = xmptext::withAttribute(std::move(body), "x:xmpmeta", "x:xmptk", impl_->toolkit);
            if (impl_->about) body = xmptext::withAttribute(std::move(body), "rdf:Description", "rdf:about", impl_->about);
        }
    }
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + body + "<?xpacket end=\"w\"?>";
}

} // namespace qm
