#include "QuillmereKit/Platform/MetadataWriter.h"

#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/Exiv2Reader.h"
#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/TextEncoding.h"

#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>

namespace qm::MetadataWriter {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<Bytes, WriteError>;

std::unexpected<WriteError> cantWrite(std::string reason)
{
    if (reason.size() > 200) reason.resize(200);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    if (reason.empty()) return std::unexpected(WriteError::cantWrite());
    return std::unexpected(WriteError::cantWrite(std::move(reason)));
}

// The EXIF tags that property changes can name. The tag numbers stand beside
// the names because older Exiv2 releases do not name the offset tags.
struct ExifTarget {
    PropertyDictionary dictionary;
    const char* property;
    std::uint16_t tag;
    const char* group;
};

constexpr ExifTarget kExifTargets[] = {
    {PropertyDictionary::exif, "DateTimeOriginal", 0x9003, "Photo"},
    {PropertyDictionary::exif, "DateTimeDigitized", 0x9004, "Photo"},
    {PropertyDictionary::exif, "OffsetTime", 0x9010, "Photo"},
    {PropertyDictionary::exif, "OffsetTimeOriginal", 0x9011, "Photo"},
    {PropertyDictionary::exif, "OffsetTimeDigitized", 0x9012, "Photo"},
    {PropertyDictionary::exif, "ExifVersion", 0x9000, "Photo"},
    {PropertyDictionary::exif, "SubSecTime", 0x9290, "Photo"},
    {PropertyDictionary::exif, "SubSecTimeOriginal", 0x9291, "Photo"},
    {PropertyDictionary::exif, "SubSecTimeDigitized", 0x9292, "Photo"},
    {PropertyDictionary::tiff, "DateTime", 0x0132, "Image"},
    {PropertyDictionary::tiff, "ImageDescription", 0x010e, "Image"},
    {PropertyDictionary::tiff, "Make", 0x010f, "Image"},
    {PropertyDictionary::tiff, "Model", 0x0110, "Image"},
    {PropertyDictionary::tiff, "Software", 0x0131, "Image"},
};

// The IPTC datasets that property changes can name.
struct IptcTarget {
    const char* property;
    const char* key;
};

constexpr IptcTarget kIptcTargets[] = {
    {"DateCreated", "Iptc.Application2.DateCreated"},
    {"TimeCreated", "Iptc.Application2.TimeCreated"},
    {"DigitalCreationDate", "Iptc.Application2.DigitizationDate"},
    {"DigitalCreationTime", "Iptc.Application2.DigitizationTime"},
    {"Caption/Abstract", "Iptc.Application2.Caption"},
    {"Keywords", "Iptc.Application2.Keywords"},
};

constexpr const char* kIptcCharset = "Iptc.Envelope.CharacterSet";
// ISO 2022 escape sequence that declares UTF-8 text in an IPTC record.
constexpr std::string_view kIptcUtf8 = "\x1B%G";

const std::optional<PropertyValue>* findChange(const PropertyChanges& changes, PropertyDictionary dictionary,
                                               const std::string& key)
{
    auto d = changes.find(dictionary);
    if (d == changes.end()) return nullptr;
    auto c = d->second.find(key);
    return c == d->second.end() ? nullptr : &c->second;
}

// A property value as one text: a list gives its first item (or nothing).
std::string singleText(const PropertyValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    const auto& list = std::get<std::vector<std::string>>(value);
    return list.empty() ? std::string() : list.front();
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// --- EXIF ------------------------------------------------------------------

bool hasExifChanges(const PropertyChanges& changes)
{
    return std::any_of(std::begin(kExifTargets), std::end(kExifTargets), [&](const ExifTarget& target) {
        return findChange(changes, target.dictionary, target.property) != nullptr;
    });
}

void eraseAll(Exiv2::ExifData& exif, const std::string& key, Exiv2::ExifData::iterator keep)
{
    for (auto it = exif.begin(); it != exif.end();) {
        if (it != keep && it->key() == key)
            it = exif.erase(it);
        else
            ++it;
    }
}

// Sets or removes the EXIF tags that the changes name. An existing tag keeps
// its place (and so its slot in the file when the new value fits); copies of
// it are dropped so that one value remains.
void applyExif(Exiv2::ExifData& exif, const PropertyChanges& changes)
{
    for (const ExifTarget& target : kExifTargets) {
        const std::optional<PropertyValue>* change = findChange(changes, target.dictionary, target.property);
        if (!change) continue;
        const Exiv2::ExifKey key(target.tag, target.group);
        const std::string keyText = key.key();
        if (!*change) {
            eraseAll(exif, keyText, exif.end());
            continue;
        }
        // ExifVersion is four UNDEFINED bytes ("0231"); the others are ASCII.
        std::unique_ptr<Exiv2::Value> value;
        const std::string text = singleText(**change);
        if (target.tag == 0x9000) {
            value = std::make_unique<Exiv2::DataValue>(reinterpret_cast<const Exiv2::byte*>(text.data()),
                                                       long(text.size()), Exiv2::invalidByteOrder, Exiv2::undefined);
        } else {
            value = std::make_unique<Exiv2::AsciiValue>();
            value->read(text);
        }
        auto it = exif.findKey(key);
        if (it != exif.end()) {
            it->setValue(value.get());
            eraseAll(exif, keyText, it);
        } else {
            exif.add(key, value.get());
        }
    }
}

// New EXIF bytes (a TIFF structure) from old ones and the changes. The old
// structure is updated in place when every change fits; otherwise it is
// written anew. Nothing when the result holds no EXIF at all.
std::expected<std::optional<Bytes>, WriteError> changedExifBlock(const std::optional<Bytes>& old,
                                                                 const PropertyChanges& changes)
{
    // Our own editor changes the text tags without moving a byte; Exiv2
    // writes what it does not take (a block to create, an odd structure).
    if (old && !old->empty()) {
        if (auto edited = exif::editTextFields(*old, changes)) return std::move(*edited);
    }
    Exiv2::ExifData exif;
    Exiv2::ByteOrder order = Exiv2::bigEndian;
    Bytes work;
    if (old && !old->empty()) {
        if (old->size() > std::numeric_limits<std::uint32_t>::max()) return cantWrite("the EXIF block is too large");
        work = *old;
        try {
            order = Exiv2::ExifParser::decode(exif, work.data(), std::uint32_t(work.size()));
        } catch (const std::exception& e) {
            return cantWrite(std::string("the EXIF block could not be read: ") + e.what());
        }
        if (order == Exiv2::invalidByteOrder) return cantWrite("the EXIF block could not be read");
    }
    applyExif(exif, changes);
    if (exif.empty()) return std::optional<Bytes>();
    try {
        Exiv2::Blob blob;
        const Exiv2::WriteMethod method =
            Exiv2::ExifParser::encode(blob, work.empty() ? nullptr : work.data(), std::uint32_t(work.size()), order, exif);
        if (method == Exiv2::wmNonIntrusive) return std::optional<Bytes>(std::move(work));
        if (blob.empty()) {
            // Once every tag that held a value is gone, only the pointers to
            // the sub-directories can be left, and Exiv2 encodes nothing: the
            // file then carries no EXIF at all (as before a batch gave it some).
            const bool onlyPointers = std::all_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& datum) {
                const std::string key = datum.key();
                return key == "Exif.Image.ExifTag" || key == "Exif.Image.GPSTag"
                    || key == "Exif.Photo.InteroperabilityTag";
            });
            if (onlyPointers) return std::optional<Bytes>();
            return cantWrite("the EXIF block could not be written");
        }
        return std::optional<Bytes>(Bytes(blob.begin(), blob.end()));
    } catch (const std::exception& e) {
        return cantWrite(std::string("the EXIF block could not be written: ") + e.what());
    }
}

