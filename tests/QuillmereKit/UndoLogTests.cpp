/*
 * Pins down the JSON text of an undo log and the routes by which it reaches and leaves a file. Two
 * builder functions make sample logs whose literal texts stand beside them, and many later cases
 * take the first sample or its text and change one thing. Encoding and decoding in memory is the
 * yardstick for the file routes: opening, reading a summary, reading entry by entry and saving
 * must give the same values, bytes or error. A change to the layout therefore has to be made in
 * the literal texts as well, since they are both expected output and test input.
 */
#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/SizeLimits.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <utility>
#include <algorithm>
#include <set>
#include <string>

namespace qm {
namespace {

namespace fs = std::filesystem;

// A text that does not parse marks the running test as failed but does not stop it, because the
// function has to return a value; the caller goes on with instant 0. The message carries the text,
// so the bad literal can be found.
Instant at(std::string_view text)
{
    const std::optional<Instant> instant = JsonCoding::parseDateText(text);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(0);
}

// Works like at(): a malformed id is reported with its text, and the test carries on with a
// default Uuid.
Uuid uuid(std::string_view text)
{
    const std::optional<Uuid> id = Uuid::parse(text);
    EXPECT_TRUE(id) << text;
    return id.value_or(Uuid{});
}

// One JPEG scan written in place, before any restore and without a bookmark.
UndoLog scanLog()
{
    UndoLog log;
    // The letters in this id matter to later cases: one writes them in lower case, and another
    // replaces the last digit with a G.
    log.id = uuid("6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6");
    log.created = at("2024-03-02T10:15:42Z");
    log.folderName = "Box 3";
    log.folderPath = "/Volumes/Scans/Box 3";
    log.zone = "Europe/Berlin";
    SavedMetadata saved;
    // Each value name maps to a list of texts, while the XMP map below holds one text for each
    // property. These are wall-clock times; the file dates are instants, and 09:58:10 in Berlin in
    // March is 08:58:10Z.
    saved.values = {{"exifDigitized", {"2024:03:02 09:58:10"}}, {"tiffDateTime", {"2024:03:02 09:58:10"}}};
    saved.xmp = {{"xmp:CreateDate", "2024-03-02T09:58:10"}};
    saved.created = at("2024-03-02T08:58:10Z");
    saved.modified = at("2024-03-02T08:58:10Z");
    // The entry is filled by position: file, kind, snapshot, new date. Reordering the members of
    // the struct would break this line and the other brace-built entries.
    log.entries.push_back({"Scan 001.jpg", PhotoKind::jpeg, saved, at("1987-06-14T10:00:00Z")});
    return log;
}

// The exact layout: two spaces for each level, a space on both sides of the colon, members in
// alphabetical order and slashes escaped. The bookmark, the restore date and the sidecar are unset
// in the sample and so have no member here at all.
constexpr std::string_view kScanLogText = R"({
  "created" : "2024-03-02T10:15:42Z",
  "entries" : [
    {
      "file" : "Scan 001.jpg",
      "kind" : "jpeg",
      "newDate" : "1987-06-14T10:00:00Z",
      "saved" : {
        "created" : "2024-03-02T08:58:10Z",
        "modified" : "2024-03-02T08:58:10Z",
        "values" : {
          "exifDigitized" : [
            "2024:03:02 09:58:10"
          ],
          "tiffDateTime" : [
            "2024:03:02 09:58:10"
          ]
        },
        "xmp" : {
          "xmp:CreateDate" : "2024-03-02T09:58:10"
        }
      }
    }
  ],
  "folderName" : "Box 3",
  "folderPath" : "\/Volumes\/Scans\/Box 3",
  "id" : "6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6",
  "zone" : "Europe\/Berlin"
})";

