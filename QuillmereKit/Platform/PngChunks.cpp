/*
 * Walks the chunk list of a PNG file, reads the metadata held in its eXIf and text chunks, and
 * writes a copy of the file with that metadata changed. One walker steps from chunk to chunk
 * through a ByteReader, so bytes in memory and an open descriptor pass the same checks; a
 * predicate from the caller picks the chunks whose data is read and CRC checked. Reading gathers
 * native values and older hex-coded profiles in a single pass, and the older ones count only where
 * a native value is absent. Rewriting parses the whole list first, then copies the chunks it keeps
 * byte for byte and puts new ones before the first IDAT.
 */
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/FileReader.h"

#include "QuillmereKit/Platform/ReadBuffer.h"
#include "QuillmereKit/Platform/TextEncoding.h"

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace qm {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
// A chunk length must fit in 31 bits.
constexpr std::uint32_t kMaxChunkLength = 0x7fffffffu;
// Inflated text is capped so that a small compressed chunk cannot blow up memory.
constexpr std::size_t kMaxInflated = 64u << 20;

const std::string kXmpKeyword = "XML:com.adobe.xmp";
const std::string kDescriptionKeyword = "Description";

// PNG stores its integers with the most significant byte first: 13 goes out as 0, 0, 0, 13.
void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// The CRC of a chunk covers its type and data but not its length field, so callers pass a span
// that starts at the type.
std::uint32_t chunkCrc(std::span<const std::uint8_t> typeAndData)
{
    // With a null buffer crc32 returns the start value that the running sum needs.
    uLong crc = crc32(0L, Z_NULL, 0);
    // crc32 takes a uInt length; feed large data in pieces.
    std::size_t done = 0;
    while (done < typeAndData.size()) {
        const std::size_t piece = std::min<std::size_t>(typeAndData.size() - done, 1u << 30);
        crc = crc32(crc, typeAndData.data() + done, uInt(piece));
        done += piece;
    }
    return std::uint32_t(crc);
}

// Tests for four ASCII letters by plain ranges, so the locale has no say. Bytes that fail here
// usually mean that a wrong length has led the walk into the middle of something else.
bool isChunkTypeText(const std::uint8_t* p)
{
    for (int i = 0; i < 4; ++i) {
        const bool letter = (p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z');
        if (!letter) return false;
    }
    return true;
}

// Where the chunk list is read from: the whole file in memory, or a file on
// disk read piece by piece.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual std::uint64_t size() const = 0;
    // The n bytes at offset: a view into the bytes in memory, or into a
    // buffer of the reader that the next call reuses. Nothing when they are
    // not all there.
    virtual std::optional<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t n) = 0;
};

// Hands out views straight into the caller's bytes without copying, so they stay valid as long as
// those bytes do, even across later calls.
class SpanReader final : public ByteReader {
public:
    explicit SpanReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::optional<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t n) override
    {
        // Testing the offset first keeps the subtraction from wrapping; offset + n could overflow
        // for a huge offset.
        if (offset > bytes_.size() || n > bytes_.size() - offset) return std::nullopt;
        return bytes_.subspan(std::size_t(offset), n);
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// An open file read with pread, within the size it is known to have.
class DescriptorReader final : public ByteReader {
public:
    // The descriptor is borrowed: nothing here closes it, and it must stay open for as long as the
    // reader is used.
    DescriptorReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::optional<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t n) override
    {
        if (offset > size_ || n > size_ - offset) return std::nullopt;
        buffer_.resize(n); // uninitialised: the read fills it
        // A short read, for instance from a file that shrank after its size was taken, gives
        // nothing rather than a partly filled buffer.
        if (FileOps::readAt(fd_, offset, buffer_) != n) return std::nullopt;
        return std::span<const std::uint8_t>(buffer_.data(), n);
    }

private:
    int fd_;
    std::uint64_t size_;
    ReadBuffer buffer_;
};

