// qmkit write DIR (--to copies:FOLDER | --to inplace) [--zone ZONE] [--step SECONDS]
//                [--no-file-dates] [--no-offset] [--log FILE] WAY
// WAY: --exact "yyyy-MM-dd HH:mm:ss" | --range "START" "END" | --shift "+1y 2d 3h 4m 5s"
//      | --from-name [--no-folder] | --approximate TEXT
//
// Reads DIR as the application does, plans new dates for every photo that can
// be read, writes the batch and prints its report as one JSON object:
//   {"cancelled": false, "destination": "inPlace" | {"copies": path},
//    "failures": [{"name", "reason"}], "written": [paths]}
// Photos that cannot be read, then photos that the plan skips, are named on
// stderr.
// Where the way plans each photo from the photos before it alone (all but
// --range, whose dates depend on how many photos there are), writing starts
// while the rest of the folder is still being read: photos go from the reader
// to the batch in file order through a short queue, so the written files, the
// undo log and the report are those of reading everything first. For an in-place batch that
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
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/UndoLog.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <expected>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The planned photos that wait for the batch while the folder is read.
constexpr std::size_t kQueuedPhotos = 64;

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

// The planned photos on their way from the folder's reader to the batch, in
// file order: the reader waits while `capacity` of them wait already, so the
// photos read ahead of the batch stay few.
class ItemQueue {
public:
    explicit ItemQueue(std::size_t capacity) : capacity_(capacity) {}

    void push(qm::BatchItem item)
    {
        std::unique_lock held(lock_);
        room_.wait(held, [&] { return items_.size() < capacity_ || abandoned_; });
        if (abandoned_) return;
        items_.push_back(std::move(item));
        ready_.notify_one();
    }

    // The batch takes no more photos (it ended before its first, or
    // failed): the ones still coming are dropped instead of waited for.
    void abandon()
    {
        std::lock_guard held(lock_);
        abandoned_ = true;
        items_.clear();
        room_.notify_one();
    }

    // No more photos come.
    void close()
    {
        std::lock_guard held(lock_);
        closed_ = true;
        ready_.notify_one();
    }

    // The next photo, waited for; nothing once the queue is closed and empty.
    std::optional<qm::BatchItem> pop()
    {
        std::unique_lock held(lock_);
        ready_.wait(held, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return std::nullopt;
        qm::BatchItem item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }

private:
    const std::size_t capacity_;
    std::mutex lock_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::deque<qm::BatchItem> items_;
    bool closed_ = false;
    bool abandoned_ = false;
};

// In place, two RAW photos of one name (IMG_1.CR2 beside IMG_1.dng) share one
// sidecar: once the first is written, the second would be read with the new
// sidecar. Such a folder is read whole before the batch starts.
bool hasSharedSidecars(const fs::path& dir)
{
    auto listing = qm::FileOps::listVisible(dir);
    if (!listing) return false;
    std::set<fs::path> sidecars;
    for (const qm::FileOps::DirectoryEntry& entry : *listing) {
        if (entry.isRegularFile != true || qm::photoKindFromURL(entry.url) != qm::PhotoKind::raw) continue;
        if (!sidecars.insert(qm::Sidecar::url(entry.url)).second) return true;
    }
    return false;
}

void printSkipped(const std::string& name, const std::string& reason)
{
    std::fprintf(stderr, "qmkit write: skipped %s: %s\n", name.c_str(), reason.c_str());
}

// The value's JSON text as the report's dump(2) writes it `depth` levels
// down: a line break never stands inside a JSON string, so every one starts
// a line that goes two spaces deeper per level.
std::string jsonText(const nlohmann::json& value, int depth)
{
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string indent(std::size_t(2 * depth), ' ');
    std::string indented;
    indented.reserve(text.size());
    for (const char c : text) {
        indented += c;
        if (c == '\n') indented += indent;
    }
    return indented;
}

// One array of the report, each entry made and kept as its text when it
// comes, never the whole report as one JSON value.
class ReportArray {
public:
    void add(const nlohmann::json& entry)
    {
        text_ += text_.empty() ? "    " : ",\n    ";
        text_ += jsonText(entry, 2);
    }

