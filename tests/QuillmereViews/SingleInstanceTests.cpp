/*
 * Checks how a running instance receives folders from later launches over a local socket. The
 * first tests cover the byte format alone; the next pair up SingleInstance objects in one process,
 * where the first tries forwardToRunning, finds nobody and then listens. A spy on openRequested
 * records what gets through, and its wait runs the event loop that the listener needs. Others
 * check where the socket may lie, and the last two fork a child under another user id, which works
 * only as root.
 */
#include "QuillmereApp/Views/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace qm::views;

// Builds the raw bytes of a request: the tag, a zero byte, then each entry followed by a zero
// byte. With "/tmp/a" that is 17 + 7 = 24 bytes. Nothing is checked here, so the tests can also
// write entries that the encoder would leave out.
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
    // The second literal is split because a hex escape takes in every hex digit after it: without
    // the break, the final "a" would become part of \xB1.
    const std::vector<fs::path> folders = {"/home/ana/Summer 1992", "/tmp/Espa\xC3\xB1" "a"};
    EXPECT_EQ(decodeOpenRequest(encodeOpenRequest(folders)), folders);
    // No folders is still a valid request: it decodes to an empty list, not to a missing value.
    EXPECT_EQ(decodeOpenRequest(encodeOpenRequest({})), std::vector<fs::path>{});
    // What cannot travel is left out rather than mangled.
    const std::vector<fs::path> mixed = {"relative", std::string("/tmp/caf\xE9"), "/tmp/ok", "/tmp/new\nline"};
    // Three of the four are left out: a relative path, a lone 0xE9 byte that isn't UTF-8, and a
    // path with a line break.
    EXPECT_EQ(decodeOpenRequest(encodeOpenRequest(mixed)), std::vector<fs::path>{"/tmp/ok"});
}

TEST(SingleInstance, MalformedRequestsAreDroppedWhole)
{
    QByteArray tooMany("quillmere-open-1");
    tooMany.append('\0');
    // The loop runs up to and including maxPaths, which makes one entry more than allowed.
    for (std::size_t i = 0; i <= maxPaths; ++i) tooMany.append("/tmp/a").append('\0');
    // The slash and maxRequestBytes letters exceed the limit by one byte even before the tag is
    // counted.
    QByteArray tooBig = request({"/" + QByteArray(maxRequestBytes, 'a')});

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The literals with zero bytes inside are given their length, as QByteArray would otherwise
    // stop at the first zero. "/tmp/a" and its end make 7 bytes.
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
        // The decoder is stricter than the encoder: one bad entry refuses the whole request, even
        // next to a good path such as /tmp/a, while the encoder just skips what it can't send.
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
    // wait succeeds only for a signal emitted while it runs, so the request is handled after
    // forwardToRunning has returned. Both instances share this thread and its event loop.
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

    // One input lacks the tag, the other is longer than a request may be. Each client closes at
    // once, so the listener also has to cope with a peer that has gone.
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
    // Nothing more comes in the next moments.
    EXPECT_FALSE(requests.wait(200));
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
    // A socket can't be bound to a path that already exists, so listen has to clear the leftover
    // file away first.
    EXPECT_TRUE(first.listen());
}

TEST(SingleInstance, SocketIsNamedPerUser)
{
    EXPECT_TRUE(instanceSocketPath().endsWith(QStringLiteral("/quillmere-%1.socket").arg(::getuid())));
}

// Sets environment variables for one scope and puts them back after it.
class Environment {
public:
    void set(const char* name, const QByteArray& value)
    {
        // Only the first call for a name saves its value, so setting it twice still brings back
        // the original. A missing value records that the variable was unset, which differs from
        // being empty.
        if (!saved_.contains(name)) saved_.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        // A null array removes the variable, while an empty but non-null one would set it to
        // nothing.
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    ~Environment()
    {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
            if (it.value()) qputenv(it.key().constData(), *it.value());
            else qunsetenv(it.key().constData());
        }
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> saved_;
};

// Whether the folder is the user's own, not a link, and closed to others.
bool isPrivate(const QString& folder)
{
    // lstat looks at a link itself instead of its target, so a link to a private folder fails the
    // directory test. The mask 077 keeps the group and other bits: 0700 leaves 0 and passes, 0777
    // leaves 077 and fails.
    struct stat info {};
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

TEST(SingleInstance, TheSocketLiesOnlyInAFolderClosedToOtherUsers)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString root = scratch.path();
    const QString name = QStringLiteral("quillmere-%1").arg(::geteuid());
    const QString shared = root + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);

