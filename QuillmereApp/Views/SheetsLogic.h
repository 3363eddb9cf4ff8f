#pragma once
// The texts of the report, undo-history and import-guide sheets, as plain
// functions so that they are tested without a display.
//
// Texts built from data (the report's title and detail lines) are composed
// in the window's language from translated texts with the counts and names as
// arguments; the other texts are the English keys that the sheets look up in
// the translations.

#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/BatchWriter.h"

#include <QString>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::views {

// "Stopped after 2 photos", "1 dated copy written", "3 photos dated in place".
QString reportTitle(const BatchReport& report);
// What the batch did to the pictures and where they are; depends on the
// destination alone.
QString reportDetail(const BatchReport& report);
// The English key of the reveal button: "Show in File Manager" for an
// in-place batch, "Show Copies in File Manager" for copies.
const char* revealButtonKey(const Destination& destination);
// The icon of the report: a warning when anything failed, else a check mark.
const char* reportSymbol(const BatchReport& report);

// "s" unless the count is 1: the plural ending of "photo" in the history's
// count line.
std::string_view pluralEnding(std::size_t count);
// A history date: medium date and short time in the user's locale and the
// system's own time zone (not the zone chosen in Settings).
std::string historyDateText(Instant date);

// The three steps of the import guide: English keys, looked up in the
// "qm::views::ImportGuide" context.
inline constexpr std::array<const char*, 3> importSteps{
    "Open your photo manager and choose its Import command.",
    "Select the folder of dated photos and import all of them.",
    "In its library, they sort by their new dates, in scan order. Approximate dates carry the keyword "
    "\u201CApproximate date\u201D, so you can find them with your photo manager\u2019s search."};

} // namespace qm::views
