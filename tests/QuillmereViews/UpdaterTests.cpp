// The manual update check: the probe's verdicts, against a local HTTPS server
// with a certificate made at test time, and what the command does with them.

#include "QuillmereApp/Views/Updater.h"

#include "Tillerbrook/UpdateBanner.h"
#include "Tillerbrook/UpdateFramework.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "tests/support/LocalHttpsServer.h"

#include <gtest/gtest.h>

namespace qm::views::test {
namespace {

using namespace qm::updates;
using qm::test::HttpsReply;
using qm::test::LocalHttpsServer;
using qm::test::TestCertificate;

TEST(FeedProbe, VerdictOfEachStatus)
{
    struct Case { std::optional<int> status; FeedProbeResult expected; };
    // No status at all means that no answer came, which is a failure. 405 and 501 count as
    // reachable, since a server may send them merely for not supporting the request's method. Only
    // 404 and 410 say that the feed is absent; the redirect, the refusal and the server error are
    // failures.
    const Case cases[] = {
        {std::nullopt, FeedProbeResult::failed}, {200, FeedProbeResult::reachable}, {204, FeedProbeResult::reachable},
        {299, FeedProbeResult::reachable},      {405, FeedProbeResult::reachable}, {501, FeedProbeResult::reachable},
        {404, FeedProbeResult::noFeed},         {410, FeedProbeResult::noFeed},    {500, FeedProbeResult::failed},
        {301, FeedProbeResult::failed},         {403, FeedProbeResult::failed},
    };
    // A case without a status prints as -1 if it fails.
    for (const Case& c : cases) EXPECT_EQ(feedProbeResult(c.status), c.expected) << c.status.value_or(-1);
}

TEST(FeedProbe, AgainstALocalServer)
{
    // Where no certificate can be made the test is skipped with the reason, so a machine without
    // the tool does not report a broken probe.
    if (auto missing = TestCertificate::unavailable()) GTEST_SKIP() << *missing;
    QTemporaryDir folder;
    const auto made = TestCertificate::make(folder.path());
    ASSERT_TRUE(made) << "openssl could not make a test certificate";
    // Answers every request with the status named by its path ("/404");
    // "/stall" never answers.
    LocalHttpsServer server(made->certificate, made->key, [](const QByteArray& path, const QByteArray&) {
        HttpsReply reply;
        reply.stall = path == "/stall";
        // Drops the slash, so "/404" becomes 404. "/stall" is not a number and gives 0, which does
        // not matter as that reply is held back.
        reply.status = path.mid(1).toInt();
        return reply;
    });
    const QSslConfiguration ssl = made->trusting;

    // Answers get the probe's usual limit, so that a busy machine still
    // brings them in; only the stalled server is given a short one, to see
    // the probe give up on it.
    constexpr int answers = 15'000, stalls = 500;
    struct Case { const char* path; FeedProbeResult expected; int limitMs; };
    for (const Case c : {Case{"/200", FeedProbeResult::reachable, answers}, Case{"/405", FeedProbeResult::reachable, answers},
                         Case{"/404", FeedProbeResult::noFeed, answers}, Case{"/410", FeedProbeResult::noFeed, answers},
                         Case{"/500", FeedProbeResult::failed, answers}, Case{"/stall", FeedProbeResult::failed, stalls}}) {
        std::optional<FeedProbeResult> result;
        const QUrl url(QStringLiteral("https://localhost:%1%2").arg(server.serverPort()).arg(c.path));
        // The verdict comes through the callback while qWaitFor below runs the event loop. That
        // wait of 20 seconds is longer than the longest probe limit of 15, so a probe that runs
        // out of time still reports its own verdict.
        probeFeed(url, [&](FeedProbeResult r) { result = r; }, c.limitMs, ssl);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20'000)) << c.path;
        EXPECT_EQ(*result, c.expected) << c.path;
    }
    // Without the added authority the server is not trusted.
    std::optional<FeedProbeResult> untrusted;
    // The same path gave reachable above with the trusting configuration. Leaving that argument
    // out is the only difference that matters, so the failure must come from the certificate.
    probeFeed(QUrl(QStringLiteral("https://localhost:%1/200").arg(server.serverPort())),
              [&](FeedProbeResult r) { untrusted = r; }, 5'000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return untrusted.has_value(); }, 20'000));
    EXPECT_EQ(*untrusted, FeedProbeResult::failed);
}

// Counts the checks it is asked for instead of making them. The feed is a public field so that a
// test can take it away midway and see the command change its course.
class CountingEngine final : public UpdaterEngine {
public:
    std::expected<void, QString> startUpdater() override { return {}; }
    void checkForUpdates() override { ++checks; }
    std::optional<QUrl> feedURL() const override { return feed; }
    int checks = 0;
    std::optional<QUrl> feed = QUrl("https://example.org/feed.xml");
};

// Fills the driver's place in the controller. It never calls the replies it is handed, which holds
// nothing up here because the counting engine does not use its driver.
class SilentDriver final : public UserDriver {
public:
    void showUpdatePermissionRequest(std::function<void(bool)>) override {}
    void showUserInitiatedUpdateCheck(Cancellation) override {}
    void showUpdateFound(const AppcastItem&, const UserUpdateState&, UpdateReply) override {}
    void showUpdateReleaseNotes(const QByteArray&) override {}
    void showUpdateReleaseNotesFailedToDownload(const QString&) override {}
    void showUpdateNotFound(const QString&, Acknowledgement) override {}
    void showUpdaterError(const QString&, Acknowledgement) override {}
    void showDownloadInitiated(Cancellation) override {}
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t) override {}
    void showDownloadDidReceiveDataOfLength(std::uint64_t) override {}
    void showDownloadDidStartExtractingUpdate() override {}
    void showExtractionReceivedProgress(double) override {}
    void showReadyToInstallAndRelaunch(UpdateReply) override {}
    void showInstallingUpdate(bool, std::function<void()>) override {}
    void showUpdateInstalledAndRelaunched(bool, Acknowledgement) override {}
    void showUpdateInFocus() override {}
    void dismissUpdateInstallation() override {}
    void showUpdateSavedForManualInstall(const QString&) override {}
};

