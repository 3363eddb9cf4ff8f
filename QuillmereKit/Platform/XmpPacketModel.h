#pragma once
// Our own reading of XMP packets of the plain form that cameras and most
// tools write, with expat and without the XMP toolkit: expat keeps its state
// in each parser, so packets are read on any number of threads at once, with
// no process-wide lock and no process-wide namespace registry to change.
//
// A packet is taken only when its meaning is certain: every namespace that it
// declares is a standard one under its usual prefix, its rdf:Description
// elements stand directly in rdf:RDF (inside an optional x:xmpmeta) and share
// one rdf:about, and no property is written twice. Such a packet reads here as
// the XMP toolkit reads it. A text, a language alternative and an array of
// texts are read as values; any other property (a structure, an array of
// structures, a text with qualifiers) is kept as its bytes, which tell whether
// it changed. Anything else (a character reference, an entity, a DOCTYPE,
// rdf:parseType other than "Resource", rdf:nodeID,
// a namespace under another prefix, text where RDF wants elements, an XML
// error) is refused, and the caller reads the packet with the toolkit.
// Stateless; safe on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::xmpmodel {

struct Property {
    // A text, a language alternative, an array of texts, or anything else
    // (`raw` then holds its element as written).
    enum class Kind { text, langAlt, bag, seq, alt, other };
    std::string nameSpace;  // "http://ns.adobe.com/xap/1.0/"
    std::string name;       // "CreateDate"
    Kind kind = Kind::text;
    // The text; for a language alternative pairs of language and text; for
    // an array its items (with empty languages), all in document order.
    std::vector<std::pair<std::string, std::string>> values;
    std::string raw;

    bool operator==(const Property&) const = default;
};

struct Packet {
    std::vector<Property> properties;  // in document order
    std::optional<std::string> about;  // the rdf:about shared by the descriptions
};

// The packet's properties; nothing when the text is not of the plain form
// described above.
std::optional<Packet> read(std::string_view text);

// The usual prefix of a standard namespace, and the namespace of a standard
// prefix; nothing for any other.
std::optional<std::string_view> prefixOf(std::string_view nameSpace);
std::optional<std::string_view> namespaceOf(std::string_view prefix);

// The standard namespaces known here, as (prefix, namespace) pairs.
std::vector<std::pair<std::string_view, std::string_view>> standardNamespaces();

// Whether two properties say the same: kind and values alike, the texts of a
// language alternative compared whatever their order, and the bytes of any
// other property compared as written.
bool sameMeaning(const Property& a, const Property& b);

} // namespace qm::xmpmodel