// --- IPTC ------------------------------------------------------------------

void eraseAll(Exiv2::IptcData& iptc, const std::string& key)
{
    for (auto it = iptc.begin(); it != iptc.end();) {
        if (it->key() == key)
            it = iptc.erase(it);
        else
            ++it;
    }
}

// Adds one dataset from a text in its IPTC stored form ("20030714" for a
// date, "182205+0200" for a time, the text itself otherwise).
void addIptc(Exiv2::IptcData& iptc, const Exiv2::IptcKey& key, const std::string& text)
{
    Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::IptcDataSets::dataSetType(key.tag(), key.record()));
    // A time without a zone ("HHMMSS") stays without one: Exiv2's time type
    // would write it with "+0000".
    if (value->typeId() == Exiv2::time && text.size() == 6
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        Exiv2::StringValue raw(text);
        iptc.add(key, &raw);
        return;
    }
    bool read = false;
    try {
        read = value->read(reinterpret_cast<const Exiv2::byte*>(text.data()), long(text.size()), Exiv2::bigEndian) == 0;
    } catch (...) {
        read = false;
    }
    if (!read) {
        // A date or time that does not parse is kept as the text it was.
        Exiv2::StringValue raw(text);
        iptc.add(key, &raw);
        return;
    }
    iptc.add(key, value.get());
}

bool hasIptcChanges(const PropertyChanges& changes)
{
    if (findChange(changes, PropertyDictionary::iptc, std::string(kIptcCharsetProperty))) return true;
    return std::any_of(std::begin(kIptcTargets), std::end(kIptcTargets), [&](const IptcTarget& target) {
        return findChange(changes, PropertyDictionary::iptc, target.property) != nullptr;
    });
}

// --- The IPTC record's character set ----------------------------------------
//
// An IPTC record says in dataset 1:90 which character set its texts use; a
// record without one is read as Latin-1 by most programs when its bytes are
// not UTF-8. New texts arrive as UTF-8 and go into the record in its own
// encoding: a record that declares UTF-8 takes them as they are; a Latin-1
// record (no declaration, non-ASCII bytes that are not UTF-8, or a Latin-1
// declaration) takes them as Latin-1 when they can be written so, and
// otherwise is converted to UTF-8 as a whole and declared so; a record of
// ASCII (or undeclared UTF-8) texts gets the UTF-8 declaration with its first
// text that is not ASCII. A restore names the declaration the record had
// ("CodedCharacterSet", absent for none): the whole record is then put back
// into that encoding.

// ESC - A and ESC . A designate ISO 8859-1 (Latin-1).
bool declaresLatin1(std::string_view declaration) { return declaration == "\x1B-A" || declaration == "\x1B.A"; }

enum class IptcEncoding { utf8, latin1, other };

