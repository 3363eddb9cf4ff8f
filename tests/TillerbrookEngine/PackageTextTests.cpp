// The package's language choice and its Spanish texts.

#include "Tillerbrook/PackageText.h"

#include <QTranslator>

#include <gtest/gtest.h>

namespace qm::updates::test {
namespace {

TEST(PackageLanguage, FirstSupportedLanguageElseEnglish)
{
    struct Case { QStringList languages; const char* expected; };
    const Case cases[] = {
        {{"fr-FR", "es-ES", "en-US"}, "es"}, {{"de-DE"}, "en"}, {{"es-419"}, "es"},
        {{"en_GB", "es"}, "en"},             {{}, "en"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolvePackageLanguage(c.languages), c.expected) << c.languages.join(',').toStdString();
}

TEST(PackageLanguage, SpanishTextsShipInTheResources)
{
    QTranslator spanish;
    ASSERT_TRUE(spanish.load(":/tillerbrook/i18n/tillerbrook_es.qm"));
    EXPECT_EQ(spanish.translate("Tillerbrook", "Install"), "Instalar");
    EXPECT_EQ(spanish.translate("Tillerbrook", "What\u2019s New in %1 %2"), "Novedades de %1 %2");
    // A key the table lacks is shown in English.
    EXPECT_EQ(packageText("No such text"), "No such text");
}

} // namespace
} // namespace qm::updates::test
