/*
 * Checks the main view against the model: drop zone or browser, dropped folders, alerts, the
 * confirmation for originals, sheets, the toolbar and the remembered frame. Tests change the model
 * and read the view, or click in the view and read the model. Flags and errors held by the model
 * decide which dialog is up, and closing the dialog clears them again. Reading folders, writing
 * and removing dialogs can finish later, so such checks wait first. Factories handed to the view
 * replace its placeholders one by one.
 */
#include "QuillmereApp/Views/ContentView.h"

#include "QuillmereApp/Views/DropZone.h"
#include "QuillmereApp/Views/FolderHeader.h"

#include "tests/QuillmereApp/AppTestSupport.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

namespace {

namespace fs = std::filesystem;
using namespace qm;
using namespace qm::test;
using namespace qm::views;

QByteArray uriList(std::initializer_list<fs::path> paths)
{
    QByteArray list;
    for (const auto& path : paths)
        list += QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded() + "\r\n";
    return list;
}

// Compares the whole visible text, so a mnemonic "&" or a translated title would not match. Gives
// null when no button fits; the box must not be null and keeps ownership of the button.
QPushButton* buttonTitled(QMessageBox* box, const QString& text)
{
    for (auto* button : box->buttons())
        if (button->text() == text) return qobject_cast<QPushButton*>(button);
    return nullptr;
}

// Harness, model and shown view for one test. The view takes a reference to the model, so it must
// be made after the model and destroyed before it.
struct Window {
    Harness harness;
    std::unique_ptr<AppModel> model = harness.make();
    std::unique_ptr<ContentView> view;