// The text in Latin-1; nothing when a character has no Latin-1 form.
std::optional<std::string> utf8ToLatin1(std::string_view text)
{
    if (!isValidUtf8(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            out += char(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool isTextDataset(const Exiv2::Iptcdatum& datum)
{
    return datum.record() == 2 && datum.typeId() == Exiv2::string;
}

std::string rawText(const Exiv2::Iptcdatum& datum)
{
    const long size = datum.size();
    if (size <= 0) return {};
    Bytes buffer(static_cast<std::size_t>(size));
    datum.copy(buffer.data(), Exiv2::bigEndian);
    return std::string(buffer.begin(), buffer.end());
}

void setRawText(Exiv2::Iptcdatum& datum, const std::string& text)
{
    Exiv2::StringValue value(text);
    datum.setValue(&value);
}

// Sets or removes the IPTC datasets that the changes name, in the record's
// encoding (see above). Keywords are replaced as a whole list. An error text
// when the record declares a character set other than UTF-8 or Latin-1 and a
// new text is not ASCII.
std::optional<std::string> applyIptc(Exiv2::IptcData& iptc, const PropertyChanges& changes)
{
    const Exiv2::IptcKey charsetKey(kIptcCharset);
    std::optional<std::string> declared;
    if (auto it = iptc.findKey(charsetKey); it != iptc.end()) declared = rawText(*it);
    IptcEncoding now = IptcEncoding::utf8;
    if (declared) {
        now = *declared == kIptcUtf8 ? IptcEncoding::utf8
            : declaresLatin1(*declared) ? IptcEncoding::latin1 : IptcEncoding::other;
    } else {
        const bool latin1Bytes = std::any_of(iptc.begin(), iptc.end(), [](const Exiv2::Iptcdatum& datum) {
            return isTextDataset(datum) && !isValidUtf8(rawText(datum));
        });
        if (latin1Bytes) now = IptcEncoding::latin1;
    }

    // The datasets that the changes name, with their new texts (UTF-8).
    std::vector<std::pair<const IptcTarget*, std::vector<std::string>>> edits;
    bool newNonAscii = false;
    for (const IptcTarget& target : kIptcTargets) {
        const std::optional<PropertyValue>* change = findChange(changes, PropertyDictionary::iptc, target.property);
        if (!change) continue;
        std::vector<std::string> texts;
        if (*change) {
            if (const auto* list = std::get_if<std::vector<std::string>>(&**change))
                texts = *list;
            else
                texts.push_back(std::get<std::string>(**change));
            if (std::string_view(target.property) != "Keywords" && texts.size() > 1) texts.resize(1);
        }
        for (const std::string& text : texts) newNonAscii = newNonAscii || !isAscii(text);
        edits.emplace_back(&target, std::move(texts));
    }

    // The declaration and encoding the record ends with.
    std::optional<std::string> target = declared;
    IptcEncoding wanted = now;
    auto latin1Able = [&] {
        return std::all_of(edits.begin(), edits.end(), [](const auto& edit) {
            return std::all_of(edit.second.begin(), edit.second.end(),
                               [](const std::string& text) { return utf8ToLatin1(text).has_value(); });
        });
    };
    const std::optional<PropertyValue>* restored =
        findChange(changes, PropertyDictionary::iptc, std::string(kIptcCharsetProperty));
    if (restored) {
        target = *restored ? std::optional(singleText(**restored)) : std::nullopt;
        if (target && target->empty()) target.reset();
        if (!target && declared && now == IptcEncoding::utf8) {
            // The record had no declaration: its texts go back to Latin-1,
            // as readers of such records expect, when Latin-1 holds them all
            // (otherwise it stays UTF-8 and says so, losing no character).
            const bool fits = latin1Able() && std::all_of(iptc.begin(), iptc.end(), [&](const Exiv2::Iptcdatum& datum) {
                const std::string key = datum.key();
                const bool replaced = std::any_of(edits.begin(), edits.end(),
                                                  [&](const auto& edit) { return key == edit.first->key; });
                return replaced || !isTextDataset(datum) || utf8ToLatin1(rawText(datum)).has_value();
            });
            if (fits)
                wanted = IptcEncoding::latin1;
            else
                target = declared;
        } else if (!target) {
            wanted = now;
        } else {
            wanted = *target == kIptcUtf8 ? IptcEncoding::utf8
                   : declaresLatin1(*target) ? IptcEncoding::latin1 : IptcEncoding::other;
        }
    } else if (newNonAscii) {
        if (now == IptcEncoding::other) return std::string("the IPTC record uses a character set that cannot be written");
        if (now == IptcEncoding::latin1 && !latin1Able()) {
            wanted = IptcEncoding::utf8;
            target = std::string(kIptcUtf8);
        } else if (now == IptcEncoding::utf8 && !declared) {
            target = std::string(kIptcUtf8);
        }
    }
    if (wanted == IptcEncoding::other && now != IptcEncoding::other) wanted = now;

    // The old texts in the encoding wanted.
    if (wanted != now && now != IptcEncoding::other) {
        for (Exiv2::Iptcdatum& datum : iptc) {
            if (!isTextDataset(datum)) continue;
            const std::string text = rawText(datum);
            if (isAscii(text)) continue;
            if (wanted == IptcEncoding::utf8) {
                setRawText(datum, latin1ToUtf8(text));
            } else if (auto latin1 = utf8ToLatin1(text)) {
                setRawText(datum, *latin1);
            }
        }
    }

    // The new texts.
    for (const auto& [dataset, texts] : edits) {
        const Exiv2::IptcKey key(dataset->key);
        eraseAll(iptc, dataset->key);
        for (const std::string& text : texts) {
            std::string stored = text;
            if (wanted == IptcEncoding::latin1)
                if (auto latin1 = utf8ToLatin1(text)) stored = std::move(*latin1);
            addIptc(iptc, key, stored);
        }
    }

    eraseAll(iptc, kIptcCharset);
    const bool holdsAnything = std::any_of(iptc.begin(), iptc.end(), [](const Exiv2::Iptcdatum& datum) {
        return datum.record() == 2 && datum.tag() != 0;  // more than the record version
    });
    if (target && holdsAnything) {
        Exiv2::StringValue charset{*target};
        iptc.add(charsetKey, &charset);
    }
    return std::nullopt;
}

// --- The IPTC digest of Photoshop resources ----------------------------------
//
// Photoshop resource blocks may carry an MD5 digest of the IPTC block
// (resource 0x0425). Applications compare it with the IPTC block to find out
// whether another program changed the IPTC values; when the IPTC block is
// rewritten, a digest that was there is brought up to date so that the file
// does not look as if its XMP and IPTC had gone out of step.

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data)
{
    static constexpr std::uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static constexpr int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    Bytes message(data.begin(), data.end());
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    for (int i = 0; i < 8; ++i) message.push_back(std::uint8_t(bits >> (8 * i)));
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* p = &message[block + std::size_t(i) * 4];
            w[i] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
                | (std::uint32_t(p[3]) << 24);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t rotated = a + f + k[i] + w[g];
            a = d;
            d = c;
            c = b;
            b = b + ((rotated << r[i]) | (rotated >> (32 - r[i])));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::array<std::uint8_t, 16> digest{};
    for (int i = 0; i < 16; ++i) digest[std::size_t(i)] = std::uint8_t(h[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::uint32_t readBig32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// One resource of a Photoshop resource block: its id and where its data is.
struct Resource {
    std::uint16_t id = 0;
    std::size_t data = 0;
    std::size_t size = 0;
};

// The resources of a block, in order, as far as they are well formed.
std::vector<Resource> resources(std::span<const std::uint8_t> irb)
{
    std::vector<Resource> found;
    std::size_t at = 0;
    while (at + 12 <= irb.size() && std::memcmp(&irb[at], "8BIM", 4) == 0) {
        Resource resource;
        resource.id = std::uint16_t((irb[at + 4] << 8) | irb[at + 5]);
        std::size_t name = 1 + std::size_t(irb[at + 6]);
        if (name % 2) ++name;
        const std::size_t sizeAt = at + 6 + name;
        if (sizeAt + 4 > irb.size()) break;
        resource.size = readBig32(&irb[sizeAt]);
        resource.data = sizeAt + 4;
        if (resource.size > irb.size() - resource.data) break;
        found.push_back(resource);
        at = resource.data + resource.size + (resource.size % 2);
    }
    return found;
}

// Sets an existing IPTC digest of the block to the MD5 of `iptcBlock`, or of
// the block's own IPTC resource when that is not given. A block without a
// digest, or without an IPTC resource, is left as it is.
void updateIptcDigest(std::span<std::uint8_t> irb, std::optional<std::span<const std::uint8_t>> iptcBlock = std::nullopt)
{
    const std::vector<Resource> list = resources(irb);
    auto iptc = std::find_if(list.begin(), list.end(), [](const Resource& r) { return r.id == 0x0404; });
    auto digest = std::find_if(list.begin(), list.end(), [](const Resource& r) { return r.id == 0x0425; });
    if (iptc == list.end() || digest == list.end() || digest->size != 16) return;
    const auto sum = md5(iptcBlock ? *iptcBlock : std::span<const std::uint8_t>(irb.subspan(iptc->data, iptc->size)));
    std::copy(sum.begin(), sum.end(), irb.begin() + std::ptrdiff_t(digest->data));
}

using jpeg::kPhotoshopSignature;

// Brings the IPTC digest of a JPEG's Photoshop segments up to date.
void updateJpegIptcDigest(Bytes& jpeg)
{
    const auto layout = jpeg::layout(jpeg);
    if (!layout) return;
    for (const jpeg::Segment& segment : layout->segments) {
        if (segment.marker != jpeg::kApp13 || segment.payloadSize() <= kPhotoshopSignature.size()
            || std::memcmp(&jpeg[segment.payloadOffset()], kPhotoshopSignature.data(), kPhotoshopSignature.size()) != 0)
            continue;
        updateIptcDigest(std::span<std::uint8_t>(jpeg).subspan(segment.payloadOffset() + kPhotoshopSignature.size(),
                                                               segment.payloadSize() - kPhotoshopSignature.size()));
    }
}

// --- A PNG's legacy IPTC text profile ---------------------------------------
//
// PNG has no IPTC chunk of its own; some programs keep an IPTC block (raw, or
// inside Photoshop resources) in a text chunk "Raw profile type iptc" as hex
// digits. Such a block is read and rewritten with the other IPTC changes, so
// that it says what the EXIF and XMP say; a PNG without one never gets one.

constexpr std::string_view kIptcProfileKeyword = "Raw profile type iptc";

std::optional<Bytes> deflated(std::string_view text)
{
    uLongf size = compressBound(uLong(text.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

// A legacy IPTC profile found in a PNG: the chunk and the block it holds.
struct IptcProfile {
    PngChunk chunk;
    Bytes block;      // Photoshop resources or a bare IPTC block
    bool photoshop = false;
};

std::optional<IptcProfile> findIptcProfile(std::span<const std::uint8_t> png)
{
    auto found = findPngRawProfile(png, kIptcProfileKeyword);
    if (!found || found->bytes.empty()) return std::nullopt;
    IptcProfile profile{found->chunk, std::move(found->bytes), false};
    profile.photoshop = profile.block.size() >= 4 && std::memcmp(profile.block.data(), "8BIM", 4) == 0;
    return profile;
}

// The IPTC values of a profile's block; false when the block cannot be read.
bool decodeIptcProfile(const IptcProfile& profile, Exiv2::IptcData& iptc)
{
    try {
        if (profile.photoshop) {
            const Exiv2::byte* record = nullptr;
            std::uint32_t sizeHeader = 0;
            std::uint32_t sizeData = 0;
            const int found = Exiv2::Photoshop::locateIptcIrb(profile.block.data(), long(profile.block.size()), &record,
                                                              &sizeHeader, &sizeData);
            if (found < 0) return false;
            if (found > 0) return true;  // resources without an IPTC block
            return Exiv2::IptcParser::decode(iptc, record + sizeHeader, sizeData) == 0;
        }
        return Exiv2::IptcParser::decode(iptc, profile.block.data(), std::uint32_t(profile.block.size())) == 0;
    } catch (...) {
        return false;
    }
}

// The PNG with its legacy IPTC profile (if any) rewritten with the changes.
Result rewriteIptcProfile(Bytes png, const PropertyChanges& changes)
{
    std::optional<IptcProfile> profile = findIptcProfile(png);
    if (!profile) return png;
    Exiv2::IptcData iptc;
    if (!decodeIptcProfile(*profile, iptc)) return cantWrite("the PNG file\u2019s IPTC profile could not be read");
    if (auto refused = applyIptc(iptc, changes)) return cantWrite(*refused);
    Bytes block;
    try {
        if (profile->photoshop) {
            Exiv2::DataBuf rebuilt =
                Exiv2::Photoshop::setIptcIrb(profile->block.data(), long(profile->block.size()), iptc);
            block.assign(rebuilt.pData_, rebuilt.pData_ + rebuilt.size_);
            updateIptcDigest(block);
        } else if (!iptc.empty()) {
            Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(iptc);
            block.assign(encoded.pData_, encoded.pData_ + encoded.size_);
        }
    } catch (const std::exception& e) {
        return cantWrite(std::string("the PNG file\u2019s IPTC profile could not be written: ") + e.what());
    }
    Bytes replacement;
    if (!block.empty()) {
        auto packed = deflated(encodePngRawProfile("iptc", block));
        if (!packed) return cantWrite("the PNG file\u2019s IPTC profile could not be compressed");
        // The keyword, its NUL, the compression method (0: deflate), the text.
        Bytes data(kIptcProfileKeyword.size() + 2 + packed->size(), 0);
        std::copy(kIptcProfileKeyword.begin(), kIptcProfileKeyword.end(), data.begin());
        std::copy(packed->begin(), packed->end(), data.begin() + std::ptrdiff_t(kIptcProfileKeyword.size() + 2));
        replacement = makePngChunk("zTXt", data);
    }
    Bytes out(png.begin(), png.begin() + std::ptrdiff_t(profile->chunk.offset));
    out.insert(out.end(), replacement.begin(), replacement.end());
    out.insert(out.end(), png.begin() + std::ptrdiff_t(profile->chunk.offset + profile->chunk.size()), png.end());
    return out;
}

// Text of an IPTC value as stored ("20040704", "123000+0200"), up to the
// first NUL, as UTF-8 (text that is not UTF-8 is read as Latin-1).
std::string storedIptcText(const Exiv2::Value& value)
{
    const long size = value.size();
    if (size <= 0) return {};
    Bytes buffer(static_cast<std::size_t>(size));
    value.copy(buffer.data(), Exiv2::bigEndian);
    std::string text(buffer.begin(), buffer.end());
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return utf8OrLatin1(std::move(text));
}

// --- Containers ------------------------------------------------------------

Bytes readAll(Exiv2::BasicIo& io)
{
    if (io.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, io.path(), "open");
    const long size = io.size();
    Bytes bytes(size > 0 ? std::size_t(size) : 0);
    io.seek(0, Exiv2::BasicIo::beg);
    const long read = bytes.empty() ? 0 : io.read(bytes.data(), size);
    io.close();
    if (read != size) throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
    return bytes;
}

// JPEG streams that our segment writer does not take apart: Exiv2 edits
// the container in memory.
Result writeWithExiv2(std::span<const std::uint8_t> original, int expected, const XmpMetadata* xmp,
                      const PropertyChanges& changes)
{
    if (original.size() > std::size_t(std::numeric_limits<long>::max())) return cantWrite("the file is too large");
    std::string packet;
    if (xmp) {
        packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
    }
    // Reading the file parses its XMP; that must not change the XMP prefixes.
    XmpNamespaceGuard namespaces;
    try {
        // Exiv2 edits a TIFF structure in place when the new values fit, in
        // the buffer it was opened on: it gets a copy of its own, so that the
        // caller's bytes stay as they are.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo);
        if (io->write(original.data(), long(original.size())) != long(original.size()))
            return cantWrite("the file could not be copied into memory");
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (!image.get() || image->imageType() != expected) return cantWrite("the file is not of its expected type");
        image->readMetadata();
        namespaces.parsed(image->xmpPacket());

        Exiv2::ExifData exif = image->exifData();
        applyExif(exif, changes);
        image->setExifData(exif);

        const bool iptcChanged = hasIptcChanges(changes);
        if (iptcChanged) {
            Exiv2::IptcData iptc = image->iptcData();
            if (auto refused = applyIptc(iptc, changes)) return cantWrite(*refused);
            image->setIptcData(iptc);
        }

        if (xmp) {
            image->setXmpPacket(packet);
            image->writeXmpFromPacket(true);
        } else {
            image->writeXmpFromPacket(true);  // the packet as read
        }

        image->writeMetadata();
        Bytes written = readAll(image->io());
        if (iptcChanged && expected == Exiv2::ImageType::jpeg) updateJpegIptcDigest(written);
        return written;
    } catch (const std::exception& e) {
        return cantWrite(e.what());
    } catch (...) {
        return cantWrite("the metadata library failed");
    }
}

// --- JPEG ------------------------------------------------------------------

// A marker segment: 0xFF, the marker, the length, the signature and the data.
Bytes makeSegment(std::uint8_t marker, std::string_view signature, std::span<const std::uint8_t> data)
{
    const std::size_t length = 2 + signature.size() + data.size();
    Bytes segment(4 + signature.size() + data.size());
    segment[0] = 0xFF;
    segment[1] = marker;
    segment[2] = std::uint8_t(length >> 8);
    segment[3] = std::uint8_t(length);
    std::copy(signature.begin(), signature.end(), segment.begin() + 4);
    std::copy(data.begin(), data.end(), segment.begin() + 4 + std::ptrdiff_t(signature.size()));
    return segment;
}

bool payloadStartsWith(std::span<const std::uint8_t> bytes, const jpeg::Segment& segment, std::string_view signature)
{
    return segment.payloadSize() >= signature.size()
        && std::memcmp(bytes.data() + segment.payloadOffset(), signature.data(), signature.size()) == 0;
}

// The Photoshop resources of a JPEG's segments with the IPTC changes made:
// the segments joined until they make a whole block, its IPTC block decoded,
// changed and put back with its digest. `used` tells how many of the
// segments went into the block. Nothing when the result holds no resource.
std::expected<std::optional<Bytes>, WriteError> changedPhotoshopResources(const std::vector<Bytes>& segments,
                                                                          const PropertyChanges& changes,
                                                                          std::size_t& used)
{
    const Bytes resources = exiv2::joinedPhotoshopResources(segments, &used);
    Exiv2::IptcData iptc;
    const Bytes iptcBlock = exiv2::photoshopIptcBlock(resources);
    if (!iptcBlock.empty() && Exiv2::IptcParser::decode(iptc, iptcBlock.data(), std::uint32_t(iptcBlock.size())) != 0)
        return cantWrite("the IPTC block could not be read");
    if (auto refused = applyIptc(iptc, changes)) return cantWrite(*refused);
    Exiv2::DataBuf rebuilt = Exiv2::Photoshop::setIptcIrb(resources.empty() ? nullptr : resources.data(),
                                                          long(resources.size()), iptc);
    if (rebuilt.size_ <= 0) return std::optional<Bytes>();
    Bytes block(rebuilt.pData_, rebuilt.pData_ + rebuilt.size_);
    updateIptcDigest(block);
    return std::optional<Bytes>(std::move(block));
}

// Our own JPEG writer: the metadata segments are swapped one by one and
// every other byte of the stream (tables, comments, ICC profiles, the scan)
// is copied as it is. The EXIF block keeps every tag the changes do not name
// at its old place, maker notes included. Nothing when the stream is one it
// does not take apart; the caller then lets Exiv2 write it.
std::optional<Result> writeJpegSegments(std::span<const std::uint8_t> original, const XmpMetadata* xmp,
                                        const PropertyChanges& changes, bool exifReachesOut)
{
    const auto layout = jpeg::layout(original);
    if (!layout) return std::nullopt;
    const auto& segments = layout->segments;
    auto find = [&](std::uint8_t marker, std::string_view signature) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (segments[i].marker == marker && payloadStartsWith(original, segments[i], signature)) return i;
        return std::nullopt;
    };
    const std::optional<std::size_t> exifAt = find(jpeg::kApp1, jpeg::kExifSignature);
    const std::optional<std::size_t> xmpAt = find(jpeg::kApp1, jpeg::kXmpSignature);

    // Replacements by segment index (an empty segment drops it) and new
    // segments that go in after the leading APP0 segments.
    std::map<std::size_t, Bytes> replaced;
    Bytes inserted;

    if (hasExifChanges(changes)) {
        std::optional<Bytes> block;
        if (exifAt) {
            const jpeg::Segment& segment = segments[*exifAt];
            auto edited = exif::editTextFields(
                original.subspan(segment.payloadOffset() + jpeg::kExifSignature.size(),
                                 segment.payloadSize() - jpeg::kExifSignature.size()),
                changes);
            if (!edited) return std::nullopt;
            block = std::move(*edited);
        } else {
            // A new block: a TIFF header and an empty IFD0, then the changes.
            const Bytes empty{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
            auto edited = exif::editTextFields(empty, changes);
            if (!edited) return std::nullopt;
            block = std::move(*edited);
        }
        if (block && block->size() + jpeg::kExifSignature.size() > jpeg::kMaxPayload) return std::nullopt;
        Bytes segment = block ? makeSegment(jpeg::kApp1, jpeg::kExifSignature, *block) : Bytes();
        if (exifAt)
            replaced[*exifAt] = std::move(segment);
        else
            inserted.insert(inserted.end(), segment.begin(), segment.end());
    }

    if (xmp) {
        const std::string packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
        if (packet.size() + jpeg::kXmpSignature.size() > jpeg::kMaxPayload)
            return cantWrite("the XMP metadata is too large for a JPEG file");
        Bytes segment = makeSegment(jpeg::kApp1, jpeg::kXmpSignature,
                                    std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
        if (xmpAt)
            replaced[*xmpAt] = std::move(segment);
        else
            inserted.insert(inserted.end(), segment.begin(), segment.end());
    }

    if (hasIptcChanges(changes)) {
        std::vector<std::size_t> photoshopAt;
        std::vector<Bytes> payloads;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].marker != jpeg::kApp13 || !payloadStartsWith(original, segments[i], kPhotoshopSignature))
                continue;
            photoshopAt.push_back(i);
            const std::size_t from = segments[i].payloadOffset() + kPhotoshopSignature.size();
            payloads.emplace_back(original.begin() + std::ptrdiff_t(from),
                                  original.begin() + std::ptrdiff_t(segments[i].offset + segments[i].size));
        }
        std::size_t used = 0;
        auto resources = changedPhotoshopResources(payloads, changes, used);
        if (!resources) return std::unexpected(resources.error());
        // The block in as many segments as it takes.
        Bytes written;
        if (*resources) {
            const std::size_t chunk = jpeg::kMaxPayload - kPhotoshopSignature.size();
            for (std::size_t at = 0; at < (*resources)->size(); at += chunk) {
                const std::size_t n = std::min(chunk, (*resources)->size() - at);
                Bytes segment = makeSegment(jpeg::kApp13, kPhotoshopSignature,
                                            std::span<const std::uint8_t>((*resources)->data() + at, n));
                written.insert(written.end(), segment.begin(), segment.end());
            }
        }
        if (!photoshopAt.empty()) {
            replaced[photoshopAt.front()] = std::move(written);
            for (std::size_t k = 1; k < used; ++k) replaced[photoshopAt[k]] = Bytes();
        } else {
            inserted.insert(inserted.end(), written.begin(), written.end());
        }
    }

    // The new stream: the start-of-image marker, the old segments or their
    // replacements with whatever stood between them, then the scan. New
    // segments go in right after the EXIF segment, or when there is none,
    // after the leading APP0 segments (JFIF wants to stay first, EXIF next).
    // When the EXIF block points past its segment (a maker's preview image
    // behind it), they go in before it instead: nothing may come between
    // the TIFF header and the data its pointers reach.
    std::size_t insertAfter = 0;  // index of the segment that new ones go before
    if (exifAt) {
        insertAfter = exifReachesOut ? *exifAt : *exifAt + 1;
    } else {
        while (insertAfter < segments.size() && segments[insertAfter].marker == 0xE0) ++insertAfter;
    }
    Bytes out;
    out.reserve(original.size() + inserted.size() + 4096);
    std::size_t copiedTo = 2;
    out.insert(out.end(), original.begin(), original.begin() + 2);
    for (std::size_t i = 0; i <= segments.size(); ++i) {
        if (i == insertAfter) {
            const std::size_t at = i < segments.size() ? segments[i].offset : layout->scan;
            out.insert(out.end(), original.begin() + std::ptrdiff_t(copiedTo), original.begin() + std::ptrdiff_t(at));
            copiedTo = at;
            out.insert(out.end(), inserted.begin(), inserted.end());
        }
        if (i == segments.size()) break;
        const jpeg::Segment& segment = segments[i];
        auto replacement = replaced.find(i);
        if (replacement == replaced.end()) continue;
        out.insert(out.end(), original.begin() + std::ptrdiff_t(copiedTo), original.begin() + std::ptrdiff_t(segment.offset));
        out.insert(out.end(), replacement->second.begin(), replacement->second.end());
        copiedTo = segment.offset + segment.size;
    }
    out.insert(out.end(), original.begin() + std::ptrdiff_t(copiedTo), original.end());
    return Result(std::move(out));
}

// Where a JPEG's EXIF block starts (its TIFF header) and its size; nothing
// when the stream has no EXIF segment or cannot be taken apart.
struct ExifPlace {
    std::size_t tiff = 0;
    std::size_t size = 0;
};

std::optional<ExifPlace> exifPlace(std::span<const std::uint8_t> bytes)
{
    const auto layout = jpeg::layout(bytes);
    if (!layout) return std::nullopt;
    for (const jpeg::Segment& segment : layout->segments) {
        if (segment.marker != jpeg::kApp1 || !payloadStartsWith(bytes, segment, jpeg::kExifSignature)) continue;
        return ExifPlace{segment.payloadOffset() + jpeg::kExifSignature.size(),
                         segment.payloadSize() - jpeg::kExifSignature.size()};
    }
    return std::nullopt;
}

// The stretches of the file past the EXIF segment that the EXIF block's
// pointers reach, as file offsets (cut at the end of the file).
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<Stretch> reachedPastExif(std::span<const std::uint8_t> bytes, const ExifPlace& place)
{
    std::vector<Stretch> stretches;
    for (const exif::Reach& reach : exif::reachesPastEnd(bytes.subspan(place.tiff, place.size))) {
        if (reach.offset >= bytes.size() - place.tiff) continue;
        const std::size_t begin = place.tiff + std::size_t(reach.offset);
        const std::size_t end = begin + std::size_t(std::min<std::uint64_t>(reach.size, bytes.size() - begin));
        if (end > begin) stretches.push_back({begin, end});
    }
    return stretches;
}

// A multi-picture (MPF) segment: APP2 "MPF\0" and a TIFF structure whose
// MP entries (tag 0xB002) give the size and offset of every picture of the
// file, the later ones (previews, depth maps) behind the first one's end,
// offsets counted from that TIFF header.
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::string_view kMpfSignature{"MPF\0", 4};

// Where the MPF TIFF header stands, and the pictures its entries reach.
struct MpfPictures {
    std::size_t tiff = 0;
    std::vector<Stretch> pictures;
};

std::optional<std::size_t> mpfHeader(std::span<const std::uint8_t> bytes)
{
    const auto layout = jpeg::layout(bytes);
    if (!layout) return std::nullopt;
    for (const jpeg::Segment& segment : layout->segments)
        if (segment.marker == kApp2 && payloadStartsWith(bytes, segment, kMpfSignature)
            && segment.payloadSize() >= kMpfSignature.size() + 8)
            return segment.payloadOffset() + kMpfSignature.size();
    return std::nullopt;
}

std::optional<MpfPictures> mpfPictures(std::span<const std::uint8_t> bytes)
{
    const std::optional<std::size_t> tiff = mpfHeader(bytes);
    if (!tiff) return std::nullopt;
    const std::span<const std::uint8_t> rest = bytes.subspan(*tiff);
    const bool little = rest[0] == 'I' && rest[1] == 'I';
    if (!little && !(rest[0] == 'M' && rest[1] == 'M')) return std::nullopt;
    auto u16 = [&](std::size_t at) {
        return little ? std::uint32_t(rest[at] | (rest[at + 1] << 8)) : std::uint32_t((rest[at] << 8) | rest[at + 1]);
    };
    auto u32 = [&](std::size_t at) { return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > rest.size()) return std::nullopt;
    const std::uint32_t count = u16(std::size_t(ifd));
    MpfPictures found{*tiff, {}};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + 2 + 12 * std::uint64_t(i);
        if (entry + 12 > rest.size()) break;
        if (u16(std::size_t(entry)) != 0xB002 || u16(std::size_t(entry) + 2) != 7) continue;
        const std::uint64_t size = u32(std::size_t(entry) + 4);
        const std::uint64_t at = size <= 4 ? entry + 8 : u32(std::size_t(entry) + 8);
        if (at > rest.size() || size > rest.size() - at) break;
        for (std::uint64_t k = 0; k + 16 <= size; k += 16) {
            const std::uint64_t pictureSize = u32(std::size_t(at + k + 4));
            const std::uint64_t offset = u32(std::size_t(at + k + 8));
            if (offset == 0 || offset >= rest.size()) continue;  // the first picture, or none
            const std::size_t begin = *tiff + std::size_t(offset);
            const std::size_t end = begin + std::size_t(std::min<std::uint64_t>(pictureSize, bytes.size() - begin));
            if (end > begin) found.pictures.push_back({begin, end});
        }
    }
    return found;
}

// Whether the stream ends with an AFCP trailer: metadata appended behind
// the picture whose directory gives absolute file positions (its last 12
// bytes start "AXS!" or "AXS*").
bool hasAbsoluteTrailer(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12) return false;
    const std::uint8_t* footer = bytes.data() + bytes.size() - 12;
    return std::memcmp(footer, "AXS", 3) == 0 && (footer[3] == '!' || footer[3] == '*');
}

// Refuses a written stream that moved what pointers outside the metadata
// segments depend on: the data the EXIF block reaches past its segment must
// keep its distance from the TIFF header, the later pictures of a
// multi-picture file theirs from the MPF header, and an absolute-position
// trailer must keep its place in the file.
std::optional<WriteError> movedReferencedData(std::span<const std::uint8_t> original,
                                              const std::vector<Stretch>& reached, std::span<const std::uint8_t> written)
{
    if (!reached.empty()) {
        const std::optional<ExifPlace> before = exifPlace(original);
        const std::optional<ExifPlace> after = exifPlace(written);
        if (!before || !after)
            return WriteError::cantWrite("the EXIF block points to data behind it that the write would cut off");
        for (const Stretch& stretch : reached) {
            const std::size_t at = after->tiff + (stretch.begin - before->tiff);
            const std::size_t size = stretch.end - stretch.begin;
            if (at > written.size() || size > written.size() - at
                || std::memcmp(written.data() + at, original.data() + stretch.begin, size) != 0)
                return WriteError::cantWrite(
                    "the EXIF block points to data behind it (a preview image) that the write would move");
        }
    }
    // The later pictures of a multi-picture file keep their distance from
    // the MPF header that counts their offsets.
    if (const std::optional<MpfPictures> mpf = mpfPictures(original); mpf && !mpf->pictures.empty()) {
        const std::optional<std::size_t> after = mpfHeader(written);
        for (const Stretch& picture : mpf->pictures) {
            const std::size_t at = after ? *after + (picture.begin - mpf->tiff) : written.size();
            const std::size_t size = picture.end - picture.begin;
            if (at > written.size() || size > written.size() - at
                || std::memcmp(written.data() + at, original.data() + picture.begin, size) != 0)
                return WriteError::cantWrite("the write would move the file\u2019s further pictures away from their index");
        }
    }
    if (hasAbsoluteTrailer(original)
        && (written.size() != original.size()
            || std::memcmp(written.data() + written.size() - 12, original.data() + original.size() - 12, 12) != 0))
        return WriteError::cantWrite("the file ends with a trailer of absolute positions that the write would move");
    return std::nullopt;
}

Result writeJpeg(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const PropertyChanges& changes)
{
    std::vector<Stretch> reached;
    if (const std::optional<ExifPlace> place = exifPlace(original)) reached = reachedPastExif(original, *place);
    std::optional<Result> written = writeJpegSegments(original, xmp, changes, !reached.empty());
    if (!written) written = writeWithExiv2(original, Exiv2::ImageType::jpeg, xmp, changes);
    if (!*written) return std::move(*written);
    if (auto refused = movedReferencedData(original, reached, **written)) return std::unexpected(*refused);
    return std::move(*written);
}

// --- TIFF --------------------------------------------------------------------

constexpr std::uint16_t kXmpTag = 0x02bc;
constexpr std::uint16_t kIptcTag = 0x83bb;
constexpr std::uint16_t kPhotoshopTag = 0x8649;

// A TIFF file's IPTC block: the IPTC tag's, else the one in its Photoshop
// resources (where some programs keep their only copy), so that a write
// starts from every dataset the file holds.
Bytes tiffIptcBlock(std::span<const std::uint8_t> tiff)
{
    if (const std::optional<exif::RawValue> block = exif::ifd0Value(tiff, kIptcTag); block && !block->bytes.empty())
        return block->bytes;
    if (const std::optional<exif::RawValue> resources = exif::ifd0Value(tiff, kPhotoshopTag))
        return exiv2::photoshopIptcBlock(resources->bytes);
    return {};
}

// A TIFF file is changed without moving a byte: text tags are edited in
// their slots or in directories appended at the end (as in an EXIF block),
// and the XMP, IPTC and Photoshop values go into a new IFD0 appended at the
// end with them, its next-page pointer kept. Every page after the first, the
// SubIFDs of overviews and every strip and tile stay where they were, so the
// offsets that reach them stay right; the old IFD0 is left behind unused.
Result writeTiff(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const PropertyChanges& changes)
{
    if (original.size() < 8 || !((original[0] == 'I' && original[1] == 'I' && original[2] == 42 && original[3] == 0)
                                 || (original[0] == 'M' && original[1] == 'M' && original[2] == 0 && original[3] == 42)))
        return cantWrite("the file is not a classic TIFF file");
    Bytes out;
    if (hasExifChanges(changes)) {
        auto edited = exif::editTextFields(original, changes);
        if (!edited) return cantWrite("the TIFF directories could not be changed: " + edited.error().reason);
        out = std::move(**edited);
    } else {
        out.assign(original.begin(), original.end());
    }

    std::vector<std::pair<std::uint16_t, std::optional<exif::RawValue>>> values;
    if (xmp) {
        const std::string packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
        const std::optional<exif::RawValue> old = exif::ifd0Value(out, kXmpTag);
        const std::uint16_t type = old && old->type == 7 ? 7 : 1;  // BYTE unless it was UNDEFINED
        values.emplace_back(kXmpTag, exif::RawValue{type, std::uint32_t(packet.size()), Bytes(packet.begin(), packet.end())});
    }
    if (hasIptcChanges(changes)) {
        Exiv2::IptcData iptc;
        const Bytes old = tiffIptcBlock(out);
        if (!old.empty() && Exiv2::IptcParser::decode(iptc, old.data(), std::uint32_t(old.size())) != 0)
            return cantWrite("the IPTC block could not be read");
        if (auto refused = applyIptc(iptc, changes)) return cantWrite(*refused);
        // The block padded to whole 32-bit words, as TIFF writers keep it.
        Bytes block;
        if (!iptc.empty()) {
            Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(iptc);
            block.assign(encoded.pData_, encoded.pData_ + encoded.size_);
            block.resize((block.size() + 3) / 4 * 4, 0);
        }
        if (block.empty())
            values.emplace_back(kIptcTag, std::nullopt);
        else
            values.emplace_back(kIptcTag, exif::RawValue{7, std::uint32_t(block.size()), block});
        // Photoshop resources that the file has get the new block and digest.
        if (const std::optional<exif::RawValue> resources = exif::ifd0Value(out, kPhotoshopTag);
            resources && (resources->type == 1 || resources->type == 7)) {
            Exiv2::DataBuf rebuilt = Exiv2::Photoshop::setIptcIrb(
                resources->bytes.empty() ? nullptr : resources->bytes.data(), long(resources->bytes.size()), iptc);
            Bytes irb(rebuilt.pData_, rebuilt.pData_ + std::max<long>(rebuilt.size_, 0));
            updateIptcDigest(irb, block);
            if (irb.empty())
                values.emplace_back(kPhotoshopTag, std::nullopt);
            else
                values.emplace_back(kPhotoshopTag, exif::RawValue{resources->type, std::uint32_t(irb.size()), irb});
        }
    }
    if (values.empty()) return exif::withoutDeadEnd(original, std::move(out));
    // The XMP packet is appended last: a restore that takes out a packet the
    // write added then finds it at the end, where its bytes are reclaimed.
    std::stable_partition(values.begin(), values.end(), [](const auto& value) { return value.first != kXmpTag; });
    auto rewritten = exif::setIfd0Values(out, values);
    if (!rewritten) return cantWrite("the TIFF directories could not be changed: " + rewritten.error().reason);
    return exif::withoutDeadEnd(original, std::move(*rewritten));
}

Result writeHeic(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const PropertyChanges& changes)
{
    std::optional<Bytes> exifBlock;
    if (hasExifChanges(changes)) {
        auto old = HeifItems::exifPayload(original);
        if (!old) return cantWrite(old.error());
        auto changed = changedExifBlock(*old, changes);
        if (!changed) return std::unexpected(changed.error());
        // The item editor cannot drop an item; an EXIF block emptied by the
        // changes stays an empty TIFF structure.
        if (*changed) {
            exifBlock = std::move(**changed);
        } else if (*old) {
            exifBlock = Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
        }
    }
    std::string packet;
    if (xmp) {
        packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
    }
    std::optional<std::span<const std::uint8_t>> exifArgument;
    if (exifBlock) exifArgument = std::span<const std::uint8_t>(*exifBlock);
    std::optional<std::span<const std::uint8_t>> xmpArgument;
    if (xmp) xmpArgument = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    auto edited = HeifItems::replaceMetadata(original, exifArgument, xmpArgument);
    if (!edited) return cantWrite(edited.error().message);
    return std::move(*edited);
}

Result writePng(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const PropertyChanges& changes)
{
    auto metadata = readPngMetadata(original);
    if (!metadata) return cantWrite(metadata.error());

    PngMetadataChanges edit;
    if (hasExifChanges(changes)) {
        auto changed = changedExifBlock(metadata->exif, changes);
        if (!changed) return std::unexpected(changed.error());
        if (*changed) {
            edit.exifEdit = PngEdit::replace;
            edit.exif = std::move(**changed);
        } else if (metadata->exif) {
            edit.exifEdit = PngEdit::remove;
        }
    }
    if (xmp) {
        edit.xmp = xmp->serialize();
        if (edit.xmp.empty()) return cantWrite("the XMP metadata could not be serialized");
        edit.xmpEdit = PngEdit::replace;
    }
    if (const std::optional<PropertyValue>* description = findChange(changes, PropertyDictionary::png, "Description")) {
        if (*description) {
            edit.descriptionEdit = PngEdit::replace;
            edit.description = singleText(**description);
        } else {
            edit.descriptionEdit = PngEdit::remove;
        }
    }
    auto rewritten = rewritePngMetadata(original, edit);
    if (!rewritten) return cantWrite(rewritten.error());
    if (!hasIptcChanges(changes)) return std::move(*rewritten);
    return rewriteIptcProfile(std::move(*rewritten), changes);
}

} // namespace

std::optional<std::string> iptcCharset(std::span<const std::uint8_t> file, ImageType type)
{
    auto exiv2Lock = lockExiv2();
    try {
        Exiv2::IptcData iptc;
        if (type == ImageType::jpeg) {
            auto metadata = jpeg::readMetadata(file);
            if (!metadata) return std::nullopt;
            const Bytes block = exiv2::photoshopIptcBlock(exiv2::joinedPhotoshopResources(metadata->photoshop, nullptr));
            if (block.empty() || Exiv2::IptcParser::decode(iptc, block.data(), std::uint32_t(block.size())) != 0)
                return std::nullopt;
        } else if (type == ImageType::tiff) {
            const std::optional<exif::RawValue> block = exif::ifd0Value(file, kIptcTag);
            if (!block || block->bytes.empty()
                || Exiv2::IptcParser::decode(iptc, block->bytes.data(), std::uint32_t(block->bytes.size())) != 0)
                return std::nullopt;
        } else if (type == ImageType::png) {
            std::optional<IptcProfile> profile = findIptcProfile(file);
            if (!profile || !decodeIptcProfile(*profile, iptc)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (iptc.empty()) return std::nullopt;
        const auto declaration = iptc.findKey(Exiv2::IptcKey(kIptcCharset));
        if (declaration == iptc.end()) return std::string();
        std::string text = rawText(*declaration);
        if (!isAscii(text)) return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

PropertyMap pngIptcProperties(std::span<const std::uint8_t> png)
{
    auto exiv2Lock = lockExiv2();
    PropertyMap properties;
    try {
        std::optional<IptcProfile> profile = findIptcProfile(png);
        Exiv2::IptcData iptc;
        if (!profile || !decodeIptcProfile(*profile, iptc)) return properties;
        std::vector<std::string> keywords;
        for (const auto& datum : iptc) {
            for (const IptcTarget& target : kIptcTargets) {
                if (datum.key() != target.key) continue;
                if (std::string_view(target.property) == "Keywords")
                    keywords.push_back(storedIptcText(datum.value()));
                else if (!properties.contains(target.property))
                    properties[target.property] = storedIptcText(datum.value());
            }
        }
        if (!keywords.empty()) properties["Keywords"] = std::move(keywords);
        exiv2::keepZonelessIptcTimes(profile->photoshop ? exiv2::photoshopIptcBlock(profile->block) : profile->block,
                                     properties);
    } catch (...) {
        properties.clear();
    }
    return properties;
}

Result write(std::span<const std::uint8_t> original, ImageType type, const XmpMetadata* xmp,
             const PropertyChanges& properties)
{
    // Exiv2 is not safe on several threads at once (a folder read may run
    // beside a batch), so the whole write holds its lock.
    auto exiv2Lock = lockExiv2();
    // The writers below catch the metadata library's exceptions where they
    // call it; anything that still escapes (memory exhausted) is a failed
    // write, never a crash of the batch.
    try {
        switch (type) {
        case ImageType::jpeg: return writeJpeg(original, xmp, properties);
        case ImageType::tiff: return writeTiff(original, xmp, properties);
        case ImageType::heic: return writeHeic(original, xmp, properties);
        case ImageType::png: return writePng(original, xmp, properties);
        case ImageType::raw: break;
        }
    } catch (const std::exception& e) {
        return cantWrite(e.what());
    } catch (...) {
        return cantWrite("the metadata could not be written");
    }
    return std::unexpected(WriteError::cantCreate());
}

} // namespace qm::MetadataWriter