// A RAW photo in a subfolder with its old sidecar, a bookmark and a restore
// date: every optional member present, and the empty maps of a RAW snapshot.
UndoLog rawLog()
{
    UndoLog log;
    log.id = uuid("00000000-0000-4000-8000-0000000000FF");
    log.created = at("2024-03-02T10:15:42Z");
    log.folderName = "Trip";
    log.folderPath = "/home/a/Trip";
    log.zone = "UTC";
    // The length has to be given because the first byte is zero; built from the bare literal the
    // text would end there and be empty. The three bytes 0, 1, 2 become AAEC in Base64, without
    // padding.
    log.bookmark = std::string("\x00\x01\x02", 3);
    SavedMetadata saved;
    // Four bytes, which is one more than a full group of three, so the Base64 form PHgvPg== ends
    // in two padding signs.
    saved.sidecar = "<x/>";
    log.entries.push_back({"Raw/IMG_1.NEF", PhotoKind::raw, saved, at("1999-12-31T23:59:59Z")});
    log.restored = at("2024-03-03T08:00:00Z");
    return log;
}

// The snapshot shows the difference between unset and empty: its two dates have no member, while
// the empty maps are written as {}. The reader insists on values and xmp, so leaving them out when
// empty would make such a log unreadable.
constexpr std::string_view kRawLogText = R"({
  "bookmark" : "AAEC",
  "created" : "2024-03-02T10:15:42Z",
  "entries" : [
    {
      "file" : "Raw\/IMG_1.NEF",
      "kind" : "raw",
      "newDate" : "1999-12-31T23:59:59Z",
      "saved" : {
        "sidecar" : "PHgvPg==",
        "values" : {},
        "xmp" : {}
      }
    }
  ],
  "folderName" : "Trip",
  "folderPath" : "\/home\/a\/Trip",
  "id" : "00000000-0000-4000-8000-0000000000FF",
  "restored" : "2024-03-03T08:00:00Z",
  "zone" : "UTC"
})";

TEST(UndoLogJson, WritesTheExactLayout)
{
    // A failed encoding turns into a text that cannot match, so the test reports a difference
    // instead of throwing.
    EXPECT_EQ(scanLog().encoded().value_or("(failed)"), kScanLogText);
    EXPECT_EQ(rawLog().encoded().value_or("(failed)"), kRawLogText);

    UndoLog empty = scanLog();
    empty.entries.clear();
    const std::string text = empty.encoded().value_or("");
    // An empty list stays on one line. The comma belongs to the search because folderName follows
    // entries in the alphabetical order.
    EXPECT_NE(text.find("\"entries\" : [],"), std::string::npos) << text;
}

TEST(UndoLogJson, ReadsBackWhatItWrites)
{
    for (const UndoLog& log : {scanLog(), rawLog()}) {
        const auto decoded = UndoLog::decode(log.encoded().value());
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, log);
        // Equal logs have to hash alike, or a log read from disk would not be found in a hashed
        // container that holds its twin.
        EXPECT_EQ(std::hash<UndoLog>{}(*decoded), std::hash<UndoLog>{}(log));
    }
    // Absent optionals stay absent.
    const UndoLog decoded = UndoLog::decode(kScanLogText).value();
    EXPECT_FALSE(decoded.bookmark);
    EXPECT_FALSE(decoded.restored);
    EXPECT_FALSE(decoded.entries.at(0).saved.sidecar);
}

TEST(UndoLogJson, TextsKeepEveryCharacter)
{
    UndoLog log = scanLog();
    // One name with the awkward characters together: typographic quotes, a slash, straight quotes,
    // a backslash and an umlaut.
    log.entries[0].file = "Sommer \u201989\u2019/\"Oma\" \\ K\u00F6ln 1.jpg";
    // A value with an empty list is different from a value that is absent, and the comparison at
    // the end requires that difference to survive.
    log.entries[0].saved.values["iptcKeywords"] = {};
    // Line break, tab, a control character without a short escape, and a character outside the
    // basic plane, which takes four bytes in UTF-8.
    log.entries[0].saved.values["iptcCaption"] = {"Line 1\nLine 2\t\u0001 \U0001F600"};
    const std::string text = log.encoded().value();
    EXPECT_NE(text.find("\\\"Oma\\\" \\\\ K\u00F6ln 1.jpg"), std::string::npos) << text;
    // The tab gets its short escape and the control character the four-digit one.
    EXPECT_NE(text.find("Line 2\\t\\u0001"), std::string::npos) << text;
    EXPECT_EQ(UndoLog::decode(text).value(), log);
}

