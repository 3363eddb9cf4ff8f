#pragma once
// The menu bar's common baseline: a "Close Window" command with Ctrl+W that
// closes the active window of the application. Its title is translated in the
// context "MenuBaseline".
//
// Threads: main thread only.

#include <functional>
#include <initializer_list>

class QAction;
class QMenu;
class QObject;

namespace qm::keelboard {

// What "Close Window" does.
struct CloseWindowAction {
    std::function<void()> run;

    // Asks the active window to close (its close event may refuse); nothing
    // without an active window.
    static const CloseWindowAction& performClose();
    // Closes the active window through the shared close guard.
    static const CloseWindowAction& guarded();
};

// Adds "Close Window" (Ctrl+W, always enabled) to the menu, before the
// action `before` (at the end when it is null), and returns it. Its shortcut
// works in every window of the application, so that Ctrl+W also closes the
// Settings window.
QAction* addCloseWindowCommand(QMenu& menu, QAction* before, const CloseWindowAction& close);

// Makes the commands' shortcuts work in every window of the application, also
// while the window whose menu bar holds them is closed: a menu bar's
// shortcuts are live only while the menu bar is shown. Each window gets the
// actions when it is activated (the same actions, so a key is still bound
// once); their shortcut context becomes Qt::ApplicationShortcut.
void shareShortcutsWithEveryWindow(std::initializer_list<QAction*> actions);

} // namespace qm::keelboard
