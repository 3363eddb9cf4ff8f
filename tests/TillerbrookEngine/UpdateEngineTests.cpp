// The update engine with its feed, the feed's signature and its downloads
// served in memory: checks, the user's answers, verified downloads and the
// replacement of a self-contained copy or a folder copy.

#include "tests/TillerbrookEngine/EngineFixture.h"
#include "tests/TillerbrookEngine/FolderArchives.h"

#include "Tillerbrook/UpdateEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sodium.h>

#include <sys/stat.h>

namespace qm::updates::test {
namespace {

// Follows one update from the check to the relaunch. The engine stops twice for an answer, once
// when the update is found and once when the verified file is ready.
TEST_F(UpdateEngineTest, GoodUpdateReplacesASelfContainedCopyAndRelaunches)
{
    QFile program(folder.filePath("Quillmere.AppImage"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("old program");
    program.close();
    // Others may run it, as an AppImage made by the user's file manager.
    ASSERT_EQ(::chmod(QFile::encodeName(program.fileName()).constData(), 0755), 0);
    // This is what lets the engine replace the program in place; the next test leaves it unset and
    // the file is handed to the user instead.
    selfContained = program.fileName();
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    routes["/app.AppImage"] = {200, payload};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_EQ(driver.messages, (QStringList{"userCheck", "found"}));
    EXPECT_EQ(driver.lastItem.versionString, "2.0");
    ASSERT_TRUE(installFound(*engine));
    // The downloaded file takes its name from the last part of its address.
    EXPECT_EQ(downloads(), QStringList{"app.AppImage"});
    ASSERT_TRUE(driver.readyReply);
    // The spy is set up before the reply because the install finishes inside that call: the count
    // is checked right after it, with no wait.
    QSignalSpy installed(engine.get(), &UpdateEngine::installFinished);
    driver.readyReply(UserUpdateChoice::install);
    ASSERT_EQ(installed.count(), 1);
    EXPECT_TRUE(installed.first().first().toBool());
    // The file is opened again by its name, so this reads whatever now stands where the old
    // program was.
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), payload);
    struct stat replaced {};
    ASSERT_EQ(::stat(QFile::encodeName(program.fileName()).constData(), &replaced), 0);
    // The mask keeps the permission, set-ID and sticky bits and drops the file type. The new
    // program must have the old one's mode, not that of the downloaded file.
    EXPECT_EQ(replaced.st_mode & 07777, 0755u);
    EXPECT_EQ(relaunched, QFileInfo(program).absoluteFilePath());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(downloads().isEmpty());
}

TEST_F(UpdateEngineTest, InstalledCopyIsLeftVerifiedForTheUser)
{
    // With neither a self-contained copy nor a folder copy set, there is nothing the engine may
    // replace, so the install answer leaves the file in the downloads folder and shows it to the
    // user.
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    routes["/app.AppImage"] = {200, payload};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_TRUE(installFound(*engine));
    driver.readyReply(UserUpdateChoice::install);
    EXPECT_EQ(driver.savedFile, folder.filePath("downloads/app.AppImage"));
    EXPECT_EQ(revealed, driver.savedFile);
    // The saved file has passed its check but is not made executable.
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
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    routes["/app.AppImage"] = {200, payload};
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    ASSERT_TRUE(installFound(*engine));
    QFile downloaded(folder.filePath("downloads/app.AppImage"));
    // ReadWrite does not empty the file, so the "X" replaces its first byte and the length stays
    // the same. Comparing sizes would not notice the change; the contents must be checked again at
    // install time.
    ASSERT_TRUE(downloaded.open(QIODevice::ReadWrite));
    downloaded.write("X");
    // Closing writes the byte to disk before the engine reads the file again.
    downloaded.close();
    driver.readyReply(UserUpdateChoice::install);
    // The changed file is deleted, not kept for another try, and the old program stays in place.
    EXPECT_FALSE(downloaded.exists());
    EXPECT_TRUE(driver.messages.contains("error"));
    EXPECT_TRUE(relaunched.isEmpty());
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), "old program");
}

