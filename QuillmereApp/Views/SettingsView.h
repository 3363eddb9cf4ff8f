#pragma once
// The Settings window: a General tab with the four settings that the model
// keeps (time zone, writing the zone offset, the step between photos that
// share a date, setting file dates) and a Privacy tab with two paragraphs.
// Each control writes through the model's setter at once; the selected tab
// is kept in the settings under "settingsTab".
//
// Threads: main thread only.

#include "QuillmereApp/AppModel.h"
#include "QuillmereApp/SettingsStore.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QTabWidget;

namespace qm::views {

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    // `store` keeps the selected tab; it is the store the model was made
    // with. The zone list is the process's (`processTimeZoneChoices`).
    SettingsView(AppModel& model, std::shared_ptr<SettingsStore> store, QWidget* parent = nullptr);
    // For tests: another list of zones.
    SettingsView(AppModel& model, std::shared_ptr<SettingsStore> store, std::vector<std::string> zones,
                 QWidget* parent = nullptr);

    // The zones offered, built from the system's zone once per process.
    static const std::vector<std::string>& processTimeZoneChoices();

    QTabWidget* tabs() const { return tabs_; }
    QComboBox* zonePicker() const { return zone_; }
    QCheckBox* writeOffsetToggle() const { return writeOffset_; }
    QComboBox* stepPicker() const { return step_; }
    QCheckBox* fileDatesToggle() const { return fileDates_; }

private:
    void refresh();

    AppModel& model_;
    std::shared_ptr<SettingsStore> store_;
    std::vector<std::string> zones_;
    QTabWidget* tabs_ = nullptr;
    QComboBox* zone_ = nullptr;
    QCheckBox* writeOffset_ = nullptr;
    QComboBox* step_ = nullptr;
    QCheckBox* fileDates_ = nullptr;
};

} // namespace qm::views
