// The feed validator, its link rule and the entry operations, as tables of
// cases taken from the feed's rules.

#include "Siblingshelf/MoreAppsFeed.h"
#include "Siblingshelf/UriParts.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qm::moreapps {
namespace {

using nlohmann::json;
using Kind = MoreAppsError::Kind;

// A valid entry that the tests spoil one field at a time. The id also ends the link, so entries
// with different ids have different links.
json entry(const std::string& id)
{
    return {{"id", id},          {"name", "Tallyfold"},   {"detail", "A small ledger."},
            {"symbol", "app.fill"}, {"tint", "green"}, {"url", "https://larkspurhill.com/" + id}};
}

json feedOf(std::vector<json> entries, int schema = 1) { return {{"schema", schema}, {"apps", entries}}; }

std::expected<MoreAppsFeed, MoreAppsError> decodeJson(const json& document, int maxApps = 200)
{
    return MoreAppsValidator::decode(document.dump(), maxApps);
}

MoreAppsError errorOf(const json& document, int maxApps = 200)
{
    auto result = decodeJson(document, maxApps);
    EXPECT_FALSE(result.has_value()) << document.dump();
    // Reading error() from a result that holds a value is undefined, so an unexpected success
    // returns a filler after the failure has been recorded.
    return result ? MoreAppsError::notJSON() : result.error();
}

TEST(MoreAppsValidator, DocumentSizeLimitIsInBytes)
{
    // JSON allows spaces after the document, so padding changes the size and nothing else: 262,144
    // bytes pass and one more is too large. The run of open brackets is malformed too, yet reports
    // its size, which shows that the size is checked before parsing.
    const std::string base = feedOf({entry("tallyfold")}).dump();
    std::string exact = base + std::string(MoreAppsValidator::maxBytes - base.size(), ' ');
    ASSERT_EQ(exact.size(), 262'144u);
    EXPECT_TRUE(MoreAppsValidator::decode(exact, 200).has_value());
    EXPECT_EQ(MoreAppsValidator::decode(exact + " ", 200).error(), MoreAppsError::tooLarge());
    EXPECT_EQ(MoreAppsValidator::decode(std::string(300'000, '['), 200).error(), MoreAppsError::tooLarge());
}

TEST(MoreAppsValidator, ShapeErrorsAreNotJSON)
{
    json noTint = entry("a");
    noTint.erase("tint");
    json numberName = entry("a");
    numberName["name"] = 5;
    json nullId = entry("a");
    nullId["id"] = nullptr;
    // A missing field, a wrong type and broken text all give the same error. A schema of 1.5 is
    // not cut down to 1, and the stray byte sits under a key the feed does not use, so the whole
    // document must be UTF-8 and not just the parts that are read.
    const std::pair<const char*, std::string> cases[] = {
        {"malformed", "{\"schema\": 1, \"apps\": ["},
        {"top-level array", "[1, 2]"},
        {"no tint", feedOf({noTint}).dump()},
        {"number name", feedOf({numberName}).dump()},
        {"null id", feedOf({nullId}).dump()},
        {"schema as text", R"({"schema": "1", "apps": []})"},
        {"schema with fraction", R"({"schema": 1.5, "apps": []})"},
        {"no apps", R"({"schema": 1})"},
        {"deep nesting", R"({"schema": 1, "apps": [)" + std::string(5000, '[') + std::string(5000, ']') + "]}"},
        {"not UTF-8", "{\"schema\": 1, \"apps\": [], \"x\": \"\xff\"}"},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_EQ(MoreAppsValidator::decode(bytes, 200).error(), MoreAppsError::notJSON()) << what;
}

TEST(MoreAppsValidator, NullOptionalsAndUnknownKeysPass)
{
    // Null counts as absent for these two optional fields, whereas a null id is a shape error. An
    // unknown key is passed over.
    json withNulls = entry("a");
    withNulls["bundleId"] = nullptr;
    withNulls["localized"] = nullptr;
    withNulls["colourful"] = true;
    auto feed = decodeJson(feedOf({withNulls}));
    ASSERT_TRUE(feed.has_value());
    EXPECT_FALSE(feed->apps[0].bundleId);
    EXPECT_FALSE(feed->apps[0].localized);
}

TEST(MoreAppsValidator, SchemaAndCount)
{
    // The entry is invalid as well, so this also shows that the schema is checked before the
    // entries.
    json bad = entry("-bad");
    EXPECT_EQ(errorOf(feedOf({bad}, 2)), MoreAppsError::schemaError(2));
    EXPECT_EQ(errorOf(feedOf({})), MoreAppsError::countError(0));
    std::vector<json> many;
    for (int i = 0; i < 61; ++i) many.push_back(entry("app-" + std::to_string(i)));
    EXPECT_EQ(errorOf(feedOf(many), 60), MoreAppsError::countError(61));
    EXPECT_TRUE(decodeJson(feedOf(many), 200).has_value());
    // A limit below one is raised to one: with 0 a feed of two apps is refused with its count, and
    // with -5 a feed of one app passes.
    EXPECT_EQ(errorOf(feedOf({entry("a"), entry("b")}), 0), MoreAppsError::countError(2));
    EXPECT_TRUE(decodeJson(feedOf({entry("a")}), -5).has_value());
}

TEST(MoreAppsValidator, EntryRules)
{
    // Starts from a fresh valid entry each time, so a row can fail only by the field it replaces
    // or adds.
    auto with = [](const char* key, json value) {
        json e = entry("app");
        e[key] = std::move(value);
        return e;
    };
    const std::string seventy(70, 'a');
    // Forty characters in 80 bytes. The row passes, so the name limit of 40 counts characters and
    // not bytes; 41 plain letters fail.
    const std::string fortyMultibyte = [] {
        std::string text;
        for (int i = 0; i < 40; ++i) text += "\u00E9"; // two bytes each
        return text;
    }();
    struct Row {
        const char* what;
        json entry;
        std::optional<std::string> error; // nothing: passes
    };
    // The error names the field and the entry's id, and for an override the language comes first,
    // as in "es name of app". A bad id is quoted itself, cut to 60 characters, so the id of 70
    // reports 60. The joined emoji fails for its invisible joiner, U+200D. An override may leave
    // out the name, but a name that is given must not be blank.
    const Row rows[] = {
        {"leading hyphen", with("id", "-app"), "id -app"},
        {"capital in id", with("id", "App"), "id App"},
        {"id of 70", with("id", seventy), "id " + std::string(60, 'a')},
        {"empty id", with("id", ""), "id "},
        {"empty bundleId", with("bundleId", ""), "bundleId of app"},
        {"reverse-domain bundleId", with("bundleId", "com.Larkspur-Hill.App"), std::nullopt},
        {"name of 40 multibyte", with("name", fortyMultibyte), std::nullopt},
        {"name of 41", with("name", std::string(41, 'n')), "name of app"},
        {"name of spaces and tabs", with("name", " \t  "), "name of app"},
        {"name with joined emoji", with("name", "\U0001F468\u200D\U0001F469"), "name of app"},
        {"name with line feed", with("name", "Two\nlines"), "name of app"},
        {"name with bidi override", with("name", "abc\u202Edef"), "name of app"},
        {"name with private use", with("name", "\uE000"), "name of app"},
        {"detail of 121", with("detail", std::string(121, 'd')), "detail of app"},
        {"symbol with capital", with("symbol", "App.fill"), "symbol of app"},
        {"tint in capitals", with("tint", "Green"), "tint of app"},
        {"http link", with("url", "http://larkspurhill.com/x"), "url of app"},
        {"language in capitals", with("localized", {{"ES", {{"name", "x"}}}}), "language of app"},
        {"language of three letters", with("localized", {{"spa", {{"name", "x"}}}}), "language of app"},
        {"blank override name", with("localized", {{"es", {{"name", "  "}}}}), "es name of app"},
        {"only a detail override", with("localized", {{"es", {{"detail", "Un libro."}}}}), std::nullopt},
        {"long override detail", with("localized", {{"es", {{"detail", std::string(121, 'd')}}}}), "es detail of app"},
    };
    for (const Row& row : rows) {
        auto result = decodeJson(feedOf({row.entry}));
        if (!row.error) {
            EXPECT_TRUE(result.has_value()) << row.what;
        } else {
            // Stops the test here, since the next line reads error(), which needs a failed result.
            ASSERT_FALSE(result.has_value()) << row.what;
            EXPECT_EQ(result.error(), MoreAppsError::invalidError(*row.error)) << row.what;
        }
    }
}

TEST(MoreAppsValidator, FirstFailureIsReported)
{
    // The third and the fifth entry are both invalid, and the third is reported: entries are
    // checked in feed order and the first failure ends the check.
    json third = entry("c");
    third["tint"] = "Red";
    json fifth = entry("e");
    fifth["name"] = "";
    EXPECT_EQ(errorOf(feedOf({entry("a"), entry("b"), third, entry("d"), fifth})),
              MoreAppsError::invalidError("tint of c"));
    // The repeated entry is valid by itself; only the id seen earlier makes it fail.
    EXPECT_EQ(errorOf(feedOf({entry("a"), entry("b"), entry("a")})), MoreAppsError::invalidError("duplicate id a"));
}

TEST(MoreAppsValidator, LinkRule)
{
    // Capitals are accepted in the host but not in the scheme. A subdomain must be set off by a
    // dot: eu.shop.larkspurhill.com passes, while evilshop.larkspurhill.com only ends in the same
    // letters, and an empty label before the dot fails too. Port, user, query and fragment are
    // refused even on an allowed host. Percent signs and other odd characters in the host are
    // refused, so that a link cannot end in an allowed name and lead elsewhere.
    const std::pair<const char*, bool> cases[] = {
        {"https://larkspurhill.com/tallyfold", true},
        {"https://www.larkspurhill.com/tallyfold", true},
        {"https://LarkspurHill.COM/x", true},
        {"https://flathub.org/apps/com.larkspurhill.Reedlight", true},
        {"https://shop.larkspurhill.com/a", true},
        {"https://eu.shop.larkspurhill.com/a", true},
        {"https://larkspurhill.com", true},
        {"https://larkspurhill.com/x?y", false},
        {"https://larkspurhill.com/x#y", false},
        {"https://larkspurhill.com/a b", false},
        {"https://larkspurhill.com/a\u00A0b", false},
        {"https://larkspurhill.com/a\tb", false},
        {"http://larkspurhill.com/x", false},
        {"HTTPS://larkspurhill.com/x", false},
        {"https://larkspurhill.com:443/x", false},
        {"https://user@larkspurhill.com/x", false},
        {"https://user:pw@larkspurhill.com/x", false},
        {"https://evilshop.larkspurhill.com/x", false},
        {"https://.shop.larkspurhill.com/x", false},
        {"https://larkspurhill.com.evil.example/x", false},
        {"https://evil.example/larkspurhill.com", false},
        {"https://evil.com%2f.shop.larkspurhill.com/x", false},
        {"https://evil.com&.shop.larkspurhill.com/x", false},
        {"https://evil.com!.shop.larkspurhill.com/x", false},
        {"https://evil_com.shop.larkspurhill.com/x", false},
        {"https://larkspurhill%2Ecom/x", false},
        {"https:///x", false},
        {"https:larkspurhill.com/x", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"https://larkspurhill.com/%zz", false},
        {"https://larkspurhill.com/<x>", false},
        {"https://larkspurhill.com/\\x", false},
    };
    for (const auto& [link, allowed] : cases) EXPECT_EQ(MoreAppsValidator::isAllowedLink(link), allowed) << link;
    // The part before the letters is 25 characters long, so 175 more make exactly 200, the longest
    // link that passes, and 176 make 201.
    EXPECT_TRUE(MoreAppsValidator::isAllowedLink("https://larkspurhill.com/" + std::string(175, 'a')));
    EXPECT_FALSE(MoreAppsValidator::isAllowedLink("https://larkspurhill.com/" + std::string(176, 'a')));
}

TEST(UriParts, SplitsAsTheStandardDoes)
{
    // The parts come without their separators and keep their capitals, so text() can put the same
    // address together again.
    auto parts = UriParts::parse("https://u:p@Host.example:8080/a/b?q=1#f");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->user, "u");
    EXPECT_EQ(parts->password, "p");
    EXPECT_EQ(parts->host, "Host.example");
    EXPECT_EQ(parts->port, "8080");
    EXPECT_EQ(parts->path, "/a/b");
    EXPECT_EQ(parts->query, "q=1");
    EXPECT_EQ(parts->fragment, "f");
    EXPECT_EQ(parts->text(), "https://u:p@Host.example:8080/a/b?q=1#f");
    // In order: nothing at all, an empty scheme, a scheme that starts with a digit, a letter in
    // the port, brackets without an IP address, and a percent escape cut short.
    for (const char* bad : {"", ":x", "1http://a", "https://a:80x/", "https://[zz]/", "https://a/%4"})
        EXPECT_FALSE(UriParts::parse(bad)) << bad;
}

TEST(MoreAppsEntry, LinksNamesAndHosts)
{
    MoreAppsEntry maker{"tallyfold", "Tallyfold", "A ledger.", "app.fill", "green", "https://www.larkspurhill.com/t", {}, {}};
    MoreAppsEntry store = maker;
    store.url = "https://FLATHUB.org/apps/x";
    EXPECT_TRUE(maker.isMakerSiteLink());
    EXPECT_FALSE(maker.isAppStore());
    // The store host is recognised whatever its capitals.
    EXPECT_TRUE(store.isAppStore());
    // Only a link to the maker's site gets the campaign tags, with the given name as the source. A
    // name that breaks the pattern for ids (empty, a leading hyphen, a capital) gives the plain
    // link, and a store link stays as it is.
    EXPECT_EQ(maker.link("quillmere"),
              "https://www.larkspurhill.com/t?utm_source=quillmere&utm_medium=mac-app&utm_campaign=more-apps");
    for (const char* invalid : {"", "-q", "Quill"}) EXPECT_EQ(maker.link(invalid), maker.url) << invalid;
    EXPECT_EQ(store.link("quillmere"), store.url);

    // The Spanish override has a detail but no name, so each field falls back by itself: the name
    // comes from the entry, the detail from the override. A language without an override gets the
    // entry's own text.
    maker.localized = std::map<std::string, MoreAppsEntry::Localized>{{"es", {std::nullopt, "Un libro."}}};
    EXPECT_EQ(maker.nameFor("es"), "Tallyfold");
    EXPECT_EQ(maker.detailFor("es"), "Un libro.");
    EXPECT_EQ(maker.detailFor("fr"), "A ledger.");
}

} // namespace
} // namespace qm::moreapps