TEST_F(UpdateEngineTest, GoodArchiveReplacesAFolderCopyAndRelaunchesWithTheSameArguments)
{
    QTemporaryDir apps;
    folderCopy = makeInstalledCopy(QFileInfo(apps.path()).canonicalFilePath());
    // The engine must hand these to the new program unchanged, so that it opens what the old one
    // had open.
    arguments = QStringList{"/photos/scans"};
    const QByteArray archive = makeArchive(goodEntries(), ArchiveFilter::xz);
    ASSERT_TRUE(installServedArchive("2.0", archive, "/Quillmere-2.0.tar.xz"));
    EXPECT_EQ(treeOf(folderCopy->root).value("bin/quillmere"), "new program");
    EXPECT_FALSE(treeOf(folderCopy->root).contains("lib/libold.so"));
    // The parent folder is listed with hidden entries, so neither the old copy nor a work folder
    // may remain beside the new one.
    EXPECT_EQ(QDir(apps.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Quillmere"});
    // The path is the same as before the update, since the new folder takes over the old one's
    // name.
    EXPECT_EQ(relaunched, folderCopy->executablePath());
    EXPECT_EQ(relaunchArguments, arguments);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(downloads().isEmpty());
}

// The folder-copy archive that scripts/package.sh builds, served signed: it
// replaces a folder copy unpacked from a previous build. Skipped until the
// archive is built, unless QM_REQUIRE_PACKAGE_ARCHIVE asks for it (CI runs
// this test again after packaging).
TEST_F(UpdateEngineTest, TheBuiltArchiveReplacesAFolderCopyOfThePreviousBuild)
{
    const QDir packages(QStringLiteral(QM_PACKAGES_DIR));
    // QDir::Time puts the newest first, so built.first() is the latest archive when several are
    // there.
    const QStringList built = packages.entryList({QStringLiteral("quillmere-*.tar.xz")}, QDir::Files, QDir::Time);
    if (built.isEmpty()) {
        // FAIL leaves the test, so the skip below is reached only when the archive is not
        // required.
        if (qEnvironmentVariableIsSet("QM_REQUIRE_PACKAGE_ARCHIVE")) FAIL() << "no archive in " << QM_PACKAGES_DIR;
        GTEST_SKIP() << "no folder-copy archive in " << QM_PACKAGES_DIR << " (bash scripts/package.sh builds it)";
    }
    QFile archiveFile(packages.filePath(built.first()));
    ASSERT_TRUE(archiveFile.open(QIODevice::ReadOnly));
    const QByteArray archive = archiveFile.readAll();
    // "quillmere-<version>-<arch>.tar.xz"
    const QByteArray version = built.first().section(QLatin1Char('-'), 1, 1).toLatin1();

    // Unpacks with the system's tar, not with the code under test, so the expected tree does not
    // depend on what is being checked. Only exit code 0 counts; QProcess gives a negative number
    // when tar cannot start or crashes.
    const auto unpack = [&](const QString& into) {
        QDir().mkpath(into);
        return QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-C"), into, QStringLiteral("-xJf"),
                                                         archiveFile.fileName()}) == 0;
    };
    // The previous build: the same layout, older by its version, with a file
    // that the new version does not have.
    QTemporaryDir apps, fresh;
    const QString appsPath = QFileInfo(apps.path()).canonicalFilePath();
    // The archive is unpacked twice: the copy under appsPath is the one to be replaced, and the
    // one in `fresh` shows what the result must look like.
    ASSERT_TRUE(unpack(appsPath));
    ASSERT_TRUE(unpack(fresh.path()));
    QFile previousOnly(appsPath + QStringLiteral("/Quillmere/share/previous-build-only"));
    ASSERT_TRUE(previousOnly.open(QIODevice::WriteOnly));
    previousOnly.close();
    // The copy is found through the marker packed in the archive, so a wrong marker in the package
    // fails here, before any update.
    folderCopy = findFolderCopy(appsPath + QStringLiteral("/Quillmere/bin/quillmere"), QStringLiteral("quillmere-folder-copy"));
    ASSERT_TRUE(folderCopy) << "the built archive's marker does not name its folder";
    // The running version must be lower than the archive's, or the feed would offer nothing new.
    currentVersion = QStringLiteral("0.0.1");
    arguments = QStringList{"/photos/scans"};

    // The version is the second part of the file name between dashes:
    // "quillmere-2.0-x86_64.tar.xz" gives "2.0".
    ASSERT_TRUE(installServedArchive(version, archive, "/quillmere.tar.xz"));

    const auto after = treeOf(folderCopy->root);
    EXPECT_EQ(after, treeOf(fresh.path() + QStringLiteral("/Quillmere")));
    EXPECT_FALSE(after.contains("share/previous-build-only"));
    // treeOf does not record file modes, so equal trees do not show that the program can still be
    // run.
    EXPECT_TRUE(QFileInfo(folderCopy->executablePath()).isExecutable());
    EXPECT_EQ(relaunched, folderCopy->executablePath());
    EXPECT_EQ(relaunchArguments, arguments);
    EXPECT_TRUE(downloads().isEmpty());
}

