/*
 * Keeps one configuration and one window for the whole process, both made on first use. The
 * footer's button goes through showMoreAppsWindow, so each footer opens the same window. The
 * window is held by a guarded pointer without a parent widget, and later calls only bring it back
 * to the front.
 */
#include "QuillmereApp/Views/MoreApps.h"

#include "Siblingshelf/MoreAppsListView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qm::views {
namespace {

// The QPointer turns null if the window is ever destroyed, so the next showMoreAppsWindow builds a
// new one instead of using a dangling pointer.
QPointer<QWidget>& moreAppsWindow()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

const moreapps::MoreAppsConfig& moreAppsConfiguration()
{
    static const moreapps::MoreAppsConfig config = [] {
        // The application's identifier is its desktop entry's name.
        std::optional<std::string> bundleID;
        // Read once, at the first call: the desktop file name must be set before then, as a later
        // change has no effect. An empty name leaves the identifier unset.
        const QString desktop = QGuiApplication::desktopFileName();
        if (!desktop.isEmpty()) bundleID = desktop.toStdString();
        return moreapps::MoreAppsConfig::make("quillmere", std::string("quillmere"), true, bundleID, false);
    }();
    return config;
}

void showMoreAppsWindow()
{
    QPointer<QWidget>& window = moreAppsWindow();
    if (!window) {
        // Lives until the application quits: closing only hides it.
        // A title and a close button only: the window has one size, so it
        // offers neither minimising nor maximising.
        window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                          Qt::WindowCloseButtonHint);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setAttribute(Qt::WA_QuitOnClose, true);
        window->setWindowTitle(moreapps::moreAppsTitle());
        window->setFixedSize(440, 400);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout already belongs to the window, so adding the view makes the window its parent
        // and owner.
        layout->addWidget(new moreapps::MoreAppsListView(moreAppsConfiguration()));
        // Without a screen the position is left to the system. On a free area of 1920 by 1080 at
        // the origin the centres are (959, 539) and (219, 199), so the window moves to (740, 340).
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
    }
    // Runs for a new, a closed and an already open window alike; raising and activating matter
    // when it is open behind another one.
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget* moreAppsWindowForTesting() { return moreAppsWindow(); }

MoreAppsFooter::MoreAppsFooter(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    auto* text = new QLabel(moreapps::madeBy(QStringLiteral("Quillmere")));
    text->setTextFormat(Qt::PlainText);
    QFont small = text->font();
    // A font sized in pixels reports a point size of -1 and keeps its size.
    if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() - 2);
    text->setFont(small);
    layout->addWidget(text);
    layout->addStretch();
    auto* button = new QPushButton(moreapps::moreAppsMenuTitle());
    connect(button, &QPushButton::clicked, this, [] { showMoreAppsWindow(); });
    layout->addWidget(button);
}

} // namespace qm::views
