#include "QuillmereKit/Platform/MetadataEdits.h"

#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/IptcRecord.h"
#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/MetadataRemoval.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/PhotoshopResources.h"
#include "QuillmereKit/Platform/PropertyTable.h"
#include "QuillmereKit/Platform/TextEncoding.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

namespace qm::MetadataWriter::detail {

std::unexpected<WriteError> cantWrite(std::string reason)
{
    if (reason.size() > 200) reason.resize(200);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    if (reason.empty()) return std::unexpected(WriteError::cantWrite());
    return std::unexpected(WriteError::cantWrite(std::move(reason)));
}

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
    return std::any_of(std::begin(properties::kTable), std::end(properties::kTable), [&](const properties::Row& target) {
        return properties::isExif(target) && findChange(changes, target.dictionary, target.property) != nullptr;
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
    for (const properties::Row& target : properties::kTable) {
        if (!properties::isExif(target)) continue;
        const std::optional<PropertyValue>* change = findChange(changes, target.dictionary, target.property);
        if (!change) continue;
        const Exiv2::ExifKey key(target.exifTag, target.exifGroup);
        const std::string keyText = key.key();
        if (!*change) {
            eraseAll(exif, keyText, exif.end());
            continue;
        }
        // ExifVersion is four UNDEFINED bytes ("0231"); the others are ASCII.
        std::unique_ptr<Exiv2::Value> value;
        const std::string text = singleText(**change);
        if (target.exifTag == properties::kExifVersionTag) {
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

Bytes withoutEmptiedExifDirectory(Bytes edited, const WriteRequest& changes)
{
    if (!changes.removeEmptiedExifDirectory) return edited;
    auto trimmed = MetadataRemoval::withoutEmptyExifDirectory(edited);
    if (!trimmed) return edited;
    return std::move(*trimmed);
}

// New EXIF bytes (a TIFF structure) from old ones and the changes. The old
// structure is updated in place when every change fits; otherwise it is
// written anew. Nothing when the result holds no EXIF at all.
std::expected<std::optional<Bytes>, WriteError> changedExifBlock(const std::optional<Bytes>& old,
                                                                 const WriteRequest& changes)
{
    // Our own editor changes the text tags without moving a byte; Exiv2
    // writes what it does not take (a block to create, an odd structure).
    if (old && !old->empty()) {
        if (auto edited = exif::editTextFields(*old, changes.properties)) {
            // The block may shrink here: the holes that this and earlier
            // edits left behind the block's own directories go.
            if (*edited)
                **edited = exif::withPackedTail(*old, withoutEmptiedExifDirectory(std::move(**edited), changes));
            return std::move(*edited);
        }
    }
    auto exiv2Lock = lockExiv2();
    Exiv2::ExifData exif;
    Exiv2::ByteOrder order = Exiv2::bigEndian;
    Bytes work;
    if (old && !old->empty()) {
        if (old->size() > std::numeric_limits<std::uint32_t>::max()) return cantWrite("the EXIF block is too large");
        work = *old;
        try {
            order = Exiv2::ExifParser::decode(exif, work.data(), std::uint32_t(work.size()));
        } catch (const std::exception&) {
            // Neither editor can follow the block: said in our own words,
            // not the library's.
            return std::unexpected(WriteError::damagedExif());
        }
        if (order == Exiv2::invalidByteOrder) return std::unexpected(WriteError::damagedExif());
    }
    applyExif(exif, changes.properties);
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

bool hasIptcChanges(const WriteRequest& changes)
{
    if (changes.iptcCharset) return true;
    return std::any_of(std::begin(properties::kTable), std::end(properties::kTable), [&](const properties::Row& target) {
        return properties::isIptc(target)
            && findChange(changes.properties, PropertyDictionary::iptc, target.property) != nullptr;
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
// (WriteRequest::iptcCharset, "" for none): the whole record is then put back
// into that encoding. The record is edited as bytes (IptcRecord.h).

std::string rawText(const Exiv2::Iptcdatum& datum)
{
    const long size = datum.size();
    if (size <= 0) return {};
    Bytes buffer(static_cast<std::size_t>(size));
    datum.copy(buffer.data(), Exiv2::bigEndian);
    return std::string(buffer.begin(), buffer.end());
}

std::optional<std::string> applyIptc(Exiv2::IptcData& iptc, const WriteRequest& changes)
{
    Bytes block;
    if (!iptc.empty()) {
        Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(iptc);
        block.assign(encoded.pData_, encoded.pData_ + std::max<long>(encoded.size_, 0));
    }
    auto edited = editedIptcBlock(block, changes);
    if (!edited) return edited.error();
    iptc.clear();
    if (!edited->empty() && Exiv2::IptcParser::decode(iptc, edited->data(), std::uint32_t(edited->size())) != 0)
        return std::string("the IPTC block could not be written");
    return std::nullopt;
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
                      const WriteRequest& changes)
{
    if (original.size() > std::size_t(std::numeric_limits<long>::max())) return cantWrite("the file is too large");
    std::string packet;
    if (xmp) {
        packet = xmp->serialize();
        if (packet.empty()) return cantWrite("the XMP metadata could not be serialized");
    }
    auto exiv2Lock = lockExiv2();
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
        applyExif(exif, changes.properties);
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

} // namespace qm::MetadataWriter::detail