TEST(UndoLogJson, DatesReadBackCutToTheSecond)
{
    UndoLog log = scanLog();
    // Three quarters of a second tell cutting from rounding: rounded, 42.75 would read back as 43
    // and the next check would fail.
    log.created = at("2024-03-02T10:15:42Z") + 0.75;
    const UndoLog decoded = UndoLog::decode(log.encoded().value()).value();
    EXPECT_EQ(decoded.created, at("2024-03-02T10:15:42Z"));
    EXPECT_NE(decoded, log);
    log.created = decoded.created;
    EXPECT_EQ(decoded, log);  // everything else comes back unchanged
}

TEST(UndoLogJson, ValuesWithoutJsonFormAreAnEncodingError)
{
    UndoLog notUtf8 = scanLog();
    // A lone 0xE9 opens a three-byte sequence in UTF-8, and the letter t cannot continue it, so
    // the name has no valid text form.
    notUtf8.entries[0].file = "Scan \xE9t\xE9.jpg";  // Latin-1 bytes
    EXPECT_FALSE(notUtf8.encoded());

    UndoLog badDate = scanLog();
    // Not a number stands for no moment, so there is no date text to write. Encoding has to fail
    // here and not put some other date into the log.
    badDate.entries[0].newDate = std::nan("");
    EXPECT_FALSE(badDate.encoded());
}

TEST(UndoLogJson, LenientWhereTheFormatAllows)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Parsing and dumping removes the spaces and line breaks, and it also leaves the slashes
    // unescaped. The first case therefore covers both freedoms of layout.
    std::string compact = nlohmann::json::parse(kScanLogText).dump();
    // Replaces the first occurrence, which for an opening brace is the outermost object. A pattern
    // that is not found is reported and then makes replace throw, so a case cannot pass with
    // unchanged text.
    auto replaced = [&](std::string text, std::string_view from, std::string_view to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::vector<Case> cases{
        {"any layout", compact},
        {"null bookmark and restore date", replaced(compact, "{", R"({"bookmark":null,"restored":null,)")},
        {"unknown members", replaced(replaced(compact, "{", R"({"version":3,"extra":{"a":[1]},)"),
                                     R"("file":)", R"("note":"x","file":)")},
        {"lower-case id", replaced(compact, "6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6",
                                   "6a1f0c2e-3b4d-4c5e-8f70-91a2b3c4d5e6")},
        {"null optionals of a snapshot", replaced(compact, R"("values":)", R"("sidecar":null,"values":)")},
    };
    for (const Case& c : cases) {
        const auto decoded = UndoLog::decode(c.text);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
        // Each variation has to read as the very same log: null counts as absent, unknown members
        // are dropped and the case of the id does not matter.
        EXPECT_EQ(*decoded, scanLog()) << c.name;
    }
}

