#pragma once
// The language mechanism that each of the maker's packages (the update
// banner, the more-apps list, the menu baseline) uses for its own texts:
// English or Spanish, chosen once per package and process from the user's
// languages, looked up in the package's own compiled translations with the
// English text as the key and the default. Each package keeps its own
// instance, so nothing of one package's choice or texts reaches another.
//
// Threads: an instance is made under a static's once-only initialisation and
// only read afterwards; lookups run on the main thread.

#include <QString>
#include <QStringList>

#include <memory>

class QTranslator;

namespace qm::packages {

// "en" or "es": the first of the user's languages whose language code the
// packages support ("es-MX", "es_ES" and "es" all name Spanish), else "en".
QString resolvePackageLanguage(const QStringList& userLanguages);

class PackageTexts {
public:
    // `context` is the translations' context; `translationFile` names the
    // compiled translations with "%1" for the language code
    // (":/siblingshelf/i18n/siblingshelf_%1.qm").
    PackageTexts(const char* context, const QString& translationFile);
    ~PackageTexts();

    PackageTexts(const PackageTexts&) = delete;
    PackageTexts& operator=(const PackageTexts&) = delete;

    // The language chosen when the instance was made.
    const QString& language() const { return language_; }
    // The text for an English key in the language.
    QString text(const char* english) const;

private:
    const char* context_;
    QString language_;
    std::unique_ptr<QTranslator> translator_;
};

} // namespace qm::packages
