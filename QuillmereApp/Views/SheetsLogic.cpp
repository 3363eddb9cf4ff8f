#include "QuillmereApp/Views/SheetsLogic.h"

#include "QuillmereApp/AppModel.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Instant.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

namespace qm::views {

std::string reportTitle(const BatchReport& report)
{
    const std::size_t n = report.written.size();
    const std::string count = std::to_string(n);
    if (report.cancelled) return "Stopped after " + count + " photo" + (n == 1 ? "" : "s");
    if (!report.destination.isInPlace())
        return count + " dated cop" + (n == 1 ? "y" : "ies") + " written";
    return count + " photo" + (n == 1 ? "" : "s") + " dated in place";
}

std::string reportDetail(const BatchReport& report)
{
    static constexpr std::string_view checked =
        "Every picture was checked: the image data is byte-for-byte the original\u2019s.";
    if (const auto copies = report.destination.copiesFolder())
        return "In \u201C" + copies->filename().string() + "\u201D. The originals weren\u2019t changed. " +
               std::string(checked);
    return std::string(checked) + " Undo History can put this batch back.";
}

const char* revealButtonKey(const Destination& destination)
{
    return destination.isInPlace() ? "Show in File Manager" : "Show Copies in File Manager";
}

const char* reportSymbol(const BatchReport& report)
{
    return report.failures.empty() ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
}

std::string_view pluralEnding(std::size_t count) { return count == 1 ? "" : "s"; }

std::string historyDateText(Instant date)
{
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                icu::Locale::getDefault()));
    const ZoneId zone = AppModel::systemZoneID();
    if (!formatter) return ExifDate::display(date, zone);
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString text;
    formatter->format(icuFromInstant(date), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace qm::views
