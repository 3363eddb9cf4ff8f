// Putting an in-place batch back from its undo log: the round trip of every
// kind (metadata, sidecar, file date and picture as they were, also in
// ExifTool's reading), failures that leave the photo alone, the RAW sidecar
// cases, entries that must not reach outside the folder, and qmkit restore.

#include "QuillmereKit/Restorer.h"

#include "BatchFixtures.h"

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/PropertyChanges.h"
#include "QuillmereKit/Sidecar.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <jpeglib.h>

namespace qm {
namespace {

using namespace batchfixtures;

// What a restore must give back of a photo: its dated metadata as the writer
// captures it (the fourteen tags and the six XMP date paths), the properties
// of its own XMP packet, its modification date and, for a RAW photo, its
// sidecar.
struct State {
    // Stays empty for a RAW photo, because stateOf does not open one. Two RAW states are therefore
    // told apart by their file date and their sidecar alone.
    SavedMetadata metadata;
    // Read from the embedded packet itself, while metadata.xmp comes from the source's combined
    // xmp(). Keeping both lets a comparison notice a packet property that is none of the captured
    // dates, such as a caption that the restore dropped.
    std::map<std::string, std::string> packet;
    std::optional<Instant> modified;
    std::optional<std::string> sidecar;
    // Compares every member, so one EXPECT_EQ on two states covers metadata, packet, file date and
    // sidecar bytes. A member added to State joins the comparison without further work, but
    // PrintTo has to be extended by hand or a failure will show two texts that look alike.
    bool operator==(const State&) const = default;

