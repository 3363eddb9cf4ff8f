#include "QuillmereKit/Platform/XmpPacketText.h"

#include <set>
#include <utility>

namespace qm::xmptext {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
    bool selfClosing = false;
    std::string name;
    std::vector<Attribute> attributes;
};

// Reads the markup that starts at text[at] == '<'; nothing when it does not end.
std::optional<Markup> readMarkup(std::string_view text, std::size_t at)
{
    Markup markup;
    markup.begin = at;
    auto skipTo = [&](std::string_view closing) -> std::optional<Markup> {
        const std::size_t found = text.find(closing, at);
        if (found == std::string_view::npos) return std::nullopt;
        markup.end = found + closing.size();
        return markup;
    };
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
    const std::size_t nameBegin = p;
    while (p < text.size() && !isSpace(text[p]) && text[p] != '>' && text[p] != '/') ++p;
    markup.name = std::string(text.substr(nameBegin, p - nameBegin));
    if (markup.name.empty()) return std::nullopt;
    for (;;) {
        const std::size_t spaceBegin = p;
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size()) return std::nullopt;
        if (text[p] == '>') {
            markup.end = p + 1;
            return markup;
        }
        if (text[p] == '/') {
            if (p + 1 >= text.size() || text[p + 1] != '>') return std::nullopt;
            markup.selfClosing = true;
            markup.end = p + 2;
            return markup;
        }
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

std::optional<std::string> withoutRepeatedProperties(std::string_view packet)
{
    std::vector<std::pair<std::size_t, std::size_t>> cuts;  // [begin, end) to drop, in order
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
        if (dropDepth > 0) {
            if (markup->kind == Markup::Kind::start && !markup->selfClosing) ++dropDepth;
            if (markup->kind == Markup::Kind::end && --dropDepth == 0) cuts.emplace_back(dropBegin, markup->end);
            continue;
        }
        if (markup->kind == Markup::Kind::end) {
            if (open.empty() || open.back() != markup->name) return std::nullopt;
            open.pop_back();
            continue;
        }
        const bool inRdf = !open.empty() && open.back() == "rdf:RDF";
        const bool property = open.size() >= 2 && open.back() == "rdf:Description" && open[open.size() - 2] == "rdf:RDF";
        if (inRdf && markup->name == "rdf:Description") {
            for (const Attribute& attribute : markup->attributes) {
                if (!isPropertyAttribute(attribute.name)) continue;
                if (!seen.insert(attribute.name).second) cuts.emplace_back(attribute.begin, attribute.end);
            }
        } else if (property && !seen.insert(markup->name).second) {
            if (markup->selfClosing) {
                cuts.emplace_back(markup->begin, markup->end);
            } else {
                dropDepth = 1;
                dropBegin = markup->begin;
            }
            continue;
        }
        if (!markup->selfClosing) open.push_back(markup->name);
    }
    if (cuts.empty() || dropDepth > 0) return std::nullopt;
    std::string out;
    out.reserve(packet.size());
    std::size_t copied = 0;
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
        if (!markup) return text;
        at = markup->end;
        if (markup->kind != Markup::Kind::start || markup->name != element) continue;
        // From the last attribute back, so that earlier positions stay right.
        for (auto it = markup->attributes.rbegin(); it != markup->attributes.rend(); ++it) {
            if (it->name != name) continue;
            if (value) {
                text.replace(it->valueBegin, it->valueEnd - it->valueBegin, *value);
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
        const std::string text = property.values.empty() ? std::string() : property.values.front().second;
        out += "\n   " + property.prefix + ":" + property.name + "=\"" + escaped(text) + "\"";
    }
    if (!arrays) {
        out += "/>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
        return out;
    }
    out += ">\n";
    for (const SimpleProperty& property : properties) {
        const std::string tag = property.prefix + ":" + property.name;
        if (property.kind == SimpleProperty::Kind::text) continue;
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

} // namespace qm::xmptext
