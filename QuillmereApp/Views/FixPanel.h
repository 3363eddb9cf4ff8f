#pragma once
// The right-hand column of the main window: the way picker, the description
// and controls of the chosen way, the apply button that plans the selection
// (or all photos), and the write section at the foot.
//
// The panel keeps no photo state: every control reads or binds the model, and
// the apply button calls `AppModel::preview()`. When the way changes, the
// controls of the old way go away with what they held and the controls of the
// new way are made afresh. The apply button has no shortcut of its own:
// Ctrl+Return belongs to the apply command of the window's Dates menu, and
// Ctrl+S to its write command, so that each key is bound once.
//
// Threads: main thread only, like the model.

#include "QuillmereApp/AppModel.h"

#include <QWidget>

#include <array>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace qm::views {

class WheelGuard;
class WriteSection;

class FixPanel : public QWidget {
    Q_OBJECT

public:
    // The width the main window gives the panel.
    static constexpr int panelWidth = 340;

    FixPanel(AppModel& model, QWidget* parent = nullptr);

    QRadioButton* kindButton(FixKind kind) const { return kindButtons_[static_cast<int>(kind)]; }
    QLabel* description() const { return description_; }
    // The controls of the current way (ExactControls, ...).
    QWidget* kindControls() const { return controls_; }
    QPushButton* applyButton() const { return apply_; }
    QLabel* selectionHint() const { return hint_; }
    WriteSection* writeSection() const { return write_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    void refreshKind();
    void refreshApply();

    AppModel& model_;
    QScrollArea* scroll_;
    WheelGuard* wheelGuard_ = nullptr;
    std::array<QRadioButton*, 5> kindButtons_{};
    QLabel* description_;
    QGroupBox* group_;
    QWidget* controls_ = nullptr;
    QPushButton* apply_;
    QLabel* hint_;
    WriteSection* write_;
};

} // namespace qm::views
