// qmkit write DIR (--to copies:FOLDER | --to inplace) [--zone ZONE] [--step SECONDS]
//                [--no-file-dates] [--no-offset] [--log FILE] WAY
// WAY: --exact "yyyy-MM-dd HH:mm:ss" | --range "START" "END" | --shift "+1y 2d 3h 4m 5s"
//      | --from-name [--no-folder] | --approximate TEXT
//
// Reads DIR as the application does, plans new dates for every photo that can
// be read, writes the batch and prints its report as one JSON object:
//   {"written": [paths], "failures": [{"name", "reason"}], "cancelled": false,
//    "destination": "inPlace" | {"copies": path}}
// Photos that the plan skips are named on stderr. For an in-place batch that
// changed at least one photo, --log FILE receives the undo log's JSON: saved
// before the first original changes and kept current after every photo
// (written aside, flushed and renamed into place), so that a batch that is
// killed part-way still leaves the log of what it changed. FILE must be new
// or an undo log already (which is replaced), and its folder must take new
// files; otherwise nothing is written.
// Dates in the arguments are wall-clock times in ZONE (default: the system's
// zone). Exit status: 0 when every planned photo was written, 1 when some
// were not (or the log could not be saved), 2 for bad arguments.

#include "Commands.h"

#include "QuillmereKit/BatchWriter.h"
#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Planner.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Samples.h"
#include "QuillmereKit/UndoLog.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <expected>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* usage =
    "usage: qmkit write DIR (--to copies:FOLDER | --to inplace) [--zone ZONE] [--step SECONDS]\n"
    "                   [--no-file-dates] [--no-offset] [--log FILE] WAY\n"
    "  WAY: --exact \"yyyy-MM-dd HH:mm:ss\" | --range \"START\" \"END\" | --shift \"+1y 2d 3h 4m 5s\"\n"
    "       | --from-name [--no-folder] | --approximate TEXT\n";

// Why the undo log cannot go to `file`, or nothing when it can: the file must
// be missing or an undo log already (a photo, or anything else, is never
// overwritten), and its folder must take a new file.
std::optional<std::string> unfitLogFile(const fs::path& file)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) return "\"" + file.string() + "\" is not a file";
        const auto bytes = qm::FileOps::readFile(file);
        if (!bytes || !qm::UndoLog::decode(*bytes))
            return "\"" + file.string() + "\" exists and is not an undo log, so it is left alone";
    }
    // A file that is made and removed again tells whether the folder takes
    // new files (permissions, a read-only disk, a missing folder).
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const fs::path probe = folder / ("." + file.filename().string() + ".probe-" + qm::Uuid::random().text());
    if (auto made = qm::FileOps::writeIfAbsent(probe, "", qm::FileOps::Flush::none); !made)
        return "the undo log cannot be saved to \"" + file.string() + "\": " + made.error().message();
    (void)qm::FileOps::remove(probe);
    return std::nullopt;
}

int bad(const std::string& message)
{
    std::fprintf(stderr, "qmkit write: %s\n%s", message.c_str(), usage);
    return 2;
}

// "+1y 2d 3h 4m 5s": an optional sign, then one or more amounts, each a whole
// number directly followed by its unit (y, d, h, m, s), each unit at most
// once, separated by spaces.
std::optional<qm::DateOffset> parseShift(std::string_view text)
{
    qm::DateOffset offset;
    std::size_t at = 0;
    auto skipSpaces = [&] {
        while (at < text.size() && text[at] == ' ') ++at;
    };
    skipSpaces();
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        offset.earlier = text[at] == '-';
        ++at;
    }
    bool seen[5] = {};
    bool any = false;
    while (true) {
        skipSpaces();
        if (at == text.size()) break;
        std::int64_t amount = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), amount);
        if (error != std::errc() || end == text.data() + at || amount < 0) return std::nullopt;
        at = static_cast<std::size_t>(end - text.data());
        if (at == text.size()) return std::nullopt;
        const std::string_view units = "ydhms";
        const std::size_t unit = units.find(text[at]);
        if (unit == std::string_view::npos || seen[unit]) return std::nullopt;
        seen[unit] = true;
        any = true;
        ++at;
        if (at < text.size() && text[at] != ' ') return std::nullopt;
        switch (unit) {
        case 0: offset.years = amount; break;
        case 1: offset.days = amount; break;
        case 2: offset.hours = amount; break;
        case 3: offset.minutes = amount; break;
        case 4: offset.seconds = amount; break;
        }
    }
    if (!any) return std::nullopt;
    return offset;
}

