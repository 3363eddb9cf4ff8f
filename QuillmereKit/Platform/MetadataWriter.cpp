#include "QuillmereKit/Platform/MetadataWriter.h"

#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/PngChunks.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <limits>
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
        Exiv2::AsciiValue value;
        value.read(singleText(**change));
        auto it = exif.findKey(key);
        if (it != exif.end()) {
            it->setValue(&value);
            eraseAll(exif, keyText, it);
        } else {
            exif.add(key, &value);
        }
    }
}

// New EXIF bytes (a TIFF structure) from old ones and the changes. The old
// structure is updated in place when every change fits; otherwise it is
// written anew. Nothing when the result holds no EXIF at all.
std::expected<std::optional<Bytes>, WriteError> changedExifBlock(const std::optional<Bytes>& old,
                                                                 const PropertyChanges& changes)
{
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
        if (blob.empty()) return cantWrite("the EXIF block could not be written");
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
    return std::any_of(std::begin(kIptcTargets), std::end(kIptcTargets), [&](const IptcTarget& target) {
        return findChange(changes, PropertyDictionary::iptc, target.property) != nullptr;
    });
}

// Sets or removes the IPTC datasets that the changes name. Keywords are
// replaced as a whole list. Text that is not ASCII is declared as UTF-8 when
// the record declares no character set yet.
void applyIptc(Exiv2::IptcData& iptc, const PropertyChanges& changes)
{
    bool wroteNonAscii = false;
    for (const IptcTarget& target : kIptcTargets) {
        const std::optional<PropertyValue>* change = findChange(changes, PropertyDictionary::iptc, target.property);
        if (!change) continue;
        const Exiv2::IptcKey key(target.key);
        eraseAll(iptc, target.key);
        if (!*change) continue;
        std::vector<std::string> texts;
        if (const auto* list = std::get_if<std::vector<std::string>>(&**change))
            texts = *list;
        else
            texts.push_back(std::get<std::string>(**change));
        if (std::string_view(target.property) != "Keywords" && texts.size() > 1) texts.resize(1);
        for (const std::string& text : texts) {
            addIptc(iptc, key, text);
            wroteNonAscii = wroteNonAscii || !isAscii(text);
        }
    }
    if (wroteNonAscii && iptc.findKey(Exiv2::IptcKey(kIptcCharset)) == iptc.end()) {
        Exiv2::StringValue charset{std::string(kIptcUtf8)};
        iptc.add(Exiv2::IptcKey(kIptcCharset), &charset);
    }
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

// JPEG and TIFF: Exiv2 edits the container in memory.
Result writeWithExiv2(std::span<const std::uint8_t> original, int expected, const XmpMetadata* xmp,
                      const PropertyChanges& changes)
{
    if (original.size() > std::size_t(std::numeric_limits<long>::max())) return cantWrite("the file is too large");
    std::string packet;
    if (xmp) {
        packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
    }
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(original.data(), long(original.size()));
        if (!image.get() || image->imageType() != expected) return cantWrite("the file is not of its expected type");
        image->readMetadata();

        Exiv2::ExifData exif = image->exifData();
        applyExif(exif, changes);
        image->setExifData(exif);

        if (hasIptcChanges(changes)) {
            Exiv2::IptcData iptc = image->iptcData();
            applyIptc(iptc, changes);
            image->setIptcData(iptc);
        }

        if (xmp) {
            image->setXmpPacket(packet);
            image->writeXmpFromPacket(true);
        } else {
            image->writeXmpFromPacket(true);  // the packet as read
        }

        image->writeMetadata();
        return readAll(image->io());
    } catch (const std::exception& e) {
        return cantWrite(e.what());
    } catch (...) {
        return cantWrite("the metadata library failed");
    }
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
    return std::move(*rewritten);
}

} // namespace

Result write(std::span<const std::uint8_t> original, ImageType type, const XmpMetadata* xmp,
             const PropertyChanges& properties)
{
    prepareExiv2();
    switch (type) {
    case ImageType::jpeg: return writeWithExiv2(original, Exiv2::ImageType::jpeg, xmp, properties);
    case ImageType::tiff: return writeWithExiv2(original, Exiv2::ImageType::tiff, xmp, properties);
    case ImageType::heic: return writeHeic(original, xmp, properties);
    case ImageType::png: return writePng(original, xmp, properties);
    case ImageType::raw: break;
    }
    return std::unexpected(WriteError::cantCreate());
}

} // namespace qm::MetadataWriter
