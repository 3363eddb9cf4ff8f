// The list model's filter, its sources and memory copy, and the view's rows,
// labels, links and footer.

#include "LoaderSupport.h"

#include "Siblingshelf/MoreAppsList.h"
#include "Siblingshelf/MoreAppsListView.h"
#include "Siblingshelf/PackageText.h"

#include <QIcon>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest/QTest>

namespace qm::moreapps::test {
namespace {

// The name and description are built from the id, so tests can expect texts such as "App n". The
// url decides how a link is labelled and whether the filter treats it as a store link; the bundle
// id matters to the filter alone.
MoreAppsEntry entryAt(const std::string& id, const std::string& url, std::optional<std::string> bundleId = {})
{
    return {id, "App " + id, "About " + id, "app.fill", "blue", url, std::move(bundleId), {}};
}

// With no feeds and no transport, a list on this loader can get entries just from the cache
// folder, the shipped copy or memory. The clock stands still at 0.
MoreAppsLoader offlineLoader(const fs::path& cache, std::optional<std::string> shipped)
{
    return {{}, cache, [shipped] { return shipped; }, [] { return 0.0; }, {}};
}

TEST(MoreAppsConfig, CampaignTagDefaultsToTheAppId)
{
    // A missing tag falls back to the app id, while an empty string is kept as given. Absent and
    // empty are different settings.
    EXPECT_EQ(MoreAppsConfig::make("quillmere", std::nullopt, true, std::nullopt, false).utmSource, "quillmere");
    EXPECT_EQ(MoreAppsConfig::make("quillmere", std::string(), true, std::nullopt, false).utmSource, "");
}

TEST(MoreAppsList, VisibleEntries)
{
    // Each entry meets a different case of the filter: the host's own id, the host's bundle id
    // under another id, a plain site link, a store link with its host in capitals, and a subdomain
    // of the site.
    const std::vector<MoreAppsEntry> apps{
        entryAt("quillmere", "https://larkspurhill.com/q"),
        entryAt("twin", "https://larkspurhill.com/t", "org.example.Quillmere"),
        entryAt("site", "https://larkspurhill.com/s"),
        entryAt("store", "https://FLATHUB.ORG/apps/x"),
        entryAt("shop", "https://shop.larkspurhill.com/y"),
    };
    auto ids = [](const std::vector<MoreAppsEntry>& shown) {
        std::vector<std::string> out;
        for (const auto& e : shown) out.push_back(e.id);
        return out;
    };
    // The bundle id is a second way to recognise the host, so "twin" is dropped although its id
    // differs. The order of the remaining entries is that of the feed.
    auto direct = MoreAppsConfig::make("quillmere", std::nullopt, true, std::string("org.example.Quillmere"), false);
    EXPECT_EQ(ids(MoreAppsList::visible(apps, direct)), (std::vector<std::string>{"site", "store", "shop"}));
    // Without a bundle id there is nothing to match "twin" against and it comes back. "quillmere"
    // stays out because its id equals the app id.
    direct.bundleID.reset();
    EXPECT_EQ(ids(MoreAppsList::visible(apps, direct)), (std::vector<std::string>{"twin", "site", "store", "shop"}));
    // With the third argument false, entries that link outside the store are removed. FLATHUB.ORG
    // still counts, so the host is compared without regard to case.
    auto storeOnly = MoreAppsConfig::make("quillmere", std::nullopt, false, std::nullopt, false);
    EXPECT_EQ(ids(MoreAppsList::visible(apps, storeOnly)), std::vector<std::string>{"store"});
}

TEST(MoreAppsList, SourcesAndMemoryCopy)
{
    // The memory copy is shared by the lists of this process and outlives them. It is cleared at
    // both ends so that no test sees another one's feed.
    MoreAppsList::forgetMemoryForTesting();
    ScratchFolder folder{"qm-moreapps"};
    const auto config = MoreAppsConfig::make("quillmere", std::nullopt, true, std::nullopt, false);
    {
        // Finding nothing must not be remembered as a result: the list named first below also uses
        // memory and still reads the cache file.
        MoreAppsList none(config, offlineLoader(folder.path(), std::nullopt), true);
        EXPECT_EQ(none.source(), MoreAppsSource::none);
        EXPECT_TRUE(none.apps().empty());
    }
    // Only the host itself in the shipped copy: nothing to show, yet the
    // source says where the feed came from.
    MoreAppsList own(config, offlineLoader(folder.path(), feedBytes({"quillmere"})), false);
    EXPECT_EQ(own.source(), MoreAppsSource::bundled);
    EXPECT_TRUE(own.apps().empty());

    writeText(folder.path() / "more-apps.json", feedBytes({"a", "b"}));
    MoreAppsList first(config, offlineLoader(folder.path(), std::nullopt), true);
    EXPECT_EQ(first.source(), MoreAppsSource::cache);
    EXPECT_EQ(first.apps().size(), 2u);
    // A second list with memory does not read the disk again.
    fs::remove(folder.path() / "more-apps.json");
    // The file is gone and nothing is shipped, so memory is the one place left for these entries.
    // The source stays what it was when they were read.
    MoreAppsList second(config, offlineLoader(folder.path(), std::nullopt), true);
    EXPECT_EQ(second.apps(), first.apps());
    EXPECT_EQ(second.source(), MoreAppsSource::cache);
    // The same folder with memory switched off gives nothing, which proves that the list before it
    // did not find the entries on disk.
    MoreAppsList without(config, offlineLoader(folder.path(), std::nullopt), false);
    EXPECT_EQ(without.source(), MoreAppsSource::none);
    MoreAppsList::forgetMemoryForTesting();
}

TEST(MoreAppsList, RefreshUsesTheNetworkOnlyWhenAllowed)
{
    MoreAppsList::forgetMemoryForTesting();
    ScratchFolder folder{"qm-moreapps"};
    ScriptedTransport http;
    // One answer is queued, and the offline list must leave it unused for the online one.
    http.answers.push_back(ScriptedTransport::ok(feedBytes({"fresh"})));
    MoreAppsLoader loader{MoreAppsLoader::defaultFeeds(), folder.path(), [] { return std::optional<std::string>(); },
                          [] { return 0.0; }, http.transport()};

    MoreAppsList offline(MoreAppsConfig::make("quillmere", std::nullopt, true, std::nullopt, false), loader, false);
    // The spy is attached before the call because the signal comes during refresh() here: the
    // count is checked without running an event loop. A caller waiting for refreshed is thus
    // answered even when the network is not allowed.
    QSignalSpy offlineDone(&offline, &MoreAppsList::refreshed);
    offline.refresh();
    EXPECT_EQ(offlineDone.count(), 1);
    EXPECT_TRUE(http.requests.empty());

    MoreAppsList online(MoreAppsConfig::make("quillmere", std::nullopt, true, std::nullopt, true), loader, false);
    QSignalSpy done(&online, &MoreAppsList::refreshed);
    QSignalSpy sources(&online, &MoreAppsList::sourceChanged);
    online.refresh();
    // The fetch finishes later, so the test runs the event loop for up to ten seconds. It stops
    // here on a timeout, since the checks below would read a list that has not been filled.
    ASSERT_TRUE(done.wait(10'000));
    EXPECT_EQ(online.source(), MoreAppsSource::network);
    ASSERT_EQ(online.apps().size(), 1u);
    EXPECT_EQ(online.apps()[0].id, "fresh");
    // Later lists with memory show it at once, as the cache.
    MoreAppsList later(MoreAppsConfig::make("quillmere", std::nullopt, true, std::nullopt, false),
                       offlineLoader(folder.path() / "none", std::nullopt), true);
    // The folder "none" was never made and nothing is shipped, so the entry comes from memory.
    // Only the list that did the fetching reports network.
    EXPECT_EQ(later.source(), MoreAppsSource::cache);
    MoreAppsList::forgetMemoryForTesting();
}

TEST(MoreAppsView, TextsTintsAndLinks)
{
    // Preferences are tried in order and the part before "-" or "_" decides: "es-MX" gives "es",
    // and "fr" is passed over for the "es" behind it. If none is supported the answer is "en".
    EXPECT_EQ(resolvePackageLanguage({"es-MX", "en"}), "es");
    EXPECT_EQ(resolvePackageLanguage({"es_ES"}), "es");
    EXPECT_EQ(resolvePackageLanguage({"fr-FR", "de"}), "en");
    EXPECT_EQ(resolvePackageLanguage({"fr", "es"}), "es");

    // Tint names must match exactly. "Red" is as unknown as "chartreuse", and both get the blue
    // default.
    EXPECT_EQ(tintColor("red"), QColor(0xFF, 0x3B, 0x30));
    EXPECT_EQ(tintColor("Red"), tintColor("blue"));
    EXPECT_EQ(tintColor("chartreuse"), tintColor("blue"));

    EXPECT_EQ(seeAllURL("quillmere").toString(),
              "https://larkspurhill.com/mac?utm_source=quillmere&utm_medium=mac-app&utm_campaign=more-apps&utm_content=all");
    // An empty id, one of 61 characters and one starting with a hyphen are not used as a tag;
    // "mac-app" takes their place. The "&" in the expected text makes sure the whole value was
    // replaced.
    for (const std::string& bad : {std::string(), std::string(61, 'a'), std::string("-x")})
        EXPECT_TRUE(seeAllURL(bad).toString().contains("utm_source=mac-app&")) << bad;

    EXPECT_EQ(openLabel(entryAt("n", "https://flathub.org/apps/n"), "en"), "Opens App n on Flathub");
    EXPECT_EQ(openLabel(entryAt("n", "https://www.larkspurhill.com/n"), "en"), "Opens App n on larkspurhill.com");
    EXPECT_EQ(openLabel(entryAt("n", "https://shop.larkspurhill.com/n"), "en"), "Opens App n in your browser");
    EXPECT_EQ(madeBy("Quillmere"), "Quillmere is made by Larkspurhill, who also make other small apps.");
    EXPECT_EQ(footerText(false), "Each one opens on Flathub.");

    // A link that is not a web address gives no value at all, so a caller has to test the result
    // before using it.
    EXPECT_FALSE(rowLink(entryAt("n", "javascript:alert(1)"), "quillmere"));
    EXPECT_EQ(rowLink(entryAt("n", "https://larkspurhill.com/n"), "quillmere")->query(),
              "utm_source=quillmere&utm_medium=mac-app&utm_campaign=more-apps");
}

TEST(MoreAppsView, TilesWithoutAnIconThemeShowTheirNamesInitial)
{
    // Icon theme settings belong to the whole process, so they are saved here and put back at the
    // end for the tests that follow.
    const QString themeName = QIcon::themeName(), fallbackName = QIcon::fallbackThemeName();
    const QStringList paths = QIcon::themeSearchPaths(), fallbackPaths = QIcon::fallbackSearchPaths();
    // With no paths and no theme names, no themed icon can be found for a symbol, which forces the
    // tile to draw the initial.
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QString());
    QIcon::setFallbackThemeName(QString());

    // The same symbol and tint: only the name tells them apart.
    const QImage tallyfold = tileImage("banknote", "Tallyfold", tintColor("green"));
    const QImage reedlight = tileImage("banknote", "Reedlight", tintColor("green"));
    EXPECT_NE(tallyfold, reedlight);
    // Equal input gives an equal image, so the difference above comes from the name and not from
    // chance in the drawing.
    EXPECT_EQ(tallyfold, tileImage("banknote", "Tallyfold", tintColor("green")));
    // Something white is drawn on the tint, for a name and for the catalogue.
    for (const QImage& tile : {tallyfold, tileImage("square.grid.2x2.fill", QString(), tintColor("gray"))}) {
        // The search ends at the first pixel lighter than 240 of 255. The catalogue tile has no
        // name to take an initial from, yet it must not be left blank.
        bool white = false;
        for (int y = 0; y < tile.height() && !white; ++y)
            for (int x = 0; x < tile.width() && !white; ++x) white = QColor(tile.pixel(x, y)).lightness() > 240;
        EXPECT_TRUE(white);
    }

    // The checks above do not leave the function when they fail, so the settings are restored in
    // that case too.
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackSearchPaths(fallbackPaths);
    QIcon::setFallbackThemeName(fallbackName);
    QIcon::setThemeName(themeName);
}

TEST(MoreAppsView, RowsOpenTheirLinks)
{
    MoreAppsList::forgetMemoryForTesting();
    ScratchFolder folder{"qm-moreapps"};
    // The feed is parsed again to change one name. Entry 0 is the host itself and will be filtered
    // out; entry 1 carries the markup.
    nlohmann::json hostile = nlohmann::json::parse(feedBytes({"quillmere", "tallyfold"}));
    hostile["apps"][1]["name"] = "<b>Bold</b>";
    std::vector<QUrl> opened;
    auto list = std::make_unique<MoreAppsList>(MoreAppsConfig::make("quillmere", std::nullopt, true, std::nullopt, false),
                                               offlineLoader(folder.path(), hostile.dump()), false);
    // The view takes over the list, and the callback collects links instead of opening a browser.
    MoreAppsListView view(std::move(list), [&](const QUrl& url) { opened.push_back(url); });
    view.resize(440, 400);
    view.show();
    // Rows are found by object name, so renaming them in the view breaks this search. Two entries
    // minus the host leave one.
    const auto rows = view.findChildren<QWidget*>("moreAppsRow");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->accessibleName(), "Opens <b>Bold</b> on larkspurhill.com");
    // The flag stays false both when no label has exactly this text and when the label would
    // render it as rich text.
    bool plain = false;
    for (auto* label : rows[0]->findChildren<QLabel*>())
        if (label->text() == "<b>Bold</b>") plain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(plain);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].host(), "larkspurhill.com");
    auto* seeAll = view.findChild<QWidget*>("seeAllRow");
    ASSERT_NE(seeAll, nullptr);
    // The row for the whole catalogue uses the same callback, so its link is the last one
    // collected.
    QTest::mouseClick(seeAll, Qt::LeftButton);
    EXPECT_EQ(opened.back(), seeAllURL("quillmere"));
    EXPECT_EQ(view.findChild<QLabel*>("moreAppsFooter")->text(),
              "Flathub apps open on Flathub; the others open on larkspurhill.com.");
}

} // namespace
} // namespace qm::moreapps::test
