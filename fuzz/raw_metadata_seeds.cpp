// Writes small CR3-shaped and CRW-shaped files as seeds for the raw_metadata
// fuzz target: raw_metadata_seeds <folder>.

#include "tests/QuillmereKit/RawTestFiles.h"
#include "tests/support/TestFiles.h"

#include <filesystem>

using namespace qm::rawtest;

int main(int argc, char** argv)
{
    const auto given = qm::testsupport::seedFolder(argc, argv);
    // Without a usable folder the program ends with status 2 before it writes a seed.
    if (!given) return 2;
    const std::filesystem::path& folder = *given;
    auto write = [&](const char* name, const Bytes& bytes) {
        qm::testsupport::writeBytes(folder / name, bytes);
    };
    write("cr3-little", cr3File());
    // The two dates lie one second apart, so a mix-up between the two text blocks would show in
    // the value read.
    write("cr3-big", cr3File(tiffTexts(false, {{0x0132, "2020:01:02 03:04:05"}}),
                             tiffTexts(false, {{0x9003, "2020:01:02 03:04:06"}}), false));
    write("crw-sub-heap", crwWithTimeStamp());
    // The time stamp lies in a heap nested inside another, so the walk has to descend to reach it.
    write("crw-in-record", crwFile(ciffHeap({{0x300a, ciffHeap({{0x580e, ciffTimeStamp(kCrwSeconds)}})}})));
    return 0;
}
