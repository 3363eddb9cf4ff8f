#pragma once
// A strict splitter of a URI into its RFC 3986 components. It refuses what
// RFC 3986 does not allow instead of repairing it, so that it can judge
// outside links (a browser-style URL parser quietly fixes bad input).

#include <optional>
#include <string>
#include <string_view>

namespace qm::moreapps {

struct UriParts {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The components of an absolute URI, or nothing when the text is not one.
    static std::optional<UriParts> parse(std::string_view text);
    // The text the components form.
    std::string text() const;
};

} // namespace qm::moreapps
