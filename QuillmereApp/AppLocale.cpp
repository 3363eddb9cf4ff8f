#include "QuillmereApp/AppLocale.h"

#include <unicode/locid.h>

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
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "POSIX") return "C";
    return value;
}

QLocale userLocale()
{
    const std::string name = userTimeLocaleName([](const char* variable) -> std::optional<std::string> {
        if (const char* value = std::getenv(variable)) return std::string(value);
        return std::nullopt;
    });
    return name == "C" ? QLocale::c() : QLocale(QString::fromStdString(name));
}

namespace {
std::atomic<bool> adopted{false};
} // namespace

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
