/*
 * Turns the text of an XMP packet into a flat list of properties in one expat pass, or gives
 * nothing as soon as a construct turns up that it does not read with certainty. `read` creates the
 * parser and a `Reader` on the stack, and expat calls the reader's static handlers, which find
 * their state through the user-data pointer. A level and a depth tell where the walk stands; each
 * finished property is classified, adjusted to the toolkit's habits and added to the packet. Every
 * doubt ends in `refuse`, whose flag makes later handlers idle and the result empty. The namespace
 * table serves both the handlers and the lookup functions at the end.
 */
#include "QuillmereKit/Platform/XmpPacketModel.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <set>

namespace qm::xmpmodel {

namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kMeta = "adobe:ns:meta/";
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
// Expat puts this character between namespace and local name. XML 1.0 allows it nowhere in a
// document, so the first one found is the boundary, and it can also serve as a marker that no real
// language value equals.
constexpr char kSeparator = '\x01';

// The namespaces that Exiv2 and the XMP toolkit know from the start, under
// their own prefixes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kStandard{{
    {"dc", kDc},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"xmpGImg", "http://ns.adobe.com/xap/1.0/g/img/"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"exif", kExif},
    {"exifEX", "http://cipa.jp/exif/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"iptc", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"iptcExt", "http://iptc.org/std/Iptc4xmpExt/2008-02-29/"},
    {"plus", "http://ns.useplus.org/ldf/xmp/1.0/"},
    {"mwg-rs", "http://www.metadataworkinggroup.com/schemas/regions/"},
    {"mwg-kw", "http://www.metadataworkinggroup.com/schemas/keywords/"},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {"stArea", "http://ns.adobe.com/xmp/sType/Area#"},
    {"lr", "http://ns.adobe.com/lightroom/1.0/"},
    {"GPano", "http://ns.google.com/photos/1.0/panorama/"},
}};

