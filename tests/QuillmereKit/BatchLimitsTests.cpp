// How many photos a batch prepares at once, and how that follows the disk.

#include "QuillmereKit/BatchLimits.h"

#include <gtest/gtest.h>

#include <optional>

namespace qm {
namespace {

TEST(BatchLimits, PreparersFollowTheIdleCores)
{
    struct Case {
        unsigned cores;
        std::optional<double> load;
        std::size_t most;
        std::size_t expected;
    };
    const Case cases[] = {
        {8, 0.0, 8, 8},          // all idle
        {8, 2.4, 8, 6},          // 5.6 idle cores round to 6
        {8, 2.6, 8, 5},          // 5.4 to 5
        {8, 6.4, 8, 2},          // 1.6 idle cores: two
        {8, 7.6, 8, 2},          // fewer than one idle core: still two
        {8, 40.0, 8, 2},         // far busier than its cores
        {2, 0.0, 8, 2},
        {1, 0.0, 8, 1},          // a single core: one
        {16, 0.5, 8, 8},         // more idle cores than the limit
        {8, std::nullopt, 8, 8}, // no load average: every core counts
        {0, std::nullopt, 8, 1}, // cores unknown
        {4, 1.0, 3, 3},
        {8, 7.0, 1, 1},          // a limit of one
        {4, 1.0, 0, 1},          // a limit of none still prepares one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, load " << c.load.value_or(-1) << ", most " << c.most);
        EXPECT_EQ(preparerCount(c.cores, c.load, c.most), c.expected);
    }
}

TEST(BatchLimits, CopiesArePreparedAsFastAsTheDiskTakesThem)
{
    struct Case {
        std::size_t now;
        std::size_t groupsFlushing;
        std::size_t expected;
    };
    // Between 2 and 6 preparers.
    const Case cases[] = {
        {2, 0, 4}, // every earlier group on disk: twice as many
        {4, 0, 6}, // no more than the idle cores
        {6, 0, 6},
        {4, 1, 4}, // the last group still flushing: as many
        {6, 2, 3}, // the disk behind: half as many
        {5, 9, 2},
        {3, 9, 2}, // never fewer than the floor
        {2, 9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " preparing, " << c.groupsFlushing << " groups flushing");
        EXPECT_EQ(preparersAfterFlush(c.now, 2, 6, c.groupsFlushing), c.expected);
    }
    // A machine whose idle cores allow one preparer keeps one.
    EXPECT_EQ(preparersAfterFlush(1, 1, 1, 0), 1u);
    EXPECT_EQ(preparersAfterFlush(1, 1, 1, 5), 1u);
}

} // namespace
} // namespace qm