    // `"key": [...]` as a member of the report's object.
    void print(std::ostream& out, const char* key) const
    {
        out << "  " << nlohmann::json(key).dump() << ": ";
        if (text_.empty())
            out << "[]";
        else
            out << "[\n" << text_ << "\n  ]";
    }

private:
    std::string text_;
};

// What the command line asks for, once its arguments are read.
struct WriteCommand {
    fs::path dir;
    qm::Destination destination = qm::Destination::inPlace();
    qm::ZoneId zone;
    double step = qm::Planner::defaultStep;
    bool setFileDates = true;
    bool writeOffset = true;
    std::optional<std::string> logFile;
    qm::FixMode mode = qm::FixMode::fromName(true);
};

// The way of setting dates named by `way` with its texts, dates read as
// wall-clock times in `zone`; or the message that says what is wrong.
std::expected<qm::FixMode, std::string> wayFromArguments(const std::string& way,
                                                         const std::vector<std::string>& texts,
                                                         bool useFolder, const qm::ZoneId& zone)
{
    auto wallClock = [&](const std::string& text) {
        return qm::makeDateFormatter(qm::ExifDate::displayPattern, zone).parse(text);
    };
    if (way == "--exact") {
        const auto date = wallClock(texts[0]);
        if (!date) return std::unexpected("--exact needs a date as \"yyyy-MM-dd HH:mm:ss\"");
        return qm::FixMode::exact(*date);
    }
    if (way == "--range") {
        const auto start = wallClock(texts[0]);
        const auto end = wallClock(texts[1]);
        if (!start || !end) return std::unexpected("--range needs two dates as \"yyyy-MM-dd HH:mm:ss\"");
        return qm::FixMode::range(*start, *end);
    }
    if (way == "--shift") {
        const auto offset = parseShift(texts[0]);
        if (!offset) return std::unexpected("--shift needs an offset such as \"+1y 2d 3h 4m 5s\" or \"-2h\"");
        return qm::FixMode::shift(*offset);
    }
    if (way == "--from-name") return qm::FixMode::fromName(useFolder);
    auto guess = qm::Planner::approximate(texts[0]);
    if (!guess) return std::unexpected("--approximate: \"" + texts[0] + "\" suggests no date");
    return qm::FixMode::approximate(std::move(*guess));
}

// The command read from its arguments, or the message that says what is
// wrong with them.
std::expected<WriteCommand, std::string> readArguments(const qmkit::Arguments& args)
{
    WriteCommand command;
    std::optional<std::string> folder;
    std::optional<qm::Destination> destination;
    std::optional<std::string> zoneArgument;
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
            if (left < 1) return std::unexpected("--to needs copies:FOLDER or inplace");
            const std::string& to = args[++i];
            if (to == "inplace") {
                destination = qm::Destination::inPlace();
            } else if (to.starts_with("copies:") && to.size() > 7) {
                destination = qm::Destination::copies(fs::path(to.substr(7)));
            } else {
                return std::unexpected("--to needs copies:FOLDER or inplace, not \"" + to + "\"");
            }
        } else if (argument == "--zone") {
            if (left < 1) return std::unexpected("--zone needs a time zone");
            zoneArgument = args[++i];
        } else if (argument == "--step") {
            if (left < 1) return std::unexpected("--step needs a number of seconds");
            const auto seconds = parseSeconds(args[++i]);
            if (!seconds || *seconds < 0) return std::unexpected("--step needs a number of seconds of 0 or more");
            command.step = *seconds;
        } else if (argument == "--no-file-dates") {
            command.setFileDates = false;
        } else if (argument == "--no-offset") {
            command.writeOffset = false;
        } else if (argument == "--log") {
            if (left < 1) return std::unexpected("--log needs a file");
            command.logFile = args[++i];
        } else if (argument == "--exact" || argument == "--shift" || argument == "--approximate") {
            if (!setWay(argument)) return std::unexpected("give only one way of setting dates");
            if (left < 1) return std::unexpected(argument + " needs a value");
            wayTexts = {args[++i]};
        } else if (argument == "--range") {
            if (!setWay(argument)) return std::unexpected("give only one way of setting dates");
            if (left < 2) return std::unexpected("--range needs a start and an end date");
            wayTexts = {args[i + 1], args[i + 2]};
            i += 2;
        } else if (argument == "--from-name") {
            if (!setWay(argument)) return std::unexpected("give only one way of setting dates");
        } else if (argument == "--no-folder") {
            useFolder = false;
        } else if (!folder && !argument.starts_with("--")) {
            folder = argument;
        } else {
            return std::unexpected("unexpected argument \"" + argument + "\"");
        }
    }
    if (!folder) return std::unexpected("no folder given");
    if (!destination) return std::unexpected("--to is required");
    if (!way) return std::unexpected("no way of setting dates given");
    if (!useFolder && *way != "--from-name") return std::unexpected("--no-folder goes only with --from-name");
    if (command.logFile && !destination->isInPlace()) return std::unexpected("--log goes only with --to inplace");
    if (zoneArgument && !qm::Calendar::isKnownZone(*zoneArgument))
        return std::unexpected("unknown time zone \"" + *zoneArgument + "\"");
    command.destination = *destination;
    command.zone = zoneArgument ? *zoneArgument : qm::Calendar::systemZone();

    auto mode = wayFromArguments(*way, wayTexts, useFolder, command.zone);
    if (!mode) return std::unexpected(mode.error());
    command.mode = std::move(*mode);

    std::error_code error;
    if (!fs::is_directory(*folder, error)) return std::unexpected("\"" + *folder + "\" is not a folder");
    command.dir = fs::absolute(*folder, error).lexically_normal();
    if (command.logFile) {
        if (const auto unfit = unfitLogFile(*command.logFile)) return std::unexpected(*unfit);
    }
    return command;
}

