#include "Tillerbrook/UpdateEngine.h"

#include "Tillerbrook/Appcast.h"
#include "Tillerbrook/PackageText.h"
#include "Tillerbrook/UpdateBanner.h"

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

#include <fcntl.h>
#include <unistd.h>

namespace qm::updates {
namespace {

constexpr const char* kLastCheckKey = "Updates/lastCheck";
constexpr const char* kSkippedKey = "Updates/skippedVersion";

class NoCookies final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool isHttps(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https"); }

// The download's file name: the last part of its address, reduced to safe
// characters, never empty and never hidden.
QString safeFileName(const QUrl& url)
{
    QString name = url.fileName();
    QString safe;
    for (const QChar c : name)
        safe += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') || c == QLatin1Char('-') ||
                        c == QLatin1Char('_')
                    ? c
                    : QLatin1Char('_');
    while (safe.startsWith(QLatin1Char('.'))) safe.remove(0, 1);
    if (safe.isEmpty()) safe = QStringLiteral("update");
    return safe.left(120);
}

// Writes bytes to a new file beside `target`, flushes them to disk and
// renames the file over `target`, so that the target is either old or new.
bool replaceAtomically(const QString& target, QByteArrayView bytes)
{
    const QFileInfo info(target);
    const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".update");
    const QByteArray path = QFile::encodeName(temporary);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) break;
        written += n;
    }
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(path.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        ::unlink(path.constData());
        return false;
    }
    return true;
}

} // namespace

bool verifyEd25519(QByteArrayView data, QByteArrayView signature, QByteArrayView publicKey)
{
    if (sodium_init() < 0) return false;
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

UpdateEngine::UpdateEngine(UserDriver& driver, UpdateEngineConfig config, QObject* parent)
    : QObject(parent), driver_(driver), config_(std::move(config)), network_(new QNetworkAccessManager(this))
{
    network_->setCookieJar(new NoCookies);
    network_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    schedule_.setInterval(3'600'000);
    connect(&schedule_, &QTimer::timeout, this, &UpdateEngine::checkIfDue);
}

UpdateEngine::~UpdateEngine()
{
    if (reply_) reply_->abort();
}

std::expected<void, QString> UpdateEngine::startUpdater()
{
    if (!config_.feedURL || !isHttps(*config_.feedURL)) return std::unexpected(QStringLiteral("no HTTPS update feed is set"));
    if (config_.publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::unexpected(QStringLiteral("no valid update signing key is set"));
    if (!schedule_.isActive()) {
        schedule_.start();
        // The first scheduled check waits a little for the window to settle.
        QTimer::singleShot(10'000, this, &UpdateEngine::checkIfDue);
    }
    return {};
}

bool UpdateEngine::isDue() const
{
    if (!config_.settings) return true;
    const QDateTime last = config_.settings->value(kLastCheckKey).toDateTime();
    if (!last.isValid()) return true;
    const qint64 age = last.secsTo(config_.now());
    return age >= checkInterval || age < 0;
}

std::optional<QString> UpdateEngine::skippedVersion() const
{
    if (!config_.settings) return std::nullopt;
    const QString skipped = config_.settings->value(kSkippedKey).toString();
    if (skipped.isEmpty()) return std::nullopt;
    return skipped;
}

void UpdateEngine::checkIfDue()
{
    if (!busy() && isDue()) check(false);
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

QNetworkReply* UpdateEngine::get(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(config_.timeoutMs);
    request.setMaximumRedirectsAllowed(5);
    if (config_.ssl) request.setSslConfiguration(*config_.ssl);
    QNetworkReply* reply = network_->get(request);
    // Redirects are followed only to HTTPS addresses.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isHttps(target)) emit reply->redirectAllowed();
        else reply->abort();
    });
    return reply;
}

void UpdateEngine::fail(bool userInitiated, const QString& reason)
{
    qWarning().noquote() << "Update check failed:" << reason;
    if (userInitiated)
        driver_.showUpdaterError(packageText("The update information couldn\u2019t be read. Try again later."), [] {});
    emit checkFinished();
}

void UpdateEngine::check(bool userInitiated)
{
    if (busy()) return;
    if (!config_.feedURL || !isHttps(*config_.feedURL)) {
        fail(userInitiated, QStringLiteral("no HTTPS update feed is set"));
        return;
    }
    cancelled_ = false;
    tooLarge_ = false;
    received_.clear();
    if (config_.settings) config_.settings->setValue(kLastCheckKey, config_.now());
    reply_ = get(*config_.feedURL);
    if (userInitiated)
        driver_.showUserInitiatedUpdateCheck([this, reply = reply_] {
            cancelled_ = true;
            if (reply) reply->abort();
        });
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        received_ += reply_->readAll();
        if (received_.size() > Appcast::maxBytes) {
            tooLarge_ = true;
            reply_->abort();
        }
    });
    connect(reply_, &QNetworkReply::finished, this, [this, userInitiated] { feedArrived(userInitiated); });
}