    // XDG_RUNTIME_DIR: unset, a private folder, or one open to everyone.
    enum class Runtime { unset, ownFolder, shared };
    struct Case {
        const char* name;
        Runtime runtime;
        // Prepares the folders; returns the folder the socket must lie in.
        std::function<QString(const QString& runtime, const QString& temp, const QString& cache)> prepare;
    };
    // The expected order is the runtime folder, then the temporary one, then the cache. A private
    // runtime folder is used directly, whereas the other two hold a subfolder named after the
    // user. The last two cases occupy that name in the temporary folder with something unsuitable,
    // which must push the socket on to the cache.
    const Case cases[] = {
        {"a private runtime folder", Runtime::ownFolder,
         [](const QString& runtime, const QString&, const QString&) {
             QDir().mkpath(runtime);
             ::chmod(QFile::encodeName(runtime).constData(), 0700);
             return runtime;
         }},
        {"no runtime folder", Runtime::unset,
         [&](const QString&, const QString& temp, const QString&) { return temp + "/" + name; }},
        {"a runtime folder open to everyone", Runtime::shared,
         [&](const QString&, const QString& temp, const QString&) { return temp + "/" + name; }},
        {"a link in the temporary folder", Runtime::unset,
         [&](const QString&, const QString& temp, const QString& cache) {
             // The target exists and is open to everyone, so following the link would put the
             // socket in a shared folder.
             QFile::link(shared, temp + "/" + name);
             return cache + "/" + name;
         }},
        {"a folder in the temporary folder open to everyone", Runtime::unset,
         [&](const QString&, const QString& temp, const QString& cache) {
             QDir().mkpath(temp + "/" + name);
             ::chmod(QFile::encodeName(temp + "/" + name).constData(), 0777);
             return cache + "/" + name;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree, so that a folder left by one can't decide the outcome of
        // the next.
        const QString base = root + QStringLiteral("/case%1").arg(++n);
        const QString runtime = base + QStringLiteral("/runtime");
        const QString temp = base + QStringLiteral("/tmp");
        const QString cache = base + QStringLiteral("/cache");
        ASSERT_TRUE(QDir().mkpath(temp));
        ASSERT_TRUE(QDir().mkpath(cache));
        // Declared inside the loop, so the variables are put back after each case, also when an
        // ASSERT leaves the test early.
        Environment environment;
        environment.set("XDG_RUNTIME_DIR", c.runtime == Runtime::unset ? QByteArray()
                                           : c.runtime == Runtime::shared ? QFile::encodeName(shared)
                                                                          : QFile::encodeName(runtime));
        environment.set("TMPDIR", QFile::encodeName(temp));
        environment.set("XDG_CACHE_HOME", QFile::encodeName(cache));
        // This has to run after the variables are set, since the cache location is read from them,
        // and before instanceSocketPath, which must meet the folders as prepared.
        const QString expected =
            c.prepare(runtime, temp, QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
        const QString socket = instanceSocketPath();
        EXPECT_EQ(socket, expected + "/" + name + ".socket");
        // Where the case made no folder itself, this also shows that the call created it, since
        // lstat fails on a missing one.
        EXPECT_TRUE(isPrivate(QFileInfo(socket).path())) << socket.toStdString();
    }
}

// The other user of the tests that need one; they run only as root, which
// can become that user in a child process.
constexpr uid_t kOtherUser = 65534;

// A child process that runs as the other user and does `work`, then ends;
// what it writes to the pipe reaches the test. Only async-signal-safe calls
// in `work`: the test process has threads.
struct OtherUser {
    pid_t pid = -1;
    // The reading end of the pipe, owned by this object until finish closes it.
    int answer = -1;

    template <class Work>
    static std::optional<OtherUser> start(Work work)
    {
        int ends[2];
        if (::pipe(ends) != 0) return std::nullopt;
        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            ::close(ends[0]);
            // The group goes first: once the user id is given up, the process no longer has the
            // right to change its group.
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
            work(ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        // The parent has closed its copy of the writing end. If it stayed open, the read in finish
        // would never see the end of the data and would block.
        return OtherUser{pid, ends[0]};
    }
    // The child's answer, once it has ended.
    QByteArray finish()
    {
        // Blocks until the writing end is closed, then collects the child so that no zombie is
        // left. Call it once, as the descriptor and the process are used up afterwards.
        QByteArray bytes;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(answer, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
        ::close(answer);
        ::waitpid(pid, nullptr, 0);
        return bytes;
    }
};

sockaddr_un addressOf(const QByteArray& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // At most one byte less than the array is copied, so the zeroed last byte always ends the
    // path.
    std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    return address;
}

TEST(SingleInstance, AListenerOfAnotherUserIsNeverHandedTheFolders)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // A folder that everyone can write, as /tmp is.
    ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 01777), 0);
    const QString socket = scratch.filePath(QStringLiteral("quillmere-test.socket"));
    // Encoded before the fork, because the child may not allocate memory.
    const QByteArray path = QFile::encodeName(socket);

    // A second pipe, apart from the answer, tells the test when the child is listening. Connecting
    // earlier would fail for want of a listener and prove nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto listener = OtherUser::start([&](int answer) {
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(path);
        if (server < 0 || ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::chmod(path.constData(), 0777) != 0 || ::listen(server, 4) != 0)
            ::_exit(3);
        (void)::write(ready[1], "r", 1);
        // Whatever arrives within a few seconds goes to the test.
        pollfd waiting{server, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) <= 0) return;
        const int client = ::accept(server, nullptr, nullptr);
        char buffer[256];
        ssize_t n;
        while ((n = ::read(client, buffer, sizeof buffer)) > 0) (void)::write(answer, buffer, std::size_t(n));
    });
    ASSERT_TRUE(listener);
    ::close(ready[1]);
    char byte = 0;
    // The parent's writing end is closed by now, so if the child fails before it is ready, this
    // read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    SingleInstance second(socket);
    EXPECT_FALSE(second.forwardToRunning({"/home/ana/Private scans"}));
    // An empty answer covers both ways of holding back: never connecting, in which case the child
    // gives up after five seconds, or connecting and sending nothing.
    EXPECT_EQ(listener->finish(), QByteArray());
}

