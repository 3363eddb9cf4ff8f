// The report, undo-history and import-guide sheets: their texts as tables,
// and their wiring to a model made with fake platform services.

#include "QuillmereApp/Views/Sheets.h"
#include "QuillmereApp/Views/SheetsLogic.h"

#include "../QuillmereApp/AppTestSupport.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qm::test {
namespace {

using views::HistorySheet;
using views::ImportGuideSheet;
using views::ReportSheet;

BatchReport reportOf(std::size_t written, std::size_t failed, bool cancelled, Destination destination)
{
    BatchReport report;
    for (std::size_t i = 0; i < written; ++i) report.written.push_back("/photos/p" + std::to_string(i) + ".jpg");
    for (std::size_t i = 0; i < failed; ++i) {
        const std::string name = "f" + std::to_string(i) + ".jpg";
        report.failures.push_back({"/photos/" + name, name, Refusal::text("why")});
    }
    report.cancelled = cancelled;
    report.destination = destination;
    return report;
}

TEST(SheetTexts, ReportTitleIconAndRevealButton)
{
    const auto copies = Destination::copies("/photos/Dated copies");
    const auto inPlace = Destination::inPlace();
    struct Row {
        std::size_t written, failed;
        bool cancelled;
        Destination destination;
        const char* title;
        const char* symbol;
        const char* reveal;
    };
    // A cancelled batch is titled "Stopped after" whatever its destination. The number is the
    // count of written photos, so 3 written and 1 failed reads "3 photos", and zero takes the
    // plural. Failures bring the warning symbol; a stop without failures keeps the check mark.
    const Row rows[] = {
        {1, 0, false, copies, "1 dated copy written", "checkmark.circle.fill", "Show Copies in File Manager"},
        {3, 0, false, copies, "3 dated copies written", "checkmark.circle.fill", "Show Copies in File Manager"},
        {0, 2, false, copies, "0 dated copies written", "exclamationmark.triangle.fill", "Show Copies in File Manager"},
        {3, 1, false, inPlace, "3 photos dated in place", "exclamationmark.triangle.fill", "Show in File Manager"},
        {1, 0, false, inPlace, "1 photo dated in place", "checkmark.circle.fill", "Show in File Manager"},
        {1, 0, true, inPlace, "Stopped after 1 photo", "checkmark.circle.fill", "Show in File Manager"},
        {0, 0, true, copies, "Stopped after 0 photos", "checkmark.circle.fill", "Show Copies in File Manager"},
        {0, 4, false, inPlace, "0 photos dated in place", "exclamationmark.triangle.fill", "Show in File Manager"},
    };
    for (const Row& row : rows) {
        const auto report = reportOf(row.written, row.failed, row.cancelled, row.destination);
        SCOPED_TRACE(row.title);
        EXPECT_EQ(views::reportTitle(report), QString::fromUtf8(row.title));
        EXPECT_STREQ(views::reportSymbol(report), row.symbol);
        EXPECT_STREQ(views::revealButtonKey(report.destination), row.reveal);
    }
}

TEST(SheetTexts, ReportDetailDependsOnTheDestinationAlone)
{
    // Both passes expect identical texts although the flag differs, so a stopped batch gets no
    // wording of its own here. The quoted name is the last part of the destination path.
    for (bool cancelled : {false, true}) {
        EXPECT_EQ(views::reportDetail(reportOf(1, 1, cancelled, Destination::copies("/photos/Dated copies"))),
                  QString::fromUtf8("In \u201CDated copies\u201D. The originals weren\u2019t changed. Every picture was "
                                    "checked: the image data is byte-for-byte the original\u2019s."));
        EXPECT_EQ(views::reportDetail(reportOf(0, 3, cancelled, Destination::inPlace())),
                  QString::fromUtf8("Every picture was checked: the image data is byte-for-byte the original\u2019s. "
                                    "Undo History can put this batch back."));
    }
}

TEST(SheetTexts, PluralEndingAndHistoryDate)
{
    EXPECT_EQ(views::pluralEnding(1), "");
    EXPECT_EQ(views::pluralEnding(0), "s");
    EXPECT_EQ(views::pluralEnding(2), "s");
    // A date in the user's locale (en_US in the tests) with its year.
    EXPECT_NE(views::historyDateText(instantFromUnix(600'000'000)).find("1989"), std::string::npos);
}

// Collects the texts of labels that aren't hidden relative to the given widget. isVisibleTo
// ignores whether the ancestors above that widget are shown, and a label scrolled out of sight
// still counts.
QStringList labelTexts(QWidget& widget)
{
    QStringList texts;
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

TEST(ReportSheetWiring, ShowsFailuresAsTypedAndRevealsTheResults)
{
    Harness harness;
    auto model = harness.make();
    BatchReport report = reportOf(2, 0, false, Destination::copies("/photos/Dated copies"));
    // Markup goes into both the name and the reason, so that rich text in either would show up as
    // a changed label. Thirty entries are far more than fit in the height allowed for the list.
    for (int i = 0; i < 30; ++i) report.failures.push_back({"/photos/<b>x</b>.jpg", "<b>x</b>.jpg", Refusal::text("it is <i>odd</i> " + std::to_string(i))});
    AppModelTestAccess::setReport(*model, report);
    // Raised by hand so that the Done button has something to lower; the check after the click
    // would otherwise prove nothing.
    model->setShowReport(true);

    ReportSheet sheet(*model);
    sheet.show();
    QCoreApplication::processEvents();
    auto* box = sheet.findChild<QGroupBox*>("notWritten");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), "Not written");
    // Every failure is listed, as typed, and the list scrolls beyond 90 points.
    const QStringList texts = labelTexts(*box);
    EXPECT_EQ(texts.size(), 30);
    EXPECT_TRUE(texts.contains("<b>x</b>.jpg: it is <i>odd</i> 29"));
    // The texts alone can't show this: a label returns its text with the tags whether or not it
    // renders them, so the format has to be checked too.
    for (auto* label : box->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_LE(box->findChild<QScrollArea*>()->maximumHeight(), 90);

    sheet.findChild<QPushButton*>("reveal")->click();
    // Two copies were written, but only the first path is handed to the file manager.
    EXPECT_EQ(harness.workspace->revealed, std::vector<fs::path>{"/photos/p0.jpg"});
    // The harness starts without a photo manager, so this button is disabled and click() does
    // nothing. The sheet has to stay open.
    sheet.findChild<QPushButton*>("openPhotoManager")->click();
    EXPECT_TRUE(sheet.isVisible());

    // The sheet follows the model's report live.
    AppModelTestAccess::setReport(*model, reportOf(1, 0, false, Destination::inPlace()));
    QCoreApplication::processEvents();
    // The widgets are looked up again by name after the change, so the test holds whether the
    // sheet updates its widgets or replaces them.
    EXPECT_EQ(sheet.findChild<QLabel*>("reportTitle")->text(), "1 photo dated in place");
    EXPECT_EQ(sheet.findChild<QPushButton*>("reveal")->text(), "Show in File Manager");

    auto* done = sheet.findChild<QPushButton*>("done");
    EXPECT_TRUE(done->isDefault());
    done->click();
    EXPECT_FALSE(model->showReport());
    EXPECT_FALSE(sheet.isVisible());
}

TEST(ReportSheetWiring, PhotoManagerButtonAndAFileManagerThatCannotBeOpened)
{
    Harness harness;
    auto model = harness.make();
    AppModelTestAccess::setReport(*model, reportOf(2, 0, false, Destination::copies("/photos/Dated copies")));
    {
        ReportSheet sheet(*model);
        EXPECT_FALSE(sheet.findChild<QPushButton*>("openPhotoManager")->isEnabled());
        auto* none = sheet.findChild<QLabel*>("noPhotoManager");
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(none->text(), "No photo manager is installed. Shotwell, digiKam, gThumb and darktable can import "
                                "these photos.");

        // Without a file manager the reveal is said to have failed.
        harness.workspace->noFileManager = true;
        sheet.findChild<QPushButton*>("reveal")->click();
        ASSERT_TRUE(model->error().has_value());
        // The folder named is /photos, where the written file p0.jpg lies, and not the destination
        // /photos/Dated copies.
        EXPECT_EQ(*model->error(),
                  "No file manager could be opened to show them. They are in \u201C/photos\u201D.");
    }
    harness.workspace->applications["org.gnome.Shotwell"] = "/apps/shotwell.desktop";
    // A new sheet is built after the application is added, so nothing here requires an open sheet
    // to notice one that appears later.
    ReportSheet sheet(*model);
    EXPECT_EQ(sheet.findChild<QLabel*>("noPhotoManager"), nullptr);
    auto* open = sheet.findChild<QPushButton*>("openPhotoManager");
    ASSERT_TRUE(open->isEnabled());
    open->click();
    EXPECT_EQ(harness.workspace->opened, std::vector<fs::path>{"/apps/shotwell.desktop"});
}

// Makes a log with the given number of default entries. That is enough for the sheet's count line,
// but the entries describe no real photos, so such a log can't be used to test an actual restore.
UndoLog logNamed(const std::string& folderName, std::size_t entries)
{
    UndoLog log = UndoLog::make(folderName, "/photos/" + folderName, "UTC");
    log.entries.resize(entries);
    return log;
}

TEST(HistorySheetWiring, ListsBatchesRestoresAndForgets)
{
    Harness harness;
    auto model = harness.make();
    // Built while the history is still empty, so the rows checked further down can only come from
    // the sheet following the model.
    HistorySheet sheet(*model);
    sheet.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.findChild<QWidget*>("historyEmpty")->isVisible());
    EXPECT_FALSE(sheet.findChild<QWidget*>("historyList")->isVisible());