// Walks the chunk headers. `wantData` says for which chunks the data is read
// and its CRC checked; the data of the others is skipped unread.
template <class WantData, class OnChunk>
std::expected<void, ReadError> walkChunks(ByteReader& reader, WantData wantData, OnChunk onChunk)
{
    const auto signature = reader.view(0, kSignature.size());
    if (!signature || !std::equal(kSignature.begin(), kSignature.end(), signature->begin()))
        return std::unexpected(ReadError::malformed("not a PNG file"));
    // The first chunk starts right behind the eight signature bytes.
    std::uint64_t offset = 8;
    for (;;) {
        const auto header = reader.view(offset, 8);
        if (!header) return std::unexpected(ReadError::malformed("PNG file is truncated"));
        const std::uint32_t length = readBig32(header->data());
        if (length > kMaxChunkLength) return std::unexpected(ReadError::tooLarge("PNG chunk length is too large"));
        if (!isChunkTypeText(header->data() + 4))
            return std::unexpected(ReadError::malformed("PNG chunk type is not valid"));
        const std::uint64_t remaining = reader.size() - offset;
        // Twelve is the fixed cost of a chunk: length, type and CRC of four bytes each. The sum is
        // made in 64 bits so that it cannot wrap, and the header was just read at this offset, so
        // the remaining size is at least 8.
        if (std::uint64_t(length) + 12 > remaining) return std::unexpected(ReadError::malformed("PNG file is truncated"));

        // Type and length are copied out here because the next view may reuse the buffer that the
        // header points into.
        PngChunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(header->data() + 4), 4);
        chunk.offset = std::size_t(offset);
        chunk.length = length;

        std::span<const std::uint8_t> data;
        if (wantData(chunk)) {
            // The type, the data and the CRC at once.
            const auto stored = reader.view(offset + 4, std::size_t(length) + 8);
            if (!stored) return std::unexpected(ReadError::malformed("PNG file is truncated"));
            // For a 13-byte IHDR the view holds 21 bytes: the CRC is computed over the first 17
            // (type and data) and compared with the four stored at position 17.
            if (chunkCrc(stored->first(std::size_t(length) + 4)) != readBig32(stored->data() + length + 4))
                return std::unexpected(ReadError::malformed("PNG chunk " + chunk.type + " has a bad CRC"));
            data = stored->subspan(4, length);
        }
        // A visitor's error ends the walk and becomes its result. For a chunk that was not wanted
        // the data span is empty though chunk.length is not, so a visitor must ask only for data
        // that its predicate selected.
        if (auto r = onChunk(chunk, data); !r) return r;
        offset += std::uint64_t(length) + 12;
        // IEND is the only successful end. A file that stops earlier fails as truncated in the
        // next round, and bytes behind IEND are not looked at.
        if (chunk.type == "IEND") return {};
    }
}

// The same for a file that must begin with its header chunk, as every
// reader of this file wants it.
template <class WantData, class OnChunk>
std::expected<void, ReadError> walkChunksFromHeader(ByteReader& reader, WantData wantData, OnChunk onChunk)
{
    // The flag is captured by reference, which works because the walk finishes before this
    // function returns. The test sits in the visitor, so a wanted first chunk with a bad CRC is
    // reported for its CRC before its type is considered.
    bool first = true;
    return walkChunks(reader, wantData,
                      [&](const PngChunk& chunk, std::span<const std::uint8_t> data) -> std::expected<void, ReadError> {
                          if (first && chunk.type != "IHDR")
                              return std::unexpected(ReadError::malformed("PNG file does not begin with IHDR"));
                          first = false;
                          return onChunk(chunk, data);
                      });
}

