#pragma once
// The rules of the fix panel, its five date-way controls and its write
// section, as plain functions: titles, hints, enabled states, the range's
// spacing text, the shift's reference photo, the approximate text's preview
// and the parsing of typed amounts. The widgets only apply what these return,
// so the rules are tested as tables without a display.
//
// Threads: main thread only (texts go through QCoreApplication::translate).

#include "QuillmereApp/AppModel.h"

#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Photo.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qm::views::FixPanelLogic {

// --- The way picker and the apply row ------------------------------------------------------

// The symbol name of the way's picker item ("calendar", ...).
QString kindSymbol(FixKind kind);
// The way's title, shown as it stands ("One Date", ...).
QString kindTitle(FixKind kind);
// What the way does, shown as it stands.
QString kindDescription(FixKind kind);

// "Apply to 3 Selected" with a selection, else "Apply to All 24".
QString applyButtonTitle(std::size_t selectedCount, std::size_t photoCount);
// The apply button works when the way can be built and there are photos; a
// running write batch does not matter.
bool applyEnabled(bool hasMode, std::size_t photoCount);
// The line under the apply button.
QString selectionHint(bool selectionEmpty);
// The apply button's tooltip.
QString applyHelpText();

// --- The date-way controls ------------------------------------------------------------------

// "Photos that share a date are 5 seconds apart, in file order."; the step's
// fraction is dropped.
QString stepNoteText(double step);

// The seconds between neighbouring photos of a range over `count` photos;
// nothing for fewer than two photos. The order of the two ends does not matter.
std::optional<double> rangeGap(Instant start, Instant end, std::size_t count);
// The gap as words with at most two units ("1 day, 2 hours", "3 minutes,
// 20 seconds"): day and hour from a day up, hour and minute from an hour up,
// else minute and second. A gap below one second is shown as one second.
QString gapText(double gap);
// "24 photos, about 1 hour apart, in file order."; nothing for fewer than two
// photos.
std::optional<QString> rangeNote(Instant start, Instant end, std::size_t count);

// The first target, in target order, that carries a current date.
std::optional<Photo> referencePhoto(std::span<const Photo> targets);
// "“IMG_0001.jpg” says 14 Jun 1987 at 12:00" with the model's date text.
QString referenceText(const Photo& photo, const std::string& dateText);

// "3 of 19 names have a date." over the targets.
QString nameCountText(std::span<const Photo> targets);
// "Folder: Summer 1992" when the first photo has a folder date.
std::optional<QString> folderLine(std::span<const Photo> photos);

// What the approximate text stands for.
struct ApproxPreview {
    enum class Kind { nothing, found, hint };
    Kind kind = Kind::nothing;
    // The representative date as the model's date text (found).
    QString dateText;
    // The note line (found), or the orange hint (hint).
    QString detail;
    bool operator==(const ApproxPreview&) const = default;
};
// `dateText` formats an instant as the model shows dates; `zone` is the zone
// the representative date is taken in; `words` the language whose date words
// the text may use (the model's `dateWords`).
ApproxPreview approxPreview(const std::string& text, const ZoneId& zone,
                            const std::function<std::string(Instant)>& dateText,
                            NameDates::DateWords words = NameDates::DateWords::english);

// The shift as the panel shows it, in the window's language: "+1 year 3 days",
// "−2 hours", "No change" (the amounts in the order years, days, hours,
// minutes, seconds; zero amounts left out).
QString offsetSummary(const DateOffset& offset);

// The five rows of the shift's amount grid.
enum class OffsetField { years, days, hours, minutes, seconds };
inline constexpr OffsetField allOffsetFields[] = {OffsetField::years, OffsetField::days, OffsetField::hours,
                                                  OffsetField::minutes, OffsetField::seconds};
// The row name, shown as it stands: "Years", ...
QString offsetFieldName(OffsetField field);
// The stepper's range; the text field takes any whole number.
struct StepperRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
};
StepperRange stepperRange(OffsetField field);
std::int64_t offsetAmount(const DateOffset& offset, OffsetField field);
DateOffset withOffsetAmount(DateOffset offset, OffsetField field, std::int64_t amount);
// The stepper's next value up or down from `value`, or nothing when the step
// would leave the range (a value already beyond the range steps back towards
// it one at a time).
std::optional<std::int64_t> stepped(std::int64_t value, StepperRange range, bool up);

// A typed amount in the user's locale (group separators allowed, a sign
// allowed); nothing for text that is no whole number or does not fit 64 bits.
std::optional<std::int64_t> parseAmount(const QString& text);
// The amount as the user's locale writes a whole number.
QString amountText(std::int64_t amount);

// --- The write section ----------------------------------------------------------------------

// "Nothing to Write Yet", "Write 12 Dated Copies", "Write 1 Original…".
QString writeButtonTitle(std::size_t itemCount, OutputMode output);
// "Writing 3 of 12…".
QString progressLabel(std::size_t done, std::size_t total);
// The progress bar's maximum: the total, or 1 when the total is 0, so that an
// empty batch never shows as a busy bar.
int progressMaximum(std::size_t total);
// The last path component of the copies destination; empty without one.
QString copiesFolderName(const std::optional<std::filesystem::path>& destination);

} // namespace qm::views::FixPanelLogic
