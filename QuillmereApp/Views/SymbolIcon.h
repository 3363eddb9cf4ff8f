#pragma once
// Icons for the windows, named by the symbol names that the views use
// ("folder", "clock.arrow.circlepath", ...). Each name maps to an icon of the
// desktop's freedesktop icon theme, so that the windows look native on GNOME
// and KDE; where the theme has none (a bare X server), our own drawing of the
// symbol stands in where we ship one (each of the five ways of setting dates
// has its own), else the widget style's standard icon, and an unknown name
// gives a null icon.
//
// Threads: main thread only (QIcon and QStyle are GUI objects).

#include <QIcon>
#include <QString>

namespace qm::views {

// The freedesktop icon name that stands for a symbol name; empty for a name
// this table does not know.
QString themeIconName(const QString& symbolName);

// The resource path of our own drawing of a symbol, or empty when we ship
// none.
QString bundledIconPath(const QString& symbolName);

// The icon for a symbol name: the theme's icon, else the bundled or style
// fallback, else a null icon.
QIcon symbolIcon(const QString& symbolName);

} // namespace qm::views