    // Without factories the view fills its places with placeholders, which is enough for tests
    // that don't look at the table, panel or strip.
    explicit Window(const ViewFactories& factories = {})
    {
        view = std::make_unique<ContentView>(*model, factories, harness.settings);
        view->show();
    }
    ~Window()
    {
        // The reverse order of the fields would give the same result; spelling it out keeps the
        // view going first even if the fields are moved.
        view.reset();
        model.reset();
    }
};

TEST(ContentView, SwitchesBetweenDropZoneAndBrowserWithTheFolder)
{
    Window w;
    EXPECT_EQ(w.view->windowTitle(), QStringLiteral("Quillmere"));
    EXPECT_FALSE(w.view->showsBrowser());
    EXPECT_EQ(w.view->dropZone()->title(), QStringLiteral("Drop a folder of scans"));
    EXPECT_TRUE(w.view->dropZone()->detail().endsWith(
        QStringLiteral("Quillmere writes dated copies; your originals stay as they are.")));

    // The last part of the path serves as both window title and header name, and the three samples
    // give the count in the summary.
    const fs::path folder = makeSamples(w.harness.temp / "Summer 1992", 3);
    openAndWait(*w.model, folder);
    EXPECT_TRUE(w.view->showsBrowser());
    EXPECT_EQ(w.view->windowTitle(), QStringLiteral("Summer 1992"));
    EXPECT_EQ(w.view->folderHeader()->name(), QStringLiteral("Summer 1992"));
    EXPECT_EQ(w.view->folderHeader()->summary(), QStringLiteral("3 photos"));
    EXPECT_FALSE(w.view->folderHeader()->busyShown());

    w.model->closeFolder();
    EXPECT_FALSE(w.view->showsBrowser());
    EXPECT_EQ(w.view->windowTitle(), QStringLiteral("Quillmere"));
}

TEST(ContentView, BusyIndicatorShowsOnlyWhileReading)
{
    Window w;
    // Sets the flag directly, so the test needn't catch a real read halfway.
    AppModelTestAccess::setLoading(*w.model, true);
    EXPECT_TRUE(w.view->folderHeader()->busyShown());
    AppModelTestAccess::setLoading(*w.model, false);
    EXPECT_FALSE(w.view->folderHeader()->busyShown());
}

TEST(ContentView, SuppliedViewsTakeThePlaceholdersPlaces)
{
    AppModel* seen = nullptr;
    ViewFactories factories;
    // The factory receives the view's model and a parent for the new widget. Recording the model's
    // address shows that the view passes on its own model, not another one.
    factories.photoTable = [&](AppModel& model, QWidget* parent) {
        seen = &model;
        auto* table = new QLabel(QStringLiteral("table"), parent);
        table->setObjectName(QStringLiteral("realTable"));
        return table;
    };
    // Only photoTable is filled in. The other factories stay empty, which is allowed, and their
    // places keep the placeholders checked below.
    Window w(factories);
    EXPECT_EQ(seen, w.model.get());
    EXPECT_NE(w.view->findChild<QLabel*>(QStringLiteral("realTable")), nullptr);
    EXPECT_EQ(w.view->findChild<QLabel*>(QStringLiteral("photoTablePlaceholder")), nullptr);
    EXPECT_NE(w.view->findChild<QLabel*>(QStringLiteral("fixPanelPlaceholder")), nullptr);
    EXPECT_NE(w.view->findChild<QLabel*>(QStringLiteral("timelineStripPlaceholder")), nullptr);
}

TEST(ContentView, DropOpensTheFirstFolderOnly)
{
    Window w;
    const fs::path first = makeSamples(w.harness.temp / "first", 2);
    const fs::path second = makeSamples(w.harness.temp / "second", 1);
    QMimeData data;
    // The first folder wins and the rest are dropped without an error, even "third", which this
    // test never creates.
    data.setData(QStringLiteral("text/uri-list"), uriList({first, second, w.harness.temp / "third"}));
    ASSERT_TRUE(w.view->handleFolderDrop(data));
    // A true result above means only that the drop was taken. The folder must be set and loading
    // over before the summary can be relied on.
    ASSERT_TRUE(waitUntil([&] { return w.model->folder() == first && !w.model->loading(); }));
    EXPECT_EQ(w.view->folderHeader()->summary(), QStringLiteral("2 photos"));

    // A drop on an open folder replaces it.
    QMimeData again;
    again.setData(QStringLiteral("text/uri-list"), uriList({second}));
    ASSERT_TRUE(w.view->handleFolderDrop(again));
    ASSERT_TRUE(waitUntil([&] { return w.model->folder() == second && !w.model->loading(); }));
    EXPECT_EQ(w.view->windowTitle(), QStringLiteral("second"));
}

TEST(ContentView, DropOfAPhotoShowsTheModelsErrorAndNothingElse)
{
    Window w;
    const fs::path folder = makeSamples(w.harness.temp / "prints", 1);
    fs::path photo;
    // The folder holds one sample, so the loop ends with its path; with more entries the last one
    // visited would win, in no fixed order.
    for (const auto& entry : fs::directory_iterator(folder)) photo = entry.path();
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), uriList({photo}));
    // True although a photo can't be opened as a folder: the view accepts the list of files and
    // the refusal arrives through the model's error.
    ASSERT_TRUE(w.view->handleFolderDrop(data));
    ASSERT_TRUE(waitUntil([&] { return w.view->errorAlert() != nullptr; }));
    EXPECT_FALSE(w.model->folder());
    EXPECT_EQ(w.view->errorAlert()->text(), QStringLiteral("Something went wrong"));
    EXPECT_EQ(w.view->errorAlert()->informativeText().toStdString(), *w.model->error());
    EXPECT_FALSE(w.view->showsBrowser());

    // A missing path is ignored without an alert.
    w.view->errorAlert()->buttons().first()->click();
    // The click clears the model's error, while the box may be deleted later, so both are waited
    // for before the next drop.
    ASSERT_TRUE(waitUntil([&] { return !w.model->error() && !w.view->errorAlert(); }));
    QMimeData missing;
    missing.setData(QStringLiteral("text/uri-list"), uriList({w.harness.temp / "gone"}));
    ASSERT_TRUE(w.view->handleFolderDrop(missing));
    // Lets queued events run first; otherwise an error reported late would go unnoticed by the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.model->error());
    EXPECT_FALSE(w.model->folder());
}

TEST(ContentView, PlainTextNeitherHighlightsNorDrops)
{
    Window w;
    QMimeData text;
    // The text reads like a folder's path, but the data has no text/uri-list, and that is what
    // counts.
    text.setText(QStringLiteral("/tmp"));
    EXPECT_FALSE(w.view->handleFolderDrop(text));
    // The drag events are built and sent by hand, so no real drag is needed. Accepting the enter
    // event and showing the highlight go together, and leaving takes the highlight away.
    QDragEnterEvent enterText(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.view.get(), &enterText);
    EXPECT_FALSE(enterText.isAccepted());
    EXPECT_FALSE(w.view->dropHighlighted());

    QMimeData files;
    files.setData(QStringLiteral("text/uri-list"), uriList({w.harness.temp.path()}));
    QDragEnterEvent enterFiles(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.view.get(), &enterFiles);
    EXPECT_TRUE(enterFiles.isAccepted());
    EXPECT_TRUE(w.view->dropHighlighted());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(w.view.get(), &leave);
    EXPECT_FALSE(w.view->dropHighlighted());
}

