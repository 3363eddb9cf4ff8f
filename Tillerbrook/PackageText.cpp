#include "Tillerbrook/PackageText.h"

#include <QLocale>
#include <QTranslator>

#include <memory>

namespace qm::updates {

QString resolvePackageLanguage(const QStringList& userLanguages)
{
    for (const QString& language : userLanguages) {
        // "es-MX", "es_ES" and "es" all name Spanish.
        const QString code = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (code == QLatin1String("en") || code == QLatin1String("es")) return code;
    }
    return QStringLiteral("en");
}

const QString& packageLanguage()
{
    static const QString language = [] {
        // LANGUAGE is the user's list of preferred languages on Linux
        // desktops; Qt's list follows the locale otherwise.
        QStringList languages;
        const QByteArray preferred = qgetenv("LANGUAGE");
        if (!preferred.isEmpty()) languages = QString::fromLocal8Bit(preferred).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        languages += QLocale().uiLanguages();
        return resolvePackageLanguage(languages);
    }();
    return language;
}

QString packageText(const char* english)
{
    static const std::unique_ptr<QTranslator> translator = [] {
        auto loaded = std::make_unique<QTranslator>();
        if (packageLanguage() != QLatin1String("en") &&
            !loaded->load(QStringLiteral(":/tillerbrook/i18n/tillerbrook_%1.qm").arg(packageLanguage())))
            loaded.reset();
        return loaded;
    }();
    if (translator) {
        const QString found = translator->translate("Tillerbrook", english);
        if (!found.isEmpty()) return found;
    }
    return QString::fromUtf8(english);
}

} // namespace qm::updates
