#include "QuillmereKit/Platform/ImageSource.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/Exiv2Reader.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/HeifMetadata.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/Platform/RawMetadata.h"
#include "QuillmereKit/Platform/RawProbe.h"
#include "QuillmereKit/Platform/PhotoKind.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include "QuillmereKit/Platform/ReadBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace qm {

namespace {

// DNGVersion, which IFD0 of every DNG file holds.
constexpr std::uint16_t kDngVersionTag = 0xC612;

// How many leading bytes the type sniffing looks at.
constexpr std::size_t kHeadSize = 256;

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool isTiffMagic(std::span<const std::uint8_t> head)
{
    return startsWith(head, std::string_view("II*\0", 4)) || startsWith(head, std::string_view("MM\0*", 4));
}

// The brands of the leading ftyp box of an ISO base-media file.
std::vector<std::string> fileTypeBrands(std::span<const std::uint8_t> head)
{
    std::vector<std::string> brands;
    if (head.size() < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return brands;
    const std::uint32_t boxSize = readBig32(head.data());
    if (boxSize < 16) return brands;
    const std::size_t end = std::min<std::size_t>(boxSize, head.size());
    brands.emplace_back(reinterpret_cast<const char*>(head.data() + 8), 4);  // major brand
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(head.data() + at), 4);
    return brands;
}

bool isHeifBrand(const std::string& brand)
{
    static constexpr std::array<std::string_view, 12> heif = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                                              "hevm", "hevs", "mif1", "msf1", "mif2", "avif"};
    return std::find(heif.begin(), heif.end(), brand) != heif.end();
}

// What the leading bytes say, before LibRaw is asked about RAW formats.
enum class Sniffed { jpeg, png, heic, tiffStructure, other };

Sniffed sniff(std::span<const std::uint8_t> head)
{
    if (startsWith(head, "\xFF\xD8\xFF")) return Sniffed::jpeg;
    if (hasPngSignature(head)) return Sniffed::png;
    if (isTiffMagic(head)) return Sniffed::tiffStructure;
    const auto brands = fileTypeBrands(head);
    if (!brands.empty() && brands.front() != "crx "
        && std::any_of(brands.begin(), brands.end(), isHeifBrand))
        return Sniffed::heic;
    return Sniffed::other;
}

// Reads up to out.size() bytes at `offset`; how many were there, or nothing
// on a read error.
std::optional<std::size_t> preadSome(int fd, std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::error_code error;
    const std::size_t got = FileOps::readAt(fd, offset, out, &error);
    if (error) return std::nullopt;
    return got;
}

// An open file, closed when this goes away.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The parts an image source is made of, before the XMP metadata is built.
struct Contents {
    ImageType type = ImageType::jpeg;
    ImageProperties properties;
    std::optional<std::string> xmpPacket;
};

// The whole file, or its path: the readers below accept either. A file
// opened by path is also open as `fd` (of `size` bytes), which our own
// readers and Exiv2 read with pread, so that they open it no second time;
// only LibRaw opens the path again.
struct Input {
    const std::filesystem::path* path = nullptr;
    int fd = -1;
    std::uint64_t size = 0;
    std::span<const std::uint8_t> bytes;
};

template <class F>
auto withInput(const Input& input, F&& read)
{
    return input.path ? read(*input.path) : read(input.bytes);
}

std::expected<exiv2::ContainerContents, ReadError> readWithExiv2(const Input& input)
{
    return input.path ? exiv2::readContainer(input.fd, input.size, *input.path) : exiv2::readContainer(input.bytes);
}

std::expected<Contents, ReadError> readExiv2Container(const Input& input, ImageType type)
{
    auto read = readWithExiv2(input);
    if (!read) return std::unexpected(read.error());
    return Contents{type, std::move(read->properties), std::move(read->xmpPacket)};
}

// What every container reader gives: the pixel size, the text fields of the
// EXIF block and the XMP packet.
template <class Read>
Contents contentsOf(ImageType type, Read& read)
{
    Contents contents;
    contents.type = type;
    contents.properties.pixelWidth = read.width;
    contents.properties.pixelHeight = read.height;
    if (read.exif) exif::readTextFields(*read.exif, contents.properties);
    contents.xmpPacket = std::move(read.xmp);
    return contents;
}

// A JPEG through our own segment reader, its IPTC values from its Photoshop
// resources.
std::expected<Contents, ReadError> readJpeg(const Input& input)
{
    auto read = input.fd >= 0 ? jpeg::readMetadata(input.fd)
                              : withInput(input, [](const auto& in) { return jpeg::readMetadata(in); });
    if (!read) return std::unexpected(read.error());
    Contents contents = contentsOf(ImageType::jpeg, *read);
    if (!read->photoshop.empty()) exiv2::addPhotoshopIptc(read->photoshop, contents.properties);
    return contents;
}

std::expected<Contents, ReadError> readPng(const Input& input)
{
    auto read = input.fd >= 0 ? readPngMetadata(input.fd, input.size)
                              : withInput(input, [](const auto& in) { return readPngMetadata(in); });
    if (!read) return std::unexpected(read.error());
    Contents contents = contentsOf(ImageType::png, *read);
    if (read->description) contents.properties.set(PropertyDictionary::png, "Description", *read->description);
    return contents;
}