    // GoogleTest finds this friend through argument-dependent lookup and prints both states with
    // it when a comparison fails. The sidecar appears by size alone, so two sidecars of equal
    // length with different bytes print the same although they compare unequal.
    friend void PrintTo(const State& state, std::ostream* out)
    {
        *out << "{values:";
        for (const auto& [key, list] : state.metadata.values) {
            *out << " " << key << "=";
            for (const std::string& text : list) *out << "[" << text << "]";
        }
        *out << "; xmp:";
        for (const auto& [path, text] : state.metadata.xmp) *out << " " << path << "=" << text;
        *out << "; packet:";
        for (const auto& [path, text] : state.packet) *out << " " << path << "=" << text;
        *out << "; modified: " << (state.modified ? std::to_string(*state.modified) : "none")
             << "; sidecar: " << (state.sidecar ? std::to_string(state.sidecar->size()) + " bytes" : "none") << "}";
    }
};

// Reads the state afresh from the disk at each call, so the tests take it once before the batch
// and again after the restore. A photo that cannot be opened records a test failure and yields
// empty metadata, and the test goes on.
State stateOf(const fs::path& url, PhotoKind kind)
{
    State state;
    if (kind != PhotoKind::raw) {
        const auto source = ImageSource::open(url);
        EXPECT_TRUE(source) << url;
        if (source) {
            state.metadata = captureMetadata(source->properties(), source->xmp() ? &*source->xmp() : nullptr,
                                             std::nullopt, std::nullopt);
            state.packet = packetProperties(source->embeddedXmpPacket());
        }
    }
    state.modified = modified(url);
    // Looked up for every kind, not just for RAW. A sidecar that a batch or a restore wrongly left
    // beside a JPEG would make the states differ. A file that cannot be read leaves the member
    // without a value, which is not the same as an empty sidecar.
    if (auto sidecar = FileOps::readFile(Sidecar::url(url))) state.sidecar = std::move(*sidecar);
    return state;
}

// The RAW photo of the round trip: a camera file from the corpus when there
// is one, else a sample under a RAW name (the RAW file itself is never
// opened, only its sidecar changes).
fs::path makeRaw(const fs::path& url)
{
    const fs::path corpus = fs::path(QM_CORPUS_DIR) / "et-Nikon.nef";
    std::error_code error;
    // The overload with an error code answers false for a missing file instead of throwing, so a
    // machine without the corpus falls through to the sample below.
    if (fs::is_regular_file(corpus, error)) {
        fs::copy_file(corpus, url, error);
        EXPECT_FALSE(error) << error.message();
        // The copy carries the time of copying. Setting the scan date gives the file a known date
        // well away from the present, as the other fixtures that rewrite a file do.
        EXPECT_TRUE(FileOps::setModificationDate(url, wallClock(kScanDateText)));
        return url;
    }
    return makeSample(url, PhotoKind::raw);
}

// Pairs a photo with the kind it is handled as. The kind is given by the test and not read from
// the file, which lets the list hold a sample that merely has a RAW name.
struct Fixture {
    fs::path url;
    PhotoKind kind;
};

// The photo with its own XMP packet holding these values (by Exiv2 key), as
// phones and Adobe tools write XMP dates beside the EXIF and IPTC ones.
fs::path withOwnXmp(const fs::path& url, const std::map<std::string, std::string>& xmp)
{
    sourcefixtures::Exiv2Values values;
    values.xmp = xmp;
    sourcefixtures::writeWithExiv2(url, values);
    // Writing through Exiv2 changes the file's modification date. It is put back to the scan date
    // here, so that the date recorded before a batch is a known one and not the moment the fixture
    // was made.
    EXPECT_TRUE(FileOps::setModificationDate(url, wallClock(kScanDateText)));
    return url;
}

// The XMP dates of a phone or an Adobe tool: equal to the EXIF dates of the
// samples (kScanDateText) and to their IPTC date and time.
const std::map<std::string, std::string> kOwnXmpDates{
    {"Xmp.xmp.CreateDate", "2021-03-01T09:15:00"},
    {"Xmp.xmp.ModifyDate", "2021-03-01T09:15:00"},
    {"Xmp.exif.DateTimeOriginal", "2021-03-01T09:15:00"},
    {"Xmp.photoshop.DateCreated", "2021-03-01T09:15:00+01:00"},
};

// A sidecar of the photo's own with a caption in two languages and keywords.
const std::string kOwnSidecar = sourcefixtures::xmpPacket(
    "   <exif:DateTimeOriginal>2003-01-02T03:04:05</exif:DateTimeOriginal>\n"
    "   <dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>\n"
    "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Beach at dusk</rdf:li>"
    "<rdf:li xml:lang=\"de\">Strand am Abend</rdf:li></rdf:Alt></dc:description>\n"
    "   <dc:subject><rdf:Bag><rdf:li>family</rdf:li><rdf:li>sea</rdf:li></rdf:Bag></dc:subject>\n");

// One photo of every kind, with a caption and keywords where the kind keeps
// them, and two RAW photos: one with an old sidecar, one without.
std::vector<Fixture> makeEnvelope(const fs::path& folder)
{
    const Samples::Properties captioned{
        {PropertyDictionary::tiff, {{"ImageDescription", "Beach"}}},
        {PropertyDictionary::iptc,
         {{"Caption/Abstract", "Beach"}, {"Keywords", std::vector<std::string>{"family", "sea"}},
          {"DateCreated", "20210301"}, {"TimeCreated", "091500+0100"}}},
    };
    // PNG and HEIC files have no IPTC block: their keywords live in the XMP.
    const Samples::Properties keyworded{
        {PropertyDictionary::tiff, {{"ImageDescription", "Beach"}}},
        {PropertyDictionary::iptc, {{"Keywords", std::vector<std::string>{"family", "sea"}}}},
    };
    // Photos from a phone: their packets repeat the EXIF and IPTC dates.
    Samples::Properties phone = captioned;
    // Adds the EXIF date to the captioned set, so that EXIF, IPTC and the packet of kOwnXmpDates
    // all name the same moment, 2021-03-01 09:15:00. A restore then has to bring back each of the
    // three copies.
    phone[PropertyDictionary::exif]["DateTimeOriginal"] = kScanDateText;
    std::vector<Fixture> photos{
        {makeSample(folder / "Scan 1.jpg", PhotoKind::jpeg, captioned), PhotoKind::jpeg},
        {makeSample(folder / "Scan 2.tif", PhotoKind::tiff, captioned, 8), PhotoKind::tiff},
        {makeSample(folder / "Scan 3.png", PhotoKind::png, keyworded, 9), PhotoKind::png},
        {makeSample(folder / "Scan 4.heic", PhotoKind::heic, keyworded, 10), PhotoKind::heic},
        {makeSample(folder / "Scan 5.jpg", PhotoKind::jpeg, {}, 11), PhotoKind::jpeg},
        {withOwnXmp(makeSample(folder / "IMG_6.jpg", PhotoKind::jpeg, phone, 12), kOwnXmpDates), PhotoKind::jpeg},
        {withOwnXmp(makeSample(folder / "IMG_7.tif", PhotoKind::tiff, phone, 13), kOwnXmpDates), PhotoKind::tiff},
        {withOwnXmp(makeSample(folder / "IMG_8.png", PhotoKind::png, {}, 14),
                    {{"Xmp.xmp.CreateDate", "2021-03-01T09:15:00"}, {"Xmp.xmp.ModifyDate", "2021-03-01T09:15:00"}}),
         PhotoKind::png},
        {makeRaw(folder / "DSC_1.NEF"), PhotoKind::raw},
        {makeRaw(folder / "DSC_2.NEF"), PhotoKind::raw},
    };
    // DSC_1 alone gets a sidecar. For DSC_2 the batch has to create one, so the restore must put
    // old bytes back in the first case and delete a file in the second. The old sidecar has to be
    // in place before the caller takes its states and its copy of the folder.
    sourcefixtures::writeBytes(folder / "DSC_1.xmp", sourcefixtures::toBytes(kOwnSidecar));
    return photos;
}

// Writes the photos in place and returns the report with the undo log. The folder is the base of
// the file names in the log, so the same folder has to be given to the restore later.
BatchReport writeInPlace(const std::vector<Fixture>& photos, const fs::path& folder, bool approximate)
{
    std::vector<BatchItem> items;
    Instant date = wallClock(kNewDateText);
    for (const Fixture& photo : photos)
        items.push_back({photoAt(photo.url, photo.kind), plannedAt(date += 5, approximate)});
    return Writer::run(items, inPlace(), folder);
}

// The log as the application keeps it: through its JSON file.
UndoLog throughItsFile(const UndoLog& log)
{
    // Encoding and decoding in memory shows that whatever the restore needs survives the JSON
    // form. If decoding fails, the test is already marked as failed and the log as given is
    // returned, so the caller can go on without a null check.
    auto decoded = UndoLog::decode(log.encoded().value());
    EXPECT_TRUE(decoded);
    return decoded.value_or(log);
}

// Restores the log as the application does: saved in its file, and read
// back from it one entry at a time.
RestoreReport restoreFromItsFile(const UndoLog& log, const fs::path& folder)
{
    // The log lies in a scratch folder of its own, because tests look at the photo folder for
    // leftover files. The folder object has to outlive the restore, which still reads entries from
    // the open file while it runs.
    ScratchFolder logs;
    EXPECT_TRUE(log.save(logs / "log.json"));
    auto file = UndoLogFile::open(logs / "log.json");
    EXPECT_TRUE(file) << file.error();
    // An empty report holds no failures and could look like a success. The expectation above has
    // failed by then, so the test fails in any case.
    if (!file) return {};
    return Restorer::restore(*file, folder);
}

TEST(RestorerRoundTrip, EveryKindComesBackAsItWas)
{
    // An exact batch writes dates, and an approximate one also adds a note to the caption and
    // keywords. Both run on a fresh folder, since the second would otherwise start from photos
    // that have been written and restored once.
    for (bool approximate : {false, true}) {
        SCOPED_TRACE(approximate ? "approximate date with caption and keywords" : "exact date");
        ScratchFolder scratch;
        const fs::path folder = scratch / "Envelope";
        const fs::path originals = scratch / "Originals";
        const std::vector<Fixture> photos = makeEnvelope(folder);
        // Copying a directory without options creates the target and copies the files directly
        // inside it. That is enough for this flat folder. The copies are the reference for the
        // picture comparison, because the photos themselves are overwritten twice.
        fs::copy(folder, originals);

        std::vector<fs::path> urls;
        std::vector<State> before;
        for (const Fixture& photo : photos) {
            urls.push_back(photo.url);
            before.push_back(stateOf(photo.url, photo.kind));
        }
        const bool exifTool = exifToolInstalled();
        const nlohmann::json viewBefore = exifTool ? exifToolView(urls) : nlohmann::json();

        const BatchReport written = writeInPlace(photos, folder, approximate);
        ASSERT_TRUE(written.failures.empty()) << written.failures[0].name << ": " << written.failures[0].reason();
        ASSERT_TRUE(written.undo);
        // Without this check a batch that did nothing would make every comparison after the
        // restore succeed. Each photo has to differ from its earlier state first, if only in its
        // file date.
        for (std::size_t i = 0; i < photos.size(); ++i)
            ASSERT_NE(stateOf(urls[i], photos[i].kind), before[i]) << urls[i] << " was not changed by the batch";

        const RestoreReport report = restoreFromItsFile(*written.undo, folder);
        EXPECT_TRUE(report.failures.empty()) << report.failures[0].name << ": " << report.failures[0].reason();
        // The order matters as well: the report lists the photos as the log does, and the log
        // lists them as the batch got them.
        EXPECT_EQ(report.restored, urls);

        for (std::size_t i = 0; i < photos.size(); ++i) {
            SCOPED_TRACE(urls[i].filename());
            const State after = stateOf(urls[i], photos[i].kind);
            EXPECT_EQ(after.metadata.values, before[i].metadata.values);
            EXPECT_EQ(after.metadata.xmp, before[i].metadata.xmp);
            EXPECT_EQ(after.packet, before[i].packet);
            EXPECT_EQ(after.modified, before[i].modified);
            EXPECT_EQ(after.sidecar, before[i].sidecar);
            EXPECT_TRUE(ImageCheck::samePicture(originals / urls[i].filename(), urls[i], photos[i].kind));
        }
        EXPECT_FALSE(hasTemporarySibling(folder));
        if (exifTool) {
            // ExifTool reads the files independently of the reader that stateOf relies on, so it
            // can show a difference that the library's own view misses. The size check comes first
            // because the loop indexes both arrays.
            const nlohmann::json viewAfter = exifToolView(urls);
            ASSERT_EQ(viewAfter.size(), viewBefore.size());
            for (std::size_t i = 0; i < urls.size(); ++i)
                EXPECT_EQ(viewAfter[i], viewBefore[i]) << urls[i].filename() << "\nbefore: " << viewBefore[i].dump(1)
                                                       << "\nafter: " << viewAfter[i].dump(1);
        }

        // A second restore meets the photos as the first left them and
        // changes nothing more.
        const RestoreReport again = Restorer::restore(*written.undo, folder);
        EXPECT_TRUE(again.failures.empty());
        for (std::size_t i = 0; i < photos.size(); ++i)
            EXPECT_EQ(stateOf(urls[i], photos[i].kind), before[i]) << urls[i];
    }
}

TEST(RestorerRoundTrip, XmpCaptionAndKeywordsOfThePhotosOwnSurvive)
{
    for (bool approximate : {false, true}) {
        SCOPED_TRACE(approximate ? "approximate date with caption and keywords" : "exact date");
        ScratchFolder scratch;
        // A JPEG whose XMP holds a caption in two languages and keywords that
        // its EXIF and IPTC blocks do not hold.
        const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
        {
            // The inner block ends the life of the Exiv2 image before the file is opened for the
            // test. Each read call adds to the value: two languages go into the caption and two
            // items into the keyword bag.
            auto image = Exiv2::ImageFactory::open(url.string());
            image->readMetadata();
            Exiv2::LangAltValue caption;
            caption.read("lang=x-default Own words");
            caption.read("lang=de Eigene Worte");
            image->xmpData().add(Exiv2::XmpKey("Xmp.dc.description"), &caption);
            Exiv2::XmpArrayValue keywords(Exiv2::xmpBag);
            keywords.read("own");
            keywords.read("words");
            image->xmpData().add(Exiv2::XmpKey("Xmp.dc.subject"), &keywords);
            image->writeMetadata();
        }
        const auto before = ImageSource::open(url);
        // Makes sure that Exiv2 really embedded a packet. The checks after the restore would mean
        // little if the photo had held no XMP of its own.
        ASSERT_TRUE(before && before->embeddedXmpPacket());

        const BatchReport written = writeInPlace({{url, PhotoKind::jpeg}}, scratch.path(), approximate);
        ASSERT_TRUE(written.undo);
        ASSERT_TRUE(Restorer::restore(*written.undo, scratch.path()).failures.empty());

        const auto after = ImageSource::open(url);
        ASSERT_TRUE(after && after->xmp());
        EXPECT_EQ(after->xmp()->value("dc:subject"), PropertyValue(std::vector<std::string>{"own", "words"}));
        EXPECT_EQ(after->xmp()->stringValue("dc:description"), "Own words");
        // stringValue returned the default language, so the German text is searched for in the raw
        // packet. A restore that rebuilt the caption from a single string would keep the first and
        // lose the second.
        EXPECT_NE(after->embeddedXmpPacket().value_or("").find("Eigene Worte"), std::string::npos);
        // The photo had these words in its XMP alone. Finding them in the IPTC block now would
        // mean that the restore left behind a copy made by the batch, or spread the XMP values
        // into a block that did not hold them.
        EXPECT_FALSE(after->properties().find(PropertyDictionary::iptc, "Keywords"));
        EXPECT_FALSE(after->properties().find(PropertyDictionary::iptc, "Caption/Abstract"));
    }
}

// The photo with an IPTC TimeCreated of six digits and no zone, as some
// programs write it, in place of the one it has.
fs::path withZonelessTime(const fs::path& url)
{
    auto image = Exiv2::ImageFactory::open(url.string());
    image->readMetadata();
    Exiv2::IptcData& iptc = image->iptcData();
    // erase returns the iterator after the removed entry, while the other branch steps forward by
    // one. Advancing after an erase would skip an entry or use an iterator that is no longer
    // valid. The loop removes every TimeCreated, should the block hold several.
    for (auto it = iptc.begin(); it != iptc.end();)
        it = it->key() == "Iptc.Application2.TimeCreated" ? iptc.erase(it) : std::next(it);
    // A plain string value stores the six digits as given. A typed IPTC time would be written out
    // with a zone, and the fixture would lose the very thing it is made for.
    Exiv2::StringValue time("091500");
    iptc.add(Exiv2::IptcKey("Iptc.Application2.TimeCreated"), &time);
    image->writeMetadata();
    EXPECT_TRUE(FileOps::setModificationDate(url, wallClock(kScanDateText)));
    return url;
}

// The PNG with a legacy IPTC text profile ("Raw profile type iptc", the IPTC
// block in hexadecimal) holding an IPTC date and a zone-less time.
fs::path withZonelessTimeProfile(const fs::path& url)
{
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.DateCreated"] = "2021-03-01";
    Exiv2::StringValue time("091500");
    iptc.add(Exiv2::IptcKey("Iptc.Application2.TimeCreated"), &time);
    const Exiv2::DataBuf block = Exiv2::IptcParser::encode(iptc);
    const std::string length = std::to_string(block.size_);
    // The profile text starts with a line naming the type, then the byte count right-aligned in
    // eight columns, then the hexadecimal digits. A block of 27 bytes, for example, gives six
    // spaces followed by 27.
    std::string text = "\niptc\n" + std::string(8 - length.size(), ' ') + length + "\n";
    for (long i = 0; i < block.size_; ++i) {
        // The high half of each byte comes first, then the low half, so the byte 0x1C that opens
        // an IPTC dataset becomes the two characters 1c.
        text += "0123456789abcdef"[block.pData_[i] >> 4];
        text += "0123456789abcdef"[block.pData_[i] & 15];
    }
    const auto chunk = sourcefixtures::tEXt("Raw profile type iptc", text + "\n");
    sourcefixtures::writeBytes(url, sourcefixtures::insertBeforeEnd(sourcefixtures::readBytes(url), {chunk}));
    EXPECT_TRUE(FileOps::setModificationDate(url, wallClock(kScanDateText)));
    return url;
}

// The IPTC time of a PNG file's legacy IPTC profile.
std::optional<std::string> profileTime(const fs::path& url)
{
    // Parses the profile straight from the file's bytes, because ImageSource's properties are not
    // where this test looks for a PNG's legacy block. A value that is not plain text would make
    // std::get throw and end the test with an error.
    const PropertyMap iptc = MetadataWriter::pngIptcProperties(sourcefixtures::readBytes(url));
    const auto time = iptc.find("TimeCreated");
    if (time == iptc.end()) return std::nullopt;
    return std::get<std::string>(time->second);
}

// The text of a property of the photo; nothing when it has none.
std::optional<std::string> textOf(const fs::path& url, PropertyDictionary dictionary, const std::string& key)
{
    const auto source = ImageSource::open(url);
    EXPECT_TRUE(source) << url;
    // The pointer refers to text owned by the source, so the string is copied into the result
    // while the source is still alive. A null pointer covers both a photo that could not be opened
    // and a key that is absent.
    const std::string* text = source ? source->properties().text(dictionary, key) : nullptr;
    return text ? std::optional(*text) : std::nullopt;
}

// Brings a captured value into the form that textOf returns, so the two can be compared directly.
// A missing tag and an empty list both give nothing, which equals what textOf gives for a photo
// without the tag.
std::optional<std::string> firstTextOf(const SavedMetadata& saved, Tag tag)
{
    const auto entry = saved.values.find(std::string(rawValue(tag)));
    if (entry == saved.values.end() || entry->second.empty()) return std::nullopt;
    return entry->second.front();
}

TEST(RestorerRoundTrip, WhatThePhotoHeldComesBackAndTheBatchBuildsOnIt)
{
    // The IPTC dataset 2:60 of six bytes, "091500".
    const std::string zonelessDataset = std::string("\x1C\x02\x3C\x00\x06", 5) + "091500";
    const std::string caption = "Grandma\u2019s garden";
    const std::string captionWithNote = caption + " (Approximate date: Summer 1992)";
    const Samples::Properties dated{{PropertyDictionary::iptc, {{"DateCreated", "20210301"}, {"TimeCreated", "091500+0100"}}}};
    // Cameras write blank descriptions.
    const Samples::Properties blankOverIptc{{PropertyDictionary::tiff, {{"ImageDescription", "   "}}},
                                            {PropertyDictionary::iptc, {{"Caption/Abstract", caption}}}};
    const Samples::Properties blank{{PropertyDictionary::tiff, {{"ImageDescription", " "}}}};

    // Each case brings its own photo and its own checks, and the loop below runs the same batch
    // and restore over all of them. The functions hold references to local variables of this test,
    // so they must not be used after it ends.
    struct Case {
        const char* name;
        PhotoKind kind;
        std::function<fs::path(const fs::path& folder)> make;
        // What the batch wrote, looked at before the restore.
        std::function<void(const fs::path& url)> written;
        // What the photo holds before the batch and again after the restore,
        // beyond what the state compares.
        std::function<void(const fs::path& url)> holds;
    };
    const auto holdsZonelessDataset = [&](const fs::path& url) {
        EXPECT_NE(contents(url).find(zonelessDataset), std::string::npos) << "no IPTC time 091500 without a zone";
    };
    // The expected time 100005+0200 is the first photo's planned moment, 10:00:00 on 14 June 1987
    // plus the 5 seconds that writeInPlace adds, with the summer offset of the zone. After the
    // restore the six digits 091500 must be back without any offset.
    const Case cases[] = {
        {"a JPEG with a zone-less IPTC time", PhotoKind::jpeg,
         [&](const fs::path& folder) { return withZonelessTime(makeSample(folder / "a.jpg", PhotoKind::jpeg, dated)); },
         [](const fs::path& url) { EXPECT_EQ(textOf(url, PropertyDictionary::iptc, "TimeCreated"), "100005+0200"); },
         holdsZonelessDataset},
        {"a TIFF with a zone-less IPTC time", PhotoKind::tiff,
         [&](const fs::path& folder) { return withZonelessTime(makeSample(folder / "a.tif", PhotoKind::tiff, dated)); },
         [](const fs::path& url) { EXPECT_EQ(textOf(url, PropertyDictionary::iptc, "TimeCreated"), "100005+0200"); },
         holdsZonelessDataset},
        {"a PNG with a zone-less time in its legacy IPTC profile", PhotoKind::png,
         [&](const fs::path& folder) { return withZonelessTimeProfile(makeSample(folder / "a.png", PhotoKind::png)); },
         [](const fs::path& url) { EXPECT_EQ(profileTime(url), "100005+0200"); },
         [](const fs::path& url) { EXPECT_EQ(profileTime(url), "091500"); }},
        {"a blank EXIF description over an IPTC caption", PhotoKind::jpeg,
         [&](const fs::path& folder) { return makeSample(folder / "a.jpg", PhotoKind::jpeg, blankOverIptc); },
         [&](const fs::path& url) {
             // A description of blanks counts as no caption, so the note is added to the IPTC
             // caption that it hides. Both places then hold the same text, the garden caption
             // followed by the approximate date. Building on the blanks would have lost the
             // caption.
             EXPECT_EQ(textOf(url, PropertyDictionary::iptc, "Caption/Abstract"), captionWithNote);
             EXPECT_EQ(textOf(url, PropertyDictionary::tiff, "ImageDescription"), captionWithNote);
         },
         nullptr},
        {"a blank EXIF description over an XMP caption", PhotoKind::jpeg,
         [&](const fs::path& folder) {
             return withOwnXmp(makeSample(folder / "a.jpg", PhotoKind::jpeg, blank), {{"Xmp.dc.description", caption}});
         },
         [&](const fs::path& url) {
             EXPECT_EQ(textOf(url, PropertyDictionary::iptc, "Caption/Abstract"), captionWithNote);
             const auto source = ImageSource::open(url);
             ASSERT_TRUE(source && source->embeddedXmp());
             EXPECT_EQ(source->embeddedXmp()->stringValue("dc:description"), captionWithNote);
         },
         nullptr},
        {"a RAW photo whose sidecar has a caption and keywords", PhotoKind::raw,
         [&](const fs::path& folder) {
             const fs::path url = makeRaw(folder / "DSC_1.NEF");
             sourcefixtures::writeBytes(Sidecar::url(url), sourcefixtures::toBytes(kOwnSidecar));
             return url;
         },
         [](const fs::path& url) {
             const auto sidecar = XmpMetadata::fromBytes(FileOps::readFile(Sidecar::url(url)).value_or(""));
             ASSERT_TRUE(sidecar);
             // The note goes into the default language, while the German text stays as it was.
             // Comparing the whole map also shows that no language was added or dropped.
             EXPECT_EQ(sidecar->languageTexts("dc:description"),
                       (std::map<std::string, std::string>{
                           {"x-default", "Beach at dusk (Approximate date: Summer 1992)"}, {"de", "Strand am Abend"}}));
             // The batch's two keywords follow the photo's own and do not replace them. The
             // creator is checked next because the batch has no reason to touch it, and a sidecar
             // written anew from known fields would lose it.
             EXPECT_EQ(sidecar->value("dc:subject"),
                       PropertyValue(std::vector<std::string>{"family", "sea", "Approximate date", "Summer 1992"}));
             EXPECT_EQ(sidecar->value("dc:creator"), PropertyValue(std::vector<std::string>{"Ann"}));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path url = c.make(scratch.path());
        const State before = stateOf(url, c.kind);
        if (c.holds) {
            SCOPED_TRACE("before the batch");
            // Shows that the fixture has the property in question to begin with. The same function
            // runs again after the restore, so a fixture that failed to set it up is caught here
            // and not blamed on the restore.
            c.holds(url);
        }

        const BatchReport written = writeInPlace({{url, c.kind}}, scratch.path(), true);
        ASSERT_TRUE(written.undo) << written.failures.at(0).reason();
        // An ASSERT inside one of these functions leaves that function alone, so the restore below
        // still runs and reports its own result.
        c.written(url);

        const RestoreReport report = Restorer::restore(throughItsFile(*written.undo), scratch.path());
        ASSERT_TRUE(report.failures.empty()) << report.failures[0].reason();
        EXPECT_EQ(stateOf(url, c.kind), before);
        if (c.holds) {
            SCOPED_TRACE("after the restore");
            c.holds(url);
        }
    }
}

TEST(RestorerRoundTrip, APhotoWithoutMetadataBeforeTheBatchLosesWhatTheBatchGaveIt)
{
    ScratchFolder scratch;
    // A bare PNG: no EXIF, no XMP, no text chunks.
    const fs::path url = scratch / "bare.png";
    sourcefixtures::writeBytes(url, sourcefixtures::pngBytes(16, 12));
    // The bytes are kept in memory because the file is about to be overwritten. They are the
    // source of the picture comparison at the end, which needs no second file for it.
    const std::string before = contents(url);
    const State stateBefore = stateOf(url, PhotoKind::png);
    const BatchReport written = writeInPlace({{url, PhotoKind::png}}, scratch.path(), true);
    ASSERT_TRUE(written.undo) << written.failures.at(0).reason();

    const RestoreReport report = Restorer::restore(*written.undo, scratch.path());
    EXPECT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
    const State after = stateOf(url, PhotoKind::png);
    // Checked apart from the state comparison, which would also hold if the photo had started out
    // with metadata. The bare PNG must have neither tags nor XMP dates once the batch's values are
    // taken out.
    EXPECT_TRUE(after.metadata.values.empty());
    EXPECT_TRUE(after.metadata.xmp.empty());
    EXPECT_EQ(after, stateBefore);
    EXPECT_EQ(ImageCheck::pixelData(url), ImageCheck::pixelData(std::span<const std::uint8_t>(
                                              reinterpret_cast<const std::uint8_t*>(before.data()), before.size())));
}

// A packet that the write added goes with the restore only while it holds
// nothing but what the write put there; what another program added to it
// since stays, without the batch's dates.
TEST(RestorerRoundTrip, AnAddedPacketGoesOnlyWhileItHoldsNothingElse)
{
    struct Case {
        const char* name;
        // What the other program writes after the batch. When it is empty, the photo goes to the
        // restore exactly as the batch left it.
        std::map<std::string, std::string> addedSince;  // by Exiv2 key
        std::map<std::string, std::string> kept;        // by XMP path
    };
    const Case cases[] = {
        {"untouched since the write", {}, {}},
        {"another program added a property", {{"Xmp.dc.source", "flatbed scanner"}}, {{"dc:source", "flatbed scanner"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path url = scratch / "bare.jpg";
        sourcefixtures::writeBytes(url, sourcefixtures::jpegBytes(16, 12));
        const BatchReport written = writeInPlace({{url, PhotoKind::jpeg}}, scratch.path(), false);
        ASSERT_TRUE(written.undo) << written.failures.at(0).reason();
        // The whole test depends on the batch having added a packet to the bare JPEG. If it had
        // not, the first case would succeed without the restore removing anything.
        ASSERT_TRUE(ImageSource::open(url)->embeddedXmpPacket());
        if (!c.addedSince.empty()) {
            sourcefixtures::Exiv2Values values;
            values.xmp = c.addedSince;
            sourcefixtures::writeWithExiv2(url, values);
        }

        const RestoreReport report = Restorer::restore(throughItsFile(*written.undo), scratch.path());
        EXPECT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
        const auto packet = ImageSource::open(url)->embeddedXmpPacket();
        // In the first case the kept map is empty and no packet may be left, not even one without
        // properties. In the second the packet stays with dc:source alone, which shows that the
        // batch's dates were taken out of it.
        EXPECT_EQ(packet.has_value(), !c.kept.empty());
        EXPECT_EQ(packetProperties(packet), c.kept);
    }
}

// Another program catalogues the photos after an in-place batch: it adds a
// caption and keywords (EXIF, IPTC and XMP) and changes one date the batch
// wrote. Restoring the batch, also from a log that predates the record of
// what the batch wrote, keeps all of that, puts the batch's other dates back,
// and names the changed date in the report.
TEST(RestorerRoundTrip, WhatAnotherProgramDidSinceStays)
{
    const bool exifTool = exifToolInstalled();
    if (!exifTool) std::printf("ExifTool is not installed: the JPEG is edited through Exiv2, the HEIC left out\n");
    struct Kind {
        const char* name;
        PhotoKind kind;
        // Tells whether the file can hold an IPTC block. The IPTC edit and the checks on it are
        // skipped for the HEIC, which has none.
        bool iptc;
    };
    std::vector<Kind> kinds{{"IMG_1.jpg", PhotoKind::jpeg, true}};
    if (exifTool) kinds.push_back({"IMG_2.heic", PhotoKind::heic, false});
    for (bool recorded : {true, false}) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + (recorded ? ", this version's log" : ", an earlier version's log"));
            ScratchFolder scratch;
            const fs::path url = makeSample(scratch / kind.name, kind.kind,
                                            {{PropertyDictionary::exif, {{"DateTimeOriginal", kScanDateText}}}});
            const SavedMetadata before = stateOf(url, kind.kind).metadata;
            const BatchReport written = writeInPlace({{url, kind.kind}}, scratch.path(), false);
            ASSERT_TRUE(written.undo) << written.failures.at(0).reason();
            UndoLog log = throughItsFile(*written.undo);
            ASSERT_TRUE(log.entries.at(0).saved.written);
            // Dropping the record imitates a log made before it existed. The restore then has to
            // tell the batch's values from later ones by other means, and the test asks for the
            // same outcome in both cases.
            if (!recorded) log.entries.at(0).saved.written.reset();

            // The other program's edits.
            if (exifTool) {
                const std::string iptc = kind.iptc ? " -IPTC:Keywords=garden -IPTC:Caption-Abstract=Grandma" : "";
                const ToolRun edited = run("exiftool -q -overwrite_original -XMP-dc:Subject=garden "
                                           "-XMP-dc:Description=Grandma -EXIF:ImageDescription=Grandma"
                                           + iptc + " \"-EXIF:CreateDate=2020:01:02 03:04:05\" "
                                           + shellQuoted(url.string()) + " 2>&1");
                ASSERT_EQ(edited.status, 0) << edited.output;
            } else {
                sourcefixtures::Exiv2Values values;
                // Makes the same edits that the ExifTool command makes, so the checks below hold
                // for either path. DateTimeDigitized is the key that ExifTool calls CreateDate.
                values.exif = {{"Exif.Image.ImageDescription", "Grandma"},
                               {"Exif.Photo.DateTimeDigitized", "2020:01:02 03:04:05"}};
                values.iptc = {{"Iptc.Application2.Caption", "Grandma"}};
                values.keywords = {"garden"};
                values.xmp = {{"Xmp.dc.subject", "garden"}, {"Xmp.dc.description", "Grandma"}};
                sourcefixtures::writeWithExiv2(url, values);
            }

            const RestoreReport report = Restorer::restore(log, scratch.path());
            ASSERT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
            // The caption and keywords do not appear in this report: the exact batch had not
            // written them, so there is nothing of its own to take back. The changed date was
            // written by the batch, and the user has to learn that it was not restored.
            ASSERT_EQ(report.leftAsChanged.size(), 1u);
            EXPECT_EQ(report.leftAsChanged[0].name, kind.name);
            EXPECT_EQ(report.leftAsChanged[0].reason(), "Left as another program changed it: EXIF DateTimeDigitized");

            const auto source = ImageSource::open(url);
            ASSERT_TRUE(source);
            const ImageProperties& now = source->properties();
            EXPECT_EQ(textOf(url, PropertyDictionary::exif, "DateTimeOriginal"), kScanDateText);
            EXPECT_EQ(textOf(url, PropertyDictionary::exif, "DateTimeDigitized"), "2020:01:02 03:04:05");
            // Compared with the captured value and not with a fixed text. If the sample has no
            // such tag, both sides are without a value, and the test then asks for the batch's tag
            // to be gone.
            EXPECT_EQ(textOf(url, PropertyDictionary::tiff, "DateTime"),
                      firstTextOf(before, Tag::tiffDateTime));
            EXPECT_EQ(textOf(url, PropertyDictionary::tiff, "ImageDescription"), "Grandma");
            // The photo had no offset before the batch, so the one written beside the new date has
            // to leave with it. Left behind, it would give the old date a zone that the photo
            // never stated.
            EXPECT_EQ(now.text(PropertyDictionary::exif, "OffsetTimeOriginal"), nullptr);
            if (kind.iptc) {
                EXPECT_EQ(textOf(url, PropertyDictionary::iptc, "Caption/Abstract"), "Grandma");
                const PropertyValue* keywords = now.find(PropertyDictionary::iptc, "Keywords");
                ASSERT_TRUE(keywords);
                EXPECT_EQ(writtenForm(keywords), std::vector<std::string>{"garden"});
            }
            ASSERT_TRUE(source->embeddedXmp());
            const XmpMetadata& xmp = *source->embeddedXmp();
            EXPECT_EQ(xmp.stringValue("dc:description"), "Grandma");
            EXPECT_EQ(xmp.value("dc:subject"), PropertyValue(std::vector<std::string>{"garden"}));
            // The packet itself has to stay because it now carries the other program's caption and
            // keywords. Only the dates that the batch put into it are removed, so the presence of
            // the packet and the absence of these two tags are checked together.
            EXPECT_FALSE(xmp.hasTag("exif:DateTimeOriginal"));
            EXPECT_FALSE(xmp.hasTag("xmp:ModifyDate"));
        }
    }
}

// --- One log, many outcomes -------------------------------------------------------

UndoEntry entryFor(std::string file, PhotoKind kind, SavedMetadata saved = {})
{
    return UndoEntry{std::move(file), kind, std::move(saved), wallClock(kNewDateText)};
}

UndoLog logOf(std::vector<UndoEntry> entries)
{
    // The folder named in the log does not exist. These tests pass the real folder to the restore,
    // which looks the entries up there.
    UndoLog log = UndoLog::make("Folder", "/Folder", kBerlin);
    log.entries = std::move(entries);
    return log;
}

struct JpegErrors {
    // Must stay the first member. libjpeg hands back a pointer to the manager, and the error
    // function turns it into a pointer to the whole structure, which works because both start at
    // the same address.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// The RGB pixels libjpeg decodes from a JPEG file, after its size; nothing
// when libjpeg gives up on it. Warnings (such as skipped bytes before a
// marker) are allowed, as a viewer allows them.
std::optional<std::string> decodedPixels(const fs::path& url)
{
    const auto file = FileOps::readFile(url);
    if (!file) return std::nullopt;
    jpeg_decompress_struct info{};
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
    };
    errors.manager.emit_message = [](j_common_ptr, int) {};
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file->data()), static_cast<unsigned long>(file->size()));
    jpeg_read_header(&info, TRUE);
    // Has to be set after the header is read, since reading it fills in defaults, and before
    // decompression starts. It makes the output three bytes per pixel, which the row size below
    // relies on.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The size stands in front so that two pictures with the same bytes but different dimensions
    // do not compare equal. A picture of 16 by 12 gives the 6 characters 16x12; and then 12 rows
    // of 48 bytes, 582 in all.
    std::string pixels = std::to_string(info.output_width) + "x" + std::to_string(info.output_height) + ";";
    const std::size_t header = pixels.size();
    const std::size_t rowBytes = std::size_t{info.output_width} * 3;
    pixels.resize(header + rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        // Row n starts n times rowBytes after the size text. libjpeg advances output_scanline with
        // each row it delivers, so the address has to be worked out anew before each call.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels.data() + header + std::size_t{info.output_scanline} * rowBytes);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

// Bytes other than 0xFF between header segments, which libjpeg skips with a
// warning: the photo is written (into a copy and in place) and restored, and
// every file decodes to the same pixels.
TEST(RestorerRoundTrip, AJpegWithStrayBytesInItsHeaderIsWrittenAndComesBack)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Envelope";
    const fs::path url = makeSample(folder / "Scan.jpg", PhotoKind::jpeg);
    auto clean = FileOps::readFile(url);
    ASSERT_TRUE(clean);
    const std::span<const std::uint8_t> cleanBytes(reinterpret_cast<const std::uint8_t*>(clean->data()), clean->size());
    const auto layout = jpeg::layout(cleanBytes);
    ASSERT_TRUE(layout);
    ASSERT_GE(layout->segments.size(), 2u);
    std::string stray = *clean;
    // The insertion nearer the end of the file comes first. Inserting at the second segment first
    // would shift everything behind it by three bytes, and the offset of the scan taken from the
    // layout would then be wrong.
    stray.insert(layout->scan, std::string("\x12\x00", 2));
    stray.insert(layout->segments[1].offset, std::string("\x00\x41\xFE", 3));
    sourcefixtures::writeBytes(url, sourcefixtures::toBytes(stray));
    const fs::path original = scratch / "Scan original.jpg";
    fs::copy_file(url, original);
    const auto pixels = decodedPixels(url);
    ASSERT_TRUE(pixels);
    // Confirms that the stray bytes can be decoded past at all, and that the untouched copy is a
    // valid reference, before anything is written.
    ASSERT_EQ(decodedPixels(original), pixels);

    const std::vector<BatchItem> items{{photoAt(url, PhotoKind::jpeg), plannedAt(wallClock(kNewDateText))}};
    // The copies are made before the in-place run, while the photo still has its stray bytes. The
    // contents are compared afterwards to show that writing a copy leaves the source alone, byte
    // for byte.
    const BatchReport copies = Writer::run(items, intoCopies(scratch / "Copies"), folder);
    ASSERT_TRUE(copies.failures.empty()) << copies.failures[0].reason();
    ASSERT_EQ(copies.written.size(), 1u);
    EXPECT_EQ(decodedPixels(copies.written[0]), pixels);
    EXPECT_TRUE(ImageCheck::samePicture(original, copies.written[0], PhotoKind::jpeg));
    EXPECT_EQ(contents(url), stray);

    const BatchReport written = Writer::run(items, inPlace(), folder);
    ASSERT_TRUE(written.failures.empty()) << written.failures[0].reason();
    ASSERT_TRUE(written.undo);
    // The file must have changed, or the equal pixels below would prove nothing about the writer.
    EXPECT_NE(contents(url), stray);
    EXPECT_EQ(decodedPixels(url), pixels);
    EXPECT_TRUE(ImageCheck::samePicture(original, url, PhotoKind::jpeg));

    const RestoreReport report = Restorer::restore(throughItsFile(*written.undo), folder);
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].reason();
    EXPECT_EQ(report.restored, std::vector<fs::path>{url});
    EXPECT_EQ(decodedPixels(url), pixels);
    EXPECT_TRUE(ImageCheck::samePicture(original, url, PhotoKind::jpeg));
}

TEST(RestorerLog, AnEmptyLogGivesAnEmptyReport)
{
    ScratchFolder scratch;
    // Compares with a default report, so restored photos, failures and photos left as changed all
    // have to be empty.
    EXPECT_EQ(Restorer::restore(logOf({}), scratch.path()), RestoreReport{});
}

TEST(RestorerLog, AMissingPhotoFailsAndTheNextIsStillRestored)
{
    ScratchFolder scratch;
    const fs::path folder = scratch.path();
    const fs::path gone = makeSample(folder / "gone.jpg", PhotoKind::jpeg);
    const fs::path kept = makeSample(folder / "Summer/kept.jpg", PhotoKind::jpeg);
    const State keptBefore = stateOf(kept, PhotoKind::jpeg);
    const BatchReport written = writeInPlace({{gone, PhotoKind::jpeg}, {kept, PhotoKind::jpeg}}, folder, true);
    ASSERT_TRUE(written.undo);
    fs::remove(gone);

    UndoLog log = *written.undo;
    // Placed at the front so that the log has a failing entry before and after another, with the
    // good one last. The report must list never.jpg before gone.jpg, as the log does, in whichever
    // order the entries are worked through.
    log.entries.insert(log.entries.begin(), entryFor("never.jpg", PhotoKind::jpeg));
    // The second pass starts from a photo that the first has already restored, so it also shows
    // that restoring again from the file changes nothing.
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "from its file" : "in memory");
        const RestoreReport report = fromFile ? restoreFromItsFile(log, folder) : Restorer::restore(log, folder);
        // The entry with a subfolder is looked up in that subfolder.
        EXPECT_EQ(report.restored, std::vector<fs::path>{kept});
        const std::string missing = std::string(": ") + std::strerror(ENOENT) + ".";
        EXPECT_EQ(shown(report.failures),
                  (Shown{
                      {"never.jpg", "The file \u201Cnever.jpg\u201D couldn\u2019t be opened" + missing},
                      {"gone.jpg", "The file \u201Cgone.jpg\u201D couldn\u2019t be opened" + missing}}));
        EXPECT_EQ(stateOf(kept, PhotoKind::jpeg), keptBefore);
    }
}