// zlib inflate with an output cap.
std::optional<std::string> inflateText(std::span<const std::uint8_t> compressed)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    std::string out;
    std::array<char, 16384> buffer{};
    stream.next_in = const_cast<Bytef*>(compressed.data());
    std::size_t fed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // avail_in is only a uInt, so large input is handed over in pieces of at most 1 GiB, each
        // when the one before is used up.
        if (stream.avail_in == 0 && fed < compressed.size()) {
            const std::size_t piece = std::min<std::size_t>(compressed.size() - fed, 1u << 30);
            stream.next_in = const_cast<Bytef*>(compressed.data() + fed);
            stream.avail_in = uInt(piece);
            fed += piece;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // Damaged data, a needed dictionary and a call without progress all end the loop here;
        // empty input does so in the first round.
        if (status != Z_OK && status != Z_STREAM_END) break;
        // inflate lowers avail_out by what it wrote: with 16000 of the 16384 bytes left over, 384
        // are appended.
        out.append(buffer.data(), buffer.size() - stream.avail_out);
        // The cap is tested after appending, so the string never grows by more than one buffer
        // past it.
        if (out.size() > kMaxInflated) break;
        // With all input used and room left in the buffer, no more output can come, so the stream
        // is cut short. A full buffer may still have output waiting behind it and gets another
        // round.
        if (status == Z_OK && stream.avail_in == 0 && fed == compressed.size() && stream.avail_out != 0) break;
    }
    inflateEnd(&stream);
    // Text counts only when the stream reached its own end; a partial result is thrown away.
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

// A text chunk (tEXt, zTXt or iTXt): its keyword and text (UTF-8).
struct TextChunk {
    std::string keyword;
    std::string text;
};

// Splits off the keyword at the first zero byte, then reads the rest by the layout of the type.
// tEXt and zTXt hold Latin-1, which is converted; iTXt is UTF-8 already and is taken as it stands,
// without a check of its encoding. Any departure from the layout gives nothing.
std::optional<TextChunk> decodeTextChunk(const std::string& type, std::span<const std::uint8_t> data)
{
    const auto* begin = data.data();
    const auto* end = begin + data.size();
    const auto* nul = std::find(begin, end, std::uint8_t(0));
    // PNG allows keywords of 1 to 79 bytes; a missing terminator is refused as well.
    if (nul == end || nul == begin || nul - begin > 79) return std::nullopt;
    TextChunk chunk;
    chunk.keyword.assign(reinterpret_cast<const char*>(begin), std::size_t(nul - begin));
    const auto* p = nul + 1;
    if (type == "tEXt") {
        chunk.text = latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(p), std::size_t(end - p)));
        return chunk;
    }
    if (type == "zTXt") {
        if (p == end || *p != 0) return std::nullopt;  // compression method 0 only
        auto text = inflateText(std::span<const std::uint8_t>(p + 1, end));
        if (!text) return std::nullopt;
        chunk.text = latin1ToUtf8(*text);
        return chunk;
    }
    if (type == "iTXt") {
        // Behind the keyword stand a compression flag, a method byte, a language tag and a
        // translated keyword, each of the last two ended by a zero byte, and then the text. The
        // bytes 0, 0, 'e', 'n', 0, 0, 'h', 'i' therefore give "hi"; tag and translated keyword are
        // dropped.
        if (end - p < 2) return std::nullopt;
        const std::uint8_t compressed = p[0];
        const std::uint8_t method = p[1];
        p += 2;
        const auto* languageEnd = std::find(p, end, std::uint8_t(0));
        if (languageEnd == end) return std::nullopt;
        const auto* translatedEnd = std::find(languageEnd + 1, end, std::uint8_t(0));
        if (translatedEnd == end) return std::nullopt;
        p = translatedEnd + 1;
        // The method byte matters only for compressed text, so any value passes here.
        if (compressed == 0) {
            chunk.text.assign(reinterpret_cast<const char*>(p), std::size_t(end - p));
        } else if (compressed == 1 && method == 0) {
            auto text = inflateText(std::span<const std::uint8_t>(p, end));
            if (!text) return std::nullopt;
            chunk.text = std::move(*text);
        } else {
            return std::nullopt;
        }
        return chunk;
    }
    return std::nullopt;
}

bool isTextChunkType(const std::string& type) { return type == "tEXt" || type == "zTXt" || type == "iTXt"; }

// The keyword of a text chunk without decoding its text.
std::optional<std::string> textKeyword(std::span<const std::uint8_t> data)
{
    // Callers use this to pass over text they do not want before anything is inflated. The 79-byte
    // limit is left to decodeTextChunk.
    const auto nul = std::find(data.begin(), data.end(), std::uint8_t(0));
    if (nul == data.end() || nul == data.begin()) return std::nullopt;
    return std::string(data.begin(), nul);
}

} // namespace

