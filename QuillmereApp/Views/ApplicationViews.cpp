/*
 * Binds the concrete view classes to the factory slots that ContentView calls, so the window
 * itself does not need to include them. Each call of a factory creates a new object under the
 * given parent. ContentView passes no parent for the three widgets and adopts them afterwards, but
 * passes itself for the sheets.
 */
#include "QuillmereApp/Views/ViewFactories.h"

#include "QuillmereApp/Views/FixPanel.h"
#include "QuillmereApp/Views/PhotoTable.h"
#include "QuillmereApp/Views/Sheets.h"
#include "QuillmereApp/Views/TimelineStrip.h"

namespace qm::views {

ViewFactories applicationViews()
{
    ViewFactories factories;
    factories.timelineStrip = [](AppModel& model, QWidget* parent) -> QWidget* { return new TimelineStrip(model, parent); };
    factories.photoTable = [](AppModel& model, QWidget* parent) -> QWidget* { return new PhotoTable(model, parent); };
    factories.fixPanel = [](AppModel& model, QWidget* parent) -> QWidget* { return new FixPanel(model, parent); };
    factories.reportSheet = [](AppModel& model, QWidget* parent) -> QDialog* { return new ReportSheet(model, parent); };
    factories.historySheet = [](AppModel& model, QWidget* parent) -> QDialog* { return new HistorySheet(model, parent); };
    factories.importGuideSheet = [](AppModel& model, QWidget* parent) -> QDialog* {
        return new ImportGuideSheet(model, parent);
    };
    return factories;
}

} // namespace qm::views
