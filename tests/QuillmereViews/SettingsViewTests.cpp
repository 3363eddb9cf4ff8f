/*
 * Drives the settings view against a model built by the test harness and checks both directions of
 * the binding. A click or an emitted signal must reach the model, and a model setter must move the
 * widget. Three of the tests pass in a zone list made for a named system zone, so their entries
 * don't depend on the machine; the last one checks the list made for the process itself.
 */
#include "QuillmereApp/Views/SettingsView.h"
#include "QuillmereApp/Views/ViewRules.h"

#include "tests/QuillmereApp/AppTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>

namespace {

using namespace qm;
using namespace qm::test;
using namespace qm::views;

std::vector<std::string> zonesWith(const std::string& system)
{
    return timeZoneChoices(system);
}

TEST(SettingsView, ZonePickerListsTheZonesAndWritesTheModel)
{
    Harness harness;
    auto model = harness.make();
    model->setZoneID("Europe/Paris");
    SettingsView view(*model, harness.settings, zonesWith("Europe/Paris"));
    QComboBox* zones = view.zonePicker();
    ASSERT_EQ(zones->count(), 30);
    EXPECT_EQ(zones->itemText(0), QStringLiteral("Europe/Paris"));
    EXPECT_EQ(zones->currentIndex(), 0);
    const int newYork = zones->findData(QStringLiteral("America/New_York"));
    ASSERT_GE(newYork, 0);
    EXPECT_EQ(zones->itemText(newYork), QStringLiteral("America/New York"));

    // Emitting activated doesn't move a combo box by itself, so the index checked below can only
    // have changed because the view followed the model.
    zones->activated(newYork);
    EXPECT_EQ(model->zoneID(), "America/New_York");
    EXPECT_EQ(zones->currentIndex(), newYork);

    // A zone that is not listed selects nothing and stays as it is.
    model->setZoneID("Europe/Lisbon");
    EXPECT_EQ(zones->currentIndex(), -1);
    EXPECT_EQ(model->zoneID(), "Europe/Lisbon");
}

TEST(SettingsView, TogglesAndStepBindToTheModel)
{
    Harness harness;
    auto model = harness.make();
    SettingsView view(*model, harness.settings, zonesWith("UTC"));
    EXPECT_TRUE(view.writeOffsetToggle()->isChecked());
    view.writeOffsetToggle()->click();
    EXPECT_FALSE(model->writeOffset());
    view.fileDatesToggle()->click();
    EXPECT_FALSE(model->setFileDates());
    model->setSetFileDates(true);
    EXPECT_TRUE(view.fileDatesToggle()->isChecked());

    QComboBox* step = view.stepPicker();
    ASSERT_EQ(step->count(), 3);
    EXPECT_EQ(step->itemText(2), QStringLiteral("1 minute apart"));
    EXPECT_EQ(step->currentIndex(), 1);
    step->activated(2);
    EXPECT_EQ(model->step(), 60);
    // A step with no entry selects nothing.
    model->setStep(7);
    EXPECT_EQ(step->currentIndex(), -1);
}

TEST(SettingsView, SelectedTabIsKeptInTheSettings)
{
    Harness harness;
    auto model = harness.make();
    {
        SettingsView view(*model, harness.settings, zonesWith("UTC"));
        EXPECT_EQ(view.tabs()->currentIndex(), 0);
        EXPECT_EQ(view.tabs()->tabText(1), QStringLiteral("Privacy"));
        view.tabs()->setCurrentIndex(1);
    }
    // The tab is stored under a word rather than its index. The first view is gone by now, so the
    // next one can only learn the tab from this value.
    EXPECT_EQ(harness.settings->values.at("settingsTab").toString(), QStringLiteral("privacy"));
    SettingsView again(*model, harness.settings, zonesWith("UTC"));
    EXPECT_EQ(again.tabs()->currentIndex(), 1);

    // A stored word that matches no tab falls back to the first one.
    harness.settings->values["settingsTab"] = QStringLiteral("something else");
    SettingsView unknown(*model, harness.settings, zonesWith("UTC"));
    EXPECT_EQ(unknown.tabs()->currentIndex(), 0);
}

TEST(SettingsView, ProcessZoneListStartsWithTheSystemZone)
{
    const auto& zones = SettingsView::processTimeZoneChoices();
    ASSERT_FALSE(zones.empty());
    EXPECT_EQ(zones.front(), AppModel::systemZoneID());
    // Equal addresses show that both calls return the same list, not a fresh copy.
    EXPECT_EQ(&zones, &SettingsView::processTimeZoneChoices());
}

} // namespace