    UndoLog one = logNamed("<b>Roll 1</b>", 1);
    UndoLog three = logNamed("Roll 2", 3);
    // A restore time is what gives a row its "Put back" line; the other log has none, and its row
    // must lack the label altogether.
    three.restored = instantFromUnix(700'000'000);
    AppModelTestAccess::setHistory(*model, {heldInMemory(one), heldInMemory(three)});
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet.findChild<QWidget*>("historyEmpty")->isVisible());
    // The rows stand in the order of the history, so index 0 is the log with one entry and index 1
    // the one with three. The checks below depend on that.
    auto rows = sheet.findChildren<QWidget*>("historyRow");
    ASSERT_EQ(rows.size(), 2);
    const QStringList first = labelTexts(*rows[0]);
    EXPECT_TRUE(first.contains("<b>Roll 1</b>"));
    EXPECT_TRUE(rows[0]->findChild<QLabel*>("countLine")->text().startsWith("1 photo \u00B7 "));
    EXPECT_EQ(rows[0]->findChild<QLabel*>("restoredLine"), nullptr);
    EXPECT_TRUE(rows[1]->findChild<QLabel*>("countLine")->text().startsWith("3 photos \u00B7 "));
    EXPECT_TRUE(rows[1]->findChild<QLabel*>("restoredLine")->text().startsWith("Put back "));
    EXPECT_EQ(rows[0]->findChild<QToolButton*>("forget")->accessibleName(), "Forget <b>Roll 1</b>");

    // While the second log is restored: its row shows progress, every other
    // Restore is disabled, Forget still works.
    AppModelTestAccess::setRestoring(*model, three.id);
    QCoreApplication::processEvents();
    // The old row pointers may be stale after the model has changed, so the rows are fetched again
    // before use.
    rows = sheet.findChildren<QWidget*>("historyRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_NE(rows[1]->findChild<QProgressBar*>("restoreProgress"), nullptr);
    // The progress bar takes the place of the button, which must be gone and not just disabled.
    EXPECT_EQ(rows[1]->findChild<QPushButton*>("restore"), nullptr);
    EXPECT_FALSE(rows[0]->findChild<QPushButton*>("restore")->isEnabled());
    rows[0]->findChild<QToolButton*>("forget")->click();
    // The history is polled because the removal need not be complete when the click returns.
    ASSERT_TRUE(waitUntil([&] { return model->history().size() == 1; }));
    // What remains is the log marked as being restored, so forgetting the other row didn't disturb
    // it.
    EXPECT_EQ(model->history().front().id, three.id);

    AppModelTestAccess::setRestoring(*model, std::nullopt);
    // No restore has run in this test; the message is set directly, just to see that the sheet
    // shows it and that Done clears it along with the flag.
    model->setRestoreMessage("Put back 3 photos in \u201CRoll 2\u201D as they were.");
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.findChild<QLabel*>("restoreMessage")->isVisible());
    model->setShowHistory(true);
    sheet.findChild<QPushButton*>("done")->click();
    EXPECT_FALSE(model->restoreMessage().has_value());
    EXPECT_FALSE(model->showHistory());
}

