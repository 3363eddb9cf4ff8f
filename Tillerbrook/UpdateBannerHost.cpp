/*
 * Chooses a window, puts the bar into it and follows that window's events through a filter on the
 * application. bestWindow() takes snapshots of the top-level windows and leaves the choice to
 * UpdateBannerLogic; attach() then adds the bar as a tool bar row or as a child widget, and
 * detach() reverses whichever was done. When the window stops qualifying, leaveWindow() detaches
 * and tries again from the event loop. An empty window_ means that the bar has no place at
 * present, and attach() relies on that state.
 */
#include "Tillerbrook/UpdateBannerHost.h"

#include "Tillerbrook/UpdateBanner.h"
#include "Tillerbrook/UpdateBannerView.h"
#include "Tillerbrook/UpdateFramework.h"

#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cmath>

namespace qm::updates {

namespace {
constexpr const char* kUpdaterWindowProperty = "tillerbrookUpdaterWindow";
constexpr int kMinimumBarHeight = 30;
} // namespace

void markAsUpdaterWindow(QWidget& window) { window.setProperty(kUpdaterWindowProperty, true); }

// A window never marked has no such property; the invalid variant then reads as false.
bool belongsToUpdater(const QWidget& window) { return window.property(kUpdaterWindowProperty).toBool(); }

UpdateBannerHost::UpdateBannerHost(UpdateBanner& banner) : banner_(banner) {}

UpdateBannerHost::~UpdateBannerHost()
{
    // The application object may already be gone when the host is destroyed, hence the check of
    // qApp.
    if (observing_ && qApp) qApp->removeEventFilter(this);
}

UpdateWindowCandidate UpdateBannerHost::makeCandidate(const QWidget& window)
{
    const Qt::WindowType type = window.windowType();
    const Qt::WindowFlags flags = window.windowFlags();
    const bool isPanel = type == Qt::Tool || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen ||
                         type == Qt::Drawer;
    // A sheet: a window-modal dialog over another window of ours.
    const bool isSheet = type == Qt::Sheet ||
                         (qobject_cast<const QDialog*>(&window) && window.parentWidget() &&
                          window.windowModality() == Qt::WindowModal);
    // The outer frame, not the client area, is measured here and in the resize check of
    // eventFilter(), so both judge a window by the same size.
    const QRect frame = window.frameGeometry();
    UpdateWindowCandidate candidate;
    // The address serves as the id. It is good only within one bestWindow() call, since a later
    // window could get the same address.
    candidate.id = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&window));
    candidate.isVisible = window.isVisible();
    candidate.isMiniaturized = window.isMinimized();
    candidate.isKey = window.isActiveWindow();
    candidate.isMain = qobject_cast<const QMainWindow*>(&window) != nullptr;
    candidate.canBecomeMain = !isPanel && !qobject_cast<const QDialog*>(&window);
    candidate.isNormalLevel = !flags.testFlag(Qt::WindowStaysOnTopHint) && !flags.testFlag(Qt::WindowStaysOnBottomHint);
    candidate.isSheet = isSheet;
    candidate.isPanel = isPanel;
    candidate.isUpdaterWindow = belongsToUpdater(window);
    candidate.hasTitleBar = !flags.testFlag(Qt::FramelessWindowHint);
    candidate.width = frame.width();
    candidate.height = frame.height();
    return candidate;
}

std::vector<std::pair<QWidget*, UpdateWindowCandidate>> UpdateBannerHost::windowCandidates() const
{
    std::vector<QWidget*> windows;
    // The active window goes first and is not repeated: with A, B, C listed and B active, the
    // order is B, A, C.
    if (QWidget* active = QApplication::activeWindow()) windows.push_back(active);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isWindow() && std::find(windows.begin(), windows.end(), widget) == windows.end())
            windows.push_back(widget);
    std::vector<std::pair<QWidget*, UpdateWindowCandidate>> candidates;
    for (QWidget* window : windows) candidates.emplace_back(window, makeCandidate(*window));
    return candidates;
}

QWidget* UpdateBannerHost::bestWindow() const
{
    const auto candidates = windowCandidates();
    std::vector<UpdateWindowCandidate> snapshots;
    for (const auto& [window, snapshot] : candidates) snapshots.push_back(snapshot);
    const auto chosen = UpdateBannerLogic::pickWindow(snapshots);
    if (!chosen) return nullptr;
    // The logic sees only snapshots, so the chosen id is matched back to its widget here.
    for (const auto& [window, snapshot] : candidates)
        if (snapshot.id == *chosen) return window;
    return nullptr;
}

