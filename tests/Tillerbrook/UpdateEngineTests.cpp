// The update engine against a local HTTPS server with a certificate made at
// test time and trusted through an added certificate authority (verification
// stays on); signing keys are made by each test.

#include "BannerFakes.h"
#include "FolderArchives.h"

#include "Tillerbrook/UpdateEngine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "tests/support/LocalHttpsServer.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <map>

namespace qm::updates::test {
namespace {

using qm::test::LocalHttpsServer;
using qm::test::TestCertificate;
using Reply = qm::test::HttpsReply;

// Drives a real UpdateEngine from feed to finished install, with the web, the user, the relaunch
// and the quit replaced by recorders. A test fills routes, calls makeEngine(), lets check() fetch
// the feed, answers the offer through installFound(), and then answers driver.readyReply to start
// the install. What the engine did is read back from the driver's messages, the recorded relaunch
// values and the files left under the temporary folder. selfContained, folderCopy and arguments
// must be set before makeEngine(), which reads them once. The last test checks the signature
// function alone, without this fixture.
class UpdateEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine that
        // cannot make certificates reports skipped tests instead of failures.
        if (auto missing = TestCertificate::unavailable()) GTEST_SKIP() << *missing;
        // sodium_init() gives 0 the first time and 1 when the library is already initialised, as
        // it is from the second test of a run onwards; only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        auto made = TestCertificate::make(folder.path());
        ASSERT_TRUE(made) << "openssl could not make a test certificate";
        certificate = made->certificate;
        key = made->key;

        // crypto_sign_keypair() writes through bare pointers and knows nothing of QByteArray
        // sizes, so both buffers need their full length before the call.
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        payload = "#!/bin/sh\necho new version\n";

        // The table is searched at each request, so a test may add or change routes after the
        // server has started. A path without an entry gets a 404, which the feed test uses with
        // "/gone".
        server = std::make_unique<LocalHttpsServer>(certificate, key, [this](const QByteArray& path, const QByteArray&) {
            const auto found = routes.find(path);
            return found == routes.end() ? Reply{404, {}, "missing"} : found->second;
        });
        ASSERT_TRUE(server->isListening());
    }

    // The port comes from the running server, so this works only after SetUp() has created it.
    // Every feed and download address a test serves over HTTPS is built here.
    QByteArray url(const char* path) const
    {
        return "https://localhost:" + QByteArray::number(server->serverPort()) + path;
    }

    // Makes a detached signature with the fixture's secret key. The length output is passed as
    // nullptr because the buffer already has the fixed size crypto_sign_BYTES. Signing other bytes
    // than those served gives a well-formed signature that does not match the download.
    QByteArray sign(const QByteArray& bytes) const
    {
        QByteArray signature(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             reinterpret_cast<const unsigned char*>(secretKey.data()));
        return signature;
    }

    // Builds a feed with one item. Length and signature are taken as given and never compared with
    // the file behind the address, so a test can announce 32 bytes for a 27-byte payload. The
    // signature is passed raw and encoded as base64 here.
    QByteArray feed(const QByteArray& version, qint64 length, const QByteArray& signature, const char* file = "/app.AppImage")
    {
        return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:u=\"urn:example:update-feed\"><channel><item>"
               "<u:version>" + version + "</u:version><description>&lt;p&gt;New&lt;/p&gt;</description>"
               "<enclosure url=\"" + url(file) + "\" length=\"" + QByteArray::number(length) + "\" u:edSignature=\"" +
               signature.toBase64() + "\"/></item></channel></rss>";
    }

    // Builds an engine on the fixture's current state. All engines of one test share settings.ini,
    // so a second one finds what the first stored there. The callbacks capture the fixture, so the
    // engine must not outlive it; the tests keep engines in local variables for that reason.
    std::unique_ptr<UpdateEngine> makeEngine(const char* feedPath, int timeoutMs = 10'000)
    {
        UpdateEngineConfig config;
        config.feedURL = QUrl(QString::fromLatin1(url(feedPath)));
        config.publicKey = publicKey;
        config.currentVersion = "1.0";
        config.settings = std::make_shared<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat);
        config.downloadFolder = folder.filePath("downloads");
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The test certificate is added to the default authorities rather than replacing the
        // verification mode, so a certificate that does not verify would still end the connection.
        ssl.addCaCertificate(certificate);
        config.ssl = ssl;
        config.timeoutMs = timeoutMs;
        config.selfContainedCopy = selfContained;
        config.selfContainedFolder = folderCopy;
        config.arguments = arguments;
        config.relaunch = [this](const QString& program, const QStringList& given) {
            relaunched = program;
            relaunchArguments = given;
            // Reports a successful start without running anything, so the tests can look at the
            // program and arguments that would have been used.
            return true;
        };
        config.reveal = [this](const QString& file) { revealed = file; };
        config.quit = [this] { ++quits; };
        return std::make_unique<UpdateEngine>(driver, std::move(config));
    }

