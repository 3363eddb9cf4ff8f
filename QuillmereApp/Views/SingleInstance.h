#pragma once
// One running instance per user. The first launch listens on a local socket
// in a folder private to the user; a later launch hands its folders to it
// and ends, and the running instance opens the first and raises its window.
// Each side checks that the other runs as the same user before anything is
// sent or read.
//
// What arrives on the socket is outside input: a request is at most
// `maxRequestBytes`, starts with the protocol's tag and holds nothing but
// absolute paths, each valid UTF-8 without control characters, at most
// `maxPaths` of them. Anything else is dropped whole.
//
// Threads: main thread only.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLockFile;

namespace qm::views {

inline constexpr qsizetype maxRequestBytes = 64 * 1024;
inline constexpr std::size_t maxPaths = 64;

// The request that hands `folders` over; folders whose names are not UTF-8
// cannot travel and are left out.
QByteArray encodeOpenRequest(const std::vector<std::filesystem::path>& folders);
// The folders of a request, or nothing when it breaks any rule above.
std::optional<std::vector<std::filesystem::path>> decodeOpenRequest(const QByteArray& request);

// The socket's path: "quillmere-<uid>.socket" in the user's runtime folder
// (XDG_RUNTIME_DIR) when that is a folder of the user's closed to everyone
// else; otherwise in a folder "quillmere-<uid>" of the user's own, made
// 0700, in the temporary folder or else in the cache folder; a folder that
// is a link, someone else's, or open to others is never used. Empty when
// there is no such folder (each launch then opens its own window).
QString instanceSocketPath();

// Whether the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor);

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath = instanceSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the start-up lock (so that two launches at the same moment take
    // turns) and hands the folders to a running instance; true when one took
    // them, and the caller then ends. Works before the application object
    // exists.
    bool forwardToRunning(const std::vector<std::filesystem::path>& folders);
    // Makes this process the running instance, once the application object
    // exists, and gives the start-up lock back; false when it cannot listen.
    bool listen();

    bool listening() const;

signals:
    // A later launch asked to open these folders (possibly none) and to
    // raise the window.
    void openRequested(const std::vector<std::filesystem::path>& folders);

private:
    bool forward(const QByteArray& request);
    void accept();

    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace qm::views
