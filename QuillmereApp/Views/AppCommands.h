#pragma once
// The menu bar of the main window: the File menu (open and close the folder,
// "Close Window", write and stop writing, Settings, Quit), the Dates menu
// (the five ways, apply and clear the plan, the undo history and the import
// guide) and the Help menu ("Check for Updates…", enabled in a build with an
// update feed, "More Apps…" and "About Quillmere"). Each shortcut is bound once, on its action; the
// titles and enabled states follow the model.
//
// Threads: main thread only.

#include "QuillmereApp/AppModel.h"

#include <QObject>

#include <array>
#include <functional>

class QAction;
class QMainWindow;
class QMenu;

namespace qm::views {

class AppCommands final : public QObject {
    Q_OBJECT

public:
    // Fills the window's menu bar. `showSettings` opens the Settings window.
    AppCommands(AppModel& model, QMainWindow& window, std::function<void()> showSettings);

    QMenu* fileMenu = nullptr;
    QMenu* datesMenu = nullptr;
    QMenu* helpMenu = nullptr;

    QAction* openFolder = nullptr;
    QAction* closeFolder = nullptr;
    QAction* closeWindow = nullptr;
    QAction* write = nullptr;
    QAction* stopWriting = nullptr;
    QAction* settings = nullptr;
    QAction* quit = nullptr;
    std::array<QAction*, 5> kinds{};
    QAction* apply = nullptr;
    QAction* clearPending = nullptr;
    QAction* undoHistory = nullptr;
    QAction* importGuide = nullptr;
    QAction* checkForUpdates = nullptr;
    QAction* moreApps = nullptr;
    QAction* about = nullptr;

    // Applies the model's state to titles and enabled states.
    void refresh();

private:
    AppModel& model_;
};

} // namespace qm::views