TEST_F(UpdateEngineTest, AFolderCopyStaysAsItWasWhenItsUpdateFails)
{
    QTemporaryDir apps;
    const QByteArray good = makeArchive(goodEntries());
    auto noProgram = goodEntries();
    // Index 2 is the entry for bin/quillmere, after the two folder entries. Reordering goodEntries
    // would make this case drop something else.
    noProgram.erase(noProgram.begin() + 2);
    const QByteArray withoutProgram = makeArchive(noProgram);
    // A signature that does not match stops the download; a file changed
    // after its check, or a signed archive without the program, stops the
    // install.
    struct Case { const char* name; QByteArray archive; QByteArray signature; bool changeAfterCheck; bool reachesInstall; };
    // The archive without the program carries a valid signature, so it passes the download check
    // and is refused only for what it contains.
    const Case cases[] = {
        {"bad signature", good, sign("something else"), false, false},
        {"changed after its check", good, sign(good), true, true},
        {"signed archive without the program", withoutProgram, sign(withoutProgram), false, true},
    };
    for (const Case& c : cases) {
        driver = RecordingDriver{};
        relaunched.clear();
        // This removes the folder itself as well as its contents, so it is made again before the
        // next copy goes in.
        QDir(apps.path()).removeRecursively();
        QDir().mkpath(apps.path());
        folderCopy = makeInstalledCopy(QFileInfo(apps.path()).canonicalFilePath());
        const auto before = treeOf(folderCopy->root);
        // The length is the archive's real one, so it cannot be the cause of a refusal.
        serve("/feed.xml", feed("2.0", c.archive.size(), c.signature, "/Quillmere-2.0.tar.gz"));
        routes["/Quillmere-2.0.tar.gz"] = {200, c.archive};
        auto engine = makeEngine("/feed.xml");
        check(*engine);
        EXPECT_EQ(installFound(*engine), c.reachesInstall) << c.name;
        if (c.reachesInstall) {
            if (c.changeAfterCheck) {
                // The file object ends with this block, which closes it and writes the "X" before
                // the reply starts the install.
                QFile downloaded(folder.filePath("downloads/Quillmere-2.0.tar.gz"));
                ASSERT_TRUE(downloaded.open(QIODevice::ReadWrite)) << c.name;
                downloaded.write("X");
            }
            QSignalSpy installed(engine.get(), &UpdateEngine::installFinished);
            driver.readyReply(UserUpdateChoice::install);
            ASSERT_EQ(installed.count(), 1) << c.name;
            // A failed install still reports that it has finished, with false.
            EXPECT_FALSE(installed.first().first().toBool()) << c.name;
        }
        EXPECT_TRUE(driver.messages.contains("error")) << c.name;
        EXPECT_TRUE(downloads().isEmpty()) << c.name;
        EXPECT_EQ(treeOf(folderCopy->root), before) << c.name;
        EXPECT_EQ(QDir(apps.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"Quillmere"}) << c.name;
        EXPECT_TRUE(relaunched.isEmpty()) << c.name;
        // The count is not reset between cases, as no failed update may ever ask the program to
        // quit.
        EXPECT_EQ(quits, 0) << c.name;
    }
}

