/*
 * Checks how one tag is copied between two metadata objects: the target gives up its own value for
 * all of the source's, loses the tag when the source lacks it, and keeps it when source and target
 * are the same object.
 */
#include "QuillmereKit/Platform/XmpMetadata.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(XmpMetadataCopyTag, TakesTheWholeTagOrRemovesIt)
{
    const auto from = XmpMetadata::fromBytes(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Own words</rdf:li>"
        "<rdf:li xml:lang='de'>Eigene Worte</rdf:li></rdf:Alt></dc:description>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>");
    ASSERT_TRUE(from);
    XmpMetadata to;
    to.setValue("dc:description", std::string("Other"));
    to.setValue("dc:subject", std::vector<std::string>{"a", "b"});

    to.copyTag(*from, "dc:description");
    EXPECT_EQ(to.stringValue("dc:description"), "Own words");
    // The text lookup gives just the default language, so the German entry has to be sought in the
    // serialized packet.
    EXPECT_NE(to.serialize().find("Eigene Worte"), std::string::npos);

    to.copyTag(*from, "dc:subject");  // `from` has none: removed
    EXPECT_FALSE(to.hasTag("dc:subject"));
    to.copyTag(to, "dc:description");  // from itself: unchanged
    EXPECT_EQ(to.stringValue("dc:description"), "Own words");
}

} // namespace
} // namespace qm