// Reads optional line breaks, a name line, a decimal length with blanks before it, and then that
// many bytes as hex digits. "\nexif\n       3\n4d4d00\n" gives the bytes 4D 4D 00. The name is
// skipped without a look, since callers go by the chunk's keyword.
std::optional<std::vector<std::uint8_t>> decodePngRawProfile(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == '\n' || text[i] == '\r')) ++i;
    const std::size_t nameEnd = text.find('\n', i);
    if (nameEnd == std::string_view::npos) return std::nullopt;
    i = nameEnd + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::uint64_t length = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        length = length * 10 + std::uint64_t(text[i] - '0');
        // Testing after every digit keeps the number from overflowing however many digits follow,
        // and bounds the reserve below by the size of the text.
        if (length > text.size()) return std::nullopt;  // two hex digits per byte
        digits = true;
        ++i;
    }
    if (!digits) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(length));
    // Holds the first digit of a pair until the second arrives; -1 means that none is waiting. A
    // pair may be split by white space.
    int high = -1;
    // Reading stops once the stated number of bytes is there, so whatever follows is ignored.
    for (; i < text.size() && out.size() < length; ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        else return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            // The digits '4' and 'd' make 4 * 16 + 13 = 77, the byte 4D.
            out.push_back(std::uint8_t(high * 16 + v));
            high = -1;
        }
    }
    // Text that runs out before the stated length is refused, not returned short.
    if (out.size() != length) return std::nullopt;
    return out;
}

// Writes the form that decodePngRawProfile reads: an empty line, the name, the length and the hex
// digits.
std::string encodePngRawProfile(std::string_view name, std::span<const std::uint8_t> bytes)
{
    // The length is right-aligned in eight columns: 78 gets six blanks in front. Longer numbers
    // get none, and the test keeps 8 - size from wrapping.
    const std::string length = std::to_string(bytes.size());
    std::string text = "\n" + std::string(name) + "\n" + std::string(length.size() < 8 ? 8 - length.size() : 0, ' ')
        + length + "\n";
    text.reserve(text.size() + bytes.size() * 2 + bytes.size() / 36 + 2);
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
        // A line holds 36 bytes, 72 digits. When the count is a multiple of 36 the text ends in
        // two line breaks, which the decoder never reaches.
        if (i % 36 == 35) text += '\n';
    }
    return text + "\n";
}

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The length is given because a view made from the bare literal would stop at the first zero byte.
const std::string_view kExifHeader("Exif\0\0", 6);

// A TIFF structure opens with its byte order, II for little-endian or MM for big-endian, and then
// the number 42 ('*') as 16 bits in that order. Nothing beyond these four bytes is checked.
bool isTiffStructure(std::span<const std::uint8_t> bytes)
{
    return startsWith(bytes, std::string_view("II*\0", 4)) || startsWith(bytes, std::string_view("MM\0*", 4));
}

