#include "QuillmereApp/Views/SingleInstance.h"
#include "QuillmereKit/Platform/TextEncoding.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace qm::views {

namespace fs = std::filesystem;

namespace {

// The tag that starts every request, with the protocol's version.
constexpr char requestTag[] = "quillmere-open-1";
constexpr int connectTimeoutMs = 2000;
constexpr int requestTimeoutMs = 5000;

bool validUtf8(const QByteArray& bytes)
{
    return isValidUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

bool hasControlCharacter(const QByteArray& bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

} // namespace

QByteArray encodeOpenRequest(const std::vector<fs::path>& folders)
{
    // Entries are ended by NUL, the one byte that no path holds.
    QByteArray request(requestTag);
    request.append('\0');
    std::size_t count = 0;
    for (const auto& folder : folders) {
        const std::string& native = folder.native();
        const QByteArray bytes(native.data(), qsizetype(native.size()));
        if (count == maxPaths || !folder.is_absolute() || !validUtf8(bytes) || hasControlCharacter(bytes)) continue;
        if (request.size() + bytes.size() + 1 > maxRequestBytes) break;
        request.append(bytes);
        request.append('\0');
        ++count;
    }
    return request;
}

std::optional<std::vector<fs::path>> decodeOpenRequest(const QByteArray& request)
{
    if (request.size() > maxRequestBytes || !request.endsWith('\0')) return std::nullopt;
    QList<QByteArray> parts = request.split('\0');
    parts.removeLast(); // after the last NUL
    if (parts.isEmpty() || parts.first() != requestTag) return std::nullopt;
    parts.removeFirst();
    if (std::size_t(parts.size()) > maxPaths) return std::nullopt;
    std::vector<fs::path> folders;
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || !part.startsWith('/') || !validUtf8(part) || hasControlCharacter(part))
            return std::nullopt;
        folders.emplace_back(part.toStdString());
    }
    return folders;
}

namespace {

// Whether the folder at the path (not followed when it is a link) is a
// folder of this user's that nobody else can enter or write.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) == 0;
}

// The folder at the path, made private (0700) to this user when it is
// new; an existing one is taken only when it is private already.
bool makePrivateFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    return isPrivateFolder(path);
}

} // namespace

QString instanceSocketPath()
{
    const QString name = QStringLiteral("quillmere-%1").arg(::geteuid());
    // The user's runtime folder, when it is what it must be: the user's
    // own, closed to everyone else.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString folder;
    if (runtime.startsWith('/') && isPrivateFolder(runtime)) {
        folder = QString::fromLocal8Bit(runtime);
    } else {
        // Else a private folder of the user's own, in the temporary folder
        // or, when that name is taken by someone else, in the cache folder.
        // A shared folder such as /tmp itself would let another user listen
        // at the socket's name and receive the folders handed over.
        const QString candidates[] = {QDir::tempPath(),
                                      QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)};
        for (const QString& base : candidates) {
            if (base.isEmpty() || !QDir().mkpath(base)) continue;
            const QString candidate = base + QLatin1Char('/') + name;
            if (makePrivateFolder(QFile::encodeName(candidate))) {
                folder = candidate;
                break;
            }
        }
    }
    if (folder.isEmpty()) return {};
    return folder + QLatin1Char('/') + name + QStringLiteral(".socket");
}

bool peerIsThisUser(qintptr descriptor)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), socketPath_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const
{
    return server_ && server_->isListening();
}

bool SingleInstance::forwardToRunning(const std::vector<fs::path>& folders)
{
    if (socketPath_.isEmpty()) return false;
    // Whoever holds the lock either finds the running instance or becomes
    // it; the lock is held until this process listens.
    lock_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(30'000);
    if (!lock_->tryLock(10'000)) lock_.reset();
    return forward(encodeOpenRequest(folders));
}

bool SingleInstance::forward(const QByteArray& request)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(connectTimeoutMs)) return false;
    // Folders go only to a program of this user's.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(request);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(connectTimeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connectTimeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    struct Unlock {
        std::unique_ptr<QLockFile>& lock;
        ~Unlock() { lock.reset(); }
    } unlock{lock_};
    if (socketPath_.isEmpty()) return false;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(8);
    if (!server_->listen(socketPath_)) {
        // A socket left behind by an instance that died: nobody answered on
        // it, and we hold the lock, so it is ours to replace.
        if (!lock_ || !QLocalServer::removeServer(socketPath_) || !server_->listen(socketPath_)) {
            server_.reset();
            return false;
        }
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        // Requests come only from programs of this user's.
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(maxRequestBytes + 1);
        auto buffer = std::make_shared<QByteArray>();
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket, buffer] {
            // A request that never ends is dropped, not read in part.
            buffer->clear();
            socket->abort();
        });
        timer->start(requestTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            // Too much: the sender is not one of ours.
            if (buffer->size() > maxRequestBytes) {
                buffer->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            socket->deleteLater();
            if (auto folders = decodeOpenRequest(*buffer)) emit openRequested(*folders);
        });
    }
}

} // namespace qm::views
