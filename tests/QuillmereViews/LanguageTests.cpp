/*
 * Checks the texts the windows show, in English and in Spanish. Qt looks translations up in
 * translators installed on the application object, which the whole process shares, so a test makes
 * its English checks first, then creates a Spanish object and repeats them on the same cases. That
 * object's lifetime is the Spanish part of the test, and the next test starts in English again.
 * The last two tests install nothing: they read the translation sources from the source tree and
 * check them for consistency and gaps.
 */
#include "QuillmereApp/Views/AboutDialog.h"
#include "QuillmereApp/Views/AppLanguage.h"
#include "QuillmereApp/Views/ContentView.h"
#include "QuillmereApp/Views/CoreTexts.h"
#include "QuillmereApp/Views/DropZone.h"
#include "QuillmereApp/Views/FailureText.h"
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
namespace fs = std::filesystem;

// Loads the Spanish texts for one test and takes them away again.
class Spanish {
public:
    // Installs each embedded file whose name ends in _es.qm. A file that fails to load is dropped
    // and not counted, so loaded() tells how many are really in use.
    Spanish()
    {
        QDirIterator files(QStringLiteral(":/i18n"), {QStringLiteral("*_es.qm")}, QDir::Files);
        while (files.hasNext()) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(files.next())) {
                // installTranslator keeps only the raw pointer and takes no ownership. Moving the
                // unique_ptr into the vector afterwards leaves the QTranslator at the same
                // address, so the installed pointer stays valid.
                QCoreApplication::installTranslator(translator.get());
                translators_.push_back(std::move(translator));
            }
        }
    }
    ~Spanish()
    {
        // Members are destroyed after this body, so each translator still exists when it is taken
        // off the application.
        for (auto& translator : translators_) QCoreApplication::removeTranslator(translator.get());
    }
    std::size_t loaded() const { return translators_.size(); }

private:
    // Owns the installed translators, which must live as long as the application may look texts up
    // in them.
    std::vector<std::unique_ptr<QTranslator>> translators_;
};

TEST(Language, SpanishTextsAreEmbeddedForEveryPackage)
{
    QStringList files;
    // Only the part after the last slash is kept, so ":/i18n/window_es.qm" is compared as
    // "window_es.qm".
    QDirIterator found(QStringLiteral(":/i18n"), QDir::Files);
    while (found.hasNext()) files << found.next().section(QLatin1Char('/'), -1);
    EXPECT_TRUE(files.contains(QStringLiteral("window_es.qm"))) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("keelboard_es.qm"))) << files.join(QLatin1Char(' ')).toStdString();
    // The English texts are themselves the lookup keys, so English needs no translator and the
    // call returns 0.
    EXPECT_EQ(installTranslations(QStringLiteral("en")), 0);
}

