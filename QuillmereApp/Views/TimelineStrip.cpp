/*
 * Turns the model's current and planned dates into x positions, year labels and a spoken summary,
 * and paints them as one strip. The free functions in `timeline` hold the rules and take plain
 * values or the model; the widget only calls them. A model signal leads to `modelChanged`, which
 * rewrites the accessible description and asks for a repaint; `paintEvent` then collects the dates
 * again and computes a new layout. The widget keeps no dates between paints, only the last layout.
 */
#include "QuillmereApp/Views/TimelineStrip.h"

#include "QuillmereKit/Calendar.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qm::views {

namespace timeline {

int yearStep(int yearSpan)
{
    if (yearSpan < 11) return 1;
    if (yearSpan <= 40) return 5;
    return 10;
}

// Maps the earliest date to x = 8 and, once the dates cover a day or more, the latest to width −
// 8. With a width of 400, a date halfway along lands at 8 + 0.5 × 384 = 200.
Layout layoutTimeline(const std::vector<Instant>& current, const std::vector<Instant>& planned, double width,
                      double height, const ZoneId& labelZone, const ZoneId& userZone)
{
    Layout layout;
    std::vector<Instant> all = current;
    all.insert(all.end(), planned.begin(), planned.end());
    if (all.empty()) return layout;
    layout.empty = false;
    const auto [low, high] = std::minmax_element(all.begin(), all.end());
    layout.earliest = *low;
    layout.latest = *high;
    // The one-day floor keeps the division in `x` away from zero: a single date, or several equal
    // ones, lands at x = 8.
    layout.span = std::max(86400.0, layout.latest - layout.earliest);
    const auto x = [&](Instant date) { return 8 + (date - layout.earliest) / layout.span * (width - 16); };
    layout.baselineY = height - 14;
    layout.right = width - 8;
    for (Instant date : current) layout.ticks.push_back(x(date));
    for (Instant date : planned) layout.dots.push_back(x(date));

    const auto earliestUser = Calendar::parts(layout.earliest, userZone);
    const auto latestUser = Calendar::parts(layout.latest, userZone);
    const int yearSpan = earliestUser && latestUser ? latestUser->year - earliestUser->year : 0;
    layout.yearStep = yearStep(yearSpan);

    const auto earliestLabel = Calendar::parts(layout.earliest, labelZone);
    // Without a calendar year to start from there are no labels, but the ticks and dots worked out
    // above are still returned.
    if (!earliestLabel) return layout;
    const int y0 = earliestLabel->year;
    // For 2003 and a step of 5 the remainder is 3, so the first label year is 2005. The doubled
    // modulo keeps the remainder from going negative for years below zero: −3 goes up to 0.
    const int step = layout.yearStep;
    // y0 raised to the next multiple of the step.
    int year = y0 % step == 0 ? y0 : y0 + (step - ((y0 % step) + step) % step);
    // The upper bound is applied first and the lower one last, so in a strip under 44 pixels wide
    // every label is placed at 22.
    const auto placed = [&](double at) { return std::max(22.0, std::min(at, width - 22)); };
    // The first candidate year often begins before the earliest date and is skipped. Dates from
    // June 2019 to March 2021 give labels for 2020 and 2021 only.
    for (int guard = 0; guard < 100000; ++guard, year += step) {
        const auto date = Calendar::makeInstant({year, 1, 1, 0, 0, 0}, labelZone);
        if (!date || *date > layout.latest) break;
        if (*date >= layout.earliest) layout.labels.push_back({year, placed(x(*date))});
    }
    // When both ends fall in the same year there is normally no 1 January between them, so the
    // year of the earliest date is put at the left bound.
    if (yearSpan == 0) layout.labels.push_back({y0, 22});
    return layout;
}

std::string summary(const std::vector<Instant>& current, const std::vector<Instant>& planned, const ZoneId& zone)
{
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!formatter) return {};
    // ICU does not report an unknown zone name but quietly substitutes a GMT-like zone, so the
    // name is checked first and the system's zone used instead.
    const ZoneId known = Calendar::isKnownZone(zone) ? zone : Calendar::systemZone();
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(known)));
    const auto format = [&](Instant date) {
        icu::UnicodeString text;
        formatter->format(icuFromInstant(date), text);
        std::string out;
        // `toUTF8String` returns a reference to `out`; the lambda's deduced return type makes it a
        // copy, so nothing refers to the local afterwards.
        return text.toUTF8String(out);
    };
    std::vector<std::string> parts;
    if (!current.empty()) {
        const auto [low, high] = std::minmax_element(current.begin(), current.end());
        parts.push_back("Current dates from " + format(*low) + " to " + format(*high));
    }
    if (!planned.empty()) {
        const auto [low, high] = std::minmax_element(planned.begin(), planned.end());
        parts.push_back("new dates from " + format(*low) + " to " + format(*high));
    }
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "; ") + part;
    return joined;
}

