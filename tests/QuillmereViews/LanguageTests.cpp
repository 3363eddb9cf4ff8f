#include "QuillmereApp/Views/AboutDialog.h"
#include "QuillmereApp/Views/AppLanguage.h"
#include "QuillmereApp/Views/ContentView.h"
#include "QuillmereApp/Views/DropZone.h"
#include "QuillmereApp/Views/ViewRules.h"

#include "tests/QuillmereApp/AppTestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

using namespace qm;
using namespace qm::views;

// Loads the Spanish texts for one test and takes them away again.
class Spanish {
public:
    Spanish()
    {
        QDirIterator files(QStringLiteral(":/i18n"), {QStringLiteral("*_es.qm")}, QDir::Files);
        while (files.hasNext()) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(files.next())) {
                QCoreApplication::installTranslator(translator.get());
                translators_.push_back(std::move(translator));
            }
        }
    }
    ~Spanish()
    {
        for (auto& translator : translators_) QCoreApplication::removeTranslator(translator.get());
    }
    std::size_t loaded() const { return translators_.size(); }

private:
    std::vector<std::unique_ptr<QTranslator>> translators_;
};

TEST(Language, SpanishTextsAreEmbeddedForEveryPackage)
{
    QStringList files;
    QDirIterator found(QStringLiteral(":/i18n"), QDir::Files);
    while (found.hasNext()) files << found.next().section(QLatin1Char('/'), -1);
    EXPECT_TRUE(files.contains(QStringLiteral("window_es.qm"))) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("keelboard_es.qm"))) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(installTranslations(QStringLiteral("en")), 0);
}

TEST(Language, SpanishReplacesTheEnglishKeys)
{
    Spanish spanish;
    ASSERT_GE(spanish.loaded(), 2u);
    struct Case {
        const char* context;
        const char* english;
        const char* spanish;
    };
    const Case cases[] = {
        {"AppCommands", "Open Folder\u2026", "Abrir carpeta\u2026"},
        {"ContentView", "Something went wrong", "Algo sali\u00F3 mal"},
        {"SettingsView", "Privacy", "Privacidad"},
        {"MenuBaseline", "Close Window", "Cerrar ventana"},
        {"AboutDialog", "About %1", "Acerca de %1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(QCoreApplication::translate(c.context, c.english), QString::fromUtf8(c.spanish));
    }
    EXPECT_EQ(confirmTitle(3), QStringLiteral("\u00BFCambiar 3 fotos originales?"));
    const QString about = aboutText(QStringLiteral("0.1.0"));
    EXPECT_TRUE(about.contains(QStringLiteral("Versi\u00F3n 0.1.0"))) << about.toStdString();
    EXPECT_TRUE(about.contains(QStringLiteral("Todos los derechos reservados."))) << about.toStdString();

    test::Harness harness;
    auto model = harness.make();
    ContentView view(*model, {}, harness.settings);
    EXPECT_EQ(view.dropZone()->title(), QStringLiteral("Suelta una carpeta de escaneos"));
    EXPECT_TRUE(view.dropZone()->detail().contains(QStringLiteral("Quillmere escribe copias fechadas")));
    // Built from data, the title stays as it is.
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Quillmere"));
}

TEST(Language, EveryWindowTextHasASpanishTranslation)
{
    QFile file(QStringLiteral(QM_SOURCE_DIR "/QuillmereApp/translations/window_es.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int messages = 0;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        if (xml.name() == QLatin1String("translation")) {
            ++messages;
            const QString translation = xml.readElementText();
            EXPECT_FALSE(translation.isEmpty()) << source.toStdString();
            EXPECT_EQ(source.count(QStringLiteral("%1")), translation.count(QStringLiteral("%1"))) << source.toStdString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(messages, 0);
}

} // namespace
