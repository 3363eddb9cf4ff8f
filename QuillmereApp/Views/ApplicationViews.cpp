#include "QuillmereApp/Views/ViewFactories.h"

#include "QuillmereApp/Views/Sheets.h"

namespace qm::views {

ViewFactories applicationViews()
{
    // Each view is registered here once it exists; until then the main
    // window shows a placeholder in its place.
    ViewFactories factories;
    factories.reportSheet = [](AppModel& model, QWidget* parent) -> QDialog* { return new ReportSheet(model, parent); };
    factories.historySheet = [](AppModel& model, QWidget* parent) -> QDialog* { return new HistorySheet(model, parent); };
    factories.importGuideSheet = [](AppModel& model, QWidget* parent) -> QDialog* {
        return new ImportGuideSheet(model, parent);
    };
    return factories;
}

} // namespace qm::views
