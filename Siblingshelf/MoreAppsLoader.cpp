/*
 * Supplies the feed from the disk cache or from the copy in the package, and renews the cache over
 * https when the last check is old enough. The cache directory holds two files that belong
 * together: the feed's body, and a record with the time of the last check and the server's
 * validators for that body. refreshIfDue() notes the check first, then tries the feeds in order
 * until one gives a result, and writes the body before its record. Every body, whether cached,
 * bundled or fetched, goes through MoreAppsValidator::decode before use. The transport blocks its
 * caller until the answer is in, so a refresh belongs on a background thread.
 */
#include "Siblingshelf/MoreAppsLoader.h"

#include "Siblingshelf/UriParts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::moreapps {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds the body as the server sent it, which is why cachedFeed() decodes it anew on each read.
constexpr const char* kFeedFile = "more-apps.json";
constexpr const char* kMetaFile = "more-apps.meta.json";
// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr double kReferenceToUnix = 978307200.0;

// A cache file of at most `limit` bytes. Opened without waiting and without
// following a link: only an ordinary file is read, so that a pipe or a
// device put in the cache folder cannot hold the window's thread, and one
// larger than the limit is refused before any of it is read.
std::optional<std::string> readFile(const fs::path& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks about the opened descriptor rather than the path, so the answer holds for the very file
    // that is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
    // One byte beyond the limit shows a file that grew meanwhile.
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the end of the file or
    // a full buffer. With a limit of 4 the buffer has 5 bytes: a file of 4 ends with got = 4 and
    // is accepted, while one that grew to 5 fills the buffer and is refused.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            // A signal interrupted the call before it read anything; this is no failure of the
            // file.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a reader finds the old
// content or the new, never half of one. After a failed or short write the old file stays.
bool writeAtomically(const fs::path& path, std::string_view bytes)
{
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The host in lower case, since host names do not differ by case and the results are compared as
// plain strings.
std::optional<std::string> hostOf(std::string_view url)
{
    const auto parts = UriParts::parse(url);
    if (!parts || !parts->host) return std::nullopt;
    std::string host = *parts->host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return host;
}

enum class Fetch { fetched, notModified, failed };

// The outcome starts as failed, so that a plain `return {}` in fetchFeed reports a failure.
struct FetchResult {
    Fetch outcome = Fetch::failed;
    std::optional<MoreAppsFeed> feed;
    HttpResponse response;
};

// Makes one request for one feed and judges the answer. Only a 200 whose body decodes counts as
// fetched; a missing transport, a transport error, another status or a bad body all count as
// failed, which lets the caller go on to the next feed.
FetchResult fetchFeed(const MoreAppsLoader& loader, const MoreAppsFeedSource& source,
                      const MoreAppsLoader::Meta& meta, bool conditional)
{
    HttpRequest request;
    request.url = source.url;
    request.timeoutSeconds = MoreAppsLoader::timeout;
    request.headers.emplace_back("Accept", "application/json");
    if (conditional) {
        // Sends back the validators stored with the cached body, so that the server can answer 304
        // without a body when nothing has changed.
        if (meta.etag) request.headers.emplace_back("If-None-Match", *meta.etag);
        if (meta.lastModified) request.headers.emplace_back("If-Modified-Since", *meta.lastModified);
    }
    if (!loader.transport) return {};
    auto answer = loader.transport(request);
    if (!answer) return {};
    FetchResult result;
    result.response = std::move(*answer);
    const HttpResponse& response = result.response;
    // The transport can be replaced, so the address reached after redirects is checked here too:
    // it must still be https and on the feed's own host.
    if (response.finalUrl) {
        const auto finalParts = UriParts::parse(*response.finalUrl);
        if (!finalParts || finalParts->scheme != "https") return {};
        if (hostOf(*response.finalUrl) != hostOf(source.url)) return {};
    }
    if (response.status == 304) {
        // A 304 means something only as the answer to a conditional request; otherwise there is no
        // known cached body it could refer to.
        result.outcome = conditional ? Fetch::notModified : Fetch::failed;
        return result;
    }
    if (response.status != 200) return {};
    auto feed = MoreAppsValidator::decode(response.body, source.maxApps);
    if (!feed) return {};
    result.outcome = Fetch::fetched;
    result.feed = std::move(*feed);
    return result;
}

} // namespace

std::string_view text(MoreAppsSource source)
{
    switch (source) {
    case MoreAppsSource::network: return "network";
    case MoreAppsSource::cache: return "cache";
    case MoreAppsSource::bundled: return "bundled";
    case MoreAppsSource::none: return "none";
    }
    // Reached only by a value outside the enumeration, for example one made by a cast.
    return "none";
}

// Searches through text() instead of keeping a second table, so the two directions cannot drift
// apart. Unknown text gives nothing.
std::optional<MoreAppsSource> sourceFromText(std::string_view value)
{
    for (auto source : {MoreAppsSource::network, MoreAppsSource::cache, MoreAppsSource::bundled, MoreAppsSource::none})
        if (text(source) == value) return source;
    return std::nullopt;
}

// Field names compare without regard to case, so "etag" finds "ETag". The first field with the
// name decides: if its value is empty, longer than 200 characters or not printable ASCII, the
// result is nothing, even if a later field would do. Values kept this way can go back into a
// request header without bringing in a line break.
std::optional<std::string> headerValue(const HttpResponse& response, std::string_view name)
{
    auto sameName = [&](const std::string& field) {
        return field.size() == name.size() &&
               std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (const auto& [field, value] : response.headers) {
        if (!sameName(field)) continue;
        if (value.empty() || value.size() > 200) return std::nullopt;
        for (unsigned char c : value)
            if (c < 32 || c > 126) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string MoreAppsLoader::v2FeedURL() { return "https://" + std::string(Sites::makerSite) + "/mac/more-apps-2.json"; }
std::string MoreAppsLoader::v1FeedURL() { return "https://" + std::string(Sites::makerSite) + "/mac/more-apps.json"; }

// The order matters: refreshIfDue() asks for the second feed only if the first one fails. Each
// feed carries its own limit of entries.
std::vector<MoreAppsFeedSource> MoreAppsLoader::defaultFeeds()
{
    return {{v2FeedURL(), MoreAppsValidator::maxAppsV2}, {v1FeedURL(), MoreAppsValidator::maxApps}};
}

// The generic cache folder is shared by all of a user's applications, so the application's name
// becomes a folder of its own below it. The temporary folder and the fixed name stand in where the
// system or the host gives none.
fs::path MoreAppsLoader::defaultCacheDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty()) application = QStringLiteral("Siblingshelf");
    return fs::path(base.toStdString()) / application.toStdString() / "MoreApps";
}

std::optional<std::string> MoreAppsLoader::bundledData()
{
    QFile file(QStringLiteral(":/siblingshelf/more-apps.json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Reads at most one byte over the limit, enough to tell an oversized copy from one of exactly
    // the permitted size.
    const QByteArray bytes = file.read(MoreAppsValidator::maxBytes + 1);
    return bytes.toStdString();
}

// Seconds since the start of 2001 in UTC, the scale in which `checkedAt` is stored. A Unix time of
// 978307260 gives 60.
double MoreAppsLoader::currentTime()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceToUnix;
}

MoreAppsLoader MoreAppsLoader::standard()
{
    return {defaultFeeds(), defaultCacheDirectory(), &MoreAppsLoader::bundledData, &MoreAppsLoader::currentTime,
            qtNetworkTransport()};
}

std::string MoreAppsLoader::feedURL() const { return feeds.empty() ? defaultFeedURL() : feeds.front().url; }

std::optional<MoreAppsFeed> MoreAppsLoader::cachedFeed() const
{
    const auto bytes = readFile(cacheDirectory / kFeedFile, MoreAppsValidator::maxBytes);
    if (!bytes) return std::nullopt;
    // The file does not say which feed it came from, so it is decoded with the version 2 limit.
    auto feed = MoreAppsValidator::decode(*bytes, MoreAppsValidator::maxAppsV2);
    if (!feed) return std::nullopt;
    return std::move(*feed);
}

std::optional<MoreAppsFeed> MoreAppsLoader::bundledFeed() const
{
    if (!bundled) return std::nullopt;
    const auto bytes = bundled();
    if (!bytes) return std::nullopt;
    auto feed = MoreAppsValidator::decode(*bytes, MoreAppsValidator::maxAppsV2);
    if (!feed) return std::nullopt;
    return std::move(*feed);
}

std::pair<std::optional<MoreAppsFeed>, MoreAppsSource> MoreAppsLoader::current() const
{
    if (auto feed = cachedFeed()) return {std::move(feed), MoreAppsSource::cache};
    if (auto feed = bundledFeed()) return {std::move(feed), MoreAppsSource::bundled};
    return {std::nullopt, MoreAppsSource::none};
}

// Reads the record of the last check. A missing or null member counts as absent, but a member of
// the wrong type makes the whole record unusable, and isDue() then reports a refresh as due.
std::optional<MoreAppsLoader::Meta> MoreAppsLoader::readMeta() const
{
    const auto bytes = readFile(cacheDirectory / kMetaFile, 64 * 1024);
    if (!bytes) return std::nullopt;
    try {
        const json record = json::parse(*bytes);
        if (!record.is_object()) return std::nullopt;
        Meta meta;
        auto textOf = [&](const char* key, std::optional<std::string>& into) {
            const auto found = record.find(key);
            if (found == record.end() || found->is_null()) return true;
            if (!found->is_string()) return false;
            into = found->get<std::string>();
            return true;
        };
        if (!textOf("etag", meta.etag) || !textOf("lastModified", meta.lastModified) || !textOf("url", meta.url))
            return std::nullopt;
        if (const auto found = record.find("checkedAt"); found != record.end() && !found->is_null()) {
            if (!found->is_number()) return std::nullopt;
            meta.checkedAt = found->get<double>();
        }
        return meta;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Writes the whole record anew, so a member that is absent in `meta` also disappears from the
// file. Failures are silent: the next isDue() then goes by the older record, or by none.
void MoreAppsLoader::saveMeta(const Meta& meta) const
{
    std::error_code error;
    fs::create_directories(cacheDirectory, error);
    json record = json::object();
    if (meta.etag) record["etag"] = *meta.etag;
    if (meta.lastModified) record["lastModified"] = *meta.lastModified;
    if (meta.checkedAt) record["checkedAt"] = *meta.checkedAt;
    if (meta.url) record["url"] = *meta.url;
    std::string bytes;
    // dump() throws when a string is not valid UTF-8; the old record is then left as it is.
    try {
        bytes = record.dump();
    } catch (const json::exception&) {
        return;
    }
    (void)writeAtomically(cacheDirectory / kMetaFile, bytes);
}

bool MoreAppsLoader::isDue() const
{
    const auto meta = readMeta();
    if (!meta || !meta->checkedAt) return true;
    const double age = now() - *meta->checkedAt;
    // A negative age means the clock was set back after the last check: checked at 1000 and now
    // 900 gives -100. Without this test no refresh would be due until the clock had caught up and
    // maxAge had passed as well.
    return age >= maxAge || age < 0;
}

// Returns a feed only when a new one was fetched. Nothing can mean not due, unchanged or failed,
// and the caller cannot tell these apart.
std::optional<MoreAppsFeed> MoreAppsLoader::refreshIfDue() const
{
    if (!isDue()) return std::nullopt;
    Meta meta = readMeta().value_or(Meta{});
    // The check is recorded before any request, so a failed attempt also counts and the next one
    // waits for maxAge. The old validators are kept in the record.
    meta.checkedAt = now();
    saveMeta(meta);
    const bool cacheIsValid = cachedFeed().has_value();
    for (const MoreAppsFeedSource& source : feeds) {
        // The validators may be sent only to the feed they came from, and only while the cached
        // body can still be decoded. Otherwise a 304 would leave the loader without a usable body,
        // or with that of the other feed.
        const bool conditional = cacheIsValid && meta.url && *meta.url == source.url;
        FetchResult result = fetchFeed(*this, source, meta, conditional);
        switch (result.outcome) {
        case Fetch::fetched: {
            std::error_code error;
            fs::create_directories(cacheDirectory, error);
            // The body is written first and its validators after it. The other way round, a stop
            // in between would pair new validators with the old body, and later 304 answers would
            // keep that body in use. If the write fails, the record keeps the old validators and
            // the fetched feed is still returned.
            if (!error && writeAtomically(cacheDirectory / kFeedFile, result.response.body)) {
                meta.etag = headerValue(result.response, "ETag");
                meta.lastModified = headerValue(result.response, "Last-Modified");
                meta.url = source.url;
                saveMeta(meta);
            }
            return std::move(result.feed);
        }
        case Fetch::notModified:
            // The cached body is current and the time of the check is already saved, so the next
            // feed is not asked.
            return std::nullopt;
        case Fetch::failed:
            break;
        }
    }
    return std::nullopt;
}

// --- The HTTP client ----------------------------------------------------------

namespace {

// A cookie jar that keeps nothing and sends nothing.
class NoCookies final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

} // namespace

// The configuration is copied into the returned function, so `ssl` need only be valid during this
// call; null means Qt's default.
HttpTransport qtNetworkTransport(const QSslConfiguration* ssl)
{
    std::optional<QSslConfiguration> configuration;
    if (ssl) configuration = *ssl;
    return [configuration](const HttpRequest& request) -> std::expected<HttpResponse, std::string> {
        const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::unexpected("not an https address");
        // Each call has its own client and event loop, so that it can run on
        // any background thread.
        QNetworkAccessManager manager;
        // The manager takes ownership of the jar.
        manager.setCookieJar(new NoCookies);
        // Redirects are followed only within the same scheme, host and port, and at most five
        // times.
        manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        QNetworkRequest get(url);
        get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        get.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        get.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        get.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // This limit concerns a transfer that stands still. A server that sends a little now and
        // then would never reach it, which is why the timer below also bounds the whole call to
        // ten seconds.
        get.setTransferTimeout(static_cast<int>(request.timeoutSeconds * 1000));
        get.setMaximumRedirectsAllowed(5);
        if (configuration) get.setSslConfiguration(*configuration);
        for (const auto& [name, value] : request.headers)
            get.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

        QNetworkReply* reply = manager.get(get);
        QEventLoop loop;
        QTimer whole;
        whole.setSingleShot(true);
        bool tooLarge = false;
        QObject::connect(&whole, &QTimer::timeout, reply, &QNetworkReply::abort);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64) {
            // A body larger than any feed is refused without reading it all.
            if (received > static_cast<qint64>(MoreAppsValidator::maxBytes) + 1) {
                tooLarge = true;
                reply->abort();
            }
        });
        whole.start(10'000);
        // Had the reply already finished, its signal would be past and the loop would wait for one
        // that never comes.
        if (!reply->isFinished()) loop.exec();
        reply->deleteLater();
        // Comes before the general error test, because the abort also sets an error on the reply
        // and would hide the real reason.
        if (tooLarge) return std::unexpected("too large");
        // Codes below ContentAccessDenied are network and proxy errors. Those from there on
        // include answers the server did give, such as 404, which are passed on with their status
        // for the caller to judge.
        if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
            return std::unexpected(reply->errorString().toStdString());
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return std::unexpected(reply->errorString().toStdString());
        HttpResponse response;
        response.status = status.toInt();
        response.finalUrl = reply->url().toString().toStdString();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            response.headers.emplace_back(name.toStdString(), value.toStdString());
        response.body = reply->read(static_cast<qint64>(MoreAppsValidator::maxBytes) + 1).toStdString();
        return response;
    };
}

} // namespace qm::moreapps
