#pragma once
// Finds the feed of the maker's other applications: the last good download
// in a cache folder, else the copy that ships in the package's resources,
// and a refresh over HTTPS at most once a day, with conditional requests,
// from a list of feed addresses tried in order. Every feed it hands out has
// passed the validator.
//
// The cache files are read only when they are ordinary files (not links,
// pipes or devices) within their size limit, so a read never waits on
// anything but the disk.
//
// Threads: a loader is a value. The reading operations block on file reads
// on the caller's thread; `refreshIfDue` blocks on the network too and is
// meant for a background thread. Two refreshes at once are not coordinated:
// each file is written atomically and the later writer wins.

#include "Siblingshelf/MoreAppsFeed.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSslConfiguration;

namespace qm::moreapps {

enum class MoreAppsSource { network, cache, bundled, none };
std::string_view text(MoreAppsSource source);
std::optional<MoreAppsSource> sourceFromText(std::string_view text);

struct MoreAppsFeedSource {
    std::string url;
    int maxApps = MoreAppsValidator::maxAppsV2;
    bool operator==(const MoreAppsFeedSource&) const = default;
};

// One HTTP GET as the loader asks for it, and what came back.
struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    double timeoutSeconds = 5.0;
};
struct HttpResponse {
    int status = 0;
    // The address after any redirects; absent when the client names none.
    std::optional<std::string> finalUrl;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
// Blocking: sends the request and waits for the whole answer, or for an
// error text. Called off the main thread.
using HttpTransport = std::function<std::expected<HttpResponse, std::string>(const HttpRequest&)>;

// The HTTP client of the package: HTTPS and the same host only (a redirect to
// another host or scheme fails), no cookies, no cache, 5 s without data and
// 10 s for a whole transfer at most, bodies larger than a feed can be
// refused unread. `ssl` adds trusted certificates (tests); the system's stay.
HttpTransport qtNetworkTransport(const QSslConfiguration* ssl = nullptr);

struct MoreAppsLoader {
    // The record kept beside the cached feed.
    struct Meta {
        std::optional<std::string> etag;
        std::optional<std::string> lastModified;
        // Seconds since 2001-01-01 00:00:00 UTC.
        std::optional<double> checkedAt;
        std::optional<std::string> url;
        bool operator==(const Meta&) const = default;
    };

    std::vector<MoreAppsFeedSource> feeds;
    std::filesystem::path cacheDirectory;
    std::function<std::optional<std::string>()> bundled;
    // Seconds since 2001-01-01 00:00:00 UTC.
    std::function<double()> now;
    HttpTransport transport;

    static std::string v2FeedURL();
    static std::string v1FeedURL();
    static std::string defaultFeedURL() { return v2FeedURL(); }
    static std::vector<MoreAppsFeedSource> defaultFeeds();
    static constexpr double timeout = 5.0;
    static constexpr double maxAge = 86'400.0;
    // "MoreApps" in a folder named after the application inside the user's
    // cache folder; nothing is created.
    static std::filesystem::path defaultCacheDirectory();
    // The feed copy in the package's resources.
    static std::optional<std::string> bundledData();
    static double currentTime();
    // The loader of the list view: default feeds, cache folder, resource
    // copy, clock and HTTP client.
    static MoreAppsLoader standard();

    std::string feedURL() const;
    std::optional<MoreAppsFeed> cachedFeed() const;
    std::optional<MoreAppsFeed> bundledFeed() const;
    std::pair<std::optional<MoreAppsFeed>, MoreAppsSource> current() const;
    bool isDue() const;
    // A new feed from the network when a refresh was due and brought one.
    std::optional<MoreAppsFeed> refreshIfDue() const;

    std::optional<Meta> readMeta() const;
    void saveMeta(const Meta& meta) const;
};

// The value of a header, looked up without regard to case; nothing when it
// is absent, empty, longer than 200 characters or not printable ASCII.
std::optional<std::string> headerValue(const HttpResponse& response, std::string_view name);

} // namespace qm::moreapps
