/*
 * Reads and edits XMP packets by byte position instead of building a tree. The functions that take
 * a packet or a text jump from one '<' to the next, let readMarkup measure the item there and go
 * on from its end, so a '<' inside a comment, a CDATA section or a quoted value is not taken for a
 * tag. The two that drop or edit properties first collect byte ranges of the untouched input, then
 * build the output in one pass from the pieces between them. Packets and elements written from
 * SimpleProperty values pass their texts through escaped. Markup that readMarkup cannot finish
 * ends the scan at that point.
 */
#include "QuillmereKit/Platform/XmpPacketText.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace qm::xmptext {
namespace {

// The four characters that XML counts as white space; a locale-aware test could accept others.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One attribute as offsets into the whole scanned text, not into its tag. In <a b="c"> with '<' at
// 0, begin is 2, valueBegin 6, valueEnd 7 and end 8. Because begin takes in the white space,
// erasing [begin, end) leaves <a> without a stray gap.
struct Attribute {
    std::string name;
    std::size_t begin = 0;       // the white space before the name
    std::size_t end = 0;         // past the closing quote
    std::size_t valueBegin = 0;  // inside the quotes
    std::size_t valueEnd = 0;
};

// One markup item from '<' to its '>'.
struct Markup {
    enum class Kind { start, end, other } kind = Kind::other;  // other: comment, PI, CDATA, declaration
    std::size_t begin = 0;
    std::size_t end = 0;  // past '>'
    // A self-closing start has no end tag to come, so the scans must neither push its name nor
    // raise a depth for it.
    bool selfClosing = false;
    // The tag name with its prefix as written; empty for Kind::other.
    std::string name;
    std::vector<Attribute> attributes;
};

// Reads the markup that starts at text[at] == '<'; nothing when it does not end.
std::optional<Markup> readMarkup(std::string_view text, std::size_t at)
{
    Markup markup;
    markup.begin = at;
    // Ends an item that is skipped whole: kind stays other, and end lies past the closing mark. An
    // item that is never closed gives nothing.
    auto skipTo = [&](std::string_view closing) -> std::optional<Markup> {
        const std::size_t found = text.find(closing, at);
        if (found == std::string_view::npos) return std::nullopt;
        markup.end = found + closing.size();
        return markup;
    };
    // Comments and CDATA sections also begin with "<!", so they are tested before the general
    // declaration. Otherwise a '>' in their content would end them too early and the rest would be
    // read as tags.
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) return skipTo("-->");
    if (rest.starts_with("<![CDATA[")) return skipTo("]]>");
    if (rest.starts_with("<?")) return skipTo("?>");
    if (rest.starts_with("<!")) return skipTo(">");
    std::size_t p = at + 1;
    if (p < text.size() && text[p] == '/') {
        markup.kind = Markup::Kind::end;
        ++p;
    } else {
        markup.kind = Markup::Kind::start;
    }
    // The name also stops at '/', so a self-closing tag without a space before the slash keeps a
    // clean name.
    const std::size_t nameBegin = p;
    while (p < text.size() && !isSpace(text[p]) && text[p] != '>' && text[p] != '/') ++p;
    markup.name = std::string(text.substr(nameBegin, p - nameBegin));
    if (markup.name.empty()) return std::nullopt;
    // Each pass skips white space, then either finishes the tag or reads exactly one attribute.
    // The loop is left only by a return.
    for (;;) {
        const std::size_t spaceBegin = p;
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size()) return std::nullopt;
        if (text[p] == '>') {
            markup.end = p + 1;
            return markup;
        }
        if (text[p] == '/') {
            // Outside quotes a slash is accepted only directly before '>'. Callers rely on this:
            // the last two bytes of a self-closing tag are its "/>".
            if (p + 1 >= text.size() || text[p + 1] != '>') return std::nullopt;
            markup.selfClosing = true;
            markup.end = p + 2;
            return markup;
        }
        // An end tag may have white space before its '>' but no attributes.
        if (markup.kind == Markup::Kind::end) return std::nullopt;
        Attribute attribute;
        attribute.begin = spaceBegin;
        const std::size_t attrName = p;
        while (p < text.size() && !isSpace(text[p]) && text[p] != '=' && text[p] != '>') ++p;
        attribute.name = std::string(text.substr(attrName, p - attrName));
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size() || text[p] != '=') return std::nullopt;
        ++p;
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return std::nullopt;
        const char quote = text[p];
        attribute.valueBegin = p + 1;
        // The value runs to the same kind of quote that opened it, so the other kind, a '>' or a
        // '/' inside it does not end the value or the tag.
        const std::size_t close = text.find(quote, attribute.valueBegin);
        if (close == std::string_view::npos) return std::nullopt;
        attribute.valueEnd = close;
        attribute.end = close + 1;
        p = close + 1;
        markup.attributes.push_back(std::move(attribute));
    }
}

