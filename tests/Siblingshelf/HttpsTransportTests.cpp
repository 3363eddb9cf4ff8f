// The package's HTTP client against a local HTTPS server that the test
// starts, with a certificate made at test time and trusted through an added
// certificate authority (verification stays on).

#include "LoaderSupport.h"

#include "tests/support/LocalHttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest/QTest>

#include <functional>
#include <future>
#include <thread>

namespace qm::moreapps::test {
namespace {

using qm::test::LocalHttpsServer;
using qm::test::TestCertificate;
using Reply = qm::test::HttpsReply;

// Gives each test a fresh certificate with its key, and an SSL configuration that trusts it. Where
// certificates cannot be made the tests are skipped, not failed.
class HttpsTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto missing = TestCertificate::unavailable()) GTEST_SKIP() << *missing;
        auto made = TestCertificate::make(QString::fromStdString(folder.path().string()));
        ASSERT_TRUE(made) << "openssl could not make a test certificate";
        certificate = made->certificate;
        key = made->key;
        ssl = made->trusting;
    }

    // Runs the request on a thread of its own while this thread serves it.
    std::expected<HttpResponse, std::string> fetch(const HttpRequest& request)
    {
        // The server answers from this thread's event loop, so a blocking request made here would
        // wait for itself. The request runs on another thread, and qWaitFor keeps handling events
        // until the result is there. If the wait runs out, the failure is recorded and get() still
        // blocks until the transport returns, so the captured references stay valid.
        const HttpTransport transport = qtNetworkTransport(&ssl);
        auto answer = std::async(std::launch::async, [&] { return transport(request); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    30'000));
        return answer.get();
    }

    std::string urlOf(const LocalHttpsServer& server, const char* path) const
    {
        return "https://localhost:" + std::to_string(server.serverPort()) + path;
    }

    ScratchFolder folder{"qm-moreapps"};
    QSslCertificate certificate;
    QSslKey key;
    QSslConfiguration ssl;
};

TEST_F(HttpsTransport, LoaderFetchesRevalidatesAndRefuses)
{
    const std::string feed = feedBytes({"tallyfold"});
    int served = 0;
    // The handler counts each request before it looks at the path, which lets the test tell a
    // request that was answered with 304 from one that was never sent.
    LocalHttpsServer server(certificate, key, [&](const QByteArray& path, const QByteArray& request) {
        ++served;
        if (path == "/feed.json") {
            // The 304 comes only if the client sends back the ETag it was given with the first
            // answer.
            if (request.contains("If-None-Match: \"v1\"")) return Reply{304, {}, {}};
            return Reply{200, "ETag: \"v1\"\r\n", QByteArray::fromStdString(feed)};
        }
        // Ten bytes over the feed's size limit, so the client has to give up on the body although
        // the status is 200.
        if (path == "/big.json") return Reply{200, {}, QByteArray(MoreAppsValidator::maxBytes + 10, ' ')};
        // Both redirects lead to a feed path, and the second one to a page this very server has,
        // so a client that followed it would not fail for want of a page.
        if (path == "/to-http") return Reply{302, "Location: http://localhost/feed.json\r\n", {}};
        if (path == "/to-other-host")
            return Reply{302, "Location: https://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/feed.json\r\n", {}};
        if (path == "/slow") return Reply{200, {}, {}, true};
        return Reply{404, {}, "no"};
    });
    ASSERT_TRUE(server.isListening());

    // A good feed, stored; a day later a 304 answers the conditional request.
    double clock = 0;
    const HttpTransport transport = qtNetworkTransport(&ssl);
    // The loader reads the time through this function, so the test can move a day ahead without
    // waiting.
    MoreAppsLoader loader{{{urlOf(server, "/feed.json"), 200}}, folder.path() / "cache", {}, [&] { return clock; },
                          transport};
    auto refreshed = std::async(std::launch::async, [&] { return loader.refreshIfDue(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                30'000));
    auto first = refreshed.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(loader.readMeta()->etag, "\"v1\"");
    // A day in seconds. The clock is a plain variable read by the loader's thread, so it is
    // changed only while no refresh is running.
    clock += 86'400;
    auto again = std::async(std::launch::async, [&] { return loader.refreshIfDue(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                30'000));
    // A 304 brings no new feed, so the refresh reports nothing changed. That alone could also mean
    // that no request was due; the count of 2 below shows that the second one went out.
    EXPECT_FALSE(again.get());
    EXPECT_EQ(served, 2);
    EXPECT_EQ(readText(folder.path() / "cache" / "more-apps.json"), feed);

    // What the client refuses outright, and a 404 it reports as a status.
    for (const char* path : {"/big.json", "/to-http", "/to-other-host"}) {
        HttpRequest request{urlOf(server, path), {}, 5.0};
        EXPECT_FALSE(fetch(request).has_value()) << path;
    }
    // The client has half a second here, against five in the other requests, so the test does not
    // wait long for an answer that does not come.
    HttpRequest slow{urlOf(server, "/slow"), {}, 0.5};
    EXPECT_FALSE(fetch(slow).has_value());
    // A 404 still counts as an answer: the result holds a value, and judging the status is left to
    // the caller.
    auto missing = fetch(HttpRequest{urlOf(server, "/missing"), {}, 5.0});
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(fetch(HttpRequest{"http://localhost/feed.json", {}, 5.0}).has_value());
}

TEST_F(HttpsTransport, UntrustedCertificateIsRefused)
{
    LocalHttpsServer server(certificate, key, [](const QByteArray&, const QByteArray&) { return Reply{200, {}, "{}"}; });
    // Made without the fixture's configuration, this client does not know the added authority. The
    // server would answer 200 with a JSON body, so the refusal comes from the certificate and not
    // from the reply.
    const HttpTransport untrusting = qtNetworkTransport();
    HttpRequest request{urlOf(server, "/feed.json"), {}, 5.0};
    auto answer = std::async(std::launch::async, [&] { return untrusting(request); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                30'000));
    EXPECT_FALSE(answer.get().has_value());
}

} // namespace
} // namespace qm::moreapps::test