// True for an empty text as well, so callers that test for white space also catch "nothing at
// all".
bool isWhite(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// An expanded name ("namespace<sep>local", or "local" without a namespace).
struct Name {
    // Both views point into expat's own buffer, which lasts only for the running handler; whatever
    // is kept longer must be copied into a std::string first.
    std::string_view nameSpace;
    std::string_view local;
};

Name split(const XML_Char* name)
{
    std::string_view whole(name);
    const std::size_t sep = whole.find(kSeparator);
    if (sep == std::string_view::npos) return {{}, whole};
    return {whole.substr(0, sep), whole.substr(sep + 1)};
}

bool isRdf(const Name& name, std::string_view local) { return name.nameSpace == kRdf && name.local == local; }

// The reader's state while expat walks the packet.
struct Reader {
    // Each level names the innermost open element, except that `property` covers everything inside
    // a property element, however deep; `depth` tells those places apart.
    enum class Level { document, meta, rdf, description, property };

    XML_Parser parser = nullptr;
    // Must be the same bytes that expat parses, since the byte offsets it reports are used as
    // indexes into this view.
    std::string_view text;
    bool refused = false;
    Packet packet;
    bool sawDescription = false;
    // Namespace and name of every property added so far, across all descriptions of the packet and
    // whether written as attribute or element.
    std::set<std::pair<std::string, std::string>> seen;

    Level level = Level::document;
    bool sawRoot = false;
    // Tells `onEnd` which level the closing rdf:RDF returns to, as the x:xmpmeta wrapper is
    // optional.
    bool rootIsMeta = false;

    // The property element being read, and how deep inside it the walk is
    // (1: its direct children).
    Property current;
    std::size_t depth = 0;
    long long propertyBegin = 0;
    long long propertyStartEnd = 0;
    bool propertyHasAttributes = false;
    bool propertyIsResource = false;  // rdf:parseType="Resource": its children are fields
    std::string directText;
    int directChildren = 0;
    // Its one direct child when that is an rdf:Bag, rdf:Seq or rdf:Alt
    // without attributes holding only rdf:li elements of text.
    enum class Array { none, bag, seq, alt } array = Array::none;
    // Set to true when a property starts and only ever cleared until it ends, so one odd item
    // anywhere keeps the whole property from being read as an array.
    bool arrayPlain = true;
    std::string itemText;
    std::string itemLanguage;
    bool itemHasLanguage = false;

    // Stopping is final, not a pause, and makes XML_Parse report an error. Expat may still deliver
    // a few events after the stop, which is why the handlers test `refused` before doing anything.
    void refuse()
    {
        if (refused) return;
        refused = true;
        XML_StopParser(parser, XML_FALSE);
    }

    long long here() const { return static_cast<long long>(XML_GetCurrentByteIndex(parser)); }
    long long hereEnd() const { return here() + XML_GetCurrentByteCount(parser); }

    // A second property of the same name refuses the packet, even when one is an attribute and the
    // other an element, or when they stand in different descriptions.
    void addProperty(Property property)
    {
        if (!seen.emplace(property.nameSpace, property.name).second) return refuse();
        packet.properties.push_back(std::move(property));
    }

    // The attributes are collected first and added only at the end, because rdf:about may follow
    // them in the tag and has to be checked before any property counts.
    void startDescription(const XML_Char** attributes)
    {
        std::optional<std::string> about;
        std::vector<Property> fromAttributes;
        for (const XML_Char** a = attributes; *a; a += 2) {
            const Name name = split(a[0]);
            if (isRdf(name, "about")) {
                about = a[1];
                continue;
            }
            // Another RDF or XML attribute, or one without a namespace (which
            // the toolkit may take for an RDF term), is not read here.
            if (name.nameSpace.empty() || name.nameSpace == kRdf || name.nameSpace == kXml) return refuse();
            Property p;
            p.nameSpace = std::string(name.nameSpace);
            p.name = std::string(name.local);
            p.values.emplace_back(std::string(), a[1]);
            fromAttributes.push_back(std::move(p));
        }
        // Descriptions of one packet describe one resource.
        if (sawDescription && about != packet.about) return refuse();
        sawDescription = true;
        packet.about = about;
        // The old "uuid:" subject is turned into a property by the toolkit.
        if (about && about->starts_with("uuid:")) return refuse();
        for (Property& p : fromAttributes) addProperty(normalised(std::move(p)));
    }

    // Resets all the per-property state, which the handlers for nested elements and text then fill
    // until `endProperty` uses it. The recorded offsets mark the first byte of the start tag and
    // the byte just after it.
    void startProperty(const Name& name, const XML_Char** attributes)
    {
        current = Property{};
        current.nameSpace = std::string(name.nameSpace);
        current.name = std::string(name.local);
        if (current.nameSpace.empty() || current.nameSpace == kRdf || current.nameSpace == kXml) return refuse();
        propertyBegin = here();
        propertyStartEnd = hereEnd();
        propertyHasAttributes = false;
        propertyIsResource = false;
        for (const XML_Char** a = attributes; *a; a += 2) {
            const Name attribute = split(a[0]);
            if (attribute.nameSpace.empty()) return refuse();
            if (attribute.nameSpace == kRdf) {
                if (!isResource(attribute, a[1])) return refuse();
                propertyIsResource = true;
            }
            // Reached by xml:lang and other namespaced attributes as well as by the accepted
            // rdf:parseType; with the flag set, the property ends up as `other`, kept by its
            // bytes.
            propertyHasAttributes = true;  // a qualifier or the fields of a structure
        }
        directText.clear();
        directChildren = 0;
        array = Array::none;
        arrayPlain = true;
        depth = 1;
        level = Level::property;
    }

    // rdf:parseType="Resource": a structure written without its own node.
    static bool isResource(const Name& attribute, std::string_view value)
    {
        return isRdf(attribute, "parseType") && value == "Resource";
    }

    // Here `depth` is still that of the parent: 1 for a direct child of the property, 2 for a
    // child of the container, 3 for an element inside an rdf:li. It is raised only at the end.
    void startInside(const Name& name, const XML_Char** attributes)
    {
        bool rdfTerm = false;
        bool resource = false;
        for (const XML_Char** a = attributes; *a; a += 2) {
            const Name attribute = split(a[0]);
            // rdf:resource, rdf:nodeID, another parseType and the like change
            // how the toolkit reads a node: such packets are its own to read.
            if (attribute.nameSpace.empty()) return refuse();
            if (attribute.nameSpace == kRdf) {
                if (!isResource(attribute, a[1])) return refuse();
                resource = true;
            }
            // Set for any attribute that got this far, not just RDF ones, so a container carrying
            // an attribute such as xml:lang is not taken as a plain array.
            rdfTerm = true;
        }
        if (resource) arrayPlain = false;
        if (depth == 1 && propertyIsResource) {
            // A field of a structure.
            if (name.nameSpace.empty() || name.nameSpace == kRdf) return refuse();
            ++directChildren;
            arrayPlain = false;
        } else if (depth == 1) {
            if (resource) return refuse();
            // A second node does not refuse the packet; it only makes the property `other`, so its
            // bytes are kept instead of its values.
            if (++directChildren > 1) arrayPlain = false;
            const bool container = isRdf(name, "Bag") || isRdf(name, "Seq") || isRdf(name, "Alt");
            if (!container && !isRdf(name, "Description")) return refuse();
            if (container && !rdfTerm) {
                array = isRdf(name, "Bag") ? Array::bag : isRdf(name, "Seq") ? Array::seq : Array::alt;
            } else {
                arrayPlain = false;
            }
        } else if (depth == 2) {
            // An rdf:li counts only under a container recorded one level up. Anything else at this
            // depth, such as a field inside a nested rdf:Description, makes the property `other`.
            if (array == Array::none || !isRdf(name, "li")) {
                arrayPlain = false;
            } else {
                itemText.clear();
                itemLanguage.clear();
                itemHasLanguage = false;
                for (const XML_Char** a = attributes; *a; a += 2) {
                    const Name attribute = split(a[0]);
                    if (attribute.nameSpace == kXml && attribute.local == "lang" && !itemHasLanguage) {
                        itemHasLanguage = true;
                        itemLanguage = a[1];
                    } else {
                        arrayPlain = false;
                    }
                }
            }
        } else if (depth == 3) {
            arrayPlain = false;  // an item with structure
        }
        ++depth;
    }

    void endInside()
    {
        // Lowered first, so `depth` is now that of the parent: 2 means that a child of the
        // container has just closed. With `arrayPlain` still true that child was an rdf:li, and
        // `itemText` holds its full text.
        --depth;
        if (depth == 2 && arrayPlain) {
            // An rdf:li of text ends.
            if (itemHasLanguage)
                current.values.emplace_back(itemLanguage.empty() ? std::string("\x01") : itemLanguage, itemText);
            else
                current.values.emplace_back(std::string(), itemText);
        }
    }

    void endProperty()
    {
        // For a self-closing element expat reports the end as an event of zero bytes, so the end
        // of the start tag is used. With "<xmp:Rating/>" starting at byte 200, the tag ends at 213
        // and `raw` gets those 13 bytes; with a separate end tag, `raw` runs to the end of that
        // tag.
        const long long end = XML_GetCurrentByteCount(parser) == 0 ? propertyStartEnd : hereEnd();
        current.raw = std::string(text.substr(std::size_t(propertyBegin), std::size_t(end - propertyBegin)));
        if (directChildren == 0) {
            current.kind = Property::Kind::text;
            current.values.assign(1, {std::string(), directText});
            // A qualified text, or an empty one, is the toolkit's to read.
            if (propertyHasAttributes || isWhite(directText)) {
                current.kind = Property::Kind::other;
                current.values.clear();
            }
        } else {
            // White space between nodes is mere indentation and is dropped; any other text beside
            // a child element refuses the packet.
            if (!isWhite(directText)) return refuse();  // text beside a node
            classifyArray();
        }
        addProperty(normalised(std::move(current)));
        level = Level::description;
    }

    void classifyArray()
    {
        // Over no items "any" is false and "all" is true, hence the separate test for emptiness
        // below. An empty rdf:Alt therefore becomes `alt` with no values, not `langAlt`.
        const bool languages = std::any_of(current.values.begin(), current.values.end(),
                                           [](const auto& v) { return !v.first.empty(); });
        const bool allLanguages = std::all_of(current.values.begin(), current.values.end(),
                                              [](const auto& v) { return !v.first.empty(); });
        current.kind = Property::Kind::other;
        if (!arrayPlain || propertyHasAttributes || array == Array::none) return;
        if (array == Array::alt && allLanguages && !current.values.empty()) {
            // The toolkit writes languages in lower case, and keeps one text
            // per language: anything else it changes as it reads.
            std::set<std::string> languagesSeen;
            // Items "x-default" and "de" give a language alternative. "x-default" and "en-US" stay
            // `other` because of the capitals, and so does "de" written twice.
            for (const auto& [language, value] : current.values) {
                if (language == "\x01" || !languagesSeen.insert(language).second) return;
                if (std::any_of(language.begin(), language.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return;
            }
            current.kind = Property::Kind::langAlt;
            return;
        }
        // Reached by containers that are not a full language alternative: if just some items of an
        // rdf:Alt have a language, or any item of an rdf:Bag or rdf:Seq does, the property stays
        // `other`.
        if (languages) return;
        current.kind = array == Array::bag ? Property::Kind::bag : array == Array::seq ? Property::Kind::seq : Property::Kind::alt;
    }

    // The toolkit reshapes a few properties as it reads them: the Dublin
    // Core texts become arrays, and the EXIF GPS time and user comment are
    // rewritten. Those stay unread here.
    static Property normalised(Property p)
    {
        const bool kept = p.kind == Property::Kind::other;
        if (p.nameSpace == kDc) {
            const bool langAltName = p.name == "description" || p.name == "rights" || p.name == "title";
            // dc:title must be a language alternative and every other Dublin Core property a bag
            // or sequence. So dc:subject as an rdf:Bag keeps its items, while dc:title written as
            // an attribute or as bare text becomes `other` and loses its values.
            const bool fits = langAltName ? p.kind == Property::Kind::langAlt
                                          : p.kind == Property::Kind::bag || p.kind == Property::Kind::seq;
            if (!fits) p.kind = Property::Kind::other;
        }
        if (p.nameSpace == kExif && (p.name == "GPSTimeStamp" || p.name == "UserComment")) p.kind = Property::Kind::other;
        if (p.kind == Property::Kind::other && !kept) p.values.clear();
        return p;
    }

    static void XMLCALL onStart(void* data, const XML_Char* element, const XML_Char** attributes)
    {
        auto& r = *static_cast<Reader*>(data);
        if (r.refused) return;
        const Name name = split(element);
        switch (r.level) {
        case Level::document:
            if (r.sawRoot) return r.refuse();
            r.sawRoot = true;
            if (name.nameSpace == kMeta && (name.local == "xmpmeta" || name.local == "xapmeta")) {
                r.level = Level::meta;
                r.rootIsMeta = true;
            } else if (isRdf(name, "RDF")) {
                r.level = Level::rdf;
            } else {
                return r.refuse();
            }
            break;
        case Level::meta:
            if (!isRdf(name, "RDF")) return r.refuse();
            r.level = Level::rdf;
            break;
        case Level::rdf:
            if (!isRdf(name, "Description")) return r.refuse();
            r.level = Level::description;
            r.startDescription(attributes);
            break;
        case Level::description: r.startProperty(name, attributes); break;
        case Level::property: r.startInside(name, attributes); break;
        }
        // The level has already moved on, so this covers the attributes of x:xmpmeta and rdf:RDF
        // only; those of descriptions and properties were checked above. An RDF attribute refuses
        // the packet, while others, such as x:xmptk, are ignored.
        for (const XML_Char** a = attributes; *a && !r.refused; a += 2)
            if (r.level != Level::description && r.level != Level::property && *a[0] && split(a[0]).nameSpace == kRdf)
                r.refuse();
    }

    static void XMLCALL onEnd(void* data, const XML_Char*)
    {
        auto& r = *static_cast<Reader*>(data);
        if (r.refused) return;
        switch (r.level) {
        case Level::document: return r.refuse();
        case Level::meta: r.level = Level::document; break;
        case Level::rdf: r.level = r.rootIsMeta ? Level::meta : Level::document; break;
        case Level::description: r.level = Level::rdf; break;
        case Level::property:
            // Depth 1 means that no nested element is open, so the closing tag is the property's
            // own.
            if (r.depth == 1)
                r.endProperty();
            else
                r.endInside();
            break;
        }
    }

    // Expat may deliver one run of text in several pieces, for instance around "&amp;" or a line
    // break, so the pieces are appended and judged only when the element ends. Text deeper than an
    // rdf:li is not collected; it survives only in `raw`.
    static void XMLCALL onText(void* data, const XML_Char* chars, int length)
    {
        auto& r = *static_cast<Reader*>(data);
        if (r.refused) return;
        const std::string_view piece(chars, std::size_t(length));
        if (r.level != Level::property) {
            if (!isWhite(piece)) r.refuse();
            return;
        }
        if (r.depth == 1)
            r.directText.append(piece);
        else if (r.depth == 3)
            r.itemText.append(piece);
        else if (r.depth == 2 && !isWhite(piece))
            r.arrayPlain = false;
    }

    // Expat reports declarations before the element that carries them, and an unused one refuses
    // the packet too. For example prefix "xap" bound to the namespace of "xmp" is refused, since
    // "xap" is not in the table.
    static void XMLCALL onNamespace(void* data, const XML_Char* prefix, const XML_Char* uri)
    {
        auto& r = *static_cast<Reader*>(data);
        if (r.refused) return;
        // A default namespace, or a namespace under any other prefix than its
        // own, would change what the toolkit's prefixes mean.
        if (!prefix || !uri) return r.refuse();
        const std::string_view p(prefix), u(uri);
        // These two are accepted by hand because the table of standard namespaces does not list
        // them.
        if ((p == "rdf" && u == kRdf) || (p == "x" && u == kMeta)) return;
        const std::optional<std::string_view> own = namespaceOf(p);
        if (!own || *own != u) r.refuse();
    }

    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Reader*>(data)->refuse();
    }

    // Built-in references such as "&amp;" need no declaration and never come here; expat decodes
    // them in the values, while `raw` keeps them as written.
    static void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<Reader*>(data)->refuse();
    }
};

// XML_Parser is itself a pointer to XML_ParserStruct, so a unique_ptr to the struct owns the
// parser and frees it on every return path of `read`.
struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

} // namespace