// Call only while no bar is attached: the members are overwritten without removing an earlier bar.
void UpdateBannerHost::attach(QWidget& window)
{
    auto* view = new UpdateBannerView(banner_);
    // The hint counts only above the minimum: a hint of 24 gives a bar of 30, a hint of 41 gives
    // 41.
    const int height = std::max(kMinimumBarHeight, view->sizeHint().height());
    view->setFixedHeight(height);
    // The bar never keeps its window from shrinking; it leaves a window
    // that becomes too small instead.
    view->setMinimumWidth(1);
    auto* mainWindow = qobject_cast<QMainWindow*>(&window);
    const bool titled = UpdateBannerLogic::placement(!window.windowFlags().testFlag(Qt::FramelessWindowHint)) ==
                        UpdateBannerPlacement::titlebarAccessory;
    // A frameless main window fails this test and gets the overlay; a titled window that is not a
    // main window gets the inset bar.
    if (titled && mainWindow) {
        // A row of its own above the content and the window's own tool bars.
        auto* row = new QToolBar;
        row->setObjectName(QStringLiteral("UpdateBannerRow"));
        row->setMovable(false);
        row->setFloatable(false);
        row->setAllowedAreas(Qt::TopToolBarArea);
        // Keeps the row out of the main window's tool bar menu, where the user could otherwise
        // hide it.
        row->toggleViewAction()->setVisible(false);
        row->setContentsMargins(0, 0, 0, 0);
        row->layout()->setContentsMargins(0, 0, 0, 0);
        row->addWidget(view);
        QToolBar* first = nullptr;
        for (QToolBar* existing : mainWindow->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
            if (existing != row && mainWindow->toolBarArea(existing) == Qt::TopToolBarArea) {
                first = existing;
                break;
            }
        // The row goes in front of that tool bar, and the break pushes the tool bar to the next
        // line; without it both would share one line. The tool bar is remembered so that detach()
        // can remove the break too.
        if (first) {
            mainWindow->insertToolBar(first, row);
            mainWindow->insertToolBarBreak(first);
            breakBefore_ = first;
        } else {
            mainWindow->addToolBar(Qt::TopToolBarArea, row);
        }
        row->show();
        accessory_ = row;
    } else {
        view->setParent(&window);
        view->setGeometry(0, 0, window.width(), height);
        if (titled) {
            // Below the title bar, above the content: the window's layout
            // gives up the bar's height at its top, so nothing is hidden.
            const QMargins margins = window.contentsMargins();
            // The originals are kept for detach(). With a top margin of 8 and a bar of 30, the
            // layout starts at 38, while the bar itself is placed by geometry and stays at 0.
            insetMargins_ = margins;
            window.setContentsMargins(margins.left(), margins.top() + height, margins.right(), margins.bottom());
        }
        // Without a title bar: over the top of the content, full width;
        // the content is not moved.
        view->raise();
        // Needed because setParent() leaves a widget hidden.
        view->show();
    }
    bar_ = view;
    window_ = &window;
}

void UpdateBannerHost::placeOverlay()
{
    // Serves the inset bar as well as the overlay, as no layout manages either; a row is sized by
    // its main window.
    if (bar_ && window_ && !accessory_) bar_->setGeometry(0, 0, window_->width(), bar_->height());
}

// Can be called repeatedly and after the window was destroyed: the guarded pointers are then null
// and the matching steps are skipped.
void UpdateBannerHost::detach()
{
    if (accessory_) {
        auto* mainWindow = qobject_cast<QMainWindow*>(window_.data());
        if (mainWindow) mainWindow->removeToolBar(accessory_);
        if (mainWindow && breakBefore_) mainWindow->removeToolBarBreak(breakBefore_);
        accessory_->hide();
        // Deletion is deferred because this can run inside an event of the bar or its window. The
        // view is a child of the row and goes with it.
        accessory_->deleteLater();
    } else if (bar_) {
        bar_->hide();
        bar_->deleteLater();
    }
    if (insetMargins_ && window_) window_->setContentsMargins(*insetMargins_);
    insetMargins_.reset();
    accessory_ = nullptr;
    breakBefore_ = nullptr;
    bar_ = nullptr;
    window_ = nullptr;
}

void UpdateBannerHost::installObservers()
{
    if (observing_) return;
    // Set on the application rather than on one window, so that activation of a window without the
    // bar is seen too.
    qApp->installEventFilter(this);
    observing_ = true;
}

void UpdateBannerHost::teardown()
{
    detach();
    if (observing_) qApp->removeEventFilter(this);
    observing_ = false;
}

void UpdateBannerHost::reattachIfNeeded()
{
    // Does nothing without an offer or while the bar has a window, so a delayed or repeated call
    // is harmless.
    if (!banner_.offer() || window_) return;
    if (QWidget* window = bestWindow()) attach(*window);
}

void UpdateBannerHost::leaveWindow()
{
    detach();
    // After the current event the closing or minimised window no longer
    // qualifies, and the next best window gets the bar.
    QTimer::singleShot(0, this, [this] { reattachIfNeeded(); });
}

bool UpdateBannerHost::eventFilter(QObject* watched, QEvent* event)
{
    if (window_ && watched == window_) {
        switch (event->type()) {
        case QEvent::Hide:
            // A window that closes is hidden; one whose close was refused is not.
            leaveWindow();
            break;
        case QEvent::WindowStateChange:
            // Restoring or maximising sends the same event, so the state itself has to be checked.
            if (window_->isMinimized()) leaveWindow();
            break;
        case QEvent::Resize: {
            const QRect frame = window_->frameGeometry();
            if (frame.width() < UpdateBannerLogic::minWindowWidth || frame.height() < UpdateBannerLogic::minWindowHeight)
                leaveWindow();
            else
                placeOverlay();
            break;
        }
        default: break;
        }
    } else if (observing_ && event->type() == QEvent::WindowActivate && !window_) {
        reattachIfNeeded();
    }
    // The base class returns false, so events are watched but never swallowed.
    return QObject::eventFilter(watched, event);
}

void UpdateBannerHost::centerUpdaterWindows(const QRectF& frame)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !belongsToUpdater(*window)) continue;
        const QRect own = window->frameGeometry();
        // A frame at 100, 100 of 1000 by 600 has its centre at 600, 400; a window of 400 by 200
        // then moves to 400, 300. Both the size used and move() include the window's frame, so the
        // two agree.
        const double x = std::round(frame.center().x() - own.width() / 2.0);
        const double y = std::round(frame.center().y() - own.height() / 2.0);
        window->move(int(x), int(y));
    }
}

} // namespace qm::updates
