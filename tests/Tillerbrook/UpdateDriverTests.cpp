// The driver between the update engine and the bar: where each update found
// goes, one reply for each, and plain forwarding of everything else.

#include "BannerFakes.h"

#include "Tillerbrook/UpdateBannerController.h"
#include "Tillerbrook/UpdateBannerHost.h"

#include <QMainWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace qm::updates::test {
namespace {

// Builds the controller with a fake engine and a recording driver in place of the standard
// windows, then calls the user driver as the engine would. found sends an update with a reply
// callback. The driver either holds the update for the banner, whose choice is translated into the
// reply, or passes it to the recording driver. The tests compare the replies, the recorded message
// names, the badge and the window with the bar. SetUp shows a main window that suits the bar, so a
// test of the standard route has to hide it or change the item, the state or the enabled flag.
class UpdateDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        banner = makeBanner(record);
        auto standardDriver = std::make_unique<RecordingDriver>();
        // The raw pointer is taken before ownership moves to the controller. It stays usable
        // because the controller lives as long as the fixture.
        standard = standardDriver.get();
        controller = std::make_unique<UpdateBannerController>(
            true, std::move(standardDriver),
            [this](UserDriver& driver) {
                // The engine is made inside the controller's constructor and receives the driver
                // it must talk to. The fixture keeps a plain pointer, while the controller gets
                // the ownership.
                auto made = std::make_unique<FakeEngine>(driver);
                engine = made.get();
                return made;
            },
            *banner);
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    UserDriver& driver() { return controller->userDriver(); }

    // Sends an update found and collects its replies.
    void found(const AppcastItem& item, bool userInitiated, std::vector<UserUpdateChoice>& replies)
    {
        driver().showUpdateFound(item, UserUpdateState{userInitiated, 0},
                                 [&replies](UserUpdateChoice choice) { replies.push_back(choice); });
    }

    BannerRecord record;
    std::unique_ptr<UpdateBanner> banner;
    RecordingDriver* standard = nullptr;
    FakeEngine* engine = nullptr;
    // Declared after the banner it is given, so it is destroyed before that banner.
    std::unique_ptr<UpdateBannerController> controller;
    QMainWindow window;
};

TEST_F(UpdateDriver, ControllerStartsTheEngineAndForwardsChecks)
{
    // Nothing has been called yet, so constructing the controller is what starts the engine.
    EXPECT_EQ(engine->starts, 1);
    controller->checkForUpdates();
    EXPECT_EQ(engine->checks, 1);
}

TEST_F(UpdateDriver, ScheduledUpdateGoesToTheBarAndIsAnsweredOncePerChoice)
{
    struct Case { UpdateBannerChoice choice; UserUpdateChoice reply; bool frame; };
    // The banner's later becomes the engine's dismiss. Only install leaves a frame behind, as the
    // engine's next windows are to appear where the bar was.
    const Case cases[] = {{UpdateBannerChoice::install, UserUpdateChoice::install, true},
                          {UpdateBannerChoice::later, UserUpdateChoice::dismiss, false},
                          {UpdateBannerChoice::skip, UserUpdateChoice::skip, false}};
    // The same controller serves all three cases, so each pass also shows that the one before left
    // nothing behind.
    for (const Case& c : cases) {
        std::vector<UserUpdateChoice> replies;
        found(sampleItem(), false, replies);
        ASSERT_TRUE(banner->offer()) << int(c.choice);
        EXPECT_EQ(banner->offer()->notes, QString::fromUtf8("\u2022 Faster"));
        EXPECT_EQ(banner->host().window(), &window);
        EXPECT_EQ(record.tile->shown, "1");
        // The engine must hear nothing until the user has chosen.
        EXPECT_TRUE(replies.empty());
        EXPECT_TRUE(standard->messages.isEmpty());
        banner->choose(c.choice);
        // The repeated choice finds no offer and must not produce a second reply.
        banner->choose(c.choice);
        EXPECT_EQ(replies, std::vector{c.reply});
        EXPECT_EQ(controller->userDriver().installFrame().has_value(), c.frame);
        EXPECT_EQ(record.tile->shown, std::nullopt);
        EXPECT_EQ(banner->host().window(), nullptr);
    }
}

