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

TEST(BatchLimits, CopiesArePreparedByAsManyAsMakeThemGoFaster)
{
    struct Case {
        const char* what;
        CopyPace before;
        std::size_t groupsFlushing;
        double rate;
        CopyPace expected;
    };
    // Between 2 and 8 preparers; 8 groups before more are tried again.
    const Case cases[] = {
        {"the disk keeps up: twice as many, tried", {2}, 0, 100, {4, 2, 100, 0}},
        {"no faster with more: as many as before", {4, 2, 100, 0}, 0, 110, {2, 0, 100, 8}},
        {"a fifth faster with more: kept", {4, 2, 100, 0}, 1, 120, {4, 0, 100, 0}},
        {"kept, then more tried again", {4, 0, 100, 0}, 0, 120, {8, 4, 120, 0}},
        {"never more than the idle cores", {8}, 0, 100, {8}},
        {"held off after a try", {2, 0, 0, 3}, 0, 100, {2, 0, 0, 2}},
        {"the last group still flushing: as many", {4}, 1, 100, {4}},
        {"the disk behind: half as many, held off", {8}, 2, 100, {4, 0, 0, 8}},
        {"the disk behind while trying", {8, 4, 100, 0}, 3, 500, {4, 0, 100, 8}},
        {"never fewer than the floor", {2}, 9, 100, {2, 0, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CopyPace after = paceAfterGroup(c.before, 2, 8, c.groupsFlushing, c.rate);
        EXPECT_EQ(after.preparing, c.expected.preparing);
        EXPECT_EQ(after.tried, c.expected.tried);
        EXPECT_EQ(after.holdOff, c.expected.holdOff);
        if (c.expected.tried != 0) {
            EXPECT_EQ(after.rateBefore, c.expected.rateBefore);
        }
    }
    // A machine whose idle cores allow one preparer keeps one.
    EXPECT_EQ(paceAfterGroup({1}, 1, 1, 0, 100).preparing, 1u);
    EXPECT_EQ(paceAfterGroup({1}, 1, 1, 5, 100).preparing, 1u);
}

} // namespace
} // namespace qm
