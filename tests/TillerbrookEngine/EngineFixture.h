#pragma once
// The update engine under test: signing keys made by each test, feeds that
// offer one signed download, and an engine whose feed, signature and
// downloads come from a table of answers by path, served in memory unless a
// test gives the engine another transport.

#include "tests/TillerbrookEngine/RecordingDriver.h"

#include "Tillerbrook/UpdateEngine.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "tests/support/FakeHttpTransport.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <map>
#include <memory>
#include <optional>

namespace qm::updates::test {

using Reply = qm::test::FakeHttpAnswer;

class UpdateEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_GE(sodium_init(), 0);
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        payload = "#!/bin/sh\necho new version\n";
    }

    // The address of a path on the update server.
    QByteArray url(const char* path) const { return origin + path; }

    QByteArray sign(const QByteArray& bytes) const
    {
        QByteArray signature(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             reinterpret_cast<const unsigned char*>(secretKey.data()));
        return signature;
    }

    // Serves a feed with its detached signature beside it.
    void serve(const QByteArray& path, const QByteArray& bytes)
    {
        routes[path] = {200, bytes};
        routes[path + ".sig"] = {200, sign(bytes).toBase64() + "\n"};
    }

    QByteArray feed(const QByteArray& version, qint64 length, const QByteArray& signature, const char* file = "/app.AppImage")
    {
        return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:u=\"urn:example:update-feed\"><channel><item>"
               "<u:version>" + version + "</u:version><description>&lt;p&gt;New&lt;/p&gt;</description>"
               "<enclosure url=\"" + url(file) + "\" length=\"" + QByteArray::number(length) + "\" u:edSignature=\"" +
               signature.toBase64() + "\"/></item></channel></rss>";
    }

    std::unique_ptr<UpdateEngine> makeEngine(const char* feedPath, int timeoutMs = 10'000, UserDriver* to = nullptr)
    {
        UpdateEngineConfig config;
        config.feedURL = QUrl(QString::fromLatin1(url(feedPath)));
        config.publicKey = publicKey;
        config.currentVersion = currentVersion;
        config.settings = std::make_shared<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat);
        config.downloadFolder = folder.filePath("downloads");
        config.ssl = ssl;
        config.timeoutMs = timeoutMs;
        config.transport = transport;
        config.selfContainedCopy = selfContained;
        config.selfContainedFolder = folderCopy;
        config.arguments = arguments;
        config.relaunch = [this](const QString& program, const QStringList& given) {
            relaunched = program;
            relaunchArguments = given;
            return true;
        };
        config.reveal = [this](const QString& file) { revealed = file; };
        config.quit = [this] { ++quits; };
        return std::make_unique<UpdateEngine>(to ? *to : driver, std::move(config));
    }

    // Runs a check on the user's behalf and waits for it to end.
    void check(UpdateEngine& engine)
    {
        QSignalSpy done(&engine, &UpdateEngine::checkFinished);
        engine.checkForUpdates();
        ASSERT_TRUE(done.count() > 0 || done.wait(20'000));
    }

    // Answers Install to the update found and waits for the download's end.
    bool installFound(UpdateEngine& engine)
    {
        QSignalSpy done(&engine, &UpdateEngine::downloadFinished);
        EXPECT_TRUE(driver.lastReply);
        driver.lastReply(UserUpdateChoice::install);
        EXPECT_TRUE(done.count() > 0 || done.wait(20'000));
        return done.count() > 0 && done.first().first().toBool();
    }

    // Serves the archive, signed, as `version` at `file`, checks, answers
    // Install and then Install and Relaunch; true when the install succeeded.
    bool installServedArchive(const QByteArray& version, const QByteArray& archive, const char* file)
    {
        serve("/feed.xml", feed(version, archive.size(), sign(archive), file));
        routes[file] = {200, archive};
        auto engine = makeEngine("/feed.xml");
        check(*engine);
        if (!installFound(*engine)) return false;
        QSignalSpy installed(engine.get(), &UpdateEngine::installFinished);
        driver.readyReply(UserUpdateChoice::install);
        return installed.count() == 1 && installed.first().first().toBool();
    }

    // The user has allowed checks on their own.
    void allowAutomaticChecks() { settings().setValue("Updates/automaticChecks", true); }
    QSettings settings() const { return QSettings(folder.filePath("settings.ini"), QSettings::IniFormat); }

    // Runs a scheduled check and waits for it to end.
    static void scheduledCheck(UpdateEngine& engine)
    {
        QSignalSpy done(&engine, &UpdateEngine::checkFinished);
        engine.checkIfDue();
        ASSERT_TRUE(done.wait(20'000));
    }

    QStringList downloads() const { return QDir(folder.filePath("downloads")).entryList(QDir::Files); }

    QTemporaryDir folder;
    QByteArray publicKey, secretKey, payload;
    qm::test::FakeHttpServer web;
    // What the server answers, by path.
    std::map<QByteArray, Reply>& routes = web.routes;
    // Where the engine fetches from and how.
    QByteArray origin = "https://updates.example";
    UpdateTransport transport = web.transport();
    std::optional<QSslConfiguration> ssl;
    RecordingDriver driver;
    QString selfContained, relaunched, revealed;
    QString currentVersion = QStringLiteral("1.0");
    std::optional<FolderCopy> folderCopy;
    QStringList arguments, relaunchArguments;
    int quits = 0;
};

} // namespace qm::updates::test
