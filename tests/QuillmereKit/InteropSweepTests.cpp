// One sweep over real files and small hand-made ones: every file written in
// each of the five ways, into dated copies and in place, then put back from
// the undo log, with ExifTool reading every tag of every file before and
// after. After a write only the tags that the way is meant to change may
// differ (see kIntended); after a restore nothing may, except the file
// system's own dates. Every difference is reported with its file, way, phase
// and tag, and each test prints one line of counts.
//
// ExifTool runs once per folder and phase (-j on the folder). The real files
// come from the shared corpus (QM_CORPUS_DIR); the tests skip, saying so,
// when it or ExifTool is missing.

#include "BatchFixtures.h"

#include "QuillmereKit/BatchWriter.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/NameDates.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Planner.h"
#include "QuillmereKit/Platform/Md5.h"
#include "QuillmereKit/Restorer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
namespace {

namespace fs = std::filesystem;
using batchfixtures::kBerlin;
using batchfixtures::run;
using batchfixtures::shellQuoted;
using batchfixtures::wallClock;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

const fs::path kCorpus = QM_CORPUS_DIR;

// The folder every batch opens: its name gives the name way a date
// ("May 1992", a month, so that way writes a note and a keyword too).
const std::string kFolderName = "May 1992";

// --- What a write is meant to change -----------------------------------------

// Which writes may change a tag.
enum class Writes {
    everyWay, // every way (each writes a date)
    withNote, // only ways whose planned change carries a note
};

// How the value after a write is checked, besides being allowed to differ.
enum class Check {
    none,
    newDate,      // starts with the planned date "yyyy:MM:dd HH:mm:ss"
    caption,      // holds the note, and the old caption unless it was boilerplate
    keywords,     // holds the old keywords and the planned keyword
    mayDisappear, // may go away, but may not appear or change
};

struct Intended {
    std::string_view group; // ExifTool's family 1 group, "*" for any
    std::string_view name;  // the tag's name, "*" for any
    Writes writes;
    Check check;
};

// The tags that a write (into a copy or in place) may change. A restore may
// change none of them back to anything but the old value.
constexpr Intended kIntended[] = {
    // The new date, wherever the file says when it was taken or digitized.
    {"ExifIFD", "DateTimeOriginal", Writes::everyWay, Check::newDate},
    {"XMP-exif", "DateTimeOriginal", Writes::everyWay, Check::newDate},
    {"*", "DateTimeOriginal", Writes::everyWay, Check::none},
    {"*", "CreateDate", Writes::everyWay, Check::none},
    {"*", "ModifyDate", Writes::everyWay, Check::none},
    {"*", "DateTimeDigitized", Writes::everyWay, Check::none},
    {"XMP-photoshop", "DateCreated", Writes::everyWay, Check::none},
    {"IPTC", "DateCreated", Writes::everyWay, Check::none},
    {"IPTC", "TimeCreated", Writes::everyWay, Check::none},
    {"IPTC", "DigitalCreationDate", Writes::everyWay, Check::none},
    {"IPTC", "DigitalCreationTime", Writes::everyWay, Check::none},
    // Its zone offset, the fractions of the old date that go with it, and
    // the EXIF version that offset tags need.
    {"ExifIFD", "OffsetTime", Writes::everyWay, Check::none},
    {"ExifIFD", "OffsetTimeOriginal", Writes::everyWay, Check::none},
    {"ExifIFD", "OffsetTimeDigitized", Writes::everyWay, Check::none},
    {"ExifIFD", "SubSecTime", Writes::everyWay, Check::none},
    {"ExifIFD", "SubSecTimeOriginal", Writes::everyWay, Check::none},
    {"ExifIFD", "SubSecTimeDigitized", Writes::everyWay, Check::none},
    {"ExifIFD", "ExifVersion", Writes::everyWay, Check::none},
    // The approximate note in the caption fields, and its keywords.
    {"IFD0", "ImageDescription", Writes::withNote, Check::caption},
    {"IPTC", "Caption-Abstract", Writes::withNote, Check::caption},
    {"XMP-dc", "Description", Writes::withNote, Check::caption},
    {"IPTC", "Keywords", Writes::withNote, Check::keywords},
    // Keywords that a second IPTC record keeps take the note's keywords there.
    {"IPTC2", "Keywords", Writes::withNote, Check::keywords},
    {"XMP-dc", "Subject", Writes::withNote, Check::keywords},
    // What ExifTool computes from other tags: the digest of the IPTC block and
    // the byte order of an EXIF block that the write adds.
    {"Composite", "*", Writes::everyWay, Check::none},
    {"File", "CurrentIPTCDigest", Writes::everyWay, Check::none},
    {"File", "ExifByteOrder", Writes::everyWay, Check::none},
    {"Photoshop", "IPTCDigest", Writes::everyWay, Check::none},
    // The file: its modification date (file dates on), its size, and where
    // embedded pictures and the media data lie (their contents are compared
    // as digests: ExifTool runs with -b).
    {"System", "FileModifyDate", Writes::everyWay, Check::none},
    {"System", "FileSize", Writes::everyWay, Check::none},
    {"*", "ThumbnailOffset", Writes::everyWay, Check::none},
    {"*", "PreviewImageStart", Writes::everyWay, Check::none},
    {"*", "MPImageStart", Writes::everyWay, Check::none},
    {"QuickTime", "MediaDataOffset", Writes::everyWay, Check::none},
    {"QuickTime", "MediaDataSize", Writes::everyWay, Check::none},
    // A complaint about the old file (an out-of-date IPTC digest, chunks
    // after a PNG's picture) may go; a new one may not come.
    {"ExifTool", "Warning", Writes::everyWay, Check::mayDisappear},
};

// The file system's own dates, which neither a write nor a restore controls.
bool fileSystemDate(const std::string& tag)
{
    return tag == "System:FileAccessDate" || tag == "System:FileInodeChangeDate";
}

// The file's size and the positions of the data behind its metadata, which
// a restore need not give back byte for byte.
const std::set<std::string> kRestoreLayout = {"System:FileSize", "QuickTime:MediaDataOffset",
                                              "QuickTime:MediaDataSize", "MPImage2:MPImageStart"};

// Captions that cameras write by themselves; a caption may replace them.
const std::set<std::string> kBoilerplateCaptions = {"OLYMPUS DIGITAL CAMERA"};

const Intended* intendedFor(const std::string& tag)
{
    const std::size_t colon = tag.find(':');
    const std::string_view group = std::string_view(tag).substr(0, colon);
    const std::string_view name = std::string_view(tag).substr(colon + 1);
    for (const Intended& row : kIntended)
        if ((row.group == "*" || row.group == group) && (row.name == "*" || row.name == name)) return &row;
    return nullptr;
}

// --- ExifTool's reading --------------------------------------------------------

using Tags = std::map<std::string, Json>;    // "Group:Name" -> value
using Reading = std::map<std::string, Tags>; // file name -> tags

std::string hex(const std::array<std::uint8_t, 16>& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

void addAfcpEntries(const fs::path& file, Tags& tags);

// Every tag of every file directly in the folder, binary values (embedded
// pictures, profiles) as a digest of their contents.
Reading readFolder(const fs::path& folder)
{
    const auto result = run("exiftool -j -a -G1 -s -n -b " + shellQuoted(folder.string()) + " 2>/dev/null");
    Reading reading;
    const Json json = Json::parse(result.output, nullptr, false);
    if (!json.is_array()) return reading;
    for (const Json& object : json) {
        const std::string name = fs::path(object.value("SourceFile", std::string())).filename().string();
        Tags& tags = reading[name];
        addAfcpEntries(folder / name, tags);
        for (const auto& [key, value] : object.items()) {
            if (key == "SourceFile" || key == "System:Directory") continue;
            if (value.is_string() && value.get<std::string>().starts_with("base64:")) {
                const std::string& text = value.get_ref<const std::string&>();
                const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
                tags[key] = "binary, digest " + hex(md5(std::span(data, text.size())));
            } else {
                tags[key] = value;
            }
        }
    }
    return reading;
}

std::string shown(const std::optional<Json>& value)
{
    if (!value) return "(none)";
    std::string text = value->dump();
    if (text.size() > 120) text = text.substr(0, 117) + "...";
    return text;
}

// A value as a list of texts: ExifTool gives one keyword as a text, several
// as a list.
std::vector<std::string> textList(const std::optional<Json>& value)
{
    std::vector<std::string> list;
    if (!value) return list;
    if (value->is_array()) {
        for (const Json& item : *value) list.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    } else {
        list.push_back(value->is_string() ? value->get<std::string>() : value->dump());
    }
    return list;
}

std::string textOf(const std::optional<Json>& value)
{
    if (!value) return {};
    return value->is_string() ? value->get<std::string>() : value->dump();
}

// --- Differences ----------------------------------------------------------------

struct Difference {
    std::string file, way, phase, tag, before, after, why;
};

struct Tally {
    std::set<std::string> checked; // "file|way|phase"
    std::size_t tagsCompared = 0;
    std::vector<Difference> differences;

    void add(Difference difference)
    {
        ADD_FAILURE() << difference.file << " | " << difference.way << " | " << difference.phase << " | "
                      << difference.tag << " | before " << difference.before << " | after " << difference.after << " | "
                      << difference.why;
        differences.push_back(std::move(difference));
    }

    void print(const std::string& what) const
    {
        std::set<std::string> files, ways, phases;
        for (const std::string& key : checked) {
            std::istringstream in(key);
            std::string file, way, phase;
            std::getline(in, file, '|');
            std::getline(in, way, '|');
            std::getline(in, phase, '|');
            files.insert(file);
            ways.insert(way);
            phases.insert(phase);
        }
        std::map<std::string, std::size_t> perPhase;
        for (const Difference& d : differences) ++perPhase[d.way + " / " + d.phase];
        std::cout << "interop sweep (" << what << "): " << files.size() << " files x " << ways.size() << " ways x "
                  << phases.size() << " phases checked (" << checked.size() << " file checks), " << tagsCompared
                  << " tags compared, " << differences.size() << " differences\n";
        for (const auto& [key, count] : perPhase) std::cout << "  " << key << ": " << count << " differences\n";
    }
};

// What a file should look like after a phase, for the comparison.
struct Expectation {
    std::string way, phase;
    bool writeAllowed = false;         // a write: kIntended may differ
    std::optional<Planned> planned;    // the write's planned change
    std::set<std::string> alsoAllowed; // further tags this phase may change
};

std::string dateText(Instant date) { return ExifDate::string(date, kBerlin); }

void compareFile(const std::string& file, const Tags& before, const Tags& after, const Expectation& expect,
                 Tally& tally)
{
    tally.checked.insert(file + "|" + expect.way + "|" + expect.phase);
    std::set<std::string> keys;
    for (const auto& [key, value] : before) keys.insert(key);
    for (const auto& [key, value] : after) keys.insert(key);
    auto lookUp = [](const Tags& tags, const std::string& key) -> std::optional<Json> {
        const auto found = tags.find(key);
        if (found == tags.end()) return std::nullopt;
        return found->second;
    };
    for (const std::string& key : keys) {
        if (fileSystemDate(key)) continue;
        ++tally.tagsCompared;
        const std::optional<Json> old = lookUp(before, key);
        const std::optional<Json> now = lookUp(after, key);
        auto differ = [&](std::string why) {
            tally.add({file, expect.way, expect.phase, key, shown(old), shown(now), std::move(why)});
        };
        if (expect.alsoAllowed.contains(key)) continue;
        // A complaint about the old file may go in every phase.
        if (key == "ExifTool:Warning" && !now) continue;
        const Intended* row = expect.writeAllowed ? intendedFor(key) : nullptr;
        const bool noteWrite = expect.planned && expect.planned->note;
        if (row && row->writes == Writes::withNote && !noteWrite) row = nullptr;
        if (!row) {
            if (old != now) differ(expect.writeAllowed ? "not a tag this way changes" : "not put back");
            continue;
        }
        switch (row->check) {
        case Check::none:
            break;
        case Check::newDate:
            if (now && !textOf(now).starts_with(dateText(expect.planned->date)))
                differ("not the planned date " + dateText(expect.planned->date));
            break;
        case Check::caption: {
            const std::string text = textOf(now);
            std::string oldText = textOf(old); // as the writer takes it: trimmed
            oldText.erase(0, oldText.find_first_not_of(" \t\r\n"));
            oldText.erase(oldText.find_last_not_of(" \t\r\n") + 1);
            if (text.find(*expect.planned->note) == std::string::npos) differ("the note is missing");
            if (!oldText.empty() && !kBoilerplateCaptions.contains(oldText) && text.find(oldText) == std::string::npos)
                differ("the old caption is lost");
            break;
        }
        case Check::keywords: {
            const std::vector<std::string> list = textList(now);
            for (const std::string& keyword : textList(old))
                if (std::ranges::find(list, keyword) == list.end())
                    differ("the old keyword \"" + keyword + "\" is lost");
            if (expect.planned->keyword && std::ranges::find(list, *expect.planned->keyword) == list.end())
                differ("the keyword \"" + *expect.planned->keyword + "\" is missing");
            break;
        }
        case Check::mayDisappear:
            if (now && old != now) differ("a new complaint");
            break;
        }
    }
}

// --- Hand-made files --------------------------------------------------------------

void put16(Bytes& out, std::size_t at, std::uint16_t v)
{
    out[at] = std::uint8_t(v >> 8);
    out[at + 1] = std::uint8_t(v);
}
void put32(Bytes& out, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) out[at + std::size_t(k)] = std::uint8_t(v >> (8 * (3 - k)));
}
void putEntry(Bytes& out, std::size_t at, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
              std::uint32_t value)
{
    put16(out, at, tag);
    put16(out, at + 2, type);
    put32(out, at + 4, count);
    put32(out, at + 8, value);
}
void putText(Bytes& out, std::size_t at, std::string_view text) { std::memcpy(&out[at], text.data(), text.size()); }

Bytes segment(std::uint8_t marker, std::string_view signature, const Bytes& payload)
{
    const std::size_t length = 2 + signature.size() + payload.size();
    Bytes out{0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A camera JPEG without its JFIF segment: everything after the start marker.
Bytes pictureAfterHeader(const Bytes& jpeg)
{
    std::size_t at = 2;
    if (jpeg[3] == 0xE0) at = 4 + ((std::size_t(jpeg[4]) << 8) | jpeg[5]);
    return Bytes(jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
}

// A big-endian EXIF block as the maker writes it: Make, Model, the date, and
// a maker note ("SONY DSC " and a directory) whose preview image (tag
// 0x2001) lies `previewAt` bytes from the TIFF header, far behind the EXIF
// segment, and whose picture style lies inside it.
Bytes sonyExif(std::uint32_t previewAt, std::uint32_t previewSize)
{
    Bytes block(168, 0);
    putText(block, 0, "MM");
    put16(block, 2, 42);
    put32(block, 4, 8);
    put16(block, 8, 3); // IFD0
    putEntry(block, 10, 0x010f, 2, 5, 50);
    putEntry(block, 22, 0x0110, 2, 10, 56);
    putEntry(block, 34, 0x8769, 4, 1, 66);
    putText(block, 50, "SONY");
    putText(block, 56, "DSC-RX100");
    put16(block, 66, 2); // Exif directory
    putEntry(block, 68, 0x9003, 2, 20, 96);
    putEntry(block, 80, 0x927c, 7, 52, 116);
    putText(block, 96, "2015:07:16 15:38:54");
    putText(block, 116, std::string_view("SONY DSC \0\0\0", 12));
    put16(block, 128, 2); // the maker note's directory
    putEntry(block, 130, 0x2001, 7, previewSize, previewAt);
    putEntry(block, 142, 0xb020, 2, 9, 158); // its picture style, inside the block
    putText(block, 158, "Standard");
    return block;
}

// An MPF index (APP2) of two pictures: the first from the file's start, the
// second at `secondAt` from the index's own TIFF header.
Bytes mpfSegment(std::uint32_t firstSize, std::uint32_t secondSize, std::uint32_t secondAt)
{
    Bytes tiff(50 + 32, 0);
    putText(tiff, 0, "MM");
    put16(tiff, 2, 42);
    put32(tiff, 4, 8);
    put16(tiff, 8, 3);
    putEntry(tiff, 10, 0xB000, 7, 4, 0);
    putText(tiff, 18, "0100");
    putEntry(tiff, 22, 0xB001, 4, 1, 2);
    putEntry(tiff, 34, 0xB002, 7, 32, 50);
    put32(tiff, 50, 0x20030000); // baseline primary picture
    put32(tiff, 54, firstSize);
    put32(tiff, 66, 0x00010001); // large thumbnail
    put32(tiff, 70, secondSize);
    put32(tiff, 74, secondAt);
    return segment(0xE2, std::string_view("MPF\0", 4), tiff);
}

// A maker's JPEG: the EXIF segment, an MPF index, the main picture, and the
// preview behind it, reached both from the maker note and from the index.
Bytes sonyJpeg()
{
    const Bytes main = pictureAfterHeader(testsupport::jpegBytes(96, 64));
    const Bytes preview = testsupport::jpegBytes(32, 24);
    constexpr std::size_t exifSize = 4 + 6 + 168;
    constexpr std::size_t mpfSize = 4 + 4 + 82;
    const std::size_t previewAt = 2 + exifSize + mpfSize + main.size();
    const std::size_t exifTiff = 2 + 4 + 6;
    const std::size_t mpfTiff = 2 + exifSize + 4 + 4;
    Bytes file{0xFF, 0xD8};
    const Bytes exif = segment(0xE1, std::string_view("Exif\0\0", 6),
                               sonyExif(std::uint32_t(previewAt - exifTiff), std::uint32_t(preview.size())));
    const Bytes mpf =
        mpfSegment(std::uint32_t(previewAt), std::uint32_t(preview.size()), std::uint32_t(previewAt - mpfTiff));
    EXPECT_EQ(exif.size(), exifSize);
    EXPECT_EQ(mpf.size(), mpfSize);
    file.insert(file.end(), exif.begin(), exif.end());
    file.insert(file.end(), mpf.begin(), mpf.end());
    file.insert(file.end(), main.begin(), main.end());
    file.insert(file.end(), preview.begin(), preview.end());
    return file;
}

// A JPEG with an EXIF date, an AFCP trailer (a 12-byte header, entries
// giving absolute file positions, a footer naming the header's position)
// and behind it a photo manager's trailer (IPTC-style data, its size and
// "cbipcbbl").
Bytes afcpJpeg()
{
    Bytes file = testsupport::jpegBytes(64, 48);
    const Bytes exif = segment(0xE1, std::string_view("Exif\0\0", 6),
                               sourcefixtures::exifBlock({{"Exif.Photo.DateTimeOriginal", "2001:01:01 00:00:00"}}));
    file.insert(file.begin() + 2, exif.begin(), exif.end());
    const std::size_t header = file.size();
    const std::string text = "Caption kept at the end of the file";
    Bytes afcp = {'A', 'X', 'S', '!', 0, 1, 0, 1, 0, 0, 0, 0};
    afcp.insert(afcp.end(), {'T', 'E', 'X', 'T', 0, 0, 0, 0, 0, 0, 0, 0});
    put32(afcp, 16, std::uint32_t(text.size()));
    put32(afcp, 20, std::uint32_t(header + afcp.size()));
    afcp.insert(afcp.end(), text.begin(), text.end());
    afcp.insert(afcp.end(), {'A', 'X', 'S', '!', 0, 0, 0, 0, 0, 0, 0, 0});
    put32(afcp, afcp.size() - 8, std::uint32_t(header));
    file.insert(file.end(), afcp.begin(), afcp.end());
    Bytes manager = {0x1C, 2, 222, 0, 4, 0, 0, 0, 3}; // colour class 3
    const std::size_t size = manager.size();
    manager.insert(manager.end(), {0, 0, 0, 0, 'c', 'b', 'i', 'p', 'c', 'b', 'b', 'l'});
    put32(manager, size, std::uint32_t(size));
    file.insert(file.end(), manager.begin(), manager.end());
    return file;
}

std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at)
{
    return (std::uint32_t(in[at]) << 24) | (std::uint32_t(in[at + 1]) << 16) | (std::uint32_t(in[at + 2]) << 8) |
        in[at + 3];
}

// The entries of a big-endian AFCP trailer anywhere in the file, read at the
// absolute positions its directory gives, as tags of the group
// "AFCP-at-position": ExifTool finds a moved trailer's data by itself, so the
// positions are checked here.
void addAfcpEntries(const fs::path& file, Tags& tags)
{
    std::error_code error;
    if (fs::file_size(file, error) > (64 << 20) || error) return;
    const Bytes bytes = testsupport::readBytes(file);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::size_t footer = text.find("AXS!"); footer != std::string_view::npos;
         footer = text.find("AXS!", footer + 1)) {
        if (footer + 12 > bytes.size()) break;
        const std::size_t header = get32(bytes, footer + 4);
        if (header >= footer || header + 12 > bytes.size() || text.substr(header, 4) != "AXS!") continue;
        const std::size_t count = (std::size_t(bytes[header + 6]) << 8) | bytes[header + 7];
        for (std::size_t i = 0; i < count && header + 24 + 12 * i <= bytes.size(); ++i) {
            const std::size_t entry = header + 12 + 12 * i;
            const std::string name(text.substr(entry, 4));
            const std::size_t size = get32(bytes, entry + 4);
            const std::size_t at = get32(bytes, entry + 8);
            tags["AFCP-at-position:" + name] =
                at + size <= bytes.size() ? std::string(text.substr(at, size)) : std::string("(outside the file)");
        }
        return;
    }
}

// One IPTC dataset of record 2.
void dataset(Bytes& out, std::uint8_t number, std::string_view value)
{
    out.insert(out.end(), {0x1C, 2, number, std::uint8_t(value.size() >> 8), std::uint8_t(value.size())});
    out.insert(out.end(), value.begin(), value.end());
}

// A Photoshop resource holding an IPTC block.
void iptcResource(Bytes& out, const Bytes& iptc)
{
    out.insert(out.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});
    out.insert(out.end(),
               {std::uint8_t(iptc.size() >> 24), std::uint8_t(iptc.size() >> 16), std::uint8_t(iptc.size() >> 8),
                std::uint8_t(iptc.size())});
    out.insert(out.end(), iptc.begin(), iptc.end());
    if (iptc.size() % 2) out.push_back(0);
}

// A JPEG whose one Photoshop segment holds two IPTC records.
Bytes twoIptcRecordsJpeg()
{
    Bytes first, second;
    dataset(first, 0, std::string("\x00\x04", 2));
    dataset(first, 120, "Caption of the first record");
    dataset(second, 0, std::string("\x00\x04", 2));
    dataset(second, 25, "second record");
    Bytes resources;
    iptcResource(resources, first);
    iptcResource(resources, second);
    Bytes file = testsupport::jpegBytes(64, 48);
    const Bytes app13 = segment(0xED, std::string_view("Photoshop 3.0\0", 14), resources);
    const std::size_t at = 4 + ((std::size_t(file[4]) << 8) | file[5]);
    file.insert(file.begin() + std::ptrdiff_t(at), app13.begin(), app13.end());
    return file;
}

bool exifTool(const std::string& arguments, const fs::path& target)
{
    return run("exiftool -q -q -m " + arguments + " " + shellQuoted(target.string()) + " > /dev/null 2>&1").status == 0;
}

// --- The sweep ----------------------------------------------------------------------

struct Way {
    std::string name;
    FixMode mode;
};

std::vector<Way> ways()
{
    const auto guess = NameDates::parse("Summer 1992");
    EXPECT_TRUE(guess);
    return {
        {"exact", FixMode::exact(wallClock("1987:06:14 10:00:00"))},
        {"range", FixMode::range(wallClock("1985:12:24 18:00:00"), wallClock("1986:01:06 12:00:00"))},
        {"shift", FixMode::shift(DateOffset{1, 2, 3, 0, 0, false})},
        {"fromName", FixMode::fromName(true)},
        {"approximate", FixMode::approximate(guess.value_or(DateGuess{}))},
    };
}

// The same moment as the modification date of every file before a batch.
const auto kFileTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

// Copies every file of `from` into `to` with the same modification date and
// permissions, so that copies read like the originals.
void copyFiles(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        fs::permissions(
            target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        fs::last_write_time(target, kFileTime);
    }
}

// What a batch did: the planned change per file name, what was written and
// what was not, and the undo log.
struct Batch {
    std::map<std::string, Planned> planned;
    std::set<std::string> written;
    std::map<std::string, std::string> refused;
    std::set<std::string> raw; // RAW photos: only their sidecars change
    std::optional<UndoLog> undo;
};

Batch writeFolder(const fs::path& folder, const Way& way, const Destination& destination)
{
    Batch batch;
    const auto scan = PhotoReader::scan(folder, kBerlin);
    std::vector<Photo> readable;
    for (const Photo& photo : scan.photos)
        if (!photo.problem) readable.push_back(photo);
    const auto outcomes = Planner::plan(readable, way.mode, kBerlin, Planner::defaultStep);
    std::vector<BatchItem> items;
    for (std::size_t i = 0; i < readable.size(); ++i) {
        const auto planned = outcomes[i].planned();
        if (!planned) continue;
        batch.planned[readable[i].url.filename().string()] = *planned;
        if (readable[i].kind == PhotoKind::raw) batch.raw.insert(readable[i].url.filename().string());
        items.push_back({readable[i], *planned});
    }
    const WriteOptions options{destination, true, true, kBerlin};
    const BatchReport report = Writer::run(items, options, folder);
    for (const fs::path& url : report.written) batch.written.insert(url.filename().string());
    for (const Failure& failure : report.failures) batch.refused[failure.name] = failure.reason();
    batch.undo = report.undo;
    return batch;
}

// The files that the sweep writes, in one folder, with whether a refusal is
// a fault (the hand-made files are all meant to be dated).
class InteropSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!batchfixtures::exifToolInstalled()) {
            skipReason_ = "exiftool is not installed";
            return;
        }
        if (!fs::is_directory(kCorpus)) {
            skipReason_ = "the shared corpus is not there: " + kCorpus.string();
            return;
        }
        scratch_ = new testsupport::ScratchFolder("qm-interop-sweep");
        const fs::path pristine = scratch_->path() / "pristine";
        copyFiles(kCorpus, pristine);
        for (const auto& entry : fs::directory_iterator(kCorpus)) corpusNames_.insert(entry.path().filename().string());

        // Hand-made files.
        testsupport::writeBytes(pristine / "sony-preview.jpg", sonyJpeg());
        testsupport::writeBytes(pristine / "afcp-trailer.jpg", afcpJpeg());
        testsupport::writeBytes(pristine / "two-iptc-records.jpg", twoIptcRecordsJpeg());
        testsupport::writeBytes(pristine / "olympus-caption.jpg", testsupport::jpegBytes(64, 48));
        exifTool("-overwrite_original -Make=OLYMPUS -Model=C-5050Z '-DateTimeOriginal=2004:05:06 07:08:09' "
                 "'-IFD0:ImageDescription=OLYMPUS DIGITAL CAMERA' "
                 "'-IPTC:Caption-Abstract=Grandma at her 80th birthday' "
                 "'-XMP-dc:Description=Grandma at her 80th birthday'",
                 pristine / "olympus-caption.jpg");
        for (const auto& entry : fs::directory_iterator(pristine)) {
            fs::permissions(entry.path(),
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
            fs::last_write_time(entry.path(), kFileTime);
        }
        pristine_ = new Reading(readFolder(pristine));
    }

    static void TearDownTestSuite()
    {
        delete pristine_;
        pristine_ = nullptr;
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_FALSE(pristine_->empty()) << "ExifTool read nothing";
    }

    static fs::path pristine() { return scratch_->path() / "pristine"; }

    // A new folder holding a copy of every pristine file, named so that the
    // name way finds a date in it.
    static fs::path freshFolder(const std::string& way, const std::string& phase)
    {
        const fs::path folder = scratch_->path() / way / phase / kFolderName;
        copyFiles(pristine(), folder);
        return folder;
    }

    // Files that were not written: a fault for a hand-made file, a note for a
    // file of the corpus that the program refuses on purpose.
    static void noteRefusals(const Batch& batch, const std::string& way, const std::string& phase, Tally& tally)
    {
        for (const auto& [name, reason] : batch.refused) {
            if (corpusNames_.contains(name))
                std::cout << "  not written (" << way << ", " << phase << "): " << name << ": " << reason << "\n";
            else
                tally.add({name, way, phase, "(write)", "", "not written", reason});
        }
    }

    // Compares every file of `after` with its pristine reading. A new XMP
    // sidecar of a written RAW photo is expected after a write and must
    // carry the planned date; any other new or missing file is a difference.
    static void compareFolder(const Reading& after, const Batch& batch, const std::string& way,
                              const std::string& phase, bool write, Tally& tally)
    {
        for (const auto& [name, tags] : *pristine_) {
            const bool written = batch.written.contains(name);
            if (write && !written && !after.contains(name)) continue; // no copy of a photo not written
            const auto found = after.find(name);
            if (found == after.end()) {
                tally.add({name, way, phase, "(file)", "present", "missing", "the file is gone"});
                continue;
            }
            // A RAW photo is never rewritten: a write may change only its
            // copy's modification date.
            const bool raw = batch.raw.contains(name);
            Expectation expect{way, phase, write && written && !raw, std::nullopt, {}};
            if (write && written && raw) expect.alsoAllowed.insert("System:FileModifyDate");
            // A restore gives back every tag, not every byte: the first write
            // and restore of a file may leave it a little larger, which moves
            // the data behind its metadata (pictures keep their bytes).
            if (!write) expect.alsoAllowed.insert(kRestoreLayout.begin(), kRestoreLayout.end());
            if (const auto planned = batch.planned.find(name); planned != batch.planned.end())
                expect.planned = planned->second;
            compareFile(name, tags, found->second, expect, tally);
        }
        for (const auto& [name, tags] : after) {
            if (pristine_->contains(name)) continue;
            const fs::path path(name);
            std::optional<Planned> rawPlanned;
            for (const auto& [photo, planned] : batch.planned)
                if (path.extension() == ".xmp" && fs::path(photo).stem() == path.stem() &&
                    batch.written.contains(photo))
                    rawPlanned = planned;
            if (!write || !rawPlanned) {
                tally.add({name, way, phase, "(file)", "absent", "present", "a file that was not there"});
                continue;
            }
            tally.checked.insert(name + "|" + way + "|" + phase);
            ++tally.tagsCompared;
            const auto date = tags.find("XMP-exif:DateTimeOriginal");
            const std::string text = date == tags.end() ? std::string() : textOf(date->second);
            if (!text.starts_with(dateText(rawPlanned->date)))
                tally.add({name, way, phase, "XMP-exif:DateTimeOriginal", "(none)", text.empty() ? "(none)" : text,
                           "the sidecar lacks the planned date " + dateText(rawPlanned->date)});
        }
    }

    static inline testsupport::ScratchFolder* scratch_ = nullptr;
    static inline Reading* pristine_ = nullptr;
    static inline std::set<std::string> corpusNames_;
    static inline std::string skipReason_;
};

