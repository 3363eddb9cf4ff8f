#pragma once
// The application's launcher badge. On Linux desktops this is the launcher
// entry of the freedesktop/Unity protocol: a D-Bus signal
// "com.canonical.Unity.LauncherEntry.Update" that docks and task bars (KDE,
// GNOME's Dash to Dock, Plank) read. The protocol only sends, so the tile
// remembers what this process last set; nobody else sets our entry.
//
// Threads: main thread only.

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace qm::updates {

class DockTile {
public:
    virtual ~DockTile() = default;
    virtual std::optional<QString> badge() const = 0;
    virtual void setBadge(const std::optional<QString>& text) = 0;
};

// The launcher entry of the running application's desktop file.
class LauncherEntryDockTile final : public DockTile {
public:
    // On the session bus unless another bus is given (tests).
    explicit LauncherEntryDockTile(std::optional<QDBusConnection> bus = std::nullopt);
    std::optional<QString> badge() const override { return badge_; }
    void setBadge(const std::optional<QString>& text) override;

private:
    std::optional<QDBusConnection> bus_;
    std::optional<QString> badge_;
};

} // namespace qm::updates