std::optional<double> parseSeconds(const std::string& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

nlohmann::json reportJson(const qm::BatchReport& report)
{
    nlohmann::json written = nlohmann::json::array();
    for (const fs::path& url : report.written) written.push_back(url.string());
    nlohmann::json failures = nlohmann::json::array();
    for (const qm::Failure& failure : report.failures)
        failures.push_back({{"name", failure.name}, {"reason", failure.reason()}});
    nlohmann::json destination = "inPlace";
    if (const auto copies = report.destination.copiesFolder())
        destination = nlohmann::json{{"copies", copies->string()}};
    return {{"written", written}, {"failures", failures}, {"cancelled", report.cancelled},
            {"destination", destination}};
}

} // namespace

namespace qmkit {

void keepPhotoBuffers()
{
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

int cmd_write(const Arguments& args)
{
    std::optional<std::string> folder;
    std::optional<qm::Destination> destination;
    std::optional<std::string> zoneArgument;
    double step = qm::Planner::defaultStep;
    bool setFileDates = true;
    bool writeOffset = true;
    std::optional<std::string> logFile;
    // The way and its texts, read once the zone is known.
    std::optional<std::string> way;
    std::vector<std::string> wayTexts;
    bool useFolder = true;

    auto setWay = [&](const std::string& name) -> bool {
        if (way) return false;
        way = name;
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        const std::size_t left = args.size() - i - 1;
        if (argument == "--to") {
            if (left < 1) return bad("--to needs copies:FOLDER or inplace");
            const std::string& to = args[++i];
            if (to == "inplace") {
                destination = qm::Destination::inPlace();
            } else if (to.starts_with("copies:") && to.size() > 7) {
                destination = qm::Destination::copies(fs::path(to.substr(7)));
            } else {
                return bad("--to needs copies:FOLDER or inplace, not \"" + to + "\"");
            }
        } else if (argument == "--zone") {
            if (left < 1) return bad("--zone needs a time zone");
            zoneArgument = args[++i];
        } else if (argument == "--step") {
            if (left < 1) return bad("--step needs a number of seconds");
            const auto seconds = parseSeconds(args[++i]);
            if (!seconds || *seconds < 0) return bad("--step needs a number of seconds of 0 or more");
            step = *seconds;
        } else if (argument == "--no-file-dates") {
            setFileDates = false;
        } else if (argument == "--no-offset") {
            writeOffset = false;
        } else if (argument == "--log") {
            if (left < 1) return bad("--log needs a file");
            logFile = args[++i];
        } else if (argument == "--exact" || argument == "--shift" || argument == "--approximate") {
            if (!setWay(argument)) return bad("give only one way of setting dates");
            if (left < 1) return bad(argument + " needs a value");
            wayTexts = {args[++i]};
        } else if (argument == "--range") {
            if (!setWay(argument)) return bad("give only one way of setting dates");
            if (left < 2) return bad("--range needs a start and an end date");
            wayTexts = {args[i + 1], args[i + 2]};
            i += 2;
        } else if (argument == "--from-name") {
            if (!setWay(argument)) return bad("give only one way of setting dates");
        } else if (argument == "--no-folder") {
            useFolder = false;
        } else if (!folder && !argument.starts_with("--")) {
            folder = argument;
        } else {
            return bad("unexpected argument \"" + argument + "\"");
        }
    }
    if (!folder) return bad("no folder given");
    if (!destination) return bad("--to is required");
    if (!way) return bad("no way of setting dates given");
    if (!useFolder && *way != "--from-name") return bad("--no-folder goes only with --from-name");
    if (logFile && !destination->isInPlace()) return bad("--log goes only with --to inplace");
    if (zoneArgument && !qm::Calendar::isKnownZone(*zoneArgument))
        return bad("unknown time zone \"" + *zoneArgument + "\"");
    const qm::ZoneId zone = zoneArgument ? *zoneArgument : qm::Calendar::systemZone();

    auto wallClock = [&](const std::string& text) {
        return qm::makeDateFormatter(qm::ExifDate::displayPattern, zone).parse(text);
    };
    std::optional<qm::FixMode> mode;
    if (*way == "--exact") {
        const auto date = wallClock(wayTexts[0]);
        if (!date) return bad("--exact needs a date as \"yyyy-MM-dd HH:mm:ss\"");
        mode = qm::FixMode::exact(*date);
    } else if (*way == "--range") {
        const auto start = wallClock(wayTexts[0]);
        const auto end = wallClock(wayTexts[1]);
        if (!start || !end) return bad("--range needs two dates as \"yyyy-MM-dd HH:mm:ss\"");
        mode = qm::FixMode::range(*start, *end);
    } else if (*way == "--shift") {
        const auto offset = parseShift(wayTexts[0]);
        if (!offset) return bad("--shift needs an offset such as \"+1y 2d 3h 4m 5s\" or \"-2h\"");
        mode = qm::FixMode::shift(*offset);
    } else if (*way == "--from-name") {
        mode = qm::FixMode::fromName(useFolder);
    } else {
        auto guess = qm::Planner::approximate(wayTexts[0]);
        if (!guess) return bad("--approximate: \"" + wayTexts[0] + "\" suggests no date");
        mode = qm::FixMode::approximate(std::move(*guess));
    }

    std::error_code error;
    if (!fs::is_directory(*folder, error)) return bad("\"" + *folder + "\" is not a folder");
    const fs::path dir = fs::absolute(*folder, error).lexically_normal();
    if (logFile) {
        if (const auto unfit = unfitLogFile(*logFile)) return bad(*unfit);
    }

    qm::PhotoReader::ScanResult scan = qm::PhotoReader::scan(dir, zone);
    std::vector<qm::Photo> photos;
    for (qm::Photo& photo : scan.photos) {
        if (photo.problem)
            std::fprintf(stderr, "qmkit write: skipped %s: %s\n", photo.name().c_str(), photo.problem->c_str());
        else
            photos.push_back(std::move(photo));
    }
    const std::vector<qm::PlanOutcome> outcomes = qm::Planner::plan(photos, *mode, zone, step);
    std::vector<qm::BatchItem> items;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (auto planned = outcomes[i].planned())
            items.push_back({std::move(photos[i]), std::move(*planned)});
        else
            std::fprintf(stderr, "qmkit write: skipped %s: %s\n", photos[i].name().c_str(),
                         outcomes[i].skipReason().value_or("").c_str());
    }
    // Only the items are needed from here on.
    scan = {};
    photos = {};

    keepPhotoBuffers();
    const qm::WriteOptions options{*destination, setFileDates, writeOffset, zone};
    // The log on disk follows the batch: saved before each original changes.
    bool logWritten = false;
    qm::Writer::LogSink saveLog;
    // A hook for the tests that kill a batch: with QMKIT_READY_FD and
    // QMKIT_READY_AFTER in the environment, once that many photos are in place
    // (the log is about to be saved for the next ones) one byte goes to that
    // descriptor and the batch waits there to be killed, so that the test
    // stops it at a known point instead of watching the folder.
    const char* readyFd = std::getenv("QMKIT_READY_FD");
    const char* readyAfter = std::getenv("QMKIT_READY_AFTER");
    const std::size_t readyAt = readyFd && readyAfter ? std::strtoull(readyAfter, nullptr, 10) : 0;
    std::size_t inPlace = 0;
    if (logFile) {
        saveLog = [&](const qm::UndoLog& log) -> std::expected<void, std::string> {
            // The entries of the previous save are in place once the log grows.
            if (readyAt > 0 && log.entries.size() > inPlace && inPlace >= readyAt) {
                const int fd = std::atoi(readyFd);
                if (::write(fd, "r", 1) == 1) {
                    ::close(fd);
                    for (;;) ::pause();
                }
            }
            // A log without entries names no change (its photos failed).
            if (log.entries.empty()) {
                if (logWritten) (void)qm::FileOps::remove(*logFile);
                logWritten = false;
                return {};
            }
            if (auto saved = log.save(*logFile); !saved) return std::unexpected(saved.error());
            logWritten = true;
            inPlace = log.entries.size();
            return {};
        };
    }
    const qm::BatchReport report = qm::Writer::run(items, options, dir, {}, {}, saveLog);
    std::cout << reportJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';

    int status = report.failures.empty() ? 0 : 1;
    if (logFile) {
        if (!report.undo) {
            // A log saved for a photo that then failed names no change.
            if (logWritten) (void)qm::FileOps::remove(*logFile);
            std::fputs("qmkit write: no photo was changed, so no undo log was written\n", stderr);
        } else {
            if (auto saved = report.undo->save(*logFile); !saved) {
                std::fprintf(stderr, "qmkit write: the undo log could not be saved to %s: %s\n", logFile->c_str(),
                             saved.error().c_str());
                return 1;
            }
        }
    }
    return status;
}

} // namespace qmkit
