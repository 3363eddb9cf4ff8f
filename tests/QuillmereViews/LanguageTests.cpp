#include "QuillmereApp/Views/AboutDialog.h"
#include "QuillmereApp/Views/AppLanguage.h"
#include "QuillmereApp/Views/ContentView.h"
#include "QuillmereApp/Views/CoreTexts.h"
#include "QuillmereApp/Views/DropZone.h"
#include "QuillmereApp/Views/FixPanelLogic.h"
#include "QuillmereApp/Views/Sheets.h"
#include "QuillmereApp/Views/SheetsLogic.h"
#include "QuillmereApp/Views/ViewRules.h"

#include "tests/QuillmereApp/AppTestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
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

// Texts composed from the model's values: English without translations,
// Spanish with them, each count in its own plural form.
TEST(Language, ComposedTextsInEnglishAndSpanish)
{
    namespace Logic = FixPanelLogic;
    const auto copies = Destination::copies("/photos/Dated copies");
    BatchReport oneCopy;
    oneCopy.destination = copies;
    oneCopy.written.resize(1);
    BatchReport stopped;
    stopped.destination = Destination::inPlace();
    stopped.cancelled = true;
    stopped.written.resize(3);
    RestoreReport restored;
    restored.restored.resize(2);

    struct Case {
        std::function<QString()> text;
        const char* english;
        const char* spanish;
    };
    const Case cases[] = {
        {[] { return folderSummary(30, 1, 0); }, "30 photos \u00B7 1 to change", "30 fotos \u00B7 1 por cambiar"},
        {[] { return folderSummary(1, 0, 2); }, "1 photo \u00B7 2 other files left out",
         "1 foto \u00B7 2 archivos m\u00E1s omitidos"},
        {[] { return folderSummary(19, 0, 1); }, "19 photos \u00B7 1 other file left out",
         "19 fotos \u00B7 1 archivo m\u00E1s omitido"},
        {[] { return Logic::writeButtonTitle(0, OutputMode::copies); }, "Nothing to Write Yet",
         "A\u00FAn no hay nada que escribir"},
        {[] { return Logic::writeButtonTitle(1, OutputMode::copies); }, "Write 1 Dated Copy", "Escribir 1 copia fechada"},
        {[] { return Logic::writeButtonTitle(12, OutputMode::copies); }, "Write 12 Dated Copies",
         "Escribir 12 copias fechadas"},
        {[] { return Logic::writeButtonTitle(1, OutputMode::inPlace); }, "Write 1 Original\u2026",
         "Escribir 1 original\u2026"},
        {[] { return Logic::writeButtonTitle(5, OutputMode::inPlace); }, "Write 5 Originals\u2026",
         "Escribir 5 originales\u2026"},
        {[] { return Logic::kindTitle(FixKind::approximate); }, "Approximate", "Aproximada"},
        {[] { return Logic::offsetFieldName(Logic::OffsetField::years); }, "Years", "A\u00F1os"},
        {[] { return Logic::offsetSummary(DateOffset{1, 3, 0, 0, 0, false}); }, "+1 year 3 days", "+1 a\u00F1o 3 d\u00EDas"},
        {[] { return Logic::offsetSummary(DateOffset{0, 0, 2, 1, 0, true}); }, "\u22122 hours 1 minute",
         "\u22122 horas 1 minuto"},
        {[] { return Logic::offsetSummary(DateOffset{}); }, "No change", "Sin cambio"},
        {[] { return *Logic::rangeNote(0, 86400, 2); }, "2 photos, about 1 day apart, in file order.",
         "2 fotos, separadas aproximadamente 1 d\u00EDa, en el orden de los archivos."},
        {[&] { return reportTitle(oneCopy); }, "1 dated copy written", "1 copia fechada escrita"},
        {[&] { return reportTitle(stopped); }, "Stopped after 3 photos", "Detenido tras 3 fotos"},
        {[&] { return reportDetail(oneCopy).section(QLatin1Char('.'), 0, 1) + QLatin1Char('.'); },
         "In \u201CDated copies\u201D. The originals weren\u2019t changed.",
         "En \u201CDated copies\u201D. Los originales no se modificaron."},
        {[&] { return QString::fromStdString(AppModel::restoreOutcomeText(restored, "Summer 1992")); },
         "Put back 2 photos in \u201CSummer 1992\u201D as they were.",
         "Se devolvieron 2 fotos de \u201CSummer 1992\u201D a su estado anterior."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(c.text(), QString::fromUtf8(c.english));
    }
    Spanish spanish;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spanish);
        EXPECT_EQ(c.text(), QString::fromUtf8(c.spanish));
    }
    // Every way's description and the import guide's steps are Spanish too.
    for (FixKind kind : allFixKinds) {
        SCOPED_TRACE(std::string(title(kind)));
        EXPECT_NE(Logic::kindDescription(kind), QString::fromUtf8(std::string(title(kind)).c_str()));
        EXPECT_FALSE(Logic::kindDescription(kind).startsWith(QStringLiteral("Uses")));
    }
    EXPECT_TRUE(Logic::kindDescription(FixKind::shift).startsWith(QStringLiteral("Mueve la fecha")));
    ImportGuide guide;
    QStringList texts;
    for (auto* label : guide.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Abre tu gestor de fotos y elige su orden Importar.")))
        << texts.join(QLatin1Char('|')).toStdString();
}

