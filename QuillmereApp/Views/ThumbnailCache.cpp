/*
 * Makes thumbnails on a small thread pool and keeps them in memory up to a byte limit, dropping
 * the least recently used. A caller states which files it wants now; those not yet made are queued
 * and handed to workers a few at a time. A worker only decodes, then posts its image to the
 * application's thread, where it is stored or noted as failed, signalled, and the next file
 * started. The tables therefore need no lock.
 */
#include "QuillmereApp/Views/ThumbnailCache.h"

#include "QuillmereKit/Platform/ThumbnailDecode.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

#include <utility>

namespace qm::views {

QImage makeThumbnailImage(const std::filesystem::path& file, int maxSide)
{
    ThumbnailDecode::Options options;
    // Raised to at least 1 before the cast, since a negative side would wrap to a huge unsigned
    // one.
    options.maxSide = static_cast<std::uint32_t>(std::max(1, maxSide));
    auto thumbnail = ThumbnailDecode::makeThumbnail(file, options);
    if (!thumbnail) return {};
    // This image only borrows the decoder's buffer, which dies on return. A row is 4 bytes a
    // pixel, so a width of 256 gives a stride of 1024.
    QImage image(thumbnail->pixels.data(), int(thumbnail->width), int(thumbnail->height), int(thumbnail->width * 4),
                 QImage::Format_RGBA8888);
    // The converted copy owns its pixels and is ready to be drawn.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Leaves one core for the main thread: 1 core gives 1 worker, 4 give 3, and 16 give 4.
int ThumbnailCache::defaultWorkerCount() { return std::clamp(QThread::idealThreadCount() - 1, 1, 4); }

// An empty maker is replaced by the standard decoder, and a worker count below 1 becomes 1, as
// with 0 nothing would ever start.
ThumbnailCache::ThumbnailCache(std::size_t byteLimit, Maker maker, int workers, QObject* parent)
    : QObject(parent),
      byteLimit_(byteLimit),
      maker_(maker ? std::move(maker) : Maker([](const std::filesystem::path& file) { return makeThumbnailImage(file); })),
      workers_(std::max(1, workers)),
      pool_(std::make_unique<QThreadPool>()),
      alive_(std::make_shared<std::atomic<bool>>(true))
{
    pool_->setMaxThreadCount(workers_);
    pool_->setObjectName(QStringLiteral("ThumbnailCache"));
}

ThumbnailCache::~ThumbnailCache()
{
    *alive_ = false;
    queue_.clear();
    // Blocks until running decodes return; jobs that begin after the flag is cleared skip theirs.
    pool_->waitForDone();
}

ThumbnailCache& ThumbnailCache::shared()
{
    // Never destroyed: the process ends with it, as a worker may still run.
    static ThumbnailCache* cache = new ThumbnailCache();
    return *cache;
}

QString ThumbnailCache::keyOf(const std::filesystem::path& file) { return QFile::decodeName(file.c_str()); }

std::size_t ThumbnailCache::cost(const QImage& image) { return std::size_t(image.sizeInBytes()) + 64; }

QImage ThumbnailCache::cached(const std::filesystem::path& file)
{
    const auto found = entries_.find(keyOf(file));
    if (found == entries_.end()) return {};
    // Moves the key to the front as the newest use. Splicing keeps the iterator held in the entry
    // valid.
    uses_.splice(uses_.begin(), uses_, found->use);
    return found->image;
}

void ThumbnailCache::want(const std::vector<std::filesystem::path>& files)
{
    QSet<QString> now;
    now.reserve(qsizetype(files.size()));
    // Files queued earlier but no longer wanted are dropped undecoded; those already in flight
    // finish and are stored.
    queue_.clear();
    for (const auto& file : files) {
        const QString key = keyOf(file);
        if (now.contains(key)) continue;
        now.insert(key);
        // A failed file is tried again once it has been off the screen.
        if (!wanted_.contains(key)) failed_.remove(key);
        if (entries_.contains(key) || failed_.contains(key) || inFlight_.contains(key)) continue;
        queue_.emplace_back(key, file);
    }
    // Replaced only after the loop, which compares each file with the previous list.
    wanted_ = std::move(now);
    // Failures of files no longer shown are forgotten.
    for (auto it = failed_.begin(); it != failed_.end();)
        it = wanted_.contains(*it) ? std::next(it) : failed_.erase(it);
    startNext();
}

// Starts nothing itself; the files are queued again by the next want().
void ThumbnailCache::retryFailed() { failed_.clear(); }

void ThumbnailCache::startNext()
{
    // Work beyond the worker count stays in this queue, not in the pool's, so that want() can
    // still discard it.
    while (inFlight_.size() < workers_ && !queue_.empty()) {
        auto [key, file] = std::move(queue_.front());
        queue_.pop_front();
        start(key, std::move(file));
    }
}

void ThumbnailCache::start(const QString& key, std::filesystem::path file)
{
    // Marked before the job starts, so that want() does not queue the file twice.
    inFlight_.insert(key);
    QPointer<ThumbnailCache> self(this);
    pool_->start([self, alive = alive_, maker = maker_, key = key, file = std::move(file)] {
        QImage image;
        if (*alive) image = maker(file);
        QCoreApplication* application = QCoreApplication::instance();
        if (!*alive || !application) return;
        QMetaObject::invokeMethod(
            application,
            [self, alive, key, image = std::move(image)] {
                // Checked again here, because the cache may be destroyed between the posting and
                // the delivery.
                if (*alive && self) self->finished(key, image);
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailCache::finished(const QString& key, const QImage& image)
{
    // Frees the slot first, or startNext() below would still count this job.
    inFlight_.remove(key);
    if (image.isNull()) {
        failed_.insert(key);
        emit thumbnailFailed(key);
    } else {
        store(key, image);
        emit thumbnailReady(key);
    }
    startNext();
}

void ThumbnailCache::store(const QString& key, const QImage& image)
{
    if (auto found = entries_.find(key); found != entries_.end()) {
        // A replaced image's cost comes off first, so that the total counts each key once.
        bytes_ -= cost(found->image);
        uses_.erase(found->use);
        entries_.erase(found);
    }
    uses_.push_front(key);
    entries_.insert(key, Entry{image, uses_.begin()});
    bytes_ += cost(image);
    // Least recently used out, never the one just made.
    while (bytes_ > byteLimit_ && uses_.size() > 1) {
        // Copied, as pop_back() destroys the string. With a limit of 1000 and a total of 1200,
        // dropping an oldest entry of 250 leaves 950 and ends the loop.
        const QString oldest = uses_.back();
        uses_.pop_back();
        const auto found = entries_.find(oldest);
        bytes_ -= cost(found->image);
        entries_.erase(found);
    }
}

} // namespace qm::views
