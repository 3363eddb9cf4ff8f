#pragma once
// Fakes for the banner's tests: a launcher tile, an announcer, a recording
// standard driver and an engine.

#include "Tillerbrook/DockBadge.h"
#include "Tillerbrook/UpdateBanner.h"
#include "Tillerbrook/UpdateFramework.h"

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
        ++sets;
    }
    std::optional<QString> shown;
    int sets = 0;
};

struct BannerRecord {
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

// Records every message by name; keeps the last reply of an update found.
class RecordingDriver final : public UserDriver {
public:
    QStringList messages;
    UpdateReply lastReply;
    AppcastItem lastItem;
    bool respondsToFocus = true;

    void showUpdatePermissionRequest(std::function<void(bool)> reply) override
    {
        messages << "permission";
        permissionReply = std::move(reply);
    }
    void showUserInitiatedUpdateCheck(Cancellation) override { messages << "userCheck"; }
    void showUpdateFound(const AppcastItem& item, const UserUpdateState&, UpdateReply reply) override
    {
        messages << "found";
        lastItem = item;
        lastReply = std::move(reply);
    }
    void showUpdateReleaseNotes(const QByteArray&) override { messages << "notes"; }
    void showUpdateReleaseNotesFailedToDownload(const QString&) override { messages << "notesFailed"; }
    void showUpdateNotFound(const QString&, Acknowledgement) override { messages << "notFound"; }
    void showUpdaterError(const QString& text, Acknowledgement) override
    {
        messages << "error";
        errors << text;
    }
    void showDownloadInitiated(Cancellation) override { messages << "downloadInitiated"; }
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t) override { messages << "expectedLength"; }
    void showDownloadDidReceiveDataOfLength(std::uint64_t) override { messages << "data"; }
    void showDownloadDidStartExtractingUpdate() override { messages << "extracting"; }
    void showExtractionReceivedProgress(double) override { messages << "extractionProgress"; }
    void showReadyToInstallAndRelaunch(UpdateReply reply) override
    {
        messages << "readyToInstall";
        readyReply = std::move(reply);
    }
    void showInstallingUpdate(bool, std::function<void()>) override { messages << "installing"; }
    void showUpdateInstalledAndRelaunched(bool, Acknowledgement) override { messages << "installed"; }
    bool respondsToShowUpdateInFocus() const override { return respondsToFocus; }
    void showUpdateInFocus() override { messages << "focus"; }
    void dismissUpdateInstallation() override { messages << "dismiss"; }
    void showUpdateSavedForManualInstall(const QString& file) override
    {
        messages << "saved";
        savedFile = file;
    }
    UpdateReply readyReply;
    std::function<void(bool)> permissionReply;
    QStringList errors;
    QString savedFile;
};

class FakeEngine final : public UpdaterEngine {
public:
    explicit FakeEngine(UserDriver& driver) : driver(driver) {}
    std::expected<void, QString> startUpdater() override
    {
        ++starts;
        if (failStart) return std::unexpected(QStringLiteral("no feed"));
        return {};
    }
    void checkForUpdates() override { ++checks; }
    std::optional<QUrl> feedURL() const override { return feed; }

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
