/*
 * Derives the locale for dates from the environment and carries it over to both Qt and ICU. The
 * variables are reduced to a plain locale name, which becomes a `QLocale`; `icuLocaleName` turns
 * that into the name ICU expects, and `adopt` sets both defaults from the one value.
 * `dateTimeEditFormat` goes the other way and rewrites ICU's date pattern in Qt's format letters.
 * The only state kept here is the flag that records an adoption, which `dateLocale` reads.
 */
#include "QuillmereApp/AppLocale.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <memory>

#include <atomic>
#include <cstdlib>

namespace qm::AppLocale {

std::string userTimeLocaleName(const std::function<std::optional<std::string>(const char* name)>& environment)
{
    std::string value;
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (std::optional<std::string> set = environment(name); set && !set->empty()) {
            value = *set;
            break;
        }
    }
    // Without a "." or "@" the search gives npos and the whole name stays. "C.UTF-8" becomes "C"
    // here, so it needs no case of its own below.
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "POSIX") return "C";
    return value;
}

namespace {

std::string environmentTimeLocaleName()
{
    return userTimeLocaleName([](const char* variable) -> std::optional<std::string> {
        if (const char* value = std::getenv(variable)) return std::string(value);
        return std::nullopt;
    });
}

} // namespace

QLocale userLocale()
{
    const std::string name = environmentTimeLocaleName();
    return name == "C" ? QLocale::c() : QLocale(QString::fromStdString(name));
}

QLocale localeForDates(const QString& windowLanguage)
{
    return localeForDates(environmentTimeLocaleName(), windowLanguage);
}

QLocale localeForDates(const std::string& userTimeLocale, const QString& windowLanguage)
{
    if (userTimeLocale != "C") return QLocale(QString::fromStdString(userTimeLocale));
    return QLocale(windowLanguage);
}

namespace {

// Needed besides the comparison in `dateLocale`: an adopted locale can equal the system locale,
// and it must still count as adopted.
std::atomic<bool> adopted{false};

// An ICU pattern letter run as Qt's QDateTimeEdit writes it; empty for
// fields that Qt's date-time edits do not show (time zones, eras).
QString qtField(char16_t letter, int count)
{
    switch (letter) {
    case u'y':
    case u'u':
    // The year is written with four digits whatever the count, so ICU's single "y" does not become
    // a shorter field.
    case u'Y': return QStringLiteral("yyyy");
    case u'M':
    // Qt knows up to four M, so a longer run such as ICU's narrow "MMMMM" is cut to the full month
    // name.
    case u'L': return QString(std::min(count, 4), QLatin1Char('M'));
    case u'd': return QString(std::min(count, 2), QLatin1Char('d'));
    case u'E':
    case u'c':
    case u'e': return count >= 4 ? QStringLiteral("dddd") : QStringLiteral("ddd");
    case u'h':
    case u'K': return QString(std::min(count, 2), QLatin1Char('h'));
    case u'H':
    case u'k': return QString(std::min(count, 2), QLatin1Char('H'));
    case u'm': return QString(std::min(count, 2), QLatin1Char('m'));
    case u's': return QString(std::min(count, 2), QLatin1Char('s'));
    case u'a':
    case u'b':
    case u'B': return QStringLiteral("AP");
    default: return {};
    }
}

} // namespace

QString dateTimeEditFormat(const QLocale& locale)
{
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(icuLocaleName(locale).c_str())));
    // The cast also gives null when ICU returned no format at all, so one check covers both cases.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (!simple) return QStringLiteral("yyyy-MM-dd HH:mm");
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    const QString icuPattern = QString::fromUtf16(pattern.getBuffer(), pattern.length());

    QString result;
    QString literal;
    auto flushLiteral = [&] {
        if (literal.isEmpty()) return;
        // Qt reads letters as fields; they stay text inside quotes.
        bool hasLetters = false;
        for (const QChar c : literal) hasLetters = hasLetters || c.isLetter();
        if (hasLetters) result += QLatin1Char('\'') + QString(literal).replace(QLatin1String("'"), QLatin1String("''")) + QLatin1Char('\'');
        else result += literal;
        literal.clear();
    };
    // Splits the pattern into quoted texts, runs of one letter and other characters. For "d 'de'
    // MMM" the "d" becomes a field, then " de " gathers in `literal` across the quotes and is
    // flushed at the "M" run, which gives "d' de 'MMM".
    for (qsizetype i = 0; i < icuPattern.size();) {
        const QChar c = icuPattern.at(i);
        if (c == QLatin1Char('\'')) {
            // A quoted text, where '' is one quote.
            qsizetype end = i + 1;
            while (end < icuPattern.size()) {
                if (icuPattern.at(end) == QLatin1Char('\'')) {
                    if (end + 1 < icuPattern.size() && icuPattern.at(end + 1) == QLatin1Char('\'')) {
                        literal += QLatin1Char('\'');
                        end += 2;
                        continue;
                    }
                    break;
                }
                literal += icuPattern.at(end);
                ++end;
            }
            // Nothing was read between the two quotes, so the pair stands for one quote character.
            if (end == i + 1 && end < icuPattern.size()) literal += QLatin1Char('\''); // '' outside quotes
            // Steps over the closing quote. With no closing quote `end` is the pattern's size, and
            // the loop ends.
            i = end + 1;
        } else if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) {
            qsizetype end = i;
            while (end < icuPattern.size() && icuPattern.at(end) == c) ++end;
            // The gathered text stands before this field, so it has to be written first.
            flushLiteral();
            result += qtField(c.unicode(), int(end - i));
            i = end;
        } else {
            literal += c;
            ++i;
        }
    }
    flushLiteral();
    // A field left out at either end, such as a trailing time zone, leaves its space behind;
    // trimming removes it.
    return result.trimmed();
}

QLocale dateLocale()
{
    const QLocale locale;
    if (adopted.load() || locale != QLocale::system()) return locale;
    return userLocale();
}

std::string icuLocaleName(const QLocale& locale)
{
    if (locale.language() == QLocale::C) return "en_US_POSIX";
    // QLocale::name() leaves out the script; ICU needs it where a language
    // is written in more than one ("sr_Latn_RS").
    std::string name = QLocale::languageToCode(locale.language()).toStdString();
    const QString script = QLocale::scriptToCode(locale.script());
    // The script is named only where it differs from the usual one for the language and territory:
    // Serbian in Serbia gives "sr_RS" in Cyrillic and "sr_Latn_RS" in Latin script.
    if (locale.script() != QLocale::AnyScript && !script.isEmpty() &&
        QLocale(locale.language(), locale.territory()).script() != locale.script())
        name += "_" + script.toStdString();
    if (locale.territory() != QLocale::AnyTerritory)
        name += "_" + QLocale::territoryToCode(locale.territory()).toStdString();
    return name;
}

void adopt(const QLocale& locale)
{
    QLocale::setDefault(locale);
    adopted.store(true);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(icuLocaleName(locale).c_str()), status);
}

} // namespace qm::AppLocale