TEST_F(UpdateDriver, OtherUpdatesGoToTheStandardWindows)
{
    struct Case { const char* name; bool user, critical, info, enabled; bool badge; };
    // An update that came by itself still gets the badge when it goes to the standard windows. One
    // the user asked for does not, since the user is already waiting for the answer.
    const Case cases[] = {
        {"critical", false, true, false, true, true},
        {"information only", false, false, true, true, true},
        {"banner disabled", false, false, false, false, true},
        {"started by the user", true, false, false, true, false},
    };
    for (const Case& c : cases) {
        // The badge and the recorded messages carry over from case to case and have to be reset,
        // or an earlier row could satisfy a later one.
        record.tile->shown.reset();
        standard->messages.clear();
        banner->isEnabled = c.enabled;
        AppcastItem item = sampleItem();
        item.isCriticalUpdate = c.critical;
        item.isInformationOnlyUpdate = c.info;
        std::vector<UserUpdateChoice> replies;
        found(item, c.user, replies);
        EXPECT_EQ(standard->messages, QStringList{"found"}) << c.name;
        EXPECT_FALSE(banner->offer()) << c.name;
        EXPECT_EQ(record.tile->shown.has_value(), c.badge) << c.name;
        // Answering through the callback that the standard driver received must reach the engine's
        // own callback unchanged.
        standard->lastReply(UserUpdateChoice::skip);
        EXPECT_EQ(replies, std::vector{UserUpdateChoice::skip}) << c.name;
    }
}

TEST_F(UpdateDriver, NoWindowMeansStandardWindows)
{
    // This is the one window that could take the bar, so hiding it leaves no candidate although
    // the banner is enabled.
    window.hide();
    std::vector<UserUpdateChoice> replies;
    found(sampleItem(), false, replies);
    EXPECT_EQ(standard->messages, QStringList{"found"});
    EXPECT_FALSE(banner->offer());
}

TEST_F(UpdateDriver, InstallCentresTheEngineWindowsOnTheBarsWindow)
{
    QWidget progress;
    // Centring applies to windows that carry this mark, so the plain main window is not moved.
    markAsUpdaterWindow(progress);
    progress.resize(400, 300);
    progress.show();
    std::vector<UserUpdateChoice> replies;
    found(sampleItem(), false, replies);
    banner->choose(UpdateBannerChoice::install);
    ASSERT_TRUE(banner->lastFrame);
    // The windows are moved when the engine's first message after the install choice arrives, and
    // that message is still passed on.
    driver().showDownloadInitiated([] {});
    const QPointF centre = banner->lastFrame->center();
    // Window positions are whole pixels while the centre may fall on a half, hence the tolerance
    // of one.
    EXPECT_NEAR(progress.frameGeometry().center().x(), centre.x(), 1.0);
    EXPECT_NEAR(progress.frameGeometry().center().y(), centre.y(), 1.0);
    EXPECT_EQ(standard->messages, QStringList{"downloadInitiated"});
}

TEST_F(UpdateDriver, CentringRoundsHalvesAwayFromZero)
{
    QWidget progress;
    markAsUpdaterWindow(progress);
    // Without a window frame the frame geometry is exactly 400 by 300, so the expected corner can
    // be worked out.
    progress.setWindowFlag(Qt::FramelessWindowHint);
    progress.resize(400, 300);
    progress.show();
    // The centre lies at x = 100 + 801 / 2 = 500.5. Less half the width of 400 that gives 300.5,
    // which rounds to 301. Vertically, 100 + 300 - 150 gives 250 with nothing to round.
    UpdateBannerHost::centerUpdaterWindows(QRectF(100, 100, 801, 600));
    EXPECT_EQ(progress.frameGeometry().topLeft(), QPoint(301, 250));
}

TEST_F(UpdateDriver, FocusMovesTheHeldUpdateToTheStandardWindow)
{
    std::vector<UserUpdateChoice> replies;
    found(sampleItem("3.0"), false, replies);
    driver().showUpdateInFocus();
    EXPECT_FALSE(banner->offer());
    // The held update has to be shown before the focus message, or there would be no window to
    // bring forward.
    EXPECT_EQ(standard->messages, (QStringList{"found", "focus"}));
    EXPECT_EQ(standard->lastItem.displayVersionString, "3.0");
    // Moving the update to another window is no answer. The original callback travels with it and
    // is used by the reply below.
    EXPECT_TRUE(replies.empty());
    standard->lastReply(UserUpdateChoice::install);
    EXPECT_EQ(replies, std::vector{UserUpdateChoice::install});

    // With nothing held the message goes on, when the standard driver takes it.
    standard->messages.clear();
    // The standard driver may declare that it does not take this message, and then it must not be
    // sent.
    standard->respondsToFocus = false;
    driver().showUpdateInFocus();
    EXPECT_TRUE(standard->messages.isEmpty());
}

