/*
 * Checks who decides whether a window closes. A CloseGuard asks its shouldClose callback for the
 * one window it is installed on, whether the close comes from the window, request or
 * closeKeyWindow, and lets other windows close unasked. The last test covers the menu item, whose
 * CloseWindowAction holds the function to run.
 */
#include "Keelboard/CloseGuard.h"
#include "Keelboard/MenuBaseline.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

using qm::keelboard::CloseGuard;
using qm::keelboard::CloseWindowAction;

TEST(CloseGuard, GuardedWindowClosesOnlyWhenAllowed)
{
    CloseGuard guard;
    bool allow = false;
    guard.shouldClose = [&] { return allow; };
    QWidget main;
    QWidget other;
    main.show();
    other.show();
    guard.install(&main);
    // Installing twice on the same window leaves it guarded as before.
    guard.install(&main);
    EXPECT_EQ(guard.guardedWindow(), &main);

    // The close button (a close event) is refused, and so is a request.
    EXPECT_FALSE(main.close());
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(guard.request(&main));
    EXPECT_TRUE(main.isVisible());

    // Another window closes as usual, whatever the guard would answer.
    QApplication::setActiveWindow(&other);
    guard.closeKeyWindow();
    EXPECT_FALSE(other.isVisible());

    allow = true;
    // With no active window, closeKeyWindow falls back to the guarded one, which may close now
    // that allow is true.
    QApplication::setActiveWindow(nullptr);
    guard.closeKeyWindow();
    EXPECT_FALSE(main.isVisible());
}

TEST(CloseGuard, InstallingOnAnotherWindowMovesTheGuard)
{
    CloseGuard guard;
    guard.shouldClose = [] { return false; };
    QWidget first;
    QWidget second;
    first.show();
    second.show();
    guard.install(&first);
    guard.install(&second);
    EXPECT_EQ(guard.guardedWindow(), &second);
    // shouldClose refuses every time, so this close succeeds only because the guard has left the
    // first window.
    EXPECT_TRUE(first.close());
    EXPECT_FALSE(second.close());
}

TEST(MenuBaseline, CloseWindowIsCtrlWBeforeTheGivenItem)
{
    QMenu menu;
    QAction* open = menu.addAction(QStringLiteral("Open"));
    QAction* save = menu.addAction(QStringLiteral("Save"));
    int runs = 0;
    QAction* close = qm::keelboard::addCloseWindowCommand(menu, save, CloseWindowAction{[&] { ++runs; }});
    // The item passed in marks the place: the new command goes directly before save.
    EXPECT_EQ(menu.actions(), (QList<QAction*>{open, close, save}));
    EXPECT_EQ(close->text(), QStringLiteral("Close Window"));
    EXPECT_EQ(close->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
    EXPECT_TRUE(close->isEnabled());
    close->trigger();
    EXPECT_EQ(runs, 1);

    // With no active window, the plain close does nothing.
    QApplication::setActiveWindow(nullptr);
    CloseWindowAction::performClose().run();
}

} // namespace