TEST(SingleInstance, ARequestFromAnotherUserIsNotHeard)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString socket = runtime.filePath(QStringLiteral("quillmere-test.socket"));
    SingleInstance first(socket);
    ASSERT_FALSE(first.forwardToRunning({}));
    ASSERT_TRUE(first.listen());
    QSignalSpy requests(&first, &SingleInstance::openRequested);
    // Opened up, so that only the check of the peer stands in the way.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(socket).constData(), 0777), 0);

    const QByteArray path = QFile::encodeName(socket);
    // A well-formed request, so that bad content can't be the reason for its refusal. It is
    // encoded before the fork for the same reason as the path.
    const QByteArray bytes = encodeOpenRequest({"/tmp/planted"});
    auto client = OtherUser::start([&](int answer) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(path);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
        (void)::write(fd, bytes.constData(), std::size_t(bytes.size()));
        (void)::write(answer, "sent", 4);
        ::close(fd);
    });
    ASSERT_TRUE(client);
    // The server's event loop runs while the child connects and sends.
    QByteArray sent;
    // Waiting here runs the event loop; finish blocks without running it, so the listener gets its
    // turn first.
    QTest::qWait(500);
    sent = client->finish();
    // The child writes this only after its connect has succeeded, so the silence checked next
    // isn't due to a failed connection.
    ASSERT_EQ(sent, QByteArray("sent"));
    QTest::qWait(500);
    EXPECT_EQ(requests.size(), 0);

    // A launch of this user's is still heard.
    SingleInstance later(socket);
    ASSERT_TRUE(later.forwardToRunning({"/tmp/good"}));
    ASSERT_TRUE(requests.wait(10'000));
    // The first recorded request is the good one, which confirms that the refusal neither stopped
    // the listener nor let the earlier folder through late.
    EXPECT_EQ(requests.at(0).at(0).value<std::vector<fs::path>>(), std::vector<fs::path>{"/tmp/good"});
}

} // namespace
