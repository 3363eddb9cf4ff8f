#pragma once
// Small CR3-shaped and CRW-shaped files assembled byte by byte, for the tests
// of our own RAW metadata reader and the fuzzer's seeds. They carry metadata
// only: no sensor data, nothing a RAW decoder would develop.

#include "tests/QuillmereKit/HeifTestFiles.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::rawtest {

using Bytes = std::vector<std::uint8_t>;
using heiftest::box;
using heiftest::concat;
using heiftest::putBE;

inline void putLE(Bytes& out, std::uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// A TIFF structure with one directory of ASCII entries (tag, text), its
// values behind the directory.
inline Bytes tiffTexts(bool little, const std::vector<std::pair<std::uint16_t, std::string>>& entries)
{
    auto put = [&](Bytes& out, std::uint64_t value, unsigned size) {
        little ? putLE(out, value, size) : putBE(out, value, size);
    };
    Bytes out = little ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    put(out, 8, 4);
    put(out, entries.size(), 2);
    std::size_t valueAt = 8 + 2 + entries.size() * 12 + 4;
    Bytes values;
    for (const auto& [tag, text] : entries) {
        put(out, tag, 2);
        put(out, 2, 2);  // ASCII
        put(out, text.size() + 1, 4);
        if (text.size() + 1 <= 4) {
            Bytes inline4(text.begin(), text.end());
            inline4.resize(4, 0);
            out.insert(out.end(), inline4.begin(), inline4.end());
        } else {
            put(out, valueAt + values.size(), 4);
            values.insert(values.end(), text.begin(), text.end());
            values.push_back(0);
            if (values.size() % 2) values.push_back(0);
        }
    }
    put(out, 0, 4);  // no next directory
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

// A little-endian TIFF structure laid out from directories of SHORT and
// LONG entries; an entry's values past four bytes and the blobs go behind
// the directories, and `blobAt(k)` or `directoryAt(k)` in an entry stands
// for where that blob or directory lands.
struct TiffBuilder {
    struct Value {
        enum Kind { number, blob, directory } kind = number;
        std::uint32_t value = 0;
    };
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type; // 3 SHORT, 4 LONG
        std::vector<Value> values;
    };
    std::vector<std::vector<Entry>> directories; // [0] is IFD0; the chain is 0 -> next listed in `chained`
    std::vector<std::size_t> chained = {0};
    std::vector<Bytes> blobs;

    static Value n(std::uint32_t v) { return {Value::number, v}; }
    static Value blobAt(std::uint32_t k) { return {Value::blob, k}; }
    static Value directoryAt(std::uint32_t k) { return {Value::directory, k}; }

    Bytes build() const
    {
        std::vector<std::uint32_t> directoryAt(directories.size()), blobAt(blobs.size());
        std::uint32_t at = 8;
        for (std::size_t d = 0; d < directories.size(); ++d) {
            directoryAt[d] = at;
            at += std::uint32_t(2 + directories[d].size() * 12 + 4);
            for (const Entry& e : directories[d])
                if (e.values.size() * (e.type == 3 ? 2 : 4) > 4) at += std::uint32_t(e.values.size() * 4);
        }
        for (std::size_t b = 0; b < blobs.size(); ++b) {
            blobAt[b] = at;
            at += std::uint32_t(blobs[b].size());
        }
        auto resolve = [&](const Value& v) {
            return v.kind == Value::blob ? blobAt[v.value] : v.kind == Value::directory ? directoryAt[v.value] : v.value;
        };
        Bytes out = {'I', 'I', 42, 0};
        putLE(out, directoryAt[0], 4);
        for (std::size_t d = 0; d < directories.size(); ++d) {
            Bytes values;
            const std::uint32_t valuesAt = directoryAt[d] + std::uint32_t(2 + directories[d].size() * 12 + 4);
            putLE(out, directories[d].size(), 2);
            for (const Entry& e : directories[d]) {
                putLE(out, e.tag, 2);
                putLE(out, e.type, 2);
                putLE(out, e.values.size(), 4);
                const unsigned size = e.type == 3 ? 2 : 4;
                if (e.values.size() * size <= 4) {
                    Bytes inline4;
                    for (const Value& v : e.values) putLE(inline4, resolve(v), size);
                    inline4.resize(4, 0);
                    out.insert(out.end(), inline4.begin(), inline4.end());
                } else {
                    putLE(out, valuesAt + values.size(), 4);
                    for (const Value& v : e.values) putLE(values, resolve(v), 4);
                }
            }
            std::uint32_t next = 0;
            for (std::size_t c = 0; c + 1 < chained.size(); ++c)
                if (chained[c] == d) next = directoryAt[chained[c + 1]];
            putLE(out, next, 4);
            out.insert(out.end(), values.begin(), values.end());
        }
        for (const Bytes& blob : blobs) out.insert(out.end(), blob.begin(), blob.end());
        return out;
    }
};

// A TIFF structure of SHORT entries in one directory.
inline Bytes tiffShorts(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries)
{
    TiffBuilder tiff;
    tiff.directories.emplace_back();
    for (auto [tag, value] : entries) tiff.directories[0].push_back({tag, 3, {TiffBuilder::n(value)}});
    return tiff.build();
}

inline constexpr std::array<std::uint8_t, 16> kMetadataUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                               0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
inline constexpr std::array<std::uint8_t, 16> kPreviewUuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                                              0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

inline Bytes uuidBox(const std::array<std::uint8_t, 16>& uuid, const Bytes& payload)
{
    Bytes body(uuid.begin(), uuid.end());
    body.insert(body.end(), payload.begin(), payload.end());
    return box("uuid", body);
}

// IFD0 of the camera: make, model and the date the file was written.
inline Bytes cameraIfd0()
{
    return tiffTexts(true, {{0x010f, "Canon"}, {0x0110, "Canon EOS R6"}, {0x0132, "2021:06:12 14:05:09"}});
}

// The Exif directory as a structure of its own: its first directory holds
// the Exif tags.
inline Bytes cameraExifDirectory()
{
    return tiffTexts(true, {{0x9003, "2021:06:12 14:05:07"},
                            {0x9004, "2021:06:12 14:05:08"},
                            {0x9011, "+02:00"},
                            {0x9291, "42"}});
}

// The maker's metadata box with CMT1-CMT4 and a thumbnail box.
inline Bytes metadataUuid(const Bytes& cmt1, const Bytes& cmt2)
{
    return uuidBox(kMetadataUuid, concat({box("CNCV", Bytes{'C', 'a', 'n', 'o', 'n', 'C', 'R', '3'}),
                                          box("CMT1", cmt1), box("CMT2", cmt2),
                                          box("CMT3", tiffTexts(true, {{0x0006, "maker"}})),
                                          box("CMT4", tiffTexts(true, {{0x0001, "N"}})),
                                          box("THMB", Bytes(32, 0x11))}));
}

// A CR3-shaped file: ftyp "crx ", moov with the metadata box and a movie
// header, a preview box whose inner box claims more bytes than it has (as a
// tool that stripped the preview left it), and the media data.
inline Bytes cr3File(const Bytes& cmt1 = cameraIfd0(), const Bytes& cmt2 = cameraExifDirectory(),
                     bool brokenPreview = true)
{
    Bytes ftyp;
    heiftest::putText(ftyp, "crx ", false);
    putBE(ftyp, 1, 4);
    heiftest::putText(ftyp, "crx isom", false);
    Bytes preview;
    putBE(preview, brokenPreview ? 0x00100000 : 24, 4);  // size of the inner PRVW box
    heiftest::putText(preview, "PRVW", false);
    preview.resize(preview.size() + 16, 0xAB);
    return concat({box("ftyp", ftyp), box("moov", concat({metadataUuid(cmt1, cmt2), box("mvhd", Bytes(100, 0))})),
                   uuidBox(kPreviewUuid, concat({Bytes(8, 0), preview})), box("mdat", Bytes(64, 0x5A))});
}

// A CIFF heap: the records' data, then the table (count, then type, size and
// offset of each record), then the offset of the table. A record's data
// goes into the heap unless it is stored in the record itself (type bits
// 0x4000), when its eight bytes fill the size and offset fields.
struct CiffRecord {
    std::uint16_t type = 0;
    Bytes data;
    // A size written in place of the data's own (a record cut away).
    std::optional<std::uint32_t> claimedSize = std::nullopt;
};

inline Bytes ciffHeap(const std::vector<CiffRecord>& records)
{
    Bytes heap;
    Bytes table;
    putLE(table, records.size(), 2);
    for (const CiffRecord& record : records) {
        putLE(table, record.type, 2);
        if ((record.type & 0xC000) == 0x4000) {
            Bytes inRecord = record.data;
            inRecord.resize(8, 0);
            table.insert(table.end(), inRecord.begin(), inRecord.end());
            continue;
        }
        putLE(table, record.claimedSize ? *record.claimedSize : record.data.size(), 4);
        putLE(table, heap.size(), 4);
        heap.insert(heap.end(), record.data.begin(), record.data.end());
    }
    const std::size_t tableOffset = heap.size();
    heap.insert(heap.end(), table.begin(), table.end());
    putLE(heap, tableOffset, 4);
    return heap;
}

// The TimeStamp record's data: seconds of the camera's clock, a zone code
// and zone information.
inline Bytes ciffTimeStamp(std::uint32_t seconds)
{
    Bytes data;
    putLE(data, seconds, 4);
    putLE(data, 0, 4);
    putLE(data, 0, 4);
    return data;
}

// A CRW-shaped file: the little-endian CIFF header, then the root heap.
inline Bytes crwFile(const Bytes& rootHeap)
{
    Bytes out{'I', 'I'};
    putLE(out, 26, 4);
    heiftest::putText(out, "HEAPCCDR", false);
    putLE(out, 0x00010002, 4);
    putLE(out, 0, 8);
    out.insert(out.end(), rootHeap.begin(), rootHeap.end());
    return out;
}

// 2004-07-25 13:45:10 on the camera's clock.
inline constexpr std::uint32_t kCrwSeconds = 1090763110;

// The usual shape: the TimeStamp in the image-properties sub-heap, beside
// a make-and-model record, and a preview record that claims more bytes
// than the heap holds (as a tool that stripped the preview left it).
inline Bytes crwWithTimeStamp(std::uint32_t seconds = kCrwSeconds)
{
    const Bytes properties = ciffHeap({{0x180e, ciffTimeStamp(seconds)}, {0x1810, Bytes(28, 0)}});
    return crwFile(ciffHeap({{0x080a, Bytes{'C', 'a', 'n', 'o', 'n', 0, 'E', 'O', 'S', 0}},
                             {0x2007, Bytes(16, 0xFF), 0x00400000},
                             {0x300a, properties}}));
}

} // namespace qm::rawtest
