/*
 * Works out the texts, limits and enabled states of the date-fixing controls from plain values,
 * without touching a widget. The functions keep no state between calls: a result depends on the
 * arguments, the installed translations and the default locale. Some build on each other:
 * rangeNote joins rangeGap and gapText, and parseAmount reads back what amountText writes. The
 * offset functions share OffsetField as the key that says which part of a DateOffset is meant.
 */
#include "QuillmereApp/Views/FixPanelLogic.h"

#include "QuillmereApp/Views/ViewRules.h"

#include "QuillmereKit/Planner.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace qm::views::FixPanelLogic {

namespace {

QString tr(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

// QString::number ignores the locale and does not group digits, so 1234 stays "1234"; amountText
// is the grouped form.
QString plainNumber(std::size_t n) { return QString::number(static_cast<qulonglong>(n)); }

// One unit of a gap text, with its English plural chosen here and each form
// translated on its own.
QString unitText(std::int64_t amount, const char* one, const char* many)
{
    return tr("RangeControls", amount == 1 ? one : many).arg(QLocale().toString(static_cast<qlonglong>(amount)));
}

} // namespace

QString kindSymbol(FixKind kind)
{
    switch (kind) {
    case FixKind::exact: return QStringLiteral("calendar");
    case FixKind::range: return QStringLiteral("calendar.day.timeline.left");
    case FixKind::shift: return QStringLiteral("clock.arrow.2.circlepath");
    case FixKind::fromName: return QStringLiteral("textformat.123");
    case FixKind::approximate: return QStringLiteral("calendar.badge.clock");
    }
    return {};
}

// The temporary string lives until the whole expression ends, so the pointer from c_str() is valid
// during the lookup.
QString kindTitle(FixKind kind) { return tr("FixKind", std::string(title(kind)).c_str()); }

QString kindDescription(FixKind kind)
{
    switch (kind) {
    case FixKind::exact:
        // The photo library the dated photos go into is the user's own on
        // Linux, not one named application.
        return tr("FixPanel", "One date for a roll or envelope. Each photo after the first is a few seconds "
                              "later, so your photo manager keeps them in scan order.");
    case FixKind::range:
        return tr("FixPanel", "The first photo gets the start date, the last the end date, and the rest are "
                              "spread evenly between them in file order.");
    case FixKind::shift:
        return tr("FixPanel",
                  "Moves each photo\u2019s current date by the same amount, for a camera whose clock was set wrong.");
    case FixKind::fromName:
        return tr("FixPanel", "Uses the date in each file name (1987-06-14, IMG_19870614, June 1987, Summer "
                              "1992), or the folder\u2019s name.");
    case FixKind::approximate:
        return tr("FixPanel", "For \u201c1980s\u201d or \u201cSummer 1992\u201d: the middle of that time, with a "
                              "note saying the date is approximate.");
    }
    return {};
}

QString applyButtonTitle(std::size_t selectedCount, std::size_t photoCount)
{
    // A selection takes precedence over the total: 3 selected out of 40 gives "Apply to 3
    // Selected", and no selection gives "Apply to All 40".
    if (selectedCount > 0) return tr("FixPanel", "Apply to %1 Selected").arg(plainNumber(selectedCount));
    return tr("FixPanel", "Apply to All %1").arg(plainNumber(photoCount));
}

bool applyEnabled(bool hasMode, std::size_t photoCount) { return hasMode && photoCount > 0; }

QString selectionHint(bool selectionEmpty)
{
    if (selectionEmpty) return tr("FixPanel", "Select photos in the list to date one roll or envelope at a time.");
    return tr("FixPanel", "Shift-click or Ctrl-click to change the selection.");
}

QString applyHelpText()
{
    return tr("FixPanel", "Adds these dates to the preview; nothing is written yet (%1)")
        .arg(shortcutText(QKeySequence(Qt::CTRL | Qt::Key_Return)));
}

QString stepNoteText(double step)
{
    // The fraction is dropped; a step beyond what a whole number holds shows
    // as the largest one rather than as a wrapped-around value.
    long long whole = 0;
    // Converting a double that is out of range to an integer is undefined, so the cast is reached
    // only by values between the two limits, which lie just inside the 64-bit range. NaN has to be
    // tested first because it fails both comparisons. Infinities end in the limit branches, and
    // trunc goes towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(step)) whole = 0;
    else if (step >= 9.2e18) whole = std::numeric_limits<long long>::max();
    else if (step <= -9.2e18) whole = std::numeric_limits<long long>::min();
    else whole = static_cast<long long>(std::trunc(step));
    return tr("StepNote", "Photos that share a date are %1 seconds apart, in file order.").arg(QString::number(whole));
}

std::optional<double> rangeGap(Instant start, Instant end, std::size_t count)
{
    // There is one gap fewer than there are photos: 5 photos over 100 seconds are 25 seconds
    // apart. With a count of 1 the division would be by zero, and with 0 the unsigned subtraction
    // would wrap around. The absolute value gives a reversed range the same gap.
    if (count < 2) return std::nullopt;
    return std::fabs(end - start) / static_cast<double>(count - 1);
}

QString gapText(double gap)
{
    if (!(gap >= 1)) gap = 1; // also for a gap that is not a number
    struct Units {
        double big;
        double small;
        const char* bigOne;
        const char* bigMany;
        const char* smallOne;
        const char* smallMany;
    };
    static const Units dayHour{86400, 3600, "%1 day", "%1 days", "%1 hour", "%1 hours"};
    static const Units hourMinute{3600, 60, "%1 hour", "%1 hours", "%1 minute", "%1 minutes"};
    static const Units minuteSecond{60, 1, "%1 minute", "%1 minutes", "%1 second", "%1 seconds"};
    // The size of the gap picks a pair of neighbouring units, so a text has two parts at most.
    // 90000 seconds uses days and hours: 25 whole hours split into 1 day and 1 hour. 3725 seconds
    // is 62 whole minutes, so 1 hour and 2 minutes, with the last 5 seconds dropped.
    const Units& units = gap >= 86400 ? dayHour : gap >= 3600 ? hourMinute : minuteSecond;

    // The gap is counted in whole smaller units (the rest dropped, so that
    // 23 hours 59 minutes 59 seconds never reads as 24 hours) and split;
    // units that come out as 0 are left out.
    const double inSmall = std::floor(gap / units.small);
    // Keeps the cast below within 64 bits; a larger or infinite gap gives an empty text.
    if (inSmall >= 9.0e18) return {};
    const auto total = static_cast<std::int64_t>(inSmall);
    const auto perBig = static_cast<std::int64_t>(units.big / units.small);
    const std::int64_t big = total / perBig;
    const std::int64_t small = total % perBig;
    QStringList parts;
    if (big > 0) parts << unitText(big, units.bigOne, units.bigMany);
    // The smaller unit is left out only beside a larger one: 3600 seconds reads "1 hour", while 45
    // seconds has no minutes and reads "45 seconds".
    if (small > 0 || big == 0) parts << unitText(small, units.smallOne, units.smallMany);
    return parts.join(tr("RangeControls", ", "));
}

std::optional<QString> rangeNote(Instant start, Instant end, std::size_t count)
{
    const std::optional<double> gap = rangeGap(start, end, count);
    if (!gap) return std::nullopt;
    return tr("RangeControls", "%1 photos, about %2 apart, in file order.").arg(plainNumber(count), gapText(*gap));
}

std::optional<Photo> referencePhoto(std::span<const Photo> targets)
{
    // The first dated photo in the given order is used, and it is returned as a copy that does not
    // depend on the span.
    const auto found =
        std::find_if(targets.begin(), targets.end(), [](const Photo& photo) { return photo.currentDate().has_value(); });
    if (found == targets.end()) return std::nullopt;
    return *found;
}

QString referenceText(const Photo& photo, const std::string& dateText)
{
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls, a file name containing "%2" would have that part replaced by the date text.
    return tr("ShiftControls", "\u201c%1\u201d says %2")
        .arg(QString::fromStdString(photo.url.filename().string()), QString::fromStdString(dateText));
}

QString nameCountText(std::span<const Photo> targets)
{
    const auto named = std::count_if(targets.begin(), targets.end(),
                                     [](const Photo& photo) { return photo.nameDate.has_value(); });
    return tr("NameControls", "%1 of %2 names have a date.")
        .arg(plainNumber(static_cast<std::size_t>(named)), plainNumber(targets.size()));
}

std::optional<QString> folderLine(std::span<const Photo> photos)
{
    // Only the first photo's folder date is looked at; an empty list, or no date there, gives no
    // line.
    if (photos.empty() || !photos.front().folderDate) return std::nullopt;
    return tr("NameControls", "Folder: %1").arg(QString::fromStdString(photos.front().folderDate->label));
}

ApproxPreview approxPreview(const std::string& text, const ZoneId& zone,
                            const std::function<std::string(Instant)>& dateText, NameDates::DateWords words)
{
    // A text that can be read gives a found preview, and one that cannot gives a hint. An empty
    // text leaves the preview as it was constructed, so an untouched field is not answered with
    // advice.
    ApproxPreview preview;
    // The same reading as the model's: trimmed at both ends, then parsed
    // with the same words.
    const std::optional<DateGuess> guess = Planner::approximate(text, words);
    if (guess) {
        preview.kind = ApproxPreview::Kind::found;
        preview.dateText = QString::fromStdString(dateText(guess->date(zone)));
        if (const std::optional<std::string> note = guess->note())
            preview.detail = tr("ApproximateControls", "Note written into the description and keywords: \u201c%1\u201d")
                                 .arg(QString::fromStdString(*note));
        else
            preview.detail = tr("ApproximateControls", "An exact day: no note needed.");
    } else if (!text.empty()) {
        // The emptiness test sees the text before trimming, so a field holding only spaces gets
        // the hint too when it yields no guess.
        preview.kind = ApproxPreview::Kind::hint;
        preview.detail = tr("ApproximateControls",
                            "Try a decade (1980s), a season and year (Summer 1992), a month and year, or a year.");
    }
    return preview;
}

QString offsetFieldName(OffsetField field)
{
    switch (field) {
    case OffsetField::years: return tr("ShiftControls", "Years");
    case OffsetField::days: return tr("ShiftControls", "Days");
    case OffsetField::hours: return tr("ShiftControls", "Hours");
    case OffsetField::minutes: return tr("ShiftControls", "Minutes");
    case OffsetField::seconds: return tr("ShiftControls", "Seconds");
    }
    return {};
}

StepperRange stepperRange(OffsetField field)
{
    // stepped takes such a range as its bounds, whereas parseAmount does not consult it, so a
    // typed number can lie outside.
    switch (field) {
    case OffsetField::years: return {0, 200};
    case OffsetField::days: return {0, 3650};
    case OffsetField::hours: return {0, 23};
    case OffsetField::minutes: return {0, 59};
    case OffsetField::seconds: return {0, 59};
    }
    return {};
}

std::int64_t offsetAmount(const DateOffset& offset, OffsetField field)
{
    switch (field) {
    case OffsetField::years: return offset.years;
    case OffsetField::days: return offset.days;
    case OffsetField::hours: return offset.hours;
    case OffsetField::minutes: return offset.minutes;
    case OffsetField::seconds: return offset.seconds;
    }
    return 0;
}

// The offset is taken by value, so the caller's copy stays as it was and the changed one is
// returned. The other amounts and the earlier flag carry over.
DateOffset withOffsetAmount(DateOffset offset, OffsetField field, std::int64_t amount)
{
    switch (field) {
    case OffsetField::years: offset.years = amount; break;
    case OffsetField::days: offset.days = amount; break;
    case OffsetField::hours: offset.hours = amount; break;
    case OffsetField::minutes: offset.minutes = amount; break;
    case OffsetField::seconds: offset.seconds = amount; break;
    }
    return offset;
}

std::optional<std::int64_t> stepped(std::int64_t value, StepperRange range, bool up)
{
    // No value means that there is no step to take. For hours, 0 to 23, going up from 23 gives
    // none and going up from -5 lands on 0. Going down from a typed 30 gives 29 rather than
    // jumping to 23. The bounds are tested before the arithmetic, so adding or subtracting 1
    // cannot overflow.
    if (up) {
        if (value >= range.high) return std::nullopt;
        return value < range.low ? range.low : value + 1;
    }
    if (value <= range.low) return std::nullopt;
    return value - 1;
}

std::optional<std::int64_t> parseAmount(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    bool ok = false;
    // The locale's own reading comes first, so "1,234" is 1234 where the comma groups digits. If
    // the user then deletes the 4, the remaining "1,23" is no longer grouped properly, and the
    // steps below read it as 123.
    const qlonglong localized = QLocale().toLongLong(trimmed, &ok);
    if (ok) return localized;
    // Separators in unusual places (left while the user deletes digits) and
    // the C form of the sign are taken too.
    QString plain = trimmed;
    const QLocale locale;
    plain.remove(locale.groupSeparator());
    // Covers the ordinary, no-break and narrow no-break spaces, since a user may type a different
    // one from the locale's separator.
    for (const QChar space : {QChar(u' '), QChar(0x00A0), QChar(0x202F)}) plain.remove(space);
    // A locale may write the minus as another character, such as U+2212, which the plain
    // conversion below would not accept.
    plain.replace(locale.negativeSign(), QStringLiteral("-"));
    // Input made only of separators has nothing left at this point.
    if (plain.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const QChar c = plain.at(i);
        // A sign counts only in first place, so "1-2" is refused. A lone "-" gets through this
        // loop, but the conversion after it fails; that conversion also turns down numbers beyond
        // 64 bits.
        const bool sign = i == 0 && (c == u'-' || c == u'+');
        if (!sign && (c < u'0' || c > u'9')) return std::nullopt;
    }
    const qlonglong value = plain.toLongLong(&ok, 10);
    if (ok) return value;
    return std::nullopt;
}

QString amountText(std::int64_t amount) { return QLocale().toString(static_cast<qlonglong>(amount)); }

QString writeButtonTitle(std::size_t itemCount, OutputMode output)
{
    if (itemCount == 0) return tr("WriteSection", "Nothing to Write Yet");
    // The count is capped before the cast because a size_t can hold more than a long long, and the
    // excess would turn negative.
    const auto count = static_cast<long long>(std::min<std::size_t>(itemCount, LLONG_MAX));
    if (output == OutputMode::inPlace)
        return countText("WriteSection", "Write %n Original\u2026", "Write %n Originals\u2026", count);
    return countText("WriteSection", "Write %n Dated Copy", "Write %n Dated Copies", count);
}

QString offsetSummary(const DateOffset& offset)
{
    struct Unit {
        std::int64_t amount;
        const char* one;
        const char* many;
    };
    const Unit units[] = {{offset.years, "%n year", "%n years"},
                          {offset.days, "%n day", "%n days"},
                          {offset.hours, "%n hour", "%n hours"},
                          {offset.minutes, "%n minute", "%n minutes"},
                          {offset.seconds, "%n second", "%n seconds"}};
    QStringList parts;
    for (const Unit& unit : units)
        if (unit.amount != 0) parts << countText("ShiftControls", unit.one, unit.many, unit.amount);
    if (parts.isEmpty()) return tr("ShiftControls", "No change");
    return (offset.earlier ? QString(QChar(0x2212)) : QStringLiteral("+")) + parts.join(QLatin1Char(' '));
}

QString progressLabel(std::size_t done, std::size_t total)
{
    return tr("WriteSection", "Writing %1 of %2\u2026").arg(plainNumber(done), plainNumber(total));
}

int progressMaximum(std::size_t total)
{
    // A Qt progress bar whose minimum and maximum are both 0 shows a busy animation, so the result
    // is at least 1. The upper cap makes the total fit the int it is returned as.
    if (total < 1) return 1;
    return static_cast<int>(std::min<std::size_t>(total, INT_MAX));
}

QString copiesFolderName(const std::optional<std::filesystem::path>& destination)
{
    if (!destination) return {};
    // Only the last part of the path is shown: "/photos/Dated" gives "Dated".
    return QString::fromStdString(destination->filename().string());
}

} // namespace qm::views::FixPanelLogic
