#pragma once
// Sample prints: a folder of synthetic pictures that looks like one envelope of
// scanned family prints. Nineteen files whose only dates are scan dates 41
// seconds apart, named with dates in the forms the name parser reads (or with
// none), each a drawn landscape with a white paper border, faded and tinted
// like a print of the 1970s, 1980s, 1990s or a sepia print. Such a folder
// exercises every way of setting dates; nothing in the application calls it.
//
// Threads: everything here keeps no state beyond the catalog, which is built
// once on first use in a thread-safe way; any thread may call any function.

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/WriteError.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace qm::Samples {

// The look of a print.
enum class Tone { seventies = 0, eighties = 1, nineties = 2, sepia = 3 };

inline constexpr std::array<Tone, 4> allTones{Tone::seventies, Tone::eighties, Tone::nineties, Tone::sepia};

// The tone of a raw value 0 to 3; nothing for any other value.
std::optional<Tone> toneFromRawValue(int rawValue);
int rawValue(Tone tone);

// Factors by which a tone scales red, green and blue; a sepia print is made
// gray before it is tinted.
struct Tint {
    double red = 1;
    double green = 1;
    double blue = 1;
    bool grayFirst = false;
    bool operator==(const Tint&) const = default;
};
Tint tint(Tone tone);

// One file of the envelope.
struct EnvelopeEntry {
    std::string name;
    PhotoKind kind = PhotoKind::jpeg;
    Tone tone = Tone::eighties;
    bool operator==(const EnvelopeEntry&) const = default;
};

// The nineteen files of an envelope, in order. Built once, kept for the life
// of the process.
const std::vector<EnvelopeEntry>& envelope();

// A drawn picture: rows from the top, three bytes (red, green, blue, sRGB) per
// pixel, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // The red, green and blue of the pixel at column x of row y (row 0 on top).
    std::array<std::uint8_t, 3> pixel(int x, int y) const
    {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
    bool operator==(const Image&) const = default;
};

// The random numbers of a print: a 64-bit linear congruential generator with
// Knuth's MMIX constants, started at seed × 7919 + 17 (all arithmetic modulo
// 2^64, so any seed gives a sequence). The same seed always gives the same
// numbers on every machine.
class Generator {
public:
    explicit Generator(std::int64_t seed);
    // The next number in [0, 1): the top 53 bits of the new state.
    double next();
    // low + (high − low) × next().
    double in(double low, double high);

private:
    std::uint64_t state_;
};

// A print drawn from the seed in the tone: paper, sky, sun, three hills, a lake
// for an even seed, a house and two to four trees, and a vignette. The same
// seed, tone and size always give the same pixels; the paper border is never
// drawn over. Nothing when the picture cannot be drawn (a width or height of
// 0 or less, or one beyond what the drawing library handles).
std::optional<Image> oldPhoto(std::int64_t seed, Tone tone, int width, int height);

// What stops a sample: one of the write errors, or the file system's error.
using Error = std::variant<WriteError, std::error_code>;
// The text shown to the user for an error.
std::string describe(const Error& error);

// Image properties by dictionary, keyed as in ImageProperties.h.
using Properties = std::map<PropertyDictionary, PropertyMap>;

// The property dictionaries that a sample carries: EXIF DateTimeDigitized and
// TIFF DateTime set to the scan date's metadata text in the zone, TIFF Make
// "Sample Scanner" and Software "Sample Scan 2.0", and no taken date; with the
// extra properties merged in, dictionary by dictionary, the extra value
// winning on a key that both hold.
Properties sampleProperties(Instant scanned, const ZoneId& zone, const Properties& extra);

// Writes the picture to the file as the kind (a RAW kind is written as PNG),
// with the sample properties, and sets the file's modification date to the
// scan date (Linux keeps no settable creation date). A file already at the
// path is replaced. cantCreate when this machine has no encoder for the kind,
// cantWrite (without a reason) when the file cannot be encoded or written;
// the file system's error when the date cannot be set, in which case the
// written file stays.
std::expected<std::filesystem::path, Error> write(const Image& image, const std::filesystem::path& url,
                                                  PhotoKind kind, Instant scanned, const ZoneId& zone,
                                                  const Properties& extra = {});

struct Size {
    int width = 1200;
    int height = 800;
};

// Creates the folder (with any missing parents) and writes the first `count`
// files of the envelope into it (all when absent or above 19; none when 0 or
// less): file i (from 0) is drawn from seed i + 3 in its tone and scanned at
// `scanned` + 41 × i seconds, its dates written in `zone`. The first error
// stops the run and is returned; the files written before it stay.
std::expected<std::filesystem::path, Error> makeEnvelope(const std::filesystem::path& folder, Instant scanned,
                                                         Size size, std::optional<int> count = std::nullopt,
                                                         const ZoneId& zone = Calendar::systemZone());

} // namespace qm::Samples