// The photos of the folder on their way to the batch, planned, in file
// order: either handed over while the folder is read (each planned as it
// comes, for the ways that plan a photo from the photos before it alone) or
// all planned after reading the folder whole. Photos that cannot be read,
// then photos the plan skips, are named on stderr.
class PlannedPhotos {
public:
    explicit PlannedPhotos(const WriteCommand& command)
        : command_(command),
          planner_(qm::Planner::OneByOne::make(command.mode, command.zone, command.step))
    {
        streams_ = planner_ && !(command.destination.isInPlace() && hasSharedSidecars(command.dir));
        if (streams_)
            reader_ = std::jthread([this] { readWhileWriting(); });
        else
            readWhole();
    }

    // However the batch ends, the reader is not left waiting for it.
    ~PlannedPhotos() { finish(); }

    PlannedPhotos(const PlannedPhotos&) = delete;
    PlannedPhotos& operator=(const PlannedPhotos&) = delete;

    // The next photo for the batch, waited for; nothing after the last.
    std::optional<qm::BatchItem> next()
    {
        if (streams_) return queue_.pop();
        if (nextItem_ == items_.size()) return std::nullopt;
        return std::move(items_[nextItem_++]);
    }

    // The batch takes no more photos: the reader stops.
    void finish()
    {
        queue_.abandon();
        if (reader_.joinable()) reader_.join();
        items_ = {};
    }

    // What stopped the reader, once it has stopped.
    void rethrowReadFailure()
    {
        if (readFailure_) std::rethrow_exception(std::exchange(readFailure_, nullptr));
    }

private:
    void readWhileWriting()
    {
        try {
            // Photos the plan skips are named after the unreadable ones, as
            // when the folder is read first.
            std::vector<std::pair<std::string, std::string>> skips;
            qm::PhotoReader::scanEach(command_.dir, command_.zone, [&](qm::Photo photo) {
                if (photo.problem) return printSkipped(photo.name(), *photo.problem);
                qm::PlanOutcome outcome = planner_->next(photo);
                if (auto planned = outcome.planned())
                    queue_.push({std::move(photo), std::move(*planned)});
                else
                    skips.emplace_back(photo.name(), outcome.skipReason().value_or(""));
            });
            for (const auto& [name, reason] : skips) printSkipped(name, reason);
        } catch (...) {
            readFailure_ = std::current_exception();
        }
        queue_.close();
    }

    void readWhole()
    {
        qm::PhotoReader::ScanResult scan = qm::PhotoReader::scan(command_.dir, command_.zone);
        std::vector<qm::Photo> photos;
        for (qm::Photo& photo : scan.photos) {
            if (photo.problem)
                printSkipped(photo.name(), *photo.problem);
            else
                photos.push_back(std::move(photo));
        }
        const std::vector<qm::PlanOutcome> outcomes =
            qm::Planner::plan(photos, command_.mode, command_.zone, command_.step);
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (auto planned = outcomes[i].planned())
                items_.push_back({std::move(photos[i]), std::move(*planned)});
            else
                printSkipped(photos[i].name(), outcomes[i].skipReason().value_or(""));
        }
    }

    const WriteCommand& command_;
    // Photo after photo as they are read; nothing for the range.
    std::optional<qm::Planner::OneByOne> planner_;
    bool streams_ = false;
    ItemQueue queue_{kQueuedPhotos};
    std::exception_ptr readFailure_;
    std::vector<qm::BatchItem> items_;
    std::size_t nextItem_ = 0;
    // Declared last: joined by the destructor before the members it uses go.
    std::jthread reader_;
};