TEST(RestorerLog, EntriesThatPointOutsideTheFolderTouchNothing)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Folder";
    const fs::path outside = makeSample(scratch / "outside.jpg", PhotoKind::jpeg);
    const std::string before = contents(outside);
    SavedMetadata saved;
    saved.values["exifOriginal"] = {"1900:01:01 00:00:00"};
    // Four ways out of the folder: a step up, an absolute path, an empty name that would mean the
    // folder itself, and a path that enters a subfolder before climbing out. A check of the first
    // component alone would let the last one through.
    const std::vector<std::string> files{"../outside.jpg", (scratch / "outside.jpg").string(), "",
                                         "Sub/../../outside.jpg"};
    std::vector<UndoEntry> entries;
    for (const std::string& file : files) entries.push_back(entryFor(file, PhotoKind::jpeg, saved));
    // The subfolder has to exist for the fourth path to lead to a real file. Without it the photo
    // could not be opened anyway, and the test would not show that the path was refused.
    fs::create_directories(folder / "Sub");

    const RestoreReport report = Restorer::restore(logOf(entries), folder);
    EXPECT_TRUE(report.restored.empty());
    ASSERT_EQ(report.failures.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The report repeats the name just as the log had it, including the empty one, so the user
        // can find the entry.
        EXPECT_EQ(report.failures[i].name, files[i]);
        EXPECT_NE(report.failures[i].reason().find("doesn\u2019t lie inside the folder \u201CFolder\u201D"),
                  std::string::npos)
            << report.failures[i].reason();
    }
    EXPECT_EQ(contents(outside), before);
}

