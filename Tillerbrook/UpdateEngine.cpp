/*
 * Checks a signed update feed, offers the best item through the driver, then downloads and
 * installs what the user accepts. A check, started by the timer or by the user, fetches the feed
 * and then its detached signature, and parses the feed after the two match. The user's choice
 * comes back in a callback that may start a download, whose bytes are verified when it ends and
 * again before installing. One transfer runs at a time through the shared `reply_`; `cancelled_`
 * and `tooLarge_` are set before an abort and tell the finished handlers why it ended.
 */
#include "Tillerbrook/UpdateEngine.h"

#include "Tillerbrook/Appcast.h"
#include "Tillerbrook/PackageText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QtDebug>

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::updates {
namespace {

// The names under which answers are stored. Renaming one loses what was saved under it; for the
// automatic checks, the user would be asked again.
constexpr const char* kLastCheckKey = "Updates/lastCheck";
constexpr const char* kSkippedKey = "Updates/skippedVersion";
constexpr const char* kAutomaticKey = "Updates/automaticChecks";
// A detached signature is 64 bytes, 88 characters of base64; a little room
// is left for a line break.
constexpr qsizetype kMaxSignatureText = 1024;

// Hands out no cookies and stores none, so requests to the feed's server cannot be tied together
// through them.
class NoCookies final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// `QUrl` keeps schemes in lower case, so an exact comparison is enough.
bool isHttps(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https"); }

// The download's file name: the last part of its address, reduced to safe
// characters, never empty and never hidden.
QString safeFileName(const QUrl& url)
{
    // "My App 2.1.bin" becomes "My_App_2.1.bin", and "..x" becomes "x". Separators turn into
    // underscores, so the name cannot lead out of the download folder.
    QString name = url.fileName();
    QString safe;
    for (const QChar c : name)
        safe += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') || c == QLatin1Char('-') ||
                        c == QLatin1Char('_')
                    ? c
                    : QLatin1Char('_');
    while (safe.startsWith(QLatin1Char('.'))) safe.remove(0, 1);
    if (safe.isEmpty()) safe = QStringLiteral("update");
    // The characters are ASCII by now, so this is at most 120 bytes, and ".part" still fits within
    // the usual limit of 255.
    return safe.left(120);
}

// Writes bytes to a new file beside `target`, flushes them to disk and
// renames the file over `target`, so that the target is either old or new.
// The new file keeps the old one's permission bits (who may read and run
// it), never a set-user-ID or set-group-ID bit.
bool replaceAtomically(const QString& target, QByteArrayView bytes)
{
    const QFileInfo info(target);
    // In the same folder as the target, because a rename is atomic just within one file system.
    const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".update");
    const QByteArray path = QFile::encodeName(temporary);
    struct stat old {};
    // The target has to exist already, as its permission bits are needed below; this replaces a
    // file and does not create one.
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &old) != 0) return false;
    // A file left by an interrupted run is emptied and used again. `O_NOFOLLOW` makes the call
    // fail when the temporary name is a symbolic link, so the bytes do not end up wherever it
    // points.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) return false;
    // The mode given to open() is narrowed by the umask; fchmod() is not.
    if (::fchmod(fd, old.st_mode & 0777) != 0) {
        ::close(fd);
        ::unlink(path.constData());
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        // `write` may take fewer bytes than it is given, so the loop goes on from where it
        // stopped. An error ends the loop with `written` short, which counts as failure below.
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) break;
        written += n;
    }
    // Flushed before the rename; in the other order, a crash could leave the target's name on a
    // file whose content never reached the disk.
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(path.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        ::unlink(path.constData());
        // Until the rename succeeds the old target is untouched, so a failure at any step leaves
        // it as it was.
        return false;
    }
    return true;
}

} // namespace

