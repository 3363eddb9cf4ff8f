/*
 * Picks English or Spanish once, in the constructor, and loads a translation file only for
 * Spanish. Lookups try that file first and fall back to the English key, so a file that fails to
 * load leaves English texts but not an error.
 */
#include "Keelboard/PackageTexts.h"

#include <QLocale>
#include <QTranslator>

namespace qm::packages {

QString resolvePackageLanguage(const QStringList& userLanguages)
{
    for (const QString& language : userLanguages) {
        // Cuts the region off at either separator: "es-MX" and "ES_mx" both give "es", while
        // "pt_BR" gives "pt" and the search goes on.
        const QString code = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (code == QLatin1String("en") || code == QLatin1String("es")) return code;
    }
    return QStringLiteral("en");
}

PackageTexts::PackageTexts(const char* context, const QString& translationFile) : context_(context)
{
    // LANGUAGE is the user's list of preferred languages on Linux desktops;
    // Qt's list follows the locale otherwise.
    QStringList languages;
    const QByteArray preferred = qgetenv("LANGUAGE");
    if (!preferred.isEmpty())
        languages = QString::fromLocal8Bit(preferred).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Appended after LANGUAGE, so these count only when that list names neither supported
    // language.
    languages += QLocale().uiLanguages();
    language_ = resolvePackageLanguage(languages);

    if (language_ != QLatin1String("en")) {
        translator_ = std::make_unique<QTranslator>();
        if (!translator_->load(translationFile.arg(language_))) translator_.reset();
    }
}

PackageTexts::~PackageTexts() = default;

QString PackageTexts::text(const char* english) const
{
    if (translator_) {
        const QString found = translator_->translate(context_, english);
        // An empty result means that the file has no text for this key.
        if (!found.isEmpty()) return found;
    }
    return QString::fromUtf8(english);
}

} // namespace qm::packages