void UpdateEngine::feedArrived(bool userInitiated)
{
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    if (cancelled_) {
        emit checkFinished();
        return;
    }
    if (!tooLarge_) received_ += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge_ || received_.size() > Appcast::maxBytes) return fail(userInitiated, QStringLiteral("the feed is too large"));
    if (reply->error() != QNetworkReply::NoError) return fail(userInitiated, reply->errorString());
    if (status != 200) return fail(userInitiated, QStringLiteral("HTTP status %1").arg(status));
    const auto items = Appcast::parse(received_);
    received_.clear();
    if (!items) return fail(userInitiated, items.error());
    const auto best =
        Appcast::bestUpdate(*items, config_.currentVersion, userInitiated ? std::nullopt : skippedVersion());
    if (!best) {
        if (userInitiated)
            driver_.showUpdateNotFound(packageText("You\u2019re up to date."), [] {});
        emit checkFinished();
        return;
    }
    const AppcastItem item = *best;
    awaitingReply_ = true;
    driver_.showUpdateFound(item, UserUpdateState{userInitiated, 0},
                            [this, item, self = QPointer<UpdateEngine>(this)](UserUpdateChoice choice) {
                                if (!self) return;
                                awaitingReply_ = false;
                                answer(item, choice);
                            });
    emit checkFinished();
}

void UpdateEngine::answer(const AppcastItem& item, UserUpdateChoice choice)
{
    switch (choice) {
    case UserUpdateChoice::skip:
        if (config_.settings) config_.settings->setValue(kSkippedKey, item.versionString);
        break;
    case UserUpdateChoice::dismiss:
        break;
    case UserUpdateChoice::install:
        if (item.isInformationOnlyUpdate) break;
        download(item);
        break;
    }
}

void UpdateEngine::download(const AppcastItem& item)
{
    if (busy()) return;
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
    QFile::remove(part);
    partial_ = std::make_unique<QFile>(part);
    if (!partial_->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        partial_.reset();
        downloadFailed(QStringLiteral("the download cannot be written"));
        return;
    }
    downloading_ = true;
    cancelled_ = false;
    tooLarge_ = false;
    reply_ = get(item.fileURL);
    driver_.showDownloadInitiated([this, reply = reply_] {
        cancelled_ = true;
        if (reply) reply->abort();
    });
    driver_.showDownloadDidReceiveExpectedContentLength(std::uint64_t(item.contentLength));
    connect(reply_, &QNetworkReply::readyRead, this, [this, length = item.contentLength] {
        const QByteArray chunk = reply_->readAll();
        if (partial_->size() + chunk.size() > length) {
            tooLarge_ = true;
            reply_->abort();
            return;
        }
        partial_->write(chunk);
        driver_.showDownloadDidReceiveDataOfLength(std::uint64_t(chunk.size()));
    });
    connect(reply_, &QNetworkReply::finished, this, [this, item] { downloadEnded(item); });
}

void UpdateEngine::downloadFailed(const QString& reason)
{
    qWarning().noquote() << "Update download failed:" << reason;
    if (partial_) {
        partial_->remove();
        partial_.reset();
    }
    downloading_ = false;
    driver_.showUpdaterError(packageText("The update couldn\u2019t be downloaded safely and was deleted."), [] {});
    emit downloadFinished(false);
}

