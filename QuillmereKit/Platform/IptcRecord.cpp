/*
 * Parses an IPTC block into datasets, applies the named changes to that list and writes it back,
 * copying an untouched dataset from the bytes it was read from. One block passes through parse,
 * edit and serialize. For Photoshop resources, the request is first split among the IPTC resources
 * found, each is edited that way, and the resource list is then rebuilt around the results. The
 * stored digest is compared with the old data and recomputed from the new, so it can be settled
 * only once all blocks are edited. No state outlives a call; the parsed record is passed by
 * reference and changed in place.
 */
#include "QuillmereKit/Platform/IptcRecord.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/Md5.h"
#include "QuillmereKit/Platform/MetadataEdits.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/PhotoshopResources.h"
#include "QuillmereKit/Platform/PropertyTable.h"
#include "QuillmereKit/Platform/TextEncoding.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <cstring>
#include <optional>
#include <string_view>

namespace qm::MetadataWriter::detail {
namespace {

constexpr std::uint8_t kMarker = 0x1C;
constexpr std::uint8_t kEnvelope = 1;
constexpr std::uint8_t kApplication = 2;
constexpr std::uint8_t kCharsetNumber = 90;

// ISO 2022 escape sequence that declares UTF-8 text in an IPTC record.
constexpr std::string_view kIptcUtf8 = "\x1B%G";

// ESC - A and ESC . A designate ISO 8859-1 (Latin-1).
bool declaresLatin1(std::string_view declaration) { return declaration == "\x1B-A" || declaration == "\x1B.A"; }

// serialize copies `raw` when it is not empty and builds a header from the other fields only when
// it is. Code that changes `value` must therefore clear `raw`, as setText does, or the old bytes
// would be written.
struct Dataset {
    std::uint8_t record = 0;
    std::uint8_t number = 0;
    Bytes raw;  // as read (marker, numbers, length and value); empty once changed
    Bytes value;

