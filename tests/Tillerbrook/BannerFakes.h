/*
 * Lets the banner tests run without a real launcher, browser or update engine. makeBanner()
 * connects a banner to a BannerRecord, where badge changes, announcements and opened links end up
 * for a test to read. The callbacks hold a reference to that record, so it must outlive the
 * banner. FakeEngine takes the engine's place and counts calls instead of checking for anything.
 */
#pragma once
// Fakes for the banner's tests: a launcher tile, an announcer and an
// engine, beside the engine tests' recording driver.

#include "Tillerbrook/DockBadge.h"
#include "Tillerbrook/UpdateBanner.h"
#include "Tillerbrook/UpdateFramework.h"

#include "tests/TillerbrookEngine/RecordingDriver.h"

#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

namespace qm::updates::test {

class FakeDockTile final : public DockTile {
public:
    std::optional<QString> badge() const override { return shown; }
    void setBadge(const std::optional<QString>& text) override
    {
        shown = text;
        // Setting the same text again counts too, so a test can notice needless updates.
        ++sets;
    }
    std::optional<QString> shown;
    int sets = 0;
};

struct BannerRecord {
    // The tile is shared with the banner, so the record sees what the banner wrote.
    std::shared_ptr<FakeDockTile> tile = std::make_shared<FakeDockTile>();
    QStringList announcements;
    std::vector<QUrl> opened;
};

inline std::unique_ptr<UpdateBanner> makeBanner(BannerRecord& record)
{
    UpdateBanner::Services services;
    services.dockTile = record.tile;
    services.announce = [&record](const QString& text) { record.announcements << text; };
    services.openURL = [&record](const QUrl& url) { record.opened.push_back(url); };
    return std::make_unique<UpdateBanner>(std::move(services));
}

class FakeEngine final : public UpdaterEngine {
public:
    explicit FakeEngine(UserDriver& driver) : driver(driver) {}
    std::expected<void, QString> startUpdater() override
    {
        // The count goes up before the failure is returned, so failed starts are included.
        ++starts;
        if (failStart) return std::unexpected(QStringLiteral("no feed"));
        return {};
    }
    void checkForUpdates() override { ++checks; }
    std::optional<QUrl> feedURL() const override { return feed; }

    // The driver is borrowed and has to outlive this engine.
    UserDriver& driver;
    int starts = 0;
    int checks = 0;
    bool failStart = false;
    std::optional<QUrl> feed;
};

inline AppcastItem sampleItem(const QString& version = "2.0")
{
    AppcastItem item;
    item.versionString = version;
    item.displayVersionString = version;
    item.itemDescription = QStringLiteral("<ul><li>Faster</li></ul>");
    return item;
}

} // namespace qm::updates::test
