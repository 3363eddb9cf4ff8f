#pragma once
// Reading an opened folder into photos: which files are photos, the dates
// each one carries (embedded metadata, its RAW sidecar, the file system) and
// the dates its file and folder names suggest.
//
// Reading never fails as a whole: a folder that cannot be listed gives empty
// lists, a photo that cannot be read as a picture is listed with a problem
// text. Only the metadata of each file is read; no pixel is decoded.
//
// Threads: the functions keep no state; the model runs `scan` on a background
// task, and any thread may call any of them.

#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/ImageProperties.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A file of the folder that is not a photo, with the reason shown for it.
struct SkippedFile {
    std::string name;
    std::string reason;
    bool operator==(const SkippedFile&) const = default;
};

// The reason given for every skipped file.
inline constexpr std::string_view notAPhotoReason = "Not a JPEG, HEIC, TIFF, PNG or RAW photo";
// The problem of a photo that cannot be read as a picture.
inline constexpr std::string_view unreadablePhotoProblem = "This file couldn\u2019t be read as a picture";
// The problem of a RAW photo whose format the image library does not recognise.
inline constexpr std::string_view unreadableRawProblem =
    "This RAW format can\u2019t be read on this computer, so it\u2019s left alone";

// The problem of a RAW photo on which the RAW reader ran out of time.
inline constexpr std::string_view slowRawProblem = "This RAW file took too long to read, so it\u2019s left alone";
// The problem of a photo too large to rewrite, and of a RAW photo whose
// sidecar is too large to keep in an undo log (SizeLimits.h).
std::string tooLargePhotoProblem();
std::string tooLargeSidecarProblem();

namespace FileDates {
// The file's creation and modification dates; either is absent when the file
// system does not give it, both when the file cannot be looked at.
FileOps::FileTimes read(const std::filesystem::path& url);
} // namespace FileDates

// The taken and digitized dates of image properties.
struct ExifDates {
    std::optional<Instant> taken;
    std::optional<Instant> digitized;
    bool operator==(const ExifDates&) const = default;
};

// Taken: EXIF DateTimeOriginal. Digitized: EXIF DateTimeDigitized, else the
// TIFF DateTime. Each EXIF date is read in the zone that its offset tag
// (OffsetTimeOriginal, OffsetTimeDigitized) names when that tag makes a zone,
// else in the zone passed in; the TIFF DateTime always in the zone passed in.
ExifDates readExifDates(const ImageProperties& properties, const ZoneId& zone);

namespace PhotoReader {

struct ScanResult {
    std::vector<Photo> photos;
    std::vector<SkippedFile> skipped;
    bool operator==(const ScanResult&) const = default;
};

// Reads the top level of the folder, in file order. Hidden files, "._"
// companion files, folders and other non-regular entries, and files with the
// extension "xmp" or "json" are passed over; other files of no supported kind
// are listed as skipped; every photo is read with `read`, and a photo whose
// own folder name gave no date gets the date of the folder's name.
ScanResult scan(const std::filesystem::path& folder, const ZoneId& zone);

// Reads the folder as `scan` does, but hands each photo to `each` (on the
// calling thread) as soon as it and every photo before it are read, in file
// order, instead of keeping them: a caller that works on the photos while
// the rest are read holds only the ones it has not finished. `each` may
// block; RAW photos are still read ahead on their own threads meanwhile.
// Gives the skipped files.
std::vector<SkippedFile> scanEach(const std::filesystem::path& folder, const ZoneId& zone,
                                  const std::function<void(Photo)>& each);

// Reads one photo file. Never fails: a file that cannot be read as a picture
// gives a photo with a problem text, its name and file dates, and nothing
// else.
Photo read(const std::filesystem::path& url, const ZoneId& zone);

// The paths in the order a file browser lists their names: by the user's
// locale, with runs of digits compared by value (IMG_2 before IMG_10); names
// that compare the same are ordered by their full path text.
std::vector<std::filesystem::path> sortedInFileOrder(std::vector<std::filesystem::path> urls);

} // namespace PhotoReader
} // namespace qm