TEST(RestorerEntry, FailuresLeaveThePhotoAsItWasAndNoSiblingBehind)
{
    ScratchFolder scratch;
    const fs::path folder = scratch.path();
    const fs::path text = folder / "notes.jpg";
    sourcefixtures::writeBytes(text, sourcefixtures::toBytes("not a picture"));
    const fs::path jpeg = makeSample(folder / "IMG_1.jpg", PhotoKind::jpeg);
    const fs::path jpegAsPng = folder / "IMG_4.png";
    // A copy of the JPEG under a PNG name. The entry for it says PNG as well, so name and kind
    // agree and the restore gets as far as comparing pictures.
    fs::copy_file(jpeg, jpegAsPng);
    // An APP1 XMP segment whose packet breaks off: writing the restored XMP
    // would replace it and lose whatever it holds.
    const fs::path brokenXmp = makeSample(folder / "IMG_2.jpg", PhotoKind::jpeg);
    {
        const std::string payload = std::string("http://ns.adobe.com/xap/1.0/", 29)
            + "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
              "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description";
        sourcefixtures::Bytes bytes = sourcefixtures::readBytes(brokenXmp);
        // The length field of a JPEG segment counts its own two bytes but not the marker, hence
        // the 2. It is stored with the high byte first.
        const std::size_t length = payload.size() + 2;
        sourcefixtures::Bytes segment{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)};
        segment.insert(segment.end(), payload.begin(), payload.end());
        // Offset 2 is just behind the start-of-image marker FF D8, which must stay first. The
        // broken packet thus becomes the first segment of the file.
        bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
        sourcefixtures::writeBytes(brokenXmp, bytes);
    }
    // A small TIFF that declares a picture beyond what the picture check
    // decodes, in a form that its proof from the decoder's input does not take.
    const fs::path huge = folder / "IMG_3.tif";
    // Declares 60000 by 60000, or 3.6 billion pixels, in a file that stays small on disk. The
    // refusal has to come from the declared size.
    sourcefixtures::writeBytes(huge, sourcefixtures::tiffDeclaring(60000, 60000));
    SavedMetadata saved;
    saved.values["exifOriginal"] = {"1900:01:01 00:00:00"};
    // A date that none of the photos has. If a failing restore still set the file date, the
    // comparison with modifiedBefore would show it.
    saved.modified = wallClock("1999:01:01 00:00:00");

    struct Case {
        const char* name;
        UndoEntry entry;
        fs::path url;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"not a picture", entryFor("notes.jpg", PhotoKind::jpeg, saved), text, "The photo couldn\u2019t be read."},
        {"XMP that cannot be read", entryFor("IMG_2.jpg", PhotoKind::jpeg, saved), brokenXmp,
         WriteError::cantWrite("its XMP metadata couldn\u2019t be read").errorDescription()},
        // The log names the wrong kind for the file's name: refused before
        // the file is read.
        {"kind of another file", entryFor("IMG_1.jpg", PhotoKind::png, saved), jpeg,
         "The undo log names \u201CIMG_1.jpg\u201D as a PNG photo, but the file is a JPEG photo, so it was left "
         "alone."},
        // A JPEG under a PNG name: the picture check of a PNG cannot find
        // the same picture in a JPEG file.
        {"picture check", entryFor("IMG_4.png", PhotoKind::png, saved), jpegAsPng,
         "Writing the date would have changed the picture, so the file was left alone."},
        {"a picture too large to check", entryFor("IMG_3.tif", PhotoKind::tiff, saved), huge,
         "The date couldn\u2019t be written (its picture is too large to be checked safely)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Contents and file date are taken anew for each case, right before the restore. The
        // search for a temporary sibling at the end covers failures that occur after the new file
        // has been written but before it replaces the photo.
        const std::string before = contents(c.url);
        const auto modifiedBefore = modified(c.url);
        const auto restored = Restorer::restore(c.entry, c.url);
        ASSERT_FALSE(restored);
        EXPECT_EQ(failureReason(restored.error()), c.reason);
        EXPECT_EQ(contents(c.url), before);
        EXPECT_EQ(modified(c.url), modifiedBefore);
        EXPECT_FALSE(hasTemporarySibling(folder));
    }
}

