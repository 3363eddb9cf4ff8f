/*
 * Gives the updater its translated texts. Both functions share one text object, built on the first
 * call and kept until the program ends.
 */
#include "Tillerbrook/PackageText.h"

#include "Keelboard/PackageTexts.h"

namespace qm::updates {
namespace {

const packages::PackageTexts& texts()
{
    static const packages::PackageTexts instance("Tillerbrook", QStringLiteral(":/tillerbrook/i18n/tillerbrook_%1.qm"));
    return instance;
}

} // namespace

const QString& packageLanguage() { return texts().language(); }

QString packageText(const char* english) { return texts().text(english); }

} // namespace qm::updates