// The table's texts are literals, so the returned view stays valid for the life of the program.
// The RDF namespace and that of x:xmpmeta are not in the table and give nothing.
std::optional<std::string_view> prefixOf(std::string_view nameSpace)
{
    for (const auto& [prefix, uri] : kStandard)
        if (uri == nameSpace) return prefix;
    return std::nullopt;
}

std::optional<std::string_view> namespaceOf(std::string_view prefix)
{
    for (const auto& [p, uri] : kStandard)
        if (p == prefix) return uri;
    return std::nullopt;
}

std::vector<std::pair<std::string_view, std::string_view>> standardNamespaces()
{
    return {kStandard.begin(), kStandard.end()};
}

std::optional<Packet> read(std::string_view text)
{
    // XML_Parse takes the length as an int; a longer text would overflow the conversion below.
    if (text.size() > std::size_t(INT_MAX)) return std::nullopt;
    // The toolkit reads some character references its own way (it turns a
    // few of them into spaces): a packet with any is its own to read.
    if (text.find("&#") != std::string_view::npos) return std::nullopt;
    const XML_Char separator[] = {kSeparator, 0};
    // Naming the encoding here overrides any that the XML declaration states, so the text must
    // already be UTF-8.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", separator[0]));
    if (!parser) return std::nullopt;
    Reader reader;
    reader.parser = parser.get();
    reader.text = text;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), Reader::onStart, Reader::onEnd);
    XML_SetCharacterDataHandler(parser.get(), Reader::onText);
    XML_SetStartNamespaceDeclHandler(parser.get(), Reader::onNamespace);
    XML_SetStartDoctypeDeclHandler(parser.get(), Reader::onDoctype);
    XML_SetEntityDeclHandler(parser.get(), Reader::onEntity);
    // The whole text goes in as a single, final piece: this keeps expat's offsets valid as indexes
    // into `text`, and makes a document that breaks off an error.
    const XML_Status status = XML_Parse(parser.get(), text.data(), int(text.size()), XML_TRUE);
    // A packet without any rdf:Description gives nothing, but one whose description holds no
    // properties is a valid result with an empty list.
    if (status != XML_STATUS_OK || reader.refused || !reader.sawRoot || reader.level != Reader::Level::document
        || !reader.sawDescription)
        return std::nullopt;
    // The move must be written out, because a member of a local object is not moved implicitly on
    // return.
    return std::move(reader.packet);
}

// Looser than operator==, which also compares `raw`: xmp:CreateDate with the same date as an
// attribute and as an element says the same here. Only language alternatives ignore order, so the
// bags "a", "b" and "b", "a" differ.
bool sameMeaning(const Property& a, const Property& b)
{
    if (a.nameSpace != b.nameSpace || a.name != b.name || a.kind != b.kind) return false;
    if (a.kind == Property::Kind::other) return a.raw == b.raw;
    if (a.kind != Property::Kind::langAlt) return a.values == b.values;
    // Sorted as copies, so the document order in the caller's properties is untouched.
    auto x = a.values, y = b.values;
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

} // namespace qm::xmpmodel
