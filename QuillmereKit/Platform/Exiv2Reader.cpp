#include "QuillmereKit/Platform/Exiv2Reader.h"

#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/TextEncoding.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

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

namespace exiv2 {

namespace {

// The value's bytes as stored (for IPTC dates and times the IPTC form, for
// example "20030714" and "182205+0200"), up to the first NUL.
std::string storedText(const Exiv2::Value& value)
{
    const long size = value.size();
    if (size <= 0) return {};
    std::vector<Exiv2::byte> buffer(static_cast<std::size_t>(size));
    value.copy(buffer.data(), Exiv2::bigEndian);
    std::string text(buffer.begin(), buffer.end());
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return utf8OrLatin1(std::move(text));
}

bool isTextType(Exiv2::TypeId type)
{
    return type == Exiv2::asciiString || type == Exiv2::undefined || type == Exiv2::unsignedByte
        || type == Exiv2::string || type == Exiv2::date || type == Exiv2::time;
}

struct ExifField {
    const char* key;        // Exiv2 key
    std::uint16_t tag;      // the tag number, for keys that Exiv2 may not name
    const char* group;
    PropertyDictionary dictionary;
    const char* property;
};

const ExifField kExifFields[] = {
    {"Exif.Photo.DateTimeOriginal", 0x9003, "Photo", PropertyDictionary::exif, "DateTimeOriginal"},
    {"Exif.Photo.DateTimeDigitized", 0x9004, "Photo", PropertyDictionary::exif, "DateTimeDigitized"},
    {"Exif.Photo.OffsetTime", 0x9010, "Photo", PropertyDictionary::exif, "OffsetTime"},
    {"Exif.Photo.OffsetTimeOriginal", 0x9011, "Photo", PropertyDictionary::exif, "OffsetTimeOriginal"},
    {"Exif.Photo.OffsetTimeDigitized", 0x9012, "Photo", PropertyDictionary::exif, "OffsetTimeDigitized"},
    {"Exif.Photo.ExifVersion", 0x9000, "Photo", PropertyDictionary::exif, "ExifVersion"},
    {"Exif.Photo.SubSecTime", 0x9290, "Photo", PropertyDictionary::exif, "SubSecTime"},
    {"Exif.Photo.SubSecTimeOriginal", 0x9291, "Photo", PropertyDictionary::exif, "SubSecTimeOriginal"},
    {"Exif.Photo.SubSecTimeDigitized", 0x9292, "Photo", PropertyDictionary::exif, "SubSecTimeDigitized"},
    {"Exif.Image.DateTime", 0x0132, "Image", PropertyDictionary::tiff, "DateTime"},
    {"Exif.Image.ImageDescription", 0x010e, "Image", PropertyDictionary::tiff, "ImageDescription"},
    {"Exif.Image.Make", 0x010f, "Image", PropertyDictionary::tiff, "Make"},
    {"Exif.Image.Model", 0x0110, "Image", PropertyDictionary::tiff, "Model"},
    {"Exif.Image.Software", 0x0131, "Image", PropertyDictionary::tiff, "Software"},
};

void addExifProperties(const Exiv2::ExifData& exif, ImageProperties& properties)
{
    for (const ExifField& field : kExifFields) {
        Exiv2::ExifData::const_iterator it = exif.end();
        try {
            it = exif.findKey(Exiv2::ExifKey(field.key));
        } catch (...) {
            try {
                it = exif.findKey(Exiv2::ExifKey(field.tag, field.group));
            } catch (...) {
            }
        }
        if (it == exif.end() || !isTextType(it->typeId())) continue;
        properties.set(field.dictionary, field.property, storedText(it->value()));
    }
}

struct IptcField {
    const char* key;
    const char* property;
};

const IptcField kIptcFields[] = {
    {"Iptc.Application2.DateCreated", "DateCreated"},
    {"Iptc.Application2.TimeCreated", "TimeCreated"},
    {"Iptc.Application2.DigitizationDate", "DigitalCreationDate"},
    {"Iptc.Application2.DigitizationTime", "DigitalCreationTime"},
    {"Iptc.Application2.Caption", "Caption/Abstract"},
};

void addIptcProperties(const Exiv2::IptcData& iptc, ImageProperties& properties)
{
    for (const IptcField& field : kIptcFields) {
        try {
            auto it = iptc.findKey(Exiv2::IptcKey(field.key));
            if (it != iptc.end()) properties.set(PropertyDictionary::iptc, field.property, storedText(it->value()));
        } catch (...) {
        }
    }
    std::vector<std::string> keywords;
    for (const auto& datum : iptc) {
        if (datum.key() == "Iptc.Application2.Keywords") keywords.push_back(storedText(datum.value()));
    }
    if (!keywords.empty()) properties.set(PropertyDictionary::iptc, "Keywords", std::move(keywords));
}

// The IPTC block that Exiv2 read the IPTC properties of a TIFF structure
// from: the IPTC-NAA tag of IFD0, else the IPTC resources of its Photoshop
// resource block. Empty when it has neither.
std::vector<std::uint8_t> tiffIptcBlock(const Exiv2::Image& image)
{
    const Exiv2::ExifData& exif = image.exifData();
    for (const char* key : {"Exif.Image.IPTCNAA", "Exif.Image.ImageResources"}) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it == exif.end() || it->size() <= 0) continue;
        // The tag's bytes as they lie in the file (an IPTC-NAA tag is often
        // typed as 32-bit numbers, which Exiv2 would otherwise reorder).
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(it->size()));
        it->copy(bytes.data(), image.byteOrder());
        if (std::string_view(key) == "Exif.Image.IPTCNAA") return bytes;
        return photoshopIptcBlock(bytes);
    }
    return {};
}

