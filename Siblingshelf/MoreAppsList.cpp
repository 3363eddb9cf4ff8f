#include "Siblingshelf/MoreAppsList.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace qm::moreapps {
namespace {

// The last feed of the process and where it came from; main thread only.
std::optional<std::pair<MoreAppsFeed, MoreAppsSource>>& memoryCopy()
{
    static std::optional<std::pair<MoreAppsFeed, MoreAppsSource>> copy;
    return copy;
}

} // namespace

MoreAppsConfig MoreAppsConfig::make(std::string thisApp, std::optional<std::string> utmSource, bool isDirect,
                                    std::optional<std::string> bundleID, bool allowsNetwork)
{
    MoreAppsConfig config;
    config.utmSource = utmSource ? std::move(*utmSource) : thisApp;
    config.thisApp = std::move(thisApp);
    config.isDirect = isDirect;
    config.bundleID = std::move(bundleID);
    config.allowsNetwork = allowsNetwork;
    return config;
}

MoreAppsList::MoreAppsList(MoreAppsConfig config, MoreAppsLoader loader, bool useMemory, QObject* parent)
    : QObject(parent), config_(std::move(config)), loader_(std::move(loader))
{
    if (useMemory && memoryCopy()) {
        apply(memoryCopy()->first, memoryCopy()->second);
        return;
    }
    auto [feed, source] = loader_.current();
    if (!feed) return;
    apply(*feed, source);
    if (useMemory) memoryCopy() = std::make_pair(std::move(*feed), source);
}

void MoreAppsList::apply(const MoreAppsFeed& feed, MoreAppsSource source)
{
    auto shown = visible(feed.apps, config_);
    if (shown != apps_) {
        apps_ = std::move(shown);
        emit appsChanged();
    }
    if (source != source_) {
        source_ = source;
        emit sourceChanged();
    }
}

std::vector<MoreAppsEntry> MoreAppsList::visible(const std::vector<MoreAppsEntry>& apps, const MoreAppsConfig& config)
{
    std::vector<MoreAppsEntry> shown;
    for (const MoreAppsEntry& entry : apps) {
        if (entry.id == config.thisApp) continue;
        if (config.bundleID && entry.bundleId && *config.bundleID == *entry.bundleId) continue;
        if (!config.isDirect && !entry.isAppStore()) continue;
        shown.push_back(entry);
    }
    return shown;
}

void MoreAppsList::refresh()
{
    if (!config_.allowsNetwork) {
        emit refreshed();
        return;
    }
    QPointer<MoreAppsList> self(this);
    QThread* worker = QThread::create([self, loader = loader_] {
        auto feed = loader.refreshIfDue();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, feed = std::move(feed)] {
                if (feed) memoryCopy() = std::make_pair(*feed, MoreAppsSource::cache);
                if (!self) return;
                if (feed) self->apply(*feed, MoreAppsSource::network);
                emit self->refreshed();
            },
            Qt::QueuedConnection);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MoreAppsList::forgetMemoryForTesting() { memoryCopy().reset(); }

} // namespace qm::moreapps
