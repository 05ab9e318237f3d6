// A trace with the link's gaps in it: runs drawn apart, nothing invented.
#include "TrendGeometry.h"

#include <gtest/gtest.h>

TEST(TrendGeometry, SplitAtBreaks) {
    const std::vector<QPoint> p = {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 9}};
    using Runs = std::vector<std::vector<QPoint>>;
    struct Case {
        const char* name;
        std::vector<QPoint> points;
        std::vector<std::size_t> breaks;
        Runs runs;
    };
    // A break at index k starts a new run at points[k], so break 2 gives p[0..1] and p[2..4].
    // Breaks may come in any order. A break at 0, or at or past the size, cuts nothing, and no
    // points give no runs, not one empty run.
    const Case cases[] = {
        {"no break: one run", p, {}, {p}},
        {"one gap", p, {2}, {{p[0], p[1]}, {p[2], p[3], p[4]}}},
        {"two gaps, unsorted", p, {4, 1}, {{p[0]}, {p[1], p[2], p[3]}, {p[4]}}},
        {"breaks at 0, at the end and beyond cut nothing", p, {0, 5, 9}, {p}},
        {"no points", {}, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trend::SplitAtBreaks(c.points, c.breaks), c.runs);
    }
}