TEST(RestorerEntry, ASnapshotWithoutFileDatesLeavesThemAsTheReplaceLeftThem)
{
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    const BatchReport written = writeInPlace({{url, PhotoKind::jpeg}}, scratch.path(), false);
    ASSERT_TRUE(written.undo);
    UndoEntry entry = written.undo->entries.at(0);
    // With both dates gone from the snapshot the restore has nothing to set. The file that
    // replaces the photo keeps the time at which it was written, which is neither the batch's date
    // nor the scan date.
    entry.saved.created.reset();
    entry.saved.modified.reset();
    const std::optional<Instant> newDate = modified(url);  // the batch set it to the planned date
    ASSERT_TRUE(Restorer::restore(entry, url));
    EXPECT_NE(modified(url), newDate);
    EXPECT_NE(modified(url), wallClock(kScanDateText));
    // The missing file dates must not stop the rest: the tags have to be back as the snapshot
    // holds them.
    EXPECT_EQ(stateOf(url, PhotoKind::jpeg).metadata.values, entry.saved.values);
}

TEST(RestorerEntry, RawPhotosGetTheirOldSidecarBack)
{
    ScratchFolder scratch;
    const fs::path raw = scratch / "DSC_1.NEF";
    // The content is no picture at all. A restore that tried to open the RAW file would fail here,
    // so success shows that only the sidecar and the file date are handled.
    sourcefixtures::writeBytes(raw, sourcefixtures::toBytes("raw bytes"));
    const std::string rawBytes = contents(raw);
    const fs::path sidecar = Sidecar::url(raw);
    const Instant old = wallClock("2010:05:06 07:08:09");
    SavedMetadata withoutSidecar;
    withoutSidecar.modified = old;
    SavedMetadata withSidecar = withoutSidecar;
    // A zero byte and a byte that is not valid UTF-8 check that the sidecar is handled as raw
    // bytes. The length is given because a plain literal would be cut at the zero byte.
    withSidecar.sidecar = std::string("<old sidecar \x00\xFF bytes/>", 24);

    struct Case {
        const char* name;
        std::optional<std::string> sidecarNow;  // the sidecar before the restore
        SavedMetadata saved;
    };
    const std::vector<Case> cases{
        {"the batch's sidecar goes", "<batch/>", withoutSidecar},
        {"a sidecar already gone is fine", std::nullopt, withoutSidecar},
        {"the old sidecar comes back byte for byte", "<batch/>", withSidecar},
        {"and also where none is now", std::nullopt, withSidecar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The cases share one RAW file, so the sidecar of the case before is cleared away. It may
        // not exist, and the error is ignored for that reason.
        fs::remove(sidecar, ignored);
        if (c.sidecarNow) sourcefixtures::writeBytes(sidecar, sourcefixtures::toBytes(*c.sidecarNow));
        // Moves the photo's date 1000 seconds away from the saved one. If it already matched, the
        // check below would succeed without the restore setting it.
        EXPECT_TRUE(FileOps::setModificationDate(raw, old + 1000));

        ASSERT_TRUE(Restorer::restore(entryFor("DSC_1.NEF", PhotoKind::raw, c.saved), raw));
        // Stands in the same text for a missing sidecar on both sides, so one comparison covers
        // old bytes that came back and a file that must be gone.
        EXPECT_EQ(FileOps::readFile(sidecar).value_or("(none)"), c.saved.sidecar.value_or("(none)"));
        EXPECT_EQ(modified(raw), old);
        EXPECT_EQ(contents(raw), rawBytes);
    }
}

// A RAW photo's sidecar is rewritten and put back as a photo is replaced:
// both dates that it holds take the new date, and its owner, group, extended
// attributes and modification date stay through the write and the restore.
TEST(RestorerEntry, ASidecarKeepsItsDatesInLineAndWhatDescribesIt)
{
    ScratchFolder scratch;
    const fs::path raw = scratch / "DSC_1.NEF";
    sourcefixtures::writeBytes(raw, sourcefixtures::toBytes("raw bytes"));
    const fs::path sidecar = Sidecar::url(raw);
    const std::string old = sourcefixtures::xmpPacket(
        "   <exif:DateTimeOriginal>2003-01-02T03:04:05</exif:DateTimeOriginal>\n"
        "   <photoshop:DateCreated>2003-01-02T03:04:05</photoshop:DateCreated>\n");
    sourcefixtures::writeBytes(sidecar, sourcefixtures::toBytes(old));
    // Changing a file's owner to another user needs root. Run by anyone else, the test leaves the
    // ownership out and still checks the attribute and the date.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(sidecar.c_str(), 4321, 8765), 0);
    }
    ASSERT_EQ(::setxattr(sidecar.c_str(), "user.xdg.comment", "Grandma", 7, 0), 0)
        << "this file system takes no user.* attributes";
    const Instant sidecarDate = wallClock("2012:01:02 03:04:05");
    // Set last, because writing the sidecar's bytes would give it the present time again.
    ASSERT_TRUE(FileOps::setModificationDate(sidecar, sidecarDate));

    auto expectKept = [&](const char* when) {
        SCOPED_TRACE(when);
        struct stat info {};
        ASSERT_EQ(::stat(sidecar.c_str(), &info), 0);
        if (root) {
            EXPECT_EQ(info.st_uid, 4321u);
            EXPECT_EQ(info.st_gid, 8765u);
        }
        char comment[16] = {};
        // The attribute was stored as seven bytes without a closing zero. The array is zeroed
        // first, so the text that comes back ends properly for the string comparison.
        EXPECT_EQ(::getxattr(sidecar.c_str(), "user.xdg.comment", comment, sizeof comment), 7);
        EXPECT_STREQ(comment, "Grandma");
        EXPECT_EQ(modified(sidecar), sidecarDate);
        EXPECT_FALSE(hasTemporarySibling(scratch.path()));
    };

    const BatchReport written = writeInPlace({{raw, PhotoKind::raw}}, scratch.path(), false);
    ASSERT_TRUE(written.undo) << written.failures.at(0).reason();
    const auto xmp = XmpMetadata::fromBytes(contents(sidecar));
    ASSERT_TRUE(xmp);
    // Both properties take 10:00:05, the first photo's date from writeInPlace. Had one of them
    // kept 2003, readers that prefer different properties would disagree about the photo's date.
    EXPECT_EQ(xmp->stringValue("exif:DateTimeOriginal"), "1987-06-14T10:00:05");
    EXPECT_EQ(xmp->stringValue("photoshop:DateCreated"), "1987-06-14T10:00:05");
    expectKept("after the write");

    const RestoreReport report = Restorer::restore(throughItsFile(*written.undo), scratch.path());
    EXPECT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
    EXPECT_EQ(contents(sidecar), old);
    expectKept("after the restore");
}

