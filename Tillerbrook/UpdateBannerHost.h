#pragma once
// Puts the update bar into the best window of ours and keeps it there while
// an offer is on show. Qt has no title-bar accessories: in a main window with
// a title bar the bar is a row of its own above the content (a fixed tool
// bar at the top); in another window with a title bar it sits at the top and
// the window's content moves down by its height; in a window without a
// title bar it overlays the top of the content, full width.
// When the bar's window closes, is minimised or shrinks below the smallest
// size that may hold it, the bar leaves it and moves to the next window that
// qualifies; when a window is activated while the bar has none, the bar
// returns.
//
// Threads: main thread only.

#include "Tillerbrook/UpdateBannerLogic.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

#include <QToolBar>

namespace qm::updates {

class UpdateBanner;

class UpdateBannerHost final : public QObject {
    Q_OBJECT

public:
    explicit UpdateBannerHost(UpdateBanner& banner);
    ~UpdateBannerHost() override;

    QWidget* window() const { return window_; }
    // The bar now shown, if any.
    QWidget* bar() const { return bar_; }
    // The row that holds the bar in a main window, if that is how it sits.
    QToolBar* accessory() const { return accessory_; }
    // The bar when it is a child of its window: over the content (a window
    // without a title bar) or above it (`isInset`).
    QWidget* overlay() const { return accessory_ ? nullptr : bar_.data(); }
    bool isInset() const { return insetMargins_.has_value(); }
    bool observing() const { return observing_; }

    void teardown();
    void detach();
    void installObservers();
    void attach(QWidget& window);
    void reattachIfNeeded();
    QWidget* bestWindow() const;
    // Our top-level windows, the active one first, then the others in the
    // order Qt lists them (Qt reports no stacking order).
    std::vector<std::pair<QWidget*, UpdateWindowCandidate>> windowCandidates() const;
    static UpdateWindowCandidate makeCandidate(const QWidget& window);
    static void centerUpdaterWindows(const QRectF& frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void leaveWindow();
    void placeOverlay();

    UpdateBanner& banner_;
    QPointer<QWidget> window_;
    QPointer<QToolBar> accessory_;
    // The window's own tool bar that the row was put above, after a break.
    QPointer<QToolBar> breakBefore_;
    QPointer<QWidget> bar_;
    // The window's own contents margins while the bar sits above its content.
    std::optional<QMargins> insetMargins_;
    bool observing_ = false;
};

} // namespace qm::updates