std::vector<Instant> currentDates(const AppModel& model)
{
    std::vector<Instant> dates;
    dates.reserve(model.photos().size());
    for (const Photo& photo : model.photos())
        if (auto date = photo.currentDate()) dates.push_back(*date);
    return dates;
}

// Walks the photos rather than the pending items, so the dates come in photo order and an item
// whose photo is not in the list adds nothing.
std::vector<Instant> plannedDates(const AppModel& model)
{
    std::vector<Instant> dates;
    for (const Photo& photo : model.photos()) {
        const auto found = model.pending().find(photo.url);
        if (found == model.pending().end()) continue;
        if (const auto planned = found->second.planned()) dates.push_back(planned->date);
    }
    return dates;
}

} // namespace timeline

// The model is held by reference and must outlive the widget. The direct call at the end sets the
// description for the state the model already has, for which no signal will come.
TimelineStrip::TimelineStrip(AppModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(stripHeight);
    setAccessibleName(QCoreApplication::translate("TimelineStrip", "Timeline"));
    connect(&model_, &AppModel::photosChanged, this, &TimelineStrip::modelChanged);
    connect(&model_, &AppModel::pendingChanged, this, &TimelineStrip::modelChanged);
    connect(&model_, &AppModel::zoneIDChanged, this, &TimelineStrip::modelChanged);
    modelChanged();
}

QSize TimelineStrip::sizeHint() const { return {400, stripHeight}; }
QSize TimelineStrip::minimumSizeHint() const { return {60, stripHeight}; }

// The description is rebuilt at once, while `update` only schedules a paint, so several changes in
// a row can share one drawing.
void TimelineStrip::modelChanged()
{
    setAccessibleDescription(QString::fromStdString(
        timeline::summary(timeline::currentDates(model_), timeline::plannedDates(model_), model_.zone())));
    update();
}

void TimelineStrip::paintEvent(QPaintEvent*)
{
    const double w = width(), h = height();
    // Computed afresh for each paint, so a resize needs no handling of its own.
    lastLayout_ = timeline::layoutTimeline(timeline::currentDates(model_), timeline::plannedDates(model_), w, h,
                                           model_.zone(), Calendar::systemZone());
    if (lastLayout_.empty) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor secondary = palette().color(QPalette::WindowText);
    const double secondaryAlpha = 0.62;

    QColor baseline = secondary;
    baseline.setAlphaF(float(secondaryAlpha * 0.5));
    painter.setPen(QPen(baseline, 1.0));
    // At the fixed height of 46 the baseline is at y = 32, ticks run from 18 to 32, dots from 7 to
    // 14, and labels are centred on 41. These offsets depend on one another and on `stripHeight`.
    painter.drawLine(QPointF(8, h - 14), QPointF(w - 8, h - 14));

    QColor tick = secondary;
    tick.setAlphaF(float(secondaryAlpha * 0.6));
    painter.setPen(QPen(tick, 1.5));
    for (double x : lastLayout_.ticks) painter.drawLine(QPointF(x, h - 28), QPointF(x, h - 14));

    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    for (double x : lastLayout_.dots) painter.drawEllipse(QRectF(x - 3.5, h - 39, 7, 7));

    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.75);
    painter.setFont(caption);
    QColor label = secondary;
    label.setAlphaF(float(secondaryAlpha));
    painter.setPen(label);
    const QFontMetricsF metrics(caption);
    for (const timeline::YearLabel& year : lastLayout_.labels) {
        const QString text = QString::number(year.year);
        const double textWidth = metrics.horizontalAdvance(text);
        painter.drawText(QRectF(year.x - textWidth / 2 - 2, h - 5 - metrics.height() / 2, textWidth + 4, metrics.height()),
                         Qt::AlignCenter, text);
    }
}

} // namespace qm::views
