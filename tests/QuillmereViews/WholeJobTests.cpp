// The whole job through the real main window, its menus, its views and its
// sheets, on a folder of sample prints: open the folder by a drop, select
// photos, plan with each of the five ways and write copies, read the report,
// write into the originals after the confirmation, and put the batch back
// from the undo history. After each step the files are read with the core's
// reader.

#include "QuillmereApp/Views/AppCommands.h"
#include "QuillmereApp/Views/ContentView.h"
#include "QuillmereApp/Views/Sheets.h"
#include "QuillmereApp/Views/ViewFactories.h"
#include "QuillmereApp/Views/PhotoTable.h"

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/PhotoReader.h"

#include "ViewTestSupport.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <span>

namespace qm::test {
namespace {

using views::AppCommands;
using views::ContentView;
using views::SheetKind;

using testsupport::readText;

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

QPushButton* buttonTitled(QMessageBox* box, const QString& text)
{
    for (auto* button : box->buttons())
        if (button->text() == text) return qobject_cast<QPushButton*>(button);
    return nullptr;
}

struct WholeJob : ::testing::Test {
    Harness harness;
    std::unique_ptr<AppModel> model = harness.make(true);
    std::unique_ptr<ContentView> view;
    std::unique_ptr<AppCommands> commands;
    fs::path folder;

    void SetUp() override
    {
        view = std::make_unique<ContentView>(*model, views::applicationViews(), harness.settings);
        commands = std::make_unique<AppCommands>(*model, *view, [] {});
        view->show();
        folder = makeSamples(harness.temp / "Summer 1992", 6);
    }
    void TearDown() override
    {
        commands.reset();
        view.reset();
        model.reset();
    }

    // Waits for the report sheet of the batch that was started and closes it
    // with Done; gives the report's title line.
    QString closeReport()
    {
        EXPECT_TRUE(waitUntil([&] { return !model->running() && view->currentSheetKind() == SheetKind::report; }));
        QDialog* sheet = view->currentSheet();
        if (!sheet) return {};
        const QString title = sheet->findChild<QLabel*>("reportTitle")->text();
        sheet->findChild<QPushButton*>("done")->click();
        EXPECT_TRUE(waitUntil([&] { return !model->showReport() && !model->loading(); }));
        return title;
    }

    std::map<fs::path, Photo> readFolder() const
    {
        std::map<fs::path, Photo> photos;
        for (Photo& photo : PhotoReader::scan(folder, model->zoneID()).photos) photos[photo.url] = std::move(photo);
        return photos;
    }
};

TEST_F(WholeJob, OpenPlanWriteCopiesWriteOriginalsAndRestore)
{
    // Open by dropping the folder on the window.
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
    ASSERT_TRUE(view->handleFolderDrop(drop));
    ASSERT_TRUE(waitUntil([&] { return !model->loading() && model->photos().size() == 6; }));
    ASSERT_TRUE(view->showsBrowser());
    const auto before = readFolder();
    std::map<fs::path, std::string> originalBytes;
    for (const auto& [url, photo] : before) originalBytes[url] = readText(url);

    // Select three photos in the table.
    auto* table = view->findChild<views::PhotoTable*>();
    ASSERT_NE(table, nullptr);
    table->selectionModel()->select(QItemSelection(table->model()->index(0, 0), table->model()->index(2, 0)),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(model->selection().size(), 3u);
    EXPECT_EQ(commands->apply->text(), "Apply to Selected Photos");

    // Each of the five ways, chosen from the Dates menu, planned for the
    // selection and written into copies.
    model->setApproxText("Summer 1992");
    const fs::path copies = folder / "Dated copies";
    for (std::size_t way = 0; way < allFixKinds.size(); ++way) {
        SCOPED_TRACE(std::string(rawValue(allFixKinds[way])));
        commands->kinds[way]->trigger();
        ASSERT_EQ(model->kind(), allFixKinds[way]);
        ASSERT_TRUE(commands->apply->isEnabled());
        commands->apply->trigger();
        const std::vector<BatchItem> items = model->batchItems();
        ASSERT_EQ(items.size(), 3u);
        ASSERT_TRUE(commands->write->isEnabled());
        EXPECT_EQ(commands->write->text(), "Write Dated Copies");
        commands->write->trigger();
        EXPECT_EQ(closeReport(), "3 dated copies written");
        const BatchReport& report = *model->report();
        ASSERT_EQ(report.written.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(report.written[i].parent_path(), copies);
            const Photo copy = PhotoReader::read(report.written[i], model->zoneID());
            EXPECT_EQ(copy.taken, items[i].planned.date) << report.written[i];
            EXPECT_TRUE(ImageCheck::samePicture(items[i].photo.url, report.written[i], items[i].photo.kind));
        }
        // The originals are untouched by a copies batch.
        for (const auto& [url, bytes] : originalBytes) EXPECT_EQ(readText(url), bytes) << url;
    }

    // Into the originals, after the confirmation: one date for every photo.
    model->setSelection({});
    commands->kinds[0]->trigger();
    model->setExactDate(instantFromUnix(300'000'000));
    commands->apply->trigger();
    const std::vector<BatchItem> items = model->batchItems();
    ASSERT_EQ(items.size(), 6u);
    model->setOutput(OutputMode::inPlace);
    EXPECT_EQ(commands->write->text(), "Write Dates to Originals\u2026");
    commands->write->trigger();
    QMessageBox* confirm = view->confirmation();
    ASSERT_NE(confirm, nullptr);
    buttonTitled(confirm, "Change Originals")->click();
    EXPECT_EQ(closeReport(), "6 photos dated in place");
    for (const BatchItem& item : items) {
        const Photo written = PhotoReader::read(item.photo.url, model->zoneID());
        EXPECT_EQ(written.taken, item.planned.date) << item.photo.url;
    }
    ASSERT_EQ(model->history().size(), 1u);

    // Put back from the undo history.
    view->toolbarActions().undoHistory->trigger();
    ASSERT_TRUE(waitUntil([&] { return view->currentSheetKind() == SheetKind::history; }));
    QDialog* history = view->currentSheet();
    auto* restore = history->findChild<QPushButton*>("restore");
    ASSERT_NE(restore, nullptr);
    restore->click();
    ASSERT_TRUE(waitUntil([&] { return model->restoreMessage().has_value() && !model->restoring(); }));
    EXPECT_EQ(*model->restoreMessage(), "Put back 6 photos in \u201CSummer 1992\u201D as they were.");
    ASSERT_TRUE(waitUntil([&] { return history->findChild<QLabel*>("restoredLine") != nullptr; }));
    history->findChild<QPushButton*>("done")->click();
    ASSERT_TRUE(waitUntil([&] { return !model->showHistory() && !model->loading(); }));

    const auto after = readFolder();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [url, photo] : before) {
        SCOPED_TRACE(url.filename().string());
        const Photo& back = after.at(url);
        EXPECT_EQ(back.taken, photo.taken);
        EXPECT_EQ(back.digitized, photo.digitized);
        EXPECT_EQ(back.modified, photo.modified);
        const std::string now = readText(url);
        EXPECT_TRUE(ImageCheck::samePicture(bytesOf(originalBytes[url]), bytesOf(now), photo.kind));
    }
}

} // namespace
} // namespace qm::test