void UpdateEngine::downloadEnded(const AppcastItem& item)
{
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    if (!tooLarge_ && !cancelled_ && reply->error() == QNetworkReply::NoError) {
        const QByteArray rest = reply->readAll();
        if (partial_->size() + rest.size() > item.contentLength) tooLarge_ = true;
        else partial_->write(rest);
    }
    if (cancelled_) {
        partial_->remove();
        partial_.reset();
        downloading_ = false;
        emit downloadFinished(false);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge_) return downloadFailed(QStringLiteral("the download is longer than the feed says"));
    if (reply->error() != QNetworkReply::NoError || status != 200) return downloadFailed(reply->errorString());
    partial_->close();
    if (partial_->size() != item.contentLength) return downloadFailed(QStringLiteral("the download has the wrong length"));
    // The whole file is checked before anything else touches it.
    if (!partial_->open(QIODevice::ReadOnly)) return downloadFailed(QStringLiteral("the download cannot be read"));
    const uchar* mapped = partial_->map(0, partial_->size());
    const bool signatureMatches =
        mapped && verifyEd25519(QByteArrayView(mapped, partial_->size()), item.edSignature, config_.publicKey);
    if (mapped) partial_->unmap(const_cast<uchar*>(mapped));
    partial_->close();
    if (!signatureMatches) return downloadFailed(QStringLiteral("the download's signature does not match"));
    const QString finalName = partial_->fileName().chopped(5);
    QFile::remove(finalName);
    if (!partial_->rename(finalName)) return downloadFailed(QStringLiteral("the download cannot be kept"));
    partial_.reset();
    downloading_ = false;
    emit downloadFinished(true);
    driver_.showReadyToInstallAndRelaunch(
        [this, finalName, item, self = QPointer<UpdateEngine>(this)](UserUpdateChoice choice) {
            if (self && choice == UserUpdateChoice::install) install(finalName, item);
        });
}

void UpdateEngine::install(const QString& file, const AppcastItem& item)
{
    // The bytes that are installed are the bytes whose signature is checked
    // here, so that a change to the cached file in between is caught.
    QFile verified(file);
    const uchar* mapped = nullptr;
    if (verified.open(QIODevice::ReadOnly) && verified.size() == item.contentLength)
        mapped = verified.map(0, verified.size());
    const QByteArrayView bytes = mapped ? QByteArrayView(mapped, verified.size()) : QByteArrayView();
    if (!mapped || !verifyEd25519(bytes, item.edSignature, config_.publicKey)) {
        QFile::remove(file);
        driver_.showUpdaterError(packageText("The update couldn\u2019t be downloaded safely and was deleted."), [] {});
        emit installFinished(false);
        return;
    }
    if (config_.selfContainedFolder && canReplaceFolderCopy(*config_.selfContainedFolder)) {
        const bool replaced = installFolder(file, bytes);
        verified.unmap(const_cast<uchar*>(mapped));
        verified.close();
        QFile::remove(file);
        if (!replaced) {
            driver_.showUpdaterError(
                packageText("The update couldn\u2019t be installed and was deleted. This copy of %1 is unchanged.")
                    .arg(UpdateBanner::appDisplayName()),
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
    if (config_.reveal) config_.reveal(file);
    driver_.showUpdateSavedForManualInstall(file);
    emit installFinished(false);
}

bool UpdateEngine::installFolder(const QString& file, QByteArrayView verified)
{
    // The archive is unpacked from the very bytes whose signature was just
    // checked, never read from the file again.
    const auto replaced = replaceFolderCopy(*config_.selfContainedFolder, verified);
    if (!replaced) qWarning().noquote() << "Update install failed:" << replaced.error() << "-" << file;
    return bool(replaced);
}

void UpdateEngine::relaunchAndQuit(const QString& program)
{
    if (config_.relaunch && config_.relaunch(program, config_.arguments) && config_.quit) config_.quit();
}

} // namespace qm::updates
