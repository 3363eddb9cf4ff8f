/*
 * Builds the "Close Window" command and keeps its shortcut, and others, working in each ordinary
 * window. The command runs the function of the `CloseWindowAction` it was given: a plain close of
 * the active window or one through the close guard. For sharing, an event filter on the
 * application adds the shared actions to a window when it is activated, skipping pop-ups, tool
 * windows and windows that use their actions as a context menu.
 */
#include "Keelboard/MenuBaseline.h"

#include "Keelboard/CloseGuard.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace qm::keelboard {

const CloseWindowAction& CloseWindowAction::performClose()
{
    static const CloseWindowAction action{[] {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    }};
    return action;
}

const CloseWindowAction& CloseWindowAction::guarded()
{
    static const CloseWindowAction action{[] { CloseGuard::shared().closeKeyWindow(); }};
    return action;
}

QAction* addCloseWindowCommand(QMenu& menu, QAction* before, const CloseWindowAction& close)
{
    auto* action = new QAction(QCoreApplication::translate("MenuBaseline", "Close Window"), &menu);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    action->setShortcutContext(Qt::ApplicationShortcut);
    // The function is copied into the connection, so `close` need not outlive this call; an empty
    // function makes the command do nothing.
    QObject::connect(action, &QAction::triggered, action, [run = close.run] {
        if (run) run();
    });
    menu.insertAction(before, action);
    return action;
}

namespace {

// Hands the shared actions to each window as it is activated.
class WindowShortcutSharer final : public QObject {
public:
    explicit WindowShortcutSharer(QObject* parent) : QObject(parent) {}

    void share(QAction* action)
    {
        action->setShortcutContext(Qt::ApplicationShortcut);
        actions_.emplace_back(action);
        // Windows that are already open get the action now, since the filter reaches them only at
        // their next activation.
        for (QWidget* window : QApplication::topLevelWidgets()) giveTo(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType())
            if (auto* widget = static_cast<QWidget*>(watched); widget->isWindow()) giveTo(widget);
        return QObject::eventFilter(watched, event);
    }

private:
    void giveTo(QWidget* window)
    {
        // Menus, pop-ups and tool windows show their actions or have no
        // commands; a window that lists its actions in its context menu keeps
        // its own.
        const Qt::WindowType type = window->windowType();
        if ((type != Qt::Window && type != Qt::Dialog) || window->contextMenuPolicy() == Qt::ActionsContextMenu) return;
        // A deleted action leaves a null pointer here and is passed over. The check for an action
        // already present matters because this runs at each activation of the same window.
        for (const QPointer<QAction>& action : actions_)
            if (action && !window->actions().contains(action.data())) window->addAction(action.data());
    }

    std::vector<QPointer<QAction>> actions_;
};

} // namespace

void shareShortcutsWithEveryWindow(std::initializer_list<QAction*> actions)
{
    // The application object owns the sharer. The pointer turns null when that object goes, so a
    // later application object gets a sharer and filter of its own.
    static QPointer<WindowShortcutSharer> sharer;
    if (!sharer) {
        sharer = new WindowShortcutSharer(qApp);
        qApp->installEventFilter(sharer);
    }
    for (QAction* action : actions)
        if (action) sharer->share(action);
}

} // namespace qm::keelboard
