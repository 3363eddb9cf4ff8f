// The launcher badge on a private D-Bus session bus that the test starts.

#include "Tillerbrook/DockBadge.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace qm::updates::test {
namespace {

// Starts a dbus-daemon of its own and opens two connections to it: the tile under test sends on
// one, and a catcher object records what arrives on the other. Setting the badge to "1" must
// arrive as a visible count of 1, and clearing it as a count that is not visible. The tile, the
// catcher and both connection objects live in an inner block, so they are gone before the
// connections are dropped by name and the daemon is stopped.
class SignalCatcher final : public QObject {
    Q_OBJECT
public:
    std::vector<QDBusMessage> seen;
public slots:
    void caught(const QDBusMessage& message) { seen.push_back(message); }
};

TEST(LauncherBadge, SendsTheLauncherEntrySignal)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(10'000));
    // The predicate itself blocks for up to 100 ms in waitForReadyRead, so the daemon's output is
    // read without relying on the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.canReadLine() || daemon.waitForReadyRead(100); }, 10'000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        QDBusConnection sender = QDBusConnection::connectToBus(address, "badge-sender");
        QDBusConnection listener = QDBusConnection::connectToBus(address, "badge-listener");
        ASSERT_TRUE(sender.isConnected() && listener.isConnected());
        SignalCatcher catcher;
        // The empty service and path match any sender and object path, so the test does not depend
        // on the path the tile sends from.
        ASSERT_TRUE(listener.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &catcher,
                                     SLOT(caught(QDBusMessage))));
        QGuiApplication::setDesktopFileName("quillmere");
        LauncherEntryDockTile tile(sender);
        tile.setBadge(QString("1"));
        EXPECT_EQ(tile.badge(), "1");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.seen.empty(); }, 10'000));
        const QList<QVariant> arguments = catcher.seen.front().arguments();
        ASSERT_EQ(arguments.size(), 2);
        EXPECT_EQ(arguments[0].toString(), "application://quillmere.desktop");
        // A map inside a received message is still marshalled as a QDBusArgument, so it needs
        // qdbus_cast rather than a plain toMap.
        const QVariantMap properties = qdbus_cast<QVariantMap>(arguments[1]);
        EXPECT_EQ(properties.value("count").toLongLong(), 1);
        EXPECT_TRUE(properties.value("count-visible").toBool());

        tile.setBadge(std::nullopt);
        EXPECT_EQ(tile.badge(), std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.seen.size() == 2; }, 10'000));
        EXPECT_FALSE(qdbus_cast<QVariantMap>(catcher.seen.back().arguments()[1]).value("count-visible").toBool());
        // The desktop file name belongs to the whole application and is cleared for the tests that
        // follow.
        QGuiApplication::setDesktopFileName(QString());
    }
    QDBusConnection::disconnectFromBus("badge-sender");
    QDBusConnection::disconnectFromBus("badge-listener");
    daemon.terminate();
    daemon.waitForFinished(10'000);
}

} // namespace
} // namespace qm::updates::test

#include "DockBadgeTests.moc"
