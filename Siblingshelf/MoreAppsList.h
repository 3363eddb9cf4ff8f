#pragma once
// The list of the maker's other applications that a host may show, and where
// it came from. At creation it fills itself at once from the process's memory
// copy of the last feed, else the disk cache, else the copy in the package's
// resources; a refresh may later replace it from the network, but only when
// the host's configuration allows network use.
//
// Threads: a list lives on the main thread; only the network refresh runs on
// a thread of its own, and its result is applied back on the main thread.

#include "Siblingshelf/MoreAppsLoader.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace qm::moreapps {

struct MoreAppsConfig {
    // The host's own entry id: that entry is never shown.
    std::string thisApp;
    // The campaign tag put into links to the maker's site.
    std::string utmSource;
    // Sold outside the store: false shows only store links.
    bool isDirect = true;
    // The host's own application identifier: an entry with it is not shown.
    std::optional<std::string> bundleID;
    bool allowsNetwork = false;

    // An absent campaign tag becomes `thisApp`; an empty one stays empty.
    static MoreAppsConfig make(std::string thisApp, std::optional<std::string> utmSource, bool isDirect,
                               std::optional<std::string> bundleID, bool allowsNetwork);
};

class MoreAppsList final : public QObject {
    Q_OBJECT
public:
    MoreAppsList(MoreAppsConfig config, MoreAppsLoader loader, bool useMemory, QObject* parent = nullptr);

    const std::vector<MoreAppsEntry>& apps() const { return apps_; }
    MoreAppsSource source() const { return source_; }
    const MoreAppsConfig& config() const { return config_; }

    // Fetches the feed when network use is allowed and a refresh is due, on
    // a thread of its own; `refreshed` is sent on the main thread when it
    // has ended (at once when network use is off).
    void refresh();

    // The entries a host may show, in feed order.
    static std::vector<MoreAppsEntry> visible(const std::vector<MoreAppsEntry>& apps, const MoreAppsConfig& config);

    // Forgets the process's memory copy; for tests.
    static void forgetMemoryForTesting();

signals:
    void appsChanged();
    void sourceChanged();
    void refreshed();

private:
    void apply(const MoreAppsFeed& feed, MoreAppsSource source);

    MoreAppsConfig config_;
    MoreAppsLoader loader_;
    std::vector<MoreAppsEntry> apps_;
    MoreAppsSource source_ = MoreAppsSource::none;
};

} // namespace qm::moreapps