TEST(RestorerEntry, TheOldSidecarGoesBackUnderItsOwnSpelling)
{
    // The batch rewrote IMG_1.XMP (as a camera names it); the restore puts
    // the old bytes back into that file and adds no IMG_1.xmp beside it.
    for (const char* spelling : {"IMG_1.XMP", "IMG_1.Xmp", "IMG_1.xmp"}) {
        SCOPED_TRACE(spelling);
        ScratchFolder scratch;
        const fs::path raw = scratch / "IMG_1.CR2";
        sourcefixtures::writeBytes(raw, sourcefixtures::toBytes("raw bytes"));
        sourcefixtures::writeBytes(scratch / spelling, sourcefixtures::toBytes("<batch/>"));
        SavedMetadata saved;
        saved.sidecar = "<old/>";
        ASSERT_TRUE(Restorer::restore(entryFor("IMG_1.CR2", PhotoKind::raw, saved), raw));
        EXPECT_EQ(FileOps::readFile(scratch / spelling).value_or("(none)"), "<old/>");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.path())) names.insert(entry.path().filename().string());
        // The full list of names is compared, since a second sidecar in another spelling would
        // leave the first check satisfied. On a file system that tells case apart, both files
        // could exist side by side.
        EXPECT_EQ(names, (std::set<std::string>{"IMG_1.CR2", spelling}));
    }
}

