#include "QuillmereKit/Platform/Exiv2Reader.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/PropertyTable.h"
#include "QuillmereKit/Platform/TextEncoding.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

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

void addExifProperties(const Exiv2::ExifData& exif, ImageProperties& properties)
{
    for (const properties::Row& field : properties::kTable) {
        if (!properties::isExif(field)) continue;
        Exiv2::ExifData::const_iterator it = exif.end();
        try {
            it = exif.findKey(Exiv2::ExifKey(field.exiv2Key));
        } catch (...) {
            try {
                it = exif.findKey(Exiv2::ExifKey(field.exifTag, field.exifGroup));
            } catch (...) {
            }
        }
        if (it == exif.end() || !isTextType(it->typeId())) continue;
        properties.set(field.dictionary, field.property, storedText(it->value()));
    }
}

void addIptcProperties(const Exiv2::IptcData& iptc, ImageProperties& properties)
{
    for (const properties::Row& field : properties::kTable) {
        // Keywords are a list, gathered below.
        if (!properties::isIptc(field) || std::string_view(field.property) == "Keywords") continue;
        try {
            auto it = iptc.findKey(Exiv2::IptcKey(field.exiv2Key));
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

// The XMP packet of a TIFF structure of `size` bytes (tag 700 of IFD0, where
// TIFF files and TIFF-based camera RAW files keep it), read through
// `read(offset, count)`, which gives the bytes there (fewer at the end of the
// file); nothing when there is none or the structure cannot be followed
// (Exiv2 then judges the file itself). Packets above 64 MB are given as an
// empty text that stands for "too large".
template <class Read>
std::optional<std::string> tiffXmpPacket(std::uint64_t size, Read&& read)
{
    constexpr std::uint16_t kXmpTag = 700;
    const std::vector<std::uint8_t> header = read(0, 8);
    const auto tiff = tiff::Structure::read(header);
    if (!tiff) return std::nullopt;
    const auto ifd0 = tiff::readDirectoryPiece(*tiff, size, tiff->first(), read);
    if (!ifd0 || ifd0->directory.entries.size() < ifd0->directory.count) return std::nullopt;
    const tiff::Entry* entry = ifd0->directory.find(kXmpTag);
    if (!entry) return std::nullopt;
    if (entry->type != 1 && entry->type != 7) return std::nullopt;  // BYTE or UNDEFINED
    if (entry->count > (64u << 20)) return std::string();
    if (!entry->inBytes) return std::nullopt;
    const std::vector<std::uint8_t> value = read(entry->valueAt, entry->valueSize);
    if (value.size() != entry->valueSize) return std::nullopt;
    return std::string(value.begin(), value.end());
}

// Exiv2's view of a file the caller already holds open: reads go through
// pread at a position of its own, and the file is mapped only when a reader
// asks for the whole of it at once (TIFF structures), as Exiv2's own file
// access does. Exiv2 opens and closes its source several times while it
// reads one file; here that only starts again at the first byte, so the
// photo is opened once, by the caller, who keeps the descriptor. Positions,
// seeks beyond the end and the end-of-file flag behave as for bytes in
// memory, so that a file reads alike from disk and from a buffer.
class DescriptorIo final : public Exiv2::BasicIo {
public:
    DescriptorIo(int fd, std::uint64_t size, std::string path)
        : fd_(fd), size_(static_cast<long>(std::min<std::uint64_t>(size, std::numeric_limits<long>::max()))),
          path_(std::move(path))
    {
    }
    ~DescriptorIo() override { unmap(); }
    DescriptorIo(const DescriptorIo&) = delete;
    DescriptorIo& operator=(const DescriptorIo&) = delete;

    int open() override
    {
        position_ = 0;
        eof_ = false;
        return 0;
    }
    int close() override
    {
        unmap();
        return 0;
    }

    // Read only: nothing is ever written through this source.
    long write(const Exiv2::byte*, long) override { return 0; }
    long write(Exiv2::BasicIo&) override { return 0; }
    int putb(Exiv2::byte) override { return EOF; }
    void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite, path_, "read only"); }

    Exiv2::DataBuf read(long rcount) override
    {
        // A count read from a damaged file must not become a huge allocation.
        if (rcount < 0 || rcount > size_) throw Exiv2::Error(Exiv2::kerInvalidMalloc);
        Exiv2::DataBuf buf(rcount);
        const long got = read(buf.pData_, buf.size_);
        if (got < 0) throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
        buf.size_ = got;
        return buf;
    }
    long read(Exiv2::byte* buf, long rcount) override
    {
        if (rcount <= 0) return 0;
        const long avail = std::max(size_ - position_, 0L);
        const long wanted = std::min(rcount, avail);
        std::error_code failed;
        const long got = static_cast<long>(
            FileOps::readAt(fd_, std::uint64_t(position_), std::span(buf, static_cast<std::size_t>(wanted)), &failed));
        if (failed) error_ = failed.value();
        position_ += got;
        if (got < rcount) eof_ = true;
        return got;
    }
    int getb() override
    {
        Exiv2::byte byte = 0;
        return read(&byte, 1) == 1 ? byte : EOF;
    }

    int seek(long offset, Position pos) override
    {
        long from = 0;
        switch (pos) {
        case Exiv2::BasicIo::beg: from = 0; break;
        case Exiv2::BasicIo::cur: from = position_; break;
        case Exiv2::BasicIo::end: from = size_; break;
        }
        if ((offset > 0 && from > std::numeric_limits<long>::max() - offset) || from + offset < 0) return 1;
        const long to = from + offset;
        if (to > size_) {
            eof_ = true;
            return 1;
        }
        position_ = to;
        eof_ = false;
        return 0;
    }

    Exiv2::byte* mmap(bool isWriteable) override
    {
        if (isWriteable) throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite, path_, "read only");
        if (!mapped_ && size_ > 0) {
            void* at = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
            if (at == MAP_FAILED) throw Exiv2::Error(Exiv2::kerCallFailed, path_, std::strerror(errno), "mmap");
            mapped_ = at;
        }
        return static_cast<Exiv2::byte*>(mapped_);
    }
    int munmap() override
    {
        unmap();
        return 0;
    }

    long tell() const override { return position_; }
    std::size_t size() const override { return static_cast<std::size_t>(size_); }
    bool isopen() const override { return true; }
    int error() const override { return error_; }
    bool eof() const override { return eof_; }
    std::string path() const override { return path_; }

private:
    void unmap()
    {
        if (mapped_) ::munmap(mapped_, static_cast<std::size_t>(size_));
        mapped_ = nullptr;
    }

    int fd_;
    long size_;
    std::string path_;
    long position_ = 0;
    bool eof_ = false;
    int error_ = 0;
    void* mapped_ = nullptr;
};