TEST(Language, SpanishReplacesTheEnglishKeys)
{
    Spanish spanish;
    // Stops here when the files are missing. Otherwise the cases below would each fail with an
    // English text and hide the common cause.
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
        // translate() returns the English key when it finds no entry, so a missing translation
        // shows up as English against the expected Spanish.
        EXPECT_EQ(QCoreApplication::translate(c.context, c.english), QString::fromUtf8(c.spanish));
    }
    EXPECT_EQ(confirmTitle(3), QStringLiteral("\u00BFCambiar 3 fotos originales?"));
    const QString about = aboutText(QStringLiteral("0.1.0"));
    EXPECT_TRUE(about.contains(QStringLiteral("Versi\u00F3n 0.1.0"))) << about.toStdString();
    EXPECT_TRUE(about.contains(QStringLiteral("Todos los derechos reservados."))) << about.toStdString();

    // The harness is declared before the model and the view and is therefore destroyed after them,
    // which keeps the settings passed to the view alive. The Spanish object comes first of all, so
    // the view is built with the translators in place.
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
    // The reports are filled by hand, with no batch run. The titles need only the number of
    // entries, so resize() with default entries is enough: one written copy gives "1 dated copy
    // written".
    BatchReport oneCopy;
    oneCopy.destination = copies;
    oneCopy.written.resize(1);
    BatchReport stopped;
    stopped.destination = Destination::inPlace();
    // A cancelled batch reports how far it got: with three entries written the title is "Stopped
    // after 3 photos".
    stopped.cancelled = true;
    stopped.written.resize(3);
    RestoreReport restored;
    restored.restored.resize(2);

    struct Case {
        // A function and not a finished string, because the text has to be composed twice: once
        // before the translators are installed and once after. A stored QString would keep the
        // language it was made in.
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
        // Runs before the Spanish object below exists. Moving that object up would turn these
        // expectations Spanish.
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
        // The description must be more than the kind's bare title, and the next check rejects one
        // that opens with an English word. Neither pins the Spanish wording, so new kinds added to
        // allFixKinds are covered without a new case.
        EXPECT_NE(Logic::kindDescription(kind), QString::fromUtf8(std::string(title(kind)).c_str()));
        EXPECT_FALSE(Logic::kindDescription(kind).startsWith(QStringLiteral("Uses")));
    }
    // One description is checked by its actual Spanish opening, since the loop above only rules
    // texts out.
    EXPECT_TRUE(Logic::kindDescription(FixKind::shift).startsWith(QStringLiteral("Mueve la fecha")));
    ImportGuide guide;
    QStringList texts;
    // findChildren searches nested widgets too, so the step is found wherever the layout puts its
    // label. The labels exist as soon as the guide is constructed.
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
    // Numbers, folder names and offsets inside a composed text are carried over: "Range, 3 of 19"
    // keeps 3 and 19, and "Summer 1992" isn't translated. The last two cases must come back
    // unchanged. "Shifted sideways from its scan date" has the right beginning and end, but
    // "sideways" is no offset, so the text is returned whole and not half translated.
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
    // Without translators coreText must give back its input exactly, also for the texts it takes
    // apart and composes again.
    for (const CoreCase& c : cases) EXPECT_EQ(coreText(c.english), QString::fromUtf8(c.english)) << c.english;
    Spanish spanish;
    for (const CoreCase& c : cases) EXPECT_EQ(coreText(c.english), QString::fromUtf8(c.spanish)) << c.english;
}

