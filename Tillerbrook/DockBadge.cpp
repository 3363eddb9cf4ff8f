/*
 * Turns a badge text into a launcher signal: `setBadge` remembers the text, names the application
 * by its desktop file and sends the count over D-Bus without waiting for an answer.
 */
#include "Tillerbrook/DockBadge.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

namespace qm::updates {

LauncherEntryDockTile::LauncherEntryDockTile(std::optional<QDBusConnection> bus) : bus_(std::move(bus)) {}

void LauncherEntryDockTile::setBadge(const std::optional<QString>& text)
{
    // An empty text clears the badge just as no text does, so `badge` never returns an empty
    // string.
    badge_ = text && !text->isEmpty() ? text : std::nullopt;
    QString desktop = QGuiApplication::desktopFileName();
    if (desktop.isEmpty()) desktop = QCoreApplication::applicationName().toLower();
    if (!desktop.endsWith(QLatin1String(".desktop"))) desktop += QLatin1String(".desktop");
    const QString appUri = QStringLiteral("application://") + desktop;
    // The launcher shows a count: the badge's number, hidden when there is none.
    bool isNumber = false;
    // "12" is sent as 12 and shown; "new" is sent as 0 and hidden, while `badge` still returns
    // "new".
    const qint64 count = badge_ ? badge_->toLongLong(&isNumber) : 0;
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), count);
    properties.insert(QStringLiteral("count-visible"), badge_.has_value() && isNumber);
    // A D-Bus path may hold only letters, digits, underscores and slashes, so the address goes in
    // as a hexadecimal hash.
    const QString path = QStringLiteral("/com/canonical/unity/launcherentry/") +
                         QString::fromLatin1(QCryptographicHash::hash(appUri.toUtf8(), QCryptographicHash::Md5).toHex());
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << appUri << properties;
    // Without a session bus there is no launcher to tell.
    QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::sessionBus();
    if (bus.isConnected()) bus.send(signal);
}

} // namespace qm::updates