// Whether an attribute of rdf:Description is a property (not a namespace
// declaration or an RDF or XML attribute).
bool isPropertyAttribute(const std::string& name)
{
    return !(name == "xmlns" || name.starts_with("xmlns:") || name.starts_with("rdf:") || name.starts_with("xml:"));
}

} // namespace

// One forward pass gathers the cuts, so they come out ascending and without overlap, as the copy
// loop at the end needs.
std::optional<std::string> withoutRepeatedProperties(std::string_view packet)
{
    std::vector<std::pair<std::size_t, std::size_t>> cuts;  // [begin, end) to drop, in order
    // Shared by all top-level descriptions, and by attributes and elements alike: a property first
    // written as an attribute makes a later element of the same name a repeat.
    std::set<std::string> seen;
    std::vector<std::string> open;  // names of the open elements
    // While > 0, the scan is inside a repeated property being dropped; the
    // depth counts its open elements.
    std::size_t dropDepth = 0;
    std::size_t dropBegin = 0;
    std::size_t at = 0;
    while ((at = packet.find('<', at)) != std::string_view::npos) {
        const std::optional<Markup> markup = readMarkup(packet, at);
        if (!markup) return std::nullopt;
        at = markup->end;
        if (markup->kind == Markup::Kind::other) continue;
        // Inside a dropped element only the nesting counts, not the names. With one nested element
        // the depth goes 1, 2, 1, 0, and the cut is recorded at 0; a self-closing child leaves it
        // unchanged.
        if (dropDepth > 0) {
            if (markup->kind == Markup::Kind::start && !markup->selfClosing) ++dropDepth;
            if (markup->kind == Markup::Kind::end && --dropDepth == 0) cuts.emplace_back(dropBegin, markup->end);
            continue;
        }
        if (markup->kind == Markup::Kind::end) {
            // An end tag that does not match the innermost open element means the structure cannot
            // be followed, so nothing is cut at all.
            if (open.empty() || open.back() != markup->name) return std::nullopt;
            open.pop_back();
            continue;
        }
        const bool inRdf = !open.empty() && open.back() == "rdf:RDF";
        // Both parent and grandparent are checked, because a structured value may hold an
        // rdf:Description of its own. The children of that inner one are fields, not top-level
        // properties, and may rightly recur.
        const bool property = open.size() >= 2 && open.back() == "rdf:Description" && open[open.size() - 2] == "rdf:RDF";
        if (inRdf && markup->name == "rdf:Description") {
            for (const Attribute& attribute : markup->attributes) {
                if (!isPropertyAttribute(attribute.name)) continue;
                // insert reports false when the name was already there, so one call both records
                // the first copy and detects later ones.
                if (!seen.insert(attribute.name).second) cuts.emplace_back(attribute.begin, attribute.end);
            }
        } else if (property && !seen.insert(markup->name).second) {
            if (markup->selfClosing) {
                cuts.emplace_back(markup->begin, markup->end);
            } else {
                dropDepth = 1;
                dropBegin = markup->begin;
            }
            // A dropped element is not pushed on `open`, since its end tag is consumed by the
            // dropDepth branch and would never pop it. A first copy falls through and is pushed as
            // usual.
            continue;
        }
        if (!markup->selfClosing) open.push_back(markup->name);
    }
    // A repeated element that never closes has no end to cut at, so the packet counts as one that
    // cannot be followed.
    if (cuts.empty() || dropDepth > 0) return std::nullopt;
    std::string out;
    out.reserve(packet.size());
    std::size_t copied = 0;
    // Copies what lies before each cut and moves past it: the cut [5, 9) in a text of 12 bytes
    // keeps bytes 0 to 4 and 9 to 11.
    for (const auto& [begin, end] : cuts) {
        out.append(packet.substr(copied, begin - copied));
        copied = end;
    }
    out.append(packet.substr(copied));
    return out;
}