TEST_F(UpdateEngineTest, DownloadsThatFailTheirCheckAreDeleted)
{
    QByteArray otherKey(crypto_sign_PUBLICKEYBYTES, 0), otherSecret(crypto_sign_SECRETKEYBYTES, 0);
    struct Case { const char* name; Reply download; qint64 length; QByteArray signature; };
    // The cases differ in the bytes served, the length in the feed and the signature. In "shorter
    // than the feed says" the bytes and their signature agree, so only the announced length, five
    // bytes too many, can cause the refusal.
    const Case cases[] = {
        {"bad signature", {200, payload}, payload.size(), sign("something else")},
        {"longer than the feed says", {200, payload + "x"}, payload.size(), sign(payload)},
        {"shorter than the feed says", {200, payload}, payload.size() + 5, sign(payload)},
        {"cut short", {.status = 200, .body = payload, .cutShort = true}, payload.size(), sign(payload)},
        {"missing", {404, "no"}, payload.size(), sign(payload)},
    };
    for (const Case& c : cases) {
        driver = RecordingDriver{};
        serve("/feed.xml", feed("2.0", c.length, c.signature));
        routes["/app.AppImage"] = c.download;
        auto engine = makeEngine("/feed.xml", 3'000);
        check(*engine);
        // The feed itself is good in each case, so the update is still offered; the failure must
        // come from the download that follows.
        ASSERT_TRUE(driver.lastReply) << c.name;
        EXPECT_FALSE(installFound(*engine)) << c.name;
        EXPECT_TRUE(downloads().isEmpty()) << c.name;
        EXPECT_TRUE(driver.messages.contains("error")) << c.name;
        // The user must never be asked to install a file that failed its check.
        EXPECT_FALSE(driver.messages.contains("readyToInstall")) << c.name;
    }
}

TEST_F(UpdateEngineTest, FeedsThatCannotBeReadAreReportedToTheUser)
{
    const QByteArray good = feed("2.0", payload.size(), sign(payload));
    serve("/truncated", good.left(good.size() / 2));
    // Over plain HTTP a good feed waits, its signature beside the address
    // first asked for: only the refused redirect keeps it from being offered.
    serve("/feed.xml", good);
    routes["/to-http.sig"] = routes["/feed.xml.sig"];
    routes["/oversized"] = {200, QByteArray(2 * 1024 * 1024, ' ')};
    routes["/to-http"] = {.status = 302, .location = QUrl("http://updates.example/feed.xml")};
    routes["/slow"] = {.stall = true};
    // "/gone" has no entry in the table of answers, and "/slow" ends only through the 500 ms limit
    // given to makeEngine.
    for (const char* path : {"/truncated", "/oversized", "/to-http", "/slow", "/gone"}) {
        driver = RecordingDriver{};
        auto engine = makeEngine(path, 500);
        check(*engine);
        // Different causes give the user the same two messages, and in no case an offer.
        EXPECT_EQ(driver.messages, (QStringList{"userCheck", "error"})) << path;
    }
}

TEST_F(UpdateEngineTest, ScheduledChecksHonourTheDayAndTheSkippedVersion)
{
    allowAutomaticChecks();
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    auto engine = makeEngine("/feed.xml");
    // Nothing has been checked yet, so a check is due at once; the check below records its time
    // and isDue turns false.
    EXPECT_TRUE(engine->isDue());
    ASSERT_TRUE(engine->startUpdater());
    scheduledCheck(*engine);
    // A scheduled check sends no "userCheck"; the first the user hears of it is the update found.
    EXPECT_EQ(driver.messages, QStringList{"found"});
    EXPECT_FALSE(engine->isDue());
    driver.lastReply(UserUpdateChoice::skip);
    EXPECT_EQ(engine->skippedVersion(), "2.0");

    // A later scheduled check stays quiet about the skipped version; a check
    // by the user still shows it.
    settings().remove("Updates/lastCheck");
    // A second engine has only the stored settings to go by, so this shows that the skipped
    // version outlives the engine that recorded it.
    auto later = makeEngine("/feed.xml");
    driver.messages.clear();
    scheduledCheck(*later);
    EXPECT_TRUE(driver.messages.isEmpty());
    check(*later);
    EXPECT_EQ(driver.messages, (QStringList{"userCheck", "found"}));
}

TEST_F(UpdateEngineTest, SkippingTheNewestVersionNeverBringsBackAnOlderOne)
{
    allowAutomaticChecks();
    // A second item is written by hand here, to stand in one feed together with the 3.0 item.
    const QByteArray two = "<item><u:version>2.0</u:version><enclosure url=\"" + url("/app.AppImage") + "\" length=\"" +
                           QByteArray::number(payload.size()) + "\" u:edSignature=\"" + sign(payload).toBase64() +
                           "\"/></item>";
    QByteArray both = feed("3.0", payload.size(), sign(payload));
    // Puts the 2.0 item in front of the 3.0 item. The replacement contains "<item>" itself, but
    // replace does not search the text it has just put in.
    both.replace("<item>", two + "<item>");
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    auto engine = makeEngine("/feed.xml");
    scheduledCheck(*engine);
    ASSERT_EQ(driver.lastItem.versionString, "2.0");
    driver.lastReply(UserUpdateChoice::skip);

    // 3.0 joins 2.0 in the feed; skipped too, neither comes back.
    serve("/feed.xml", both);
    settings().remove("Updates/lastCheck");
    auto next = makeEngine("/feed.xml");
    scheduledCheck(*next);
    ASSERT_EQ(driver.lastItem.versionString, "3.0");
    driver.lastReply(UserUpdateChoice::skip);
    // One version is remembered, and 3.0 has now taken the place of 2.0. The engine must therefore
    // pass over versions older than the skipped one as well; looking only for an equal version
    // would offer 2.0 again.
    EXPECT_EQ(next->skippedVersion(), "3.0");

    settings().remove("Updates/lastCheck");
    driver.messages.clear();
    auto restarted = makeEngine("/feed.xml");
    scheduledCheck(*restarted);
    // On failure the names of the messages that did arrive are printed.
    EXPECT_TRUE(driver.messages.isEmpty()) << driver.messages.join(' ').toStdString();
}

TEST_F(UpdateEngineTest, AsksOnceBeforeTheFirstScheduledCheck)
{
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    auto engine = makeEngine("/feed.xml");
    // An empty value means that the user has not answered yet, which is different from a stored
    // no.
    EXPECT_EQ(engine->automaticChecks(), std::nullopt);
    engine->checkIfDue();
    // The second call comes while the question is still open and must not ask again.
    engine->checkIfDue();
    EXPECT_EQ(driver.messages, QStringList{"permission"});
    ASSERT_TRUE(driver.permissionReply);
    driver.permissionReply(false);
    EXPECT_EQ(engine->automaticChecks(), false);

    // The answer is kept: no question and no scheduled check after a
    // restart; a check the user asks for runs all the same.
    auto restarted = makeEngine("/feed.xml");
    driver.messages.clear();
    restarted->checkIfDue();
    EXPECT_TRUE(driver.messages.isEmpty());
    check(*restarted);
    EXPECT_EQ(driver.messages, (QStringList{"userCheck", "found"}));

    // Yes starts the check that was waiting for the answer.
    settings().remove("Updates/automaticChecks");
    settings().remove("Updates/lastCheck");
    // A fresh driver has no permissionReply, so the check further down proves that the question
    // was asked again.
    driver = RecordingDriver{};
    auto asked = makeEngine("/feed.xml");
    asked->checkIfDue();
    ASSERT_TRUE(driver.permissionReply);
    // The spy has to exist before the answer, because the answer itself starts the check.
    QSignalSpy done(asked.get(), &UpdateEngine::checkFinished);
    driver.permissionReply(true);
    ASSERT_TRUE(done.wait(20'000));
    // The check started by the answer counts as a scheduled one, so no "userCheck" appears.
    EXPECT_EQ(driver.messages, (QStringList{"permission", "found"}));
    EXPECT_EQ(asked->automaticChecks(), true);
}

TEST_F(UpdateEngineTest, OnlyASignedFeedIsRead)
{
    // A second key pair gives signatures that are valid in form but do not belong to the key the
    // engine is given.
    QByteArray otherPublic(crypto_sign_PUBLICKEYBYTES, 0), otherSecret(crypto_sign_SECRETKEYBYTES, 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(otherPublic.data()),
                        reinterpret_cast<unsigned char*>(otherSecret.data()));
    // Makes a detached signature, which holds only the signature and not the signed bytes. Its
    // length is fixed, so the call's length output is not asked for.
    auto signWithOtherKey = [&](const QByteArray& bytes) {
        QByteArray signature(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             reinterpret_cast<const unsigned char*>(otherSecret.data()));
        return signature;
    };
    // An old release, properly signed, offered under a higher version by a
    // feed that we did not sign.
    const QByteArray relabelled = feed("9.9.9", payload.size(), sign(payload));
    const QByteArray good = feed("2.0", payload.size(), sign(payload));
    // A case without a signature leaves the feed's ".sig" address unserved.
    struct Case { const char* name; QByteArray feed; std::optional<Reply> signature; };
    const Case cases[] = {
        {"no signature", relabelled, std::nullopt},
        {"signed with another key", relabelled, Reply{200, signWithOtherKey(relabelled).toBase64()}},
        {"signature of another feed", relabelled, Reply{200, sign(good).toBase64()}},
        {"signature that is not base64", relabelled, Reply{200, "not a signature!"}},
        {"signature too long", relabelled, Reply{200, QByteArray(4096, 'A')}},
    };
    // The payload is served and its own signature is right, so only the feed's signature stands
    // between the relabelled version and an offer.
    routes["/app.AppImage"] = {200, payload};
    for (const Case& c : cases) {
        driver = RecordingDriver{};
        // The feed is put in the table directly, so that each case can choose what its ".sig"
        // address answers.
        routes["/feed.xml"] = {200, c.feed};
        if (c.signature) routes["/feed.xml.sig"] = *c.signature;
        else routes.erase("/feed.xml.sig");
        auto engine = makeEngine("/feed.xml");
        check(*engine);
        EXPECT_EQ(driver.messages, (QStringList{"userCheck", "error"})) << c.name;
        driver.messages.clear();
        allowAutomaticChecks();
        // The check above may have set the time of the last one; without it a check is due, so the
        // silence below comes from the scheduled check and not from its being skipped.
        settings().remove("Updates/lastCheck");
        scheduledCheck(*engine);
        // The same refusal that a user's check reports as an error stays silent when the check was
        // scheduled.
        EXPECT_TRUE(driver.messages.isEmpty()) << c.name;
        EXPECT_TRUE(downloads().isEmpty()) << c.name;
    }
}

TEST_F(UpdateEngineTest, CheckWhileAnUpdateIsOnOfferBringsItToTheFront)
{
    allowAutomaticChecks();
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    auto engine = makeEngine("/feed.xml");
    scheduledCheck(*engine);
    driver.messages.clear();
    // The offer from the scheduled check is still unanswered, so no second check runs and the
    // driver is only asked to bring the offer to the front.
    engine->checkForUpdates();
    EXPECT_EQ(driver.messages, QStringList{"focus"});
    // Answering ends the offer, after which a check by the user runs in full again.
    driver.lastReply(UserUpdateChoice::dismiss);
    check(*engine);
    // The list was last cleared before the "focus" message, so it covers both the request during
    // the offer and the new check.
    EXPECT_EQ(driver.messages, (QStringList{"focus", "dismiss", "userCheck", "found"}));
}

TEST_F(UpdateEngineTest, NothingNewIsReportedOnlyToTheUser)
{
    // Version 1.0 is not newer than the running one, so the item is read but not offered.
    serve("/feed.xml", feed("1.0", payload.size(), sign(payload)));
    auto engine = makeEngine("/feed.xml");
    check(*engine);
    EXPECT_EQ(driver.messages, (QStringList{"userCheck", "notFound"}));
}

TEST_F(UpdateEngineTest, StartNeedsAFeedAndAKey)
{
    // The settings are filled in step by step: first nothing, then an HTTPS feed without a key,
    // and last a key with a feed over plain HTTP. Each stage must keep the updater from starting.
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
    // sodium_init gives 0 the first time and 1 when the library is already set up, which other
    // tests in the same process may have done; only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, 0), sk(crypto_sign_SECRETKEYBYTES, 0), signature(crypto_sign_BYTES, 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    const QByteArray data = "payload";
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         reinterpret_cast<const unsigned char*>(sk.data()));
    EXPECT_TRUE(verifyEd25519(data, signature, pk));
    // One letter differs and the length is the same, so only the signature can tell the two apart.
    EXPECT_FALSE(verifyEd25519("payloaD", signature, pk));
    // An Ed25519 signature has 64 bytes and a public key 32. libsodium takes both as bare pointers
    // without a length, so verifyEd25519 has to refuse short ones itself.
    EXPECT_FALSE(verifyEd25519(data, signature.left(63), pk));
    EXPECT_FALSE(verifyEd25519(data, signature, pk.left(31)));
}

} // namespace
} // namespace qm::updates::test
