// The update engine over its own HTTP client, against a local HTTPS server
// with a certificate made at test time and trusted through an added
// certificate authority (verification stays on). The server answers from
// the same table of answers by path as the in-memory transport. Skipped
// without openssl or a TLS backend in Qt.

#include "tests/TillerbrookEngine/EngineFixture.h"

#include "Tillerbrook/UpdateEngine.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "tests/support/LocalHttpsServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace qm::updates::test {
namespace {

using qm::test::LocalHttpsServer;
using qm::test::TestCertificate;

class NetworkUpdateTest : public UpdateEngineTest {
protected:
    // One certificate for all the tests: openssl takes a while to make it.
    static void SetUpTestSuite()
    {
        if (TestCertificate::unavailable()) return;
        certificateFolder = new QTemporaryDir;
        made = new std::optional<TestCertificate>(TestCertificate::make(certificateFolder->path()));
    }
    static void TearDownTestSuite()
    {
        delete made;
        made = nullptr;
        delete certificateFolder;
        certificateFolder = nullptr;
    }

    void SetUp() override
    {
        if (auto missing = TestCertificate::unavailable()) GTEST_SKIP() << *missing;
        ASSERT_TRUE(made && *made) << "openssl could not make a test certificate";
        UpdateEngineTest::SetUp();
        if (HasFatalFailure()) return;
        server = std::make_unique<LocalHttpsServer>(
            (*made)->certificate, (*made)->key, [this](const QByteArray& path, const QByteArray&) {
                const auto found = routes.find(path);
                if (found == routes.end()) return qm::test::HttpsReply{404, {}, "missing"};
                const Reply& answer = found->second;
                const QByteArray location =
                    answer.location.isValid() ? "Location: " + answer.location.toEncoded() + "\r\n" : QByteArray();
                return qm::test::HttpsReply{answer.status, location, answer.body, answer.stall, answer.cutShort};
            });
        ASSERT_TRUE(server->isListening());
        origin = "https://localhost:" + QByteArray::number(server->serverPort());
        // The engine's own client, trusting the test's certificate.
        transport = {};
        ssl = (*made)->trusting;
    }

    static inline QTemporaryDir* certificateFolder = nullptr;
    static inline std::optional<TestCertificate>* made = nullptr;
    std::unique_ptr<LocalHttpsServer> server;
};

TEST_F(NetworkUpdateTest, ASignedUpdateArrivesOverHttpsThroughARedirect)
{
    // The download's address sends the engine on to the file, over HTTPS.
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload), "/latest"));
    routes["/latest"] = {.status = 302, .location = QUrl(QString::fromLatin1(url("/app.AppImage")))};
    routes["/app.AppImage"] = {200, payload};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_EQ(driver.messages, (QStringList{"userCheck", "found"}));
    EXPECT_EQ(driver.lastItem.versionString, "2.0");
    ASSERT_TRUE(installFound(*engine));
    QFile downloaded(folder.filePath("downloads/latest"));
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), payload);
}

TEST_F(NetworkUpdateTest, FeedsThatCannotBeFetchedAreReportedToTheUser)
{
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    routes["/slow"] = {.stall = true};
    struct Case { const char* name; const char* path; bool trusted; int timeoutMs; };
    const Case cases[] = {
        {"certificate not trusted", "/feed.xml", false, 10'000},
        {"server that never answers", "/slow", true, 500},
    };
    for (const Case& c : cases) {
        driver = RecordingDriver{};
        if (c.trusted) ssl = (*made)->trusting;
        else ssl.reset();
        auto engine = makeEngine(c.path, c.timeoutMs);
        check(*engine);
        EXPECT_EQ(driver.messages, (QStringList{"userCheck", "error"})) << c.name;
    }
}

TEST_F(NetworkUpdateTest, ADownloadCutShortIsDeleted)
{
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    routes["/app.AppImage"] = {.status = 200, .body = payload, .cutShort = true};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_TRUE(driver.lastReply);
    EXPECT_FALSE(installFound(*engine));
    EXPECT_TRUE(downloads().isEmpty());
    EXPECT_TRUE(driver.messages.contains("error"));
}

} // namespace
} // namespace qm::updates::test