std::optional<std::string> attributeValue(std::string_view packet, std::string_view element, std::string_view name)
{
    std::size_t at = 0;
    while ((at = packet.find('<', at)) != std::string_view::npos) {
        const std::optional<Markup> markup = readMarkup(packet, at);
        if (!markup) return std::nullopt;
        at = markup->end;
        // A matching element without the attribute does not stop the search; a later element of
        // the same name may still supply it.
        if (markup->kind != Markup::Kind::start || markup->name != element) continue;
        for (const Attribute& attribute : markup->attributes)
            if (attribute.name == name)
                return std::string(packet.substr(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin));
    }
    return std::nullopt;
}

std::string withAttribute(std::string text, std::string_view element, std::string_view name,
                          const std::optional<std::string>& value)
{
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        const std::optional<Markup> markup = readMarkup(text, at);
        // Edits made to earlier tags are kept when a later one cannot be read.
        if (!markup) return text;
        at = markup->end;
        if (markup->kind != Markup::Kind::start || markup->name != element) continue;
        // From the last attribute back, so that earlier positions stay right.
        for (auto it = markup->attributes.rbegin(); it != markup->attributes.rend(); ++it) {
            if (it->name != name) continue;
            if (value) {
                // The value goes in exactly as given, between the quotes already there, so the
                // caller must have escaped it.
                text.replace(it->valueBegin, it->valueEnd - it->valueBegin, *value);
                // The tag's end was measured before the edit and has to move by the change in
                // length. A value growing from 3 to 5 bytes puts it 2 further on; without this the
                // next search could start inside the tag or past the following one.
                at = markup->end + value->size() - (it->valueEnd - it->valueBegin);
            } else {
                text.erase(it->begin, it->end - it->begin);
                at = markup->end - (it->end - it->begin);
            }
            break;
        }
    }
    return text;
}

// Each input character is replaced once, so "a&b" becomes "a&amp;b", while text that is already
// escaped would be escaped again: pass plain text only. Line breaks and tabs become character
// references because an XML parser turns literal ones in attribute values into spaces. UTF-8
// sequences pass through unchanged, as their bytes never equal an ASCII character.
std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        case '\t': out += "&#x9;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string simplePacket(const std::vector<SimpleProperty>& properties)
{
    std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                      "  <rdf:Description rdf:about=\"\"";
    // An element may not carry the same attribute twice, so each prefix is declared at its first
    // use only. Properties that share a prefix must therefore share its namespace, as the first
    // one's is written.
    std::set<std::string> declared;
    for (const SimpleProperty& property : properties) {
        if (!declared.insert(property.prefix).second) continue;
        out += "\n    xmlns:" + property.prefix + "=\"" + escaped(property.nameSpace) + "\"";
    }
    // Simple texts are attributes of the description, arrays its elements.
    bool arrays = false;
    for (const SimpleProperty& property : properties) {
        if (property.kind != SimpleProperty::Kind::text) {
            arrays = true;
            continue;
        }
        // A text property uses only its first pair and ignores the language; without values it is
        // written as an empty text.
        const std::string text = property.values.empty() ? std::string() : property.values.front().second;
        out += "\n   " + property.prefix + ":" + property.name + "=\"" + escaped(text) + "\"";
    }
    // With no arrays there is nothing to nest, so the description closes itself.
    if (!arrays) {
        out += "/>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
        return out;
    }
    out += ">\n";
    for (const SimpleProperty& property : properties) {
        const std::string tag = property.prefix + ":" + property.name;
        if (property.kind == SimpleProperty::Kind::text) continue;
        // langAlt and alt both become rdf:Alt; they differ in the xml:lang that only langAlt items
        // get.
        const char* array = property.kind == SimpleProperty::Kind::seq   ? "rdf:Seq"
                          : property.kind == SimpleProperty::Kind::bag ? "rdf:Bag"
                                                                       : "rdf:Alt";
        out += "   <" + tag + ">\n    <" + array + ">\n";
        for (const auto& [language, text] : property.values) {
            out += "     <rdf:li";
            if (property.kind == SimpleProperty::Kind::langAlt) out += " xml:lang=\"" + escaped(language) + "\"";
            out += ">" + escaped(text) + "</rdf:li>\n";
        }
        out += "    </" + std::string(array) + ">\n   </" + tag + ">\n";
    }
    out += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return out;
}

