#pragma once
// Dates suggested by file names, folder names and short typed texts.
//
// Reads camera timestamps (IMG_20030714_182205), days (1999-12-31,
// March 3rd, 1986), holidays (Christmas 1987), months (May 1992), seasons
// (Summer of '92), decades (the '80s) and lone years (Family 1985), and gives a
// `DateGuess` with the matching precision and label. Camera and scanner
// counters such as IMG_1987 are not taken for years.
//
// Threads: `parse` keeps no state between calls beyond its compiled patterns,
// which are built once in a thread-safe way; any thread may call it.

#include "QuillmereKit/DateGuess.h"

#include <optional>
#include <string_view>

namespace qm::NameDates {

// The words that a typed text may use for months, seasons, holidays and
// decades besides the English ones (which are always read).
//   english: only the English words.
//   spanish: also enero...diciembre (ene, abr, ago, dic), primavera, verano,
//            otoño, invierno, Navidad, Nochebuena, Nochevieja, "años 80" and
//            "década de 1980"; "de" and "del" between the parts are passed
//            over ("14 de junio de 1987", "verano del 92").
enum class DateWords { english, spanish };

// The date that the text suggests, or nothing. The text is UTF-8 (invalid
// sequences are read as replacement characters); it is not trimmed. One known
// image or sidecar extension (".jpg", ".xmp", ...) is removed before reading.
// The guess's label is always in English ("Summer 1992" for "Verano 1992").
std::optional<DateGuess> parse(std::string_view text, DateWords words = DateWords::english);

} // namespace qm::NameDates
