#pragma once
// The application's side of the more-apps list: its configuration (network
// use off, so the list shows the cached or the shipped copy of the feed), the
// one More Apps window, and a footer that names the maker.
//
// Threads: main thread only.

#include "Siblingshelf/MoreAppsList.h"

#include <QWidget>

namespace qm::views {

// The list's configuration for this application, built once per process.
const moreapps::MoreAppsConfig& moreAppsConfiguration();
// Shows the one More Apps window of the process, creating it on first use;
// a closed window is shown again as it was.
void showMoreAppsWindow();
// The window, or null before the first `showMoreAppsWindow` (tests).
QWidget* moreAppsWindowForTesting();

// "Quillmere is made by Larkspurhill…" with a button that opens the window.
class MoreAppsFooter final : public QWidget {
    Q_OBJECT
public:
    explicit MoreAppsFooter(QWidget* parent = nullptr);
};

} // namespace qm::views