namespace {

// A property element as one line of text.
std::string propertyElement(const std::string& tag, const SimpleProperty& property)
{
    // Builds the same array structure as simplePacket, but without white space between the tags. A
    // text stays on one line even when its value has line breaks, because escaped turns those into
    // references.
    if (property.kind == SimpleProperty::Kind::text) {
        const std::string text = property.values.empty() ? std::string() : property.values.front().second;
        return "<" + tag + ">" + escaped(text) + "</" + tag + ">";
    }
    const char* array = property.kind == SimpleProperty::Kind::seq   ? "rdf:Seq"
                      : property.kind == SimpleProperty::Kind::bag ? "rdf:Bag"
                                                                   : "rdf:Alt";
    std::string out = "<" + tag + "><" + array + ">";
    for (const auto& [language, text] : property.values) {
        out += "<rdf:li";
        if (property.kind == SimpleProperty::Kind::langAlt) out += " xml:lang=\"" + escaped(language) + "\"";
        out += ">" + escaped(text) + "</rdf:li>";
    }
    return out + "</" + std::string(array) + "></" + tag + ">";
}

// For "xmp:Rating" this gives "xmp"; a name without a colon gives an empty prefix.
std::string prefixOf(std::string_view name)
{
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
}

// For "xmp:Rating" this gives "Rating"; a name without a colon is returned whole.
std::string localOf(std::string_view name)
{
    const std::size_t colon = name.find(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// A top-level rdf:Description. Its offsets stay valid through the whole edit, because the packet
// itself is never modified.
struct Description {
    Markup start;
    std::size_t close = std::string_view::npos;  // where its end tag begins; npos when self-closing
    // Starts as a copy of the outer declarations; the description's own are laid over them and win
    // for the same prefix.
    std::map<std::string, std::string> scope;     // prefix -> namespace in force
};

// Where a property was found. `description` is an index into the list of descriptions; the value
// range is filled for attributes only and stays 0 for elements.
struct Place {
    std::size_t description = 0;
    bool attribute = false;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

// Replaces [begin, end) of the original packet with text. Equal bounds make it an insertion, an
// empty text a deletion.
struct Change {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

} // namespace

// Works in three steps: map the properties and descriptions, turn each edit into changes, then
// sort and apply the changes. All positions refer to the original packet, so no change has to
// allow for the length of another.
std::optional<std::string> withPropertiesEdited(std::string_view packet, const std::vector<PropertyEdit>& edits)
{
    std::vector<std::string> open;
    std::map<std::string, std::string> outer;  // declarations on x:xmpmeta and rdf:RDF
    std::vector<Description> descriptions;
    // Filled with emplace, which keeps an existing entry, so a later copy of a property does not
    // displace the first.
    std::map<std::string, Place> places;  // "namespace local" -> its first place
    auto placeKey = [](const std::string& nameSpace, const std::string& local) { return nameSpace + " " + local; };
    std::size_t depth = 0;  // inside a property element
    std::size_t propertyBegin = 0;
    std::string propertyName;
    std::size_t at = 0;
    while ((at = packet.find('<', at)) != std::string_view::npos) {
        const std::optional<Markup> markup = readMarkup(packet, at);
        if (!markup) return std::nullopt;
        at = markup->end;
        if (markup->kind == Markup::Kind::other) continue;
        if (depth > 0) {
            if (markup->kind == Markup::Kind::start && !markup->selfClosing) ++depth;
            // The property's own end tag brings the depth back to 0, and only then is its full
            // range known. A prefix without a known namespace gives no place, so no edit can find
            // that property.
            if (markup->kind == Markup::Kind::end && --depth == 0) {
                Description& d = descriptions.back();
                const auto ns = d.scope.find(prefixOf(propertyName));
                if (ns != d.scope.end())
                    places.emplace(placeKey(ns->second, localOf(propertyName)),
                                   Place{descriptions.size() - 1, false, propertyBegin, markup->end, 0, 0});
            }
            continue;
        }
        if (markup->kind == Markup::Kind::end) {
            if (open.empty() || open.back() != markup->name) return std::nullopt;
            open.pop_back();
            // The name is already popped, so the innermost open element is now the parent. An
            // rdf:Description nested in a property value fails this test and cannot overwrite the
            // outer one's close.
            if (markup->name == "rdf:Description" && !open.empty() && open.back() == "rdf:RDF")
                descriptions.back().close = markup->begin;
            continue;
        }
        const bool inRdf = !open.empty() && open.back() == "rdf:RDF";
        const bool property = open.size() >= 2 && open.back() == "rdf:Description" && open[open.size() - 2] == "rdf:RDF";
        if (markup->name == "x:xmpmeta" || markup->name == "rdf:RDF") {
            for (const Attribute& a : markup->attributes)
                if (a.name.starts_with("xmlns:"))
                    outer[a.name.substr(6)] = std::string(packet.substr(a.valueBegin, a.valueEnd - a.valueBegin));
        }
        if (inRdf && markup->name == "rdf:Description") {
            Description d{*markup, std::string_view::npos, outer};
            for (const Attribute& a : markup->attributes)
                if (a.name.starts_with("xmlns:"))
                    d.scope[a.name.substr(6)] = std::string(packet.substr(a.valueBegin, a.valueEnd - a.valueBegin));
            descriptions.push_back(std::move(d));
            // d has been moved from, so its scope must be read from the list.
            const Description& added = descriptions.back();
            for (const Attribute& a : markup->attributes) {
                if (!isPropertyAttribute(a.name)) continue;
                const auto ns = added.scope.find(prefixOf(a.name));
                if (ns == added.scope.end()) continue;
                places.emplace(placeKey(ns->second, localOf(a.name)),
                               Place{descriptions.size() - 1, true, a.begin, a.end, a.valueBegin, a.valueEnd});
            }
        } else if (property) {
            if (markup->selfClosing) {
                const Description& d = descriptions.back();
                const auto ns = d.scope.find(prefixOf(markup->name));
                if (ns != d.scope.end())
                    places.emplace(placeKey(ns->second, localOf(markup->name)),
                                   Place{descriptions.size() - 1, false, markup->begin, markup->end, 0, 0});
            } else {
                depth = 1;
                propertyBegin = markup->begin;
                propertyName = markup->name;
            }
            continue;
        }
        if (!markup->selfClosing) open.push_back(markup->name);
    }
    // Every element must be closed by now. At least one description is needed because new
    // properties fall back to descriptions[0].
    if (depth > 0 || !open.empty() || descriptions.empty()) return std::nullopt;

    std::vector<Change> changes;
    // Elements that go into a description, and declarations that go on it.
    std::map<std::size_t, std::vector<std::string>> added;
    std::map<std::size_t, std::map<std::string, std::string>> declared;
    for (const PropertyEdit& edit : edits) {
        const SimpleProperty& p = edit.property;
        const auto place = places.find(placeKey(p.nameSpace, p.name));
        if (place != places.end()) {
            const Place& where = place->second;
            if (where.attribute && !edit.remove && p.kind == SimpleProperty::Kind::text) {
                const std::string text = p.values.empty() ? std::string() : p.values.front().second;
                // The range lies inside the quotes, so prefix, quotes and position of the
                // attribute stay as they were.
                changes.push_back({where.valueBegin, where.valueEnd, escaped(text)});
                continue;
            }
            std::size_t begin = where.begin;
            if (!where.attribute && edit.remove) {
                // The element's line goes with it when it stands alone there.
                std::size_t lineStart = begin;
                while (lineStart > 0 && (packet[lineStart - 1] == ' ' || packet[lineStart - 1] == '\t')) --lineStart;
                // The cut starts at the line break before the indentation and ends with the
                // element; the break after it stays and now ends the previous line.
                if (lineStart > 0 && packet[lineStart - 1] == '\n') begin = lineStart - 1;
            }
            if (edit.remove || where.attribute) {
                changes.push_back({begin, where.end, std::string()});
            } else {
                // The element's own prefix, as the packet writes it there.
                const Markup element = *readMarkup(packet, where.begin);
                changes.push_back({where.begin, where.end, propertyElement(element.name, p)});
                continue;
            }
            if (edit.remove) continue;
            // A text attribute that becomes an array: an element of its description.
            const Description& d = descriptions[where.description];
            std::string prefix = p.prefix;
            // The place was recorded through this scope, so some prefix matches. When several are
            // bound to the namespace, the last in name order is taken.
            for (const auto& [name, uri] : d.scope)
                if (uri == p.nameSpace) prefix = name;
            added[where.description].push_back(propertyElement(prefix + ":" + p.name, p));
            continue;
        }
        // Removing a property that is not there changes nothing and is no failure; without other
        // edits the packet comes back as it was.
        if (edit.remove) continue;
        // A new property: into the first description that binds its
        // namespace, else into the first one, declared there.
        std::optional<std::size_t> target;
        std::string prefix = p.prefix;
        for (std::size_t i = 0; i < descriptions.size() && !target; ++i)
            for (const auto& [name, uri] : descriptions[i].scope)
                if (uri == p.nameSpace) {
                    target = i;
                    prefix = name;
                    break;
                }
        if (!target) {
            target = 0;
            const Description& d = descriptions[0];
            // No description binds this namespace, so if the first one declares the prefix itself,
            // it does so for another one, and a second declaration would repeat the attribute. Two
            // new properties that want one prefix for different namespaces clash in the same way.
            const bool ownBinding = std::any_of(d.start.attributes.begin(), d.start.attributes.end(),
                                                [&](const Attribute& a) { return a.name == "xmlns:" + prefix; });
            auto& declarations = declared[0];
            if (ownBinding || (declarations.contains(prefix) && declarations[prefix] != p.nameSpace))
                return std::nullopt;
            declarations[prefix] = p.nameSpace;
        }
        added[*target].push_back(propertyElement(prefix + ":" + p.name, p));
    }
    for (const auto& [index, declarations] : declared) {
        const Description& d = descriptions[index];
        // Declarations go behind the last attribute, or right behind the tag name when there is
        // none: with '<' at 0, the 15 letters of rdf:Description put them at 16.
        std::size_t after = d.start.begin + 1 + d.start.name.size();
        if (!d.start.attributes.empty()) after = d.start.attributes.back().end;
        std::string text;
        for (const auto& [prefix, uri] : declarations) text += " xmlns:" + prefix + "=\"" + escaped(uri) + "\"";
        changes.push_back({after, after, text});
    }
    for (const auto& [index, elements] : added) {
        const Description& d = descriptions[index];
        if (d.close == std::string_view::npos) {
            // A self-closing description is opened for its new elements.
            std::string text = ">";
            for (const std::string& element : elements) text += "\n" + element;
            text += "\n</rdf:Description>";
            // The "/>" is replaced by '>', the elements and an end tag, which leaves the
            // attributes before it alone.
            const std::size_t slash = d.start.end - 2;
            changes.push_back({slash, d.start.end, text});
            continue;
        }
        std::size_t lineStart = d.close;
        while (lineStart > 0 && (packet[lineStart - 1] == ' ' || packet[lineStart - 1] == '\t')) --lineStart;
        std::string text;
        // When the end tag stands alone on its line, the elements go in as whole lines above it,
        // indented one space deeper. Otherwise they are put directly before it, without adding
        // white space.
        if (lineStart > 0 && packet[lineStart - 1] == '\n') {
            const std::string indent(packet.substr(lineStart, d.close - lineStart));
            for (const std::string& element : elements) text += indent + " " + element + "\n";
            changes.push_back({lineStart, lineStart, text});
        } else {
            for (const std::string& element : elements) text += element;
            changes.push_back({d.close, d.close, text});
        }
    }
    // Stability matters when two changes start at the same position. In a self-closing description
    // without a space before its slash, the new declarations and the opening of the tag both do;
    // the declarations were queued first and must stay before the '>'.
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(packet.size() + 1024);
    std::size_t copied = 0;
    for (const Change& change : changes) {
        // Two edits that replace the same element start at the same position, so the second would
        // begin before the end of the first. The whole call then gives nothing instead of a partly
        // edited packet.
        if (change.begin < copied) return std::nullopt;  // overlapping edits
        out.append(packet.substr(copied, change.begin - copied));
        out += change.text;
        copied = change.end;
    }
    out.append(packet.substr(copied));
    return out;
}

} // namespace qm::xmptext
