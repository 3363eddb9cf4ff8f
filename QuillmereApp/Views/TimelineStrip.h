#pragma once
// The thin drawing in the folder header that puts the photos' dates on one
// time axis: a tick for the date each photo carries now, a dot for each
// planned new date, and year labels underneath, in the model's time zone.
// Drawn again whenever the photos, the plan or the zone change.
//
// The geometry is worked out by `layoutTimeline`, a plain function, and only
// painted by the widget.
//
// Threads: main thread only.

#include "QuillmereApp/AppModel.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace qm::views {

namespace timeline {

struct YearLabel {
    int year = 0;
    // Centre of the label; its vertical centre is at height − 5.
    double x = 0;
    bool operator==(const YearLabel&) const = default;
};

struct Layout {
    // True when there is no date at all: nothing is drawn.
    bool empty = true;
    double earliest = 0;
    double latest = 0;
    // Seconds across the axis: at least one day.
    double span = 0;
    // The baseline from (8, h − 14) to (w − 8, h − 14).
    double baselineY = 0;
    double left = 8;
    double right = 0;
    // x of each tick (current dates) and dot (planned dates), in list order.
    std::vector<double> ticks;
    std::vector<double> dots;
    int yearStep = 1;
    std::vector<YearLabel> labels;
};

// Years between labels for a span of years: 1 below 11, 5 up to 40, else 10.
int yearStep(int yearSpan);

// The geometry of a strip of width w and height h. `labelZone` is the zone of
// the year labels (the model's); `userZone` the one whose calendar measures
// the span of years (the system's).
Layout layoutTimeline(const std::vector<Instant>& current, const std::vector<Instant>& planned, double width,
                      double height, const ZoneId& labelZone, const ZoneId& userZone);

// "Current dates from <a> to <b>; new dates from <c> to <d>", each part only
// when it has dates, medium date style in the zone and the user's locale;
// empty without dates.
std::string summary(const std::vector<Instant>& current, const std::vector<Instant>& planned, const ZoneId& zone);

// The current dates of the model's photos (those that have one) and the
// planned dates of its batch items, in photo order.
std::vector<Instant> currentDates(const AppModel& model);
std::vector<Instant> plannedDates(const AppModel& model);

} // namespace timeline

class TimelineStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripHeight = 46;

    explicit TimelineStrip(AppModel& model, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The layout of the last drawing, for tests.
    const timeline::Layout& lastLayout() const { return lastLayout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void modelChanged();

    AppModel& model_;
    timeline::Layout lastLayout_;
};

} // namespace qm::views