// The XMP packet of a TIFF structure (tag 700 of IFD0, where TIFF files and
// TIFF-based camera RAW files keep it), read through `read(offset, size,
// out)`; nothing when there is none or the structure cannot be followed
// (Exiv2 then judges the file itself). Packets above 64 MB are given as an
// empty text that stands for "too large".
template <class Read>
std::optional<std::string> tiffXmpPacket(Read&& read)
{
    std::uint8_t header[8];
    if (!read(0, 8, header)) return std::nullopt;
    const bool little = header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0;
    const bool big = header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42;
    if (!little && !big) return std::nullopt;
    auto number = [&](const std::uint8_t* p, int size) {
        std::uint32_t value = 0;
        for (int k = 0; k < size; ++k) value |= std::uint32_t(p[little ? k : size - 1 - k]) << (8 * k);
        return value;
    };
    const std::uint32_t ifd = number(header + 4, 4);
    std::uint8_t countBytes[2];
    if (!read(ifd, 2, countBytes)) return std::nullopt;
    const std::uint32_t entries = number(countBytes, 2);
    std::vector<std::uint8_t> table(std::size_t(entries) * 12);
    if (!read(std::uint64_t(ifd) + 2, table.size(), table.data())) return std::nullopt;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint8_t* entry = table.data() + std::size_t(e) * 12;
        if (number(entry, 2) != 700) continue;
        const std::uint32_t type = number(entry + 2, 2);
        if (type != 1 && type != 7) return std::nullopt;  // BYTE or UNDEFINED
        const std::uint32_t size = number(entry + 4, 4);
        if (size > (64u << 20)) return std::string();
        std::string packet(size, '\0');
        if (size <= 4) {
            std::copy(entry + 8, entry + 8 + size, packet.begin());
        } else if (!read(number(entry + 8, 4), size, reinterpret_cast<std::uint8_t*>(packet.data()))) {
            return std::nullopt;
        }
        return packet;
    }
    return std::nullopt;
}

