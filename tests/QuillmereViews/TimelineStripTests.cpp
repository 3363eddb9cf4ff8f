// The timeline's geometry (axis, ticks, dots, year labels) as plain
// functions, its spoken summary, and its redrawing when the model changes.

#include "QuillmereApp/Views/TimelineStrip.h"

#include "QuillmereKit/Calendar.h"

#include "TableTestSupport.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;
using namespace qm::views;

namespace {

// The result is dereferenced without a check, so callers must pass a date and time that exist in
// the zone.
Instant at(int year, int month, int day, int hour = 12, const ZoneId& zone = "UTC")
{
    return *Calendar::makeInstant({year, month, day, hour, 0, 0}, zone);
}

constexpr double W = 600, H = 46;

// The expected position, worked out apart from the layout code: 8 points stay free at each end, so
// the earliest date falls at 8 and the latest at 592 of 600.
double xOf(Instant date, Instant earliest, double span) { return 8 + (date - earliest) / span * (W - 16); }

std::vector<int> years(const timeline::Layout& layout)
{
    std::vector<int> out;
    for (const auto& label : layout.labels) out.push_back(label.year);
    return out;
}

} // namespace

TEST(TimelineLayout, YearStepGrowsWithTheSpan)
{
    // The pairs sit on both sides of each change: 10 years still give a step of 1 and 11 give 5;
    // 40 still give 5 and 41 give 10.
    const std::pair<int, int> cases[] = {{0, 1}, {10, 1}, {11, 5}, {25, 5}, {40, 5}, {41, 10}, {74, 10}};
    for (auto [span, step] : cases) EXPECT_EQ(timeline::yearStep(span), step) << span;
}

TEST(TimelineLayout, AxisTicksDotsAndYearLabels)
{
    struct Case {
        const char* what;
        std::vector<Instant> current, planned;
        std::vector<int> labelYears;
        int step;
    };
    // Labels fall on multiples of the step whose 1 January lies between the first and last date.
    // June 1950 to 2024 has a step of 10, and 1 January 1950 comes before the first date, so the
    // labels start at 1960. From 1987 to 2012 the step is 5, which gives 1990 to 2010.
    const Case cases[] = {
        {"one date: its year at 22", {at(1987, 6, 14)}, {}, {1987}, 1},
        {"one date on 1 January at 00:00: the year twice", {at(1987, 1, 1, 0)}, {}, {1987, 1987}, 1},
        {"December 1999 to February 2000", {at(1999, 12, 20), at(2000, 2, 10)}, {}, {2000}, 1},
        {"June 1950 to 2024", {at(1950, 6, 1), at(2024, 3, 1)}, {}, {1960, 1970, 1980, 1990, 2000, 2010, 2020}, 10},
        {"1987 to 2012", {at(1987, 3, 1)}, {at(2012, 5, 5)}, {1990, 1995, 2000, 2005, 2010}, 5},
        {"only planned dates", {}, {at(1975, 5, 5), at(1976, 7, 7)}, {1976}, 1},
    };
    for (const Case& c : cases) {
        const auto layout = timeline::layoutTimeline(c.current, c.planned, W, H, "UTC", "UTC");
        ASSERT_FALSE(layout.empty) << c.what;
        EXPECT_EQ(years(layout), c.labelYears) << c.what;
        EXPECT_EQ(layout.yearStep, c.step) << c.what;
        // One tick for each current date and one dot for each planned one, so the two lists must
        // not be mixed.
        EXPECT_EQ(layout.ticks.size(), c.current.size()) << c.what;
        EXPECT_EQ(layout.dots.size(), c.planned.size()) << c.what;
        EXPECT_DOUBLE_EQ(layout.baselineY, H - 14);
        for (const auto& label : layout.labels) {
            EXPECT_GE(label.x, 22) << c.what;
            EXPECT_LE(label.x, W - 22) << c.what;
        }
    }
}

