#include "QuillmereKit/PhotoReader.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/NameDates.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/SizeLimits.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/RawProbe.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <numeric>
#include <thread>

namespace qm {
namespace {

// The last path component, also of a folder path written with a trailing
// separator ("/Photos/1987/" gives "1987").
std::string lastComponent(const std::filesystem::path& path)
{
    if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path)
        return path.parent_path().filename().string();
    return path.filename().string();
}

std::string lowercasedExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

std::optional<Instant> dateInOwnZone(const ImageProperties& properties, const char* dateKey,
                                     const char* offsetKey, const ZoneId& zone)
{
    const std::string* text = properties.text(PropertyDictionary::exif, dateKey);
    if (!text) return std::nullopt;
    std::optional<ZoneId> ownZone;
    if (const std::string* offset = properties.text(PropertyDictionary::exif, offsetKey))
        ownZone = ExifDate::zone(*offset);
    return ExifDate::parse(*text, ownZone ? *ownZone : zone);
}

// The collator of file-browser order: the user's locale with numeric runs
// compared by value. The POSIX locale's tailoring (capitals before all small
// letters) is the C library's default rather than a choice of the user, so
// it is read as the root order. Nothing when ICU has no collator at all.
std::unique_ptr<icu::Collator> makeFileOrderCollator()
{
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX" || std::string_view(locale.getLanguage()).empty())
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

// The collation key of a file name; byte order of keys is the collator's
// order of names. Without a collator, the name's own bytes.
std::string sortKey(const icu::Collator* collator, const std::string& name)
{
    if (!collator) return name;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    int32_t length = collator->getSortKey(text, nullptr, 0);
    std::string key(static_cast<size_t>(std::max(length, 0)), '\0');
    if (length > 0) collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
    return key;
}

// Sorts items into file order by the path that `pathOf` gives for each.
template <class T, class PathOf>
void sortInFileOrder(std::vector<T>& items, PathOf pathOf)
{
    std::unique_ptr<icu::Collator> collator = makeFileOrderCollator();
    struct Keyed {
        std::string key;
        size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        keyed.push_back({sortKey(collator.get(), pathOf(items[i]).filename().string()), i});
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return pathOf(items[a.index]).native() < pathOf(items[b.index]).native();
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const Keyed& k : keyed) sorted.push_back(std::move(items[k.index]));
    items = std::move(sorted);
}

} // namespace

std::string tooLargePhotoProblem()
{
    return "This photo is larger than " + SizeLimits::megabytes(SizeLimits::maxRewrittenPhotoBytes)
        + ", so it\u2019s left alone";
}

std::string tooLargeSidecarProblem()
{
    return "This RAW file\u2019s XMP sidecar is larger than " + SizeLimits::megabytes(SizeLimits::maxSidecarBytes)
        + ", so it\u2019s left alone";
}

FileOps::FileTimes FileDates::read(const std::filesystem::path& url)
{
    return FileOps::times(url).value_or(FileOps::FileTimes{});
}

ExifDates readExifDates(const ImageProperties& properties, const ZoneId& zone)
{
    ExifDates dates;
    dates.taken = dateInOwnZone(properties, "DateTimeOriginal", "OffsetTimeOriginal", zone);
    dates.digitized = dateInOwnZone(properties, "DateTimeDigitized", "OffsetTimeDigitized", zone);
    if (!dates.digitized) {
        if (const std::string* text = properties.text(PropertyDictionary::tiff, "DateTime"))
            dates.digitized = ExifDate::parse(*text, zone);
    }
    return dates;
}

namespace PhotoReader {

namespace {

// A photo read with the date guessed from its folder's name already known
// (a folder read guesses it once for all its photos).
Photo readIn(const std::filesystem::path& url, const ZoneId& zone, std::optional<DateGuess> folderDate)
{
    PhotoKind kind = photoKindFromURL(url).value_or(PhotoKind::jpeg);
    Photo photo(url, kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                NameDates::parse(url.filename().string()), std::move(folderDate), std::nullopt);

    FileOps::FileTimes times = FileDates::read(url);
    photo.created = times.created;
    photo.modified = times.modified;

    auto unreadable = [&] {
        photo.problem = std::string(kind == PhotoKind::raw ? unreadableRawProblem : unreadablePhotoProblem);
        return photo;
    };

    // A photo that is rewritten is held in memory whole; one beyond the limit
    // is listed without being read. A RAW photo is never rewritten.
    if (kind != PhotoKind::raw) {
        if (auto size = FileOps::fileSize(url); size && *size > SizeLimits::maxRewrittenPhotoBytes) {
            photo.problem = tooLargePhotoProblem();
            return photo;
        }
    }

    auto source = ImageSource::open(url);
    if (!source && source.error().code == ReadError::Code::timedOut) {
        photo.problem = std::string(slowRawProblem);
        return photo;
    }
    if (!source || source->imageCount() < 1) return unreadable();
    // A RAW photo must be a camera RAW that the image library recognises; any
    // other picture in a file with a RAW extension is left alone.
    if (kind == PhotoKind::raw && !source->isCameraRaw()) return unreadable();
    const ImageProperties& properties = source->properties();
    if (properties.pixelWidth < 1) return unreadable();

    photo.pixelWidth = properties.pixelWidth;
    photo.pixelHeight = std::max(properties.pixelHeight, 0);
    ExifDates dates = readExifDates(properties, zone);
    photo.taken = dates.taken;
    photo.digitized = dates.digitized;

    if (kind == PhotoKind::raw) {
        auto bytes = Sidecar::read(url);
        if (bytes) {
            photo.sidecarDate = Sidecar::date(*bytes, zone);
        } else if (bytes.error().code == ReadError::Code::tooLarge) {
            photo.problem = tooLargeSidecarProblem();
        }
    }
    return photo;
}

} // namespace

Photo read(const std::filesystem::path& url, const ZoneId& zone)
{
    return readIn(url, zone, NameDates::parse(url.parent_path().filename().string()));
}

ScanResult scan(const std::filesystem::path& folder, const ZoneId& zone)
{
    ScanResult result;
    result.skipped = scanEach(folder, zone, [&](Photo photo) { result.photos.push_back(std::move(photo)); });
    return result;
}

std::vector<SkippedFile> scanEach(const std::filesystem::path& folder, const ZoneId& zone,
                                  const std::function<void(Photo)>& each)
{
    std::vector<SkippedFile> skipped;
    auto listing = FileOps::listVisible(folder);
    if (!listing) return skipped;

    std::optional<DateGuess> folderDate = NameDates::parse(lastComponent(folder));

    std::vector<FileOps::DirectoryEntry> entries = std::move(*listing);
    sortInFileOrder(entries, [](const FileOps::DirectoryEntry& entry) -> const std::filesystem::path& {
        return entry.url;
    });

    // The photos' files in file order, and which of them are RAW files.
    std::vector<std::filesystem::path> urls;
    std::vector<std::size_t> rawPlaces;
    for (const FileOps::DirectoryEntry& entry : entries) {
        if (entry.isRegularFile != true) continue;
        std::string name = entry.url.filename().string();
        if (name.starts_with("._")) continue;
        std::string extension = lowercasedExtension(entry.url);
        if (extension == "xmp" || extension == "json") continue;
        const std::optional<PhotoKind> kind = photoKindFromURL(entry.url);
        if (!kind) {
            skipped.push_back({name, std::string(notAPhotoReason)});
            continue;
        }
        if (*kind == PhotoKind::raw) rawPlaces.push_back(urls.size());
        urls.push_back(std::move(entry.url));
    }
    entries = {};

    // A RAW file is shown to LibRaw in a helper process that may hang until
    // its time limit. So RAW photos are read a few at a time on threads of
    // their own while this thread reads the others, and all their probes
    // share the folder's time budget: once it is spent, the RAW photos still
    // unread get the "took too long" problem at once instead of each waiting
    // out its own limit.
    //
    // Photos are handed out from the front as soon as they are read. A photo
    // read but not handed out yet (a RAW photo read ahead, or one behind a
    // RAW photo still being read) waits in `ready`, under the lock; nothing
    // is kept for the others, so a large folder costs only its names.
    std::map<std::size_t, Photo> ready;
    std::mutex lock;
    std::condition_variable rawRead;
    std::size_t next = 0;
    const auto isRaw = [&](std::size_t place) { return std::binary_search(rawPlaces.begin(), rawPlaces.end(), place); };
    // Hands out the photos from `next` on that are read; with `wait`, waits
    // for each RAW photo still being read instead of stopping there.
    const auto handOutRead = [&](bool wait) {
        while (next < urls.size()) {
            std::optional<Photo> photo;
            {
                std::unique_lock held(lock);
                if (wait && isRaw(next)) rawRead.wait(held, [&] { return ready.contains(next); });
                const auto found = ready.find(next);
                if (found == ready.end()) return;
                photo = std::move(found->second);
                ready.erase(found);
            }
            if (!photo->folderDate) photo->folderDate = folderDate;
            each(std::move(*photo));
            ++next;
        }
    };
    {
        const raw::ProbeCommand command = raw::currentProbeCommand();
        const auto deadline = std::chrono::steady_clock::now() + command.folderLimit;
        std::atomic<std::size_t> nextRaw{0};
        const auto readRawPhotos = [&] {
            raw::ProbeDeadline budget(deadline);
            for (std::size_t i; (i = nextRaw.fetch_add(1)) < rawPlaces.size();) {
                Photo photo = readIn(urls[rawPlaces[i]], zone, folderDate);
                std::lock_guard held(lock);
                ready.emplace(rawPlaces[i], std::move(photo));
                rawRead.notify_all();
            }
        };
        std::vector<std::jthread> rawReaders;
        const std::size_t threads = std::min<std::size_t>(raw::parallelProbes(command), rawPlaces.size());
        for (std::size_t t = 0; t < threads; ++t) rawReaders.emplace_back(readRawPhotos);
        // The heads of the photos a little further on are asked of the disk
        // while this one is read: on a folder that is not in memory yet,
        // their reads overlap instead of following one another.
        constexpr std::size_t kReadAhead = 16;
        constexpr std::uint64_t kHeadBytes = std::uint64_t(64) << 10;
        auto readAheadAt = [&](std::size_t place) {
            if (place < urls.size() && !isRaw(place)) FileOps::readAhead(urls[place], kHeadBytes);
        };
        for (std::size_t place = 0; place < std::min(kReadAhead, urls.size()); ++place) readAheadAt(place);
        for (std::size_t place = 0; place < urls.size(); ++place) {
            readAheadAt(place + kReadAhead);
            if (isRaw(place)) continue;
            Photo photo = readIn(urls[place], zone, folderDate);
            {
                std::lock_guard held(lock);
                ready.emplace(place, std::move(photo));
            }
            handOutRead(false);
        }
        handOutRead(true);
    }
    return skipped;
}

std::vector<std::filesystem::path> sortedInFileOrder(std::vector<std::filesystem::path> urls)
{
    sortInFileOrder(urls, [](const std::filesystem::path& url) -> const std::filesystem::path& { return url; });
    return urls;
}

} // namespace PhotoReader
} // namespace qm