// EXIF bytes without an "Exif\0\0" header in front; nothing unless a TIFF structure remains.
std::optional<std::vector<std::uint8_t>> tiffStructure(std::span<const std::uint8_t> bytes)
{
    if (startsWith(bytes, kExifHeader)) bytes = bytes.subspan(kExifHeader.size());
    if (!isTiffStructure(bytes)) return std::nullopt;
    // The copy lets the result outlive the reader's buffer, which the next view overwrites.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// An APP1 profile need not hold EXIF, so a match on the keyword is only a candidate; exifOfProfile
// decides by the content.
bool isExifProfileKeyword(const std::string& keyword)
{
    return keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
}

bool isXmpProfileKeyword(const std::string& keyword) { return keyword == "Raw profile type xmp"; }

// The EXIF block of a legacy profile chunk, or nothing.
std::optional<std::vector<std::uint8_t>> exifOfProfile(const TextChunk& text)
{
    auto bytes = decodePngRawProfile(text.text);
    if (!bytes) return std::nullopt;
    return tiffStructure(*bytes);
}

// IDAT is left out, so the picture data is neither read nor CRC checked, and reading metadata from
// a large file on disk stays cheap.
bool wantsMetadataData(const PngChunk& chunk)
{
    return chunk.type == "IHDR" || chunk.type == "eXIf" || isTextChunkType(chunk.type);
}

// Takes the first usable value of each kind. Values from older profiles are kept apart until the
// walk is over, because such a chunk may come before the native one that should win.
std::expected<PngMetadata, ReadError> readMetadataFrom(ByteReader& reader)
{
    PngMetadata metadata;
    bool sawIdat = false;
    std::optional<std::vector<std::uint8_t>> legacyExif;
    std::optional<std::string> legacyXmp;
    auto onChunk = [&](const PngChunk& chunk, std::span<const std::uint8_t> data) -> std::expected<void, ReadError> {
        if (chunk.type == "IHDR") {
            if (data.size() != 13) return std::unexpected(ReadError::malformed("PNG header is not valid"));
            const std::uint32_t w = readBig32(data.data());
            const std::uint32_t h = readBig32(data.data() + 4);
            // The upper bound also keeps the conversions to int below in range.
            if (w == 0 || h == 0 || w > kMaxChunkLength || h > kMaxChunkLength)
                return std::unexpected(ReadError::malformed("PNG image size is not valid"));
            metadata.width = int(w);
            metadata.height = int(h);
        } else if (chunk.type == "IDAT") {
            sawIdat = true;
        } else if (chunk.type == "eXIf") {
            // An eXIf chunk that holds no TIFF structure leaves the value empty, so a later chunk
            // or an older profile can still supply it.
            if (!metadata.exif) metadata.exif = tiffStructure(data);
        } else if (isTextChunkType(chunk.type)) {
            auto keyword = textKeyword(data);
            if (!keyword) return {};
            const bool wanted = *keyword == kXmpKeyword || *keyword == kDescriptionKeyword
                || isExifProfileKeyword(*keyword) || isXmpProfileKeyword(*keyword);
            if (!wanted) return {};
            auto text = decodeTextChunk(chunk.type, data);
            // Text that cannot be decoded is passed over and the rest of the file is still read; a
            // bad CRC in a text chunk, by contrast, fails the whole read.
            if (!text) return {};
            if (text->keyword == kXmpKeyword) {
                // XMP is accepted only from iTXt; the same keyword in another text chunk is
                // ignored.
                if (!metadata.xmp && chunk.type == "iTXt") metadata.xmp = std::move(text->text);
            } else if (text->keyword == kDescriptionKeyword) {
                if (!metadata.description) metadata.description = std::move(text->text);
            } else if (isExifProfileKeyword(text->keyword)) {
                if (!legacyExif) legacyExif = exifOfProfile(*text);
            } else if (!legacyXmp) {
                if (auto bytes = decodePngRawProfile(text->text)) legacyXmp = std::string(bytes->begin(), bytes->end());
            }
        }
        return {};
    };
    if (auto walked = walkChunksFromHeader(reader, wantsMetadataData, onChunk); !walked)
        return std::unexpected(walked.error());
    if (metadata.width == 0) return std::unexpected(ReadError::malformed("PNG header is missing"));
    if (!sawIdat) return std::unexpected(ReadError::malformed("PNG file has no image data"));
    // The older profiles step in only where no native value was found.
    if (!metadata.exif) metadata.exif = std::move(legacyExif);
    if (!metadata.xmp) metadata.xmp = std::move(legacyXmp);
    return metadata;
}

// A zero byte counts as not ASCII too. Empty text passes, so an empty description is written as
// tEXt.
bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 0; });
}

// Lays out the data of an uncompressed text chunk, as iTXt when international, otherwise as tEXt.
// The caller must pick the matching chunk type and a keyword of legal length, as neither is
// checked here.
std::vector<std::uint8_t> textChunkData(const std::string& keyword, const std::string& text, bool international)
{
    std::vector<std::uint8_t> data(keyword.begin(), keyword.end());
    data.push_back(0);
    if (international) {
        data.push_back(0);  // not compressed
        data.push_back(0);  // compression method
        data.push_back(0);  // no language tag
        data.push_back(0);  // no translated keyword
    }
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

} // namespace