TEST(HistorySheetWiring, RestoreAsksTheModelForTheRowsLog)
{
    Harness harness;
    auto model = harness.make();
    // A log whose folder cannot be found: the model asks for it with a panel,
    // which the fake cancels, so nothing else happens.
    UndoLog log = logNamed("Gone", 2);
    log.folderPath = (harness.temp / "missing").string();
    AppModelTestAccess::setHistory(*model, {heldInMemory(log)});
    HistorySheet sheet(*model);
    sheet.show();
    QCoreApplication::processEvents();
    sheet.findChild<QPushButton*>("restore")->click();
    // Waits for the panel to be recorded, since the model may ask for it only after the click has
    // returned. The prompt then tells that the request came from a restore.
    ASSERT_TRUE(waitUntil([&] { return !harness.chooser->panels.empty(); }));
    EXPECT_EQ(harness.chooser->panels.front().prompt, "Restore");
}

TEST(SheetLayout, EachSheetKeepsItsWidthAndShowsItsTextsWhole)
{
    Harness harness;
    auto model = harness.make();
    AppModelTestAccess::setReport(*model, reportOf(2, 2, false, Destination::copies("/photos/Dated copies")));
    AppModelTestAccess::setHistory(*model, {heldInMemory(logNamed("Roll 1", 1))});
    const struct {
        const char* name;
        int width;
        // A factory rather than a finished sheet, so that each dialog is built in its own pass of
        // the loop and destroyed at its end, with no other sheet open beside it.
        std::function<std::unique_ptr<QDialog>()> make;
    } cases[] = {
        {"report", 580, [&] { return std::make_unique<ReportSheet>(*model); }},
        {"history", 560, [&] { return std::make_unique<HistorySheet>(*model); }},
        {"import guide", 520, [&] { return std::make_unique<ImportGuideSheet>(*model); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = c.make();
        sheet->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->width(), c.width);
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            // Only labels that wrap can lose lines by being too low, and hidden or empty ones have
            // no text to cut.
            if (!label->wordWrap() || !label->isVisible() || label->text().isEmpty()) continue;
            // heightForWidth gives the height the wrapped text needs at the label's present width;
            // a smaller height would cut off its last lines.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            // A squeezed label could pass the height check by wrapping into a tall, narrow column,
            // so a least width is required as well.
            EXPECT_GE(label->width(), 200) << label->text().toStdString();
        }
    }
}

