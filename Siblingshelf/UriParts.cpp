/*
 * Splits a URI by cutting at its delimiters: the scheme ends at the first ":", then the fragment
 * and the query come off the end, an authority is taken after "//", and the rest is the path. Each
 * piece is checked against its own character set, and the first failure ends the parse with
 * nothing. `text` joins the stored pieces without checking or escaping them, so percent escapes
 * stay as they were written.
 */
#include "Siblingshelf/UriParts.h"

#include <cctype>

namespace qm::moreapps {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c)
{
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Every character is allowed by `allowed` or starts a "%XX" escape.
template <class Allowed>
bool onlyOf(std::string_view text, Allowed allowed)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two characters after the "%": in "%4", i is 0 and i + 2 equals the
            // size, so the text is refused before anything past its end is read.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

bool validHost(std::string_view host)
{
    if (!host.empty() && host.front() == '[') {
        // Something must stand between the brackets, so "[]" with its 2 characters is refused,
        // while "[::1]" passes.
        if (host.size() < 3 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!(isHex(c) || c == ':' || c == '.')) return false;
        return true;
    }
    return onlyOf(host, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

} // namespace

std::optional<UriParts> UriParts::parse(std::string_view text)
{
    UriParts parts;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!isAlpha(scheme.front())) return std::nullopt;
    for (char c : scheme)
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    parts.scheme = std::string(scheme);
    std::string_view rest = text.substr(colon + 1);

    // The fragment comes off before the query because it may hold a "?" itself: in "a:b#c?d" the
    // "?d" belongs to the fragment.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!onlyOf(fragment, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) return std::nullopt;
        parts.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!onlyOf(query, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) return std::nullopt;
        // A query that is present but empty is stored as "", not left unset, so `text` writes the
        // "?" of "a:b?" again.
        parts.query = std::string(query);
        rest = rest.substr(0, question);
    }

    std::string_view path = rest;
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" ends the user information. An earlier one then fails the character check,
        // so "//a@b@c" is refused.
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userinfo = authority.substr(0, at);
            if (!onlyOf(userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
                return std::nullopt;
            // Only the first ":" separates the two: "u:p:q" gives the user "u" and the password
            // "p:q".
            const std::size_t split = userinfo.find(':');
            parts.user = std::string(userinfo.substr(0, split));
            if (split != std::string_view::npos) parts.password = std::string(userinfo.substr(split + 1));
            authority = authority.substr(at + 1);
        }
        // A port follows the last ":" that lies after an IP literal's "]".
        const std::size_t bracket = authority.rfind(']');
        const std::size_t portColon = authority.rfind(':');
        // In "[::1]:80" the last colon lies behind the bracket, so 80 is the port; in "[::1]" it
        // lies before it and stays part of the host.
        if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
            const std::string_view port = authority.substr(portColon + 1);
            for (char c : port)
                if (!isDigit(c)) return std::nullopt;
            parts.port = std::string(port);
            authority = authority.substr(0, portColon);
        }
        if (!validHost(authority)) return std::nullopt;
        if (!authority.empty()) parts.host = std::string(authority);
    } else if (path.starts_with("//")) {
        return std::nullopt;
    }
    if (!onlyOf(path, [](char c) { return isPchar(c) || c == '/'; })) return std::nullopt;
    parts.path = std::string(path);
    return parts;
}

std::string UriParts::text() const
{
    std::string out = scheme + ":";
    // One of the three is enough to bring back the "//". The password is not asked for, as `parse`
    // sets it only together with a user.
    if (host || user || port) {
        out += "//";
        if (user) {
            out += *user;
            if (password) out += ":" + *password;
            out += "@";
        }
        if (host) out += *host;
        if (port) out += ":" + *port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

} // namespace qm::moreapps
