#pragma once
// The more-apps package's own language and texts: English or Spanish, chosen
// once per process from the user's languages, looked up in the package's own
// translations with the English text as the key and the default.
//
// Threads: the language is worked out once, on first use, under a static's
// once-only initialisation; lookups run on the main thread.

#include <QString>
#include <QStringList>

#include "Keelboard/PackageTexts.h"

namespace qm::moreapps {

// "en" or "es" from the user's languages (the packages' one rule).
using packages::resolvePackageLanguage;
// The process's package language, chosen once.
const QString& packageLanguage();
// The text for an English key in the package language.
QString packageText(const char* english);

} // namespace qm::moreapps