// The undo log on disk follows an in-place batch: saved before each original
// changes, removed again when it names no change.
class LogFile {
public:
    explicit LogFile(std::string file) : file_(std::move(file))
    {
        // A hook for the tests that kill a batch: with QMKIT_READY_FD and
        // QMKIT_READY_AFTER in the environment, once that many photos are in
        // place (the log is about to be saved for the next ones) one byte goes
        // to that descriptor and the batch waits there to be killed, so that
        // the test stops it at a known point instead of watching the folder.
        readyFd_ = std::getenv("QMKIT_READY_FD");
        const char* readyAfter = std::getenv("QMKIT_READY_AFTER");
        readyAt_ = readyFd_ && readyAfter ? std::strtoull(readyAfter, nullptr, 10) : 0;
    }

    std::expected<void, std::string> save(const qm::UndoLog& log)
    {
        // The entries of the previous save are in place once the log grows.
        if (readyAt_ > 0 && log.entries.size() > inPlace_ && inPlace_ >= readyAt_) {
            const int fd = std::atoi(readyFd_);
            if (::write(fd, "r", 1) == 1) {
                ::close(fd);
                for (;;) ::pause();
            }
        }
        // A log without entries names no change (its photos failed).
        if (log.entries.empty()) {
            removeSaved();
            return {};
        }
        if (auto saved = log.save(file_); !saved) return std::unexpected(saved.error());
        written_ = true;
        inPlace_ = log.entries.size();
        return {};
    }

    // The batch's final log; false (after saying why) when it cannot be saved.
    bool finish(const std::optional<qm::UndoLog>& undo)
    {
        if (!undo) {
            // A log saved for a photo that then failed names no change.
            removeSaved();
            std::fputs("qmkit write: no photo was changed, so no undo log was written\n", stderr);
            return true;
        }
        if (auto saved = undo->save(file_); !saved) {
            std::fprintf(stderr, "qmkit write: the undo log could not be saved to %s: %s\n", file_.c_str(),
                         saved.error().c_str());
            return false;
        }
        return true;
    }

private:
    void removeSaved()
    {
        if (written_) (void)qm::FileOps::remove(file_);
        written_ = false;
    }

    std::string file_;
    bool written_ = false;
    const char* readyFd_ = nullptr;
    std::size_t readyAt_ = 0;
    std::size_t inPlace_ = 0;
};

// The report's object with its members in the order of their keys, as a
// JSON object is written.
void printReport(const qm::BatchReport& report, const ReportArray& written, const ReportArray& failures)
{
    nlohmann::json where = "inPlace";
    if (const auto copies = report.destination.copiesFolder()) where = nlohmann::json{{"copies", copies->string()}};
    std::cout << "{\n  \"cancelled\": " << (report.cancelled ? "true" : "false") << ",\n  \"destination\": "
              << jsonText(where, 1) << ",\n";
    failures.print(std::cout, "failures");
    std::cout << ",\n";
    written.print(std::cout, "written");
    std::cout << "\n}\n";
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
    const auto command = readArguments(args);
    if (!command) return bad(command.error());

    keepPhotoBuffers();
    PlannedPhotos photos(*command);
    std::optional<LogFile> logFile;
    qm::Writer::LogSink saveLog;
    if (command->logFile) {
        logFile.emplace(*command->logFile);
        saveLog = [&](const qm::UndoLog& log) { return logFile->save(log); };
    }
    ReportArray written;
    ReportArray failures;
    bool failed = false;
    const qm::Writer::ReportSink sink{
        [&](const fs::path& url) { written.add(url.string()); },
        [&](const qm::Failure& failure) {
            failed = true;
            failures.add({{"name", failure.name}, {"reason", failure.reason()}});
        }};
    const qm::WriteOptions options{command->destination, command->setFileDates, command->writeOffset, command->zone};
    const qm::BatchReport report =
        qm::Writer::run([&] { return photos.next(); }, sink, options, command->dir, {}, saveLog);
    photos.finish();
    photos.rethrowReadFailure();

    printReport(report, written, failures);
    if (logFile && !logFile->finish(report.undo)) return 1;
    return failed ? 1 : 0;
}

} // namespace qmkit
