// Writes small synthetic HEIF files, one per item layout, as seeds for the
// heif_items fuzz target: heif_items_seeds <folder>.

#include "tests/QuillmereKit/HeifTestFiles.h"
#include "tests/support/TestFiles.h"

#include <filesystem>

using namespace qm::heiftest;

int main(int argc, char** argv)
{
    const auto given = qm::testsupport::seedFolder(argc, argv);
    if (!given) return 2;
    const std::filesystem::path& folder = *given;
    auto write = [&](const char* name, const SynthLayout& layout) {
        qm::testsupport::writeBytes(folder / name, build(layout));
    };
    SynthLayout l;
    write("metadata-iloc0", withMetadata());
    write("grid-iloc1-idat", gridWithoutMetadata());
    // The one layout variable is set back to its defaults before each block of fields, so nothing
    // set for one seed leaks into the next.
    l = {};
    l.ilocVersion = 1, l.baseOffsetSize = 4, l.indexSize = 4, l.dataStartInBase = true;
    write("metadata-iloc1-base-index", withMetadata(l));
    l = {};
    l.ilocVersion = 2, l.infeVersion = 3, l.irefVersion = 1, l.iinfVersion = 1, l.pitmVersion = 1;
    l.offsetSize = 8, l.lengthSize = 8, l.baseOffsetSize = 8;
    write("grid-iloc2-wide", gridWithoutMetadata(l));
    l = {};
    l.mdatFirst = true, l.metaLarge = true;
    write("metadata-mdat-first-large-meta", withMetadata(l));
    l = {};
    l.mdatSizeZero = true;
    write("grid-mdat-to-end", gridWithoutMetadata(l));
    // This seed starts from the layout that withMetadata returns, not from the defaults, so that
    // item 5 joins the items already there. The iloc version has to go up to 1 because version 0
    // has no field for a construction method, and method 2 means offsets into another item's data.
    l = withMetadata();
    l.ilocVersion = 1;
    l.items.push_back({.id = 5, .type = "hvc1", .data = Bytes(16), .method = 2, .source = 1});
    write("metadata-item-construction", l);
    return 0;
}
