#pragma once
// The feed of the maker's other applications: its value types, its one error
// type, and the validator that turns bytes into a feed only when the document
// and every entry pass every rule (one bad entry refuses the whole feed).
//
// Everything here is a pure function over values and may run on any thread.
// Lengths count user-perceived characters (extended grapheme clusters);
// character rules look at each Unicode scalar; the document size counts bytes.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::moreapps {

// The package's host names, all lower case.
struct Sites {
    // The maker's web site; "www." in front of it is the same site.
    static constexpr std::string_view makerSite = "larkspurhill.com";
    // Where applications are installed from on a Linux desktop: links to
    // this host open the application's store page.
    static constexpr std::string_view appStoreHost = "flathub.org";
    // The shop through which the maker sells directly; every subdomain is
    // allowed too.
    static constexpr std::string_view storefrontDomain = "shop.larkspurhill.com";
};

struct MoreAppsEntry {
    struct Localized {
        std::optional<std::string> name;
        std::optional<std::string> detail;
        bool operator==(const Localized&) const = default;
    };

    std::string id;
    std::string name;
    std::string detail;
    std::string symbol;
    std::string tint;
    std::string url;
    std::optional<std::string> bundleId;
    std::optional<std::map<std::string, Localized>> localized;

    bool operator==(const MoreAppsEntry&) const = default;

    // The link's host, lower-cased, is the store's.
    bool isAppStore() const;
    // The link's host, lower-cased, is the maker's site or its www form.
    bool isMakerSiteLink() const;
    // The override's text for exactly this language code, else the entry's.
    std::string nameFor(std::string_view language) const;
    std::string detailFor(std::string_view language) const;
    // The link to open: for a maker-site link and a valid campaign source,
    // with the campaign query in place of its query; otherwise the link as
    // it stands. Nothing when the link does not parse.
    std::optional<std::string> link(std::string_view utmSource) const;
};

struct MoreAppsFeed {
    std::int64_t schema = 0;
    std::vector<MoreAppsEntry> apps;
    bool operator==(const MoreAppsFeed&) const = default;
};

// Why a feed was refused. It carries no text for the user: every caller
// drops it and falls back to another copy.
struct MoreAppsError {
    enum class Kind { schema, count, invalid, tooLarge, notJSON };
    Kind kind;
    // The schema value, or the number of entries.
    std::int64_t number = 0;
    // The rule and entry that failed.
    std::string text;

    static MoreAppsError schemaError(std::int64_t value) { return {Kind::schema, value, {}}; }
    static MoreAppsError countError(std::int64_t value) { return {Kind::count, value, {}}; }
    static MoreAppsError invalidError(std::string text) { return {Kind::invalid, 0, std::move(text)}; }
    static MoreAppsError tooLarge() { return {Kind::tooLarge, 0, {}}; }
    static MoreAppsError notJSON() { return {Kind::notJSON, 0, {}}; }

    bool operator==(const MoreAppsError&) const = default;
};

namespace MoreAppsValidator {

inline constexpr std::int64_t schema = 1;
inline constexpr int maxApps = 60;
inline constexpr int maxAppsV2 = 200;
inline constexpr std::size_t maxBytes = 262'144;
// The tile colours, in their defined order.
const std::vector<std::string>& tints();

std::expected<MoreAppsFeed, MoreAppsError> decode(std::string_view bytes, int maxApps);
std::expected<void, MoreAppsError> validate(const MoreAppsFeed& feed, int maxApps);
bool isAllowedLink(std::string_view text);

// The number of user-perceived characters of a UTF-8 text (invalid UTF-8
// counts its replacement characters).
std::size_t characterCount(std::string_view text);
// Not longer than `limit` characters, not blank, and free of line and
// paragraph separators, controls, format characters, surrogates, private
// use and unassigned code points.
bool isValidText(std::string_view text, std::size_t limit);
// The shape of an entry id: 1 to 60 of a–z, 0–9, "-", not starting with "-".
bool isIdShaped(std::string_view text);

} // namespace MoreAppsValidator

} // namespace qm::moreapps
