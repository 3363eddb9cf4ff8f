// The loader: the due rule, conditional requests, sources tried in order,
// redirects, the cache files and the fallback to the shipped copy.

#include "LoaderSupport.h"

#include <chrono>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::moreapps::test {
namespace {

// The loader's callbacks point back into this struct, so it must stay in place and outlive its
// loaders. In return, a change to clock or shipped is seen by a loader that already exists.
struct LoaderHarness {
    ScratchFolder folder{"qm-moreapps"};
    ScriptedTransport http;
    double clock = 1'000'000.0;
    std::optional<std::string> shipped = feedBytes({"shipped"});

    // The folder lies two levels down and does not exist at first, so the loader has to create it
    // when it stores something.
    fs::path cache() const { return folder.path() / "cache" / "MoreApps"; }

    MoreAppsLoader loader(std::vector<MoreAppsFeedSource> feeds = MoreAppsLoader::defaultFeeds())
    {
        return {std::move(feeds), cache(), [this] { return shipped; }, [this] { return clock; }, http.transport()};
    }
};

TEST(MoreAppsLoader, DueRule)
{
    LoaderHarness h;
    auto loader = h.loader();
    // Without a stored check time a check is due at once.
    EXPECT_TRUE(loader.isDue());
    // Ages are in seconds. A day is the limit and counts as due: 86'399 is too early, 86'400 is
    // not. An age of -1 is a check from the future, as after the clock was set back, and must not
    // block checks until that time arrives.
    const std::pair<double, bool> ages[] = {{-1, true}, {0, false}, {86'399, false}, {86'400, true}, {90'000, true}};
    for (const auto& [age, due] : ages) {
        // The stored time is the clock minus the age; for 86'400 that is 1'000'000 - 86'400 =
        // 913'600.
        loader.saveMeta({std::nullopt, std::nullopt, h.clock - age, std::nullopt});
        EXPECT_EQ(loader.isDue(), due) << age;
    }
    // A check time of the wrong type is treated like a missing one.
    writeText(h.cache() / "more-apps.meta.json", R"({"checkedAt": "yesterday"})");
    EXPECT_TRUE(loader.isDue());
}

TEST(MoreAppsLoader, FreshFetchIsStoredAsReceived)
{
    LoaderHarness h;
    const std::string body = feedBytes({"tallyfold", "reedlight"});
    // The header names differ in case on purpose: "etag" here and "ETag" further down must both be
    // found. The quotes are part of the value.
    h.http.answers.push_back(ScriptedTransport::ok(body, {{"etag", "\"v1\""}, {"Last-Modified", "Mon, 01 Dec 2026"}}));
    auto loader = h.loader();
    auto feed = loader.refreshIfDue();
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->apps.size(), 2u);
    // The body is kept byte for byte, not written anew from the parsed feed.
    EXPECT_EQ(readText(h.cache() / "more-apps.json"), body);
    const auto meta = loader.readMeta();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->etag, "\"v1\"");
    EXPECT_EQ(meta->lastModified, "Mon, 01 Dec 2026");
    EXPECT_EQ(meta->url, MoreAppsLoader::v2FeedURL());
    EXPECT_EQ(meta->checkedAt, h.clock);
    ASSERT_EQ(h.http.requests.size(), 1u);
    EXPECT_EQ(header(h.http.requests[0], "Accept"), "application/json");
    // Nothing is stored yet, so there is no ETag to send.
    EXPECT_FALSE(header(h.http.requests[0], "If-None-Match"));
    EXPECT_EQ(loader.current().second, MoreAppsSource::cache);

    // Within a day nothing is asked.
    h.clock += 3600;
    // An empty result means no new feed; it does not tell "not due" from "unchanged" or "failed".
    // The request count shows that nothing was sent.
    EXPECT_FALSE(loader.refreshIfDue());
    EXPECT_EQ(h.http.requests.size(), 1u);

    // A day later the request is conditional; 304 keeps the cache.
    h.clock += 86'400;
    h.http.answers.push_back(ScriptedTransport::status(304));
    // 90'000 seconds have passed since the stored check, so one is due. The 304 is a good answer,
    // yet the result is empty because there is nothing new to show.
    EXPECT_FALSE(loader.refreshIfDue());
    ASSERT_EQ(h.http.requests.size(), 2u);
    EXPECT_EQ(header(h.http.requests[1], "If-None-Match"), "\"v1\"");
    EXPECT_EQ(header(h.http.requests[1], "If-Modified-Since"), "Mon, 01 Dec 2026");
    EXPECT_EQ(readText(h.cache() / "more-apps.json"), body);
    // The 304 moves the check time forward, or the next call would ask again. The ETag stays
    // because the body it describes is still the cached one.
    EXPECT_EQ(loader.readMeta()->checkedAt, h.clock);
    EXPECT_EQ(loader.readMeta()->etag, "\"v1\"");

    // A changed feed replaces it; a response without a usable ETag clears it.
    h.clock += 86'400;
    const std::string changed = feedBytes({"moorstone"});
    // An ETag of 201 characters is too long to keep, and Last-Modified is absent. Both old values
    // must go, since they describe the body that was just replaced.
    h.http.answers.push_back(ScriptedTransport::ok(changed, {{"ETag", std::string(201, 'e')}}));
    ASSERT_TRUE(loader.refreshIfDue());
    EXPECT_EQ(readText(h.cache() / "more-apps.json"), changed);
    EXPECT_FALSE(loader.readMeta()->etag);
    EXPECT_FALSE(loader.readMeta()->lastModified);
}

TEST(MoreAppsLoader, FailuresFallThroughToTheNextSource)
{
    LoaderHarness h;
    // 500 from the first address, a valid body from the second.
    h.http.answers.push_back(ScriptedTransport::status(500));
    h.http.answers.push_back(ScriptedTransport::ok(feedBytes({"b"})));
    auto loader = h.loader();
    ASSERT_TRUE(loader.refreshIfDue());
    // The address that answered is recorded, not the one tried first.
    EXPECT_EQ(loader.readMeta()->url, MoreAppsLoader::v1FeedURL());

    // A 304 to an unconditional request counts as a failure.
    LoaderHarness second;
    // Without a cached copy there is nothing a 304 could confirm, so the loader goes on to the
    // second address.
    second.http.answers.push_back(ScriptedTransport::status(304));
    second.http.answers.push_back(ScriptedTransport::status(404));
    auto other = second.loader();
    EXPECT_FALSE(other.refreshIfDue());
    EXPECT_EQ(second.http.requests.size(), 2u);
    // Every source failed: the day's check still counts.
    EXPECT_FALSE(other.isDue());
    // Only the time of the check is stored; a failed round leaves no feed file behind.
    EXPECT_FALSE(fs::exists(second.cache() / "more-apps.json"));
}

TEST(MoreAppsLoader, RefusedAnswers)
{
    // Status and body are good and just the final address differs, so a refusal can only come from
    // where the redirect ended.
    auto redirected = [](const std::string& to) {
        HttpResponse response = ScriptedTransport::ok(feedBytes({"a"}));
        response.finalUrl = to;
        return response;
    };
    std::string many = feedBytes([] {
        std::vector<std::string> ids;
        for (int i = 0; i < 150; ++i) ids.push_back("app-" + std::to_string(i));
        return ids;
    }());
    const std::pair<const char*, std::expected<HttpResponse, std::string>> cases[] = {
        {"redirect to another host", redirected("https://evil.example/mac/more-apps-2.json")},
        {"redirect to http", redirected("http://larkspurhill.com/mac/more-apps-2.json")},
        {"transport error", std::unexpected(std::string("timed out"))},
        {"invalid body", ScriptedTransport::ok("{\"schema\": 1, \"apps\": []}")},
        {"oversized body", ScriptedTransport::ok(std::string(MoreAppsValidator::maxBytes + 1, ' '))},
        {"150 entries from the first-version address", ScriptedTransport::ok(many)},
    };
    // Each case gets its own harness. With a shared one, the first failure would store a check
    // time and the later cases would not be due.
    for (const auto& [what, answer] : cases) {
        LoaderHarness h;
        h.http.answers.push_back(answer);
        // A single source keeps a refusal from being hidden by a second address. The entry limit
        // belongs to the source, which is what the case with 150 entries relies on.
        auto loader = h.loader({{MoreAppsLoader::v1FeedURL(), MoreAppsValidator::maxApps}});
        EXPECT_FALSE(loader.refreshIfDue()) << what;
        EXPECT_FALSE(fs::exists(h.cache() / "more-apps.json")) << what;
    }
    // A redirect on the same host, written in another case, is accepted.
    LoaderHarness h;
    h.http.answers.push_back(redirected("https://LARKSPURHILL.com/mac/other.json"));
    EXPECT_TRUE(h.loader().refreshIfDue());
}

TEST(MoreAppsLoader, CacheAndShippedCopy)
{
    LoaderHarness h;
    auto loader = h.loader();
    EXPECT_EQ(loader.current().second, MoreAppsSource::bundled);
    // A cache file that cannot be parsed counts as missing, and the shipped copy takes over.
    writeText(h.cache() / "more-apps.json", "{ broken");
    auto [feed, source] = loader.current();
    EXPECT_EQ(source, MoreAppsSource::bundled);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->apps[0].id, "shipped");
    // The cache is read with the larger limit whatever address it came from.
    std::vector<std::string> ids;
    for (int i = 0; i < 61; ++i) ids.push_back("app-" + std::to_string(i));
    writeText(h.cache() / "more-apps.json", feedBytes(ids));
    EXPECT_EQ(loader.current().second, MoreAppsSource::cache);
    fs::remove(h.cache() / "more-apps.json");
    // The loader asks for the shipped copy at each call, so the same loader now finds neither
    // source.
    h.shipped.reset();
    EXPECT_EQ(loader.current().second, MoreAppsSource::none);
    // The copy that ships with the package is valid.
    const MoreAppsLoader shippedOnly{{}, h.cache(), &MoreAppsLoader::bundledData, {}, {}};
    EXPECT_TRUE(shippedOnly.bundledFeed());
}