// Texts the core gives in English read in the window's language; composed ones
// are recognised by their shape, and a text nobody knows stays as it came.
TEST(Language, CoreTextsFollowTheWindowLanguage)
{
    struct CoreCase {
        const char* english;
        const char* spanish;
    };
    const CoreCase cases[] = {
        {"Set date", "Fecha fijada"},
        {"No date to shift", "No hay fecha que desplazar"},
        {"This RAW format can\u2019t be read on this computer, so it\u2019s left alone",
         "Este formato RAW no se puede leer en este ordenador, así que se deja como está"},
        {"Range, 3 of 19", "Intervalo, 3 de 19"},
        {"From folder: Summer 1992", "De la carpeta: Summer 1992"},
        {"About 1992", "Hacia 1992"},
        {"Shifted +1 year 2 days from its scan date", "Desplazada +1 año 2 días desde su fecha de escaneo"},
        {"Shifted \u22123 hours from its photo date", "Desplazada \u22123 horas desde su fecha de la foto"},
        {"This photo is larger than 512 MB, so it\u2019s left alone",
         "Esta foto ocupa más de 512 MB, así que se deja como está"},
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"Shifted sideways from its scan date", "Shifted sideways from its scan date"},
    };
    for (const CoreCase& c : cases) EXPECT_EQ(coreText(c.english), QString::fromUtf8(c.english)) << c.english;
    Spanish spanish;
    for (const CoreCase& c : cases) EXPECT_EQ(coreText(c.english), QString::fromUtf8(c.spanish)) << c.english;
}

// One English text has one Spanish text wherever the windows show it.
TEST(Language, EachEnglishTextHasOneSpanishText)
{
    std::map<QString, std::set<QString>> translations;
    QDirIterator files(QStringLiteral(QM_SOURCE_DIR "/QuillmereApp/translations"), {QStringLiteral("*_es.ts")},
                       QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString source;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            // A comment tells apart two uses of one English text ("About %1").
            if (xml.name() == QLatin1String("source")) source = xml.readElementText();
            if (xml.name() == QLatin1String("comment")) source += QLatin1String(" / ") + xml.readElementText();
            if (xml.name() == QLatin1String("translation"))
                translations[source].insert(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        }
        EXPECT_FALSE(xml.hasError()) << file.fileName().toStdString() << ": " << xml.errorString().toStdString();
    }
    for (const auto& [source, spanish] : translations)
        EXPECT_EQ(spanish.size(), 1u) << source.toStdString() << ": " << QStringList(spanish.begin(), spanish.end()).join(QLatin1String(" | ")).toStdString();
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
            const QString translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            EXPECT_FALSE(translation.isEmpty()) << source.toStdString();
            EXPECT_EQ(source.count(QStringLiteral("%1")), translation.count(QStringLiteral("%1"))) << source.toStdString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(messages, 0);
}

} // namespace
