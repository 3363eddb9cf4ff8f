#include "QuillmereApp/Views/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace qm::views;

QByteArray request(std::initializer_list<QByteArray> entries)
{
    QByteArray bytes("quillmere-open-1");
    bytes.append('\0');
    for (const auto& entry : entries) {
        bytes.append(entry);
        bytes.append('\0');
    }
    return bytes;
}

TEST(SingleInstance, RequestsCarryAbsoluteUtf8Paths)
{
    const std::vector<fs::path> folders = {"/home/ana/Summer 1992", "/tmp/Espa\xC3\xB1" "a"};
    EXPECT_EQ(decodeOpenRequest(encodeOpenRequest(folders)), folders);
    EXPECT_EQ(decodeOpenRequest(encodeOpenRequest({})), std::vector<fs::path>{});
    // What cannot travel is left out rather than mangled.
    const std::vector<fs::path> mixed = {"relative", std::string("/tmp/caf\xE9"), "/tmp/ok", "/tmp/new\nline"};
    EXPECT_EQ(decodeOpenRequest(encodeOpenRequest(mixed)), std::vector<fs::path>{"/tmp/ok"});
}

TEST(SingleInstance, MalformedRequestsAreDroppedWhole)
{
    QByteArray tooMany("quillmere-open-1");
    tooMany.append('\0');
    for (std::size_t i = 0; i <= maxPaths; ++i) tooMany.append("/tmp/a").append('\0');
    QByteArray tooBig = request({"/" + QByteArray(maxRequestBytes, 'a')});

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"no tag", QByteArray("/tmp/a\0", 7)},
        {"other version", QByteArray("quillmere-open-2\0/tmp/a\0", 24)},
        {"unterminated", request({"/tmp/a"}).chopped(1)},
        {"relative path", request({"tmp/a"})},
        {"empty entry", request({"/tmp/a", ""})},
        {"not UTF-8", request({"/tmp/caf\xE9"})},
        {"control character", request({"/tmp/a\nb"})},
        {"too many paths", tooMany},
        {"too big", tooBig},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeOpenRequest(c.bytes).has_value());
    }
}

TEST(SingleInstance, SecondLaunchHandsItsFoldersToTheFirst)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString socket = runtime.filePath(QStringLiteral("quillmere-test.socket"));

    SingleInstance first(socket);
    EXPECT_FALSE(first.forwardToRunning({}));
    ASSERT_TRUE(first.listen());
    QSignalSpy requests(&first, &SingleInstance::openRequested);

    SingleInstance second(socket);
    EXPECT_TRUE(second.forwardToRunning({"/tmp/one", "/tmp/two"}));
    ASSERT_TRUE(requests.wait(10'000));
    const auto folders = requests.at(0).at(0).value<std::vector<fs::path>>();
    EXPECT_EQ(folders, (std::vector<fs::path>{"/tmp/one", "/tmp/two"}));
    EXPECT_FALSE(second.listening());
}

TEST(SingleInstance, GarbageOnTheSocketOpensNothing)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString socket = runtime.filePath(QStringLiteral("quillmere-test.socket"));
    SingleInstance first(socket);
    ASSERT_FALSE(first.forwardToRunning({}));
    ASSERT_TRUE(first.listen());
    QSignalSpy requests(&first, &SingleInstance::openRequested);

    for (const QByteArray& bytes : {QByteArray("GET / HTTP/1.0\r\n\r\n"), QByteArray(maxRequestBytes + 10, '/')}) {
        QLocalSocket client;
        client.connectToServer(socket);
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(bytes);
        client.flush();
        client.disconnectFromServer();
    }
    // A good request after the bad ones still arrives, and is the only one.
    SingleInstance later(socket);
    ASSERT_TRUE(later.forwardToRunning({"/tmp/good"}));
    ASSERT_TRUE(requests.wait(10'000));
    QTest::qWait(0);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0).at(0).value<std::vector<fs::path>>(), std::vector<fs::path>{"/tmp/good"});
}

TEST(SingleInstance, StaleSocketIsReplaced)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString socket = runtime.filePath(QStringLiteral("quillmere-test.socket"));
    {
        // A file left where the socket goes, as after a crash.
        QFile stale(socket);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first(socket);
    EXPECT_FALSE(first.forwardToRunning({}));
    EXPECT_TRUE(first.listen());
}

TEST(SingleInstance, SocketIsNamedPerUser)
{
    EXPECT_TRUE(instanceSocketPath().endsWith(QStringLiteral("/quillmere-%1.socket").arg(::getuid())));
}

} // namespace
