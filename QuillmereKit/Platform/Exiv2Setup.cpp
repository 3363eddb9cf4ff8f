#include "QuillmereKit/Platform/Exiv2Setup.h"

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <mutex>
#include <set>

namespace qm {

namespace {

// The one lock of all Exiv2 use (see Exiv2Setup.h).
std::recursive_mutex& xmpToolkitMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void lockXmpToolkit(void* data, bool lock)
{
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

void discardExiv2Message(int, const char*) {}

} // namespace

std::unique_lock<std::recursive_mutex> lockExiv2()
{
    prepareExiv2();
    return std::unique_lock<std::recursive_mutex>(xmpToolkitMutex());
}

void prepareExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::recursive_mutex> lock(xmpToolkitMutex());
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(discardExiv2Message);
        Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpToolkitMutex());
        // Canon CR3 files are ISO base-media files; Exiv2 reads their EXIF only when asked to.
        Exiv2::enableBMFF(true);
    });
}

namespace {

// The custom namespaces that Exiv2 knows now (URI -> prefix); the built-in
// ones are not in its registry and never change.
std::map<std::string, std::string> registeredXmpNamespaces()
{
    std::map<std::string, std::string> namespaces;
    for (const auto& [uri, info] : Exiv2::XmpProperties::nsRegistry_)
        namespaces.emplace(uri, info.prefix_ ? info.prefix_ : "");
    return namespaces;
}

// Whether a prefix means a namespace without the custom registrations: one
// of Exiv2's built-in prefixes, or one that XML and the XMP toolkit keep for
// their own namespaces.
bool isKnownPrefix(const std::string& prefix)
{
    static const std::set<std::string> reserved = {"xml", "xmlns", "rdf", "x", "iX"};
    if (reserved.count(prefix)) return true;
    try {
        (void)Exiv2::XmpProperties::ns(prefix);
        return true;
    } catch (...) {
        return false;
    }
}

// Whether a namespace URI can be written into an XML attribute as it is: the
// XMP toolkit writes namespace URIs without escaping them.
bool isWritableNamespace(const std::string& uri)
{
    if (uri.empty() || uri.size() > 1024) return false;
    return std::none_of(uri.begin(), uri.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || c == '"' || c == '<' || c == '>' || c == '&';
    });
}

// The XMP toolkit inside Exiv2 keeps a namespace map of its own, which a
// parsed packet changes too: a packet that declares a known namespace under
// another known prefix (xmlns:exif for the TIFF namespace) leaves the
// toolkit writing the properties of one namespace under the other's prefix,
// in every packet written afterwards. Registering every namespace again with
// the prefix that Exiv2 gives it puts the two maps back in line.
// True when it went through.
bool syncXmpToolkitNamespaces()
{
    try {
        for (const auto& [uri, prefix] : registeredXmpNamespaces()) Exiv2::XmpProperties::registerNs(uri, prefix);
        // Registers the built-in namespaces with the toolkit as a side effect.
        Exiv2::Dictionary all;
        Exiv2::XmpProperties::registeredNamespaces(all);
        return true;
    } catch (...) {
        return false;
    }
}

// Whether an XMP packet binds a namespace that Exiv2 knows to another prefix
// than Exiv2's own for it; a default namespace (xmlns="...") counts under the
// prefix "_dflt_" that the toolkit gives it. A packet that cannot be
// scanned as plain text (wide characters, a reference inside a namespace URI)
// counts as one that does.
bool rebindsKnownNamespace(std::string_view packet)
{
    if (packet.find('\0') != std::string_view::npos) return true;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const std::size_t n = packet.size();
    for (std::size_t at = packet.find("xmlns"); at != std::string_view::npos; at = packet.find("xmlns", at + 5)) {
        std::size_t i = at + 5;
        std::string prefix = "_dflt_";
        if (i < n && packet[i] == ':') {
            const std::size_t start = ++i;
            while (i < n && !isSpace(packet[i]) && packet[i] != '=') ++i;
            prefix = std::string(packet.substr(start, i - start));
        }
        while (i < n && isSpace(packet[i])) ++i;
        if (i >= n || packet[i] != '=') continue;  // not a declaration
        ++i;
        while (i < n && isSpace(packet[i])) ++i;
        if (i >= n || (packet[i] != '"' && packet[i] != '\'')) continue;
        const std::size_t end = packet.find(packet[i], i + 1);
        if (end == std::string_view::npos) return true;
        std::string uri(packet.substr(i + 1, end - i - 1));
        if (uri.empty()) continue;
        if (uri.find('&') != std::string::npos) return true;
        // The toolkit reads the early Dublin Core URI as the standard one.
        if (uri == "http://purl.org/dc/1.1/") uri = "http://purl.org/dc/elements/1.1/";
        try {
            const std::string own = Exiv2::XmpProperties::prefix(uri);
            if (!own.empty() && own != prefix) return true;
        } catch (...) {
            return true;
        }
    }
    return false;
}

} // namespace

