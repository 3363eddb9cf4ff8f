// qmkit scan DIR [--zone ZONE]: reads a folder as the application does and
// prints its photos and skipped files as one JSON object, in file order.
// Instants are RFC 3339 text in UTC with whole seconds; guesses are in their
// JSON form; absent values are left out.

#include "Commands.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/DateGuess.h"
#include "QuillmereKit/JsonCoding.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/PhotoReader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "usage: qmkit scan DIR [--zone ZONE]\n";

void putDate(nlohmann::json& object, const char* key, const std::optional<qm::Instant>& date)
{
    if (!date) return;
    try {
        object[key] = qm::JsonCoding::dateText(*date);
    } catch (const std::domain_error&) {
        // A date beyond the years the text form holds is left out.
    }
}

nlohmann::json photoJson(const qm::Photo& photo)
{
    nlohmann::json object = nlohmann::json::object();
    object["name"] = photo.name();
    object["kind"] = std::string(qm::rawValue(photo.kind));
    putDate(object, "taken", photo.taken);
    putDate(object, "digitized", photo.digitized);
    putDate(object, "created", photo.created);
    putDate(object, "modified", photo.modified);
    putDate(object, "sidecarDate", photo.sidecarDate);
    if (photo.nameDate) object["nameDate"] = *photo.nameDate;
    if (photo.folderDate) object["folderDate"] = *photo.folderDate;
    object["pixelWidth"] = photo.pixelWidth;
    object["pixelHeight"] = photo.pixelHeight;
    if (photo.problem) object["problem"] = *photo.problem;
    return object;
}

nlohmann::json skippedJson(const qm::SkippedFile& file) { return {{"name", file.name}, {"reason", file.reason}}; }

// Writes `"key": [...]` as a member of the report's top-level object, one
// entry at a time as they come, as the whole object's dump(2) would write it.
class ArrayWriter {
public:
    ArrayWriter(std::ostream& out, const char* key) : out_(out)
    {
        out_ << "  " << nlohmann::json(key).dump() << ": ";
    }

    void put(const nlohmann::json& entry)
    {
        const std::string text = entry.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        // Two levels deeper: a line break never stands inside a JSON string,
        // so every one starts a line of the entry.
        indented_.assign(count_ == 0 ? "[\n    " : ",\n    ");
        for (const char c : text) {
            indented_ += c;
            if (c == '\n') indented_ += "    ";
        }
        out_ << indented_;
        ++count_;
    }

    void finish(bool more)
    {
        out_ << (count_ == 0 ? "[]" : "\n  ]") << (more ? ",\n" : "\n");
    }

private:
    std::ostream& out_;
    std::string indented_;
    std::size_t count_ = 0;
};

} // namespace

namespace qmkit {

int cmd_scan(const Arguments& args)
{
    std::optional<std::string> folder;
    std::optional<qm::ZoneId> zone;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--zone") {
            if (i + 1 >= args.size()) {
                std::cerr << usage;
                return 2;
            }
            zone = args[++i];
        } else if (!folder && !args[i].starts_with("--")) {
            folder = args[i];
        } else {
            std::cerr << usage;
            return 2;
        }
    }
    if (!folder) {
        std::cerr << usage;
        return 2;
    }
    if (zone && !qm::Calendar::isKnownZone(*zone)) {
        std::cerr << "qmkit scan: unknown time zone: " << *zone << "\n";
        return 2;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(*folder, error)) {
        std::cerr << "qmkit scan: not a folder: " << *folder << "\n";
        return 1;
    }

    // The report goes out photo by photo as they are read, never whole in
    // memory, and neither are the photos: the text is what one JSON object
    // {"photos": [...], "skipped": [...]} gives, indented by two spaces.
    std::cout << "{\n";
    ArrayWriter photos(std::cout, "photos");
    const std::vector<qm::SkippedFile> skipped =
        qm::PhotoReader::scanEach(*folder, zone ? *zone : qm::Calendar::systemZone(),
                                  [&](qm::Photo photo) { photos.put(photoJson(photo)); });
    photos.finish(true);
    ArrayWriter files(std::cout, "skipped");
    for (const qm::SkippedFile& file : skipped) files.put(skippedJson(file));
    files.finish(false);
    std::cout << "}\n";
    return 0;
}

} // namespace qmkit
