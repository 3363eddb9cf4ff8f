/*
 * Stands in for the user interface, so that a test can see what the engine tells the user and
 * decide when to answer. Messages go into one list in the order they arrive, which lets a test
 * compare a whole exchange, such as "userCheck" then "found". Replies are stored without being
 * called, so the engine goes on only when the test calls them. Nothing is cleared between checks:
 * a test empties the list or assigns a fresh driver.
 */
#pragma once
// A user driver for the tests that records every message by name and keeps
// the replies that the engine waits for.

#include "Tillerbrook/UpdateFramework.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace qm::updates::test {

// Records every message by name; keeps the last reply of an update found.
class RecordingDriver final : public UserDriver {
public:
    QStringList messages;
    // Empty in a fresh driver, so a set reply also shows that an update was offered since then.
    UpdateReply lastReply;
    AppcastItem lastItem;
    bool respondsToFocus = true;

    void showUpdatePermissionRequest(std::function<void(bool)> reply) override
    {
        messages << "permission";
        permissionReply = std::move(reply);
    }
    // The cancellation is not kept, here or for downloads, so a test cannot cancel through this
    // driver.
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
    // The acknowledgement is neither kept nor called; the text is kept in `errors`.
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

} // namespace qm::updates::test
