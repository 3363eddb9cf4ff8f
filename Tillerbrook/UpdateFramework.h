#pragma once
// The interface between the update banner and the update engine: what the
// engine reports about a feed item and an update in progress, the user-driver
// messages through which it shows everything to the user, and the updater
// that the banner's controller owns.
//
// Threads: main thread only. The engine sends every driver message on the
// main thread and expects every reply there.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

class QWidget;

namespace qm::updates {

// One item of the update feed, as the engine read it.
struct AppcastItem {
    // The machine version that versions are compared by.
    QString versionString;
    // The version as the user sees it ("2.1"); the machine version when the
    // feed names none.
    QString displayVersionString;
    std::optional<QString> itemDescription;
    std::optional<QString> itemDescriptionFormat;
    std::optional<QUrl> releaseNotesURL;
    std::optional<QUrl> fullReleaseNotesURL;
    bool isCriticalUpdate = false;
    bool isInformationOnlyUpdate = false;
    // An information-only item's web page.
    std::optional<QUrl> infoURL;
    // The download: its address, its length in bytes and its Ed25519
    // signature (raw 64 bytes, decoded from the feed's base64).
    QUrl fileURL;
    std::int64_t contentLength = 0;
    QByteArray edSignature;
    bool operator==(const AppcastItem&) const = default;
};

struct UserUpdateState {
    bool userInitiated = false;
    // 0 not downloaded, 1 downloaded, 2 installing.
    int stage = 0;
};

// The answer to an update found. The numbers are the wire values.
enum class UserUpdateChoice { skip = 0, install = 1, dismiss = 2 };

using UpdateReply = std::function<void(UserUpdateChoice)>;
using Acknowledgement = std::function<void()>;
using Cancellation = std::function<void()>;

// Shows the engine's progress and findings to the user.
class UserDriver {
public:
    virtual ~UserDriver() = default;
    virtual void showUpdatePermissionRequest(std::function<void(bool automaticChecks)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck(Cancellation cancellation) = 0;
    virtual void showUpdateFound(const AppcastItem& item, const UserUpdateState& state, UpdateReply reply) = 0;
    virtual void showUpdateReleaseNotes(const QByteArray& data) = 0;
    virtual void showUpdateReleaseNotesFailedToDownload(const QString& error) = 0;
    virtual void showUpdateNotFound(const QString& error, Acknowledgement acknowledgement) = 0;
    virtual void showUpdaterError(const QString& error, Acknowledgement acknowledgement) = 0;
    virtual void showDownloadInitiated(Cancellation cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) = 0;
    virtual void showDownloadDidReceiveDataOfLength(std::uint64_t length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    virtual void showReadyToInstallAndRelaunch(UpdateReply reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated, std::function<void()> retryTerminatingApplication) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, Acknowledgement acknowledgement) = 0;
    // Whether `showUpdateInFocus` does anything; asked before it is sent.
    virtual bool respondsToShowUpdateInFocus() const { return true; }
    virtual void showUpdateInFocus() = 0;
    virtual void dismissUpdateInstallation() = 0;
    // The verified download could not replace the running program (it is
    // not a copy the user can write, such as one installed by the system's
    // package manager): it stays at `file`, shown in the file manager, for
    // the user to install.
    // Every driver takes it: a driver that dropped it would leave the user
    // without a word after choosing to install.
    virtual void showUpdateSavedForManualInstall(const QString& file) = 0;
};

// The engine as its owner sees it.
class UpdaterEngine {
public:
    virtual ~UpdaterEngine() = default;
    // Starts the scheduled checks; an error text when it cannot.
    virtual std::expected<void, QString> startUpdater() = 0;
    // A check on the user's behalf.
    virtual void checkForUpdates() = 0;
    // The feed's address; none in a build without a feed.
    virtual std::optional<QUrl> feedURL() const = 0;
};

// The engine's own windows carry this mark, so that the banner never puts
// its bar into one and can centre them.
void markAsUpdaterWindow(QWidget& window);
bool belongsToUpdater(const QWidget& window);

} // namespace qm::updates
