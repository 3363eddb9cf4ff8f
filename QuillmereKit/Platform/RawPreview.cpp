/*
 * Locates the JPEG pictures a RAW file carries, as offsets and lengths, without decoding them.
 * embeddedPreviews tries the CR3 reader first and otherwise passes the head of the file to
 * tiffRawPreviews, which takes the orientation from the first directory and has a Walk follow the
 * chain and its SubIFDs. One Walk serves the whole recursion, so its visited offsets and its
 * `found` list, and the limits on both, span all levels.
 */
#include "QuillmereKit/Platform/RawPreview.h"

#include "QuillmereKit/Platform/FileReader.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include <set>

namespace qm::raw {
namespace {

// Directories looked at in all, SubIFD levels followed, previews kept.
constexpr std::size_t kMaxDirectories = 64;
// The main chain is depth 0, its SubIFDs 1 and theirs 2; a call at depth 3 returns before it reads
// anything.
constexpr int kMaxDepth = 2;
constexpr std::size_t kMaxPreviews = 16;

// Tags of directories that hold sensor data rather than a picture to show.
constexpr std::uint16_t kCr2Slices = 0xC640;
constexpr std::uint64_t kColourFilterArray = 32803;
constexpr std::uint64_t kLinearRaw = 34892;

class Walk {
public:
    explicit Walk(const tiff::Structure& tiff) : tiff_(tiff) {}

    void chain(std::uint64_t offset, int depth)
    {
        while (offset != 0 && depth <= kMaxDepth) {
            // The offset is recorded before the directory is read, so directories that point back
            // at each other cannot loop, and unreadable offsets count towards the limit too.
            if (visited_.size() >= kMaxDirectories || !visited_.insert(offset).second) return;
            const auto directory = tiff_.directory(offset);
            if (!directory) return;
            look(*directory);
            if (const tiff::Entry* subs = directory->find(tiff::kSubIfds))
                if (const auto offsets = tiff_.integers(*subs))
                    for (std::uint64_t sub : *offsets) chain(sub, depth + 1);
            if (!directory->complete) return;
            offset = directory->next;
        }
    }

    std::vector<EmbeddedJpeg> found;

private:
    void add(std::uint64_t offset, std::uint64_t length)
    {
        if (length == 0 || found.size() >= kMaxPreviews) return;
        // The first entry for an offset wins, whatever its length: look() adds the interchange
        // tags before the strip, so their length is kept when both name one place.
        for (const EmbeddedJpeg& known : found)
            if (known.offset == offset) return;
        found.push_back({offset, length});
    }

    void look(const tiff::Directory& directory)
    {
        const auto offset = tiff_.integer(directory, tiff::kJpegOffset);
        const auto length = tiff_.integer(directory, tiff::kJpegLength);
        if (offset && length) add(*offset, *length);

        // A JPEG-compressed directory of one strip whose picture is not the
        // sensor's: CR2's full-size preview, a DNG's preview.
        const auto compression = tiff_.integer(directory, tiff::kCompression);
        if (!compression || (*compression != 6 && *compression != 7)) return;
        const auto photometric = tiff_.integer(directory, tiff::kPhotometric);
        if (photometric && (*photometric == kColourFilterArray || *photometric == kLinearRaw)) return;
        if (directory.find(kCr2Slices)) return;
        const tiff::Entry* offsets = directory.find(tiff::kStripOffsets);
        const tiff::Entry* counts = directory.find(tiff::kStripByteCounts);
        // Several strips need not lie together, so one offset and length could not describe them.
        if (!offsets || !counts || offsets->count != 1 || counts->count != 1) return;
        const auto stripAt = tiff_.integer(*offsets);
        const auto stripLength = tiff_.integer(*counts);
        if (stripAt && stripLength) add(*stripAt, *stripLength);
    }

    const tiff::Structure& tiff_;
    std::set<std::uint64_t> visited_;
};

} // namespace

std::optional<EmbeddedPreviews> tiffRawPreviews(std::span<const std::uint8_t> head)
{
    const auto tiff = tiff::Structure::read(head);
    if (!tiff) return std::nullopt;
    EmbeddedPreviews previews;
    if (const auto ifd0 = tiff->directory(tiff->first()))
        if (const auto orientation = tiff->integer(*ifd0, tiff::kOrientation);
            orientation && *orientation >= 1 && *orientation <= 8)
            previews.orientation = int(*orientation);
    Walk walk(*tiff);
    walk.chain(tiff->first(), 0);
    previews.jpegs = std::move(walk.found);
    return previews;
}

std::optional<EmbeddedPreviews> embeddedPreviews(const FileReader& file)
{
    // A CR3 without pictures still returns here, since an empty list is a value; only nullopt
    // leads on to the TIFF reader.
    if (auto cr3 = cr3Previews(file)) return cr3;
    return tiffRawPreviews(file.read(0, kPreviewDirectoryBytes));
}

} // namespace qm::raw
