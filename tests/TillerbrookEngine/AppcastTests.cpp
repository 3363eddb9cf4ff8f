// The update feed reader and the version rule.

#include "Tillerbrook/Appcast.h"

#include <gtest/gtest.h>

namespace qm::updates::test {
namespace {

// Checks how feed text becomes items, which item is offered, and how two versions compare. The
// helpers feed() and item() build the XML that Appcast::parse() reads, and the parsed items go on
// to Appcast::bestUpdate() together with the current and the skipped version. The last test calls
// compareVersions() directly. Nothing is verified cryptographically here, so a signature of 64
// equal bytes serves for each built item.
const QByteArray signature64 = QByteArray(64, 'S').toBase64();

// Declares the u prefix on the root element, so the items passed in can use it without declaring
// it again.
QByteArray feed(const QByteArray& items)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:u=\"urn:example:update-feed\"><channel><title>Q</title>" +
           items + "</channel></rss>";
}

// The version also goes into the download address, so 210 gives q-210.AppImage. Further elements
// are placed before the enclosure.
QByteArray item(const QByteArray& version, const QByteArray& extra = {})
{
    return "<item><title>v</title><u:version>" + version + "</u:version>" + extra +
           "<enclosure url=\"https://example.org/q-" + version + ".AppImage\" length=\"1234\" type=\"application/octet-stream\" u:edSignature=\"" +
           signature64 + "\"/></item>";
}

TEST(Appcast, ReadsItemsWithTheirFields)
{
    const auto items = Appcast::parse(feed(
        item("210", "<u:shortVersionString>2.1</u:shortVersionString><description u:format=\"markdown\">*Faster*</description>"
                    "<u:releaseNotesLink>https://example.org/notes</u:releaseNotesLink><u:criticalUpdate/>") +
        "<item><title>info</title><u:version>300</u:version><u:informationalUpdate/><link>https://example.org/info</link>"
        "<u:fullReleaseNotesLink>javascript:alert(1)</u:fullReleaseNotesLink></item>"
        "<item><title>no version</title></item>"));
    ASSERT_TRUE(items) << items.error().toStdString();
    // Three items go in and two come out: the one without a version is left out without failing
    // the whole feed.
    ASSERT_EQ(items->size(), 2u);
    const AppcastItem& first = (*items)[0];
    EXPECT_EQ(first.versionString, "210");
    EXPECT_EQ(first.displayVersionString, "2.1");
    EXPECT_EQ(first.itemDescription, "*Faster*");
    EXPECT_EQ(first.itemDescriptionFormat, "markdown");
    EXPECT_EQ(first.releaseNotesURL, QUrl("https://example.org/notes"));
    EXPECT_TRUE(first.isCriticalUpdate);
    EXPECT_EQ(first.fileURL, QUrl("https://example.org/q-210.AppImage"));
    EXPECT_EQ(first.contentLength, 1234);
    EXPECT_EQ(first.edSignature, QByteArray(64, 'S'));
    const AppcastItem& second = (*items)[1];
    EXPECT_TRUE(second.isInformationOnlyUpdate);
    // Without a short version string, the plain version is the one to display.
    EXPECT_EQ(second.displayVersionString, "300");
    EXPECT_EQ(second.infoURL, QUrl("https://example.org/info"));
    // A javascript: address is dropped while the rest of its item is kept.
    EXPECT_EQ(second.fullReleaseNotesURL, std::nullopt);
}

TEST(Appcast, RefusesWhatIsOutOfBounds)
{
    QByteArray deep = "<a>";
    for (int i = 0; i < 20; ++i) deep = "<x>" + deep + "</a>";
    // The first input ends inside the opening channel tag, before any item. An item without a
    // version is merely left out, as the test above shows, so the last two inputs must be refused
    // for their nesting.
    const QByteArray cases[] = {
        feed(item("1")).left(80),                                                     // truncated
        QByteArray(Appcast::maxBytes + 1, ' '),                                       // too large
        feed("<item><description>" + QByteArray(Appcast::maxTextLength + 1, 'x') + "</description><u:version>1</u:version></item>"),
        "<!DOCTYPE r [<!ENTITY a \"aaaa\">]><rss><channel><item><u:version xmlns:u=\"u\">&a;</u:version></item></channel></rss>",
        feed("<item><x><x><x><x><x><x><x><x><x><x><x><x><x><x><x></x></x></x></x></x></x></x></x></x></x></x></x></x></x></x></item>"),
        feed("<item><item></item></item>"),
    };
    for (const QByteArray& bytes : cases) EXPECT_FALSE(Appcast::parse(bytes)) << bytes.left(60).toStdString();
}

TEST(Appcast, BestUpdate)
{
    const auto items = Appcast::parse(feed(item("1.9") + item("1.10") + item("1.2")));
    ASSERT_TRUE(items);
    // The parts compare as numbers, so 1.10 is above 1.9 although it sorts lower as text, and its
    // place in the middle of the feed does not matter.
    EXPECT_EQ(Appcast::bestUpdate(*items, "1.8", std::nullopt)->versionString, "1.10");
    EXPECT_EQ(Appcast::bestUpdate(*items, "1.10", std::nullopt), std::nullopt);
    // Skipping the newest version passes over the older ones too.
    EXPECT_EQ(Appcast::bestUpdate(*items, "1.8", QString("1.9"))->versionString, "1.10");
    EXPECT_EQ(Appcast::bestUpdate(*items, "1.0", QString("1.10")), std::nullopt);

    // A download that is not HTTPS, or has no signature, is never offered.
    auto unsafe = *items;
    unsafe[1].fileURL = QUrl("http://example.org/q");
    unsafe[0].edSignature.clear();
    EXPECT_EQ(Appcast::bestUpdate(unsafe, "1.8", std::nullopt), std::nullopt);
}

TEST(Appcast, WhatIsNoVersionIsNeverOffered)
{
    const auto items = Appcast::parse(feed(item("z") + item("1.2 final") + item("9.9.9.x") + item("1.1")));
    ASSERT_TRUE(items);
    // Parsing keeps all four items; the malformed versions are passed over only when the best
    // update is chosen.
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ(Appcast::bestUpdate(*items, "1.0", std::nullopt)->versionString, "1.1");
    const auto preRelease = Appcast::parse(feed(item("1.0-rc1")));
    EXPECT_EQ(Appcast::bestUpdate(*preRelease, "1.0", std::nullopt), std::nullopt);
    // The same item is refused to 1.0, because a release is above its own candidates, but offered
    // to 1.0-beta3.
    EXPECT_EQ(Appcast::bestUpdate(*preRelease, "1.0-beta3", std::nullopt)->versionString, "1.0-rc1");
}

TEST(Versions, Rule)
{
    struct Case { const char* a; const char* b; int expected; };
    // Numbers after a pre-release word may have leading zeros or any size shown here, so rc007
    // equals rc7, while an overlong number in the main part makes the text no version at all.
    // Spaces around a version are ignored.
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"2", "2.0", 0}, {"2.0.1", "2.0", 1}, {"10", "9", 1}, {"1.2", "1.2", 0}, {"0.9", "1", -1},
        // A pre-release comes before its release and after the one before.
        {"1.0", "1.0-rc1", 1}, {"1.0", "1.0b1", 1}, {"1.0-rc1", "0.9", 1}, {"1.0-rc1", "1.0-RC1", 0},
        {"1.0-rc10", "1.0-rc9", 1}, {"1.0-beta", "1.0-alpha", 1}, {"1.0-rc.2", "1.0-rc", 1}, {"1.0-rc1", "1.0-2", 1},
        {"1.0-rc007", "1.0-rc7", 0}, {"1.0-rc99999999999999999999", "1.0-rc9", 1},
        // What is no version ranks below every version.
        {"z", "1.0", -1}, {"1.0.", "0.1", -1}, {"v1.0", "0.1", -1}, {"", "0", -1},
        {"99999999999999999999999", "1", -1}, {" 1.1 ", "1.1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " " << c.b;
        // Swapping the two sides must turn the sign round, so each row also checks the opposite
        // order.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " " << c.a;
    }
}

} // namespace
} // namespace qm::updates::test