std::expected<Contents, ReadError> readHeic(const Input& input)
{
    auto read = input.fd >= 0 ? heif::readHeifMetadata(input.fd, input.size)
                              : withInput(input, [](const auto& in) { return heif::readHeifMetadata(in); });
    if (!read) return std::unexpected(read.error());
    return contentsOf(ImageType::heic, *read);
}

// A camera RAW: its size from LibRaw, its metadata from Exiv2 where Exiv2
// reads the format. When Exiv2 refuses the file (it refuses a whole CR3 or
// CRW over one odd part), the EXIF that those formats keep is read by our
// own reader; otherwise a failure leaves the dictionaries empty.
Contents readRaw(const Input& input, const raw::RawInfo& info)
{
    Contents contents;
    contents.type = ImageType::raw;
    if (auto read = readWithExiv2(input)) {
        contents.properties = std::move(read->properties);
        contents.xmpPacket = std::move(read->xmpPacket);
    } else if (auto own = withInput(input, [](const auto& in) { return raw::readOwnRawMetadata(in); })) {
        contents.properties = std::move(*own);
    }
    contents.properties.pixelWidth = info.width;
    contents.properties.pixelHeight = info.height;
    return contents;
}

// A CR3 or CRW file that LibRaw did not take (a CR3 pruned of its picture
// tracks, say) whose metadata and picture size our own reader finds: a
// camera RAW all the same, which is never rewritten. Its dictionaries are
// Exiv2's where Exiv2 reads the file.
std::optional<Contents> readUnprobedRaw(const Input& input)
{
    if (!input.path || photoKindFromURL(*input.path) != PhotoKind::raw) return std::nullopt;
    auto own = withInput(input, [](const auto& in) { return raw::readOwnRawMetadata(in); });
    if (!own || own->pixelWidth < 1 || own->pixelHeight < 1) return std::nullopt;
    Contents contents;
    contents.type = ImageType::raw;
    if (auto read = readWithExiv2(input)) {
        contents.properties = std::move(read->properties);
        contents.xmpPacket = std::move(read->xmpPacket);
    } else {
        contents.properties = std::move(*own);
    }
    contents.properties.pixelWidth = own->pixelWidth;
    contents.properties.pixelHeight = own->pixelHeight;
    return contents;
}

// Whether the first directory of a TIFF structure of `size` bytes holds the
// DNGVersion tag: a DNG file, whatever its name. `read(offset, count)` gives
// the bytes there (fewer at the end of the file). The entries of a table that
// the file cuts short count as far as they are there.
template <class Read>
bool hasDngVersionTag(std::uint64_t size, Read&& read)
{
    const std::vector<std::uint8_t> header = read(0, 8);
    const auto tiff = tiff::Structure::read(header);
    if (!tiff) return false;
    const auto first = tiff::readDirectoryPiece(*tiff, size, tiff->first(), read);
    return first && first->directory.find(kDngVersionTag) != nullptr;
}

bool isDng(const Input& input)
{
    if (input.fd >= 0) {
        return hasDngVersionTag(input.size, [&](std::uint64_t offset, std::uint64_t count) {
            ReadBuffer bytes(std::min<std::uint64_t>(count, offset < input.size ? input.size - offset : 0));
            const auto got = preadSome(input.fd, offset, bytes);
            return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(got.value_or(0)));
        });
    }
    return hasDngVersionTag(input.bytes.size(), [&](std::uint64_t offset, std::uint64_t count) {
        if (offset >= input.bytes.size()) return std::vector<std::uint8_t>();
        const auto from = input.bytes.begin() + std::ptrdiff_t(offset);
        const std::size_t available = std::min<std::uint64_t>(count, input.bytes.size() - offset);
        return std::vector<std::uint8_t>(from, from + std::ptrdiff_t(available));
    });
}

// Whether the file's name has the extension of a camera RAW format. Only such
// files are shown to LibRaw: its parsers take whatever they are given, and
// one damaged file named .jpg once held a folder read forever.
bool hasRawExtension(const Input& input)
{
    return input.path && photoKindFromURL(*input.path) == PhotoKind::raw;
}

// LibRaw's answer for a file with a RAW extension, from the helper program
// under its time limit; nothing when it is not a camera RAW (or LibRaw could
// not answer), the timeout reason when it ran out of time.
std::expected<std::optional<raw::RawInfo>, ReadError> probeRaw(const Input& input)
{
    if (!hasRawExtension(input)) return std::nullopt;
    const raw::ProbeResult probed = raw::probeCameraRawBounded(*input.path);
    switch (probed.outcome) {
    case raw::ProbeResult::Outcome::raw: return probed.info;
    case raw::ProbeResult::Outcome::timedOut: return std::unexpected(ReadError{ReadError::Code::timedOut, std::string(rawProbeTimedOutReason)});
    case raw::ProbeResult::Outcome::notRaw:
    case raw::ProbeResult::Outcome::failed: break;
    }
    return std::nullopt;
}

