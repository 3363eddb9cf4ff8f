#pragma once
// The interface language: English or Spanish, chosen once per process from
// the user's languages (LANGUAGE, then LC_MESSAGES/LANG, as QLocale reads
// them). English texts are the keys; for Spanish every compiled translation
// embedded under ":/i18n/" (each package's *_es.ts, compiled) is
// loaded, one translator each.
//
// Threads: main thread only, after the application object exists.

#include <QString>

namespace qm::views {

// "en" or "es" for this process, chosen at the first call.
QString interfaceLanguage();

// Installs the translations of the language ("es"); "en" needs none. Qt's
// own Spanish texts are loaded too when the system has them. Returns how
// many of the application's translation files were loaded.
int installTranslations(const QString& language);

} // namespace qm::views