// Each kind of failure in the window's language: in English exactly the core
// library's text (which the command-line tool prints), in Spanish its
// translation; names of files and folders, and details nobody translated,
// stay as they came.
TEST(Language, FailuresInEnglishAndSpanish)
{
    // Gives a code in the generic category, whose message is the system's English text for the
    // error, such as "Permission denied".
    const auto code = [](std::errc error) { return std::make_error_code(error); };
    const fs::path photo = "/photos/Roll 2/IMG_1.jpg";
    const fs::path copies = "/photos/Dated copies";
    Refusal undoLogTooLarge = Refusal::of(Refusal::Kind::undoLogTooLarge);
    // 64 shifted left by 20 is 67108864 bytes, which the message shows as 64 MB.
    undoLogTooLarge.limit = std::uint64_t(64) << 20;
    struct Case {
        // Holds a WriteError, a FileError or a Refusal alike, so one table covers the three
        // sources of failure.
        WriteFailure failure;
        const char* english;
        const char* spanish;
    };
    // A translated sentence may enclose a detail that has no translation: "the JPEG structure
    // could not be read" stays English inside the Spanish brackets, as do "Directory not empty"
    // and "Disk quota exceeded" after their colons. FileError::inWrite puts a whole file error in
    // the brackets, without its own full stop, and takes the folder "Roll 2" from the path. For
    // kindMismatch an empty last argument means the file is no photo, which needs a different
    // sentence and not an empty gap.
    const Case cases[] = {
        {WriteError::cantWrite(), "The date couldn\u2019t be written.", "No se pudo escribir la fecha."},
        {WriteError::cantWrite("the file has other names (hard links), which would keep the old contents"),
         "The date couldn\u2019t be written (the file has other names (hard links), which would keep the old contents).",
         "No se pudo escribir la fecha (el archivo tiene otros nombres (enlaces duros), que conservar\u00EDan el "
         "contenido antiguo)."},
        {WriteError::cantWrite("the photo is larger than 512 MB"),
         "The date couldn\u2019t be written (the photo is larger than 512 MB).",
         "No se pudo escribir la fecha (la foto ocupa m\u00E1s de 512 MB)."},
        {WriteError::cantWrite("the copy would leave less than 256 MB free on the disk of the copies folder"),
         "The date couldn\u2019t be written (the copy would leave less than 256 MB free on the disk of the copies "
         "folder).",
         "No se pudo escribir la fecha (la copia dejar\u00EDa menos de 256 MB libres en el disco de la carpeta de "
         "copias)."},
        {WriteError::cantWrite("the JPEG structure could not be read"),
         "The date couldn\u2019t be written (the JPEG structure could not be read).",
         "No se pudo escribir la fecha (the JPEG structure could not be read)."},
        {WriteError::unreadable(), "The photo couldn\u2019t be read.", "No se pudo leer la foto."},
        {WriteError::cantCreate(), "Quillmere can\u2019t write this kind of file.",
         "Quillmere no puede escribir este tipo de archivo."},
        {WriteError::changedPicture(), "Writing the date would have changed the picture, so the file was left alone.",
         "Escribir la fecha habr\u00EDa cambiado la imagen, as\u00ED que el archivo se dej\u00F3 como estaba."},
        {WriteError::dateNotSaved(), "The new date didn\u2019t read back from the written file, so it was left alone.",
         "La nueva fecha no se ley\u00F3 de vuelta en el archivo escrito, as\u00ED que se dej\u00F3 como estaba."},
        {WriteError::noSidecar(), "No sidecar could be made for this RAW file, so it was skipped.",
         "No se pudo crear un archivo .xmp adjunto para este archivo RAW, as\u00ED que se omiti\u00F3."},
        {WriteError::pictureUndecodable(),
         "The picture can\u2019t be decoded, so the check that it stays the same can\u2019t be made.",
         "La imagen no se puede descodificar, as\u00ED que no se puede comprobar que siga igual."},
        {WriteError::damagedExif(), "The EXIF block is damaged and can\u2019t be changed safely.",
         "El bloque EXIF est\u00E1 da\u00F1ado y no se puede cambiar sin riesgo."},
        {FileError::make(FileError::Action::open, photo, code(std::errc::no_such_file_or_directory)),
         "The file \u201CIMG_1.jpg\u201D couldn\u2019t be opened: No such file or directory.",
         "No se pudo abrir el archivo \u201CIMG_1.jpg\u201D: No existe el archivo o la carpeta."},
        {FileError::make(FileError::Action::save, copies / "IMG_1.jpg", code(std::errc::permission_denied), copies),
         "The file \u201CIMG_1.jpg\u201D couldn\u2019t be saved in the folder \u201CDated copies\u201D: Permission "
         "denied.",
         "No se pudo guardar el archivo \u201CIMG_1.jpg\u201D en la carpeta \u201CDated copies\u201D: Permiso "
         "denegado."},
        {FileError::make(FileError::Action::copy, photo, code(std::errc::no_space_on_device), copies),
         "The file \u201CIMG_1.jpg\u201D couldn\u2019t be copied to \u201CDated copies\u201D: No space left on device.",
         "No se pudo copiar el archivo \u201CIMG_1.jpg\u201D a \u201CDated copies\u201D: No queda espacio en el "
         "dispositivo."},
        {FileError::make(FileError::Action::replace, photo, code(std::errc::read_only_file_system)),
         "The file \u201CIMG_1.jpg\u201D couldn\u2019t be replaced: Read-only file system.",
         "No se pudo reemplazar el archivo \u201CIMG_1.jpg\u201D: El sistema de archivos es de solo lectura."},
        {FileError::make(FileError::Action::setDates, photo, code(std::errc::operation_not_permitted)),
         "The dates of the file \u201CIMG_1.jpg\u201D couldn\u2019t be changed: Operation not permitted.",
         "No se pudieron cambiar las fechas del archivo \u201CIMG_1.jpg\u201D: Operaci\u00F3n no permitida."},
        {FileError::make(FileError::Action::remove, photo, code(std::errc::directory_not_empty)),
         "The file \u201CIMG_1.jpg\u201D couldn\u2019t be removed: Directory not empty.",
         "No se pudo eliminar el archivo \u201CIMG_1.jpg\u201D: Directory not empty."},
        {FileError::inWrite(FileError::Action::save, "/photos/Roll 2/IMG_1.xmp", code(std::errc::permission_denied)),
         "The date couldn\u2019t be written (The file \u201CIMG_1.xmp\u201D couldn\u2019t be saved in the folder "
         "\u201CRoll 2\u201D: Permission denied).",
         "No se pudo escribir la fecha (No se pudo guardar el archivo \u201CIMG_1.xmp\u201D en la carpeta \u201CRoll "
         "2\u201D: Permiso denegado)."},
        {Refusal::problem("This file couldn\u2019t be read as a picture"), "This file couldn\u2019t be read as a picture",
         "Este archivo no se pudo leer como imagen"},
        {Refusal::of(Refusal::Kind::copiesFolderIsLink, "Dated copies"),
         "The folder \u201CDated copies\u201D is a symbolic link, not a folder, so no copy was written.",
         "La carpeta \u201CDated copies\u201D es un enlace simb\u00F3lico, no una carpeta, as\u00ED que no se "
         "escribi\u00F3 ninguna copia."},
        {Refusal::of(Refusal::Kind::folderNameNotUtf8),
         "The undo log can\u2019t record the name of the folder, which isn\u2019t valid UTF-8, so no photo was changed.",
         "El registro de deshacer no puede guardar el nombre de la carpeta, que no es UTF-8 v\u00E1lido, as\u00ED que "
         "no se cambi\u00F3 ninguna foto."},
        {Refusal::of(Refusal::Kind::nameNotUtf8),
         "The date couldn\u2019t be written (the undo log can\u2019t record its name, which isn\u2019t valid UTF-8).",
         "No se pudo escribir la fecha (el registro de deshacer no puede guardar su nombre, que no es UTF-8 "
         "v\u00E1lido)."},
        {undoLogTooLarge, "The date couldn\u2019t be written (the undo log would grow beyond 64 MB).",
         "No se pudo escribir la fecha (el registro de deshacer superar\u00EDa los 64 MB)."},
        {Refusal::of(Refusal::Kind::undoLogNotSaved, {}, {}, "Disk quota exceeded"),
         "The date couldn\u2019t be written (the undo log couldn\u2019t be saved: Disk quota exceeded).",
         "No se pudo escribir la fecha (no se pudo guardar el registro de deshacer: Disk quota exceeded)."},
        {Refusal::of(Refusal::Kind::sharedSidecar, "IMG_1.xmp", "IMG_1.CR2"),
         "The date couldn\u2019t be written (it shares the sidecar \u201CIMG_1.xmp\u201D with \u201CIMG_1.CR2\u201D, "
         "which this batch writes first).",
         "No se pudo escribir la fecha (comparte el XMP adjunto \u201CIMG_1.xmp\u201D con \u201CIMG_1.CR2\u201D, que "
         "este lote escribe antes)."},
        {Refusal::of(Refusal::Kind::outsideFolder, "../IMG_1.jpg", "Envelope"),
         "The file \u201C../IMG_1.jpg\u201D doesn\u2019t lie inside the folder \u201CEnvelope\u201D, so it was left "
         "alone.",
         "El archivo \u201C../IMG_1.jpg\u201D no est\u00E1 dentro de la carpeta \u201CEnvelope\u201D, as\u00ED que se "
         "dej\u00F3 como estaba."},
        {Refusal::of(Refusal::Kind::throughLink, "Linked/IMG_1.jpg"),
         "The file \u201CLinked/IMG_1.jpg\u201D is reached through a symbolic link, so it was left alone.",
         "Al archivo \u201CLinked/IMG_1.jpg\u201D se llega por un enlace simb\u00F3lico, as\u00ED que se dej\u00F3 "
         "como estaba."},
        {Refusal::of(Refusal::Kind::kindMismatch, "IMG_1.jpg", "RAW", "JPEG"),
         "The undo log names \u201CIMG_1.jpg\u201D as a RAW photo, but the file is a JPEG photo, so it was left alone.",
         "El registro de deshacer nombra \u201CIMG_1.jpg\u201D como foto RAW, pero el archivo es una foto JPEG, "
         "as\u00ED que se dej\u00F3 como estaba."},
        {Refusal::of(Refusal::Kind::kindMismatch, "IMG_1.xmp", "RAW", ""),
         "The undo log names \u201CIMG_1.xmp\u201D as a RAW photo, but the file isn\u2019t a photo, so it was left "
         "alone.",
         "El registro de deshacer nombra \u201CIMG_1.xmp\u201D como foto RAW, pero el archivo no es una foto, "
         "as\u00ED que se dej\u00F3 como estaba."},
        {Refusal::of(Refusal::Kind::leftAsChanged, {}, {}, "EXIF DateTimeOriginal"),
         "Left as another program changed it: EXIF DateTimeOriginal",
         "Se dej\u00F3 como lo cambi\u00F3 otro programa: EXIF DateTimeOriginal"},
        {Refusal::text("std::bad_alloc"), "std::bad_alloc", "std::bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        // failureReason is the core's own text and failureText the window's. Comparing both with
        // one literal keeps the two wordings from drifting apart, because a changed core text
        // would no longer match its translation key.
        EXPECT_EQ(failureReason(c.failure), c.english);
        EXPECT_EQ(failureText(c.failure), QString::fromUtf8(c.english));
    }
    Spanish spanish;
    for (const Case& c : cases) {
        // The trace names the case by its English text, which makes a failing Spanish line easy to
        // find in the table.
        SCOPED_TRACE(c.english);
        EXPECT_EQ(failureText(c.failure), QString::fromUtf8(c.spanish));
    }
}

// The report sheet and a restore's outcome say the reasons of failures in the
// window's language.
TEST(Language, TheReportAndTheRestoreSayFailuresInSpanish)
{
    // Must come before the sheet is built, because the sheet's labels are filled while it is
    // constructed and are read right after.
    Spanish spanish;
    test::Harness harness;
    auto model = harness.make();
    BatchReport report;
    report.destination = Destination::inPlace();
    report.failures.push_back({"/photos/IMG_1.jpg", "IMG_1.jpg", WriteError::unreadable()});
    // Puts the finished report straight into the model, so no photo has to be written. It has to
    // be there before the sheet is made from the model.
    AppModelTestAccess::setReport(*model, report);
    model->setShowReport(true);
    ReportSheet sheet(*model);
    QStringList texts;
    for (auto* label : sheet.findChildren<QLabel*>()) texts << label->text();
    // QStringList::contains compares whole entries, so one label must hold exactly the file name,
    // a colon and the translated reason. The joined list is printed when none does.
    EXPECT_TRUE(texts.contains(QStringLiteral("IMG_1.jpg: No se pudo leer la foto.")))
        << texts.join(QLatin1Char('|')).toStdString();

    RestoreReport restored;
    restored.failures.push_back({"IMG_1.jpg", "IMG_1.jpg", WriteError::changedPicture()});
    // The model works with std::string and takes the wording of failures as a function, so this
    // adapter lets it use the window's translated text.
    const auto words = [](const WriteFailure& failure) { return failureText(failure).toStdString(); };
    const QString outcome = QString::fromStdString(AppModel::restoreOutcomeText(restored, "Envelope", words));
    // Only the start of the reason is compared, together with the file name and the opening
    // bracket. This shows that the reason is Spanish and stands next to the right file.
    EXPECT_TRUE(outcome.contains(QStringLiteral("IMG_1.jpg (Escribir la fecha habr\u00EDa cambiado la imagen")))
        << outcome.toStdString();
    // Without the window's words, the model keeps the English text.
    EXPECT_NE(AppModel::restoreOutcomeText(restored, "Envelope").find(
                  "IMG_1.jpg (Writing the date would have changed the picture"),
              std::string::npos);
}

// One English text has one Spanish text wherever the windows show it.
TEST(Language, EachEnglishTextHasOneSpanishText)
{
    // Collects the different translations of each English text across the files. The same Spanish
    // text found twice is stored once, so a set with two entries means that two places disagree.
    std::map<QString, std::set<QString>> translations;
    // Reads the .ts sources and not the embedded .qm files. QM_SOURCE_DIR must be a string
    // literal, as it is joined with the rest of the path at compile time.
    QDirIterator files(QStringLiteral(QM_SOURCE_DIR "/QuillmereApp/translations"), {QStringLiteral("*_es.ts")},
                       QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        // Keeps the text of the latest source element until its translation arrives, so the code
        // relies on source, comment and translation following in that order within a message.
        QString source;
        while (!xml.atEnd()) {
            // End tags, white space and other tokens are skipped. After readElementText the reader
            // stands on the end tag of the element it has read, so the following name checks don't
            // match by accident.
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            // A comment tells apart two uses of one English text ("About %1").
            if (xml.name() == QLatin1String("source")) source = xml.readElementText();
            if (xml.name() == QLatin1String("comment")) source += QLatin1String(" / ") + xml.readElementText();
            // A message with a count holds its plural forms in child elements. Without
            // IncludeChildElements the reader would report an error there. With it, the forms are
            // joined into one string, which still compares equal for equal translations.
            if (xml.name() == QLatin1String("translation"))
                translations[source].insert(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        }
        // atEnd() is also true after a parse error, so only this check tells a damaged file from
        // one read to its end.
        EXPECT_FALSE(xml.hasError()) << file.fileName().toStdString() << ": " << xml.errorString().toStdString();
    }
    // A failure prints the English text with its competing translations, separated by bars, so
    // both places can be searched for.
    for (const auto& [source, spanish] : translations)
        EXPECT_EQ(spanish.size(), 1u) << source.toStdString() << ": " << QStringList(spanish.begin(), spanish.end()).join(QLatin1String(" | ")).toStdString();
}

TEST(Language, EveryWindowTextHasASpanishTranslation)
{
    QFile file(QStringLiteral(QM_SOURCE_DIR "/QuillmereApp/translations/window_es.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // Counts the translations seen, so that the test can't pass on a file in which the loop found
    // nothing to check.
    int messages = 0;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        if (xml.name() == QLatin1String("translation")) {
            ++messages;
            // Plural forms arrive joined here, so the text is empty only when no form has any
            // content.
            const QString translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            EXPECT_FALSE(translation.isEmpty()) << source.toStdString();
            // The placeholder must occur as often in Spanish as in English, or a value filled in
            // at run time would be lost or have no place. Joined plural forms are counted
            // together: two forms with %1 each count as 2 against 1 in the source.
            EXPECT_EQ(source.count(QStringLiteral("%1")), translation.count(QStringLiteral("%1"))) << source.toStdString();
        }
    }
    // A parse error ends the loop early, and the messages after it would go unchecked.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(messages, 0);
}

} // namespace
