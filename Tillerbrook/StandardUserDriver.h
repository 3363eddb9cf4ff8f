#pragma once
// The update engine's own windows: plain Qt dialogs for an update found (with
// its release notes as plain text), the progress of a check and a download,
// errors, "up to date", and the verified download left for the user. Every
// window is marked as the engine's, so the banner never uses one for its bar
// and can centre them.
//
// Threads: main thread only. Dialogs are opened without blocking.

#include "Tillerbrook/UpdateFramework.h"

#include <QObject>
#include <QPointer>

class QMessageBox;
class QProgressDialog;
class QWidget;

namespace qm::updates {

// The least width of a standard window whose title is `titleWidth` wide in
// the window's bold font.
int messageBoxLeastWidth(int titleWidth);

class StandardUserDriver final : public QObject, public UserDriver {
    Q_OBJECT

public:
    explicit StandardUserDriver(QObject* parent = nullptr);
    ~StandardUserDriver() override;

    void showUpdatePermissionRequest(std::function<void(bool)> reply) override;
    void showUserInitiatedUpdateCheck(Cancellation cancellation) override;
    void showUpdateFound(const AppcastItem& item, const UserUpdateState& state, UpdateReply reply) override;
    void showUpdateReleaseNotes(const QByteArray&) override {}
    void showUpdateReleaseNotesFailedToDownload(const QString&) override {}
    void showUpdateNotFound(const QString& error, Acknowledgement acknowledgement) override;
    void showUpdaterError(const QString& error, Acknowledgement acknowledgement) override;
    void showDownloadInitiated(Cancellation cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) override;
    void showDownloadDidReceiveDataOfLength(std::uint64_t length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double) override {}
    void showReadyToInstallAndRelaunch(UpdateReply reply) override;
    void showInstallingUpdate(bool applicationTerminated, std::function<void()> retry) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, Acknowledgement acknowledgement) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;
    void showUpdateSavedForManualInstall(const QString& file) override;

    // The dialog now open, if any (tests).
    QWidget* currentWindow() const;

private:
    void closeProgress();
    void closeQuestion();
    void inform(const QString& title, const QString& text, bool warning, Acknowledgement acknowledgement);

    QPointer<QProgressDialog> progress_;
    QPointer<QMessageBox> question_;
    std::uint64_t expected_ = 0;
    std::uint64_t received_ = 0;
};

} // namespace qm::updates
