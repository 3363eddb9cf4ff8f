#pragma once
// The application's side of the updates: one update controller for the
// process (made at launch, which starts the engine's daily checks) and the
// "Check for Updates…" command. Before the engine checks for the user, a
// short request of our own probes the feed: a feed that is gone means the
// running version is the newest, a feed that cannot be reached is said so in
// an alert, and only a feed that answers lets the engine check.
//
// The feed's address and the public key that signs downloads are settings
// of the build (CMake options QM_UPDATE_FEED_URL and QM_UPDATE_PUBLIC_KEY);
// a build without a feed has the command disabled.
//
// Threads: main thread only; the probe waits on the network without
// blocking it.

#include "Tillerbrook/UpdateBannerController.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace qm::views {

enum class FeedProbeResult { reachable, noFeed, failed };

// The probe's verdict on an HTTP status; none when no HTTP answer came.
FeedProbeResult feedProbeResult(std::optional<int> status);

// One HEAD request to the feed, 15 s at most (the limit is an argument for
// tests), nothing cached; `done` gets the verdict on the main thread.
void probeFeed(const QUrl& url, std::function<void(FeedProbeResult)> done, int timeoutMs = 15'000,
               std::optional<QSslConfiguration> ssl = std::nullopt);

// The build's feed address and signing key; none when the build has no feed.
std::optional<QUrl> builtInFeedURL();
QByteArray builtInPublicKey();
bool updateFeedConfigured();

QString updaterAppName();
QString appVersionString();

// A program relaunched after an update finds in this environment variable
// the process it replaces, which quits as it starts.
inline constexpr const char* replacedInstanceVariable = "QUILLMERE_REPLACES_PID";
// Waits, at most `timeoutMs`, for process `pid` to end; true when it has.
bool waitForProcessEnd(qint64 pid, int timeoutMs);
// At start, before looking for a running instance: waits for the process
// named by `replacedInstanceVariable` (if any) to end, so that the relaunch
// does not hand its folders to the instance it replaces, and removes the
// variable.
void waitForReplacedInstance(int timeoutMs = 15'000);

class Updater final : public QObject {
    Q_OBJECT

public:
    using Probe = std::function<void(const QUrl&, std::function<void(FeedProbeResult)>)>;
    using Alert = std::function<void(const QString& title, const QString& message)>;

    Updater(std::unique_ptr<qm::updates::UpdateBannerController> controller, Probe probe, Alert alert,
            QObject* parent = nullptr);

    // Made on first use with the build's feed and key, the engine's standard
    // windows and the shared banner; making it starts the engine.
    static Updater& shared();

    qm::updates::UpdateBannerController& controller() { return *controller_; }
    bool checking() const { return checking_; }
    void checkForUpdates();

    static void showUpdateAlert(const QString& title, const QString& message);

private:
    std::unique_ptr<qm::updates::UpdateBannerController> controller_;
    Probe probe_;
    Alert alert_;
    bool checking_ = false;
};

} // namespace qm::views
