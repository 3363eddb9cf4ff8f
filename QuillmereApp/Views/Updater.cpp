/*
 * Checks for updates in two stages: a small HEAD request finds out whether the feed answers, and
 * its verdict either passes control to the update controller or shows an alert. `Updater::shared`
 * assembles the real parts, while the constructor accepts any probe and alert. The `checking_`
 * flag covers the time between the request and its verdict. The process functions serve the
 * relaunch: the old process leaves its id in the new one's environment, and the new one waits for
 * that process to end.
 */
#include "QuillmereApp/Views/Updater.h"

#include "Tillerbrook/FolderCopy.h"
#include "Tillerbrook/StandardUserDriver.h"
#include "Tillerbrook/UpdateEngine.h"

#include "QuillmereApp/DesktopWorkspace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

#include <cerrno>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef QM_UPDATE_FEED_URL
#define QM_UPDATE_FEED_URL ""
#endif
#ifndef QM_UPDATE_PUBLIC_KEY
#define QM_UPDATE_PUBLIC_KEY ""
#endif

namespace qm::views {

namespace {

QString tx(const char* text) { return QCoreApplication::translate("Updater", text); }

// The marker that the folder-copy packaging puts next to the executable.
constexpr const char* kFolderCopyMarker = "quillmere-folder-copy";

// Starts the replaced program with the same arguments, telling it which
// process it replaces.
bool relaunchProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The variable is added to a copy of the environment that only the new program receives;
    // `waitForReplacedInstance` reads it there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(replacedInstanceVariable), QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    // Detached, so that the new program keeps running when this process quits and `process` is
    // destroyed.
    return process.startDetached();
}

} // namespace

// Works for a process that is not a child of this one, which `waitpid` could not wait for. A
// process descriptor becomes readable when its process ends, so `poll` sleeps until then or until
// the time is up.
bool waitForProcessEnd(qint64 pid, int timeoutMs)
{
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        const QDeadlineTimer deadline(timeoutMs);
        int ready = 0;
        // A signal can interrupt `poll`; the next round asks only for the time still left, so
        // interruptions do not lengthen the wait.
        do {
            ready = ::poll(&ended, 1, int(deadline.remainingTime()));
        } while (ready < 0 && errno == EINTR);
        ::close(fd);
        return ready > 0;
    }
    // `errno` still comes from the failed system call here, so no other call may be put in
    // between. ESRCH means that the process has already ended.
    if (errno == ESRCH) return true;
    // Kernels without process file descriptors: look again every 50 ms.
    const QDeadlineTimer deadline(timeoutMs);
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM also means that
    // it does, under another user.
    while (::kill(pid_t(pid), 0) == 0 || errno == EPERM) {
        if (deadline.hasExpired()) return false;
        ::usleep(50'000);
    }
    return true;
}

void waitForReplacedInstance(int timeoutMs)
{
    const QByteArray value = qgetenv(replacedInstanceVariable);
    if (value.isEmpty()) return;
    // Removed before the value is checked, so that even an unusable one is not inherited by
    // programs started later.
    qunsetenv(replacedInstanceVariable);
    bool ok = false;
    const qint64 pid = value.toLongLong(&ok);
    // Zero and negative numbers address process groups in `kill`, process 1 does not end while the
    // system runs, and waiting for our own id would use up the whole time-out.
    if (!ok || pid <= 1 || pid == qint64(::getpid())) return;
    waitForProcessEnd(pid, timeoutMs);
}

// 405 and 501 count as reachable because a server that refuses HEAD has still answered. Other
// statuses, such as 500, say nothing about the feed and count as failed.
FeedProbeResult feedProbeResult(std::optional<int> status)
{
    if (!status) return FeedProbeResult::failed;
    if ((*status >= 200 && *status <= 299) || *status == 405 || *status == 501) return FeedProbeResult::reachable;
    if (*status == 404 || *status == 410) return FeedProbeResult::noFeed;
    return FeedProbeResult::failed;
}

void probeFeed(const QUrl& url, std::function<void(FeedProbeResult)> done, int timeoutMs,
               std::optional<QSslConfiguration> ssl)
{
    // Each probe has its own manager, which also serves as the context of the connection. The
    // handler disposes of both manager and reply; the application as parent covers a quit before
    // the answer.
    auto* manager = new QNetworkAccessManager(qApp);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(timeoutMs);
    if (ssl) request.setSslConfiguration(*ssl);
    QNetworkReply* reply = manager->head(request);
    QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, done = std::move(done)] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A time-out or a failed connection has no status; an HTTP error
        // such as 404 still has one.
        const bool answered = status.isValid() && reply->error() != QNetworkReply::OperationCanceledError &&
                              reply->error() != QNetworkReply::TimeoutError;
        // Deleted later, not at once, because this code runs inside a signal of the reply. The
        // status has been read by now, and `done` comes last because it may block in an alert.
        reply->deleteLater();
        manager->deleteLater();
        done(feedProbeResult(answered ? std::optional<int>(status.toInt()) : std::nullopt));
    });
}