    // Runs a check on the user's behalf and waits for it to end.
    void check(UpdateEngine& engine)
    {
        QSignalSpy done(&engine, &UpdateEngine::checkFinished);
        engine.checkForUpdates();
        // wait() only notices signals that arrive after it begins, so a check that ended inside
        // checkForUpdates() is recognised by the count. A failed ASSERT here leaves only this
        // helper; the calling test goes on.
        ASSERT_TRUE(done.count() > 0 || done.wait(20'000));
    }

    // Answers Install to the update found and waits for the download's end.
    bool installFound(UpdateEngine& engine)
    {
        QSignalSpy done(&engine, &UpdateEngine::downloadFinished);
        EXPECT_TRUE(driver.lastReply);
        driver.lastReply(UserUpdateChoice::install);
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns bool. The result is the first argument of the first
        // downloadFinished, or false when the signal never came.
        EXPECT_TRUE(done.count() > 0 || done.wait(20'000));
        return done.count() > 0 && done.first().first().toBool();
    }

    QStringList downloads() const { return QDir(folder.filePath("downloads")).entryList(QDir::Files); }

    QTemporaryDir folder;
    QSslCertificate certificate;
    QSslKey key;
    QByteArray publicKey, secretKey, payload;
    std::map<QByteArray, Reply> routes;
    // Members are destroyed in reverse order, so the server goes before the routes its handler
    // reads, and the temporary folder goes last.
    std::unique_ptr<LocalHttpsServer> server;
    RecordingDriver driver;
    QString selfContained, relaunched, revealed;
    std::optional<FolderCopy> folderCopy;
    QStringList arguments, relaunchArguments;
    int quits = 0;
};

TEST_F(UpdateEngineTest, GoodUpdateReplacesASelfContainedCopyAndRelaunches)
{
    QFile program(folder.filePath("Quillmere.AppImage"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("old program");
    program.close();
    // Naming the program here, before makeEngine(), is what makes the engine replace it in place;
    // with neither this nor folderCopy set, the file is left for the user instead.
    selfContained = program.fileName();
    routes["/feed.xml"] = {200, {}, feed("2.0", payload.size(), sign(payload))};
    routes["/app.AppImage"] = {200, {}, payload};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_EQ(driver.messages, (QStringList{"userCheck", "found"}));
    EXPECT_EQ(driver.lastItem.versionString, "2.0");
    ASSERT_TRUE(installFound(*engine));
    // The download is kept under the last part of its address until the user answers the second
    // question.
    EXPECT_EQ(downloads(), QStringList{"app.AppImage"});
    ASSERT_TRUE(driver.readyReply);
    QSignalSpy installed(engine.get(), &UpdateEngine::installFinished);
    driver.readyReply(UserUpdateChoice::install);
    // There is no wait: installFinished has to arrive while readyReply is still running, so the
    // install is finished when the call returns.
    ASSERT_EQ(installed.count(), 1);
    EXPECT_TRUE(installed.first().first().toBool());
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), payload);
    // The old program was written as a plain file and the server sends no permissions, so the
    // executable bit has to come from the install.
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_EQ(relaunched, QFileInfo(program).absoluteFilePath());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(downloads().isEmpty());
}

// Neither a self-contained file nor a folder copy is set, so the second Install answer ends with
// the file being shown to the user. It stays in the download folder without the executable bit,
// and nothing is relaunched.
TEST_F(UpdateEngineTest, InstalledCopyIsLeftVerifiedForTheUser)
{
    routes["/feed.xml"] = {200, {}, feed("2.0", payload.size(), sign(payload))};
    routes["/app.AppImage"] = {200, {}, payload};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_TRUE(installFound(*engine));
    driver.readyReply(UserUpdateChoice::install);
    EXPECT_EQ(driver.savedFile, folder.filePath("downloads/app.AppImage"));
    EXPECT_EQ(revealed, driver.savedFile);
    EXPECT_FALSE(QFileInfo(driver.savedFile).isExecutable());
    EXPECT_TRUE(relaunched.isEmpty());
}

TEST_F(UpdateEngineTest, AFileChangedAfterItsCheckIsNotInstalled)
{
    QFile program(folder.filePath("Quillmere.AppImage"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("old program");
    program.close();
    selfContained = program.fileName();
    routes["/feed.xml"] = {200, {}, feed("2.0", payload.size(), sign(payload))};
    routes["/app.AppImage"] = {200, {}, payload};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_TRUE(installFound(*engine));
    QFile downloaded(folder.filePath("downloads/app.AppImage"));
    // ReadWrite keeps the contents and starts at offset 0, so "#!/bin/sh" becomes "X!/bin/sh" and
    // the length stays the same. A comparison of sizes would miss the change; only checking the
    // signature again at install time finds it.
    ASSERT_TRUE(downloaded.open(QIODevice::ReadWrite));
    downloaded.write("X");
    // Closing flushes the changed byte to disk before the engine reads the file again.
    downloaded.close();
    driver.readyReply(UserUpdateChoice::install);
    EXPECT_FALSE(downloaded.exists());
    EXPECT_TRUE(driver.messages.contains("error"));
    EXPECT_TRUE(relaunched.isEmpty());
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), "old program");
}

TEST_F(UpdateEngineTest, GoodArchiveReplacesAFolderCopyAndRelaunchesWithTheSameArguments)
{
    QTemporaryDir apps;
    // The canonical path resolves symbolic links in the temporary directory, so that the paths
    // compared below are spelled the same way.
    folderCopy = makeInstalledCopy(QFileInfo(apps.path()).canonicalFilePath());
    arguments = QStringList{"/photos/scans"};
    const QByteArray archive = makeArchive(goodEntries(), ArchiveFilter::xz);
    routes["/feed.xml"] = {200, {}, feed("2.0", archive.size(), sign(archive), "/Quillmere-2.0.tar.xz")};
    routes["/Quillmere-2.0.tar.xz"] = {200, {}, archive};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_TRUE(installFound(*engine));
    QSignalSpy installed(engine.get(), &UpdateEngine::installFinished);
    driver.readyReply(UserUpdateChoice::install);
    ASSERT_EQ(installed.count(), 1);
    EXPECT_TRUE(installed.first().first().toBool());
    EXPECT_EQ(treeOf(folderCopy->root).value("bin/quillmere"), "new program");
    // The library belongs to the old copy only, so its absence shows that the folder was exchanged
    // as a whole and not unpacked over the old one.
    EXPECT_FALSE(treeOf(folderCopy->root).contains("lib/libold.so"));
    // Hidden entries are listed too, so a working folder or a backup left beside the copy would
    // fail the test.
    EXPECT_EQ(QDir(apps.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Quillmere"});
    EXPECT_EQ(relaunched, folderCopy->executablePath());
    EXPECT_EQ(relaunchArguments, arguments);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(downloads().isEmpty());
}

TEST_F(UpdateEngineTest, AFolderCopyStaysAsItWasWhenItsUpdateFails)
{
    QTemporaryDir apps;
    const QByteArray good = makeArchive(goodEntries());
    auto noProgram = goodEntries();
    // The program's entry is removed by position, so this case depends on the order in which
    // goodEntries() lists its entries.
    noProgram.erase(noProgram.begin() + 2);
    const QByteArray withoutProgram = makeArchive(noProgram);
    // A signature that does not match stops the download; a file changed
    // after its check, or a signed archive without the program, stops the
    // install.
    struct Case { const char* name; QByteArray archive; QByteArray signature; bool changeAfterCheck; bool reachesInstall; };
    // The first signature comes from the right key but covers other bytes. The last archive is
    // signed correctly, which shows that a valid signature does not excuse an archive without its
    // program.
    const Case cases[] = {
        {"bad signature", good, sign("something else"), false, false},
        {"changed after its check", good, sign(good), true, true},
        {"signed archive without the program", withoutProgram, sign(withoutProgram), false, true},
    };
    for (const Case& c : cases) {
        // Assigning to the driver clears its messages and replies but keeps the object that
        // makeEngine() hands to the next engine. The previous engine is already gone, since it
        // lived inside the loop body.
        driver = RecordingDriver{};
        relaunched.clear();
        QDir(apps.path()).removeRecursively();
        // The directory is made again at the same path, so QTemporaryDir still removes it at the
        // end.
        QDir().mkpath(apps.path());
        folderCopy = makeInstalledCopy(QFileInfo(apps.path()).canonicalFilePath());
        const auto before = treeOf(folderCopy->root);
        routes["/feed.xml"] = {200, {}, feed("2.0", c.archive.size(), c.signature, "/Quillmere-2.0.tar.gz")};
        routes["/Quillmere-2.0.tar.gz"] = {200, {}, c.archive};
        auto engine = makeEngine("/feed.xml");
        check(*engine);
        EXPECT_EQ(installFound(*engine), c.reachesInstall) << c.name;
        if (c.reachesInstall) {
            if (c.changeAfterCheck) {
                // The file object ends with this block, which flushes and closes it before
                // readyReply starts the install.
                QFile downloaded(folder.filePath("downloads/Quillmere-2.0.tar.gz"));
                ASSERT_TRUE(downloaded.open(QIODevice::ReadWrite)) << c.name;
                downloaded.write("X");
            }
            QSignalSpy installed(engine.get(), &UpdateEngine::installFinished);
            driver.readyReply(UserUpdateChoice::install);
            ASSERT_EQ(installed.count(), 1) << c.name;
            EXPECT_FALSE(installed.first().first().toBool()) << c.name;
        }
        EXPECT_TRUE(driver.messages.contains("error")) << c.name;
        EXPECT_TRUE(downloads().isEmpty()) << c.name;
        EXPECT_EQ(treeOf(folderCopy->root), before) << c.name;
        EXPECT_EQ(QDir(apps.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"Quillmere"}) << c.name;
        EXPECT_TRUE(relaunched.isEmpty()) << c.name;
        // The counter is not reset between cases, so a quit in an earlier case would show up here
        // as well.
        EXPECT_EQ(quits, 0) << c.name;
    }
}

TEST_F(UpdateEngineTest, DownloadsThatFailTheirCheckAreDeleted)
{
    QByteArray otherKey(crypto_sign_PUBLICKEYBYTES, 0), otherSecret(crypto_sign_SECRETKEYBYTES, 0);
    struct Case { const char* name; Reply download; qint64 length; QByteArray signature; };
    // The length cases carry the right signature for the payload, so the announced size is what is
    // wrong: 28 bytes arrive where 27 were announced, or 27 where 32 were.
    const Case cases[] = {
        {"bad signature", {200, {}, payload}, payload.size(), sign("something else")},
        {"longer than the feed says", {200, {}, payload + "x"}, payload.size(), sign(payload)},
        {"shorter than the feed says", {200, {}, payload}, payload.size() + 5, sign(payload)},
        {"cut short", {200, {}, payload, false, true}, payload.size(), sign(payload)},
        {"missing", {404, {}, "no"}, payload.size(), sign(payload)},
    };
    for (const Case& c : cases) {
        driver = RecordingDriver{};
        routes["/feed.xml"] = {200, {}, feed("2.0", c.length, c.signature)};
        routes["/app.AppImage"] = c.download;
        // The shorter timeout keeps a transfer that never completes well within the 20 seconds
        // installFound() waits.
        auto engine = makeEngine("/feed.xml", 3'000);
        check(*engine);
        ASSERT_TRUE(driver.lastReply) << c.name;
        EXPECT_FALSE(installFound(*engine)) << c.name;
        EXPECT_TRUE(downloads().isEmpty()) << c.name;
        EXPECT_TRUE(driver.messages.contains("error")) << c.name;
        EXPECT_FALSE(driver.messages.contains("readyToInstall")) << c.name;
    }
}

TEST_F(UpdateEngineTest, FeedsThatCannotBeReadAreReportedToTheUser)
{
    const QByteArray good = feed("2.0", payload.size(), sign(payload));
    routes["/truncated"] = {200, {}, good.left(good.size() / 2)};
    routes["/oversized"] = {200, {}, QByteArray(2 * 1024 * 1024, ' ')};
    routes["/to-http"] = {302, "Location: http://localhost:" + QByteArray::number(server->serverPort()) + "/feed.xml\r\n", {}};
    routes["/slow"] = {200, {}, {}, true};
    for (const char* path : {"/truncated", "/oversized", "/to-http", "/slow", "/gone"}) {
        driver = RecordingDriver{};
        // Half a second is enough to give up on "/slow" long before check() stops waiting.
        auto engine = makeEngine(path, 500);
        check(*engine);
        // The whole list is compared, so each path must give exactly one error and no offer. The
        // redirect to plain HTTP counts as a failure too.
        EXPECT_EQ(driver.messages, (QStringList{"userCheck", "error"})) << path;
    }
}

TEST_F(UpdateEngineTest, ScheduledChecksHonourTheDayAndTheSkippedVersion)
{
    routes["/feed.xml"] = {200, {}, feed("2.0", payload.size(), sign(payload))};
    auto engine = makeEngine("/feed.xml");
    EXPECT_TRUE(engine->isDue());
    ASSERT_TRUE(engine->startUpdater());
    QSignalSpy done(engine.get(), &UpdateEngine::checkFinished);
    engine->checkIfDue();
    ASSERT_TRUE(done.wait(20'000));
    // The missing "userCheck" is what tells a scheduled check from one the user asked for.
    EXPECT_EQ(driver.messages, QStringList{"found"});
    EXPECT_FALSE(engine->isDue());
    driver.lastReply(UserUpdateChoice::skip);
    EXPECT_EQ(engine->skippedVersion(), "2.0");

    // A later scheduled check stays quiet about the skipped version; a check
    // by the user still shows it.
    QSettings(folder.filePath("settings.ini"), QSettings::IniFormat).remove("Updates/lastCheck");
    // Without the stored time of the last check a new check is due again. The second engine can
    // know the skipped version only from the settings file, so this also shows that the skip was
    // saved.
    auto later = makeEngine("/feed.xml");
    driver.messages.clear();
    QSignalSpy laterDone(later.get(), &UpdateEngine::checkFinished);
    later->checkIfDue();
    ASSERT_TRUE(laterDone.wait(20'000));
    EXPECT_TRUE(driver.messages.isEmpty());
    check(*later);
    EXPECT_EQ(driver.messages, (QStringList{"userCheck", "found"}));
}

TEST_F(UpdateEngineTest, CheckWhileAnUpdateIsOnOfferBringsItToTheFront)
{
    routes["/feed.xml"] = {200, {}, feed("2.0", payload.size(), sign(payload))};
    auto engine = makeEngine("/feed.xml");
    QSignalSpy done(engine.get(), &UpdateEngine::checkFinished);
    engine->checkIfDue();
    ASSERT_TRUE(done.wait(20'000));
    driver.messages.clear();
    engine->checkForUpdates();
    // The message is there as soon as the call returns, and neither "userCheck" nor a second
    // "found" comes with it: the open offer is shown again and no new check starts.
    EXPECT_EQ(driver.messages, QStringList{"focus"});
    driver.lastReply(UserUpdateChoice::dismiss);
    check(*engine);
    // Once the offer is dismissed the next check runs in full; "focus" is still listed because the
    // messages were not cleared in between.
    EXPECT_EQ(driver.messages, (QStringList{"focus", "userCheck", "found"}));
}

TEST_F(UpdateEngineTest, NothingNewIsReportedOnlyToTheUser)
{
    // The feed offers 1.0, the same version makeEngine() gives as the current one, and an equal
    // version is not an update.
    routes["/feed.xml"] = {200, {}, feed("1.0", payload.size(), sign(payload))};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    EXPECT_EQ(driver.messages, (QStringList{"userCheck", "notFound"}));
}

// An empty configuration, an HTTPS feed without a key, and a key with a plain HTTP feed must each
// keep the updater from starting.
TEST_F(UpdateEngineTest, StartNeedsAFeedAndAKey)
{
    UpdateEngineConfig config;
    UpdateEngine noFeed(driver, config);
    EXPECT_FALSE(noFeed.startUpdater());
    config.feedURL = QUrl("https://example.org/feed.xml");
    UpdateEngine noKey(driver, config);
    EXPECT_FALSE(noKey.startUpdater());
    config.feedURL = QUrl("http://example.org/feed.xml");
    config.publicKey = publicKey;
    UpdateEngine plainHttp(driver, config);
    EXPECT_FALSE(plainHttp.startUpdater());
}

TEST(Ed25519, VerifiesOnlyTheSignedBytes)
{
    ASSERT_GE(sodium_init(), 0);
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, 0), sk(crypto_sign_SECRETKEYBYTES, 0), signature(crypto_sign_BYTES, 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    const QByteArray data = "payload";
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         reinterpret_cast<const unsigned char*>(sk.data()));
    EXPECT_TRUE(verifyEd25519(data, signature, pk));
    EXPECT_FALSE(verifyEd25519("payloaD", signature, pk));
    // An Ed25519 signature has 64 bytes and a public key 32. libsodium takes both as bare pointers
    // without a length, so values one byte short have to be refused before they reach it.
    EXPECT_FALSE(verifyEd25519(data, signature.left(63), pk));
    EXPECT_FALSE(verifyEd25519(data, signature, pk.left(31)));
}

} // namespace
} // namespace qm::updates::test