TEST_F(InteropSweep, DatedCopiesChangeOnlyTheirWaysTags)
{
    Tally tally;
    for (const Way& way : ways()) {
        const fs::path folder = freshFolder(way.name, "copies");
        const fs::path copies = folder / "Dated copies";
        const Batch batch = writeFolder(folder, way, Destination::copies(copies));
        noteRefusals(batch, way.name, "copy", tally);
        compareFolder(readFolder(copies), batch, way.name, "copy", true, tally);
        // The originals stay as they were.
        compareFolder(readFolder(folder), Batch{}, way.name, "original beside copy", false, tally);
    }
    tally.print("dated copies");
}

TEST_F(InteropSweep, InPlaceWritesChangeOnlyTheirWaysTagsAndRestoresPutEverythingBack)
{
    Tally tally;
    for (const Way& way : ways()) {
        const fs::path folder = freshFolder(way.name, "inplace");
        const Batch batch = writeFolder(folder, way, Destination::inPlace());
        noteRefusals(batch, way.name, "in place", tally);
        compareFolder(readFolder(folder), batch, way.name, "in place", true, tally);
        ASSERT_TRUE(batch.undo) << way.name << ": no undo log";
        const RestoreReport restored = Restorer::restore(*batch.undo, folder);
        for (const Failure& failure : restored.failures)
            tally.add({failure.name, way.name, "restore", "(restore)", "", "not restored", failure.reason()});
        compareFolder(readFolder(folder), batch, way.name, "restore", false, tally);
    }
    tally.print("in place and restored");
}