TEST(ContentView, ErrorTextIsShownAsPlainTextAndClearedByOK)
{
    Window w;
    w.model->setError("<b>not bold</b> & <i>raw</i>");
    QMessageBox* alert = w.view->errorAlert();
    ASSERT_NE(alert, nullptr);
    // This is the object name Qt itself gives the label. QMessageBox has no accessor for it, so
    // the name is the way to check its text format.
    auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    // Error texts may contain "<" or "&", for instance from file names, and with plain text they
    // appear as they are instead of being read as markup.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>not bold</b> & <i>raw</i>"));
    QPushButton* ok = buttonTitled(alert, QStringLiteral("OK"));
    ASSERT_NE(ok, nullptr);
    ok->click();
    EXPECT_FALSE(w.model->error());
    ASSERT_TRUE(waitUntil([&] { return w.view->errorAlert() == nullptr; }));
}

TEST(ContentView, ConfirmationGuardsWritingIntoOriginals)
{
    Window w;
    const fs::path folder = makeSamples(w.harness.temp / "prints", 2);
    openAndWait(*w.model, folder);
    // preview plans for the selection, so one of the two photos is planned. Clearing the selection
    // afterwards keeps that plan, leaving one batch item.
    w.model->setSelection({w.model->photos().front().url});
    w.model->preview();
    w.model->setSelection({});
    ASSERT_EQ(w.model->batchItems().size(), 1u);
    w.model->setOutput(OutputMode::inPlace);
    w.model->requestWrite();
    QMessageBox* confirm = w.view->confirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Change 1 original photo?"));
    EXPECT_TRUE(confirm->informativeText().contains(QStringLiteral("Quillmere keeps an undo log")));

    // More planned changes while it is up retitle it.
    w.model->preview();
    EXPECT_EQ(confirm->text(), QStringLiteral("Change 2 original photos?"));

    // Cancel writes nothing and keeps the plan.
    buttonTitled(confirm, QStringLiteral("Cancel"))->click();
    EXPECT_FALSE(w.model->confirmInPlace());
    EXPECT_FALSE(w.model->running());
    EXPECT_EQ(w.model->batchItems().size(), 2u);
    // The old box has to be gone before the next request, so that confirmation() then returns the
    // new one.
    ASSERT_TRUE(waitUntil([&] { return w.view->confirmation() == nullptr; }));

    // Change Originals writes at once.
    w.model->requestWrite();
    confirm = w.view->confirmation();
    ASSERT_NE(confirm, nullptr);
    buttonTitled(confirm, QStringLiteral("Change Originals"))->click();
    EXPECT_FALSE(w.model->confirmInPlace());
    // Both conditions matter: a report must exist and the batch must have ended before its list of
    // written photos is compared with the two planned.
    ASSERT_TRUE(waitUntil([&] { return w.model->report().has_value() && !w.model->running(); }));
    EXPECT_EQ(w.model->report()->written.size(), 2u);
}

