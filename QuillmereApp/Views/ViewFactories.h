#pragma once
// The views that other parts of the application supply to the main window:
// the timeline strip, the photo table and the fix panel of the browser, and
// the report, undo-history and import-guide sheets. Each is made from the
// model and its parent; an empty factory leaves a plain placeholder.
//
// Threads: the factories are called on the main thread.

#include <QDialog>
#include <QWidget>

#include <functional>

namespace qm {
class AppModel;
}

namespace qm::views {

using WidgetFactory = std::function<QWidget*(AppModel& model, QWidget* parent)>;
// A sheet's dialog. The main window shows it window-modal, deletes it when
// it closes and then lowers the sheet's flag in the model.
using SheetFactory = std::function<QDialog*(AppModel& model, QWidget* parent)>;

struct ViewFactories {
    WidgetFactory timelineStrip;
    WidgetFactory photoTable;
    WidgetFactory fixPanel;
    SheetFactory reportSheet;
    SheetFactory historySheet;
    SheetFactory importGuideSheet;
};

// The views that the application ships; filled in as they are built.
ViewFactories applicationViews();

} // namespace qm::views