// Runs `read` on another thread. Should it wait on the pipes, they are
// opened for writing and closed, which ends the wait, and the test fails
// rather than hangs.
template <class Read>
auto readingBesidePipes(const std::vector<fs::path>& pipes, Read read)
{
    // The future of std::async waits for its thread when destroyed, so giving up after a timeout
    // would not be enough: the read itself has to be ended.
    auto reading = std::async(std::launch::async, read);
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the loader waited on a pipe in the cache folder";
        for (const fs::path& pipe : pipes) {
            // Opening a pipe for reading waits until a writer appears. With O_NONBLOCK this open
            // does not wait in turn; it fails when nobody is reading, and that pipe is skipped.
            // Closing the writer gives the reader its end of file.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    return reading.get();
}

TEST(MoreAppsLoader, CacheFilesThatAreNotOrdinaryFilesAreNotRead)
{
    LoaderHarness h;
    auto loader = h.loader();
    // mkfifo does not create parent folders, so the cache folder has to be there first.
    fs::create_directories(h.cache());
    const fs::path feedFile = h.cache() / "more-apps.json";
    const fs::path metaFile = h.cache() / "more-apps.meta.json";

    // Pipes: never waited on, counted as missing.
    ASSERT_EQ(::mkfifo(feedFile.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(metaFile.c_str(), 0600), 0);
    const auto [feed, source] = readingBesidePipes({feedFile, metaFile}, [&] { return loader.current(); });
    EXPECT_EQ(source, MoreAppsSource::bundled);
    // An unreadable check time means due, which the refresh below needs in order to run at all.
    EXPECT_TRUE(readingBesidePipes({feedFile, metaFile}, [&] { return loader.isDue(); }));
    h.http.answers.push_back(ScriptedTransport::ok(feedBytes({"fresh"})));
    EXPECT_TRUE(readingBesidePipes({feedFile, metaFile}, [&] { return loader.refreshIfDue(); }));
    // The refresh put ordinary files in their place.
    EXPECT_EQ(loader.current().second, MoreAppsSource::cache);

    // A link (even to a good feed), a folder and a file beyond the limit.
    const fs::path good = h.folder.path() / "good.json";
    writeText(good, feedBytes({"linked"}));
    // The cases share one path, so each is made by a function that runs when its turn comes, not
    // when the table is built.
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // The large file is a valid feed followed by spaces, which JSON allows, so only its size can
    // be the reason to refuse it.
    const Case cases[] = {
        {"link", [&] { fs::create_symlink(good, feedFile); }},
        {"folder", [&] { fs::create_directory(feedFile); }},
        {"too large", [&] { writeText(feedFile, feedBytes({"big"}) + std::string(MoreAppsValidator::maxBytes, ' ')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This clears what the refresh or the previous case left. For a link it removes the link
        // itself, not the good feed behind it.
        fs::remove_all(feedFile);
        c.make();
        EXPECT_EQ(loader.current().second, MoreAppsSource::bundled);
    }
}

TEST(MoreAppsLoader, UnwritableCacheStillGivesTheFeed)
{
    LoaderHarness h;
    // A plain file stands where the parent folder should be. Unlike permission bits, this stops
    // the folder from being created even for root.
    writeText(h.folder.path() / "cache", "a file where the folder should be");
    h.http.answers.push_back(ScriptedTransport::ok(feedBytes({"a"})));
    // Storing is a side step: the fetched feed is returned although it could not be kept.
    EXPECT_TRUE(h.loader().refreshIfDue());
}

TEST(MoreAppsLoader, EmptyFeedListSavesTheCheck)
{
    LoaderHarness h;
    // The explicit empty list replaces the default feeds. The check time is stored all the same,
    // and feedURL() falls back to the default address.
    auto loader = h.loader({});
    EXPECT_FALSE(loader.refreshIfDue());
    EXPECT_EQ(loader.readMeta()->checkedAt, h.clock);
    EXPECT_EQ(loader.feedURL(), MoreAppsLoader::defaultFeedURL());
}

TEST(MoreAppsSource, Texts)
{
    // Names are matched exactly, and an unknown one gives an empty result rather than a default
    // source.
    EXPECT_EQ(sourceFromText("cache"), MoreAppsSource::cache);
    EXPECT_FALSE(sourceFromText("Cache"));
    EXPECT_EQ(text(MoreAppsSource::bundled), "bundled");
}

} // namespace
} // namespace qm::moreapps::test