TEST(TimelineLayout, PositionsFollowTheDatesAndTheOneDayMinimum)
{
    // Within one day: the axis still covers a day from the earliest date.
    const Instant first = at(2001, 5, 5, 8), second = at(2001, 5, 5, 14);
    auto layout = timeline::layoutTimeline({first, second}, {}, W, H, "UTC", "UTC");
    EXPECT_DOUBLE_EQ(layout.span, 86400);
    EXPECT_DOUBLE_EQ(layout.ticks[0], 8);
    // Six of the axis's 24 hours are a quarter of its 584 points, so the second tick lies at 8 +
    // 146 = 154.
    EXPECT_DOUBLE_EQ(layout.ticks[1], 8 + 6.0 / 24 * (W - 16));

    // The year 2000 sits at its 1 January; a plan stretches the axis.
    const Instant december = at(1999, 12, 20), february = at(2000, 2, 10), planned = at(2000, 6, 1);
    layout = timeline::layoutTimeline({december, february}, {planned}, W, H, "UTC", "UTC");
    EXPECT_DOUBLE_EQ(layout.ticks[0], 8);
    // The planned date is the latest of the three, so it sets the right end of the axis at 592.
    EXPECT_DOUBLE_EQ(layout.dots[0], W - 8);
    ASSERT_EQ(layout.labels.size(), 1u);
    // New Year comes 11.5 days into a span of 164 days, at about 49, far enough in not to be
    // moved.
    EXPECT_DOUBLE_EQ(layout.labels[0].x, xOf(at(2000, 1, 1, 0), december, planned - december));

    // A label near either end is held 22 points in.
    layout = timeline::layoutTimeline({at(1999, 12, 31, 23)}, {at(2000, 12, 31)}, W, H, "UTC", "UTC");
    ASSERT_EQ(years(layout), (std::vector<int>{2000}));
    // New Year is one hour after the start of an axis of about a year, which would put the label
    // just past 8; it is moved to 22.
    EXPECT_DOUBLE_EQ(layout.labels[0].x, 22);

    EXPECT_TRUE(timeline::layoutTimeline({}, {}, W, H, "UTC", "UTC").empty);
}

TEST(TimelineLayout, YearLabelsFollowTheChosenZone)
{
    // 03:00 UTC on 1 January 2000 is still 1999 in New York.
    const Instant date = at(2000, 1, 1, 3);
    EXPECT_EQ(years(timeline::layoutTimeline({date}, {}, W, H, "UTC", "UTC")), (std::vector<int>{2000}));
    // New York's midnight comes two hours after this date, within the one-day axis, yet 2000 gets
    // no label: the years stop at the last date, not at the axis's end.
    EXPECT_EQ(years(timeline::layoutTimeline({date}, {}, W, H, "America/New_York", "UTC")), (std::vector<int>{1999}));
}

TEST(TimelineSummary, NamesTheCurrentThenTheNewDates)
{
    const Instant a = at(1987, 6, 14), b = at(1990, 1, 2), c = at(1975, 3, 4);
    EXPECT_EQ(timeline::summary({}, {}, "UTC"), "");
    // The dates are passed latest first; the summary must find the earliest and latest by itself.
    EXPECT_EQ(timeline::summary({b, a}, {}, "UTC"), "Current dates from Jun 14, 1987 to Jan 2, 1990");
    EXPECT_EQ(timeline::summary({a}, {c, b}, "UTC"),
              "Current dates from Jun 14, 1987 to Jun 14, 1987; new dates from Mar 4, 1975 to Jan 2, 1990");
    // With no current dates the text starts at the new ones, without the semicolon that otherwise
    // joins the two parts.
    EXPECT_EQ(timeline::summary({}, {c}, "UTC"), "new dates from Mar 4, 1975 to Mar 4, 1975");
    // The zone decides the day.
    EXPECT_EQ(timeline::summary({at(2000, 1, 1, 3)}, {}, "America/New_York"),
              "Current dates from Dec 31, 1999 to Dec 31, 1999");
}

TEST(TimelineStripWidget, RedrawsWithThePhotosAndThePlan)
{
    TableHarness harness;
    AppModel& model = *harness.model;
    TimelineStrip strip(model);
    strip.resize(int(W), TimelineStrip::stripHeight);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_EQ(strip.height(), 46);
    EXPECT_EQ(strip.accessibleName(), QStringLiteral("Timeline"));
    EXPECT_TRUE(strip.accessibleDescription().isEmpty());

    auto photos = plainPhotos(3);
    photos[0].digitized.reset(); // no date at all: no tick
    AppModelTestAccess::setPhotos(model, photos);
    // Polled, since the strip need not have laid itself out again by the time the photos are set.
    // Photos 1 and 2 keep their dates and give the two ticks.
    ASSERT_TRUE(waitUntil([&] { return strip.lastLayout().ticks.size() == 2; }, 5'000));
    EXPECT_TRUE(strip.accessibleDescription().startsWith("Current dates from "));

    // Plans are matched to photos by url. The change gives a dot and the skip gives none, so
    // exactly one dot is awaited below.
    model.setPending({{model.photos()[1].url, PlanOutcome::change({at(1960, 1, 1), {}, {}, "One date"})},
                      {model.photos()[2].url, PlanOutcome::skip("No date")}});
    ASSERT_TRUE(waitUntil([&] { return strip.lastLayout().dots.size() == 1; }, 5'000));
    EXPECT_TRUE(strip.accessibleDescription().contains("; new dates from Jan 1, 1960"));
    // The photos' dates lie in 1989, so the planned 1960 is now the earliest date and takes the
    // left end of the axis.
    EXPECT_DOUBLE_EQ(strip.lastLayout().dots[0], 8);
}
