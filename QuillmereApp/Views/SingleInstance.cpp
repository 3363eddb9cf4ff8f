#include "QuillmereApp/Views/SingleInstance.h"
#include "QuillmereKit/TextEncoding.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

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

QString instanceSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/quillmere-%1.socket").arg(::getuid());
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
