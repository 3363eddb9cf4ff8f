#pragma once
// Plain-text work on XMP packets that the XMP toolkit does not do for us:
// dropping repeated properties (which the toolkit refuses), finding the
// toolkit name and the rdf:about of a packet (which it does not keep), and
// writing a small packet of simple properties without the toolkit.
//
// These look at the packet as text only: they follow elements, attributes,
// comments, CDATA sections and processing instructions, and never resolve
// namespaces (prefixes are compared as written). Stateless; safe on any
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::xmptext {

// The packet without the second and later copies of any property: a
// property is a child element of an rdf:Description that stands directly in
// rdf:RDF, or a property attribute of such a description; the first copy
// wins, in whichever description it stands (as tolerant readers do).
// Nothing when no property is repeated (or the text cannot be followed),
// so that a packet without repeats is never touched.
std::optional<std::string> withoutRepeatedProperties(std::string_view packet);

// The raw (still escaped) value of the first attribute `name` ("x:xmptk",
// "rdf:about") on an element whose tag is `element` ("x:xmpmeta",
// "rdf:Description"); nothing when there is no such attribute.
std::optional<std::string> attributeValue(std::string_view packet, std::string_view element, std::string_view name);

// The text with every `name="value"` attribute of the `element` tags given
// the raw value `value`, or removed when `value` is nothing. Attributes
// that are not there are not added.
std::string withAttribute(std::string text, std::string_view element, std::string_view name,
                          const std::optional<std::string>& value);

// Escapes &, <, >, " and line breaks and tabs for element text and
// attribute values.
std::string escaped(std::string_view text);

// One top-level property of a packet that is written directly.
struct SimpleProperty {
    enum class Kind { text, langAlt, bag, seq, alt };
    std::string prefix;     // "xmp"
    std::string nameSpace;  // "http://ns.adobe.com/xap/1.0/"
    std::string name;       // "CreateDate"
    Kind kind = Kind::text;
    // The text; for langAlt pairs of language and text; for arrays the items.
    std::vector<std::pair<std::string, std::string>> values;
};

// A complete standalone packet (xpacket wrapper, UTF-8, no padding) with one
// rdf:Description holding the properties in order.
std::string simplePacket(const std::vector<SimpleProperty>& properties);

// One top-level property to set (or remove) in a packet's text.
struct PropertyEdit {
    SimpleProperty property;
    bool remove = false;
};

// The packet with the given top-level properties set or removed in its text
// and every other byte as it was (padding and wrapper included), so that
// nothing the edits do not name is rewritten: a property is found by its
// namespace and name (whatever prefix the packet writes it with), as an
// element or an attribute of a top-level rdf:Description. A text attribute
// gets its new value in place; an element is replaced by the new element;
// a property that is not there goes into the first rdf:Description that
// binds its namespace, else the first one, with a namespace declaration.
// Nothing when the text cannot be followed or holds no rdf:Description.
std::optional<std::string> withPropertiesEdited(std::string_view packet, const std::vector<PropertyEdit>& edits);

} // namespace qm::xmptext
