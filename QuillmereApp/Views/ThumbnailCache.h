#pragma once
// Thumbnails of photo files for the photo table, made away from the main
// thread by a few workers at once (never more than the cores less one, so
// that the main thread keeps a core) and kept, keyed by file path, in a cache
// bounded by memory (the least recently used thumbnails go first).
//
// The table says which files it shows (`want`), in the order it shows them;
// the cache starts the thumbnails of those it lacks in that order, and
// forgets the requests of files that have left the screen before their turn.
// A file whose thumbnail cannot be made gets none, and is tried again once it
// has left the wanted set and come back, or after `retryFailed`.
//
// Threads: every member is called on the main thread; only the maker runs on
// the cache's own worker threads, several files at once.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QThreadPool;

namespace qm::views {

class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    // Makes the thumbnail of one file, or nothing; called on a worker
    // thread, possibly on several threads at once.
    using Maker = std::function<QImage(const std::filesystem::path&)>;

    // The longer side of a thumbnail, at most.
    static constexpr int maxSide = 120;
    // The default memory bound: about 1,500 thumbnails of 120 x 90 pixels.
    static constexpr std::size_t defaultByteLimit = std::size_t{64} << 20;

    // The number of workers for this machine: the cores less one (for the
    // main thread), at least 1 and at most 4 (more would mostly compete with
    // the decoders' own threads and the rest of the desktop).
    static int defaultWorkerCount();

    // The maker defaults to `makeThumbnailImage`; `workers` (at least 1)
    // thumbnails are made at once.
    explicit ThumbnailCache(std::size_t byteLimit = defaultByteLimit, Maker maker = {},
                            int workers = defaultWorkerCount(), QObject* parent = nullptr);
    // Waits for the thumbnails being made, if any, and drops the rest.
    ~ThumbnailCache() override;

    // The one cache of the process, made on first use.
    static ThumbnailCache& shared();

    // The thumbnail of the file when the cache holds it (it becomes the most
    // recently used); a null image otherwise.
    QImage cached(const std::filesystem::path& file);
    // The files on screen, in the order they are shown. Queued requests for
    // other files are dropped; files without a thumbnail and without a
    // failure since they were last wanted are queued.
    void want(const std::vector<std::filesystem::path>& files);
    // Forgets the failures, so that the next `want` tries those files again.
    void retryFailed();

    // For tests and benchmarks.
    std::size_t byteCount() const { return bytes_; }
    std::size_t count() const { return static_cast<std::size_t>(entries_.size()); }
    std::size_t queued() const { return queue_.size(); }
    bool busy() const { return !inFlight_.isEmpty(); }
    int workerCount() const { return workers_; }

signals:
    // A thumbnail has been made and stored.
    void thumbnailReady(const QString& file);
    // No thumbnail could be made of the file.
    void thumbnailFailed(const QString& file);

private:
    struct Entry {
        QImage image;
        std::list<QString>::iterator use;
    };

    void startNext();
    void start(const QString& key, std::filesystem::path file);
    void finished(const QString& key, const QImage& image);
    void store(const QString& key, const QImage& image);
    static std::size_t cost(const QImage& image);

public:
    // The key of a file: its path as the file system spells it.
    static QString keyOf(const std::filesystem::path& file);

private:

    std::size_t byteLimit_;
    Maker maker_;
    int workers_;
    std::unique_ptr<QThreadPool> pool_;
    // Most recently used first.
    std::list<QString> uses_;
    QHash<QString, Entry> entries_;
    std::size_t bytes_ = 0;
    std::deque<std::pair<QString, std::filesystem::path>> queue_;
    QSet<QString> wanted_;
    QSet<QString> failed_;
    // The files being made, at most `workers_`.
    QSet<QString> inFlight_;
    // Shared with the worker's answer: false once the cache is gone.
    std::shared_ptr<std::atomic<bool>> alive_;
};

// The thumbnail of a photo file as an image of at most `maxSide` pixels on
// its longer side, upright; a null image when none can be made. Safe on any
// thread.
QImage makeThumbnailImage(const std::filesystem::path& file, int maxSide = ThumbnailCache::maxSide);

} // namespace qm::views
