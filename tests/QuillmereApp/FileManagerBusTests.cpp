// Revealing a file through the file manager's D-Bus interface, on a private
// bus started by the test with a fake file manager on it.

#include "AppTestSupport.h"
#include "QuillmereApp/DesktopWorkspace.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>

#include <fstream>

namespace qm::test {

// Answers ShowItems like a file manager and remembers what it was shown.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Collects the URIs of all calls in the order received, so `calls` is needed to tell one call
    // with two items from two calls with one each.
    QStringList shown;
    int calls = 0;

public slots:
    // Its name and its parameters, a string list and a string, form the D-Bus method that callers
    // must match. It runs when the test's event loop delivers the call, so a test has to wait
    // before it looks at the results.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
        ++calls;
    }
};

namespace {

// A bus of the test's own, ended with the test. It has no folders of
// activatable services, so no real file manager can be started through it.
class PrivateBus {
public:
    // Each early return leaves `address_` empty, which `available()` reports as no bus, and the
    // tests then skip.
    PrivateBus()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon reads it.
        std::ofstream(config_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:tmpdir=" << config_.path().string() << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        // `--nofork` keeps the daemon as the direct child that the destructor can kill. The
        // socket's name under `tmpdir` is chosen by the daemon, so its address has to be read from
        // standard output, descriptor 1.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + QString::fromStdString((config_ / "bus.conf").string()),
                       "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(10'000)) return;
        // A blank line leaves the address empty and the loop waits again; it gives up when 10
        // seconds pass without output or the daemon ends.
        while (address_.isEmpty() && daemon_.waitForReadyRead(10'000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps named connections for the whole process, so they are dropped here by name,
        // before the daemon they lead to is killed.
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(10'000);
        }
    }
    bool available() const { return !address_.isEmpty(); }
    // The name must be unique in the process, since Qt hands back an existing connection for a
    // name already in use.
    QDBusConnection connect(const QString& name)
    {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    // Declared first and so destroyed last: the folder with the configuration and the socket
    // outlives the daemon process.
    TempFolder config_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

struct Launches {
    QList<QStringList> calls;
    // The returned function keeps a pointer to this object, which must therefore outlive the
    // workspace that holds the function.
    DesktopWorkspace::Launcher launcher()
    {
        return [this](const QString& program, const QStringList& arguments) {
            calls << (QStringList{program} + arguments);
            return true;
        };
    }
};

TEST(FileManagerBus, TheFileManagerIsAskedToShowTheItem)
{
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not available";
    QDBusConnection service = bus.connect(QStringLiteral("qm-file-manager"));
    ASSERT_TRUE(service.isConnected());
    FakeFileManager manager;
    // The object is registered before the service name, so whoever sees the name can already reach
    // the object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    TempFolder temp;
    // The space and the `#` must be escaped in the URI; a bare `#` would begin a fragment and cut
    // the path at "IMG 1 ".
    const fs::path photo = temp / "Dated copies" / "IMG 1 #2.jpg";
    fs::create_directories(photo.parent_path());
    std::ofstream(photo) << "x";
    Launches launches;
    DesktopWorkspace workspace(bus.connect(QStringLiteral("qm-workspace")), {}, launches.launcher());
    workspace.reveal(photo);

    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown,
              QStringList{QUrl::fromLocalFile(QString::fromStdString(photo.string())).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(manager.shown[0].contains("IMG%201%20%232.jpg")) << manager.shown[0].toStdString();
    // Handles events still pending, so that a launch following the call would show up in the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(launches.calls.isEmpty());
}

TEST(FileManagerBus, SeveralItemsAreShownInOneCall)
{
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not available";
    QDBusConnection service = bus.connect(QStringLiteral("qm-file-manager-many"));
    ASSERT_TRUE(service.isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    TempFolder temp;
    const std::vector<fs::path> items{temp / "a.jpg", temp / "b.jpg"};
    for (const fs::path& item : items) std::ofstream(item) << "x";
    Launches launches;
    DesktopWorkspace workspace(bus.connect(QStringLiteral("qm-workspace-many")), {}, launches.launcher());
    workspace.reveal(items);

    // Waits for the first call only; the events handled next let a second one that is already
    // pending raise the count above 1.
    ASSERT_TRUE(waitUntil([&] { return manager.calls > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.calls, 1);
    QStringList expected;
    for (const fs::path& item : items)
        expected << QUrl::fromLocalFile(QString::fromStdString(item.string())).toString(QUrl::FullyEncoded);
    EXPECT_EQ(manager.shown, expected);
    EXPECT_TRUE(launches.calls.isEmpty());
}

TEST(FileManagerBus, WithoutAFileManagerTheFolderIsOpenedInstead)
{
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not available";
    TempFolder temp;
    std::ofstream(temp / "IMG 1.jpg") << "x";
    Launches launches;
    // Nothing on this bus owns the file manager's name, and the bus cannot start one, so the
    // request has to end at the launcher.
    DesktopWorkspace workspace(bus.connect(QStringLiteral("qm-workspace-alone")), {}, launches.launcher());
    workspace.reveal(temp / "IMG 1.jpg");
    ASSERT_TRUE(waitUntil([&] { return !launches.calls.isEmpty(); }));
    // The launcher gets the folder that holds the photo, not the photo itself.
    EXPECT_EQ(launches.calls[0], (QStringList{"xdg-open", QString::fromStdString(temp.path().string())}));
}

} // namespace
} // namespace qm::test

#include "FileManagerBusTests.moc"
