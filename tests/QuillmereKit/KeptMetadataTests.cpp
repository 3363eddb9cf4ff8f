// What a write leaves alone: the caption that a person wrote, and every
// metadata record or value that the batch does not mean to change (IPTC
// records, Photoshop resources, XMP properties beside the dates). ExifTool,
// where installed, reads the files before and after as an independent
// reader.

#include "ImageSourceFixtures.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/IptcRecord.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/Md5.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Restorer.h"
#include "QuillmereKit/Writer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace qm {
namespace {

namespace fs = std::filesystem;
using sourcefixtures::Bytes;
using sourcefixtures::readBytes;
using sourcefixtures::ScratchFolder;
using sourcefixtures::writeBytes;
using MetadataWriter::detail::editedIptcBlock;
using MetadataWriter::detail::editedPhotoshopResources;

// The planned date is parsed in this zone and the write options carry the same one. That is why
// 12:00:00 goes in and the XMP test can expect 12:00:00 in the packet.
const ZoneId kZone = "Europe/Berlin";
const std::string kNote = "Approximate date: Summer 1992";
const std::string kGrandma = "Grandma at her 80th birthday";
// The escape sequence that, as the value of IPTC dataset 1:90, declares the record's text to be
// UTF-8.
const std::string kUtf8 = "\x1B%G";

// A plan for noon on 15 July 1992. The keyword comes only together with a note, so planned()
// without an argument stands for a batch that changes dates and has no caption or keyword to add.
Planned planned(std::optional<std::string> note = std::nullopt)
{
    const std::optional<Instant> date = ExifDate::parse("1992:07:15 12:00:00", kZone);
    std::optional<std::string> keyword;
    if (note) keyword = "Summer 1992";
    return Planned{date.value_or(0), std::move(note), std::move(keyword), "Approximate"};
}

// Only the exact extension ".tif" makes a TIFF; every other name, ".tiff" included, is treated as
// a JPEG. Test files have to be named accordingly.
BatchItem itemFor(const fs::path& url, Planned p)
{
    Photo photo;
    photo.url = url;
    photo.kind = url.extension() == ".tif" ? PhotoKind::tiff : PhotoKind::jpeg;
    return BatchItem{photo, std::move(p)};
}

// The written file replaces the original at the same path. A test that compares before and after
// must therefore take its copy of the bytes or tags before it calls the writer.
WriteOptions inPlace() { return WriteOptions{Destination::inPlace(), false, false, kZone}; }

// --- Building blocks of small files -------------------------------------------

Bytes dataset(std::uint8_t record, std::uint8_t number, std::string_view text)
{
    // One IPTC dataset: the tag byte 0x1C, record, number, a two-byte length with the high byte
    // first, then the text. "Oma" as 2:80 becomes 1C 02 50 00 03 4F 6D 61. Texts must stay under
    // 32768 bytes, because the top bit of the length marks the extended form.
    Bytes out{0x1C, record, number, std::uint8_t(text.size() >> 8), std::uint8_t(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Puts parts end to end with nothing between them. The tests use it at each level: datasets into a
// record, resources into a Photoshop block, segments into a file, and records into the input of a
// digest.
Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One Photoshop resource: the 8BIM signature, the id, an empty name padded to two zero bytes, a
// four-byte length with the high byte first, and the data. Data of odd size gets one zero byte
// after it that the length does not count: three bytes are stored with length 3 but take up four.
Bytes resource(std::uint16_t id, const Bytes& data)
{
    Bytes out{'8', 'B', 'I', 'M', std::uint8_t(id >> 8), std::uint8_t(id), 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(data.size() >> shift));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
    return out;
}

// The MD5 sum that resource 0x0425 keeps of the IPTC data. With two records it is taken over their
// data joined in file order, without resource headers or padding bytes.
Bytes digestOf(const Bytes& iptc)
{
    const auto sum = md5(iptc);
    return Bytes(sum.begin(), sum.end());
}

// The length field of a JPEG segment counts its own two bytes, the signature and the data, but not
// the 0xFF and marker before it. Signature and data together can thus be at most 65533 bytes; a
// larger sum would be cut to its low 16 bits.
Bytes segment(std::uint8_t marker, std::string_view signature, const Bytes& data)
{
    const std::size_t length = 2 + signature.size() + data.size();
    Bytes out{0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A small JPEG with the given segments right after its start.
Bytes jpegWith(std::initializer_list<Bytes> segments)
{
    Bytes file = sourcefixtures::jpegBytes(32, 24);
    Bytes inserted = joined(segments);
    // The first two bytes are the start-of-image marker, which has to stay first. The new segments
    // go before those that the fixture's JPEG already has, in the order of the list.
    file.insert(file.begin() + 2, inserted.begin(), inserted.end());
    return file;
}

Bytes exifSegment(const std::map<std::string, std::string>& values)
{
    return segment(jpeg::kApp1, jpeg::kExifSignature, sourcefixtures::exifBlock(values));
}

// The packet's bytes go in as they are, whatever their encoding, so the UTF-16 packet of the
// caption test can use this too.
Bytes xmpSegment(std::string_view packet)
{
    return segment(jpeg::kApp1, jpeg::kXmpSignature, Bytes(packet.begin(), packet.end()));
}

// The whole resource block goes into a single APP13 segment, so it has to fit within the segment's
// 16-bit length.
Bytes photoshopSegment(const Bytes& irb) { return segment(jpeg::kApp13, jpeg::kPhotoshopSignature, irb); }

// The bytes of a JPEG's segments with this marker and signature, joined.
Bytes segmentsOf(const Bytes& file, std::uint8_t marker, std::string_view signature)
{
    // Whole segments are collected, marker and length included, so a comparison also notices a
    // changed header or a segment that was split. A file whose layout cannot be read gives empty
    // bytes, just like one without such a segment.
    Bytes out;
    const auto layout = jpeg::layout(file);
    if (!layout) return out;
    for (const jpeg::Segment& s : layout->segments) {
        // The size is compared first so that std::equal does not read beyond a payload shorter
        // than the signature. Marker alone does not decide: EXIF and XMP both live in APP1 and
        // differ by signature.
        if (s.marker != marker || s.payloadSize() < signature.size()
            || !std::equal(signature.begin(), signature.end(), file.begin() + std::ptrdiff_t(s.payloadOffset())))
            continue;
        out.insert(out.end(), file.begin() + std::ptrdiff_t(s.offset), file.begin() + std::ptrdiff_t(s.offset + s.size));
    }
    return out;
}

// Skips the four bytes of marker and length and then the signature. This holds for a single XMP
// segment; with two, the header of the second would stand in the middle of the text. Without one
// the result is empty.
std::string xmpPacketOf(const Bytes& file)
{
    const Bytes bytes = segmentsOf(file, jpeg::kApp1, jpeg::kXmpSignature);
    if (bytes.size() < 4 + jpeg::kXmpSignature.size()) return {};
    return std::string(bytes.begin() + 4 + std::ptrdiff_t(jpeg::kXmpSignature.size()), bytes.end());
}

// --- ExifTool ------------------------------------------------------------------

bool exifToolInstalled() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

// Every tag ExifTool reads (-a -G1), but the file system's.
std::map<std::string, std::string> exifToolTags(const fs::path& file)
{
    std::string output;
    // With -j the answer is an array with one object for the file, and -G1 makes keys such as
    // IFD0:ModifyDate, which the tests look up. Error output is dropped so that only JSON reaches
    // the parser.
    const std::string command = "exiftool -j -a -G1 -s '" + file.string() + "' 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        pclose(pipe);
    }
    std::map<std::string, std::string> tags;
    // Parsing without exceptions turns bad or empty output into a discarded value, which is no
    // array, so the map comes back empty. A later tags.at() then throws and fails the test.
    const auto json = nlohmann::json::parse(output, nullptr, false);
    if (!json.is_array() || json.empty()) return tags;
    for (const auto& [key, value] : json[0].items()) {
        // Path, file size and file times differ after a rewrite even when the metadata is the
        // same, so these groups would only add noise to changedTags.
        if (key.starts_with("System:") || key.starts_with("File:") || key.starts_with("ExifTool:")
            || key == "SourceFile")
            continue;
        // Strings are taken without JSON quotes so that tests can compare them directly. Numbers
        // and lists become their JSON text, for example a keyword list as ["family","1992"], which
        // is enough to see a change.
        tags[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return tags;
}

// The tags whose values differ (or that one side lacks).
std::set<std::string> changedTags(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after)
{
    // The first pass finds values that changed or vanished, the second finds tags that are new.
    // Both are needed, since neither map has to contain the keys of the other.
    std::set<std::string> changed;
    for (const auto& [key, value] : before)
        if (!after.contains(key) || after.at(key) != value) changed.insert(key);
    for (const auto& [key, value] : after)
        if (!before.contains(key)) changed.insert(key);
    return changed;
}

// --- IPTC records edited as bytes --------------------------------------------------

PropertyChanges captionChange(const std::string& caption)
{
    // The request names the caption and nothing else, so any other dataset that differs after an
    // edit was changed without being asked for.
    PropertyChanges changes;
    changes[PropertyDictionary::iptc]["Caption/Abstract"] = PropertyValue(caption);
    return changes;
}

TEST(KeptIptcRecord, OnlyTheNamedDatasetsChange)
{
    // The length 2 is passed along because the value starts with a zero byte; built from the bare
    // literal, the string would be empty.
    const Bytes version = dataset(2, 0, std::string("\x00\x04", 2));
    const Bytes charset = dataset(1, 90, kUtf8);
    const Bytes city = dataset(2, 90, "G\xC3\xB6teborg");
    const Bytes caption = dataset(2, 120, "Old words");
    const Bytes byline = dataset(2, 80, "Oma");
    struct Case {
        const char* name;
        Bytes block;
        PropertyChanges changes;
        Bytes expected;
    };
    // The third case shows the order used for a new dataset: 2:120 goes after 2:80 and 2:90. In
    // the fourth, 00 07 does not begin with the tag byte 0x1C, so reading ends there; the caption
    // before it is still replaced, and the rest is carried over as it is.
    const std::vector<Case> cases{
        {"a change to the value a dataset has leaves the block byte for byte",
         joined({charset, version, city, caption}), captionChange("Old words"), joined({charset, version, city, caption})},
        {"the caption is replaced where it stood; order and declaration stay",
         joined({charset, version, caption, city}), captionChange("Grandma"),
         joined({charset, version, dataset(2, 120, "Grandma"), city})},
        {"a new dataset goes in by its number", joined({charset, version, byline, city}), captionChange("Grandma"),
         joined({charset, version, byline, city, dataset(2, 120, "Grandma")})},
        {"datasets behind a broken tag stay hidden behind it",
         joined({version, caption, Bytes{0x00, 0x07}, dataset(2, 116, "hidden")}), captionChange("Grandma"),
         joined({version, dataset(2, 120, "Grandma"), Bytes{0x00, 0x07}, dataset(2, 116, "hidden")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = editedIptcBlock(c.block, c.changes);
        ASSERT_TRUE(edited) << edited.error();
        EXPECT_EQ(*edited, c.expected);
    }
}

TEST(KeptIptcRecord, SeveralRecordsInOneBlockStayApartAndTheDigestFollowsOnlyWhenItMatched)
{
    const Bytes first = joined({dataset(1, 90, kUtf8), dataset(2, 0, std::string("\x00\x04", 2)), dataset(2, 120, "Old")});
    const Bytes second = joined({dataset(2, 25, "family"), dataset(2, 90, "Lund")});
    const Bytes resolution = resource(0x03ED, Bytes(16, 1));
    const Bytes newFirst = joined({dataset(1, 90, kUtf8), dataset(2, 0, std::string("\x00\x04", 2)),
                                   dataset(2, 120, kGrandma)});
    // Runs once with the true digest of both records and once with sixteen bytes of 0xAB. A digest
    // that matched is computed anew after the edit; one that did not match keeps its bytes, so it
    // goes on telling that the IPTC data was changed by something else.
    for (bool validDigest : {true, false}) {
        SCOPED_TRACE(validDigest ? "a digest that matched" : "a stale digest");
        const Bytes digest = validDigest ? digestOf(joined({first, second})) : Bytes(16, 0xAB);
        const Bytes irb = joined({resolution, resource(0x0404, first), resource(0x0404, second), resource(0x0425, digest)});
        auto edited = editedPhotoshopResources(irb, captionChange(kGrandma), true);
        ASSERT_TRUE(edited) << edited.error();
        // The new digest covers the edited first record and the untouched second one, since a
        // digest stands for all IPTC data in the block.
        const Bytes newDigest = validDigest ? digestOf(joined({newFirst, second})) : digest;
        EXPECT_EQ(*edited, joined({resolution, resource(0x0404, newFirst), resource(0x0404, second),
                                   resource(0x0425, newDigest)}));
        // Giving the caption back gives back the resources byte for byte.
        auto restored = editedPhotoshopResources(*edited, captionChange("Old"), true);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(*restored, irb);
    }
    // Keywords kept in the second record are replaced there, and the first
    // record stays as it was.
    PropertyChanges keywords;
    // Each keyword is a dataset 2:25 of its own. The two new ones take the place of the old one,
    // before the city, and because the block has no digest resource, none is added.
    keywords[PropertyDictionary::iptc]["Keywords"] = PropertyValue(std::vector<std::string>{"family", "1992"});
    const Bytes irb = joined({resource(0x0404, first), resource(0x0404, second)});
    auto edited = editedPhotoshopResources(irb, keywords, true);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(*edited, joined({resource(0x0404, first),
                               resource(0x0404, joined({dataset(2, 25, "family"), dataset(2, 25, "1992"),
                                                        dataset(2, 90, "Lund")}))}));
}

// Changes to datasets kept in different records go each into the record
// that holds its dataset; giving the old values back gives back the
// resources byte for byte.
TEST(KeptIptcRecord, EachDatasetChangesInTheRecordThatHoldsIt)
{
    const Bytes version = dataset(2, 0, std::string("\x00\x04", 2));
    const Bytes first = joined({version, dataset(2, 120, "Old")});
    const Bytes second = joined({version, dataset(2, 25, "second record")});
    const Bytes irb = joined({resource(0x0404, first), resource(0x0404, second)});
    // Both changes travel in one request: the caption belongs to the first record and the keywords
    // to the second. Putting everything into the first record would leave the second with its old
    // keywords.
    PropertyChanges changes = captionChange(kGrandma);
    changes[PropertyDictionary::iptc]["Keywords"] = PropertyValue(std::vector<std::string>{"second record", "1992"});
    auto edited = editedPhotoshopResources(irb, changes, true);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(*edited, joined({resource(0x0404, joined({version, dataset(2, 120, kGrandma)})),
                               resource(0x0404, joined({version, dataset(2, 25, "second record"),
                                                        dataset(2, 25, "1992")}))}));

    // The old values are handed back directly, without the writer or an undo entry, so this checks
    // the editing of the bytes alone.
    WriteRequest back(captionChange("Old"));
    back.properties[PropertyDictionary::iptc]["Keywords"] = PropertyValue(std::vector<std::string>{"second record"});
    back.iptcCharset = "";
    auto restored = editedPhotoshopResources(*edited, back, true);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, irb);
}

// A JPEG without EXIF whose APP13 segment holds two IPTC records: a write
// that adds an EXIF block and its restore (which takes it out again, our
// writer rather than a general one) give back the file byte for byte, for a
// batch with and without a note.
TEST(KeptIptcRecord, TwoRecordsOfAJpegWithoutExifComeBackByteForByte)
{
    const Bytes version = dataset(2, 0, std::string("\x00\x04", 2));
    const Bytes irb = joined({resource(0x0404, joined({version, dataset(2, 120, "Caption of the first record")})),
                              resource(0x0404, joined({version, dataset(2, 25, "second record")}))});
    const Bytes original = jpegWith({photoshopSegment(irb)});
    for (const std::optional<std::string>& note : {std::optional<std::string>(), std::optional(kNote)}) {
        SCOPED_TRACE(note ? "with a note" : "dates only");
        // A fresh folder and file for each round, so the run with a note does not start from what
        // the run without one left behind.
        ScratchFolder folder;
        const fs::path url = folder / "scan.jpg";
        writeBytes(url, original);
        auto written = Writer::write(itemFor(url, planned(note)), inPlace());
        ASSERT_TRUE(written) << failureReason(written.error());
        // If the write had changed nothing, the comparison after the restore would pass without
        // showing anything.
        ASSERT_NE(readBytes(url), original);
        UndoEntry entry;
        entry.file = "scan.jpg";
        entry.kind = PhotoKind::jpeg;
        // The undo entry gets its old values from the result of this very write. It names the file
        // relative to its folder, while the restorer receives the full path.
        entry.saved = written->saved;
        auto restored = Restorer::restore(entry, url);
        ASSERT_TRUE(restored) << failureReason(restored.error());
        EXPECT_EQ(readBytes(url), original);
    }
}

// A TIFF's IPTC tag, padded to whole words, is the same bytes again after a
// write that lengthens the caption and its restore.
TEST(KeptIptcRecord, ATiffsIptcTagComesBackWithItsOwnPadding)
{
    ScratchFolder folder;
    const fs::path url = folder / "scan.tif";
    sourcefixtures::writeTiff(url, 16, 12);
    // The datasets take 7, 18 and 11 bytes, 36 in all, so the tag fills whole words with no
    // padding of its own. The restore must bring back this length as well as the values.
    const Bytes iptc = joined({dataset(2, 0, std::string("\x00\x02", 2)), dataset(2, 120, "Summer garden"),
                               dataset(2, 25, "family")});
    ASSERT_EQ(iptc.size() % 4, 0u);
    const Bytes plainTiff = readBytes(url);
    // Type 7 is TIFF's UNDEFINED, whose elements are single bytes, so the count equals the number
    // of bytes.
    auto withValues = exif::setIfd0Values(std::span<const std::uint8_t>(plainTiff),
                                          {{0x83BB, exif::RawValue{7, std::uint32_t(iptc.size()), iptc}}});
    ASSERT_TRUE(withValues);
    writeBytes(url, *withValues);

    auto written = Writer::write(itemFor(url, planned(kNote)), inPlace());
    ASSERT_TRUE(written) << failureReason(written.error());
    ASSERT_NE(exif::ifd0Value(readBytes(url), 0x83BB)->bytes, iptc);
    UndoEntry entry;
    entry.file = "scan.tif";
    entry.kind = PhotoKind::tiff;
    entry.saved = written->saved;
    auto restored = Restorer::restore(entry, url);
    ASSERT_TRUE(restored) << failureReason(restored.error());
    // Only the tag's bytes are compared here, not the whole file as in the JPEG test above.
    EXPECT_EQ(exif::ifd0Value(readBytes(url), 0x83BB)->bytes, iptc);
}

// A JPEG whose one APP13 segment holds two IPTC records, a UTF-8
// declaration and a digest that matches them: a batch that changes no IPTC
// leaves the segment byte for byte; one that changes the caption changes
// only that dataset, and a restore gives back the segment as it was.
TEST(KeptIptcRecord, AJpegsPhotoshopSegmentSurvivesAWriteAndARestore)
{
    ScratchFolder folder;
    // The caption 2:120 stands before the city 2:90, out of numeric order. A writer that sorted
    // the datasets would fail the byte comparisons below.
    const Bytes first = joined({dataset(1, 90, kUtf8), dataset(2, 0, std::string("\x00\x04", 2)),
                                dataset(2, 120, kGrandma), dataset(2, 90, "G\xC3\xB6teborg")});
    const Bytes second = joined({dataset(2, 0, std::string("\x00\x04", 2)), dataset(2, 116, "(c) Oma")});
    const Bytes irb = joined({resource(0x0404, first), resource(0x0404, second),
                              resource(0x0425, digestOf(joined({first, second})))});
    const Bytes original = jpegWith({exifSegment({{"Exif.Image.ImageDescription", "OLYMPUS DIGITAL CAMERA"},
                                                  {"Exif.Photo.DateTimeOriginal", "2021:03:01 09:15:00"}}),
                                     photoshopSegment(irb)});
    // Kept with its header as the reference for both halves of the test: the write without a note
    // must not touch it, and the restore must bring it back.
    const Bytes app13 = segmentsOf(original, jpeg::kApp13, jpeg::kPhotoshopSignature);

    const fs::path plain = folder / "plain.jpg";
    writeBytes(plain, original);
    auto written = Writer::write(itemFor(plain, planned()), inPlace());
    ASSERT_TRUE(written) << failureReason(written.error());
    EXPECT_EQ(segmentsOf(readBytes(plain), jpeg::kApp13, jpeg::kPhotoshopSignature), app13);

    const fs::path noted = folder / "noted.jpg";
    writeBytes(noted, original);
    // Read now, because the write goes to the same path. The map stays empty where ExifTool is not
    // installed, and is then not used.
    const auto before = exifToolInstalled() ? exifToolTags(noted) : std::map<std::string, std::string>{};
    written = Writer::write(itemFor(noted, planned(kNote)), inPlace());
    ASSERT_TRUE(written) << failureReason(written.error());
    const Bytes after = readBytes(noted);
    EXPECT_EQ(MetadataWriter::iptcCharset(after, ImageType::jpeg), kUtf8);
    if (exifToolInstalled()) {
        const auto tags = exifToolTags(noted);
        // The note is appended to the caption in parentheses. The next line expects the same text
        // in ImageDescription, where the camera's phrase stood before: the person's caption from
        // IPTC wins over it.
        EXPECT_EQ(tags.at("IPTC:Caption-Abstract"), kGrandma + " (" + kNote + ")");
        EXPECT_EQ(tags.at("IFD0:ImageDescription"), kGrandma + " (" + kNote + ")");
        EXPECT_EQ(tags.at("IPTC:City"), "G\xC3\xB6teborg");
        EXPECT_EQ(tags.at("IPTC2:CopyrightNotice"), "(c) Oma");
        EXPECT_EQ(tags.at("IPTC:CodedCharacterSet"), "UTF8");
        // The tags that a batch with a note may touch. Anything else that changed, appeared or
        // vanished is reported by name, so a tag the writer starts to set on purpose has to be
        // added here.
        const std::set<std::string> allowed{"IFD0:ImageDescription", "IFD0:ModifyDate", "ExifIFD:DateTimeOriginal",
                                            "ExifIFD:CreateDate", "ExifIFD:ExifVersion", "IPTC:Caption-Abstract",
                                            "IPTC:Keywords", "Photoshop:IPTCDigest", "XMP-x:XMPToolkit",
                                            "XMP-xmp:CreateDate", "XMP-xmp:ModifyDate", "XMP-exif:DateTimeOriginal",
                                            "XMP-dc:Description", "XMP-dc:Subject"};
        for (const std::string& tag : changedTags(before, tags)) EXPECT_TRUE(allowed.contains(tag)) << tag;
    }

    UndoEntry entry;
    entry.file = "noted.jpg";
    entry.kind = PhotoKind::jpeg;
    // At this point the variable holds the result of the second write, the one to noted.jpg; the
    // values saved for plain.jpg were replaced when it was assigned again.
    entry.saved = written->saved;
    auto restored = Restorer::restore(entry, noted);
    ASSERT_TRUE(restored) << failureReason(restored.error());
    EXPECT_EQ(segmentsOf(readBytes(noted), jpeg::kApp13, jpeg::kPhotoshopSignature), app13);
}

// A TIFF that keeps its IPTC record in the IPTC tag and has Photoshop
// resources without one: the caption changes in the IPTC tag, and the
// Photoshop resources do not get a second record.
TEST(KeptIptcRecord, ATiffsPhotoshopResourcesGetNoCopyOfItsIptc)
{
    ScratchFolder folder;
    const fs::path url = folder / "scan.tif";
    sourcefixtures::writeTiff(url, 16, 12);
    // Two zero bytes follow the last dataset. They do not begin with 0x1C, so they are filler that
    // an edit of the caption has to cope with.
    const Bytes iptc = joined({dataset(2, 0, std::string("\x00\x04", 2)), dataset(2, 120, kGrandma),
                               dataset(2, 90, "Lund"), Bytes{0, 0}});
    const Bytes irb = resource(0x03ED, Bytes(16, 1));
    const std::vector<std::pair<std::uint16_t, std::optional<exif::RawValue>>> values{
        {0x83BB, exif::RawValue{7, std::uint32_t(iptc.size()), iptc}},
        {0x8649, exif::RawValue{1, std::uint32_t(irb.size()), irb}}};
    const Bytes plainTiff = readBytes(url);
    auto withValues = exif::setIfd0Values(std::span<const std::uint8_t>(plainTiff), values);
    ASSERT_TRUE(withValues);
    writeBytes(url, *withValues);

    auto written = Writer::write(itemFor(url, planned(kNote)), inPlace());
    ASSERT_TRUE(written) << failureReason(written.error());
    const Bytes after = readBytes(url);
    // Equal bytes mean that no 0x0404 resource was added to the block, which held only the 0x03ED
    // resource.
    EXPECT_EQ(exif::ifd0Value(after, 0x8649)->bytes, irb);
    const Bytes newIptc = exif::ifd0Value(after, 0x83BB)->bytes;
    // The first seven bytes are the version dataset, five of header and two of value. They must
    // still open the record although the caption behind them grew.
    EXPECT_EQ(Bytes(newIptc.begin(), newIptc.begin() + 5 + 2), Bytes(iptc.begin(), iptc.begin() + 7));
    if (exifToolInstalled()) {
        const auto tags = exifToolTags(url);
        EXPECT_EQ(tags.at("IPTC:Caption-Abstract"), kGrandma + " (" + kNote + ")");
        EXPECT_EQ(tags.at("IPTC:City"), "Lund");
        // ExifTool lists a second IPTC record under the group IPTC2, so a copy in the Photoshop
        // resources would show up under this key.
        EXPECT_FALSE(tags.contains("IPTC2:Caption-Abstract"));
    }
}

// --- XMP beside the dates ----------------------------------------------------------

const std::string kUuidAbout = "uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b";

// An XMP packet with the given properties inside its one rdf:Description. They have to be complete
// elements and may use only the prefixes declared here: x, rdf, exif and dc. The GPS time is
// written as an attribute, so it differs in form as well as in name from the date elements.
std::string packetWith(const std::string& properties)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"" + kUuidAbout + "\"\n"
           "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    exif:GPSTimeStamp=\"14:58:24Z\">\n" + properties +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// Only the date paths' text changes in the packet: a GPS time keeps its
// own value and an rdf:about of the "uuid:" form stays as it is.
TEST(KeptXmp, OnlyTheDatesChangeInThePacket)
{
    ScratchFolder folder;
    const fs::path url = folder / "gps.jpg";
    // The packet and the EXIF block start with the same date, and both lie ten years after the
    // planned one, so an old value left in the packet is easy to tell from the new one.
    const std::string packet = packetWith("   <exif:DateTimeOriginal>2002-07-13T15:58:28</exif:DateTimeOriginal>\n");
    writeBytes(url, jpegWith({exifSegment({{"Exif.Photo.DateTimeOriginal", "2002:07:13 15:58:28"}}), xmpSegment(packet)}));
    const auto before = exifToolInstalled() ? exifToolTags(url) : std::map<std::string, std::string>{};

    auto written = Writer::write(itemFor(url, planned()), inPlace());
    ASSERT_TRUE(written) << failureReason(written.error());
    const std::string after = xmpPacketOf(readBytes(url));
    EXPECT_NE(after.find("exif:GPSTimeStamp=\"14:58:24Z\""), std::string::npos) << after;
    EXPECT_NE(after.find("rdf:about=\"" + kUuidAbout + "\""), std::string::npos) << after;
    // The uuid must not turn up as a property of its own either, besides staying in rdf:about.
    EXPECT_EQ(after.find("InstanceID"), std::string::npos) << after;
    // The new date takes the form of the old one, an element with local time and no zone, and
    // stays in its place instead of becoming an attribute.
    EXPECT_NE(after.find("<exif:DateTimeOriginal>1992-07-15T12:00:00</exif:DateTimeOriginal>"), std::string::npos)
        << after;
    if (exifToolInstalled()) {
        // The Composite tags are not stored in the file; ExifTool works them out from other tags,
        // so they may change along with the dates. ExifOffset is a position within the EXIF block
        // and may move when entries are added.
        const std::set<std::string> allowed{"IFD0:ModifyDate",  "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate",
                                            "ExifIFD:ExifVersion", "XMP-exif:DateTimeOriginal", "XMP-xmp:CreateDate",
                                            "XMP-xmp:ModifyDate", "Composite:SubSecDateTimeOriginal",
                                            "Composite:GPSDateTime", "IFD0:ExifOffset"};
        for (const std::string& tag : changedTags(before, exifToolTags(url))) EXPECT_TRUE(allowed.contains(tag)) << tag;
    }
}

// --- The caption that a person wrote -------------------------------------------------

// UTF-16 text of an ASCII or Latin-1 packet, little-endian with its byte-order mark.
std::string utf16(const std::string& latin)
{
    // Each byte becomes one 16-bit unit with a zero high byte, so "A" gives FF FE 41 00. The zero
    // is added as a character, because appending the literal "\0" would add nothing.
    std::string out = "\xFF\xFE";
    for (char c : latin) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(KeptCaption, TheCameraPhraseNeverReplacesThePersonsCaption)
{
    ScratchFolder folder;
    const std::string described =
        "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + kGrandma + "</rdf:li></rdf:Alt></dc:description>\n";
    // The camera's phrase is padded with blanks, as cameras often write it, so it has to be
    // recognised despite the trailing spaces.
    const Bytes exif = exifSegment({{"Exif.Image.ImageDescription", "OLYMPUS DIGITAL CAMERA         "},
                                    {"Exif.Photo.DateTimeOriginal", "2021:03:01 09:15:00"}});
    const Bytes iptc = photoshopSegment(resource(0x0404, dataset(2, 120, kGrandma)));
    // The flag tells whether the file has an IPTC caption. Where it has none, the test makes no
    // demand on IPTC. It also picks the file name below, so a further case with the same flag
    // would write over the same file.
    struct Case {
        const char* name;
        Bytes file;
        bool iptc;
    };
    const std::vector<Case> cases{
        {"boilerplate description, caption in IPTC and XMP", jpegWith({exif, iptc, xmpSegment(packetWith(described))}),
         true},
        {"boilerplate description, caption in a UTF-16 packet", jpegWith({exif, xmpSegment(utf16(packetWith(described)))}),
         false},
    };
    const std::string expected = kGrandma + " (" + kNote + ")";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path url = folder / (std::string(c.iptc ? "a" : "b") + ".jpg");
        writeBytes(url, c.file);
        // Written twice: the second run adds the note no second time.
        for (int run = 0; run < 2; ++run) {
            // The second run starts from a caption that already ends in the note. The same
            // expected text in both runs means that the writer finds the note there and does not
            // append it again.
            auto written = Writer::write(itemFor(url, planned(kNote)), inPlace());
            ASSERT_TRUE(written) << failureReason(written.error());
            auto source = ImageSource::fromBytes(readBytes(url));
            ASSERT_TRUE(source);
            // Read back through the project's own image reader, so the captions are checked on
            // machines without ExifTool too. EXIF, IPTC where present, and XMP must all agree on
            // one text.
            EXPECT_EQ(*source->properties().text(PropertyDictionary::tiff, "ImageDescription"), expected);
            if (c.iptc) {
                EXPECT_EQ(*source->properties().text(PropertyDictionary::iptc, "Caption/Abstract"), expected);
            }
            ASSERT_TRUE(source->embeddedXmp());
            EXPECT_EQ(source->embeddedXmp()->stringValue("dc:description"), expected);
        }
        if (exifToolInstalled()) {
            // ExifTool looks at the file after both runs, so a note added twice would be seen here
            // as well.
            const auto tags = exifToolTags(url);
            EXPECT_EQ(tags.at("IFD0:ImageDescription"), expected);
            EXPECT_EQ(tags.at("XMP-dc:Description"), expected);
            if (c.iptc) {
                EXPECT_EQ(tags.at("IPTC:Caption-Abstract"), expected);
            }
        }
    }
}

} // namespace
} // namespace qm