// Refuses a TIFF structure whose XMP packet is beyond what the XMP toolkit
// parses in reasonable time, before Exiv2 parses it.
template <class Read>
std::optional<std::string> refuseIntractableXmp(Read&& read)
{
    const auto packet = tiffXmpPacket(read);
    if (packet && (packet->empty() || !xmpPacketWithinLimits(*packet)))
        return std::string("the XMP packet is too large to be read");
    return std::nullopt;
}

std::expected<ContainerContents, std::string> readImage(Exiv2::Image::AutoPtr image, XmpNamespaceGuard& namespaces)
{
    if (!image.get()) return std::unexpected(std::string("unknown image format"));
    image->readMetadata();
    namespaces.parsed(image->xmpPacket());
    ContainerContents contents;
    contents.properties.pixelWidth = std::max(0, image->pixelWidth());
    contents.properties.pixelHeight = std::max(0, image->pixelHeight());
    addExifProperties(image->exifData(), contents.properties);
    addIptcProperties(image->iptcData(), contents.properties);
    if (auto iptc = contents.properties.dictionaries.find(PropertyDictionary::iptc);
        iptc != contents.properties.dictionaries.end())
        keepZonelessIptcTimes(tiffIptcBlock(*image), iptc->second);
    if (!image->xmpPacket().empty()) contents.xmpPacket = image->xmpPacket();
    return contents;
}

std::string shortReason(const std::exception& e)
{
    std::string text = e.what();
    if (text.size() > 160) text.resize(160);
    return text.empty() ? std::string("metadata could not be read") : text;
}

} // namespace

std::expected<ContainerContents, std::string> readContainer(const std::filesystem::path& path)
{
    {
        std::ifstream in(path, std::ios::binary);
        auto read = [&](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
            in.clear();
            in.seekg(std::streamoff(offset));
            in.read(reinterpret_cast<char*>(out), std::streamsize(size));
            return in.good() && std::size_t(in.gcount()) == size;
        };
        if (auto refused = refuseIntractableXmp(read)) return std::unexpected(*refused);
    }
    auto lock = lockExiv2();
    XmpNamespaceGuard namespaces;  // the file's XMP is read again, and judged, by XmpMetadata
    try {
        return readImage(Exiv2::ImageFactory::open(path.string()), namespaces);
    } catch (const std::exception& e) {
        return std::unexpected(shortReason(e));
    } catch (...) {
        return std::unexpected(std::string("metadata could not be read"));
    }
}

std::expected<ContainerContents, std::string> readContainer(std::span<const std::uint8_t> bytes)
{
    auto lock = lockExiv2();
    if (bytes.empty()) return std::unexpected(std::string("empty file"));
    if (bytes.size() > std::size_t(std::numeric_limits<long>::max()))
        return std::unexpected(std::string("file too large"));
    auto read = [&](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        std::copy_n(bytes.data() + offset, size, out);
        return true;
    };
    if (auto refused = refuseIntractableXmp(read)) return std::unexpected(*refused);
    XmpNamespaceGuard namespaces;  // the file's XMP is read again, and judged, by XmpMetadata
    try {
        return readImage(Exiv2::ImageFactory::open(bytes.data(), long(bytes.size())), namespaces);
    } catch (const std::exception& e) {
        return std::unexpected(shortReason(e));
    } catch (...) {
        return std::unexpected(std::string("metadata could not be read"));
    }
}

std::vector<std::uint8_t> joinedPhotoshopResources(const std::vector<std::vector<std::uint8_t>>& segments,
                                                   std::size_t* used)
{
    auto lock = lockExiv2();
    std::vector<std::uint8_t> resources;
    std::size_t count = 0;
    for (const auto& segment : segments) {
        resources.insert(resources.end(), segment.begin(), segment.end());
        ++count;
        if (!resources.empty() && resources.size() <= std::size_t(std::numeric_limits<long>::max())
            && Exiv2::Photoshop::valid(resources.data(), long(resources.size())))
            break;
    }
    if (used) *used = count;
    return resources;
}