    std::string text() const { return std::string(value.begin(), value.end()); }
    void setText(std::string_view text)
    {
        value.assign(text.begin(), text.end());
        raw.clear();
    }
};

Dataset newDataset(std::uint8_t record, std::uint8_t number, std::string_view text)
{
    Dataset dataset{record, number, {}, {}};
    dataset.setText(text);
    return dataset;
}

// The datasets that readers see, in order, and what follows them: padding,
// or the bytes from a broken dataset tag on, which readers stop at.
struct Record {
    std::vector<Dataset> datasets;
    Bytes tail;
};

// Never fails: it stops at the first dataset whose marker, length or value does not fit, and
// everything from there on becomes the tail. The raw bytes of the datasets plus the tail add up to
// the block, so serializing an unchanged record gives the same bytes back.
Record parse(std::span<const std::uint8_t> block)
{
    Record record;
    std::size_t at = 0;
    // A plain header takes five bytes: 1C 02 78 00 05 is dataset 2:120 with a value of 5 bytes, so
    // the next dataset starts 10 bytes further on.
    while (at + 5 <= block.size() && block[at] == kMarker) {
        std::size_t length = readBig16(&block[at + 3]);
        std::size_t header = 5;
        if (length & 0x8000) {
            // An extended length: the low bits give how many bytes hold it.
            const std::size_t bytes = length & 0x7FFF;
            // The limit of four bytes keeps the length within 32 bits. With 80 04 00 00 90 00 in
            // the length field, `bytes` is 4, the length becomes 0x9000 and the header takes 9
            // bytes.
            if (bytes == 0 || bytes > 4 || at + 5 + bytes > block.size()) break;
            length = 0;
            for (std::size_t k = 0; k < bytes; ++k) length = (length << 8) | block[at + 5 + k];
            header += bytes;
        }
        // The header is known to fit at this point, so the subtraction cannot wrap, and a huge
        // stored length cannot overflow a sum.
        if (length > block.size() - at - header) break;
        Dataset dataset;
        dataset.record = block[at + 1];
        dataset.number = block[at + 2];
        dataset.raw.assign(block.begin() + std::ptrdiff_t(at), block.begin() + std::ptrdiff_t(at + header + length));
        dataset.value.assign(block.begin() + std::ptrdiff_t(at + header),
                             block.begin() + std::ptrdiff_t(at + header + length));
        record.datasets.push_back(std::move(dataset));
        at += header + length;
    }
    record.tail.assign(block.begin() + std::ptrdiff_t(at), block.end());
    return record;
}

Bytes serialize(const Record& record)
{
    Bytes out;
    for (const Dataset& dataset : record.datasets) {
        if (!dataset.raw.empty()) {
            out.insert(out.end(), dataset.raw.begin(), dataset.raw.end());
            continue;
        }
        out.push_back(kMarker);
        out.push_back(dataset.record);
        out.push_back(dataset.number);
        const std::size_t size = dataset.value.size();
        // The plain form has 15 bits for the length, because parse takes a set top bit as the mark
        // of an extended length. A value of 32767 bytes gets 7F FF; one of 32768 bytes gets 80 04
        // 00 00 80 00.
        if (size < 0x8000) {
            out.push_back(std::uint8_t(size >> 8));
            out.push_back(std::uint8_t(size));
        } else {
            out.push_back(0x80);
            out.push_back(0x04);
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(size >> shift));
        }
        out.insert(out.end(), dataset.value.begin(), dataset.value.end());
    }
    out.insert(out.end(), record.tail.begin(), record.tail.end());
    return out;
}

// Decides which datasets take part in guessing and converting the encoding. Those that Exiv2's
// table gives another type than string, and all outside record 2, keep their bytes whatever the
// encoding becomes.
bool isTextDataset(const Dataset& dataset)
{
    return dataset.record == kApplication
        && Exiv2::IptcDataSets::dataSetType(dataset.number, kApplication) == Exiv2::string;
}

enum class IptcEncoding { utf8, latin1, other };

IptcEncoding encodingDeclaredBy(std::string_view declaration)
{
    if (declaration == kIptcUtf8) return IptcEncoding::utf8;
    return declaresLatin1(declaration) ? IptcEncoding::latin1 : IptcEncoding::other;
}

// The text in Latin-1; nothing when a character has no Latin-1 form.
std::optional<std::string> utf8ToLatin1(std::string_view text)
{
    // Checking the whole text first means that a lead byte below is followed by a proper
    // continuation byte.
    if (!isValidUtf8(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            // Lead bytes C2 and C3 cover U+0080 to U+00FF. For C3 A9 the lead gives C0 and the
            // second byte gives 29, together E9. A longer sequence, such as the euro sign's E2 82
            // AC, ends the conversion without a result.
            out += char(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

struct Edit {
    std::uint8_t number = 0;
    std::vector<std::string> texts;  // UTF-8; none removes the dataset
};

// The datasets that the changes name (all in record 2), with their new texts.
std::vector<Edit> editsOf(const PropertyChanges& changes)
{
    std::vector<Edit> edits;
    for (const properties::Row& target : properties::kTable) {
        if (!properties::isIptc(target)) continue;
        // There are two levels of absence: a null pointer means that the request does not name the
        // property, while an empty optional asks for its removal and leaves `texts` empty.
        const std::optional<PropertyValue>* change = findChange(changes, PropertyDictionary::iptc, target.property);
        if (!change) continue;
        Edit edit;
        edit.number = std::uint8_t(Exiv2::IptcKey(target.exiv2Key).tag());
        if (*change) {
            if (const auto* list = std::get_if<std::vector<std::string>>(&**change))
                edit.texts = *list;
            else
                edit.texts.push_back(std::get<std::string>(**change));
            // Keywords may repeat, one dataset per text; for any other property only the first
            // text of a list is kept.
            if (std::string_view(target.property) != "Keywords" && edit.texts.size() > 1) edit.texts.resize(1);
        }
        edits.push_back(std::move(edit));
    }
    return edits;
}

// Where a new dataset goes: before the first one of a later record, or of
// the same record with a higher number.
std::size_t insertionPoint(const Record& record, std::uint8_t recordNumber, std::uint8_t number)
{
    // Equal numbers are passed over, so a new dataset lands behind existing ones of its number.
    // With 2:5, 2:25 and 2:120 present, 2:80 goes in at index 2. Existing datasets are not sorted;
    // the first higher one decides.
    for (std::size_t i = 0; i < record.datasets.size(); ++i) {
        const Dataset& d = record.datasets[i];
        if (d.record > recordNumber || (d.record == recordNumber && d.number > number)) return i;
    }
    return record.datasets.size();
}

// Puts the new texts of one dataset in place of its old copies: where the
// first copy stood, or by its number.
void replaceDataset(Record& record, std::uint8_t number, const std::vector<std::string>& texts)
{
    // An index into `kept`, not into the old list, because the new copies go in after the old ones
    // are gone. With the number at positions 1 and 3, `first` is 1.
    std::optional<std::size_t> first;
    std::vector<Dataset> kept;
    for (std::size_t i = 0; i < record.datasets.size(); ++i) {
        Dataset& d = record.datasets[i];
        if (d.record == kApplication && d.number == number) {
            if (!first) first = kept.size();
            continue;
        }
        // Only the other datasets are moved out. The copies being replaced stay intact in the old
        // list, and a moved-from dataset still has its record and number, so the loop below can
        // pick the copies out.
        kept.push_back(std::move(d));
    }
    // Copies that already hold exactly the new texts stay untouched.
    std::vector<Dataset> old;
    for (const Dataset& d : record.datasets)
        if (d.record == kApplication && d.number == number) old.push_back(d);
    record.datasets = std::move(kept);
    const std::size_t at = first ? *first : insertionPoint(record, kApplication, number);
    std::vector<Dataset> added;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // Texts are compared by position, in the record's own encoding. Old A, B with new A, C
        // keeps the bytes of A and builds C; new B, A builds both afresh.
        if (k < old.size() && old[k].text() == texts[k])
            added.push_back(std::move(old[k]));
        else
            added.push_back(newDataset(kApplication, number, texts[k]));
    }
    record.datasets.insert(record.datasets.begin() + std::ptrdiff_t(at), added.begin(), added.end());
}

// The changes made to a parsed record, in the record's encoding.
std::optional<std::string> edit(Record& record, const WriteRequest& changes)
{
    // The result is an error text when the change is refused and nothing on success. The refusal
    // comes before the first modification, so a refused record is unchanged.
    auto isCharset = [](const Dataset& d) { return d.record == kEnvelope && d.number == kCharsetNumber; };
    const auto declaration = std::find_if(record.datasets.begin(), record.datasets.end(), isCharset);
    // Held as a copy, since the dataset it comes from may be moved or rewritten further down.
    std::optional<std::string> declared;
    if (declaration != record.datasets.end()) declared = declaration->text();
    IptcEncoding now = IptcEncoding::utf8;
    if (declared) {
        now = encodingDeclaredBy(*declared);
    } else {
        // Without a declaration the bytes decide: one text that is not valid UTF-8, such as "Caf"
        // followed by a lone E9, makes the record count as Latin-1. A record of plain ASCII counts
        // as UTF-8.
        const bool latin1Bytes = std::any_of(record.datasets.begin(), record.datasets.end(), [](const Dataset& d) {
            return isTextDataset(d) && !isValidUtf8(d.text());
        });
        if (latin1Bytes) now = IptcEncoding::latin1;
    }

    const std::vector<Edit> edits = editsOf(changes.properties);
    // ASCII texts have the same bytes in UTF-8 and Latin-1, so on their own they call for neither
    // a declaration nor a conversion.
    bool newNonAscii = false;
    for (const Edit& e : edits)
        for (const std::string& text : e.texts) newNonAscii = newNonAscii || !isAscii(text);

    // The declaration and encoding the record ends with.
    std::optional<std::string> target = declared;
    // `now` is how the old texts are stored and `wanted` how they will be. Both must be settled
    // before any text is touched, because old and new texts share one declaration.
    IptcEncoding wanted = now;
    auto latin1Able = [&] {
        return std::all_of(edits.begin(), edits.end(), [](const Edit& e) {
            return std::all_of(e.texts.begin(), e.texts.end(),
                               [](const std::string& text) { return utf8ToLatin1(text).has_value(); });
        });
    };
    // Datasets about to be replaced need no conversion, and their old texts have no say in whether
    // the record fits Latin-1.
    auto edited = [&](const Dataset& d) {
        return d.record == kApplication
            && std::any_of(edits.begin(), edits.end(), [&](const Edit& e) { return e.number == d.number; });
    };
    if (changes.iptcCharset) {
        // The request has three states: no value leaves the declaration to the rules below, an
        // empty text asks for none, and any other text is the declaration to put back.
        target = changes.iptcCharset->empty() ? std::nullopt : changes.iptcCharset;
        if (!target && declared && now == IptcEncoding::utf8) {
            // The record had no declaration: its texts go back to Latin-1,
            // as readers of such records expect, when Latin-1 holds them all
            // (otherwise it stays UTF-8 and says so, losing no character).
            const bool fits = latin1Able()
                && std::all_of(record.datasets.begin(), record.datasets.end(), [&](const Dataset& d) {
                       return edited(d) || !isTextDataset(d) || utf8ToLatin1(d.text()).has_value();
                   });
            if (fits)
                wanted = IptcEncoding::latin1;
            else
                target = declared;
        } else if (!target) {
            // Without a declaration to write, and with no declared UTF-8 to turn back, the texts
            // keep the encoding they have.
            wanted = now;
        } else {
            wanted = encodingDeclaredBy(target.value_or(std::string()));
        }
    } else if (newNonAscii) {
        if (now == IptcEncoding::other) return std::string("the IPTC record uses a character set that cannot be written");
        // A Latin-1 record that can hold all the new texts stays as it is. One text that does not
        // fit, say one with a euro sign, turns the whole record into declared UTF-8.
        if (now == IptcEncoding::latin1 && !latin1Able()) {
            wanted = IptcEncoding::utf8;
            target = std::string(kIptcUtf8);
        } else if (now == IptcEncoding::utf8 && !declared) {
            target = std::string(kIptcUtf8);
        }
    }
    // There is no conversion into an encoding classed as other, so the texts keep the one they
    // have.
    if (wanted == IptcEncoding::other && now != IptcEncoding::other) wanted = now;

    // The old texts in the encoding wanted.
    if (wanted != now && now != IptcEncoding::other) {
        for (Dataset& d : record.datasets) {
            if (!isTextDataset(d) || edited(d)) continue;
            const std::string text = d.text();
            // Setting even the same text would drop the raw bytes and rebuild the header, so texts
            // that need no conversion are passed over.
            if (isAscii(text)) continue;
            if (wanted == IptcEncoding::utf8) {
                d.setText(latin1ToUtf8(text));
            } else if (auto latin1 = utf8ToLatin1(text)) {
                d.setText(*latin1);
            }
        }
    }

    // The new texts.
    for (const Edit& e : edits) {
        // The texts are converted before replaceDataset compares them with the stored bytes.
        // Otherwise a Latin-1 record given the value it already has would never match and would be
        // rewritten.
        std::vector<std::string> stored;
        for (const std::string& text : e.texts) {
            std::optional<std::string> latin1;
            if (wanted == IptcEncoding::latin1) latin1 = utf8ToLatin1(text);
            stored.push_back(latin1 ? *latin1 : text);
        }
        replaceDataset(record, e.number, stored);
    }

    // The declaration, where the record holds more than its version.
    const bool holdsAnything = std::any_of(record.datasets.begin(), record.datasets.end(), [](const Dataset& d) {
        return d.record == kApplication && d.number != 0;
    });
    if (!holdsAnything) target.reset();
    // Searched for again, because replaceDataset may have put a new vector in place and left the
    // earlier iterator invalid.
    auto current = std::find_if(record.datasets.begin(), record.datasets.end(), isCharset);
    if (!target) {
        if (current != record.datasets.end()) record.datasets.erase(current);
    } else if (current != record.datasets.end()) {
        // An equal declaration is not set again, which keeps its original bytes.
        if (current->text() != *target) current->setText(*target);
    } else {
        // The declaration belongs to record 1, so it goes ahead of every dataset of record 2 in an
        // ordered record.
        const std::size_t at = insertionPoint(record, kEnvelope, kCharsetNumber);
        record.datasets.insert(record.datasets.begin() + std::ptrdiff_t(at),
                               newDataset(kEnvelope, kCharsetNumber, *target));
    }
    return std::nullopt;
}

// --- Photoshop resources ------------------------------------------------------

constexpr std::uint16_t kIptcResource = 0x0404;
constexpr std::uint16_t kDigestResource = 0x0425;

using photoshop::Resource;

void appendResource(Bytes& out, std::uint16_t id, std::span<const std::uint8_t> data)
{
    // The two zeros behind the id are an empty name, its length byte and one pad byte. The size
    // that follows is big-endian.
    const std::uint8_t header[] = {'8', 'B', 'I', 'M', std::uint8_t(id >> 8), std::uint8_t(id), 0, 0,
                                   std::uint8_t(data.size() >> 24), std::uint8_t(data.size() >> 16),
                                   std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
    out.insert(out.end(), std::begin(header), std::end(header));
    out.insert(out.end(), data.begin(), data.end());
    // Resource data is padded to an even length, but the size field does not count the pad: 5
    // bytes of data have size 5 and take up 6.
    if (data.size() % 2) out.push_back(0);
}

// The IPTC changes that go to each of several records: a dataset's change
// goes to the first record that holds the dataset, or to the first record
// when none does, and the other records lose that dataset. A change of the
// character-set declaration goes with the datasets that a record is given.
std::vector<WriteRequest> changesByRecord(const std::vector<Bytes>& blocks, const WriteRequest& changes)
{
    std::vector<WriteRequest> out(blocks.size());
    if (blocks.empty()) return out;
    std::vector<Record> records;
    for (const Bytes& block : blocks) records.push_back(parse(block));
    std::vector<bool> given(blocks.size(), false);
    for (const properties::Row& target : properties::kTable) {
        if (!properties::isIptc(target)) continue;
        const std::optional<PropertyValue>* change =
            findChange(changes.properties, PropertyDictionary::iptc, target.property);
        if (!change) continue;
        const auto number = std::uint8_t(Exiv2::IptcKey(target.exiv2Key).tag());
        // Stays 0, the first record, when no record holds the dataset.
        std::size_t holder = 0;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (std::any_of(records[i].datasets.begin(), records[i].datasets.end(), [&](const Dataset& d) {
                    return d.record == kApplication && d.number == number;
                })) {
                holder = i;
                break;
            }
        // The other records get an explicit removal. If records 0 and 1 both hold 2:5, record 0
        // takes the new text and record 1 loses its copy; for a record without the dataset the
        // removal does nothing.
        for (std::size_t i = 0; i < records.size(); ++i)
            out[i].properties[PropertyDictionary::iptc][target.property] = i == holder ? *change : std::nullopt;
        given[holder] = true;
    }
    // A request that names no IPTC property may still carry a declaration, which then goes to the
    // first record.
    if (std::none_of(given.begin(), given.end(), [](bool g) { return g; })) given.front() = true;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (given[i]) out[i].iptcCharset = changes.iptcCharset;
    return out;
}

// Whether a stored digest is the MD5 of the IPTC data: of its bytes as
// stored, or without the zero bytes that pad them (as some writers compute
// it for a TIFF's padded IPTC tag).
bool digestMatches(const std::uint8_t* digest, std::span<const std::uint8_t> iptc)
{
    // `digest` must point to at least 16 bytes; the callers check the resource size first. Where
    // the data has no trailing zeros, both rounds hash the same bytes.
    std::size_t size = iptc.size();
    while (size > 0 && iptc[size - 1] == 0) --size;
    for (const std::span<const std::uint8_t> data : {iptc, iptc.first(size)}) {
        const auto sum = md5(data);
        if (std::equal(sum.begin(), sum.end(), digest)) return true;
    }
    return false;
}

} // namespace

std::expected<Bytes, std::string> editedIptcBlock(std::span<const std::uint8_t> block, const WriteRequest& changes)
{
    Record record = parse(block);
    if (auto refused = edit(record, changes)) return std::unexpected(*refused);
    // A record left without datasets is no record (padding alone is dropped).
    const bool onlyPadding = std::all_of(record.tail.begin(), record.tail.end(), [](std::uint8_t b) { return b == 0; });
    // An empty result tells the caller to drop the record, or not to create one. A tail with any
    // nonzero byte keeps the block alive even without datasets.
    if (record.datasets.empty() && onlyPadding) return Bytes();
    return serialize(record);
}

Bytes withoutIptcPadding(Bytes block)
{
    const Record record = parse(block);
    // The tail goes as a whole or not at all: 00 00 is cut off, while 00 00 41 stays, leading
    // zeros included.
    if (std::all_of(record.tail.begin(), record.tail.end(), [](std::uint8_t b) { return b == 0; }))
        block.resize(block.size() - record.tail.size());
    return block;
}

std::expected<Bytes, std::string> editedPhotoshopResources(std::span<const std::uint8_t> irb,
                                                           const WriteRequest& changes, bool addRecord)
{
    // Set to where the listed resources stop; the bytes from there on are copied behind the
    // rebuilt list.
    std::size_t end = 0;
    const std::vector<Resource> list = photoshop::resources(irb, &end);
    std::vector<std::size_t> records;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == kIptcResource) records.push_back(i);
    auto dataOf = [&](const Resource& r) { return irb.subspan(r.data, r.size); };

    // The new data of each IPTC resource, by index.
    std::map<std::size_t, Bytes> newData;
    Bytes added;
    if (records.empty()) {
        if (!addRecord) return Bytes(irb.begin(), irb.end());
        // Editing an empty block builds a record from the new texts alone. A request that only
        // removes gives an empty block, and the resources come back unchanged.
        auto block = editedIptcBlock({}, changes);
        if (!block) return std::unexpected(block.error());
        if (block->empty()) return Bytes(irb.begin(), irb.end());
        added = std::move(*block);
    } else {
        std::vector<Bytes> blocks;
        for (std::size_t i : records) blocks.emplace_back(dataOf(list[i]).begin(), dataOf(list[i]).end());
        const std::vector<WriteRequest> byRecord = changesByRecord(blocks, changes);
        for (std::size_t k = 0; k < records.size(); ++k) {
            const std::size_t i = records[k];
            auto block = editedIptcBlock(blocks[k], byRecord[k]);
            if (!block) return std::unexpected(block.error());
            // Only blocks that differ are entered, so an empty entry means that this resource is
            // to be removed.
            if (*block != blocks[k]) newData[i] = std::move(*block);
        }
        if (newData.empty()) return Bytes(irb.begin(), irb.end());
    }

    // The digest of the IPTC data, brought up to date only where it matched.
    auto iptcData = [&](bool edited) {
        Bytes all;
        for (std::size_t i : records) {
            auto changed = newData.find(i);
            const std::span<const std::uint8_t> data =
                edited && changed != newData.end() ? std::span<const std::uint8_t>(changed->second) : dataOf(list[i]);
            all.insert(all.end(), data.begin(), data.end());
        }
        if (edited) all.insert(all.end(), added.begin(), added.end());
        return all;
    };
    std::optional<std::array<std::uint8_t, 16>> digest;
    for (const Resource& r : list) {
        if (r.id != kDigestResource || r.size != 16) continue;
        // `newData` and `added` must be final here, because the new digest is computed from them.
        // Without an IPTC resource the old data is empty, and only the digest of no bytes matches.
        if (digestMatches(irb.data() + r.data, iptcData(false))) digest = md5(iptcData(true));
    }

    Bytes out;
    out.reserve(irb.size() + added.size() + 64);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Resource& r = list[i];
        if (auto changed = newData.find(i); changed != newData.end()) {
            if (changed->second.empty()) continue;  // a record left empty goes
            // Its own header (and name) stays; the size and data are new.
            out.insert(out.end(), irb.begin() + std::ptrdiff_t(r.begin), irb.begin() + std::ptrdiff_t(r.data - 4));
            const std::size_t size = changed->second.size();
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(size >> shift));
            out.insert(out.end(), changed->second.begin(), changed->second.end());
            if (size % 2) out.push_back(0);
            continue;
        }
        const std::size_t at = out.size();
        out.insert(out.end(), irb.begin() + std::ptrdiff_t(r.begin), irb.begin() + std::ptrdiff_t(r.end));
        if (r.id == kDigestResource && digest)
            std::copy(digest->begin(), digest->end(), out.begin() + std::ptrdiff_t(at + (r.data - r.begin)));
    }
    // A new record goes behind the listed resources but ahead of whatever followed them.
    if (!added.empty()) appendResource(out, kIptcResource, added);
    out.insert(out.end(), irb.begin() + std::ptrdiff_t(end), irb.end());
    return out;
}

Bytes withIptcDigestFollowing(std::span<const std::uint8_t> irb, std::span<const std::uint8_t> oldIptc,
                              std::span<const std::uint8_t> newIptc)
{
    Bytes out(irb.begin(), irb.end());
    std::size_t end = 0;
    for (const Resource& r : photoshop::resources(irb, &end)) {
        // Each digest is checked on its own. The new one has the same 16 bytes in length, so
        // nothing shifts and offsets into `irb` hold for `out` as well.
        if (r.id != kDigestResource || r.size != 16 || !digestMatches(irb.data() + r.data, oldIptc)) continue;
        const auto sum = md5(newIptc);
        std::copy(sum.begin(), sum.end(), out.begin() + std::ptrdiff_t(r.data));
    }
    return out;
}

} // namespace qm::MetadataWriter::detail
