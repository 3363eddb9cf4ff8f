#include "QuillmereApp/Views/AppLanguage.h"

#include "QuillmereApp/Views/ViewRules.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qm::views {

QString interfaceLanguage()
{
    static const QString language = chooseLanguage(QLocale::system().uiLanguages());
    return language;
}

int installTranslations(const QString& language)
{
    if (language != QLatin1String("es")) return 0;
    int loaded = 0;
    QDirIterator files(QStringLiteral(":/i18n"), {QStringLiteral("*.qm")}, QDir::Files);
    while (files.hasNext()) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(files.next()) && QCoreApplication::installTranslator(translator))
            ++loaded;
        else
            delete translator;
    }
    // Qt's own texts (standard buttons, key names, the file dialog) where the
    // system has them; the application does not depend on them.
    auto* qtTexts = new QTranslator(QCoreApplication::instance());
    if (qtTexts->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);
    else
        delete qtTexts;
    return loaded;
}

} // namespace qm::views
