/*
 * Sits between the engine and the standard windows and decides where a found update is shown. An
 * update routed to the bar is held together with its reply until bannerDidChoose() answers it,
 * passes it to the standard window, or the engine dismisses it. Choosing install also remembers
 * the frame of the user's window, and later download and install windows are centred on it. Other
 * messages are forwarded. The controller builds the driver first and then the engine that talks to
 * it.
 */
#include "Tillerbrook/UpdateBannerController.h"

#include "Tillerbrook/UpdateBannerHost.h"

#include <QCoreApplication>
#include <QtDebug>

namespace qm::updates {

UpdateBannerUserDriver::UpdateBannerUserDriver(std::unique_ptr<UserDriver> standard, UpdateBanner& banner)
    : standard_(std::move(standard)), banner_(banner), self_(std::make_shared<UpdateBannerUserDriver*>(this))
{
}

// The banner can outlive this driver and still hold its callback. That callback has only a weak
// pointer to self_, so after destruction it does nothing; the null also covers a strong copy held
// at that moment.
UpdateBannerUserDriver::~UpdateBannerUserDriver() { *self_ = nullptr; }

UpdateBanner::Offer UpdateBannerUserDriver::makeOffer(const AppcastItem& item, const UserUpdateState& state) const
{
    UpdateBanner::Offer offer;
    offer.appName = UpdateBanner::appDisplayName();
    offer.version = item.displayVersionString;
    offer.currentVersion = QCoreApplication::applicationVersion();
    offer.notes = UpdateBannerLogic::notesText(item.itemDescription, item.itemDescriptionFormat);
    // The item's own notes page wins; the full notes page is used only when the first is absent.
    offer.notesURL = item.releaseNotesURL ? item.releaseNotesURL : item.fullReleaseNotesURL;
    // Stage 1 becomes downloaded and 2 becomes installing; another value, such as 0, counts as not
    // downloaded.
    offer.stage = state.stage == 1   ? UpdateBannerStage::downloaded
                  : state.stage == 2 ? UpdateBannerStage::installing
                                     : UpdateBannerStage::notDownloaded;
    return offer;
}

void UpdateBannerUserDriver::showUpdateFound(const AppcastItem& item, const UserUpdateState& state, UpdateReply reply)
{
    // A banner that does not attach to windows needs none, so it counts as having one and the
    // route is not refused for that reason.
    const bool hasWindow = !banner_.attachesToWindows || banner_.host().bestWindow() != nullptr;
    const auto route = UpdateBannerLogic::route(state.userInitiated, item.isCriticalUpdate,
                                                item.isInformationOnlyUpdate, banner_.isEnabled, hasWindow);
    if (route == UpdateBannerRoute::standard) {
        // A scheduled find gets the badge even without the bar. A check the user started does not,
        // as the user is already waiting for the answer.
        if (!state.userInitiated) banner_.setDockBadge();
        standard_->showUpdateFound(item, state, std::move(reply));
        return;
    }
    // The engine asks about one update at a time; should a second request
    // arrive while one is held, the earlier one is answered "dismiss" so that
    // no reply is left owing and it is offered again at a later check.
    if (held_) {
        // The reply is moved out and the hold cleared before the call, so code run by the reply
        // does not find the old update still held.
        UpdateReply earlier = std::move(held_->reply);
        held_.reset();
        if (earlier) earlier(UserUpdateChoice::dismiss);
    }
    // Held before present(), because a choice that arrives without a held update is ignored.
    held_ = Held{item, state, std::move(reply)};
    banner_.present(makeOffer(item, state), [self = std::weak_ptr<UpdateBannerUserDriver*>(self_)](UpdateBannerChoice choice) {
        if (const auto driver = self.lock(); driver && *driver) (*driver)->bannerDidChoose(choice);
    });
}

void UpdateBannerUserDriver::bannerDidChoose(UpdateBannerChoice choice)
{
    // Nothing is held once the update was answered or dismissed, so a late choice has no effect.
    if (!held_) return;
    // Emptied before any reply runs: the reply may make the engine send its next message at once,
    // and that message must not find this update still held.
    Held taken = std::move(*held_);
    held_.reset();
    switch (choice) {
    case UpdateBannerChoice::install:
        // Stored before the reply, since the engine may open the download window from inside it
        // and centreOnInstallFrame() then needs the frame.
        installFrame_ = banner_.lastFrame;
        taken.reply(UserUpdateChoice::install);
        break;
    case UpdateBannerChoice::later:
        installFrame_.reset();
        taken.reply(UserUpdateChoice::dismiss);
        break;
    case UpdateBannerChoice::skip:
        installFrame_.reset();
        taken.reply(UserUpdateChoice::skip);
        break;
    case UpdateBannerChoice::showFullWindow:
        installFrame_.reset();
        // The unanswered reply goes along, so the standard window now owes the engine its answer.
        standard_->showUpdateFound(taken.item, taken.state, std::move(taken.reply));
        if (standard_->respondsToShowUpdateInFocus()) standard_->showUpdateInFocus();
        break;
    }
}

void UpdateBannerUserDriver::showUpdateInFocus()
{
    if (held_) {
        // choose() takes the bar down and comes back through bannerDidChoose(), which opens the
        // standard window and focuses it. Hence the return: going on would focus it twice.
        banner_.choose(UpdateBannerChoice::showFullWindow);
        return;
    }
    if (standard_->respondsToShowUpdateInFocus()) standard_->showUpdateInFocus();
}

void UpdateBannerUserDriver::dismissUpdateInstallation()
{
    if (held_) {
        // The engine has ended the session, so the reply is dropped without a call. The bar is
        // taken down by hand because choose() would run the handler.
        held_.reset();
        banner_.handler = nullptr;
        banner_.setOffer(std::nullopt);
        banner_.host().teardown();
        banner_.clearDockBadge();
    }
    installFrame_.reset();
    // Also needed when nothing is held: showUpdateFound() sets the badge for scheduled updates
    // that go to the standard window.
    banner_.clearDockBadge();
    standard_->dismissUpdateInstallation();
}

// Has an effect only after install was chosen in the bar. Callers run it after the standard
// driver's call, because windows that are not yet visible are skipped.
void UpdateBannerUserDriver::centreOnInstallFrame()
{
    if (installFrame_) UpdateBannerHost::centerUpdaterWindows(*installFrame_);
}

void UpdateBannerUserDriver::showDownloadInitiated(Cancellation cancellation)
{
    standard_->showDownloadInitiated(std::move(cancellation));
    centreOnInstallFrame();
}

void UpdateBannerUserDriver::showDownloadDidStartExtractingUpdate()
{
    standard_->showDownloadDidStartExtractingUpdate();
    centreOnInstallFrame();
}

void UpdateBannerUserDriver::showReadyToInstallAndRelaunch(UpdateReply reply)
{
    standard_->showReadyToInstallAndRelaunch(std::move(reply));
    centreOnInstallFrame();
}

void UpdateBannerUserDriver::showUpdateSavedForManualInstall(const QString& file)
{
    standard_->showUpdateSavedForManualInstall(file);
    centreOnInstallFrame();
}

// This and the forwards below touch neither the held update nor the install frame, so an error
// window, for example, is not centred here.
void UpdateBannerUserDriver::showUpdatePermissionRequest(std::function<void(bool)> reply)
{
    standard_->showUpdatePermissionRequest(std::move(reply));
}
void UpdateBannerUserDriver::showUserInitiatedUpdateCheck(Cancellation cancellation)
{
    standard_->showUserInitiatedUpdateCheck(std::move(cancellation));
}
void UpdateBannerUserDriver::showUpdateReleaseNotes(const QByteArray& data) { standard_->showUpdateReleaseNotes(data); }
void UpdateBannerUserDriver::showUpdateReleaseNotesFailedToDownload(const QString& error)
{
    standard_->showUpdateReleaseNotesFailedToDownload(error);
}
void UpdateBannerUserDriver::showUpdateNotFound(const QString& error, Acknowledgement acknowledgement)
{
    standard_->showUpdateNotFound(error, std::move(acknowledgement));
}
void UpdateBannerUserDriver::showUpdaterError(const QString& error, Acknowledgement acknowledgement)
{
    standard_->showUpdaterError(error, std::move(acknowledgement));
}
void UpdateBannerUserDriver::showDownloadDidReceiveExpectedContentLength(std::uint64_t length)
{
    standard_->showDownloadDidReceiveExpectedContentLength(length);
}
void UpdateBannerUserDriver::showDownloadDidReceiveDataOfLength(std::uint64_t length)
{
    standard_->showDownloadDidReceiveDataOfLength(length);
}
void UpdateBannerUserDriver::showExtractionReceivedProgress(double progress)
{
    standard_->showExtractionReceivedProgress(progress);
}
void UpdateBannerUserDriver::showInstallingUpdate(bool applicationTerminated, std::function<void()> retry)
{
    standard_->showInstallingUpdate(applicationTerminated, std::move(retry));
}
void UpdateBannerUserDriver::showUpdateInstalledAndRelaunched(bool relaunched, Acknowledgement acknowledgement)
{
    standard_->showUpdateInstalledAndRelaunched(relaunched, std::move(acknowledgement));
}

// The driver is declared before the engine, so it is built first and destroyed last. The engine's
// reference to it therefore stays valid for the engine's whole life; keep that member order.
UpdateBannerController::UpdateBannerController(bool startingUpdater, std::unique_ptr<UserDriver> standardDriver,
                                               const EngineFactory& makeEngine, UpdateBanner& banner)
    : userDriver_(std::make_unique<UpdateBannerUserDriver>(std::move(standardDriver), banner)),
      updater_(makeEngine(*userDriver_))
{
    if (startingUpdater) startUpdater();
}

void UpdateBannerController::startUpdater()
{
    // A failure is only logged; the caller gets no result and the controller keeps its engine.
    if (auto started = updater_->startUpdater(); !started)
        qWarning().noquote() << "UpdateBannerController: the updater failed to start:" << started.error();
}

void UpdateBannerController::checkForUpdates() { updater_->checkForUpdates(); }

} // namespace qm::updates
