// Each way end to end through the panel: a sample folder opened in a real
// model, the inputs set in the panel's controls, the plan applied with the
// apply button, the copies written with the write button and read back with
// the core's reader. And a long batch stopped from the panel's Stop button.

#include "QuillmereApp/Views/DateWayControls.h"
#include "QuillmereApp/Views/FixPanel.h"
#include "QuillmereApp/Views/PanelWidgets.h"
#include "QuillmereApp/Views/WriteSection.h"

#include "ViewTestSupport.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/PhotoReader.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>

#include <cmath>
#include <fstream>
#include <sstream>

namespace qm::test {
namespace {

using views::FixPanel;
namespace Logic = views::FixPanelLogic;

// Drives the fix panel with simulated clicks and keys against a real model and real files on disk.
// PanelOnSamples builds the chain: a sample folder, a model opened on it, a panel shown on the
// model. A test picks a way, fills in that way's controls, presses apply and compares the pending
// plan with dates worked out here; writeCopiesAndCheck then writes the copies and reads them back.
// The order matters, because the controls belong to the way chosen last and writing needs a plan.
// The last test builds its own model so that it can put in a batch runner that pauses.
const ZoneId kZone = "Europe/Berlin";

// The result of makeInstant is dereferenced unchecked, so the parts passed in must form a real
// date and time.
Instant berlin(int year, int month, int day, int hour, int minute, int second = 0)
{
    return *Calendar::makeInstant({year, month, day, hour, minute, second}, kZone);
}

// The date edits hold bare wall-clock digits marked as UTC, and the panel reads those digits in
// the model's zone. Building the value in UTC keeps the machine's own zone and its clock changes
// out of it.
QDateTime wallClock(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// Goes through key events, so validators and edit signals run as they do for a user. The backspace
// empties the field even when the new text is empty and no further key follows.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Binary mode keeps the bytes as they are on disk, without newline translation. A file that can't
// be opened gives an empty string.
std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A model on a folder of the nineteen sample prints, and the panel on it.
struct PanelOnSamples {
    // Members are destroyed in reverse order, so the panel goes before the model it refers to, and
    // the harness with its temp folder goes last. Keep this order.
    Harness harness;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<FixPanel> panel;
    fs::path folder;

    // The folder name is a parameter because the name itself can carry a date, as "Summer 1992"
    // does. The folder is fully read before the panel is made, and the panel is exposed before a
    // test clicks in it. The check is an EXPECT because a fatal assertion can't be used in a
    // constructor.
    explicit PanelOnSamples(const std::string& folderName = "Envelope")
    {
        folder = makeSamples(harness.temp / folderName, 19);
        model = harness.make();
        openAndWait(*model, folder);
        panel = std::make_unique<FixPanel>(*model);
        panel->resize(FixPanel::panelWidth, 900);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    // Call this after pickWay and again after each change of way: a switch makes new controls, and
    // the cast gives null when the current ones are of another type.
    template <class Controls>
    Controls* controls()
    {
        auto* found = qobject_cast<Controls*>(panel->kindControls());
        EXPECT_NE(found, nullptr);
        return found;
    }

    // The click lands 6 pixels from the left edge, on the button's indicator, since the rest of
    // the row takes no clicks. The assertion on the model's kind shows that the click arrived.
    void pickWay(FixKind kind)
    {
        QRadioButton* button = panel->kindButton(kind);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        ASSERT_EQ(model->kind(), kind);
    }

    void apply()
    {
        ASSERT_TRUE(panel->applyButton()->isEnabled());
        QTest::mouseClick(panel->applyButton(), Qt::LeftButton);
    }

    // Names are looked up rather than positions assumed. A missing name records a failure and
    // gives index 0.
    std::size_t indexOf(const std::string& name) const
    {
        for (std::size_t i = 0; i < model->photos().size(); ++i)
            if (model->photos()[i].url.filename() == name) return i;
        ADD_FAILURE() << "no photo " << name;
        return 0;
    }

    // A pending entry can also stand for a skipped photo, which has no planned date; that records
    // a failure and gives 0. A photo with no entry at all makes at() throw.
    Instant planned(std::size_t photo) const
    {
        const PlanOutcome& outcome = model->pending().at(model->photos().at(photo).url);
        EXPECT_TRUE(outcome.planned()) << model->photos().at(photo).url;
        return outcome.planned() ? outcome.planned()->date : 0;
    }

    // Writes the planned changes into copies with the write button and checks
    // that every copy reads back with its planned date (to the second).
    void writeCopiesAndCheck()
    {
        // Copied before the click, because a finished batch clears the pending plan and the
        // expected dates would be gone.
        const std::vector<BatchItem> items = model->batchItems();
        ASSERT_FALSE(items.empty());
        QPushButton* write = panel->writeSection()->writeButton();
        ASSERT_TRUE(write->isEnabled());
        QTest::mouseClick(write, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !model->running() && model->report(); }));
        const BatchReport& report = *model->report();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(report.failures.empty()) << report.failures.front().name << ": " << report.failures.front().reason();
        // Fatal on a mismatch, because the loop below pairs each written file with the plan item
        // at the same index.
        ASSERT_EQ(report.written.size(), items.size());
        EXPECT_EQ(report.written.front().parent_path(), folder / "Dated copies");
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(report.written[i].string());
            const Photo copy = PhotoReader::read(report.written[i], kZone);
            ASSERT_FALSE(copy.problem) << *copy.problem;
            ASSERT_TRUE(copy.currentDate());
            EXPECT_EQ(std::floor(*copy.currentDate()), std::floor(items[i].planned.date));
        }
        EXPECT_TRUE(model->pending().empty());
        // The batch can leave the model loading, so the helper returns only once that has ended.
        ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    }
};

TEST(FixPanelEndToEnd, OneDate)
{
    PanelOnSamples fixture;
    // Reading the folder switched the way to the names, which carry dates.
    EXPECT_EQ(fixture.model->kind(), FixKind::fromName);
    fixture.pickWay(FixKind::exact);
    // Fetched after pickWay, since the controls from before the switch are not the ones on screen.
    auto* exact = fixture.controls<views::ExactControls>();
    exact->dateEdit()->setDateTime(wallClock(1987, 6, 14, 15, 30));
    fixture.apply();
    ASSERT_EQ(fixture.model->pending().size(), 19u);
    // Photos given the same date are spread by the step of 5 seconds in file order: photo 0 gets
    // 15:30:00 and photo 18 gets 15:31:30.
    for (std::size_t i = 0; i < 19; ++i) EXPECT_EQ(fixture.planned(i), berlin(1987, 6, 14, 15, 30) + 5.0 * i);
    fixture.writeCopiesAndCheck();
}

TEST(FixPanelEndToEnd, DateRangeOverTheSelection)
{
    PanelOnSamples fixture;
    fixture.pickWay(FixKind::range);
    auto* range = fixture.controls<views::RangeControls>();
    range->startEdit()->setDateTime(wallClock(1975, 1, 1, 12, 0));
    range->endEdit()->setDateTime(wallClock(1975, 1, 5, 12, 0));
    AppModel::Selection selection;
    for (std::size_t i = 0; i < 5; ++i) selection.insert(fixture.model->photos()[i].url);
    // The selection is set after the range, so both the button title and the spacing note have to
    // follow it from 19 targets down to 5.
    fixture.model->setSelection(selection);
    EXPECT_EQ(fixture.panel->applyButton()->text(), QString("Apply to 5 Selected"));
    // Five photos leave four gaps, and 1 to 5 January is four days, which gives one day per gap.
    EXPECT_EQ(range->spacingNote()->text(), QString("5 photos, about 1 day apart, in file order."));
    fixture.apply();
    ASSERT_EQ(fixture.model->pending().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(fixture.planned(i), berlin(1975, 1, 1 + static_cast<int>(i), 12, 0));
    fixture.writeCopiesAndCheck();
}

TEST(FixPanelEndToEnd, ShiftTypedAndWorkedOutFromAPhoto)
{
    PanelOnSamples fixture;
    fixture.pickWay(FixKind::shift);
    auto* shift = fixture.controls<views::ShiftControls>();
    QTest::mouseClick(shift->earlierButton(), Qt::LeftButton);
    // A new shift starts at one hour, so the hours are cleared first; otherwise the summary and
    // the dates would include that hour.
    typeInto(shift->amountField(Logic::OffsetField::hours)->lineEdit(), "0");
    typeInto(shift->amountField(Logic::OffsetField::years)->lineEdit(), "2");
    EXPECT_EQ(shift->summary()->text(), QString::fromUtf8("−2 years"));
    fixture.apply();
    for (std::size_t i = 0; i < 19; ++i) {
        const Instant scanned = *fixture.model->photos()[i].digitized;
        // The expected date comes from calendar arithmetic, not from a fixed number of seconds,
        // because two years can be 730 or 731 days long.
        EXPECT_EQ(fixture.planned(i), *Calendar::adding({.years = -2}, scanned, kZone));
    }

    // Worked out from the first photo: it was really taken on 10 January 1990
    // at 10:00 (winter time, like its scan date: days are calendar days).
    const Instant first = *fixture.model->photos()[0].currentDate();
    shift->realDateEdit()->setDateTime(wallClock(1990, 1, 10, 10, 0));
    QTest::mouseClick(shift->useDifferenceButton(), Qt::LeftButton);
    EXPECT_EQ(fixture.model->offset(), DateOffset::between(first, berlin(1990, 1, 10, 10, 0)));
    fixture.apply();
    // The second apply starts from the photo's current date and not from the plan of the first
    // one. If the shifts added up, this date would be two years too early.
    EXPECT_EQ(fixture.planned(0), berlin(1990, 1, 10, 10, 0));
    // One offset moves the whole batch, so the distance between two photos stays what it was.
    EXPECT_EQ(fixture.planned(1) - fixture.planned(0),
              *fixture.model->photos()[1].currentDate() - *fixture.model->photos()[0].currentDate());
    fixture.writeCopiesAndCheck();
}

TEST(FixPanelEndToEnd, FromNamesWithAndWithoutTheFolder)
{
    PanelOnSamples fixture("Summer 1992");
    fixture.pickWay(FixKind::fromName);
    auto* names = fixture.controls<views::NameControls>();
    EXPECT_EQ(names->countLabel()->text(), QString("6 of 19 names have a date."));
    EXPECT_EQ(names->folderLabel()->text(), QString("Folder: Summer 1992"));

    // Without the folder's name the twelve plain scans and the one named
    // without a date are skipped.
    QCheckBox* toggle = names->folderToggle();
    // Like the radio buttons, the check box is clicked on its indicator.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
    ASSERT_FALSE(fixture.model->useFolderName());
    fixture.apply();
    std::size_t changes = 0;
    // Skipped photos stay in the pending map without a planned date, so the size of the map would
    // not give the number of changes.
    for (const auto& [url, outcome] : fixture.model->pending()) changes += outcome.planned() ? 1 : 0;
    EXPECT_EQ(changes, 6u);
    // A name that gives only a day is dated at noon.
    EXPECT_EQ(fixture.planned(fixture.indexOf("IMG_19870614_0003.jpg")), berlin(1987, 6, 14, 12, 0));
    EXPECT_FALSE(fixture.model->pending().at(fixture.folder / "Scan 0001.jpg").planned());

    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
    fixture.apply();
    // The thirteen photos without a date of their own now take the folder's: 6 + 13 = 19.
    EXPECT_EQ(fixture.model->batchItems().size(), 19u);
    const std::size_t scan = fixture.indexOf("Scan 0001.jpg");
    // This scan gets the folder's date exactly, with no step added.
    EXPECT_EQ(fixture.planned(scan), fixture.model->photos()[scan].folderDate->date(kZone));
    fixture.writeCopiesAndCheck();
}

TEST(FixPanelEndToEnd, ApproximateTextSubmitted)
{
    PanelOnSamples fixture;
    fixture.pickWay(FixKind::approximate);
    auto* approximate = fixture.controls<views::ApproximateControls>();
    typeInto(approximate->textField(), "Summer 1992");
    // Return in the text field applies the plan, so the apply button is not pressed in this test.
    QTest::keyClick(approximate->textField(), Qt::Key_Return);
    ASSERT_EQ(fixture.model->pending().size(), 19u);
    // "Summer 1992" stands for 16 July at noon; the 5 second step is then added per photo, up to
    // 12:01:30 for the last.
    for (std::size_t i = 0; i < 19; ++i) EXPECT_EQ(fixture.planned(i), berlin(1992, 7, 16, 12, 0) + 5.0 * i);
    fixture.writeCopiesAndCheck();
}

// 200 small prints; the batch is held after its twentieth photo until it is
// resumed or stopped, and the Stop button is pressed when the panel's model
// reports that twentieth step.
TEST(FixPanelEndToEnd, StopButtonEndsALongBatchWithEveryOriginalIntact)
{
    Harness harness;
    const fs::path folder = harness.temp / "Long roll";
    fs::create_directories(folder);
    // One small image serves for the whole roll, which keeps writing 200 files cheap; the files
    // differ in name and date.
    const std::optional<Samples::Image> image = Samples::oldPhoto(7, Samples::Tone::eighties, 64, 48);
    ASSERT_TRUE(image);
    std::map<fs::path, std::string> originals;
    for (int i = 0; i < 200; ++i) {
        char name[32];
        // Zero padding makes the order by name the same as the order by number.
        std::snprintf(name, sizeof name, "Scan %03d.jpg", i + 1);
        const auto written = Samples::write(*image, folder / name, PhotoKind::jpeg, instantFromUnix(600'000'000) + i, "UTC");
        ASSERT_TRUE(written.has_value());
        // Taken before a batch runs, as the reference for the byte comparison at the end.
        originals[folder / name] = bytesOf(folder / name);
    }

    auto batch = std::make_shared<BlockingBatch>(20);
    AppServices services = harness.services();
    services.runBatch = BlockingBatch::runner(batch);
    // The paused runner has to be in the services before the model is made, since the model
    // receives them here.
    auto model = harness.make(false, std::move(services));
    openAndWait(*model, folder);
    ASSERT_EQ(model->photos().size(), 200u);
    FixPanel panel(*model);
    panel.resize(FixPanel::panelWidth, 900);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
    ASSERT_EQ(model->batchItems().size(), 200u);

    QPushButton* stop = panel.writeSection()->stopButton();
    bool pressed = false;
    // Connected before the write click so that the twentieth step can't be missed. Naming the
    // panel as context object ends the connection when the panel is destroyed.
    QObject::connect(model.get(), &AppModel::progressChanged, &panel, [&] {
        // Later progress signals must not press the button again; the flag is set before the
        // click, so signals raised during the click are covered too.
        if (pressed || model->progress().done < 20) return;
        pressed = true;
        ASSERT_TRUE(stop->isVisible());
        QTest::mouseClick(stop, Qt::LeftButton);
    });
    QTest::mouseClick(panel.writeSection()->writeButton(), Qt::LeftButton);
    ASSERT_TRUE(model->running());
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));

    EXPECT_TRUE(pressed);
    ASSERT_TRUE(model->report());
    const BatchReport& report = *model->report();
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.written.size(), 20u);
    // Only finished copies are in the copies folder.
    std::size_t copies = 0;
    // Counts each regular file whatever its name, so a half-written leftover would push the number
    // above 20.
    for (const auto& entry : fs::directory_iterator(folder / "Dated copies")) copies += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(copies, 20u);
    for (const auto& [file, bytes] : originals) ASSERT_EQ(bytesOf(file), bytes) << file;
    // The batch is over: the write button is back, offering the photos the
    // stopped batch never reached, whose plan stays.
    EXPECT_TRUE(panel.writeSection()->writeButton()->isVisible());
    // The remaining plan is compared only after the model has finished loading.
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    // 200 planned minus 20 written leaves 180, and the button title must show the same number.
    EXPECT_EQ(model->batchItems().size(), 200u - report.written.size());
    EXPECT_EQ(panel.writeSection()->writeButton()->text(),
              QString("Write %1 Dated Copies").arg(200u - report.written.size()));
}

} // namespace
} // namespace qm::test
