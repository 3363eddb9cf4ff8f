/*
 * Turns a batch's result, or the time of one, into what the sheets show: sentences, a button key,
 * a symbol name. The report functions branch on three facts: whether the batch was cancelled,
 * whether its destination is in place, and whether it has failures. They keep no state; dates also
 * read the default locale and the system's zone.
 */
#include "QuillmereApp/Views/SheetsLogic.h"

#include "QuillmereApp/AppModel.h"
#include "QuillmereApp/Views/ViewRules.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/Instant.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <memory>

namespace qm::views {

namespace {

QString reportText(const char* text) { return QCoreApplication::translate("qm::views::ReportSheet", text); }

} // namespace

QString reportTitle(const BatchReport& report)
{
    // Clamped before the cast, so that a huge size cannot turn into a negative count.
    const auto n = static_cast<long long>(std::min<std::size_t>(report.written.size(), LLONG_MAX));
    const char* context = "qm::views::ReportSheet";
    // Tested before the destination: an in-place batch cancelled after 2 photos reads "Stopped
    // after 2 photos", not "2 photos dated in place".
    if (report.cancelled) return countText(context, "Stopped after %n photo", "Stopped after %n photos", n);
    if (!report.destination.isInPlace()) return countText(context, "%n dated copy written", "%n dated copies written", n);
    return countText(context, "%n photo dated in place", "%n photos dated in place", n);
}

QString reportDetail(const BatchReport& report)
{
    const QString checked =
        reportText("Every picture was checked: the image data is byte-for-byte the original\u2019s.");
    // Only the folder's last component is shown: "/home/a/Dated" reads as "Dated".
    if (const auto copies = report.destination.copiesFolder())
        return reportText("In \u201C%1\u201D. The originals weren\u2019t changed.")
                   .arg(QString::fromStdString(copies->filename().string())) +
               QLatin1Char(' ') + checked;
    return checked + QLatin1Char(' ') + reportText("Undo History can put this batch back.");
}

const char* revealButtonKey(const Destination& destination)
{
    return destination.isInPlace() ? "Show in File Manager" : "Show Copies in File Manager";
}

const char* reportSymbol(const BatchReport& report)
{
    return report.failures.empty() ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
}

// Zero takes the "s" too, as in "0 photos".
std::string_view pluralEnding(std::size_t count) { return count == 1 ? "" : "s"; }

std::string historyDateText(Instant date)
{
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                icu::Locale::getDefault()));
    const ZoneId zone = AppModel::systemZoneID();
    // ICU gives null when it cannot build a formatter; the date is then written by ExifDate, in
    // the same zone.
    if (!formatter) return ExifDate::display(date, zone);
    // The formatter takes ownership of the zone, so nothing here deletes it.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString text;
    formatter->format(icuFromInstant(date), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace qm::views