TEST(Updater, CommandProbesOnceThenChecksOrSaysWhy)
{
    // The alert text quotes the version, so it is fixed here to make that text predictable. It
    // belongs to the whole process and is cleared again at the end.
    QCoreApplication::setApplicationVersion("1.4");
    UpdateBanner banner;
    // A view of the engine only: the factory below gives the engine itself away to the controller,
    // which moves into the updater. The pointer is null until the factory has run and must not be
    // used after the updater is gone.
    CountingEngine* engine = nullptr;
    auto controller = std::make_unique<UpdateBannerController>(
        true, std::make_unique<SilentDriver>(),
        [&](UserDriver&) {
            auto made = std::make_unique<CountingEngine>();
            engine = made.get();
            return made;
        },
        banner);
    int probes = 0;
    std::function<void(FeedProbeResult)> pending;
    QStringList alerts;
    Updater updater(
        std::move(controller),
        [&](const QUrl&, std::function<void(FeedProbeResult)> done) {
            ++probes;
            // Keeping the callback instead of answering leaves the probe open, so the test decides
            // when it ends and with which verdict.
            pending = std::move(done);
        },
        [&](const QString& title, const QString& message) { alerts << title << message; });

    updater.checkForUpdates();
    // The first probe is still open, so this second command must not start another one.
    updater.checkForUpdates();
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(updater.checking());
    // Only now does the engine get its check; it is not asked while the probe is open.
    pending(FeedProbeResult::reachable);
    EXPECT_FALSE(updater.checking());
    EXPECT_EQ(engine->checks, 1);
    EXPECT_TRUE(alerts.isEmpty());

    const QString name = updaterAppName();
    updater.checkForUpdates();
    // The command just before started a new probe and replaced the stored callback, so each answer
    // belongs to the latest command.
    pending(FeedProbeResult::noFeed);
    EXPECT_EQ(alerts, (QStringList{QString::fromUtf8("You\u2019re up to date"),
                                   name + " 1.4 is the newest version. " + name +
                                       QString::fromUtf8(" checks for updates on its own and will let you know when "
                                                         "there\u2019s a new one.")}));
    alerts.clear();
    updater.checkForUpdates();
    pending(FeedProbeResult::failed);
    // value() gives an empty string when the list is too short, so a missing alert fails the
    // comparison instead of stopping the program.
    EXPECT_EQ(alerts.value(0), QString::fromUtf8("Couldn\u2019t check for updates"));
    EXPECT_EQ(alerts.value(1), "Check your internet connection and try again. " + name +
                                   " also checks on its own about once a day.");
    // Still the one check from the reachable verdict: neither an absent feed nor a failed probe
    // may reach the engine.
    EXPECT_EQ(engine->checks, 1);

    // Without a feed the engine checks at once, without a probe.
    engine->feed.reset();
    updater.checkForUpdates();
    // Three probes came from the three answered commands, and this one adds none, while the
    // engine's count rises from 1 to 2.
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(engine->checks, 2);
    QCoreApplication::setApplicationVersion(QString());
}

TEST(RelaunchAfterUpdate, WaitsForTheReplacedProcessToEnd)
{
    // A process that runs until its input closes stands in for the
    // replaced program.
    QProcess replaced;
    // Without arguments cat copies its input until that closes, so the test can end it at a moment
    // of its choosing.
    replaced.start("cat", {});
    ASSERT_TRUE(replaced.waitForStarted());
    const qint64 pid = replaced.processId();
    // The process is still waiting for input, so the short limit runs out and the answer is false.
    EXPECT_FALSE(waitForProcessEnd(pid, 50));
    replaced.closeWriteChannel();
    EXPECT_TRUE(waitForProcessEnd(pid, 20'000));
    // Lets QProcess take note of the exit before it is destroyed; it would otherwise treat the
    // process as still running.
    replaced.waitForFinished();

    // The variable is read once and removed; what it names is waited for
    // only when it is another process.
    for (const char* value : {"not a number", "1", "0"}) {
        qputenv(replacedInstanceVariable, value);
        waitForReplacedInstance(20'000);
        EXPECT_FALSE(qEnvironmentVariableIsSet(replacedInstanceVariable)) << value;
    }
    // The test's own process cannot end while it waits for itself, so its own number must not be
    // waited for either.
    qputenv(replacedInstanceVariable, QByteArray::number(QCoreApplication::applicationPid()));
    waitForReplacedInstance(20'000);
    EXPECT_FALSE(qEnvironmentVariableIsSet(replacedInstanceVariable));
}

} // namespace
} // namespace qm::views::test
