#include "Siblingshelf/MoreAppsFeed.h"

#include "Siblingshelf/UriParts.h"

#include <nlohmann/json.hpp>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <set>

namespace qm::moreapps {
namespace {

using nlohmann::json;

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// A host name as the store and maker sites use it: letters, digits,
// hyphens and dots only. The URI grammar also allows escapes ("%2f") and
// sub-delimiters ("&"), which would let "evil.com%2f.shop.<store>" pass a
// suffix test while naming another host.
bool isNameHost(std::string_view host)
{
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

std::optional<std::string> linkHost(std::string_view url)
{
    const auto parts = UriParts::parse(url);
    if (!parts || !parts->host || !isNameHost(*parts->host)) return std::nullopt;
    return lowered(*parts->host);
}

bool isMakerHost(std::string_view host)
{
    return host == Sites::makerSite || host == "www." + std::string(Sites::makerSite);
}

// Calls `visit` with each scalar of the UTF-8 text; an invalid sequence
// gives a negative value.
template <class Visit>
void forEachScalar(std::string_view text, Visit visit)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        visit(c);
    }
}

template <class Allowed>
bool everyScalar(std::string_view text, Allowed allowed)
{
    bool all = true;
    forEachScalar(text, [&](UChar32 c) { all = all && c >= 0 && allowed(c); });
    return all;
}

// The JSON reader keeps nesting on its own stack; no real feed nests more
// than four levels, so deeper documents are refused before they are read.
bool nestingWithin(std::string_view bytes, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Reads one text field: absent or null is nothing for an optional key; a
// missing required key or a value of another type is a shape error.
struct ShapeError {};

std::string requiredText(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) throw ShapeError{};
    return found->get<std::string>();
}

std::optional<std::string> optionalText(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw ShapeError{};
    return found->get<std::string>();
}

MoreAppsEntry entryFrom(const json& object)
{
    if (!object.is_object()) throw ShapeError{};
    MoreAppsEntry entry;
    entry.id = requiredText(object, "id");
    entry.name = requiredText(object, "name");
    entry.detail = requiredText(object, "detail");
    entry.symbol = requiredText(object, "symbol");
    entry.tint = requiredText(object, "tint");
    entry.url = requiredText(object, "url");
    entry.bundleId = optionalText(object, "bundleId");
    const auto localized = object.find("localized");
    if (localized != object.end() && !localized->is_null()) {
        if (!localized->is_object()) throw ShapeError{};
        std::map<std::string, MoreAppsEntry::Localized> overrides;
        for (const auto& [code, value] : localized->items()) {
            if (!value.is_object()) throw ShapeError{};
            overrides[code] = {optionalText(value, "name"), optionalText(value, "detail")};
        }
        entry.localized = std::move(overrides);
    }
    return entry;
}

std::string firstCharacters(std::string_view text, std::size_t count)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::string(text);
    breaks->setText(unicode);
    int32_t end = breaks->first();
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

bool validBundleId(std::string_view text)
{
    const std::size_t count = MoreAppsValidator::characterCount(text);
    return count >= 1 && count <= 100 && everyScalar(text, [](UChar32 c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-';
           });
}

bool validSymbol(std::string_view text)
{
    const std::size_t count = MoreAppsValidator::characterCount(text);
    return count >= 1 && count <= 60 &&
           everyScalar(text, [](UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'; });
}

bool validLanguageCode(std::string_view code)
{
    return MoreAppsValidator::characterCount(code) == 2 &&
           everyScalar(code, [](UChar32 c) { return c >= 'a' && c <= 'z'; });
}

std::optional<std::string> entryProblem(const MoreAppsEntry& entry, std::set<std::string>& seen)
{
    using namespace MoreAppsValidator;
    if (!isIdShaped(entry.id)) return "id " + firstCharacters(entry.id, 60);
    if (!seen.insert(entry.id).second) return "duplicate id " + entry.id;
    if (entry.bundleId && !validBundleId(*entry.bundleId)) return "bundleId of " + entry.id;
    if (!isValidText(entry.name, 40)) return "name of " + entry.id;
    if (!isValidText(entry.detail, 120)) return "detail of " + entry.id;
    if (!validSymbol(entry.symbol)) return "symbol of " + entry.id;
    if (std::find(tints().begin(), tints().end(), entry.tint) == tints().end()) return "tint of " + entry.id;
    if (!isAllowedLink(entry.url)) return "url of " + entry.id;
    if (entry.localized) {
        for (const auto& [code, override] : *entry.localized) {
            if (!validLanguageCode(code)) return "language of " + entry.id;
            if (override.name && !isValidText(*override.name, 40)) return code + " name of " + entry.id;
            if (override.detail && !isValidText(*override.detail, 120)) return code + " detail of " + entry.id;
        }
    }
    return std::nullopt;
}

} // namespace

bool MoreAppsEntry::isAppStore() const
{
    const auto host = linkHost(url);
    return host && *host == Sites::appStoreHost;
}

bool MoreAppsEntry::isMakerSiteLink() const
{
    const auto host = linkHost(url);
    return host && isMakerHost(*host);
}

std::string MoreAppsEntry::nameFor(std::string_view language) const
{
    if (localized)
        if (const auto found = localized->find(std::string(language)); found != localized->end() && found->second.name)
            return *found->second.name;
    return name;
}

std::string MoreAppsEntry::detailFor(std::string_view language) const
{
    if (localized)
        if (const auto found = localized->find(std::string(language));
            found != localized->end() && found->second.detail)
            return *found->second.detail;
    return detail;
}

std::optional<std::string> MoreAppsEntry::link(std::string_view utmSource) const
{
    auto parts = UriParts::parse(url);
    if (!parts) return std::nullopt;
    if (isMakerSiteLink() && MoreAppsValidator::isIdShaped(utmSource))
        parts->query = "utm_source=" + std::string(utmSource) + "&utm_medium=mac-app&utm_campaign=more-apps";
    return parts->text();
}

namespace MoreAppsValidator {

const std::vector<std::string>& tints()
{
    static const std::vector<std::string> names{"red",  "orange", "yellow", "green",  "mint", "teal", "cyan",
                                                "blue", "indigo", "purple", "pink",   "brown", "gray"};
    return names;
}

std::size_t characterCount(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    thread_local std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!breaks) return static_cast<std::size_t>(unicode.countChar32());
    breaks->setText(unicode);
    std::size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

bool isValidText(std::string_view text, std::size_t limit)
{
    if (characterCount(text) > limit) return false;
    bool blank = true;
    bool allowed = true;
    forEachScalar(text, [&](UChar32 c) {
        if (c < 0) {
            allowed = false;
            return;
        }
        const int8_t category = u_charType(c);
        if (!(category == U_SPACE_SEPARATOR || c == 0x09)) blank = false;
        switch (category) {
        case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_CONTROL_CHAR: case U_FORMAT_CHAR:
        case U_SURROGATE: case U_PRIVATE_USE_CHAR: case U_UNASSIGNED:
            allowed = false;
            break;
        default:
            break;
        }
    });
    // A text of only spaces and tabs is blank; a tab is a control and fails
    // the character rule anyway.
    return !blank && allowed;
}

bool isIdShaped(std::string_view text)
{
    if (text.empty() || text.front() == '-' || characterCount(text) > 60) return false;
    return everyScalar(text, [](UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool isAllowedLink(std::string_view text)
{
    if (characterCount(text) > 200) return false;
    if (text.find('?') != std::string_view::npos || text.find('#') != std::string_view::npos) return false;
    bool clean = true;
    forEachScalar(text, [&](UChar32 c) { clean = clean && c >= 0x20 && !u_isUWhiteSpace(c); });
    if (!clean) return false;
    const auto parts = UriParts::parse(text);
    if (!parts) return false;
    if (parts->scheme != "https") return false;
    if (!parts->host || !isNameHost(*parts->host)) return false;
    const std::string host = lowered(*parts->host);
    if (parts->user || parts->password || parts->port || parts->query || parts->fragment) return false;
    const std::string store(Sites::storefrontDomain);
    return isMakerHost(host) || host == Sites::appStoreHost || host == store ||
           (host.size() > store.size() + 1 && host.ends_with("." + store));
}

std::expected<void, MoreAppsError> validate(const MoreAppsFeed& feed, int maxApps)
{
    if (feed.schema != schema) return std::unexpected(MoreAppsError::schemaError(feed.schema));
    const std::int64_t limit = std::max(maxApps, 1);
    const auto count = static_cast<std::int64_t>(feed.apps.size());
    if (count < 1 || count > limit) return std::unexpected(MoreAppsError::countError(count));
    std::set<std::string> seen;
    for (const MoreAppsEntry& entry : feed.apps)
        if (auto problem = entryProblem(entry, seen)) return std::unexpected(MoreAppsError::invalidError(*problem));
    return {};
}

std::expected<MoreAppsFeed, MoreAppsError> decode(std::string_view bytes, int maxApps)
{
    if (bytes.size() > maxBytes) return std::unexpected(MoreAppsError::tooLarge());
    if (!nestingWithin(bytes, 16)) return std::unexpected(MoreAppsError::notJSON());
    MoreAppsFeed feed;
    try {
        const json document = json::parse(bytes);
        if (!document.is_object()) throw ShapeError{};
        const auto schemaValue = document.find("schema");
        if (schemaValue == document.end() || !schemaValue->is_number_integer()) throw ShapeError{};
        if (schemaValue->is_number_unsigned() && schemaValue->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw ShapeError{};
        feed.schema = schemaValue->get<std::int64_t>();
        const auto apps = document.find("apps");
        if (apps == document.end() || !apps->is_array()) throw ShapeError{};
        for (const json& entry : *apps) feed.apps.push_back(entryFrom(entry));
    } catch (const ShapeError&) {
        return std::unexpected(MoreAppsError::notJSON());
    } catch (const json::exception&) {
        return std::unexpected(MoreAppsError::notJSON());
    }
    if (auto valid = validate(feed, maxApps); !valid) return std::unexpected(valid.error());
    return feed;
}

} // namespace MoreAppsValidator

} // namespace qm::moreapps