bool verifyEd25519(QByteArrayView data, QByteArrayView signature, QByteArrayView publicKey)
{
    // Returns 1 when the library is ready already, so calling it again on each check is fine; a
    // negative value means that it cannot be used.
    if (sodium_init() < 0) return false;
    // The library function takes the signature and the key without their lengths and would read
    // past a shorter buffer, so both sizes are settled first.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

UpdateTransport networkTransport()
{
    // The returned function shares ownership of the manager, which therefore lives as long as any
    // copy of the transport.
    auto network = std::make_shared<QNetworkAccessManager>();
    network->setCookieJar(new NoCookies);
    // Under this policy a redirect waits until `redirectAllowed` is emitted; `get` does so after
    // looking at the new address.
    network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    return [network](const QNetworkRequest& request) { return network->get(request); };
}

UpdateEngine::UpdateEngine(UserDriver& driver, UpdateEngineConfig config, QObject* parent)
    : QObject(parent), driver_(driver), config_(std::move(config))
{
    if (!config_.transport) config_.transport = networkTransport();
    // The timer ticks hourly, but `isDue` decides whether a tick leads to a check.
    schedule_.setInterval(3'600'000);
    connect(&schedule_, &QTimer::timeout, this, &UpdateEngine::checkIfDue);
}

QString UpdateEngine::appName() const
{
    // The configured name wins, then the application's name; the program's file name is the last
    // resort.
    if (!config_.appName.isEmpty()) return config_.appName;
    if (const QString name = QCoreApplication::applicationName(); !name.isEmpty()) return name;
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

UpdateEngine::~UpdateEngine()
{
    if (reply_) reply_->abort();
}

std::expected<void, QString> UpdateEngine::startUpdater()
{
    // Both tests come before the timer starts, so a setup that could not verify an update does not
    // run scheduled checks.
    if (!config_.feedURL || !isHttps(*config_.feedURL)) return std::unexpected(QStringLiteral("no HTTPS update feed is set"));
    if (config_.publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::unexpected(QStringLiteral("no valid update signing key is set"));
    // Calling this again while the timer runs changes nothing and adds no second early check.
    if (!schedule_.isActive()) {
        schedule_.start();
        // The first scheduled check waits a little for the window to settle.
        QTimer::singleShot(10'000, this, &UpdateEngine::checkIfDue);
    }
    return {};
}

bool UpdateEngine::isDue() const
{
    // Without settings no time of a last check is kept, so each tick counts as due.
    if (!config_.settings) return true;
    const QDateTime last = config_.settings->value(kLastCheckKey).toDateTime();
    if (!last.isValid()) return true;
    const qint64 age = last.secsTo(config_.now());
    // A negative age means that the clock was set back after the last check. It counts as due, or
    // checks would stop until the clock caught up with the stored time.
    return age >= checkInterval || age < 0;
}

std::optional<QString> UpdateEngine::skippedVersion() const
{
    if (!config_.settings) return std::nullopt;
    const QString skipped = config_.settings->value(kSkippedKey).toString();
    if (skipped.isEmpty()) return std::nullopt;
    return skipped;
}

std::optional<bool> UpdateEngine::automaticChecks() const
{
    // With nowhere to keep an answer, the question would come back at each tick, so checks are
    // taken as allowed. An empty result means that the user has not answered yet.
    if (!config_.settings) return true;
    const QVariant answer = config_.settings->value(kAutomaticKey);
    if (!answer.isValid()) return std::nullopt;
    return answer.toBool();
}

void UpdateEngine::checkIfDue()
{
    const auto allowed = automaticChecks();
    if (!allowed) {
        // The user is asked once, before the first scheduled check; the
        // answer is kept. A check the user asks for runs either way.
        if (askingPermission_) return;
        // The hourly tick can come round while the question is still open; this keeps it from
        // being asked twice.
        askingPermission_ = true;
        driver_.showUpdatePermissionRequest([this, self = QPointer<UpdateEngine>(this)](bool automatic) {
            if (!self) return;
            askingPermission_ = false;
            // Stored before the call below, which reads the answer back through `automaticChecks`.
            if (config_.settings) config_.settings->setValue(kAutomaticKey, automatic);
            if (automatic) checkIfDue();
        });
        return;
    }
    // A refusal is final for scheduled checks. A tick during a running check or download is let
    // go, and a later one tries again.
    if (*allowed && !busy() && isDue()) check(false);
}

void UpdateEngine::checkForUpdates()
{
    // While an update is on offer or on its way, the user's check brings it
    // to the front instead of starting another.
    if (awaitingReply_ || downloading_) {
        if (driver_.respondsToShowUpdateInFocus()) driver_.showUpdateInFocus();
        return;
    }
    check(true);
}

// Used for the feed, its signature and the download, so the same rules on cache, cookies, timeout
// and redirects hold for the three.
QNetworkReply* UpdateEngine::get(const QUrl& url)
{
    QNetworkRequest request(url);
    // The feed and its signature must belong together; one of them from a cache and the other
    // fresh would fail the verification.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(config_.timeoutMs);
    request.setMaximumRedirectsAllowed(5);
    if (config_.ssl) request.setSslConfiguration(*config_.ssl);
    QNetworkReply* reply = config_.transport(request);
    // Redirects are followed only to HTTPS addresses.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isHttps(target)) emit reply->redirectAllowed();
        else reply->abort();
    });
    return reply;
}

void UpdateEngine::fail(bool userInitiated, const QString& reason)
{
    // The exact reason goes to the log. The user gets a general message, and just for a check they
    // started; a scheduled one fails quietly.
    qWarning().noquote() << "Update check failed:" << reason;
    if (userInitiated)
        driver_.showUpdaterError(packageText("The update information couldn\u2019t be read. Try again later."), [] {});
    emit checkFinished();
}

void UpdateEngine::check(bool userInitiated)
{
    if (busy()) return;
    // Tested here as well as in `startUpdater`, because a check by the user can come without the
    // updater having been started.
    if (!config_.feedURL || !isHttps(*config_.feedURL)) {
        fail(userInitiated, QStringLiteral("no HTTPS update feed is set"));
        return;
    }
    // Left over from an earlier check or download, these flags would make this one end as
    // cancelled or too large.
    cancelled_ = false;
    tooLarge_ = false;
    received_.clear();
    // Stored at the start, so a check that fails also waits the full interval instead of trying
    // again each hour.
    if (config_.settings) config_.settings->setValue(kLastCheckKey, config_.now());
    feed_.clear();
    reply_ = get(*config_.feedURL);
    if (userInitiated)
        driver_.showUserInitiatedUpdateCheck([self = QPointer<UpdateEngine>(this)] {
            // The feed or its signature, whichever is on its way.
            if (!self) return;
            // Set before the abort, since the abort makes the reply finish and the handler has to
            // find the flag already there.
            self->cancelled_ = true;
            if (self->reply_) self->reply_->abort();
        });
    // Connects to the reply that `reply_` holds at this moment, so it has to follow `get`.
    receiveAtMost(Appcast::maxBytes);
    connect(reply_, &QNetworkReply::finished, this, [this, userInitiated] { feedArrived(userInitiated); });
}

// Takes the data as it arrives, so an endless answer is stopped soon after the limit and does not
// fill the memory. The abort ends the reply, and its finished handler reports the reason from
// `tooLarge_`.
void UpdateEngine::receiveAtMost(qsizetype limit)
{
    connect(reply_, &QNetworkReply::readyRead, this, [this, limit] {
        received_ += reply_->readAll();
        if (received_.size() > limit) {
            tooLarge_ = true;
            reply_->abort();
        }
    });
}

QUrl UpdateEngine::signatureURL() const
{
    QUrl url = *config_.feedURL;
    // Changes the path alone: one ending in "feed.xml" then ends in "feed.xml.sig", and a query
    // stays as it was.
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
}

void UpdateEngine::feedArrived(bool userInitiated)
{
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    // This runs inside the reply's own signal, so the reply must not be deleted at once.
    reply->deleteLater();
    // Looked at before the error, because an abort also leaves an error on the reply, and a
    // cancelled check is not to be reported as a failure.
    if (cancelled_) {
        emit checkFinished();
        return;
    }
    // Takes what arrived after the last `readyRead`. These bytes have not been held against the
    // limit yet, which is why the size is tested again below.
    if (!tooLarge_) received_ += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge_ || received_.size() > Appcast::maxBytes) return fail(userInitiated, QStringLiteral("the feed is too large"));
    if (reply->error() != QNetworkReply::NoError) return fail(userInitiated, reply->errorString());
    if (status != 200) return fail(userInitiated, QStringLiteral("HTTP status %1").arg(status));
    // The feed decides which version is offered, so it is signed as a whole:
    // its detached signature is fetched next, and nothing of the feed is
    // read before that signature checks with the built-in key.
    feed_ = std::exchange(received_, {});
    tooLarge_ = false;
    // `cancelled_` is not reset between the two transfers: to the user they are one check, and one
    // cancel ends either.
    reply_ = get(signatureURL());
    receiveAtMost(kMaxSignatureText);
    connect(reply_, &QNetworkReply::finished, this, [this, userInitiated] { signatureArrived(userInitiated); });
}

void UpdateEngine::signatureArrived(bool userInitiated)
{
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    // Taken out of the member first, so that no return below leaves an unverified feed behind.
    const QByteArray feed = std::exchange(feed_, {});
    if (cancelled_) {
        emit checkFinished();
        return;
    }
    if (!tooLarge_) received_ += reply->readAll();
    // The strict decoding below turns down a line break, so one at the end of the file is removed
    // here.
    const QByteArray text = std::exchange(received_, {}).trimmed();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge_ || text.size() > kMaxSignatureText) return fail(userInitiated, QStringLiteral("the feed's signature is too large"));
    if (reply->error() != QNetworkReply::NoError) return fail(userInitiated, QStringLiteral("the feed's signature: ") + reply->errorString());
    if (status != 200) return fail(userInitiated, QStringLiteral("the feed's signature: HTTP status %1").arg(status));
    const auto signature = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // A feed without a valid signature is no feed: nothing in it is offered.
    if (!signature || !verifyEd25519(feed, *signature, config_.publicKey))
        return fail(userInitiated, QStringLiteral("the feed's signature does not match"));
    const auto items = Appcast::parse(feed);
    if (!items) return fail(userInitiated, items.error());
    const auto best =
        Appcast::bestUpdate(*items, config_.currentVersion, userInitiated ? std::nullopt : skippedVersion());
    if (!best) {
        if (userInitiated)
            driver_.showUpdateNotFound(packageText("You\u2019re up to date."), [] {});
        emit checkFinished();
        return;
    }
    // A copy, because the callback below outlives the parsed list.
    const AppcastItem item = *best;
    // Each update found is a request of its own; a reply belongs to its
    // request, and one to a request that a newer one has replaced changes
    // nothing, so it never clears the newer one's state.
    const quint64 request = ++lastRequest_;
    awaitingReply_ = true;
    // Shared by the copies of the callback, so a second answer through any of them is ignored.
    auto answered = std::make_shared<bool>(false);
    driver_.showUpdateFound(item, UserUpdateState{userInitiated, 0},
                            [this, item, request, answered, self = QPointer<UpdateEngine>(this)](UserUpdateChoice choice) {
                                // If request 4 is answered after request 5 was made, 4 differs
                                // from `lastRequest_` and nothing happens.
                                if (!self || *answered || request != lastRequest_) return;
                                *answered = true;
                                // Cleared before the choice is acted on; the offer is over from
                                // here, whatever the choice leads to.
                                awaitingReply_ = false;
                                answer(item, choice);
                            });
    emit checkFinished();
}

