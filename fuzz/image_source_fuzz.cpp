// Fuzzes everything that reads a photo file the user opens: the image source
// over JPEG and TIFF (Exiv2), PNG (our chunk reader), HEIC (libheif) and
// camera RAW (LibRaw), the photo reader on a file with the kind's extension,
// the metadata writers on the bytes, and the writer of one photo in place.
//
// The first input byte chooses; the rest is the file. Its value modulo 5 is
// the kind, whose extension the file gets (jpg, heic, tif, png, dng); its
// value divided by 5, modulo 4, is what is done with it:
//   0  ImageSource::fromBytes
//   1  PhotoReader::read of the file
//   2  MetadataWriter::write of the bytes, and the result read again
//   3  Writer::write of the file in place
// Besides crashes, hangs and sanitizer reports it stops on broken promises: a
// failed write leaves the original byte for byte as it was and no temporary
// sibling behind; a successful one leaves a file that reads the new date back;
// and XMP written after any input keeps the standard namespaces.

#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/RawProbe.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Writer.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using qmfuzz::requireStandardNamespaces;

using qmfuzz::require;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kExtensions[] = {"jpg", "heic", "tif", "png", "dng"};
constexpr qm::PhotoKind kKinds[] = {qm::PhotoKind::jpeg, qm::PhotoKind::heic, qm::PhotoKind::tiff,
                                    qm::PhotoKind::png, qm::PhotoKind::raw};

const char* const kZone = "Europe/Berlin";
// 1987-06-14 10:00:00 UTC.
constexpr qm::Instant kNewDate = -427644000;

// One scratch folder per fuzzing process, in memory where the system has one.
const fs::path& scratchFolder()
{
    static const fs::path folder = [] {
        std::error_code error;
        fs::path base = fs::exists("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "qm-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code error;
            fs::remove_all(folder, error);
        });
        return true;
    }();
    (void)removedAtExit;
    return folder;
}

void clearScratch()
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratchFolder(), error)) fs::remove_all(entry.path(), error);
}

Bytes readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path writeScratch(std::span<const std::uint8_t> bytes, const char* extension)
{
    clearScratch();
    const fs::path path = scratchFolder() / (std::string("photo.") + extension);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return path;
}

bool hasTemporarySibling()
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratchFolder(), error))
        if (entry.path().filename().string().rfind(".quillmere-", 0) == 0) return true;
    return false;
}

void readSource(std::span<const std::uint8_t> file)
{
    auto source = qm::ImageSource::fromBytes(file);
    if (!source) return;
    require(source->properties().pixelWidth >= 1, "an opened source has a width");
    (void)qm::readExifDates(source->properties(), kZone);
    if (source->xmp()) (void)source->xmp()->serialize();
}

void readPhoto(std::span<const std::uint8_t> file, int kind)
{
    const fs::path path = writeScratch(file, kExtensions[kind]);
    const qm::Photo photo = qm::PhotoReader::read(path, kZone);
    require(photo.problem.has_value() == (photo.pixelWidth == 0), "a photo has a size or a problem");
}

void rewrite(std::span<const std::uint8_t> file)
{
    auto source = qm::ImageSource::fromBytes(file);
    if (!source) return;
    qm::XmpMetadata xmp = source->xmp() ? *source->xmp() : qm::XmpMetadata();
    xmp.setValue("exif:DateTimeOriginal", std::string("1987-06-14T12:00:00"));
    qm::PropertyChanges changes;
    changes[qm::PropertyDictionary::exif]["DateTimeOriginal"] = qm::PropertyValue(std::string("1987:06:14 12:00:00"));
    changes[qm::PropertyDictionary::tiff]["DateTime"] = qm::PropertyValue(std::string("1987:06:14 12:00:00"));
    auto written = qm::MetadataWriter::write(file, source->type(), &xmp, changes);
    if (!written) return;
    (void)qm::ImageSource::fromBytes(*written);
}

void writeInPlace(std::span<const std::uint8_t> file, int kind)
{
    const fs::path path = writeScratch(file, kExtensions[kind]);
    qm::BatchItem item;
    item.photo.url = path;
    item.photo.kind = kKinds[kind];
    item.planned.date = kNewDate;
    item.planned.note = "Approximate date: Summer 1987";
    item.planned.source = "fuzz";
    qm::WriteOptions options;
    options.destination = qm::Destination::inPlace();
    options.zone = kZone;
    options.writeOffset = true;
    const auto written = qm::Writer::write(item, options);
    require(!hasTemporarySibling(), "no temporary sibling is left behind");
    if (!written) {
        const Bytes after = readAll(path);
        require(after.size() == file.size() && std::equal(after.begin(), after.end(), file.begin()),
                "a failed write leaves the original as it was");
        return;
    }
    if (kKinds[kind] == qm::PhotoKind::raw) return;
    auto back = qm::ImageSource::open(path);
    require(back.has_value(), "a written photo opens");
    const auto taken = qm::readExifDates(back->properties(), kZone).taken;
    require(taken && std::abs(*taken - kNewDate) < 1.0, "a written photo carries the new date");
}


} // namespace

// RAW inputs reach LibRaw only through the helper program: without it
// they would stop before it, and the run would fuzz nothing of LibRaw.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    require(!qm::raw::defaultProbeCommand().helper.empty(), "the RAW probe helper program is found");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Far larger inputs only make each run slower; the guards against huge
    // sizes are tested with hand-made files.
    if (size < 2 || size > (1u << 20)) return 0;
    const int kind = data[0] % 5;
    const int mode = (data[0] / 5) % 4;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    switch (mode) {
    case 0: readSource(file); break;
    case 1: readPhoto(file, kind); break;
    case 2: rewrite(file); break;
    case 3: writeInPlace(file, kind); break;
    }
    requireStandardNamespaces();
    return 0;
}