TEST(ContentView, SheetsShowOneAtATimeAndLowerTheirFlags)
{
    // Records each factory call. The comparison further down thus shows that each sheet was built
    // once, and in which order.
    std::vector<SheetKind> made;
    auto sheet = [&](SheetKind kind, const char* name) {
        // kind and name are copied because they end with the outer call, while made is captured by
        // reference because the test reads it later.
        return [&made, kind, name](AppModel&, QWidget* parent) {
            made.push_back(kind);
            auto* dialog = new QDialog(parent);
            dialog->setObjectName(QString::fromLatin1(name));
            return dialog;
        };
    };
    ViewFactories factories;
    factories.historySheet = sheet(SheetKind::history, "history");
    factories.importGuideSheet = sheet(SheetKind::importGuide, "guide");
    Window w(factories);

    // The guide's flag goes up first and its sheet still comes second, so the order of raising
    // does not decide.
    w.model->setShowImportGuide(true);
    w.model->setShowHistory(true);
    ASSERT_TRUE(waitUntil([&] { return w.view->currentSheet() != nullptr; }));
    // Both are raised: the history comes first, the guide waits its turn.
    EXPECT_EQ(w.view->currentSheetKind(), SheetKind::history);
    EXPECT_EQ(w.view->currentSheet()->objectName(), QStringLiteral("history"));
    // Rejecting the sheet lowers its own flag at once. The next sheet follows on its own, since
    // the guide's flag is still up.
    w.view->currentSheet()->reject();
    EXPECT_FALSE(w.model->showHistory());
    ASSERT_TRUE(waitUntil([&] { return w.view->currentSheetKind() == SheetKind::importGuide; }));
    EXPECT_TRUE(w.model->showImportGuide());

    // Lowering the flag elsewhere closes the sheet.
    w.model->setShowImportGuide(false);
    ASSERT_TRUE(waitUntil([&] { return w.view->currentSheet() == nullptr; }));
    EXPECT_EQ(made, (std::vector<SheetKind>{SheetKind::history, SheetKind::importGuide}));

    // A sheet without a view yet still opens (as a placeholder) and closes.
    w.model->setShowReport(true);
    ASSERT_TRUE(waitUntil([&] { return w.view->currentSheetKind() == SheetKind::report; }));
    EXPECT_EQ(w.view->currentSheet()->objectName(), QStringLiteral("placeholderSheet"));
    w.view->currentSheet()->reject();
    EXPECT_FALSE(w.model->showReport());
}

TEST(ContentView, ToolbarRaisesSheetsAndOpensTheFolderPanel)
{
    Window w;
    const auto& bar = w.view->toolbarActions();
    EXPECT_EQ(bar.openFolder->text(), QStringLiteral("Open Folder"));
    // The menu commands own these keys. Binding them here too would make them ambiguous in Qt, so
    // the toolbar only names them in its tooltips.
    EXPECT_TRUE(bar.openFolder->shortcut().isEmpty());
    EXPECT_TRUE(bar.undoHistory->shortcut().isEmpty());
    EXPECT_TRUE(bar.importGuide->shortcut().isEmpty());
    EXPECT_EQ(bar.openFolder->toolTip(), QStringLiteral("Open a folder of photos (Ctrl+O)"));
    // The help texts name the shortcuts as the menus show them.
    EXPECT_EQ(bar.undoHistory->toolTip(), QStringLiteral("Put an in-place batch back (Ctrl+Shift+Y)"));
    EXPECT_EQ(bar.importGuide->toolTip(),
              QStringLiteral("How to bring the dated photos into your photo manager (Ctrl+Shift+I)"));

    bar.undoHistory->trigger();
    EXPECT_TRUE(w.model->showHistory());
    bar.importGuide->trigger();
    EXPECT_TRUE(w.model->showImportGuide());

    const fs::path folder = makeSamples(w.harness.temp / "chosen", 1);
    // The harness's chooser takes its answer from this list instead of showing a dialog, and notes
    // each panel it was asked for. The answer must therefore be queued before the trigger.
    w.harness.chooser->answers.push_back(folder);
    bar.openFolder->trigger();
    ASSERT_EQ(w.harness.chooser->panels.size(), 1u);
    EXPECT_EQ(w.harness.chooser->panels.front().prompt, "Open Folder");
    EXPECT_EQ(w.model->folder(), folder);
}

TEST(ContentView, DropZoneButtonOpensTheFolderPanel)
{
    Window w;
    // No answer is queued, since the test only counts that a panel was asked for.
    w.view->dropZone()->button()->click();
    EXPECT_EQ(w.harness.chooser->panels.size(), 1u);
}

TEST(ContentView, FrameIsRememberedAndHasAMinimum)
{
    // Window is not used here because two views have to follow each other on the same model and
    // settings.
    Harness harness;
    auto model = harness.make();
    {
        ContentView view(*model, {}, harness.settings);
        // With nothing stored yet, this is the starting size. The size set below differs from it
        // and lies above the minimum, so neither can be mistaken for a restored one.
        EXPECT_EQ(view.size(), QSize(1280, 800));
        EXPECT_EQ(view.minimumSize(), QSize(1040, 640));
        view.show();
        view.resize(1100, 700);
        view.close();
    }
    // The first view is closed and destroyed by now, so the frame must have been stored on the
    // way. The second view can get 1100 by 700 only from these settings.
    ASSERT_TRUE(harness.settings->values.count(ContentView::frameKey));
    ContentView again(*model, {}, harness.settings);
    EXPECT_EQ(again.size(), QSize(1100, 700));
}

} // namespace
