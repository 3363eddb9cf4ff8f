#include "Keelboard/MenuBaseline.h"

#include "Keelboard/CloseGuard.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QWidget>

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
    QObject::connect(action, &QAction::triggered, action, [run = close.run] {
        if (run) run();
    });
    menu.insertAction(before, action);
    return action;
}

} // namespace qm::keelboard
