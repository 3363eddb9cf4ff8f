#pragma once
// Our update engine. It reads the update feed over HTTPS (no cookies, no
// cache, a size cap, HTTPS redirects only) together with the feed's detached
// Ed25519 signature (the feed's address with ".sig" added to its path, the
// 64 signature bytes in base64), and reads nothing of a feed whose
// signature does not check with the built-in public key. It asks the user
// once, before its first scheduled check, whether to check on its own; when
// allowed it checks once a day, and always on demand, and tells the user
// driver what it finds. On Install it
// downloads the enclosure into the user's cache folder, checks its length
// and its Ed25519 signature against the public key built into the
// application, and only then either replaces the running program (when it
// is a self-contained copy the user can write: an AppImage, or a folder
// copy whose new version comes as a tar archive, see FolderCopy.h) and
// relaunches it with the same arguments, or leaves the verified file for
// the user to install. A download that fails its check is deleted and
// reported; nothing downloaded is run before its check. A folder copy that
// cannot be replaced from a verified archive stays as it was, and the
// download is deleted and the failure reported.
//
// Threads: main thread only; network work is asynchronous on it.

#include "Tillerbrook/FolderCopy.h"
#include "Tillerbrook/UpdateFramework.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <QNetworkReply>
#include <QNetworkRequest>

class QFile;
class QSettings;

namespace qm::updates {

// Sends one GET request and hands back its reply, which the engine reads as
// it arrives and then deletes. Called on the main thread.
using UpdateTransport = std::function<QNetworkReply*(const QNetworkRequest& request)>;

// The engine's HTTP client: a network access manager of its own that keeps
// no cookies and follows a redirect only when the engine allows it.
UpdateTransport networkTransport();

struct UpdateEngineConfig {
    std::optional<QUrl> feedURL;
    // The Ed25519 public key, 32 raw bytes.
    QByteArray publicKey;
    QString currentVersion;
    // Where the last check and the skipped version are kept.
    std::shared_ptr<QSettings> settings;
    // The folder for downloads (made when needed).
    QString downloadFolder;
    // Extra trusted certificates (tests); the system's stay trusted.
    std::optional<QSslConfiguration> ssl;
    // Without data for this long a transfer fails.
    int timeoutMs = 15'000;
    // How the feed, its signature and the downloads are fetched; none for
    // networkTransport().
    UpdateTransport transport;
    // The program's name as the engine's texts show it; none for the
    // application's name.
    QString appName;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // The running program when it is a self-contained copy (an AppImage);
    // empty otherwise.
    QString selfContainedCopy;
    // The folder copy that the running program belongs to, if it is one.
    std::optional<FolderCopy> selfContainedFolder;
    // The running program's arguments (without the program), given again
    // on relaunch.
    QStringList arguments;
    // Starts the replaced program; true when it started.
    std::function<bool(const QString& program, const QStringList& arguments)> relaunch;
    // Shows a file in the file manager.
    std::function<void(const QString& file)> reveal;
    // Quits the running program after a relaunch.
    std::function<void()> quit;
};

// Verifies an Ed25519 signature (64 bytes) of `data` with a public key (32 bytes).
bool verifyEd25519(QByteArrayView data, QByteArrayView signature, QByteArrayView publicKey);

class UpdateEngine final : public QObject, public UpdaterEngine {
    Q_OBJECT

public:
    static constexpr qint64 maxDownloadBytes = qint64(512) << 20;
    static constexpr qint64 checkInterval = 86'400;

    UpdateEngine(UserDriver& driver, UpdateEngineConfig config, QObject* parent = nullptr);
    ~UpdateEngine() override;

    std::expected<void, QString> startUpdater() override;
    void checkForUpdates() override;
    std::optional<QUrl> feedURL() const override { return config_.feedURL; }

    // A scheduled check when a day has passed since the last one.
    void checkIfDue();
    bool isDue() const;
    std::optional<QString> skippedVersion() const;
    // The user's answer to whether updates are looked for on their own;
    // none before the user was asked (the first scheduled check asks).
    std::optional<bool> automaticChecks() const;
    bool busy() const { return reply_ != nullptr || downloading_; }

signals:
    // Every check, download and install ends with one of these (tests and logs).
    void checkFinished();
    void downloadFinished(bool verified);
    void installFinished(bool replaced);

private:
    void check(bool userInitiated);
    void feedArrived(bool userInitiated);
    void signatureArrived(bool userInitiated);
    void receiveAtMost(qsizetype limit);
    QUrl signatureURL() const;
    // The update in progress has ended (answered, failed or left for the
    // user): the driver takes down what it shows of it.
    void endUpdate();
    void answer(const AppcastItem& item, UserUpdateChoice choice);
    void download(const AppcastItem& item);
    void downloadEnded(const AppcastItem& item);
    void downloadFailed(const QString& reason);
    void install(const QString& file, const AppcastItem& item);
    bool installFolder(const QString& file, QByteArrayView verified);
    void relaunchAndQuit(const QString& program);
    QNetworkReply* get(const QUrl& url);
    QString appName() const;
    void fail(bool userInitiated, const QString& reason);

    UserDriver& driver_;
    UpdateEngineConfig config_;
    QPointer<QNetworkReply> reply_;
    QByteArray received_;
    // The feed while its signature is fetched.
    QByteArray feed_;
    bool tooLarge_ = false;
    bool cancelled_ = false;
    bool downloading_ = false;
    // An update found waits for the user's answer.
    bool awaitingReply_ = false;
    // The number of the latest update found; replies carry theirs.
    quint64 lastRequest_ = 0;
    bool askingPermission_ = false;
    std::unique_ptr<QFile> partial_;
    QTimer schedule_;
};

} // namespace qm::updates