TEST(ImportGuideWiring, StepsAndThePhotoManagerButton)
{
    Harness harness;
    auto model = harness.make();
    {
        ImportGuideSheet sheet(*model);
        auto steps = sheet.findChildren<QWidget*>("step");
        ASSERT_EQ(steps.size(), 3);
        // The spoken names count from one while the array counts from zero: i = 0 expects "Step
        // 1." followed by importSteps[0].
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(steps[i]->accessibleName(),
                      QString("Step %1. %2").arg(i + 1).arg(QString::fromUtf8(views::importSteps[i])));
        EXPECT_FALSE(sheet.findChild<QPushButton*>("openPhotoManager")->isEnabled());
        EXPECT_NE(sheet.findChild<QLabel*>("noPhotoManager"), nullptr);
    }
    harness.workspace->applications["org.gnome.gThumb"] = "/apps/gthumb.desktop";
    ImportGuideSheet sheet(*model);
    model->setShowImportGuide(true);
    sheet.show();
    EXPECT_EQ(sheet.findChild<QLabel*>("noPhotoManager"), nullptr);
    auto* open = sheet.findChild<QPushButton*>("openPhotoManager");
    ASSERT_TRUE(open->isEnabled());
    open->click();
    EXPECT_EQ(harness.workspace->opened, std::vector<fs::path>{"/apps/gthumb.desktop"});
    // Opening the photo manager leaves the guide on screen, so that its steps can still be read;
    // only Done closes it and lowers the flag.
    EXPECT_TRUE(sheet.isVisible());
    sheet.findChild<QPushButton*>("done")->click();
    EXPECT_FALSE(model->showImportGuide());
}

} // namespace
} // namespace qm::test

#include "QuillmereApp/Views/MoreApps.h"

namespace qm::test {
namespace {

// Shows the window, closes it and shows it again. The pointer must stay the same, so closing may
// hide the window but must not delete it; otherwise the later checks would use a dead object.
TEST(MoreAppsWindow, OneWindowOfFixedSizeThatNeverListsThisApp)
{
    views::showMoreAppsWindow();
    QWidget* window = views::moreAppsWindowForTesting();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(440, 400));
    EXPECT_EQ(window->windowTitle(), "More Apps");
    // One size: a title and a close button, no minimise or maximise.
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // The mask covers both buttons at once, so either flag being set fails the check.
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    for (auto* row : window->findChildren<QWidget*>("moreAppsRow"))
        EXPECT_FALSE(row->accessibleName().contains("Quillmere"));
    // The loop above passes when there are no rows at all, so this makes sure that it had
    // something to look at.
    EXPECT_FALSE(window->findChildren<QWidget*>("moreAppsRow").isEmpty());
    EXPECT_NE(window->findChild<QWidget*>("seeAllRow"), nullptr);
    window->close();
    views::showMoreAppsWindow();
    EXPECT_EQ(views::moreAppsWindowForTesting(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(views::moreAppsConfiguration().allowsNetwork);
    // The window is kept between calls and outlives this test, so it is closed again and doesn't
    // stay on screen for those that follow.
    window->close();
}

} // namespace
} // namespace qm::test