// Another program edits captions and keywords after an in-place batch; the
// restore puts back what the batch changed and keeps those edits. The files
// must read as the untouched originals with the same edits.
TEST_F(InteropSweep, ARestoreKeepsLaterEdits)
{
    const std::string edits = "-overwrite_original -P '-XMP-dc:Subject+=Grandpa' "
                              "'-XMP-dc:Description=Grandpa in his garden' '-IPTC:Keywords+=Grandpa' "
                              "'-IPTC:Caption-Abstract=Grandpa in his garden' "
                              "'-EXIF:ImageDescription=Grandpa in his garden'";
    Tally tally;
    const Way way = ways().back(); // the approximate way: dates, captions and keywords
    const fs::path reference = freshFolder("edits", "reference");
    ASSERT_TRUE(exifTool(edits, reference));
    const Reading expected = readFolder(reference);

    const fs::path folder = freshFolder("edits", "inplace");
    const Batch batch = writeFolder(folder, way, Destination::inPlace());
    noteRefusals(batch, way.name, "edit and restore", tally);
    ASSERT_TRUE(batch.undo);
    ASSERT_TRUE(exifTool(edits, folder));
    const Reading edited = readFolder(folder);
    const RestoreReport restored = Restorer::restore(*batch.undo, folder);
    for (const Failure& failure : restored.failures)
        tally.add({failure.name, way.name, "edit and restore", "(restore)", "", "not restored", failure.reason()});
    const Reading after = readFolder(folder);
    // ExifTool lays out the reference files its own way: the file's size,
    // the positions of embedded data and the IPTC digests may differ, an
    // EXIF block that it creates carries its resolution tags, and the XMP
    // packet names the program that wrote it last.
    const std::set<std::string> layout = {
        "System:FileSize",         "IFD1:ThumbnailOffset", "MPImage2:MPImageStart",  "QuickTime:MediaDataOffset",
        "QuickTime:MediaDataSize", "IFD0:StripOffsets",    "File:CurrentIPTCDigest", "Photoshop:IPTCDigest",
        "File:ExifByteOrder",      "IFD0:XResolution",     "IFD0:YResolution",       "IFD0:ResolutionUnit",
        "IFD0:YCbCrPositioning",   "XMP-x:XMPToolkit"};
    for (const auto& [name, tags] : expected) {
        if (!batch.written.contains(name) || fs::path(name).extension() == ".xmp") continue;
        const auto found = after.find(name);
        if (found == after.end()) {
            tally.add({name, way.name, "edit and restore", "(file)", "present", "missing", "the file is gone"});
            continue;
        }
        // A tag that the batch wrote and the edit changed again stays as the
        // edit left it, when the restore says so.
        std::set<std::string> allowed = layout;
        const bool leftNamed = std::ranges::any_of(restored.leftAsChanged, [&](const Failure& left) {
            return left.name == name && !left.reason().empty();
        });
        if (const auto edit = edited.find(name); leftNamed && edit != edited.end())
            for (const auto& [key, value] : found->second)
                if (const auto was = edit->second.find(key); was != edit->second.end() && was->second == value &&
                    (!tags.contains(key) || tags.at(key) != value))
                    allowed.insert(key);
        compareFile(name, tags, found->second, {way.name, "edit and restore", false, std::nullopt, allowed}, tally);
    }
    tally.print("later edits kept by a restore");
}

} // namespace
} // namespace qm
