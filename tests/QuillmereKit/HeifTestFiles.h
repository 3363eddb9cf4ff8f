#pragma once
// Small synthetic HEIF files assembled box by box, for the item editor's
// tests and the fuzzer's seeds. The "pictures" are arbitrary bytes: these
// files exercise the item map, not a decoder.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qm::heiftest {

using Bytes = std::vector<uint8_t>;

inline void putBE(Bytes& out, uint64_t value, unsigned size)
{
    for (unsigned i = size; i-- > 0;) out.push_back(uint8_t(value >> (8 * i)));
}

inline void putText(Bytes& out, const std::string& text, bool terminate = true)
{
    out.insert(out.end(), text.begin(), text.end());
    if (terminate) out.push_back(0);
}

inline Bytes box(const std::string& type, const Bytes& payload, bool large = false)
{
    Bytes out;
    if (large) {
        putBE(out, 1, 4);
        putText(out, type, false);
        putBE(out, payload.size() + 16, 8);
    } else {
        putBE(out, payload.size() + 8, 4);
        putText(out, type, false);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes fullBox(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload,
                     bool large = false)
{
    Bytes body;
    putBE(body, version, 1);
    putBE(body, flags, 3);
    body.insert(body.end(), payload.begin(), payload.end());
    return box(type, body, large);
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A minimal big-endian TIFF block with an Exif IFD that holds only
// DateTimeOriginal ("YYYY:MM:DD HH:MM:SS").
inline Bytes tiffWithDate(const std::string& date)
{
    Bytes t = {'M', 'M', 0, 42, 0, 0, 0, 8};
    putBE(t, 1, 2);                // IFD0: one entry
    putBE(t, 0x8769, 2);           // Exif IFD pointer
    putBE(t, 4, 2);                // LONG
    putBE(t, 1, 4);
    putBE(t, 26, 4);               // the Exif IFD follows IFD0
    putBE(t, 0, 4);                // no next IFD
    putBE(t, 1, 2);                // Exif IFD: one entry
    putBE(t, 0x9003, 2);           // DateTimeOriginal
    putBE(t, 2, 2);                // ASCII
    putBE(t, date.size() + 1, 4);
    putBE(t, 44, 4);
    putBE(t, 0, 4);
    putText(t, date);
    return t;
}

inline Bytes xmpWithCreateDate(const std::string& isoDate)
{
    std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreateDate=\"" +
        isoDate + "\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return Bytes(packet.begin(), packet.end());
}

// Exif item data in the common form: offset 6, "Exif\0\0", then TIFF.
inline Bytes exifItemData(const Bytes& tiff)
{
    Bytes out = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

inline Bytes pattern(size_t size, uint8_t seed)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(seed + i * 7 + (i >> 3));
    return out;
}

struct SynthItem {
    uint32_t id = 0;
    std::string type = "hvc1";
    std::string contentType = {};    // "mime" items
    std::string contentEncoding = {};  // "mime" items; written when not empty
    Bytes data = {};
    int method = 0;                  // 0: in the mdat box, 1: in idat, 2: a piece of `source`
    uint32_t source = 0;             // method 2
    uint16_t protection = 0;
    uint16_t dataReference = 0;
    int pieces = 1;                  // extents the data is split into
    int infeVersion = -1;            // -1: the layout's
    bool located = true;             // has an iloc entry
    bool listed = true;              // has an infe entry
};

struct SynthReference {
    std::string type;
    uint32_t from = 0;
    std::vector<uint32_t> to;
};

struct SynthLayout {
    int ilocVersion = 0;
    int offsetSize = 4, lengthSize = 4, baseOffsetSize = 0, indexSize = 0;
    bool dataStartInBase = false;    // base offset = start of the mdat data, extents relative to it
    int infeVersion = 2;
    int iinfVersion = 0;
    int irefVersion = 0;
    int pitmVersion = 0;
    uint32_t primary = 1;
    std::vector<SynthItem> items;
    std::vector<SynthReference> references;
    bool ilocLast = false;           // iloc after idat, as phones write it
    bool mdatFirst = false;          // mdat before meta
    bool mdatSizeZero = false;       // the mdat's size field is 0 (to the end of the file)
    bool mdatLarge = false;
    bool metaLarge = false;
    bool metaSizeZero = false;       // with mdatFirst: the meta box is last and its size field is 0
    bool zeroLengthLastExtent = false;  // the last file extent is written with length 0
    Bytes trailer;                   // top-level bytes after the mdat (e.g. a 'moov' box)
    Bytes properties;                // an 'iprp' box put last in the meta box; none when empty
};

inline Bytes infeBox(const SynthItem& item, int version)
{
    Bytes p;
    if (version <= 1) {
        putBE(p, item.id, 2);
        putBE(p, item.protection, 2);
        putText(p, "");
        putText(p, item.contentType);
        putText(p, "");
    } else {
        putBE(p, item.id, version == 2 ? 2 : 4);
        putBE(p, item.protection, 2);
        putText(p, item.type, false);
        putText(p, "");
        if (item.type == "mime") {
            putText(p, item.contentType);
            if (!item.contentEncoding.empty()) putText(p, item.contentEncoding);
        }
    }
    return fullBox("infe", uint8_t(version), item.type == "Exif" || item.type == "mime" ? 1 : 0, p);
}

// Builds the file; `mdatDataStart` is where the mdat's payload begins.
inline Bytes buildMeta(const SynthLayout& l, uint64_t mdatDataStart)
{
    Bytes hdlr;
    putBE(hdlr, 0, 4);
    putText(hdlr, "pict", false);
    putBE(hdlr, 0, 12);
    putText(hdlr, "");
    Bytes pitm;
    putBE(pitm, l.primary, l.pitmVersion == 0 ? 2 : 4);

    Bytes iinf;
    size_t listed = 0;
    for (const SynthItem& item : l.items) listed += item.listed;
    putBE(iinf, listed, l.iinfVersion == 0 ? 2 : 4);
    for (const SynthItem& item : l.items)
        if (item.listed) {
            Bytes e = infeBox(item, item.infeVersion >= 0 ? item.infeVersion : l.infeVersion);
            iinf.insert(iinf.end(), e.begin(), e.end());
        }

    std::vector<SynthReference> refs = l.references;
    for (const SynthItem& item : l.items)
        if (item.method == 2) refs.push_back({"iloc", item.id, {item.source}});
    Bytes iref;
    const unsigned refId = l.irefVersion == 0 ? 2 : 4;
    for (const SynthReference& r : refs) {
        Bytes p;
        putBE(p, r.from, refId);
        putBE(p, r.to.size(), 2);
        for (uint32_t to : r.to) putBE(p, to, refId);
        Bytes b = box(r.type, p);
        iref.insert(iref.end(), b.begin(), b.end());
    }

    Bytes idat;
    Bytes iloc;
    putBE(iloc, uint8_t(l.offsetSize << 4 | l.lengthSize), 1);
    putBE(iloc, uint8_t(l.baseOffsetSize << 4 | l.indexSize), 1);
    size_t located = 0;
    for (const SynthItem& item : l.items) located += item.located;
    putBE(iloc, located, l.ilocVersion < 2 ? 2 : 4);
    uint64_t mdatAt = 0;
    size_t fileItemsLeft = 0;
    for (const SynthItem& item : l.items) fileItemsLeft += item.located && item.method == 0;
    for (const SynthItem& item : l.items) {
        uint64_t dataAt = 0;
        if (item.method == 0) {
            dataAt = mdatAt;
            mdatAt += item.data.size();
        } else if (item.method == 1) {
            dataAt = idat.size();
            idat.insert(idat.end(), item.data.begin(), item.data.end());
        }
        if (!item.located) continue;
        putBE(iloc, item.id, l.ilocVersion < 2 ? 2 : 4);
        if (l.ilocVersion > 0) putBE(iloc, item.method, 2);
        putBE(iloc, item.dataReference, 2);
        const int pieces = item.method == 2 ? 1 : item.pieces;
        uint64_t base = 0;
        uint64_t first = dataAt;
        if (item.method == 0) {
            if (l.dataStartInBase || l.offsetSize == 0) {
                base = l.offsetSize == 0 ? mdatDataStart + dataAt : mdatDataStart;
                first = l.offsetSize == 0 ? 0 : dataAt;
            } else {
                first = mdatDataStart + dataAt;
            }
        }
        putBE(iloc, base, l.baseOffsetSize);
        putBE(iloc, pieces, 2);
        const bool lastFileItem = item.method == 0 && --fileItemsLeft == 0;
        size_t done = 0;
        for (int p = 0; p < pieces; ++p) {
            size_t length = (item.data.size() - done) / size_t(pieces - p);
            if (l.ilocVersion > 0 && l.indexSize > 0) putBE(iloc, item.method == 2 ? 1 : 0, l.indexSize);
            putBE(iloc, first + done, l.offsetSize);
            const bool zero = l.zeroLengthLastExtent && lastFileItem && p == pieces - 1;
            putBE(iloc, zero ? 0 : length, l.lengthSize);
            done += length;
        }
    }

    Bytes children = concat({fullBox("hdlr", 0, 0, hdlr), fullBox("pitm", uint8_t(l.pitmVersion), 0, pitm)});
    Bytes ilocBox = fullBox("iloc", uint8_t(l.ilocVersion), 0, iloc);
    if (!l.ilocLast) children = concat({children, ilocBox});
    children = concat({children, fullBox("iinf", uint8_t(l.iinfVersion), 0, iinf)});
    if (!refs.empty()) children = concat({children, fullBox("iref", uint8_t(l.irefVersion), 0, iref)});
    if (!idat.empty()) children = concat({children, box("idat", idat)});
    if (l.ilocLast) children = concat({children, ilocBox});
    if (!l.properties.empty()) children = concat({children, l.properties});
    return fullBox("meta", 0, 0, children, l.metaLarge);
}

inline Bytes build(const SynthLayout& l)
{
    Bytes ftypPayload;
    putText(ftypPayload, "heic", false);
    putBE(ftypPayload, 0, 4);
    putText(ftypPayload, "mif1heic", false);
    const Bytes ftyp = box("ftyp", ftypPayload);

    Bytes mdatPayload;
    for (const SynthItem& item : l.items)
        if (item.method == 0) mdatPayload.insert(mdatPayload.end(), item.data.begin(), item.data.end());
    Bytes mdat = box("mdat", mdatPayload, l.mdatLarge);
    if (l.mdatSizeZero) mdat[0] = mdat[1] = mdat[2] = mdat[3] = 0;
    const uint64_t mdatHeader = l.mdatLarge ? 16 : 8;

    const uint64_t metaSize = buildMeta(l, 0).size();
    const uint64_t dataStart = l.mdatFirst ? ftyp.size() + mdatHeader : ftyp.size() + metaSize + mdatHeader;
    Bytes meta = buildMeta(l, dataStart);
    if (l.metaSizeZero) meta[0] = meta[1] = meta[2] = meta[3] = 0;
    Bytes file = l.mdatFirst ? concat({ftyp, mdat, meta}) : concat({ftyp, meta, mdat});
    file.insert(file.end(), l.trailer.begin(), l.trailer.end());
    return file;
}

// A picture item, an Exif item and an XMP item, both tied to the picture.
inline SynthLayout withMetadata(SynthLayout l = {})
{
    l.primary = 1;
    l.items = {
        {.id = 1, .type = "hvc1", .data = pattern(300, 1), .pieces = 2},
        {.id = 2, .type = "Exif", .data = exifItemData(tiffWithDate("1999:12:31 23:59:58"))},
        {.id = 3, .type = "mime", .contentType = "application/rdf+xml", .data = xmpWithCreateDate("1999-12-31T23:59:58")},
    };
    l.references = {{"cdsc", 2, {1}}, {"cdsc", 3, {1}}};
    return l;
}

// A grid picture whose grid description is in idat, two tiles and no metadata.
inline SynthLayout gridWithoutMetadata(SynthLayout l = {})
{
    l.ilocVersion = std::max(l.ilocVersion, 1);
    l.primary = 10;
    l.items = {
        {.id = 10, .type = "grid", .data = {0, 0, 0, 1, 0, 64, 0, 32}, .method = 1},
        {.id = 11, .type = "hvc1", .data = pattern(200, 3)},
        {.id = 12, .type = "hvc1", .data = pattern(180, 9), .pieces = 3},
    };
    l.references = {{"dimg", 10, {11, 12}}};
    l.ilocLast = true;
    return l;
}

} // namespace qm::heiftest