TEST(UndoLogJson, RejectsAnythingElseAndSaysWhere)
{
    // The first case cuts off the last character of this text, the closing brace, which leaves a
    // document that is complete but for its end.
    const std::string good = nlohmann::json::parse(kScanLogText).dump();
    // Parses the sample afresh for each case, so a change made for one case cannot leak into the
    // next.
    auto with = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json json = nlohmann::json::parse(kScanLogText);
        change(json);
        return json.dump();
    };
    struct Case {
        const char* name;
        std::string text;
        std::string where;  // expected at the start of the message
    };
    using J = nlohmann::json;
    // The third column is a dotted path to the offending member, with list positions counted from
    // 0: entries.0.saved.xmp names the XMP map of the first entry. Faults inside a map add the
    // key, as in the case of the XMP value that is a number.
    const std::vector<Case> cases{
        {"not JSON", good.substr(0, good.size() - 1), "not JSON"},
        {"not UTF-8", "{\"zone\":\"\xE9\"}", "not JSON"},
        {"a list", "[]", "log"},
        {"no id", with([](J& j) { j.erase("id"); }), "id"},
        {"null id", with([](J& j) { j["id"] = nullptr; }), "id"},
        {"short id", with([](J& j) { j["id"] = "6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E"; }), "id"},
        {"id without hyphens", with([](J& j) { j["id"] = "6A1F0C2E03B4D04C5E08F70091A2B3C4D5E6"; }), "id"},
        {"id with a letter beyond F", with([](J& j) { j["id"] = "6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5EG"; }), "id"},
        {"number id", with([](J& j) { j["id"] = 7; }), "id"},
        {"no created", with([](J& j) { j.erase("created"); }), "created"},
        {"created not a date", with([](J& j) { j["created"] = "yesterday"; }), "created"},
        {"created with a fraction", with([](J& j) { j["created"] = "2024-03-02T10:15:42.5Z"; }), "created"},
        {"created with an offset", with([](J& j) { j["created"] = "2024-03-02T10:15:42+01:00"; }), "created"},
        {"created as a number", with([](J& j) { j["created"] = 731067342; }), "created"},
        {"no folderName", with([](J& j) { j.erase("folderName"); }), "folderName"},
        {"no folderPath", with([](J& j) { j.erase("folderPath"); }), "folderPath"},
        {"no zone", with([](J& j) { j.erase("zone"); }), "zone"},
        {"zone not a text", with([](J& j) { j["zone"] = J::array(); }), "zone"},
        {"bookmark not Base64", with([](J& j) { j["bookmark"] = "AAE"; }), "bookmark"},
        {"bookmark a number", with([](J& j) { j["bookmark"] = 1; }), "bookmark"},
        {"restored not a date", with([](J& j) { j["restored"] = "2024-03-02"; }), "restored"},
        {"no entries", with([](J& j) { j.erase("entries"); }), "entries"},
        {"null entries", with([](J& j) { j["entries"] = nullptr; }), "entries"},
        {"entries an object", with([](J& j) { j["entries"] = J::object(); }), "entries"},
        {"entry not an object", with([](J& j) { j["entries"][0] = "Scan 001.jpg"; }), "entries.0"},
        {"entry without file", with([](J& j) { j["entries"][0].erase("file"); }), "entries.0.file"},
        {"kind outside the five", with([](J& j) { j["entries"][0]["kind"] = "gif"; }), "entries.0.kind"},
        {"kind in capitals", with([](J& j) { j["entries"][0]["kind"] = "JPEG"; }), "entries.0.kind"},
        {"entry without newDate", with([](J& j) { j["entries"][0].erase("newDate"); }), "entries.0.newDate"},
        {"entry without saved", with([](J& j) { j["entries"][0].erase("saved"); }), "entries.0.saved"},
        {"snapshot without values", with([](J& j) { j["entries"][0]["saved"].erase("values"); }),
         "entries.0.saved.values"},
        {"snapshot without xmp", with([](J& j) { j["entries"][0]["saved"].erase("xmp"); }), "entries.0.saved.xmp"},
        {"value not a list", with([](J& j) { j["entries"][0]["saved"]["values"]["tiffDateTime"] = "x"; }),
         "entries.0.saved.values.tiffDateTime"},
        {"list of numbers", with([](J& j) { j["entries"][0]["saved"]["values"]["tiffDateTime"] = {1}; }),
         "entries.0.saved.values.tiffDateTime"},
        {"xmp value a number", with([](J& j) { j["entries"][0]["saved"]["xmp"]["xmp:CreateDate"] = 2; }),
         "entries.0.saved.xmp.xmp:CreateDate"},
        {"snapshot date not a date", with([](J& j) { j["entries"][0]["saved"]["modified"] = "now"; }),
         "entries.0.saved.modified"},
        {"sidecar not Base64", with([](J& j) { j["entries"][0]["saved"]["sidecar"] = "a b"; }),
         "entries.0.saved.sidecar"},
        {"second entry broken", with([](J& j) {
             j["entries"].push_back(j["entries"][0]);
             // The first entry stays good, so the reported path has to name position 1. A reader
             // that stopped after one entry, or counted from the wrong end, would be caught here.
             j["entries"][1]["kind"] = nullptr;
         }),
         "entries.1.kind"},
    };
    testsupport::ScratchFolder scratch;
    for (const Case& c : cases) {
        const auto decoded = UndoLog::decode(c.text);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().code, ReadError::Code::malformed) << c.name;
        // Searching backwards from position 0 can match at the very start or not at all, which
        // makes this a test for a prefix. The rest of the message is left open.
        EXPECT_EQ(decoded.error().message.rfind(c.where, 0), 0u)
            << c.name << ": " << decoded.error();
        // Read from a file piece by piece, the log is refused with the same reason.
        testsupport::writeText(scratch / "log.json", c.text);
        const auto opened = UndoLogFile::open(scratch / "log.json");
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), decoded.error()) << c.name;
        // The summary does not contain the entries, yet a fault deep inside one is still reported.
        // Reading a summary therefore has to check the whole log and may not stop once it has the
        // members it returns.
        const auto summary = UndoLogFile::readSummary(scratch / "log.json");
        ASSERT_FALSE(summary) << c.name;
        EXPECT_EQ(summary.error(), decoded.error()) << c.name;
    }
}

