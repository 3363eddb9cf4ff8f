#pragma once
// The small values that describe a write: where the dates go (`Destination`),
// how they are written (`WriteOptions`), what is written (`BatchItem`) and a
// photo or folder that was not written (`Failure`). What stops the writing
// of one photo is a `WriteFailure` (WriteFailure.h).
//
// All are plain values, safe to copy between threads. Each compares equal and
// hashes by all its fields, in the order declared.

#include "QuillmereKit/HashCombine.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/Planner.h"
#include "QuillmereKit/WriteFailure.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace qm {

// Where the new dates go: dated copies in a folder, or the original files.
class Destination {
public:
    enum class Kind { copies, inPlace };

    // Write dated copies into this folder.
    static Destination copies(std::filesystem::path folder) { return Destination(Kind::copies, std::move(folder)); }
    // Write into the original files.
    static Destination inPlace() { return Destination(Kind::inPlace, {}); }

    Kind kind() const { return kind_; }
    bool isInPlace() const { return kind_ == Kind::inPlace; }
    // The copies folder; nothing for inPlace.
    std::optional<std::filesystem::path> copiesFolder() const
    {
        if (kind_ == Kind::copies) return folder_;
        return std::nullopt;
    }

    // Two copies destinations are equal when their folders are; inPlace
    // equals only inPlace.
    bool operator==(const Destination&) const = default;

private:
    Destination(Kind kind, std::filesystem::path folder) : kind_(kind), folder_(std::move(folder)) {}
    Kind kind_;
    std::filesystem::path folder_; // empty for inPlace
};

// How a batch is written.
struct WriteOptions {
    Destination destination = Destination::inPlace();
    // Set the output's file dates to the new date.
    bool setFileDates = false;
    // Also write the time-zone offset tags.
    bool writeOffset = false;
    // The zone in which dates are written, read back and offset.
    ZoneId zone;

    bool operator==(const WriteOptions&) const = default;
};

// One photo of a batch and the date planned for it.
struct BatchItem {
    Photo photo;
    Planned planned;

    bool operator==(const BatchItem&) const = default;
};

// A photo (or the copies folder) that was not written, and why. The window
// makes the text of `cause` in its own language; `reason` gives it in
// English.
struct Failure {
    // The photo's (or the folder's) path; a restore's entry: the path inside
    // the folder as the undo log stores it.
    std::filesystem::path path;
    // A file or folder name, as the report shows it.
    std::string name;
    WriteFailure cause;

    // The English text of `cause`.
    std::string reason() const { return failureReason(cause); }

    bool operator==(const Failure&) const = default;
};

} // namespace qm

template <>
struct std::hash<qm::Destination> {
    std::size_t operator()(const qm::Destination& destination) const noexcept
    {
        std::size_t seed = static_cast<std::size_t>(destination.kind());
        if (auto folder = destination.copiesFolder()) qm::combine(seed, std::filesystem::hash_value(*folder));
        return seed;
    }
};

template <>
struct std::hash<qm::WriteOptions> {
    std::size_t operator()(const qm::WriteOptions& options) const noexcept
    {
        std::size_t seed = std::hash<qm::Destination>{}(options.destination);
        qm::combine(seed, options.setFileDates);
        qm::combine(seed, options.writeOffset);
        qm::combine(seed, std::hash<std::string>{}(options.zone));
        return seed;
    }
};

template <>
struct std::hash<qm::BatchItem> {
    std::size_t operator()(const qm::BatchItem& item) const noexcept
    {
        std::size_t seed = std::hash<qm::Photo>{}(item.photo);
        qm::combine(seed, std::hash<qm::Planned>{}(item.planned));
        return seed;
    }
};

template <>
struct std::hash<qm::Failure> {
    std::size_t operator()(const qm::Failure& failure) const noexcept
    {
        std::size_t seed = std::filesystem::hash_value(failure.path);
        qm::combine(seed, std::hash<std::string>{}(failure.name));
        qm::combine(seed, std::hash<std::string>{}(failure.reason()));
        return seed;
    }
};