TEST_F(UpdateDriver, DismissalEndsTheBarWithoutAReply)
{
    std::vector<UserUpdateChoice> replies;
    found(sampleItem(), false, replies);
    driver().dismissUpdateInstallation();
    EXPECT_FALSE(banner->offer());
    // The handler has to go along with the bar. The engine ended the update itself, so the later
    // choose must find nothing to call.
    EXPECT_FALSE(banner->handler);
    EXPECT_EQ(record.tile->shown, std::nullopt);
    EXPECT_EQ(banner->host().window(), nullptr);
    EXPECT_EQ(standard->messages, QStringList{"dismiss"});
    banner->choose(UpdateBannerChoice::install);
    EXPECT_TRUE(replies.empty());
}

TEST_F(UpdateDriver, SecondUpdateReplacesTheHeldOneWhichIsDismissed)
{
    std::vector<UserUpdateChoice> first, second;
    found(sampleItem("2.0"), false, first);
    found(sampleItem("2.1"), false, second);
    // The replaced update still needs its one reply, so it is dismissed when the second arrives.
    // The size check at the end shows that answering the second does not answer the first again.
    EXPECT_EQ(first, std::vector{UserUpdateChoice::dismiss});
    EXPECT_EQ(banner->offer()->version, "2.1");
    banner->choose(UpdateBannerChoice::skip);
    EXPECT_EQ(second, std::vector{UserUpdateChoice::skip});
    EXPECT_EQ(first.size(), 1u);
}

TEST_F(UpdateDriver, OfferFromItemAndState)
{
    auto& bannerDriver = controller->userDriver();
    AppcastItem item = sampleItem("4.0");
    item.itemDescription = "  plain  ";
    item.itemDescriptionFormat = "plain-text";
    item.fullReleaseNotesURL = QUrl("https://example.org/full");
    struct Case { int stage; UpdateBannerStage expected; };
    // Stages 0, 1 and 2 map to the three banner stages. An unknown number such as 7 falls back to
    // notDownloaded.
    for (const Case& c : {Case{0, UpdateBannerStage::notDownloaded}, Case{1, UpdateBannerStage::downloaded},
                          Case{2, UpdateBannerStage::installing}, Case{7, UpdateBannerStage::notDownloaded}}) {
        const auto made = bannerDriver.makeOffer(item, UserUpdateState{false, c.stage});
        EXPECT_EQ(made.stage, c.expected);
        // The item's description is "  plain  ", so the offer carries the trimmed notes and not
        // the raw text.
        EXPECT_EQ(made.notes, "plain");
        EXPECT_EQ(made.notesURL, QUrl("https://example.org/full"));
        EXPECT_EQ(made.version, "4.0");
    }
    // The item now has both addresses. releaseNotesURL wins, and fullReleaseNotesURL serves when
    // it is absent, as in the loop above.
    item.releaseNotesURL = QUrl("https://example.org/short");
    EXPECT_EQ(bannerDriver.makeOffer(item, {}).notesURL, QUrl("https://example.org/short"));
}

TEST_F(UpdateDriver, EveryOtherMessageIsForwardedUnchanged)
{
    int acknowledged = 0;
    driver().showUpdatePermissionRequest([](bool) {});
    driver().showUserInitiatedUpdateCheck([] {});
    driver().showUpdateReleaseNotes("x");
    driver().showUpdateReleaseNotesFailedToDownload("e");
    driver().showUpdateNotFound("e", [&] { ++acknowledged; });
    driver().showUpdaterError("e", [&] { ++acknowledged; });
    driver().showDownloadDidReceiveExpectedContentLength(10);
    driver().showDownloadDidReceiveDataOfLength(5);
    driver().showDownloadDidStartExtractingUpdate();
    driver().showExtractionReceivedProgress(0.5);
    driver().showReadyToInstallAndRelaunch([](UserUpdateChoice) {});
    driver().showInstallingUpdate(false, [] {});
    driver().showUpdateInstalledAndRelaunched(true, [] {});
    // The complete list is compared, so a message that is dropped, doubled or out of order fails
    // the test.
    EXPECT_EQ(standard->messages,
              (QStringList{"permission", "userCheck", "notes", "notesFailed", "notFound", "error", "expectedLength",
                           "data", "extracting", "extractionProgress", "readyToInstall", "installing", "installed"}));
}

} // namespace
} // namespace qm::updates::test