TEST(RestorerEntry, FractionsOfASecondAndTheXmpTiffDateGoWithTheDateAndComeBack)
{
    for (const auto& [kind, name] : {std::pair{PhotoKind::jpeg, "IMG_1.jpg"}, std::pair{PhotoKind::tiff, "IMG_1.tif"}}) {
        SCOPED_TRACE(name);
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / name, kind);
        // The fractions 25, 50 and 75 differ so that a restore that mixed up the three tags would
        // be noticed.
        sourcefixtures::Exiv2Values values;
        values.exif = {{"Exif.Photo.DateTimeOriginal", "2001:02:03 04:05:06"},
                       {"Exif.Photo.SubSecTimeOriginal", "25"},
                       {"Exif.Photo.SubSecTimeDigitized", "50"},
                       {"Exif.Photo.SubSecTime", "75"}};
        values.xmp = {{"Xmp.tiff.DateTime", "2021-03-01T09:15:00"}};
        sourcefixtures::writeWithExiv2(url, values);

        const auto written = Writer::write(BatchItem{photoAt(url, kind), plannedAt(wallClock(kNewDateText))},
                                           inPlace(false, false));
        ASSERT_TRUE(written);
        const SavedMetadata& saved = written->saved;
        // The snapshot has to hold the fractions before the write removes them. They belong to the
        // old second: kept beside the new date, they would claim a precision that the new date
        // does not have.
        EXPECT_EQ(saved.values.at("exifSubSecOriginal"), std::vector<std::string>{"25"});
        EXPECT_EQ(saved.values.at("exifSubSecDigitized"), std::vector<std::string>{"50"});
        EXPECT_EQ(saved.values.at("exifSubSec"), std::vector<std::string>{"75"});
        EXPECT_EQ(saved.xmp.at("tiff:DateTime"), "2021-03-01T09:15:00");

        auto source = ImageSource::open(url);
        ASSERT_TRUE(source);
        for (const char* key : {"SubSecTimeOriginal", "SubSecTimeDigitized", "SubSecTime"})
            EXPECT_EQ(source->properties().text(PropertyDictionary::exif, key), nullptr) << key;
        ASSERT_TRUE(source->xmp());
        // Exactly 10:00:00, because the planned date is passed straight to the writer here,
        // without the 5 seconds of writeInPlace.
        EXPECT_EQ(source->xmp()->stringValue("tiff:DateTime"), "1987-06-14T10:00:00");

        ASSERT_TRUE(Restorer::restore(entryFor(name, kind, saved), url));
        source = ImageSource::open(url);
        ASSERT_TRUE(source);
        const ImageProperties& back = source->properties();
        for (const auto& [key, value] : {std::pair{"SubSecTimeOriginal", "25"}, std::pair{"SubSecTimeDigitized", "50"},
                                         std::pair{"SubSecTime", "75"}}) {
            const std::string* text = back.text(PropertyDictionary::exif, key);
            EXPECT_EQ(text ? *text : "(none)", value) << key;
        }
        ASSERT_TRUE(source->xmp());
        EXPECT_EQ(source->xmp()->stringValue("tiff:DateTime"), "2021-03-01T09:15:00");
    }
}

TEST(RestorerEntry, AnExifVersionThatTheWriteAddedGoesAgain)
{
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    // The sample must start without the tag, or its presence after the write would not show who
    // added it.
    ASSERT_EQ(ImageSource::open(url)->properties().text(PropertyDictionary::exif, "ExifVersion"), nullptr);
    const auto written =
        Writer::write(BatchItem{photoAt(url, PhotoKind::jpeg), plannedAt(wallClock(kNewDateText))}, inPlace(false, true));
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->saved.exifVersionAdded);
    ASSERT_NE(ImageSource::open(url)->properties().text(PropertyDictionary::exif, "ExifVersion"), nullptr);
    // The flag travels in the undo log; logs without it decode as before.
    const nlohmann::json json = written->saved;
    EXPECT_EQ(json.at("exifVersionAdded"), true);
    EXPECT_TRUE(json.get<SavedMetadata>().exifVersionAdded);
    nlohmann::json old = json;
    // Removes the key to imitate a log that does not know it. Decoding has to accept that and read
    // it as false, or old logs could no longer be restored.
    old.erase("exifVersionAdded");
    EXPECT_FALSE(old.get<SavedMetadata>().exifVersionAdded);

    // A snapshot of an earlier version, without the flag and without the
    // record of what the write put there, takes it out too: the write of
    // its new date adds the version, and the photo still holds it.
    for (bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "earlier version's snapshot" : "this version's snapshot");
        const fs::path photo = scratch / (earlier ? "IMG_2.jpg" : "IMG_1.jpg");
        if (earlier) fs::copy_file(url, photo);
        SavedMetadata saved = written->saved;
        if (earlier) {
            saved.exifVersionAdded = false;
            saved.written.reset();
        }
        ASSERT_TRUE(Restorer::restore(UndoEntry{photo.filename().string(), PhotoKind::jpeg, saved,
                                                wallClock(kNewDateText)},
                                      photo, kBerlin, nullptr));
        EXPECT_EQ(ImageSource::open(photo)->properties().text(PropertyDictionary::exif, "ExifVersion"), nullptr);
    }
}

