#pragma once
// The main window. While no folder is open it shows the drop zone; once a
// folder is open, the browser: the folder header with the timeline strip
// above the photo table on the left and the fix panel on the right. It also
// owns what belongs to the window as a whole: its title, the toolbar, the
// folder drop with its highlight, the error alert, the confirmation before
// writing into the originals and the report, undo-history and import-guide
// sheets, each presented while the model's flag is raised. The window keeps
// no photo state; everything it shows is read from the model.
//
// Threads: main thread only.

#include "QuillmereApp/SettingsStore.h"
#include "QuillmereApp/Views/ViewFactories.h"
#include "QuillmereApp/Views/ViewRules.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <memory>
#include <optional>

class QAction;
class QMimeData;
class QStackedWidget;

namespace qm::views {

class DropZone;
class FolderHeader;
class DropHighlight;

class ContentView final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 1040;
    static constexpr int minimumHeight = 640;
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 800;
    // The settings key of the window's remembered frame.
    static constexpr const char* frameKey = "mainWindowFrame";

    // `frameStore` keeps the window's frame between runs; without one the
    // window opens at its default size.
    ContentView(AppModel& model, const ViewFactories& factories, std::shared_ptr<SettingsStore> frameStore = {},
                QWidget* parent = nullptr);
    ~ContentView() override;

    AppModel& model() const { return model_; }

    struct Toolbar {
        QAction* openFolder = nullptr;
        QAction* undoHistory = nullptr;
        QAction* importGuide = nullptr;
    };
    const Toolbar& toolbarActions() const { return toolbar_; }

    // The folder drop: opens the first dropped item (the model decides
    // whether it is a folder). False when the drop carries no file.
    bool handleFolderDrop(const QMimeData& data);

    // For tests and the state log.
    bool showsBrowser() const;
    DropZone* dropZone() const { return dropZone_; }
    FolderHeader* folderHeader() const { return header_; }
    bool dropHighlighted() const;
    QMessageBox* errorAlert() const { return alert_; }
    QMessageBox* confirmation() const { return confirm_; }
    QDialog* currentSheet() const { return sheet_; }
    std::optional<SheetKind> currentSheetKind() const;
    QString stateText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeBrowser(const ViewFactories& factories);
    QWidget* make(const WidgetFactory& factory, const char* placeholder);
    void setupToolbar();
    void refreshFolder();
    void refreshError();
    void refreshConfirmation();
    void presentSheets();
    void setDropHighlight(bool on);
    void saveFrame();

    AppModel& model_;
    ViewFactories factories_;
    std::shared_ptr<SettingsStore> frameStore_;
    QStackedWidget* pages_ = nullptr;
    DropZone* dropZone_ = nullptr;
    FolderHeader* header_ = nullptr;
    DropHighlight* highlight_ = nullptr;
    Toolbar toolbar_;
    QPointer<QMessageBox> alert_;
    QPointer<QMessageBox> confirm_;
    QPointer<QDialog> sheet_;
    SheetKind sheetKind_ = SheetKind::report;
};

} // namespace qm::views
