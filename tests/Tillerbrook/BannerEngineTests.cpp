// The update engine with the banner's own driver in front of the standard
// windows, as the application puts them together; the engine's feed and
// downloads are served in memory.

#include "BannerFakes.h"

#include "tests/TillerbrookEngine/EngineFixture.h"

#include "Tillerbrook/StandardUserDriver.h"
#include "Tillerbrook/UpdateBannerController.h"
#include "Tillerbrook/UpdateBannerHost.h"
#include "Tillerbrook/UpdateEngine.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace qm::updates::test {
namespace {

// The fixture adds the banner to the engine tests. A driver wrapping the standard one is handed to
// each engine, so an offer can land in the banner or in a standard window. Members are destroyed
// in reverse order: the driver goes before the banner it was built on, and the record, which the
// banner's callbacks write to, goes last.
class BannerEngineTest : public UpdateEngineTest {
protected:
    void SetUp() override
    {
        UpdateEngineTest::SetUp();
        // A fatal failure in the base only leaves the base's function, so it has to be asked for
        // here.
        if (HasFatalFailure()) return;
        banner = makeBanner(record);
        auto standardDriver = std::make_unique<StandardUserDriver>();
        // The plain pointer is taken before the move; from then on the banner's driver owns the
        // object.
        standard = standardDriver.get();
        bannerDriver = std::make_unique<UpdateBannerUserDriver>(std::move(standardDriver), *banner);
    }
    void TearDown() override
    {
        // Windows left open would be found by the button search of the next test.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (belongsToUpdater(*window)) window->deleteLater();
        // No event loop runs at this point, so the deletions asked for above are carried out by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The standard window on show, found by a button it has.
    static QPushButton* shownButton(const QString& text)
    {
        // Hidden windows and those of the test itself are passed over, and the button's text must
        // match in full. A null result means that no such window is on show.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && belongsToUpdater(*window))
                for (QPushButton* button : window->findChildren<QPushButton*>())
                    if (button->text() == text) return button;
        return nullptr;
    }
    // Main and informative text are joined by a line break, with the main text first, so a test
    // can check how a message starts.
    static QStringList shownTexts()
    {
        QStringList texts;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                texts << box->text() + "\n" + box->informativeText();
        return texts;
    }

    BannerRecord record;
    std::unique_ptr<UpdateBanner> banner;
    StandardUserDriver* standard = nullptr;
    std::unique_ptr<UpdateBannerUserDriver> bannerDriver;
};

TEST_F(BannerEngineTest, AnUpdateThatCannotReplaceThisCopyIsExplainedInAWindow)
{
    // Size and signature are made from the same payload that the route serves, so the download
    // passes the engine's checks and the test reaches the install step.
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    routes["/app.AppImage"] = {200, payload};
    auto engine = makeEngine("/feed.xml", 10'000, bannerDriver.get());
    check(*engine);
    QPushButton* install = shownButton("Install Update");
    ASSERT_TRUE(install);
    QSignalSpy downloaded(engine.get(), &UpdateEngine::downloadFinished);
    install->click();
    ASSERT_TRUE(downloaded.wait(20'000));
    QPushButton* restart = shownButton("Install and Restart");
    ASSERT_TRUE(restart);
    // The count is read right after the click with no waiting, so the install step has to finish
    // within it.
    QSignalSpy installed(engine.get(), &UpdateEngine::installFinished);
    restart->click();
    ASSERT_EQ(installed.count(), 1);
    EXPECT_FALSE(revealed.isEmpty());
    const QStringList texts = shownTexts();
    // Exactly one message box may be open. The test stops otherwise, as first() needs an entry.
    ASSERT_EQ(texts.size(), 1) << texts.join("|").toStdString();
    // The message has to name the file that was revealed, written with the platform's separators.
    EXPECT_TRUE(texts.first().contains(QDir::toNativeSeparators(revealed))) << texts.first().toStdString();
    EXPECT_TRUE(texts.first().startsWith("The update is downloaded and checked.")) << texts.first().toStdString();
}

TEST_F(BannerEngineTest, TheBadgeGoesWithAnOfferAnsweredInTheStandardWindow)
{
    // No window of ours: a scheduled offer goes to the standard window, with
    // the badge.
    allowAutomaticChecks();
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    for (const char* answer : {"Remind Me Later", "Skip This Version"}) {
        // Settings outlive an engine. Both are removed so that a remembered check or a skipped 2.0
        // cannot keep the offer from showing.
        settings().remove("Updates/lastCheck");
        settings().remove("Updates/skippedVersion");
        auto engine = makeEngine("/feed.xml", 10'000, bannerDriver.get());
        scheduledCheck(*engine);
        EXPECT_EQ(record.tile->shown, "1") << answer;
        QPushButton* button = shownButton(answer);
        ASSERT_TRUE(button) << answer;
        button->click();
        // The badge must be taken away, which is not the same as setting an empty text.
        EXPECT_EQ(record.tile->shown, std::nullopt) << answer;
        EXPECT_EQ(shownButton(answer), nullptr) << answer;
    }
}

TEST_F(BannerEngineTest, ASecondOfferKeepsTheEngineWaitingForItsAnswer)
{
    allowAutomaticChecks();
    QMainWindow window;
    window.resize(900, 600);
    window.show();
    // A window on screen gives the banner a place to appear. Without one the offer would go to the
    // standard window, as in the test before.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    serve("/feed.xml", feed("2.0", payload.size(), sign(payload)));
    auto engine = makeEngine("/feed.xml", 10'000, bannerDriver.get());
    scheduledCheck(*engine);
    ASSERT_TRUE(bannerDriver->isHolding());
    // The first check has just been noted, so it is forgotten to let a second scheduled one run.
    settings().remove("Updates/lastCheck");
    // The same address now offers 2.1. The payload and its signature can stay, since only the
    // version has to differ.
    serve("/feed.xml", feed("2.1", payload.size(), sign(payload)));
    scheduledCheck(*engine);
    // The bar shows the newer offer; the earlier one's answer changed nothing.
    ASSERT_TRUE(banner->offer());
    EXPECT_EQ(banner->offer()->version, "2.1");
    EXPECT_EQ(banner->host().window(), &window);

    // The user's check finds the offer still open and brings it forward.
    engine->checkForUpdates();
    // The offer moves from the bar to the standard window and is not shown in both.
    EXPECT_FALSE(banner->offer());
    QPushButton* install = shownButton("Install Update");
    ASSERT_TRUE(install);
    // An offer waiting for its answer does not make the engine busy.
    EXPECT_EQ(engine->busy(), false);
    QSignalSpy downloaded(engine.get(), &UpdateEngine::downloadFinished);
    routes["/app.AppImage"] = {200, payload};
    install->click();
    ASSERT_TRUE(downloaded.wait(20'000));
    // The signal's first argument tells whether the download succeeded; the signal alone does not.
    EXPECT_TRUE(downloaded.first().first().toBool());
}

} // namespace
} // namespace qm::updates::test
