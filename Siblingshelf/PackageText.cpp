/*
 * Serves both functions below from one PackageTexts instance, which is built on the first call and
 * then shared for the life of the process.
 */
#include "Siblingshelf/PackageText.h"

#include "Keelboard/PackageTexts.h"

namespace qm::moreapps {
namespace {

const packages::PackageTexts& texts()
{
    static const packages::PackageTexts instance("Siblingshelf", QStringLiteral(":/siblingshelf/i18n/siblingshelf_%1.qm"));
    return instance;
}

} // namespace

const QString& packageLanguage() { return texts().language(); }

QString packageText(const char* english) { return texts().text(english); }

} // namespace qm::moreapps
