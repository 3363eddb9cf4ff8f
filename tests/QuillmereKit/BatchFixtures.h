#pragma once
// Fixtures of the batch-writer and restorer tests: sample photos of every kind
// in a scratch folder, the planned changes and options of a batch, ExifTool's
// reading of files, and running the qmkit tool.

#include "ImageSourceFixtures.h"

#include "QuillmereKit/BatchWriter.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Samples.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qm::batchfixtures {

namespace fs = std::filesystem;
using sourcefixtures::ScratchFolder;

inline const ZoneId kBerlin = "Europe/Berlin";

inline Instant wallClock(std::string_view text, const ZoneId& zone = kBerlin)
{
    auto instant = ExifDate::parse(text, zone);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(0);
}

// The scan date that the samples carry, and the date a batch writes.
inline const std::string kScanDateText = "2021:03:01 09:15:00";
inline const std::string kNewDateText = "1987:06:14 10:00:00";

// A sample print of the kind (a RAW kind is a PNG under a RAW name, which the
// writer never opens) with the sample properties, any extra properties, and
// the scan date as its modification date.
inline fs::path makeSample(const fs::path& url, PhotoKind kind, const Samples::Properties& extra = {}, int seed = 7)
{
    std::error_code ignored;
    fs::create_directories(url.parent_path(), ignored);
    const auto image = Samples::oldPhoto(seed, Samples::Tone::eighties, 64, 48);
    EXPECT_TRUE(image);
    auto written = Samples::write(*image, url, kind, wallClock(kScanDateText), kBerlin, extra);
    EXPECT_TRUE(written) << url << ": " << (written ? "" : Samples::describe(written.error()));
    return url;
}

inline Photo photoAt(const fs::path& url, PhotoKind kind, std::optional<std::string> problem = std::nullopt)
{
    Photo photo;
    photo.url = url;
    photo.kind = kind;
    photo.problem = std::move(problem);
    return photo;
}

// The change of an approximate date ("Summer 1992") or an exact one.
inline Planned plannedAt(Instant date, bool approximate = false)
{
    if (!approximate) return Planned{date, std::nullopt, std::nullopt, "Exact"};
    return Planned{date, "Approximate date: Summer 1992", "Summer 1992", "Approximate: Summer 1992"};
}

inline WriteOptions inPlace(bool setFileDates = true, bool writeOffset = true)
{
    return WriteOptions{Destination::inPlace(), setFileDates, writeOffset, kBerlin};
}

inline WriteOptions intoCopies(const fs::path& folder)
{
    return WriteOptions{Destination::copies(folder), true, true, kBerlin};
}

inline std::string contents(const fs::path& url) { return FileOps::readFile(url).value_or("(unreadable)"); }

// Every name in a folder, hidden ones included.
inline std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

inline bool hasTemporarySibling(const fs::path& folder)
{
    for (const std::string& name : namesIn(folder))
        if (name.rfind(".quillmere-", 0) == 0) return true;
    return false;
}

inline std::optional<Instant> modified(const fs::path& url)
{
    auto times = FileOps::times(url);
    return times ? times->modified : std::nullopt;
}

// The properties of a photo's own XMP packet (as embedded, without the
// equivalents of its EXIF, TIFF and IPTC values): every top-level path with
// its value as text, a language alternative as "language: text" lines, an
// array as its items in brackets. Empty when there is no packet.
inline std::map<std::string, std::string> packetProperties(const std::optional<std::string>& packet)
{
    std::map<std::string, std::string> properties;
    if (!packet) return properties;
    const auto xmp = XmpMetadata::fromBytes(*packet);
    EXPECT_TRUE(xmp) << *packet;
    if (!xmp) return properties;
    for (const std::string& path : xmp->paths()) {
        std::string text;
        if (const auto languages = xmp->languageTexts(path)) {
            for (const auto& [language, value] : *languages) text += language + ": " + value + "\n";
        } else if (const auto value = xmp->value(path)) {
            if (const auto* one = std::get_if<std::string>(&*value))
                text = *one;
            else
                for (const std::string& item : std::get<std::vector<std::string>>(*value)) text += "[" + item + "]";
        } else {
            text = "(structure)";
        }
        properties[path] = std::move(text);
    }
    return properties;
}

// --- Processes ---------------------------------------------------------------

inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs a shell command and collects its standard output.
inline ToolRun run(const std::string& command)
{
    ToolRun result;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

inline ToolRun qmkit(const std::vector<std::string>& arguments)
{
    std::string command = shellQuoted(QMKIT_PATH);
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    return run(command + " 2>/dev/null");
}

// --- ExifTool ----------------------------------------------------------------

inline bool exifToolInstalled() { return run("exiftool -ver > /dev/null 2>&1").status == 0; }

// ExifTool's reading of the dates, captions and keywords of the files, one
// object per file in order, with every tag from every group (-a -G1) and the
// file's modification date; the file's name is left out.
inline nlohmann::json exifToolView(const std::vector<fs::path>& files)
{
    std::string command = "exiftool -j -a -G1 -DateTimeOriginal -CreateDate -ModifyDate -Caption-Abstract "
                          "-ImageDescription -Keywords -Subject -Description -DateCreated -OffsetTime* "
                          "-FileModifyDate";
    for (const fs::path& file : files) command += " " + shellQuoted(file.string());
    auto json = nlohmann::json::parse(run(command + " 2>/dev/null").output, nullptr, false);
    if (!json.is_array()) return nlohmann::json::array();
    for (auto& object : json) object.erase("SourceFile");
    return json;
}

// A report's failures as it shows them: each name with its English reason.
using Shown = std::vector<std::pair<std::string, std::string>>;
inline Shown shown(const std::vector<Failure>& failures)
{
    Shown result;
    for (const Failure& failure : failures) result.emplace_back(failure.name, failure.reason());
    return result;
}

} // namespace qm::batchfixtures
