// The banner model: offers, the choice callback, the launcher badge and the
// announcement.

#include "BannerFakes.h"

#include "Tillerbrook/UpdateBannerHost.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace qm::updates::test {
namespace {

// Exercises the banner model against recording fakes. present hands over an offer with a callback,
// and choose withdraws the offer and passes the answer to that callback. Around this pair the
// tests watch the badge on the fake tile, the announcements, the change signal and whether the
// host is observing windows. A BannerRecord is declared before the banner made from it, so it
// outlives that banner.
UpdateBanner::Offer offer(const QString& version = "2.0")
{
    return {"Quillmere", version, "1.0", "Faster", std::nullopt, UpdateBannerStage::notDownloaded};
}

TEST(UpdateBanner, BadgeOfSomebodyElseIsLeftAlone)
{
    BannerRecord record;
    auto banner = makeBanner(record);
    // The foreign text has to be there before present, since that is when the banner decides
    // whether the badge is its own.
    record.tile->shown = "3";
    banner->present(offer(), [](UpdateBannerChoice) {});
    EXPECT_EQ(record.tile->shown, "3");
    EXPECT_FALSE(banner->badgeIsOurs);
    banner->choose(UpdateBannerChoice::later);
    EXPECT_EQ(record.tile->shown, "3");
}

TEST(UpdateBanner, OwnBadgeIsSetAndOnlyOwnIsCleared)
{
    BannerRecord record;
    auto banner = makeBanner(record);
    banner->present(offer(), [](UpdateBannerChoice) {});
    EXPECT_EQ(record.tile->shown, "1");
    EXPECT_TRUE(banner->badgeIsOurs);
    // The badge changes while the offer is up. The choice must leave the "2" alone and still give
    // up ownership.
    record.tile->shown = "2";
    banner->choose(UpdateBannerChoice::later);
    EXPECT_EQ(record.tile->shown, "2");
    EXPECT_FALSE(banner->badgeIsOurs);

    // A "1" shown already is taken over and removed at the choice.
    record.tile->shown = "1";
    banner->present(offer(), [](UpdateBannerChoice) {});
    EXPECT_TRUE(banner->badgeIsOurs);
    banner->choose(UpdateBannerChoice::skip);
    EXPECT_EQ(record.tile->shown, std::nullopt);
}

TEST(UpdateBanner, WithoutDockBadgeNothingIsTouchedOrAnnounced)
{
    BannerRecord record;
    auto banner = makeBanner(record);
    banner->usesDockBadge = false;
    banner->present(offer(), [](UpdateBannerChoice) {});
    banner->choose(UpdateBannerChoice::install);
    EXPECT_EQ(record.tile->sets, 0);
    // The flag silences the announcement as well as the badge.
    EXPECT_TRUE(record.announcements.isEmpty());
}

TEST(UpdateBanner, EqualOfferNotifiesOnceButReplacesCallbackAndAnnouncesAgain)
{
    BannerRecord record;
    auto banner = makeBanner(record);
    QSignalSpy changed(banner.get(), &UpdateBanner::offerChanged);
    int first = 0, second = 0;
    banner->present(offer(), [&](UpdateBannerChoice) { ++first; });
    banner->present(offer(), [&](UpdateBannerChoice) { ++second; });
    // The second offer equals the first, so it sends no signal. Withdrawing the offer at the
    // choice sends the next one, which makes two in the end.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(record.announcements.size(), 2);
    EXPECT_EQ(record.announcements[0], "Quillmere 2.0 is available. The update bar is at the top of the window.");
    // The host observes windows while an offer stands and stops once it is gone.
    EXPECT_TRUE(banner->host().observing());
    banner->choose(UpdateBannerChoice::later);
    // A replaced callback is dropped without being called.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(banner->host().observing());
}

TEST(UpdateBanner, ChoiceReachesCallbackLastAndOnce)
{
    BannerRecord record;
    auto banner = makeBanner(record);
    std::vector<UpdateBannerChoice> choices;
    bool offerGoneFirst = false, badgeGoneFirst = false;
    banner->present(offer(), [&](UpdateBannerChoice choice) {
        choices.push_back(choice);
        // These flags are read inside the callback, so they record the order of steps: the offer
        // and the badge must both be gone before the answer is passed on.
        offerGoneFirst = !banner->offer().has_value();
        badgeGoneFirst = !record.tile->shown.has_value();
    });
    banner->choose(UpdateBannerChoice::skip);
    // The offer has already been answered, so this second choice has to be ignored.
    banner->choose(UpdateBannerChoice::install);
    EXPECT_EQ(choices, std::vector{UpdateBannerChoice::skip});
    EXPECT_TRUE(offerGoneFirst);
    EXPECT_TRUE(badgeGoneFirst);
    // No window held the bar, so no frame is remembered.
    EXPECT_EQ(banner->lastFrame, std::nullopt);
}

TEST(UpdateBanner, OfferNotes)
{
    UpdateBanner::Offer plain = offer();
    plain.notes.clear();
    EXPECT_FALSE(plain.hasNotes());
    // A page address alone is enough to count as notes, and it brings the whatsNew button with it.
    plain.notesURL = QUrl("https://example.org/notes");
    EXPECT_TRUE(plain.hasNotes());
    EXPECT_EQ(plain.actions().front(), UpdateBannerAction::whatsNew);
}

TEST(UpdateBanner, OnlyWebPagesAreOpened)
{
    BannerRecord record;
    auto banner = makeBanner(record);
    // The file and javascript addresses must be dropped before they reach the opener, which
    // records just the https one.
    banner->openNotesURL(QUrl("file:///etc/passwd"));
    banner->openNotesURL(QUrl("javascript:alert(1)"));
    banner->openNotesURL(QUrl("https://example.org/notes"));
    ASSERT_EQ(record.opened.size(), 1u);
    EXPECT_EQ(record.opened[0], QUrl("https://example.org/notes"));
}

} // namespace
} // namespace qm::updates::test