bool hasPngSignature(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

// Adds 12 bytes around the data: 13 bytes of data make a 25-byte chunk. The type must have at
// least four characters, and callers must keep the data within the chunk length limit, as the size
// is cast to 32 bits unchecked.
std::vector<std::uint8_t> makePngChunk(const std::string& type, std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 12);
    appendBigEndian32(out, std::uint32_t(data.size()));
    out.insert(out.end(), type.begin(), type.begin() + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC is computed before its bytes are appended, while the buffer behind the length field
    // holds exactly type and data.
    appendBigEndian32(out, chunkCrc(std::span<const std::uint8_t>(out).subspan(4)));
    return out;
}

// Wants the data of every chunk, so one bad CRC anywhere, picture data included, fails the whole
// list. The entries hold positions, not data, and are of use only together with the same bytes.
std::expected<std::vector<PngChunk>, ReadError> parsePngChunks(std::span<const std::uint8_t> bytes)
{
    SpanReader reader(bytes);
    std::vector<PngChunk> chunks;
    auto walked = walkChunksFromHeader(
        reader, [](const PngChunk&) { return true; },
        [&](const PngChunk& chunk, std::span<const std::uint8_t>) -> std::expected<void, ReadError> {
            chunks.push_back(chunk);
            return {};
        });
    if (!walked) return std::unexpected(walked.error());
    return chunks;
}

// The first text chunk with the keyword decides: when its text or its profile cannot be decoded
// the answer is nothing, and later chunks with the same keyword are not tried.
std::optional<PngRawProfile> findPngRawProfile(std::span<const std::uint8_t> png, std::string_view keyword)
{
    auto chunks = parsePngChunks(png);
    if (!chunks) return std::nullopt;
    for (const PngChunk& chunk : *chunks) {
        if (!isTextChunkType(chunk.type)) continue;
        const auto data = png.subspan(chunk.dataOffset(), chunk.length);
        // A chunk without a readable keyword compares unequal to any string and is passed over.
        if (textKeyword(data) != std::string(keyword)) continue;
        auto text = decodeTextChunk(chunk.type, data);
        if (!text) return std::nullopt;
        auto bytes = decodePngRawProfile(text->text);
        if (!bytes) return std::nullopt;
        return PngRawProfile{chunk, std::move(*bytes)};
    }
    return std::nullopt;
}

// Goes to walkChunks directly, so unlike the other readers here it does not insist that the file
// begins with IHDR.
std::expected<void, ReadError> walkPngChunks(std::span<const std::uint8_t> bytes,
                                             const std::function<bool(const PngChunk&)>& checkData,
                                             const PngChunkVisitor& onChunk)
{
    SpanReader reader(bytes);
    return walkChunks(reader, checkData, onChunk);
}

std::expected<PngMetadata, ReadError> readPngMetadata(std::span<const std::uint8_t> bytes)
{
    SpanReader reader(bytes);
    return readMetadataFrom(reader);
}

std::expected<PngMetadata, ReadError> readPngMetadata(const std::filesystem::path& path)
{
    const FileReader file(path);
    if (!file.isOpen()) return std::unexpected(ReadError::openFailed(file.openErrno(), "file could not be opened"));
    // The reader borrows the descriptor of `file`, which is declared first and so outlives it.
    DescriptorReader reader(file.fd(), file.size());
    return readMetadataFrom(reader);
}

// The descriptor stays the caller's and is not closed here; `size` bounds every read.
std::expected<PngMetadata, ReadError> readPngMetadata(int fd, std::uint64_t size)
{
    DescriptorReader reader(fd, size);
    return readMetadataFrom(reader);
}

// Checks the input and builds the new chunks before any output is assembled, so every failure
// returns early. The source bytes are only read.
std::expected<std::vector<std::uint8_t>, std::string> rewritePngMetadata(std::span<const std::uint8_t> png,
                                                                         const PngMetadataChanges& changes)
{
    auto chunks = parsePngChunks(png);
    if (!chunks) return std::unexpected(chunks.error().message);
    const auto firstIdat =
        std::find_if(chunks->begin(), chunks->end(), [](const PngChunk& c) { return c.type == "IDAT"; });
    if (firstIdat == chunks->end()) return std::unexpected(std::string("PNG file has no image data"));

    std::vector<std::vector<std::uint8_t>> inserted;
    if (changes.exifEdit == PngEdit::replace) {
        // An "Exif\0\0" header in front is taken off, since eXIf holds the bare TIFF structure.
        auto exif = tiffStructure(changes.exif);
        if (!exif) return std::unexpected(std::string("EXIF block is not a TIFF structure"));
        if (exif->size() > kMaxChunkLength) return std::unexpected(std::string("EXIF block is too large"));
        inserted.push_back(makePngChunk("eXIf", *exif));
    }
    if (changes.xmpEdit == PngEdit::replace) {
        // The 64 bytes leave room for what precedes the text. For XMP that is 22 bytes: a keyword
        // of 17, its zero byte and four more zero bytes.
        if (changes.xmp.size() > kMaxChunkLength - 64) return std::unexpected(std::string("XMP packet is too large"));
        inserted.push_back(makePngChunk("iTXt", textChunkData(kXmpKeyword, changes.xmp, true)));
    }
    if (changes.descriptionEdit == PngEdit::replace) {
        if (changes.description.size() > kMaxChunkLength - 64)
            return std::unexpected(std::string("description is too large"));
        // ASCII text reads the same in Latin-1 and UTF-8 and fits tEXt; anything else needs iTXt,
        // which is defined as UTF-8.
        inserted.push_back(makePngChunk(isAscii(changes.description) ? "tEXt" : "iTXt",
                                        textChunkData(kDescriptionKeyword, changes.description,
                                                      !isAscii(changes.description))));
    }

    // Whether an old chunk is one that the changes replace or remove.
    auto dropped = [&](const PngChunk& chunk) {
        const auto data = png.subspan(chunk.dataOffset(), chunk.length);
        if (chunk.type == "eXIf") return changes.exifEdit != PngEdit::keep;
        if (!isTextChunkType(chunk.type)) return false;
        const auto keyword = textKeyword(data);
        if (!keyword) return false;
        // Older XMP profiles go together with the native packet. If one stayed after a removal,
        // readMetadataFrom would fall back on it and the old value would come back.
        if (*keyword == kXmpKeyword || isXmpProfileKeyword(*keyword)) return changes.xmpEdit != PngEdit::keep;
        if (*keyword == kDescriptionKeyword) return changes.descriptionEdit != PngEdit::keep;
        if (*keyword == "Raw profile type exif") return changes.exifEdit != PngEdit::keep;
        if (*keyword == "Raw profile type APP1" && changes.exifEdit != PngEdit::keep) {
            // Only an APP1 profile that holds EXIF; one that holds anything else stays.
            auto text = decodeTextChunk(chunk.type, data);
            // An APP1 profile that cannot be decoded counts as not EXIF and is kept.
            return text && exifOfProfile(*text).has_value();
        }
        return false;
    };

    std::vector<std::uint8_t> out;
    out.reserve(png.size() + 1024);
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    for (auto it = chunks->begin(); it != chunks->end(); ++it) {
        // The new chunks go in ahead of the first IDAT and behind everything that stood before it,
        // so IHDR stays first.
        if (it == firstIdat) {
            for (const auto& chunk : inserted) out.insert(out.end(), chunk.begin(), chunk.end());
        }
        if (dropped(*it)) continue;
        // A kept chunk is copied with its length and CRC, which parsePngChunks has already
        // checked.
        const auto bytes = png.subspan(it->offset, it->size());
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // Bytes after IEND stay as they were.
    const std::size_t end = chunks->back().offset + chunks->back().size();
    // The last entry is IEND, because a walk succeeds only there, and the list cannot be empty
    // once an IDAT was found.
    out.insert(out.end(), png.begin() + std::ptrdiff_t(end), png.end());
    return out;
}

} // namespace qm
