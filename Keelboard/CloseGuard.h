#pragma once
// A close guard: lets the application decide whether its main window may
// close, for both the window's close button and a guarded "Close Window"
// command. Other windows close as usual.
//
// Threads: main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace qm::keelboard {

class CloseGuard final : public QObject {
    Q_OBJECT

public:
    CloseGuard() = default;
    static CloseGuard& shared();

    // Asked before the guarded window closes; the window stays open on false.
    std::function<bool()> shouldClose = [] { return true; };

    // Makes the window the guarded one; installing on the same window again
    // changes nothing, installing on another moves the guard.
    void install(QWidget* window);
    QWidget* guardedWindow() const { return main_; }

    // Asks `shouldClose` and closes the window on yes; returns the answer.
    bool request(QWidget* window);
    // The body of a guarded "Close Window": the active window, else the
    // guarded one; the guarded window closes only when `shouldClose` agrees,
    // any other window gets its ordinary close.
    void closeKeyWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> main_;
    bool closing_ = false;
};

} // namespace qm::keelboard
