#pragma once
// The one locale in which the application shows dates.
//
// Qt's widgets format dates with QLocale(), which on Linux follows LC_TIME,
// while ICU's default locale follows LANG; left alone, a date edit and the
// photo table could show one date in two languages. At start the application
// calls `adopt(userLocale())`, which makes the user's date locale both Qt's
// default and ICU's default. The model's date texts are made in QLocale()'s
// locale, so they agree with the widgets whatever is adopted.
//
// Threads: `adopt` once on the main thread before any window or model
// exists; the rest keeps no state.

#include <QLocale>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace qm::AppLocale {

// The locale name that the user chose for dates and times, by the C
// library's order: LC_ALL, else LC_TIME, else LANG (the first one set and not
// empty), without its encoding and modifier ("de_DE.UTF-8@euro" gives
// "de_DE"); "C" when none is set or the value is "C" or "POSIX".
std::string userTimeLocaleName(const std::function<std::optional<std::string>(const char* name)>& environment);

// QLocale of `userTimeLocaleName` of the process's environment.
QLocale userLocale();

// The locale of the dates: the one that LC_ALL, LC_TIME or LANG names
// (`userTimeLocaleName`), else, when none names one ("C"), the window's
// language ("en" or "es").
QLocale localeForDates(const std::string& userTimeLocale, const QString& windowLanguage);
// `localeForDates` of the process's environment.
QLocale localeForDates(const QString& windowLanguage);

// The display format of a date field (QDateTimeEdit) that shows a date as
// the model's date texts do: the locale's medium date and short time as ICU
// gives them, written as a Qt date-time format (four-digit years; a time
// zone left out).
QString dateTimeEditFormat(const QLocale& locale);

// The locale of the dates that the model shows: QLocale(), except that while
// no locale was adopted or set as Qt's default (QLocale() is then the system
// locale, whose name follows LANG while its date formats follow LC_TIME) it
// is `userLocale()`, the locale whose date formats Qt's widgets show.
QLocale dateLocale();

// The ICU name of a Qt locale: its "language_Script_TERRITORY" name, and
// "en_US_POSIX" for the C locale.
std::string icuLocaleName(const QLocale& locale);

// Makes the locale Qt's default and ICU's default.
void adopt(const QLocale& locale);

} // namespace qm::AppLocale
