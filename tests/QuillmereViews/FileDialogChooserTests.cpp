// The folder dialog: its short title, the model's sentence as a label over
// the list, where it starts, and its texts in Spanish.

#include "QuillmereApp/Views/FileDialogChooser.h"

#include "tests/QuillmereApp/AppTestSupport.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

namespace {

using namespace qm;
using namespace qm::test;
using qm::views::FileDialogChooser;

// The panels the model asks for when a folder is opened and when a copies
// folder is chosen.
std::vector<FolderPanel> modelPanels()
{
    // Each call makes the harness's chooser note one panel, so index 0 comes from openFolder and
    // index 1 from chooseCopiesFolder; the tests rely on that order. The list is returned as a
    // copy, as the harness ends with this function.
    Harness harness;
    auto model = harness.make();
    model->openFolder();
    model->chooseCopiesFolder();
    return harness.chooser->panels;
}

TEST(FileDialogChooser, ShortTitleAndStartFolder)
{
    const std::vector<FolderPanel> panels = modelPanels();
    // Stops the test here on a wrong count, because panels[1] would otherwise read past the end.
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(FileDialogChooser::title(panels[0]), QStringLiteral("Open Folder"));
    EXPECT_EQ(FileDialogChooser::title(panels[1]), QStringLiteral("Choose Folder"));
    FolderPanel restore;
    // The prompt is the button's word and doesn't become the title: "Restore" still gives the
    // general "Choose Folder".
    restore.prompt = "Restore";
    EXPECT_EQ(FileDialogChooser::title(restore), QStringLiteral("Choose Folder"));

    const fs::path home = "/home/ana";
    // Each row gives the panel's own folder, the open folder and the expected start. The panel's
    // folder wins, then the open one, then home: in the last row both are given and /old/Envelope
    // is taken.
    const struct {
        std::optional<fs::path> panel, open;
        fs::path start;
    } cases[] = {
        {std::nullopt, std::nullopt, home},
        {std::nullopt, fs::path("/scans/Roll 1"), "/scans/Roll 1"},
        {fs::path("/old/Envelope"), fs::path("/scans/Roll 1"), "/old/Envelope"},
    };
    for (const auto& c : cases) {
        FolderPanel panel;
        panel.directory = c.panel;
        EXPECT_EQ(FileDialogChooser::startFolder(panel, c.open, home), c.start);
    }
}

TEST(FileDialogChooser, TheSentenceIsALabelAboveTheList)
{
    TempFolder temp;
    FolderPanel panel;
    panel.prompt = "Choose";
    panel.message = "Choose where the dated copies go. <b>Files</b> already there are never replaced.";
    QFileDialog dialog;
    FileDialogChooser::prepare(dialog, panel, temp.path());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Choose Folder"));
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Choose"));
    // Both sides are made canonical because a temporary folder may be reached through a symbolic
    // link, and the two spellings would then differ.
    EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(QFile::decodeName(temp.path().c_str())).canonicalPath());
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("folderPanelMessage"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromStdString(panel.message));
    // The message contains a <b> tag on purpose: it must show as typed.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->wordWrap());
    // The label sits in the grid of Qt's own file dialog; a native dialog offers no such layout.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    ASSERT_NE(grid, nullptr);
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
    // Row 0 across all columns puts the sentence above everything else at full width.
    EXPECT_EQ(row, 0);
    EXPECT_EQ(columns, grid->columnCount());
}

TEST(FileDialogChooser, TheModelsPanelsReadInSpanish)
{
    // Installing a translator doesn't hand over ownership, so the vector keeps each one alive
    // while the texts are made.
    std::vector<std::unique_ptr<QTranslator>> translators;
    QDirIterator files(QStringLiteral(":/i18n"), {QStringLiteral("*_es.qm")}, QDir::Files);
    while (files.hasNext()) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(files.next()) && QCoreApplication::installTranslator(translator.get()))
            translators.push_back(std::move(translator));
    }
    ASSERT_FALSE(translators.empty());
    // Asked for only after the translators are installed, since the model's texts are translated
    // when the panels are made.
    const std::vector<FolderPanel> panels = modelPanels();
    ASSERT_EQ(panels.size(), 2u);
    const struct {
        const char* title;
        const char* button;
    } expected[] = {{"Abrir carpeta", "Abrir carpeta"}, {"Elegir carpeta", "Elegir"}};
    // Follows the order of modelPanels. The second panel shows that title and button are separate
    // texts: "Elegir carpeta" over "Elegir".
    for (std::size_t i = 0; i < panels.size(); ++i) {
        QFileDialog dialog;
        FileDialogChooser::prepare(dialog, panels[i], "/");
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QString::fromUtf8(expected[i].button));
        const QString message = dialog.findChild<QLabel*>(QStringLiteral("folderPanelMessage"))->text();
        EXPECT_TRUE(message.startsWith(QStringLiteral("Elige"))) << message.toStdString();
    }
    // Puts later tests back to the untranslated texts. If an ASSERT ends the test early, the
    // QTranslator destructor does the same.
    for (auto& translator : translators) QCoreApplication::removeTranslator(translator.get());
}

} // namespace
