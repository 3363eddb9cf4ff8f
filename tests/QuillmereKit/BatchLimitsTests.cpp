// How many photos a batch prepares at once.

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

} // namespace
} // namespace qm
