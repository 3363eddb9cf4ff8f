#pragma once
// The banner's side of the update engine. `UpdateBannerUserDriver` takes
// every message of the engine: an update found by a scheduled check goes to
// the bar when the banner's rules allow it, and the user's choice there
// becomes the engine's reply; everything else goes to the engine's standard
// windows. `UpdateBannerController` owns the engine and the driver.
//
// Threads: main thread only; the engine sends every message there.

#include "Tillerbrook/UpdateBanner.h"
#include "Tillerbrook/UpdateFramework.h"

#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace qm::updates {

class UpdateBannerUserDriver final : public UserDriver {
public:
    UpdateBannerUserDriver(std::unique_ptr<UserDriver> standard, UpdateBanner& banner);
    ~UpdateBannerUserDriver() override;

    void showUpdatePermissionRequest(std::function<void(bool)> reply) override;
    void showUserInitiatedUpdateCheck(Cancellation cancellation) override;
    void showUpdateFound(const AppcastItem& item, const UserUpdateState& state, UpdateReply reply) override;
    void showUpdateReleaseNotes(const QByteArray& data) override;
    void showUpdateReleaseNotesFailedToDownload(const QString& error) override;
    void showUpdateNotFound(const QString& error, Acknowledgement acknowledgement) override;
    void showUpdaterError(const QString& error, Acknowledgement acknowledgement) override;
    void showDownloadInitiated(Cancellation cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) override;
    void showDownloadDidReceiveDataOfLength(std::uint64_t length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(UpdateReply reply) override;
    void showInstallingUpdate(bool applicationTerminated, std::function<void()> retry) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, Acknowledgement acknowledgement) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;
    void showUpdateSavedForManualInstall(const QString& file) override;

    UpdateBanner::Offer makeOffer(const AppcastItem& item, const UserUpdateState& state) const;
    void bannerDidChoose(UpdateBannerChoice choice);

    const std::optional<QRectF>& installFrame() const { return installFrame_; }
    bool isHolding() const { return held_.has_value(); }
    UserDriver& standard() { return *standard_; }

private:
    struct Held {
        AppcastItem item;
        UserUpdateState state;
        UpdateReply reply;
    };
    void centreOnInstallFrame();

    std::unique_ptr<UserDriver> standard_;
    UpdateBanner& banner_;
    std::optional<QRectF> installFrame_;
    std::optional<Held> held_;
    // Lets the banner's callback find out whether this driver still exists.
    std::shared_ptr<UpdateBannerUserDriver*> self_;
};

class UpdateBannerController {
public:
    // Makes an engine for the given driver. The engine keeps a reference to
    // the driver, which the controller keeps alive.
    using EngineFactory = std::function<std::unique_ptr<UpdaterEngine>(UserDriver&)>;

    UpdateBannerController(bool startingUpdater, std::unique_ptr<UserDriver> standardDriver,
                           const EngineFactory& makeEngine, UpdateBanner& banner);

    void startUpdater();
    void checkForUpdates();
    UpdaterEngine& updater() { return *updater_; }
    UpdateBannerUserDriver& userDriver() { return *userDriver_; }

private:
    std::unique_ptr<UpdateBannerUserDriver> userDriver_;
    std::unique_ptr<UpdaterEngine> updater_;
};

} // namespace qm::updates
