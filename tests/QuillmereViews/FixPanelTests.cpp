// The fix panel's wiring: the panel follows the model and writes into it, the
// date edits work in the model's zone, the shift's amounts and reference
// photo, and the write section's states. A model with fakes (no files unless
// a test makes them).

#include "QuillmereApp/Views/DateWayControls.h"
#include "QuillmereApp/Views/FixPanel.h"
#include "QuillmereApp/Views/PanelWidgets.h"
#include "QuillmereApp/Views/WriteSection.h"

#include "ViewTestSupport.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/NameDates.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QToolButton>
#include <QtTest/QTest>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace qm::test {
namespace {

using views::FixPanel;
namespace Logic = views::FixPanelLogic;

// Exercises the link between the panel and the model in both directions: a click or typed text
// must change the model, and a change in the model must show in the widgets at once. Most tests
// put photos straight into the model through AppModelTestAccess, so no folder is read and nothing
// has to be waited for. The panel is shown where a test asks about visibility or clicks on a
// laid-out row, since a child of a hidden window never counts as visible. Controls are fetched
// again after each change of way, because the panel makes new ones. The batch test works on real
// files.
Photo dated(const std::string& name, std::optional<Instant> digitized = std::nullopt)
{
    Photo photo = photoAt(fs::path("/photos") / name);
    photo.digitized = digitized;
    return photo;
}

// Names and dates are all different: selection and pending plan are keyed by the file's path, and
// a shift needs a current date to start from.
std::vector<Photo> photos(int count)
{
    std::vector<Photo> list;
    for (int i = 0; i < count; ++i) list.push_back(dated("Scan " + std::to_string(i) + ".jpg", 1000.0 + i));
    return list;
}

// The result belongs to the way on screen; after a change of way it has to be fetched again.
template <class Controls>
Controls* controlsOf(const FixPanel& panel)
{
    auto* controls = qobject_cast<Controls*>(panel.kindControls());
    EXPECT_NE(controls, nullptr);
    return controls;
}

// Types the text into the field as the user would, replacing what it held.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    // Needed for an empty text, where no key follows that would replace the selected text.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Lays the widget out at the panel's width and shows it, so that clicks land.
void showAndWait(QWidget& widget)
{
    widget.resize(FixPanel::panelWidth, 900);
    widget.show();
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

// Clicks a radio button or check box on its indicator: the rest of its row
// takes no clicks.
void clickIndicator(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Zero seconds, since the date edits are filled to the minute. The parts must form a valid date,
// as the result is dereferenced unchecked.
Instant berlin(int year, int month, int day, int hour, int minute)
{
    return *Calendar::makeInstant({year, month, day, hour, minute, 0}, "Europe/Berlin");
}

// --- The panel -----------------------------------------------------------------------------

TEST(FixPanel, ApplyButtonAndHintFollowTheModel)
{
    Harness harness;
    auto model = harness.make();
    FixPanel panel(*model);
    // Text and enabled state can be read without showing the panel.
    EXPECT_EQ(panel.applyButton()->text(), QString("Apply to All 0"));
    EXPECT_FALSE(panel.applyButton()->isEnabled());

    // The panel follows the model's signal during this call, so the next line can check without
    // waiting.
    AppModelTestAccess::setPhotos(*model, photos(24));
    EXPECT_EQ(panel.applyButton()->text(), QString("Apply to All 24"));
    EXPECT_TRUE(panel.applyButton()->isEnabled());
    EXPECT_EQ(panel.selectionHint()->text(), QString("Select photos in the list to date one roll or envelope at a time."));

    model->setSelection({model->photos()[3].url});
    EXPECT_EQ(panel.applyButton()->text(), QString("Apply to 1 Selected"));
    EXPECT_EQ(panel.selectionHint()->text(), QString("Shift-click or Ctrl-click to change the selection."));

    // A running batch does not disable it.
    AppModelTestAccess::setRunning(*model, true);
    EXPECT_TRUE(panel.applyButton()->isEnabled());

    QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
    // Only the selected photo gets a plan; the other 23 stay out of the pending map.
    EXPECT_EQ(model->pending().size(), 1u);
    EXPECT_TRUE(model->pending().contains(model->photos()[3].url));
    // The flag was set by hand with no batch behind it, so it is put back before the model goes
    // away.
    AppModelTestAccess::setRunning(*model, false);
}

TEST(FixPanel, ThePickerSwitchesTheWayAndMakesItsControlsAfresh)
{
    Harness harness;
    auto model = harness.make();
    FixPanel panel(*model);
    // Clicks on the indicator use the button's height, which is right only after layout.
    showAndWait(panel);
    // The cast serves as the check: it gives null when the controls are of another way.
    ASSERT_NE(qobject_cast<views::ExactControls*>(panel.kindControls()), nullptr);
    EXPECT_EQ(panel.description()->text(), Logic::kindDescription(FixKind::exact));

    clickIndicator(panel.kindButton(FixKind::shift));
    EXPECT_EQ(model->kind(), FixKind::shift);
    EXPECT_NE(qobject_cast<views::ShiftControls*>(panel.kindControls()), nullptr);
    EXPECT_EQ(panel.description()->text(), Logic::kindDescription(FixKind::shift));

    // The menu (or anyone) changing the way swaps the controls too.
    model->setKind(FixKind::approximate);
    EXPECT_TRUE(panel.kindButton(FixKind::approximate)->isChecked());
    EXPECT_NE(qobject_cast<views::ApproximateControls*>(panel.kindControls()), nullptr);
    model->setKind(FixKind::fromName);
    EXPECT_NE(qobject_cast<views::NameControls*>(panel.kindControls()), nullptr);
    model->setKind(FixKind::range);
    EXPECT_NE(qobject_cast<views::RangeControls*>(panel.kindControls()), nullptr);
    // Nothing was planned by switching.
    EXPECT_TRUE(model->pending().empty());
}

TEST(FixPanel, TheApplyButtonNeedsAUsableWay)
{
    Harness harness;
    auto model = harness.make();
    AppModelTestAccess::setPhotos(*model, photos(3));
    FixPanel panel(*model);
    showAndWait(panel);

    model->setKind(FixKind::shift);
    // A new model starts with a shift of one hour, so the zero offset, which is not a usable way,
    // has to be set explicitly.
    model->setOffset({});
    EXPECT_FALSE(panel.applyButton()->isEnabled());
    auto* shift = controlsOf<views::ShiftControls>(panel);
    // The typed digit reaches the model at once, without Return or a change of focus.
    typeInto(shift->amountField(Logic::OffsetField::minutes)->lineEdit(), "5");
    EXPECT_EQ(model->offset().minutes, 5);
    EXPECT_TRUE(panel.applyButton()->isEnabled());

    model->setKind(FixKind::approximate);
    auto* approximate = controlsOf<views::ApproximateControls>(panel);
    EXPECT_FALSE(panel.applyButton()->isEnabled());
    // Text that gives no date leaves the way unusable, just as the empty field does.
    QTest::keyClicks(approximate->textField(), "whenever");
    EXPECT_FALSE(panel.applyButton()->isEnabled());
    typeInto(approximate->textField(), "1975");
    EXPECT_EQ(model->approxText(), "1975");
    EXPECT_TRUE(panel.applyButton()->isEnabled());
}

TEST(FixPanel, TextFieldsAndDateEditsLeaveFolderDropsToTheWindow)
{
    Harness harness;
    auto model = harness.make();
    AppModelTestAccess::setPhotos(*model, photos(2));
    FixPanel panel(*model);
    // The controls of a way exist only while it is chosen, so each way is switched to in turn.
    for (const FixKind kind : allFixKinds) {
        model->setKind(kind);
        SCOPED_TRACE(std::string(rawValue(kind)));
        // The search also finds the line edit that Qt places inside each date edit. Qt offers a
        // drag to the innermost widget that accepts drops, so one accepting field would keep a
        // folder from the window.
        for (QLineEdit* edit : panel.findChildren<QLineEdit*>()) EXPECT_FALSE(edit->acceptDrops());
        for (QDateTimeEdit* edit : panel.findChildren<QDateTimeEdit*>()) EXPECT_FALSE(edit->acceptDrops());
    }
}

// Turns the wheel one notch towards the user over the middle of `widget`.
void wheelDown(QWidget* widget)
{
    // An angle delta of 120 is one notch of a usual wheel, and a negative one turns towards the
    // user. The event goes through QApplication::sendEvent because that passes a wheel event the
    // widget ignores on to its parents, which is how the scroll area gets it.
    const QPointF local = QPointF(widget->rect().center());
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

TEST(FixPanel, TheWheelScrollsThePanelOverAFieldWithoutFocus)
{
    Harness harness;
    auto model = harness.make();
    AppModelTestAccess::setPhotos(*model, photos(2));
    model->setKind(FixKind::range);
    FixPanel panel(*model);
    // Much lower than the panel's contents, so that there is something to scroll.
    panel.resize(FixPanel::panelWidth, 260);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QScrollBar* bar = panel.scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the panel must be short enough to scroll";

    auto* range = controlsOf<views::RangeControls>(panel);
    for (QDateTimeEdit* edit : {range->startEdit(), range->endEdit()}) {
        // Strong focus leaves out focus by wheel, the default for spin boxes and date edits. With
        // the default, the first notch would give the field focus and the wheel would then change
        // the date.
        EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
        const Instant before = model->rangeStart();
        const QDateTime shown = edit->dateTime();
        const int scrolled = bar->value();
        wheelDown(edit);
        EXPECT_EQ(edit->dateTime(), shown) << "an unfocused field keeps its value";
        EXPECT_EQ(model->rangeStart(), before);
        EXPECT_GT(bar->value(), scrolled) << "the panel scrolls instead";
        // Back to the top, so that the second field has room to scroll as well.
        bar->setValue(0);
    }

    // A field with focus takes the wheel.
    panel.activateWindow();
    // Qt gives keyboard focus only inside the active window, so hasFocus() would be false before
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    range->startEdit()->setFocus();
    ASSERT_TRUE(range->startEdit()->hasFocus());
    const QDateTime shown = range->startEdit()->dateTime();
    wheelDown(range->startEdit());
    // Checks only that the value changed, as the amount depends on which section of the edit is
    // current.
    EXPECT_NE(range->startEdit()->dateTime(), shown);

    // The controls of a way chosen later are guarded too.
    model->setKind(FixKind::exact);
    // Guarding the fields once when the panel is made would not do, because this edit did not
    // exist then.
    EXPECT_EQ(controlsOf<views::ExactControls>(panel)->dateEdit()->focusPolicy(), Qt::StrongFocus);
}

// --- Date edits in the model's zone ---------------------------------------------------------

// Sets the process's zone for the life of the object.
class MachineZone {
public:
    // tzset makes the C library read the variable again; without it a changed TZ need not take
    // effect for local time functions.
    explicit MachineZone(const char* zone)
    {
        // The value is copied at once, because the pointer from getenv may stop being valid when
        // setenv changes the variable.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set before is removed again, not left empty, since an empty TZ has a
    // meaning of its own.
    ~MachineZone()
    {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // No value means that TZ was not set.
    std::optional<std::string> old_;
};

TEST(DateWayControls, DatesAreTheWallClockOfTheModelsZone)
{
    // The machine's zone is far from Berlin, so a conversion that used it by mistake would miss by
    // many hours. It is declared first so that it outlives the model and the panel.
    const MachineZone machine("Pacific/Auckland");
    Harness harness;
    auto model = harness.make();
    model->setZoneID("Europe/Berlin");
    model->setExactDate(berlin(1987, 6, 14, 12, 0));
    FixPanel panel(*model);
    auto* exact = controlsOf<views::ExactControls>(panel);
    // The edit shows Berlin's digits marked as UTC, which keeps Qt from applying the machine's
    // zone to them.
    EXPECT_EQ(exact->dateEdit()->dateTime(), QDateTime(QDate(1987, 6, 14), QTime(12, 0), Qt::UTC));

    // Typed as 15:30 in Berlin, it is 15:30 in Berlin.
    exact->dateEdit()->setDateTime(QDateTime(QDate(1990, 3, 2), QTime(15, 30), Qt::UTC));
    EXPECT_EQ(model->exactDate(), berlin(1990, 3, 2, 15, 30));

    // A wall-clock time that Berlin skips is read with the offset before the
    // change, and the edit shows the time the model then holds.
    exact->dateEdit()->setDateTime(QDateTime(QDate(1990, 3, 25), QTime(2, 30), Qt::UTC));
    // Before the change Berlin is one hour ahead of UTC, so 2:30 is 1:30 UTC. After the change it
    // is two hours ahead, and the same instant reads 3:30.
    EXPECT_EQ(model->exactDate(), berlin(1990, 3, 25, 3, 30));
    // The edit is set back from the model, so it does not go on showing a time that the zone
    // skips.
    EXPECT_EQ(exact->dateEdit()->time(), QTime(3, 30));

    // Another zone shows the same instant at its own wall clock.
    model->setExactDate(berlin(1987, 6, 14, 12, 0));
    model->setZoneID("America/New_York");
    // Noon in Berlin's summer time is 10:00 UTC, and New York is then four hours behind UTC: 6:00.
    EXPECT_EQ(exact->dateEdit()->dateTime(), QDateTime(QDate(1987, 6, 14), QTime(6, 0), Qt::UTC));

    // A zone name that names no zone gives the machine's zone, as the model does.
    model->setZoneID("Nowhere/Atlantis");
    // The expected time is worked out with the zone the model falls back to, so the check holds
    // whatever that zone is.
    const Calendar::DateParts shown = *Calendar::parts(model->exactDate(), model->zone());
    EXPECT_EQ(exact->dateEdit()->time(), QTime(shown.hour, shown.minute));
}

TEST(DateWayControls, RangeEditsAndTheSpacingNote)
{
    Harness harness;
    auto model = harness.make();
    // One photo has no gap to a neighbour, so there is no note at first.
    AppModelTestAccess::setPhotos(*model, photos(1));
    model->setRangeStart(berlin(1987, 6, 1, 12, 0));
    model->setRangeEnd(berlin(1987, 6, 3, 12, 0));
    model->setKind(FixKind::range);
    FixPanel panel(*model);
    showAndWait(panel);
    auto* range = controlsOf<views::RangeControls>(panel);
    EXPECT_FALSE(range->spacingNote()->isVisible());

    AppModelTestAccess::setPhotos(*model, photos(3));
    EXPECT_TRUE(range->spacingNote()->isVisible());
    // Two days over the two gaps between three photos.
    EXPECT_EQ(range->spacingNote()->text(), QString("3 photos, about 1 day apart, in file order."));

    range->endEdit()->setDateTime(QDateTime(QDate(1987, 6, 1), QTime(18, 0), Qt::UTC));
    EXPECT_EQ(model->rangeEnd(), berlin(1987, 6, 1, 18, 0));
    // From 12:00 to 18:00 are six hours, again over two gaps.
    EXPECT_EQ(range->spacingNote()->text(), QString("3 photos, about 3 hours apart, in file order."));
    range->startEdit()->setDateTime(QDateTime(QDate(1987, 6, 1), QTime(18, 30), Qt::UTC));
    // The start now lies after the end, 18:30 against 18:00. The note uses the distance either
    // way: 30 minutes over two gaps.
    EXPECT_EQ(range->spacingNote()->text(), QString("3 photos, about 15 minutes apart, in file order."));
}

// --- Shift ---------------------------------------------------------------------------------

TEST(ShiftControls, AmountsDirectionAndSummary)
{
    Harness harness;
    auto model = harness.make();
    model->setKind(FixKind::shift);
    FixPanel panel(*model);
    showAndWait(panel);
    auto* shift = controlsOf<views::ShiftControls>(panel);
    // One hour later is the offset a new model starts with.
    EXPECT_EQ(shift->summary()->text(), QString("+1 hour"));
    EXPECT_TRUE(shift->laterButton()->isChecked());

    QTest::mouseClick(shift->earlierButton(), Qt::LeftButton);
    EXPECT_TRUE(model->offset().earlier);
    // The direction is a flag of its own, so the hour keeps its amount and only the sign in the
    // summary changes.
    EXPECT_EQ(shift->summary()->text(), QString::fromUtf8("−1 hour"));

    // Beyond the stepper's range and negative amounts are kept as typed.
    auto* days = shift->amountField(Logic::OffsetField::days);
    typeInto(days->lineEdit(), "5000");
    EXPECT_EQ(model->offset().days, 5000);
    // 5000 lies above the stepper's top of 3650 days, so there is no step up, while a step down
    // takes one off what was typed.
    EXPECT_FALSE(days->upButton()->isEnabled());
    QTest::mouseClick(days->downButton(), Qt::LeftButton);
    EXPECT_EQ(model->offset().days, 4999);
    auto* hours = shift->amountField(Logic::OffsetField::hours);
    typeInto(hours->lineEdit(), "-3");
    // A negative amount is kept with its sign and not turned into the direction flag.
    EXPECT_EQ(model->offset().hours, -3);

    // The stepper moves within its range.
    auto* minutes = shift->amountField(Logic::OffsetField::minutes);
    QTest::mouseClick(minutes->upButton(), Qt::LeftButton);
    EXPECT_EQ(model->offset().minutes, 1);
    EXPECT_EQ(minutes->lineEdit()->text(), QString("1"));
    // Replaces the whole offset, so the days, the hours and the earlier direction from above are
    // cleared too and the summary shows minutes only.
    model->setOffset({0, 0, 0, 59, 0, false});
    EXPECT_EQ(minutes->lineEdit()->text(), QString("59"));
    // 59 is the top of the minutes stepper.
    EXPECT_FALSE(minutes->upButton()->isEnabled());
    EXPECT_EQ(shift->summary()->text(), QString("+59 minutes"));

    // A field left empty shows the amount the model keeps.
    minutes->lineEdit()->setFocus();
    typeInto(minutes->lineEdit(), "");
    // While the field has focus it may stay empty; the model keeps 59 because an empty text gives
    // no amount.
    EXPECT_EQ(minutes->lineEdit()->text(), QString());
    shift->amountField(Logic::OffsetField::seconds)->lineEdit()->setFocus();
    QFocusEvent focusOut(QEvent::FocusOut);
    // Sent by hand because Qt delivers focus events only in an active window, and this test
    // doesn't wait for activation.
    QApplication::sendEvent(minutes->lineEdit(), &focusOut);
    EXPECT_EQ(minutes->lineEdit()->text(), QString("59"));
    EXPECT_EQ(model->offset().minutes, 59);

    // Text that is no whole number, or too large for one, is refused as typed.
    typeInto(minutes->lineEdit(), "12x");
    // The letter is refused as its key arrives, and the digits typed before it stay.
    EXPECT_EQ(minutes->lineEdit()->text(), QString("12"));
    typeInto(minutes->lineEdit(), "99999999999999999999");
    // The text has twenty nines. Eighteen fit; a nineteenth would go past
    // 9,223,372,036,854,775,807, so the keys from there on are refused and the model keeps the
    // last amount that fitted.
    EXPECT_EQ(model->offset().minutes, 999999999999999999);
}

TEST(ShiftControls, UseThisDifferenceWorksOutTheOffsetFromTheReferencePhoto)
{
    Harness harness;
    auto model = harness.make();
    const Instant photoDate = berlin(1990, 5, 1, 10, 0);
    // The first photo has no date, so the reference must be the second one and not simply the
    // first target.
    AppModelTestAccess::setPhotos(
        *model, {dated("no date.jpg"), dated("known.jpg", photoDate), dated("later.jpg", photoDate + 60)});
    model->setKind(FixKind::shift);
    FixPanel panel(*model);
    showAndWait(panel);
    auto* shift = controlsOf<views::ShiftControls>(panel);
    ASSERT_TRUE(shift->workOutBlock()->isVisible());
    EXPECT_EQ(shift->referenceLabel()->text(),
              Logic::referenceText(model->photos()[1], model->mediumDateText(photoDate)));
    // The real date starts at the reference photo's own date, so pressing the button untouched
    // gives a zero offset and not some arbitrary shift.
    EXPECT_EQ(shift->realDate(), photoDate);

    // Pressed untouched: no change, and nothing to apply.
    QTest::mouseClick(shift->useDifferenceButton(), Qt::LeftButton);
    EXPECT_TRUE(model->offset().isZero());
    EXPECT_EQ(shift->summary()->text(), QString("No change"));
    EXPECT_FALSE(panel.applyButton()->isEnabled());

    // 2 hours 30 minutes before the photo's date.
    shift->realDateEdit()->setDateTime(QDateTime(QDate(1990, 5, 1), QTime(7, 30), Qt::UTC));
    QTest::mouseClick(shift->useDifferenceButton(), Qt::LeftButton);
    // From 10:00 back to 7:30. The amounts stay positive and the flag carries the direction.
    EXPECT_EQ(model->offset(), (DateOffset{0, 0, 2, 30, 0, true}));
    EXPECT_EQ(shift->summary()->text(), QString::fromUtf8("−2 hours 30 minutes"));

    // 20 years later: all in days, beyond the stepper, shown and kept.
    shift->realDateEdit()->setDateTime(QDateTime(QDate(2010, 5, 1), QTime(10, 0), Qt::UTC));
    QTest::mouseClick(shift->useDifferenceButton(), Qt::LeftButton);
    // 20 × 365 = 7300 days, plus the five leap days from 1992 to 2008.
    EXPECT_EQ(model->offset(), (DateOffset{0, 7305, 0, 0, 0, false}));
    // The field groups its digits, while the summary below writes the same number without a comma.
    EXPECT_EQ(shift->amountField(Logic::OffsetField::days)->lineEdit()->text(), QString("7,305"));
    EXPECT_EQ(shift->summary()->text(), QString("+7305 days"));

    // While the block stays on screen a new reference photo keeps the real date.
    model->setSelection({model->photos()[2].url});
    EXPECT_EQ(shift->realDate(), berlin(2010, 5, 1, 10, 0));
    // Gone and back: it starts again at the photo's date.
    model->setSelection({model->photos()[0].url});
    // The only target is now the photo without a date, so there is no reference and the block goes
    // away.
    EXPECT_FALSE(shift->workOutBlock()->isVisible());
    model->setSelection({model->photos()[2].url});
    EXPECT_TRUE(shift->workOutBlock()->isVisible());
    // The date typed earlier, in 2010, is dropped, because hiding the block ended that input.
    EXPECT_EQ(shift->realDate(), photoDate + 60);
}

TEST(ShiftControls, AnAmountTooLargeForTheCalendarIsRefusedWithoutACrash)
{
    Harness harness;
    auto model = harness.make();
    const Instant photoDate = berlin(1990, 5, 1, 10, 0);
    AppModelTestAccess::setPhotos(*model, {dated("known.jpg", photoDate)});
    model->setKind(FixKind::shift);
    FixPanel panel(*model);
    showAndWait(panel);
    auto* shift = controlsOf<views::ShiftControls>(panel);
    // The fields cover both calendar units and plain seconds.
    for (const Logic::OffsetField field : {Logic::OffsetField::years, Logic::OffsetField::days, Logic::OffsetField::seconds}) {
        // The two ends of the 64-bit range, where adding to a date or changing the sign overflows
        // most easily.
        for (const char* amount : {"9223372036854775807", "-9223372036854775808"}) {
            SCOPED_TRACE(Logic::offsetFieldName(field).toStdString() + " " + amount);
            // Starts from zero, so that a single field holds an extreme amount in each round.
            model->setOffset({});
            typeInto(shift->amountField(field)->lineEdit(), amount);
            // Makes sure the amount arrived in full; a field that had cut it short would make the
            // rest of the check pointless.
            ASSERT_EQ(Logic::offsetAmount(model->offset(), field), std::stoll(amount));
            QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
            // The calendar gives no date, and the photo keeps the one it has.
            ASSERT_TRUE(model->pending().at(model->photos()[0].url).planned());
            EXPECT_EQ(model->pending().at(model->photos()[0].url).planned()->date, photoDate);
        }
    }
    // The offset still holds the lowest 64-bit number, in seconds, from the last round. Going
    // earlier asks for its negative, which has no 64-bit form, so this case needs a check of its
    // own.
    QTest::mouseClick(shift->earlierButton(), Qt::LeftButton);
    QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
    EXPECT_EQ(model->pending().at(model->photos()[0].url).planned()->date, photoDate);
}

TEST(ShiftControls, NoTargetWithADateHidesTheWorkOutBlock)
{
    Harness harness;
    auto model = harness.make();
    // Neither photo has a date, so there is nothing to measure a difference from.
    AppModelTestAccess::setPhotos(*model, {dated("a.jpg"), dated("b.jpg")});
    model->setKind(FixKind::shift);
    FixPanel panel(*model);
    showAndWait(panel);
    EXPECT_FALSE(controlsOf<views::ShiftControls>(panel)->workOutBlock()->isVisible());
}

// --- Names and approximate ------------------------------------------------------------------

TEST(NameControls, CountToggleAndFolderLine)
{
    Harness harness;
    auto model = harness.make();
    Photo named = dated("1987-06-14.jpg");
    named.nameDate = NameDates::parse("1987-06-14");
    AppModelTestAccess::setPhotos(*model, {named, dated("scan.jpg")});
    model->setKind(FixKind::fromName);
    FixPanel panel(*model);
    showAndWait(panel);
    auto* names = controlsOf<views::NameControls>(panel);
    EXPECT_EQ(names->countLabel()->text(), QString("1 of 2 names have a date."));
    // Neither photo has a folder date, so the line is hidden rather than shown empty.
    EXPECT_FALSE(names->folderLabel()->isVisible());
    EXPECT_TRUE(names->folderToggle()->isChecked());
    // Toggled by a direct call, with no mouse position involved; the click on the text below
    // covers the mouse.
    names->folderToggle()->click();
    EXPECT_FALSE(model->useFolderName());
    // The toggle's text wraps in the narrow panel; a click on it toggles too.
    auto* text = names->findChild<views::WrappingCheckBox*>()->label();
    EXPECT_TRUE(text->wordWrap());
    // This turns the toggle on again after the call above turned it off, so the result shows that
    // the click did something.
    QTest::mouseClick(text, Qt::LeftButton);
    EXPECT_TRUE(model->useFolderName());

    Photo inFolder = dated("scan.jpg");
    inFolder.folderDate = NameDates::parse("Summer 1992");
    // The photo with the folder date comes first on purpose, as the folder line reads the first
    // photo only.
    AppModelTestAccess::setPhotos(*model, {inFolder, named});
    EXPECT_TRUE(names->folderLabel()->isVisible());
    EXPECT_EQ(names->folderLabel()->text(), QString("Folder: Summer 1992"));
    model->setSelection({named.url});
    // The count covers the targets, so with one photo selected the total falls from 2 to 1.
    EXPECT_EQ(names->countLabel()->text(), QString("1 of 1 names have a date."));
}

TEST(ApproximateControls, LivePreviewAndReturnApplies)
{
    Harness harness;
    auto model = harness.make();
    AppModelTestAccess::setPhotos(*model, photos(2));
    model->setKind(FixKind::approximate);
    FixPanel panel(*model);
    showAndWait(panel);
    auto* approximate = controlsOf<views::ApproximateControls>(panel);
    // An empty field is no mistake, so neither a date nor the hint appears yet.
    EXPECT_FALSE(approximate->dateRow()->isVisible());
    EXPECT_FALSE(approximate->hintLabel()->isVisible());
    EXPECT_EQ(approximate->textField()->placeholderText(), QString("1980s, Summer 1992, June 1987, 1975"));

    QTest::keyClicks(approximate->textField(), "   ");
    // Blanks count as text without a date, so the hint comes up although the field looks empty.
    EXPECT_TRUE(approximate->hintLabel()->isVisible());
    EXPECT_FALSE(approximate->dateRow()->isVisible());

    typeInto(approximate->textField(), "Summer 1992");
    EXPECT_FALSE(approximate->hintLabel()->isVisible());
    EXPECT_TRUE(approximate->dateRow()->isVisible());
    const DateGuess summer = *NameDates::parse("Summer 1992");
    // The expected text is put together with the model's own formatter, so the check does not
    // depend on how dates are written on the machine.
    EXPECT_EQ(approximate->dateLabel()->text(), QString::fromStdString(model->mediumDateText(summer.date("Europe/Berlin"))));
    EXPECT_EQ(approximate->noteLabel()->text(),
              QString::fromUtf8("Note written into the description and keywords: “Approximate date: Summer 1992”"));

    typeInto(approximate->textField(), "1987-06-14");
    EXPECT_EQ(approximate->noteLabel()->text(), QString("An exact day: no note needed."));

    QTest::keyClick(approximate->textField(), Qt::Key_Return);
    // Return does the apply button's work: both photos now have an entry in the plan.
    EXPECT_EQ(model->pending().size(), 2u);

    // Text set by someone else shows in the field.
    model->setApproxText("1980s");
    // A change from outside has to reach the field, or it would show text that differs from what
    // gets applied.
    EXPECT_EQ(approximate->textField()->text(), QString("1980s"));
}

TEST(StepNote, FollowsTheStep)
{
    Harness harness;
    auto model = harness.make();
    // The note needs only the model, so it is made here without a panel.
    views::StepNote note(*model);
    EXPECT_EQ(note.text(), QString("Photos that share a date are 5 seconds apart, in file order."));
    model->setStep(12.7);
    // The fraction of the step is dropped, so 12.7 reads as 12.
    EXPECT_EQ(note.text(), QString("Photos that share a date are 12 seconds apart, in file order."));
}

// --- Write section -------------------------------------------------------------------------

TEST(WriteSection, OutputFolderAndButtonTitle)
{
    Harness harness;
    auto model = harness.make();
    views::WriteSection section(*model);
    showAndWait(section);
    EXPECT_EQ(section.writeButton()->text(), QString("Nothing to Write Yet"));
    EXPECT_FALSE(section.writeButton()->isEnabled());
    EXPECT_TRUE(section.copiesButton()->isChecked());
    EXPECT_TRUE(section.copiesFolderRow()->isVisible());
    EXPECT_FALSE(section.undoLine()->isVisible());
    // With no folder open there is no place for copies yet, so the label is empty.
    EXPECT_EQ(section.copiesFolderLabel()->text(), QString());

    // The path need not exist: the name shown is the default copies folder inside the open one.
    AppModelTestAccess::setFolder(*model, fs::path("/photos"));
    EXPECT_EQ(section.copiesFolderLabel()->text(), QString("Dated copies"));
    const Photo photo = dated("a.jpg", 100);
    AppModelTestAccess::setPhotos(*model, {photo});
    // The plan is set directly, with a date other than the photo's 100, so there is one change to
    // write without going through a way.
    model->setPending({{photo.url, PlanOutcome::change(Planned{200, {}, {}, "x"})}});
    EXPECT_EQ(section.writeButton()->text(), QString("Write 1 Dated Copy"));
    EXPECT_TRUE(section.writeButton()->isEnabled());

    clickIndicator(section.originalsButton());
    EXPECT_EQ(model->output(), OutputMode::inPlace);
    EXPECT_EQ(section.writeButton()->text(), QString::fromUtf8("Write 1 Original…"));
    // The two outputs swap their rows: the folder for copies has no use for originals, and the
    // undo line appears in its place.
    EXPECT_FALSE(section.copiesFolderRow()->isVisible());
    EXPECT_TRUE(section.undoLine()->isVisible());

    // The write button asks the window to confirm an in-place batch.
    QTest::mouseClick(section.writeButton(), Qt::LeftButton);
    EXPECT_TRUE(model->confirmInPlace());
    // The click only raises the request to confirm; no original is written until the request is
    // answered.
    EXPECT_FALSE(model->running());

    // Choosing a copies folder goes through the model's chooser and switches
    // back to copies.
    const fs::path chosen = harness.temp / "A folder with a rather long name for dated copies";
    fs::create_directories(chosen);
    // The fake chooser hands out queued answers, so this must be in the queue before the button is
    // pressed.
    harness.chooser->answers.push_back(chosen);
    model->setOutput(OutputMode::copies);
    QTest::mouseClick(section.chooseButton(), Qt::LeftButton);
    EXPECT_EQ(model->copiesFolder(), chosen);
    // The label's text keeps the full name, however long it is.
    EXPECT_EQ(section.copiesFolderLabel()->text(), QString::fromStdString(chosen.filename().string()));
    // The chooser was asked exactly once.
    ASSERT_EQ(harness.chooser->panels.size(), 1u);
    EXPECT_EQ(harness.chooser->panels[0].prompt, "Choose");

    section.fileDatesToggle()->click();
    EXPECT_FALSE(model->setFileDates());
    // The other direction: the model changes and the check box has to follow.
    model->setSetFileDates(true);
    EXPECT_TRUE(section.fileDatesToggle()->isChecked());
}

TEST(WriteSection, StopWithoutATaskDoesNothing)
{
    Harness harness;
    auto model = harness.make();
    views::WriteSection section(*model);
    showAndWait(section);
    // Sets only the flag, so the section looks as it does during a batch although no task is there
    // to stop.
    AppModelTestAccess::setRunning(*model, true);
    EXPECT_TRUE(section.stopButton()->isVisible());
    EXPECT_FALSE(section.writeButton()->isVisible());
    QTest::mouseClick(section.stopButton(), Qt::LeftButton);
    // With no task to cancel, the press changes nothing; the flag does not drop just because Stop
    // was clicked.
    EXPECT_TRUE(model->running());
    AppModelTestAccess::setRunning(*model, false);
    EXPECT_TRUE(section.writeButton()->isVisible());
    EXPECT_FALSE(section.progressBlock()->isVisible());
}

TEST(WriteSection, ABatchShowsItsProgressAndStops)
{
    Harness harness;
    // Held after zero photos, so the first progress state stays on screen for the checks and
    // stopping leaves nothing written.
    auto batch = std::make_shared<BlockingBatch>(0);
    AppServices services = harness.services();
    // Must be in place before the model is made from these services.
    services.runBatch = BlockingBatch::runner(batch);
    auto model = harness.make(false, std::move(services));
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    openAndWait(*model, folder);
    views::WriteSection section(*model);
    showAndWait(section);
    // Plans the batch straight on the model, since there is no panel with an apply button here.
    model->preview();
    ASSERT_EQ(model->batchItems().size(), 3u);

    QTest::mouseClick(section.writeButton(), Qt::LeftButton);
    ASSERT_TRUE(model->running());
    EXPECT_TRUE(section.progressBlock()->isVisible());
    EXPECT_FALSE(section.writeButton()->isVisible());
    // Count, value and maximum are in place as soon as the batch starts, before a photo is done.
    EXPECT_EQ(section.progressBar()->format(), QString::fromUtf8("Writing 0 of 3…"));
    EXPECT_EQ(section.progressBar()->value(), 0);
    EXPECT_EQ(section.progressBar()->maximum(), 3);
    // The output stays changeable during a batch.
    EXPECT_TRUE(section.originalsButton()->isEnabled());
    EXPECT_TRUE(section.chooseButton()->isEnabled());

    // Waits until the batch is really being held, so that Stop meets a batch in progress and not
    // one that is still starting.
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));
    QTest::mouseClick(section.stopButton(), Qt::LeftButton);
    // Stopping is not immediate: the batch has to notice it and end before the model stops running
    // and has its report.
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    ASSERT_TRUE(model->report());
    EXPECT_TRUE(model->report()->cancelled);
    // Cancelled before the first photo, so the report lists no copies.
    EXPECT_TRUE(model->report()->written.empty());
    EXPECT_TRUE(section.writeButton()->isVisible());
}

} // namespace
} // namespace qm::test