std::vector<std::uint8_t> photoshopIptcBlock(std::span<const std::uint8_t> resources)
{
    auto lock = lockExiv2();
    std::vector<std::uint8_t> iptcBlock;
    if (resources.empty() || resources.size() > std::size_t(std::numeric_limits<long>::max())) return iptcBlock;
    try {
        const Exiv2::byte* at = resources.data();
        const Exiv2::byte* end = at + resources.size();
        const Exiv2::byte* record = nullptr;
        std::uint32_t sizeHeader = 0;
        std::uint32_t sizeData = 0;
        while (at < end
               && Exiv2::Photoshop::locateIptcIrb(at, long(end - at), &record, &sizeHeader, &sizeData) == 0) {
            if (sizeData > std::size_t(end - record) - sizeHeader) break;
            iptcBlock.insert(iptcBlock.end(), record + sizeHeader, record + sizeHeader + sizeData);
            at = record + sizeHeader + sizeData + (sizeData & 1);
        }
    } catch (...) {
    }
    return iptcBlock;
}

void keepZonelessIptcTimes(std::span<const std::uint8_t> iptcBlock, PropertyMap& iptc)
{
    // The datasets as Exiv2's IPTC parser walks them: a 0x1C marker, the
    // record and dataset numbers, a two-byte size (or, with its top bit set,
    // the length of a longer size that follows), the data. Bytes before a
    // marker are passed over.
    const std::pair<std::uint8_t, const char*> times[] = {{60, "TimeCreated"}, {63, "DigitalCreationTime"}};
    std::set<std::string> seen;
    const std::size_t n = iptcBlock.size();
    std::size_t at = 0;
    while (n - at >= 6) {
        if (iptcBlock[at++] != 0x1C) continue;
        const std::uint8_t record = iptcBlock[at];
        const std::uint8_t dataset = iptcBlock[at + 1];
        std::size_t size = (std::size_t(iptcBlock[at + 2]) << 8) | iptcBlock[at + 3];
        at += 4;
        if (size & 0x8000) {
            const std::size_t sizeOfSize = size & 0x7FFF;
            if (sizeOfSize > 4 || sizeOfSize > n - std::min(n, at)) return;
            size = 0;
            for (std::size_t k = 0; k < sizeOfSize; ++k) size = (size << 8) | iptcBlock[at + k];
            at += sizeOfSize;
        }
        if (at > n || size > n - at) return;
        for (const auto& [number, key] : times) {
            if (record != 2 || dataset != number || !seen.insert(key).second) continue;
            const std::string stored(reinterpret_cast<const char*>(iptcBlock.data() + at), size);
            const bool zoneless = size == 6 && std::all_of(stored.begin(), stored.end(), [](char c) {
                return c >= '0' && c <= '9';
            });
            const auto property = iptc.find(key);
            if (zoneless && property != iptc.end() && property->second == PropertyValue(stored + "+0000"))
                property->second = stored;
        }
        at += size;
    }
}

void addPhotoshopIptc(const std::vector<std::vector<std::uint8_t>>& segments, ImageProperties& properties)
{
    auto lock = lockExiv2();
    try {
        const std::vector<std::uint8_t> iptcBlock = photoshopIptcBlock(joinedPhotoshopResources(segments));
        if (iptcBlock.empty()) return;
        Exiv2::IptcData iptc;
        if (Exiv2::IptcParser::decode(iptc, iptcBlock.data(), std::uint32_t(iptcBlock.size())) != 0) return;
        addIptcProperties(iptc, properties);
        if (auto read = properties.dictionaries.find(PropertyDictionary::iptc); read != properties.dictionaries.end())
            keepZonelessIptcTimes(iptcBlock, read->second);
    } catch (...) {
    }
}

} // namespace exiv2
} // namespace qm
