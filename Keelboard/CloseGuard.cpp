/*
 * Filters the guarded window's events so that its close goes ahead only once `shouldClose` has
 * agreed. A close through `request` asks first and raises `closing_` around `close()`, so the
 * filter lets that one pass without a second question. `closeKeyWindow` takes that path for the
 * guarded window and closes other windows directly.
 */
#include "Keelboard/CloseGuard.h"

#include <QApplication>
#include <QCloseEvent>

namespace qm::keelboard {

CloseGuard& CloseGuard::shared()
{
    static CloseGuard* guard = new CloseGuard;
    return *guard;
}

void CloseGuard::install(QWidget* window)
{
    if (!window || window == main_) return;
    // One window is guarded at a time, so the old one gives up the filter first.
    if (main_) main_->removeEventFilter(this);
    main_ = window;
    window->installEventFilter(this);
}

bool CloseGuard::request(QWidget* window)
{
    const bool yes = shouldClose();
    if (yes && window) {
        closing_ = true;
        window->close();
        // `close()` delivers its event before it returns, so the flag covers just this close.
        closing_ = false;
    }
    return yes;
}

void CloseGuard::closeKeyWindow()
{
    QWidget* window = QApplication::activeWindow();
    if (!window) window = main_;
    if (!window) return;
    if (window == main_)
        request(window);
    else
        window->close();
}

bool CloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    // The close button of the guarded window asks first; a close that the
    // guard itself started has been asked already.
    if (watched == main_ && event->type() == QEvent::Close && !closing_ && !shouldClose()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qm::keelboard