void UpdateEngine::endUpdate() { driver_.dismissUpdateInstallation(); }

void UpdateEngine::answer(const AppcastItem& item, UserUpdateChoice choice)
{
    switch (choice) {
    case UserUpdateChoice::skip:
        // Skipped versions only go up: skipping an older one after a newer
        // one keeps the newer, so that neither comes back.
        if (config_.settings) {
            const auto skipped = skippedVersion();
            // With 2.3 stored, skipping 2.1 compares as lower and 2.3 stays; skipping 2.4 replaces
            // it.
            if (!skipped || compareVersions(item.versionString, *skipped) > 0)
                config_.settings->setValue(kSkippedKey, item.versionString);
        }
        endUpdate();
        break;
    case UserUpdateChoice::dismiss:
        endUpdate();
        break;
    case UserUpdateChoice::install:
        // Such an item has nothing to download, so accepting it just closes the offer.
        if (item.isInformationOnlyUpdate) {
            endUpdate();
            break;
        }
        download(item);
        break;
    }
}

void UpdateEngine::download(const AppcastItem& item)
{
    if (busy()) return;
    // The length from the feed becomes the hard limit for the transfer, so it must be positive and
    // within the maximum before the first byte is asked for. A signature of the wrong size could
    // not match later and is turned down before the download is spent on it.
    if (!isHttps(item.fileURL) || item.contentLength <= 0 || item.contentLength > maxDownloadBytes ||
        item.edSignature.size() != crypto_sign_BYTES) {
        downloadFailed(QStringLiteral("the update has no safe download"));
        return;
    }
    if (!QDir().mkpath(config_.downloadFolder)) {
        downloadFailed(QStringLiteral("the download folder cannot be made"));
        return;
    }
    const QString part = config_.downloadFolder + QLatin1Char('/') + safeFileName(item.fileURL) + QStringLiteral(".part");
    // `NewOnly` below fails when the file exists, so the remains of an interrupted download are
    // removed first.
    QFile::remove(part);
    partial_ = std::make_unique<QFile>(part);
    // The partial file can be read and written by its owner alone.
    if (!partial_->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        partial_.reset();
        downloadFailed(QStringLiteral("the download cannot be written"));
        return;
    }
    downloading_ = true;
    cancelled_ = false;
    tooLarge_ = false;
    reply_ = get(item.fileURL);
    // Bound to the reply of this download, so a late cancel does not abort a different transfer
    // that `reply_` has come to hold.
    driver_.showDownloadInitiated([this, reply = reply_] {
        cancelled_ = true;
        if (reply) reply->abort();
    });
    driver_.showDownloadDidReceiveExpectedContentLength(std::uint64_t(item.contentLength));
    connect(reply_, &QNetworkReply::readyRead, this, [this, length = item.contentLength] {
        const QByteArray chunk = reply_->readAll();
        // Tested before writing, so the file does not grow past the announced length. With 1000
        // expected and 900 written, a chunk of 150 ends the download.
        if (partial_->size() + chunk.size() > length) {
            tooLarge_ = true;
            reply_->abort();
            return;
        }
        partial_->write(chunk);
        driver_.showDownloadDidReceiveDataOfLength(std::uint64_t(chunk.size()));
    });
    // The item is copied into the handler, as the caller's reference may be gone by the time the
    // transfer ends.
    connect(reply_, &QNetworkReply::finished, this, [this, item] { downloadEnded(item); });
}