// A log cut short, as a crash or a full disk leaves it, and one whose entries
// were damaged, are refused whole from their file: the history never lists
// them and a restore never starts on them.
TEST(UndoLogFile, TruncatedOrDamagedLogsAreRefusedWithTheirReason)
{
    testsupport::ScratchFolder scratch;
    UndoLog log = scanLog();
    // With 300 equal entries, nearly all of the text belongs to the list, so a cut in the middle
    // falls among the entries.
    log.entries.resize(300, log.entries[0]);
    const std::string text = log.encoded().value();
    const std::string cut = text.substr(0, text.size() / 2);
    std::string damaged = text;
    // The last kind in the text belongs to the entry at position 299. The replacement has six
    // characters like the original, so the damage moves nothing else in the file.
    damaged.replace(damaged.rfind("\"jpeg\""), 6, "\"gif\" ");
    for (const auto& [name, bytes] : {std::pair{"cut", cut}, std::pair{"damaged", damaged}}) {
        testsupport::writeText(scratch / "log.json", bytes);
        const auto opened = UndoLogFile::open(scratch / "log.json");
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(opened.error().code, ReadError::Code::malformed) << name;
        EXPECT_EQ(opened.error(), UndoLog::decode(bytes).error()) << name;
    }
    // The loop ended with the damaged text, so that is what the file holds now. The path shows
    // that the fault was found after 299 good entries.
    EXPECT_EQ(UndoLogFile::open(scratch / "log.json").error().message.rfind("entries.299.kind", 0), 0u);
}