std::optional<QUrl> builtInFeedURL()
{
    const QUrl url(QString::fromUtf8(QM_UPDATE_FEED_URL), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
    return url;
}

QByteArray builtInPublicKey() { return QByteArray::fromBase64(QByteArrayLiteral(QM_UPDATE_PUBLIC_KEY)); }

bool updateFeedConfigured() { return builtInFeedURL().has_value(); }

QString updaterAppName()
{
    if (const QString name = QGuiApplication::applicationDisplayName(); !name.isEmpty()) return name;
    if (const QString name = QCoreApplication::applicationName(); !name.isEmpty()) return name;
    return tx("This app");
}

QString appVersionString() { return QCoreApplication::applicationVersion(); }

// The probe has to call its callback every time, failures included: only that callback lowers
// `checking_`, and until then further checks are ignored.
Updater::Updater(std::unique_ptr<updates::UpdateBannerController> controller, Probe probe, Alert alert, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), probe_(std::move(probe)), alert_(std::move(alert))
{
}

Updater& Updater::shared()
{
    // Built once, on the first call, and owned by the application object. Version and arguments
    // are read from that object, so it must exist and have its version set before then.
    static Updater* const updater = [] {
        auto engineFor = [](updates::UserDriver& driver) {
            updates::UpdateEngineConfig config;
            config.feedURL = builtInFeedURL();
            config.publicKey = builtInPublicKey();
            config.currentVersion = QCoreApplication::applicationVersion();
            // The application's own settings file holds the last check and
            // the skipped version.
            config.settings =
                std::make_shared<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Quillmere", "Quillmere");
            QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
            if (cache.isEmpty()) cache = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
            config.downloadFolder = cache + QStringLiteral("/Updates");
            // An AppImage names itself; a folder copy has its packaging's
            // marker next to the executable. A copy it can replace is one
            // the user can write, which the engine checks.
            const QString appImage = qEnvironmentVariable("APPIMAGE");
            // Only one of the two kinds of copy is configured: an absolute AppImage path wins, and
            // the marker is looked for only without one.
            if (!appImage.isEmpty() && QFileInfo(appImage).isAbsolute()) config.selfContainedCopy = appImage;
            else
                config.selfContainedFolder = updates::findFolderCopy(QCoreApplication::applicationFilePath(),
                                                                     QLatin1String(kFolderCopyMarker));
            // The first argument is the program itself, which `relaunchProgram` receives
            // separately.
            config.arguments = QCoreApplication::arguments().mid(1);
            config.relaunch = relaunchProgram;
            config.reveal = [](const QString& file) { DesktopWorkspace().reveal(file.toStdString()); };
            config.quit = [] { QCoreApplication::quit(); };
            config.transport = updates::networkTransport();
            config.appName = updates::UpdateBanner::appDisplayName();
            return std::make_unique<updates::UpdateEngine>(driver, std::move(config));
        };
        auto controller = std::make_unique<updates::UpdateBannerController>(
            true, std::make_unique<updates::StandardUserDriver>(), engineFor, updates::UpdateBanner::shared());
        // The wrapper is needed because a `std::function` cannot supply the default time-out and
        // TLS arguments of `probeFeed`.
        auto probe = [](const QUrl& url, std::function<void(FeedProbeResult)> done) { probeFeed(url, std::move(done)); };
        return new Updater(std::move(controller), probe, &Updater::showUpdateAlert, qApp);
    }();
    return *updater;
}

void Updater::checkForUpdates()
{
    if (checking_) return;
    const auto url = controller_->updater().feedURL();
    // With no feed address there is nothing to probe, so the controller handles the request
    // directly.
    if (!url) {
        controller_->checkForUpdates();
        return;
    }
    checking_ = true;
    // The answer may arrive after this object is gone; the guarded pointer then turns the callback
    // into a no-op.
    probe_(*url, [self = QPointer<Updater>(this)](FeedProbeResult result) {
        if (!self) return;
        // Lowered before the verdict is acted on, because `showUpdateAlert` does not return until
        // the user closes it.
        self->checking_ = false;
        const QString name = updaterAppName();
        switch (result) {
        case FeedProbeResult::reachable:
            self->controller_->checkForUpdates();
            break;
        case FeedProbeResult::noFeed:
            // The three-string form of `arg` fills all places in one pass, so a "%2" inside the
            // name would not be taken for a placeholder.
            self->alert_(tx("You\u2019re up to date"),
                         tx("%1 %2 is the newest version. %3 checks for updates on its own and will let you know when "
                            "there\u2019s a new one.")
                             .arg(name, appVersionString(), name));
            break;
        case FeedProbeResult::failed:
            self->alert_(tx("Couldn\u2019t check for updates"),
                         tx("Check your internet connection and try again. %1 also checks on its own about once a day.")
                             .arg(name));
            break;
        }
    });
}

void Updater::showUpdateAlert(const QString& title, const QString& message)
{
    if (QWidget* window = QApplication::activeWindow()) window->activateWindow();
    QMessageBox box(QMessageBox::Information, title, message);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QString());
    // The constructor put the message in the main text; the title replaces it there, and the
    // message moves to the smaller text below.
    box.setText(title);
    box.setInformativeText(message);
    box.addButton(tx("OK"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace qm::views