void UpdateEngine::downloadFailed(const QString& reason)
{
    qWarning().noquote() << "Update download failed:" << reason;
    // Failures before the file was opened come here without one.
    if (partial_) {
        partial_->remove();
        partial_.reset();
    }
    // The state is cleared before the driver and the listeners are called, so they find the engine
    // without a running download.
    downloading_ = false;
    endUpdate();
    driver_.showUpdaterError(packageText("The update couldn\u2019t be downloaded safely and was deleted."), [] {});
    emit downloadFinished(false);
}

void UpdateEngine::downloadEnded(const AppcastItem& item)
{
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    // After an abort or an error the remaining bytes are of no use, since the file is deleted
    // below.
    if (!tooLarge_ && !cancelled_ && reply->error() == QNetworkReply::NoError) {
        const QByteArray rest = reply->readAll();
        if (partial_->size() + rest.size() > item.contentLength) tooLarge_ = true;
        else partial_->write(rest);
    }
    // A cancel is the user's own wish, so the file goes and no error is shown.
    if (cancelled_) {
        partial_->remove();
        partial_.reset();
        downloading_ = false;
        endUpdate();
        emit downloadFinished(false);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Comes before the test of the reply's error, because the abort for length leaves an error too
    // and would hide the real reason.
    if (tooLarge_) return downloadFailed(QStringLiteral("the download is longer than the feed says"));
    if (reply->error() != QNetworkReply::NoError || status != 200) return downloadFailed(reply->errorString());
    // Closing writes out what is still buffered, so the size tested next is that of the file on
    // disk.
    partial_->close();
    // Longer files were stopped earlier; this catches a transfer that ended short.
    if (partial_->size() != item.contentLength) return downloadFailed(QStringLiteral("the download has the wrong length"));
    // The whole file is checked before anything else touches it.
    if (!partial_->open(QIODevice::ReadOnly)) return downloadFailed(QStringLiteral("the download cannot be read"));
    // Mapping lets the signature be checked over the whole file without loading it into a buffer.
    // A failed mapping gives null and counts as a signature that does not match.
    const uchar* mapped = partial_->map(0, partial_->size());
    const bool signatureMatches =
        mapped && verifyEd25519(QByteArrayView(mapped, partial_->size()), item.edSignature, config_.publicKey);
    if (mapped) partial_->unmap(const_cast<uchar*>(mapped));
    partial_->close();
    if (!signatureMatches) return downloadFailed(QStringLiteral("the download's signature does not match"));
    // Removes the five characters of ".part".
    const QString finalName = partial_->fileName().chopped(5);
    // `QFile::rename` does not overwrite, so an earlier download of the same name has to go first.
    QFile::remove(finalName);
    if (!partial_->rename(finalName)) return downloadFailed(QStringLiteral("the download cannot be kept"));
    // Let go after the rename has worked; up to then `downloadFailed` needs the object to delete
    // the file.
    partial_.reset();
    downloading_ = false;
    emit downloadFinished(true);
    driver_.showReadyToInstallAndRelaunch(
        [this, finalName, item, self = QPointer<UpdateEngine>(this)](UserUpdateChoice choice) {
            if (!self) return;
            // Any other choice ends the update but leaves the verified file in the download
            // folder.
            if (choice == UserUpdateChoice::install) install(finalName, item);
            else endUpdate();
        });
}

void UpdateEngine::install(const QString& file, const AppcastItem& item)
{
    // The bytes that are installed are the bytes whose signature is checked
    // here, so that a change to the cached file in between is caught.
    QFile verified(file);
    const uchar* mapped = nullptr;
    // The length is compared first, which spares mapping and verifying a file that cannot be the
    // right one.
    if (verified.open(QIODevice::ReadOnly) && verified.size() == item.contentLength)
        mapped = verified.map(0, verified.size());
    const QByteArrayView bytes = mapped ? QByteArrayView(mapped, verified.size()) : QByteArrayView();
    if (!mapped || !verifyEd25519(bytes, item.edSignature, config_.publicKey)) {
        QFile::remove(file);
        endUpdate();
        driver_.showUpdaterError(packageText("The update couldn\u2019t be downloaded safely and was deleted."), [] {});
        emit installFinished(false);
        return;
    }
    // A folder copy that can be replaced comes first; otherwise the single-file copy is tried, and
    // failing that the user is given the file.
    if (config_.selfContainedFolder && canReplaceFolderCopy(*config_.selfContainedFolder)) {
        const bool replaced = installFolder(file, bytes);
        // `bytes` points into the mapping, so this must wait until the installation has finished
        // with it.
        verified.unmap(const_cast<uchar*>(mapped));
        verified.close();
        // The archive goes whether or not the folder was replaced; after a failure the update has
        // to be downloaded again.
        QFile::remove(file);
        if (!replaced) {
            endUpdate();
            driver_.showUpdaterError(
                packageText("The update couldn\u2019t be installed and was deleted. This copy of %1 is unchanged.")
                    .arg(appName()),
                [] {});
            emit installFinished(false);
            return;
        }
        driver_.showInstallingUpdate(true, {});
        emit installFinished(true);
        relaunchAndQuit(config_.selfContainedFolder->executablePath());
        return;
    }
    const QFileInfo target(config_.selfContainedCopy);
    // The folder must be writable as well as the file, because the new file is created beside the
    // old one and renamed over it.
    const bool replaceable = !config_.selfContainedCopy.isEmpty() && target.isFile() && target.isWritable() &&
                             QFileInfo(target.absolutePath()).isWritable();
    const bool replaced = replaceable && replaceAtomically(target.absoluteFilePath(), bytes);
    verified.unmap(const_cast<uchar*>(mapped));
    verified.close();
    if (replaced) {
        QFile::remove(file);
        driver_.showInstallingUpdate(true, {});
        emit installFinished(true);
        relaunchAndQuit(target.absoluteFilePath());
        return;
    }
    // Reached when the copy cannot be replaced or replacing it failed. The verified file is kept
    // and shown, so that the user can install it by hand, and the result is reported as not
    // installed.
    if (config_.reveal) config_.reveal(file);
    endUpdate();
    driver_.showUpdateSavedForManualInstall(file);
    emit installFinished(false);
}

bool UpdateEngine::installFolder(const QString& file, QByteArrayView verified)
{
    // The archive is unpacked from the very bytes whose signature was just
    // checked, never read from the file again.
    const auto replaced = replaceFolderCopy(*config_.selfContainedFolder, verified);
    // The detailed error goes to the log alone; `install` shows the user a general message.
    if (!replaced) qWarning().noquote() << "Update install failed:" << replaced.error() << "-" << file;
    return bool(replaced);
}

void UpdateEngine::relaunchAndQuit(const QString& program)
{
    // Quits after the new program has been started. If the start fails, or no function for it is
    // set, the running program stays open, so the user is not left without one.
    if (config_.relaunch && config_.relaunch(program, config_.arguments) && config_.quit) config_.quit();
}

} // namespace qm::updates