TEST(UndoLogFile, ReadsTheEntriesOneAtATimeAndSavesThemAgain)
{
    testsupport::ScratchFolder scratch;
    UndoLog log = scanLog();
    // Ten bytes with a zero in front; the explicit length keeps the zero from ending the text.
    log.bookmark = std::string("\0\1bookmark", 10);
    for (int i = 2; i <= 40; ++i) {
        UndoEntry entry = log.entries[0];
        entry.file = "Scan " + std::to_string(i) + ".jpg";
        // Each entry gets a sidecar of another length, from 1,994 bytes for i = 2 to 39,880 for i
        // = 40. Positions in the file are thus unevenly spaced, and an entry read from a wrong
        // place would not match.
        entry.saved.sidecar = std::string(std::size_t(i) * 997, 'x');
        log.entries.push_back(entry);
    }
    ASSERT_TRUE(log.save(scratch / "log.json"));

    auto file = UndoLogFile::open(scratch / "log.json");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->summary(), log.summary());
    EXPECT_EQ(file->size(), 40u);
    EXPECT_EQ(UndoLogFile::readSummary(scratch / "log.json").value(), log.summary());
    // In any order, as a restore reads them (newest first).
    for (std::size_t i = log.entries.size(); i-- > 0;) {
        EXPECT_EQ(file->file(i), log.entries[i].file);
        EXPECT_EQ(file->entry(i).value(), log.entries[i]) << i;
    }
    EXPECT_EQ(UndoLog::read(scratch / "log.json").value(), log);

    // Saved again with a restore date, from the entries in the file: the same
    // bytes as the log itself with that date.
    UndoSummary stamped = log.summary();
    stamped.restored = at("2024-05-01T12:00:00Z");
    // With the opened file moved away, nothing is left at its old path. The save that follows
    // writes to that very path, so it cannot be taking the entries from there.
    fs::rename(scratch / "log.json", scratch / "old.json");
    ASSERT_TRUE(file->save(scratch / "log.json", stamped));
    log.restored = stamped.restored;
    EXPECT_EQ(testsupport::readText(scratch / "log.json"), log.encoded().value());
}

TEST(UndoLogFile, SizeLimitsArePassedIn)
{
    testsupport::ScratchFolder scratch;
    const std::string text(kScanLogText);
    testsupport::writeText(scratch / "log.json", text);
    // The limit is inclusive: a text of exactly this many bytes is accepted, and a limit one byte
    // lower refuses it.
    const UndoLogLimits exact{text.size()};
    const UndoLogLimits smaller{text.size() - 1};
    EXPECT_TRUE(UndoLog::decode(text, exact));
    EXPECT_TRUE(UndoLogFile::open(scratch / "log.json", exact));
    EXPECT_EQ(UndoLog::decode(text, smaller).error(), ReadError::tooLarge(UndoLog::tooLargeReason(smaller)));
    EXPECT_EQ(UndoLog::read(scratch / "log.json", smaller).error(),
              ReadError::tooLarge(UndoLog::tooLargeReason(smaller)));
    EXPECT_EQ(UndoLogFile::readSummary(scratch / "log.json", smaller).error().code, ReadError::Code::tooLarge);
    // 3 shifted by 20 bits is 3,145,728 bytes and is told as 3 MB, so the message counts in units
    // of 1,048,576.
    EXPECT_EQ(UndoLog::tooLargeReason(UndoLogLimits{std::uint64_t(3) << 20}), "the log is larger than 3 MB");
}