// Refuses a TIFF structure whose XMP packet is beyond what the XMP toolkit
// parses in reasonable time, before Exiv2 parses it.
template <class Read>
std::optional<std::string> refuseIntractableXmp(std::uint64_t size, Read&& read)
{
    const auto packet = tiffXmpPacket(size, read);
    if (packet && (packet->empty() || !xmpPacketWithinLimits(*packet)))
        return std::string("the XMP packet is too large to be read");
    return std::nullopt;
}

std::expected<ContainerContents, ReadError> readImage(Exiv2::Image::AutoPtr image, XmpNamespaceGuard& namespaces)
{
    if (!image.get()) return std::unexpected(ReadError{ReadError::Code::unsupported, "unknown image format"});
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

std::expected<ContainerContents, ReadError> readContainer(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(ReadError{ReadError::Code::unreadable, "file could not be opened"});
    struct stat info {};
    std::expected<ContainerContents, ReadError> read =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
            ? readContainer(fd, std::uint64_t(info.st_size), path)
            : std::unexpected(ReadError{ReadError::Code::notAFile, "not a regular file"});
    ::close(fd);
    return read;
}

std::expected<ContainerContents, ReadError> readContainer(int fd, std::uint64_t size, const std::filesystem::path& path)
{
    if (size == 0) return std::unexpected(ReadError{ReadError::Code::empty, "empty file"});
    if (size > std::uint64_t(std::numeric_limits<long>::max()))
        return std::unexpected(ReadError{ReadError::Code::tooLarge, "file too large"});
    auto read = [&](std::uint64_t offset, std::uint64_t count) {
        std::vector<std::uint8_t> bytes(std::size_t(offset < size ? std::min(count, size - offset) : 0));
        bytes.resize(FileOps::readAt(fd, offset, bytes));
        return bytes;
    };
    if (auto refused = refuseIntractableXmp(size, read)) return std::unexpected(ReadError{ReadError::Code::tooLarge, *refused});
    auto lock = lockExiv2();
    XmpNamespaceGuard namespaces;  // the file's XMP is read again, and judged, by XmpMetadata
    try {
        Exiv2::BasicIo::AutoPtr io(new DescriptorIo(fd, size, path.string()));
        return readImage(Exiv2::ImageFactory::open(io), namespaces);
    } catch (const std::exception& e) {
        return std::unexpected(ReadError{ReadError::Code::malformed, shortReason(e)});
    } catch (...) {
        return std::unexpected(ReadError{ReadError::Code::malformed, "metadata could not be read"});
    }
}

std::expected<ContainerContents, ReadError> readContainer(std::span<const std::uint8_t> bytes)
{
    auto lock = lockExiv2();
    if (bytes.empty()) return std::unexpected(ReadError{ReadError::Code::empty, "empty file"});
    if (bytes.size() > std::size_t(std::numeric_limits<long>::max()))
        return std::unexpected(ReadError{ReadError::Code::tooLarge, "file too large"});
    auto read = [&](std::uint64_t offset, std::uint64_t count) {
        if (offset >= bytes.size()) return std::vector<std::uint8_t>();
        const auto from = bytes.begin() + std::ptrdiff_t(offset);
        return std::vector<std::uint8_t>(from, from + std::ptrdiff_t(std::min<std::uint64_t>(count, bytes.size() - offset)));
    };
    if (auto refused = refuseIntractableXmp(bytes.size(), read)) return std::unexpected(ReadError{ReadError::Code::tooLarge, *refused});
    XmpNamespaceGuard namespaces;  // the file's XMP is read again, and judged, by XmpMetadata
    try {
        return readImage(Exiv2::ImageFactory::open(bytes.data(), long(bytes.size())), namespaces);
    } catch (const std::exception& e) {
        return std::unexpected(ReadError{ReadError::Code::malformed, shortReason(e)});
    } catch (...) {
        return std::unexpected(ReadError{ReadError::Code::malformed, "metadata could not be read"});
    }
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