TEST(RestorerLog, EntriesArePutBackNewestFirst)
{
    // Two entries for one sidecar (written by a batch before same-stem RAW
    // photos were refused): the older snapshot is what the photo had before
    // both, so it must be the one that stays.
    ScratchFolder scratch;
    const fs::path raw = scratch / "IMG_1.CR2";
    sourcefixtures::writeBytes(raw, sourcefixtures::toBytes("raw bytes"));
    sourcefixtures::writeBytes(scratch / "IMG_1.dng", sourcefixtures::toBytes("raw bytes"));
    sourcefixtures::writeBytes(Sidecar::url(raw), sourcefixtures::toBytes("<second batch sidecar/>"));
    SavedMetadata noSidecar;
    SavedMetadata firstSidecar;
    firstSidecar.sidecar = "<first batch sidecar/>";
    // Both RAW names share the stem and so one sidecar. Going from the last entry to the first,
    // the restore writes the first batch's sidecar and then deletes it for IMG_1.CR2, which had
    // none. In the log's own order the deletion would come first and the sidecar would stay.
    const RestoreReport report = restoreFromItsFile(
        logOf({entryFor("IMG_1.CR2", PhotoKind::raw, noSidecar), entryFor("IMG_1.dng", PhotoKind::raw, firstSidecar)}),
        scratch.path());
    EXPECT_TRUE(report.failures.empty());
    // The report keeps the log's order.
    EXPECT_EQ(report.restored, (std::vector<fs::path>{raw, scratch / "IMG_1.dng"}));
    EXPECT_FALSE(fs::exists(Sidecar::url(raw)));
}

TEST(RestorerEntry, ARestoreKeepsWhatDescribesTheFileAndLeavesNoSibling)
{
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    const State before = stateOf(url, PhotoKind::jpeg);
    const BatchReport written = writeInPlace({{url, PhotoKind::jpeg}}, scratch.path(), false);
    ASSERT_TRUE(written.undo);
    // The attribute and the permissions are changed after the batch, so the undo log cannot know
    // them. The restore has to take them over from the file it replaces.
    ASSERT_EQ(::setxattr(url.c_str(), "user.xdg.comment", "Grandma", 7, 0), 0);
    ASSERT_EQ(::chmod(url.c_str(), 0600), 0);
    // A leftover in the form of the library's own temporary files, as an interrupted write would
    // leave it. The listing of names further down shows that the restore clears it away.
    const std::string stale = ".quillmere-6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6.jpg";
    sourcefixtures::writeBytes(scratch / stale, sourcefixtures::toBytes("half a photo"));

    const RestoreReport report = Restorer::restore(*written.undo, scratch.path());
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(stateOf(url, PhotoKind::jpeg), before);
    char comment[16] = {};
    EXPECT_EQ(::getxattr(url.c_str(), "user.xdg.comment", comment, sizeof comment), 7);
    EXPECT_STREQ(comment, "Grandma");
    struct stat info {};
    ASSERT_EQ(::stat(url.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"IMG_1.jpg"});

    // A photo that has gained another name is left alone.
    fs::create_hard_link(url, scratch / "linked.jpg");
    const std::string linked = contents(url);
    const auto refused = Restorer::restore(written.undo->entries.at(0), url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(failureReason(refused.error()), "The date couldn\u2019t be written (the file has other names (hard "
                                              "links), which would keep the old contents).");
    EXPECT_EQ(contents(url), linked);
}

// --- Sizes over many batches ----------------------------------------------------

// An approximate batch and an exact one, each written in place and restored,
// again and again: after the first round a photo keeps its size. Each edit of
// an EXIF block whose directories had to move left a zeroed hole behind the
// block's own directories, and the holes piled up round after round.
TEST(RestorerRoundTrip, PhotosKeepTheirSizeRoundAfterRound)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Box";
    const Samples::Properties camera{
        {PropertyDictionary::tiff, {{"Make", "Camera Maker"}, {"Model", "Model 7"}, {"Software", "Firmware 1.0"}}},
        {PropertyDictionary::exif, {{"DateTimeOriginal", kScanDateText}}},
    };
    std::vector<Fixture> photos{
        {makeSample(folder / "camera.jpg", PhotoKind::jpeg, camera), PhotoKind::jpeg},
        {makeSample(folder / "phone.heic", PhotoKind::heic, camera, 8), PhotoKind::heic},
    };
    // Camera and phone files, whose EXIF blocks hold maker notes that never move.
    const fs::path corpus(QM_CORPUS_DIR);
    for (const auto& [name, kind] : {std::pair{"et-Canon.jpg", PhotoKind::jpeg},
                                     std::pair{"md-IMG_2927.HEIC", PhotoKind::heic}}) {
        std::error_code error;
        if (!fs::is_regular_file(corpus / name, error)) {
            std::printf("the image corpus has no %s: that round is left out\n", name);
            continue;
        }
        fs::copy_file(corpus / name, folder / name, error);
        // A copy takes over the permissions of its source, and a corpus kept read-only would give
        // photos that cannot be written in place.
        fs::permissions(folder / name, fs::perms::owner_write, fs::perm_options::add, error);
        photos.push_back({folder / name, kind});
    }

    // One round is two batches, each followed by its restore. The approximate one writes more and
    // so makes the metadata grow and shrink. An ASSERT in here leaves the function alone; the test
    // goes on to the next round with the failure recorded.
    auto round = [&]() {
        for (bool approximate : {true, false}) {
            const BatchReport written = writeInPlace(photos, folder, approximate);
            ASSERT_TRUE(written.failures.empty()) << written.failures[0].name << ": " << written.failures[0].reason();
            ASSERT_TRUE(written.undo);
            const RestoreReport report = Restorer::restore(throughItsFile(*written.undo), folder);
            ASSERT_TRUE(report.failures.empty()) << report.failures[0].name << ": " << report.failures[0].reason();
        }
    };
    auto sizes = [&]() {
        std::vector<std::uintmax_t> result;
        for (const Fixture& photo : photos) result.push_back(fs::file_size(photo.url));
        return result;
    };
    // The first round may change the size, since the metadata is laid out anew by the writer. Its
    // result is the measure for the rounds after it, so growth of even one byte a round would be
    // found.
    round();
    const std::vector<std::uintmax_t> afterFirst = sizes();
    for (int i = 2; i <= 4; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        round();
        const std::vector<std::uintmax_t> now = sizes();
        for (std::size_t p = 0; p < photos.size(); ++p)
            EXPECT_EQ(now[p], afterFirst[p]) << photos[p].url.filename();
    }
}

// --- qmkit restore -------------------------------------------------------------

TEST(QmkitRestore, PutsABatchBackAndPrintsItsReport)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Box";
    const fs::path a = makeSample(folder / "a.jpg", PhotoKind::jpeg);
    const fs::path b = makeSample(folder / "b.png", PhotoKind::png, {}, 8);
    const State aBefore = stateOf(a, PhotoKind::jpeg);
    const State bBefore = stateOf(b, PhotoKind::png);
    const fs::path logFile = scratch / "undo.json";
    // Runs the program as a user would, with the log written to a file outside the photo folder,
    // where the restore command finds it again.
    ASSERT_EQ(qmkit({"write", folder.string(), "--to", "inplace", "--zone", kBerlin, "--approximate", "Summer 1992",
                     "--log", logFile.string()})
                  .status,
              0);
    // The photo b is made afresh and so no longer holds anything that the batch wrote. The restore
    // must accept it without a failure, list it as restored and leave it as it is.
    fs::remove(b);
    makeSample(b, PhotoKind::png, {}, 8);  // b as it was, a put back by the restore

    const ToolRun restored = qmkit({"restore", logFile.string(), folder.string()});
    EXPECT_EQ(restored.status, 0) << restored.output;
    // With exceptions turned off, output that is not JSON gives a discarded value. It equals
    // nothing expected, so the test fails with a comparison instead of stopping on an exception.
    const auto json = nlohmann::json::parse(restored.output, nullptr, false);
    EXPECT_EQ(json, nlohmann::json({{"restored", {a.string(), b.string()}}, {"failures", nlohmann::json::array()}}));
    EXPECT_EQ(stateOf(a, PhotoKind::jpeg), aBefore);
    EXPECT_EQ(stateOf(b, PhotoKind::png), bBefore);

    fs::remove(a);
    const ToolRun partly = qmkit({"restore", logFile.string(), folder.string()});
    // One missing photo gives status 1, yet the report still lists b as restored. A caller
    // therefore has to read the report to learn what was done, since the status alone does not
    // tell a partial restore from a log that cannot be read.
    EXPECT_EQ(partly.status, 1);
    const auto partlyJson = nlohmann::json::parse(partly.output, nullptr, false);
    EXPECT_EQ(partlyJson["restored"], nlohmann::json::array({b.string()}));
    EXPECT_EQ(partlyJson["failures"][0]["name"], "a.jpg");

    sourcefixtures::writeBytes(scratch / "broken.json", sourcefixtures::toBytes("{\"id\": 1}"));
    EXPECT_EQ(qmkit({"restore", (scratch / "broken.json").string(), folder.string()}).status, 1);
    // Status 2 stands for a wrong call: here the folder is left out, and in the next line a file
    // is given in its place. Status 1 above is for a log that does not decode.
    EXPECT_EQ(qmkit({"restore", logFile.string()}).status, 2);
    EXPECT_EQ(qmkit({"restore", logFile.string(), (folder / "b.png").string()}).status, 2);
}

} // namespace
} // namespace qm