std::expected<Contents, ReadError> readContents(const Input& input, std::span<const std::uint8_t> head)
{
    switch (sniff(head)) {
    case Sniffed::jpeg:
        return readJpeg(input);
    case Sniffed::png:
        return readPng(input);
    case Sniffed::heic:
        return readHeic(input);
    case Sniffed::tiffStructure: {
        // CR2, NEF, DNG, ARW, PEF and others are TIFF structures too; LibRaw
        // tells a camera RAW from a plain TIFF picture.
        auto info = probeRaw(input);
        if (!info) return std::unexpected(info.error());
        if (*info) return readRaw(input, **info);
        // A DNG that LibRaw was not asked about is still a camera RAW, which
        // is never rewritten: its metadata and size come from Exiv2.
        return readExiv2Container(input, isDng(input) ? ImageType::raw : ImageType::tiff);
    }
    case Sniffed::other: {
        auto info = probeRaw(input);
        if (!info) return std::unexpected(info.error());
        if (*info) return readRaw(input, **info);
        if (auto own = readUnprobedRaw(input)) return std::move(*own);
        return std::unexpected(ReadError{ReadError::Code::unsupported, "not a JPEG, HEIC, TIFF, PNG or camera RAW image"});
    }
    }
    return std::unexpected(ReadError{ReadError::Code::unsupported, "unknown image format"});
}

} // namespace

// Builds an ImageSource from its parts; a friend of the class.
struct ImageSourceBuilder {
    static std::expected<ImageSource, ReadError> build(std::expected<Contents, ReadError> contents)
    {
        if (!contents) return std::unexpected(contents.error());
        if (contents->properties.pixelWidth < 1) return std::unexpected(ReadError{ReadError::Code::malformed, "no picture size found"});
        ImageSource source;
        source.type_ = contents->type;
        source.properties_ = std::move(contents->properties);
        source.embeddedXmp_ = std::move(contents->xmpPacket);
        return source;
    }
};

const ImageSource::XmpState& ImageSource::xmpState() const
{
    XmpState& state = *xmpState_;
    std::call_once(state.built, [&] {
        // The file's own XMP (a packet that does not parse counts as none),
        // then the XMP equivalents of the EXIF, TIFF and IPTC values that it
        // does not hold.
        XmpMetadata xmp;
        bool parsed = false;
        if (embeddedXmp_) {
            if (auto fromFile = XmpMetadata::fromBytes(*embeddedXmp_)) {
                state.own = *fromFile;
                xmp = std::move(*fromFile);
                parsed = true;
            } else {
                state.unreadable = XmpMetadata::looksLikeXmp(*embeddedXmp_);
            }
        }
        xmp.addEquivalents(properties_);
        if (parsed || !xmp.empty()) state.xmp = std::move(xmp);
    });
    return state;
}

std::string_view imageTypeName(ImageType type)
{
    switch (type) {
    case ImageType::jpeg: return "jpeg";
    case ImageType::tiff: return "tiff";
    case ImageType::png: return "png";
    case ImageType::heic: return "heic";
    case ImageType::raw: return "raw";
    }
    return "jpeg";
}

std::optional<ImageType> sniffImageType(std::span<const std::uint8_t> head)
{
    switch (sniff(head)) {
    case Sniffed::jpeg: return ImageType::jpeg;
    case Sniffed::png: return ImageType::png;
    case Sniffed::heic: return ImageType::heic;
    case Sniffed::tiffStructure: return ImageType::tiff;
    case Sniffed::other: return std::nullopt;
    }
    return std::nullopt;
}

std::expected<ImageSource, ReadError> ImageSource::open(const std::filesystem::path& path)
{
    // Opened once: every reader of our own reads this descriptor. O_NONBLOCK
    // keeps a FIFO from holding the open; it is refused below.
    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) return std::unexpected(ReadError{ReadError::Code::notFound, "not a regular file"});
        if (!std::filesystem::is_regular_file(path, error)) return std::unexpected(ReadError{ReadError::Code::notAFile, "not a regular file"});
        return std::unexpected(ReadError{ReadError::Code::unreadable, "file could not be opened"});
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected(ReadError{ReadError::Code::notAFile, "not a regular file"});
    std::array<std::uint8_t, kHeadSize> head;
    const auto got = preadSome(file.get(), 0, head);
    if (!got) return std::unexpected(ReadError{ReadError::Code::unreadable, "file could not be read"});
    if (*got == 0) return std::unexpected(ReadError{ReadError::Code::empty, "empty file"});
    Input input;
    input.path = &path;
    input.fd = file.get();
    input.size = std::uint64_t(info.st_size);
    return ImageSourceBuilder::build(readContents(input, std::span<const std::uint8_t>(head.data(), *got)));
}

std::expected<ImageSource, ReadError> ImageSource::fromBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) return std::unexpected(ReadError{ReadError::Code::empty, "empty file"});
    Input input;
    input.bytes = bytes;
    return ImageSourceBuilder::build(readContents(input, bytes.first(std::min(bytes.size(), kHeadSize))));
}

} // namespace qm