bool xmpPacketWithinLimits(std::string_view packet)
{
    constexpr std::size_t kMaxProperties = 20000;
    constexpr std::size_t kMaxItems = 100000;
    std::size_t properties = 0;
    std::size_t items = 0;
    const std::size_t n = packet.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (packet[i] != '<' || i + 1 >= n) continue;
        const char next = packet[i + 1];
        if (next == '/' || next == '?' || next == '!') continue;
        // A start tag: its name, then its attributes up to the closing '>'.
        std::size_t end = i + 1;
        while (end < n && packet[end] != '>' && packet[end] != '/' && packet[end] != ' ' && packet[end] != '\t'
               && packet[end] != '\n' && packet[end] != '\r')
            ++end;
        if (packet.substr(i + 1, end - i - 1) == "rdf:li") ++items;
        else ++properties;
        char quote = 0;
        for (; end < n && (quote || packet[end] != '>'); ++end) {
            const char c = packet[end];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                ++properties;
            }
        }
        if (properties > kMaxProperties || items > kMaxItems) return false;
        i = end;
    }
    return true;
}

XmpNamespaceGuard::XmpNamespaceGuard() : before_(registeredXmpNamespaces()) {}

XmpNamespaceGuard::~XmpNamespaceGuard()
{
    if (!restored_) (void)restore();
}

void XmpNamespaceGuard::parsed(std::string_view packet)
{
    if (bindings_ == Bindings::rebinding) return;
    bindings_ = rebindsKnownNamespace(packet) ? Bindings::rebinding : Bindings::standard;
}

bool XmpNamespaceGuard::restore()
{
    restored_ = true;
    // Set once the toolkit's namespace map has been put in line with Exiv2's
    // (every built-in namespace registered with it under its own prefix).
    // From then on, XMP whose declarations bind every namespace that Exiv2
    // knows to Exiv2's prefix for it can only add namespaces to the toolkit's
    // map. So when Exiv2's registry is as it was and the packets parsed were
    // of that kind, there is nothing to take back or line up, and the costly
    // resync of the toolkit's map is skipped. A declaration of a known
    // namespace under another prefix ("xap" for the XMP basic namespace)
    // makes the toolkit write that namespace under it from then on: then, as
    // after parsing the guard was not told about, the map is lined up.
    static std::atomic<bool> toolkitInLine{false};
    bool changed = false;
    try {
        const auto after = registeredXmpNamespaces();
        if (after == before_ && toolkitInLine.load() && bindings_ == Bindings::standard) return false;
        std::set<std::string> rebound;  // custom prefixes that now name a new namespace
        for (const auto& [uri, prefix] : after) {
            if (before_.count(uri)) continue;
            // A new namespace: keep it only under a prefix that is not one of
            // the standard ones and with a URI that can be written back. A
            // custom prefix means the namespace that it was last read with,
            // as files of different tools use the same short prefixes.
            Exiv2::XmpProperties::unregisterNs(uri);
            if (isKnownPrefix(prefix) || !isWritableNamespace(uri)) {
                changed = true;
                continue;
            }
            Exiv2::XmpProperties::registerNs(uri, prefix);
            rebound.insert(prefix);
        }
        // Namespaces whose registration was lost, or moved to another prefix,
        // get their own prefix back unless a new namespace took it.
        const auto now = registeredXmpNamespaces();
        for (const auto& [uri, prefix] : before_) {
            const auto it = now.find(uri);
            if (it != now.end() && it->second == prefix) continue;
            if (rebound.count(prefix)) continue;
            Exiv2::XmpProperties::registerNs(uri, prefix);
            changed = true;
        }
    } catch (...) {
        changed = true;
    }
    toolkitInLine.store(syncXmpToolkitNamespaces());
    return changed;
}

} // namespace qm