// A log file read from disk says what kind of failure kept it from being read.
TEST(UndoLogFile, ReadErrorsSayTheirKind)
{
    testsupport::ScratchFolder scratch;
    testsupport::writeText(scratch / "good.json", kScanLogText);
    // The first 40 bytes end right after the line of the first member, so this file starts well
    // and then simply stops.
    testsupport::writeText(scratch / "broken.json", std::string_view(kScanLogText).substr(0, 40));
    std::filesystem::create_directory(scratch / "folder.json");
    testsupport::writeText(scratch / "huge.json", "{");
    // Growing the file sets its length without writing the contents, which keeps the test quick.
    // It is one byte over the default limit.
    std::filesystem::resize_file(scratch / "huge.json", SizeLimits::maxUndoLogBytes + 1);

    EXPECT_EQ(UndoLog::read(scratch / "good.json").value(), UndoLog::decode(kScanLogText).value());
    using Code = ReadError::Code;
    const struct {
        const char* name;
        Code code;
    } cases[] = {
        {"missing.json", Code::notFound},
        {"folder.json", Code::notAFile},
        {"broken.json", Code::malformed},
        {"huge.json", Code::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = UndoLog::read(scratch / c.name);
        ASSERT_FALSE(log);
        EXPECT_EQ(log.error().code, c.code) << log.error();
        EXPECT_FALSE(log.error().message.empty());
    }
    // Without an argument the reason is worded for the default limits, the same ones that this
    // read used.
    EXPECT_EQ(UndoLog::read(scratch / "huge.json").error().message, UndoLog::tooLargeReason());
}

TEST(UndoLogFile, SavesALargeLogPieceByPiece)
{
    // 2,000 photos: the text goes out in pieces of about 64 KB, which join
    // into exactly the text of the whole log.
    UndoLog log = scanLog();
    // Adds 1,999 entries to the one that is there, for 2,000 in all.
    for (int i = 1; i < 2000; ++i) {
        UndoEntry entry = log.entries[0];
        entry.file = "Scan " + std::to_string(i) + ".jpg";
        log.entries.push_back(std::move(entry));
    }
    const std::string whole = log.encoded().value();
    std::string joined;
    std::size_t pieces = 0, largest = 0;
    // The writer's return value steers the encoder: true asks for the next piece, false stops it.
    ASSERT_TRUE(log.encode([&](std::string_view piece) {
        joined.append(piece);
        ++pieces;
        largest = std::max(largest, piece.size());
        return true;
    }));
    EXPECT_EQ(joined, whole);
    EXPECT_GT(pieces, 10u);
    // The bound lies above 64 KB because a piece may run somewhat over its nominal size; it still
    // excludes handing out the whole log at once.
    EXPECT_LT(largest, std::size_t(80) << 10);

    // A writer that refuses a piece ends the encoding there.
    std::size_t offered = 0;
    // The calls return true, true, false. A count of exactly 3 afterwards proves that nothing more
    // was offered once a piece had been refused.
    EXPECT_FALSE(log.encode([&](std::string_view) { return ++offered < 3; }));
    EXPECT_EQ(offered, 3u);

    // Saved, read back; a bookmark given in place of the log's own.
    testsupport::ScratchFolder scratch;
    const std::filesystem::path file = scratch / "log.json";
    ASSERT_TRUE(log.save(file));
    EXPECT_EQ(testsupport::readText(file), whole);
    const std::optional<std::string> bookmark = std::string("\x00\x01\x02", 3);
    // The bookmark is used for this save and the log object keeps none, which is why the expected
    // text comes from a copy that has it set.
    ASSERT_TRUE(log.save(file, &bookmark));
    UndoLog withBookmark = log;
    withBookmark.bookmark = bookmark;
    EXPECT_EQ(testsupport::readText(file), withBookmark.encoded().value());

    // A log that cannot be encoded, even far into its entries, leaves the
    // saved file as it was and no temporary file beside it.
    UndoLog bad = log;
    // By this entry several pieces have already been handed out, so the failure comes in the
    // middle of writing and not before it.
    bad.entries[1500].file = "Scan \xE9t\xE9.jpg";
    const auto failed = bad.save(file);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(testsupport::readText(file), withBookmark.encoded().value());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path())) ++files;
    EXPECT_EQ(files, 1u);
    // A folder that is not there: the file system's message.
    const auto missing = log.save(scratch / "missing" / "log.json");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

TEST(UndoLogFile, ALogGrownEntryByEntrySavesTheSameBytes)
{
    // A batch adds entries group by group, takes some out again (their
    // originals stayed as they were) and saves after each change: every
    // save is the text that a log built at once would give.
    UndoLog grown = scanLog();
    // Copied before the list is cleared, since it is the pattern for the entries added below.
    const UndoEntry first = grown.entries[0];
    grown.entries.clear();
    grown.bookmark = rawLog().bookmark;
    testsupport::ScratchFolder scratch;
    const fs::path file = scratch / "log.json";
    // Compares two routes to one text: the log being grown saves with the entry texts it has kept,
    // and its copy has to encode the entries anew. A kept text that is stale, missing or out of
    // order makes the bytes differ.
    const auto savesAsAWhole = [&](const std::string& step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(grown.save(file));
        const UndoLog copy = grown; // a copy keeps no texts
        EXPECT_EQ(grown, copy);
        EXPECT_EQ(testsupport::readText(file), copy.encoded().value());
        EXPECT_EQ(grown.encoded().value(), copy.encoded().value());
    };
    for (int i = 0; i < 5; ++i) {
        UndoEntry entry = first;
        entry.file = "Scan " + std::to_string(i) + ".jpg";
        EXPECT_EQ(grown.appendEncoded(entry), encodedSize(entry));
    }
    savesAsAWhole("five added");
    grown.eraseEntry(0);
    // Positions move up after the first removal. The list then holds Scan 1 to Scan 4, so position
    // 2 is Scan 3, and Scan 1, 2 and 4 remain.
    grown.eraseEntry(2);
    savesAsAWhole("the first and a middle one taken out");
    UndoEntry raw = rawLog().entries[0];
    EXPECT_EQ(grown.appendEncoded(raw), encodedSize(raw));
    savesAsAWhole("one more");
    // An entry without a JSON form is not added.
    UndoEntry bad = first;
    bad.file = "Scan \xE9t\xE9.jpg";
    // The largest size stands for failure, so a caller adding up sizes has to test for it first.
    // The list stays at the three scans and the RAW entry.
    EXPECT_EQ(grown.appendEncoded(bad), SIZE_MAX);
    EXPECT_EQ(grown.entries.size(), 4u);
    // Entries changed directly, once the texts are let go, are saved as
    // they now are.
    grown.entryTexts = {};
    grown.entries[0].file = "Renamed.jpg";
    savesAsAWhole("changed directly");
    EXPECT_NE(testsupport::readText(file).find("Renamed.jpg"), std::string::npos);
    while (!grown.entries.empty()) grown.eraseEntry(0);
    savesAsAWhole("all taken out");
}

TEST(UndoLogIdentity, NewLogsAndRandomIds)
{
    const auto before = std::chrono::system_clock::now();
    const UndoLog log = UndoLog::make("Box 3", "/Volumes/Scans/Box 3", "Europe/Berlin");
    // The clock counts from the Unix epoch and an Instant may not, hence the conversion. The log
    // was made just after the reading; five seconds allow for a slow machine.
    const double now = instantFromUnix(std::chrono::duration<double>(before.time_since_epoch()).count());
    EXPECT_NEAR(log.created, now, 5.0);
    EXPECT_EQ(log.folderName, "Box 3");
    EXPECT_EQ(log.folderPath, "/Volumes/Scans/Box 3");
    EXPECT_EQ(log.zone, "Europe/Berlin");
    EXPECT_FALSE(log.bookmark);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_FALSE(log.restored);

    std::set<std::string> texts;
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::random();
        const std::string text = id.text();
        ASSERT_EQ(text.size(), 36u);
        // With hyphens after 8, 12 and 16 digits, position 14 is the first digit of the third
        // group and position 19 the first of the fourth.
        EXPECT_EQ(text[14], '4') << text;                                        // version 4
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;  // RFC 4122 variant
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), id);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 1000u);
    // Equal arguments still give different ids, so two logs of one folder can be told apart.
    EXPECT_NE(UndoLog::make("a", "/a", "UTC").id, UndoLog::make("a", "/a", "UTC").id);
}

} // namespace
} // namespace qm
