// qmkit samples DIR [--count N] [--scanned "yyyy-MM-dd HH:mm:ss"] [--size WxH] [--zone ZONE]
//
// Writes an envelope of sample prints into DIR (created when missing): all
// nineteen files unless --count says fewer, the first scanned now (to the
// whole second) or at the --scanned date read in the zone, 1200x800 pixels
// unless --size says otherwise. Dates are written in --zone, else in the
// system's zone. Prints the folder on success.

#include "Commands.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Samples.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr const char* usage =
    "usage: qmkit samples DIR [--count N] [--scanned \"yyyy-MM-dd HH:mm:ss\"] [--size WxH] [--zone ZONE]\n";

std::optional<int> parseInt(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "WxH" with both sides from 1 to 32767.
std::optional<qm::Samples::Size> parseSize(const std::string& text)
{
    const auto x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    const auto width = parseInt(std::string_view(text).substr(0, x));
    const auto height = parseInt(std::string_view(text).substr(x + 1));
    if (!width || !height || *width < 1 || *height < 1 || *width > 32767 || *height > 32767) return std::nullopt;
    return qm::Samples::Size{*width, *height};
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "qmkit samples: %s\n", message.c_str());
    return 2;
}

} // namespace

namespace qmkit {

int cmd_samples(const Arguments& arguments)
{
    std::optional<std::string> folder;
    std::optional<int> count;
    std::optional<std::string> scannedText;
    qm::Samples::Size size;
    std::optional<std::string> zone;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--count") {
            if (!hasValue) return fail("--count needs a number");
            count = parseInt(arguments[++i]);
            if (!count || *count < 0) return fail("--count needs a number of 0 or more");
        } else if (argument == "--scanned") {
            if (!hasValue) return fail("--scanned needs a date");
            scannedText = arguments[++i];
        } else if (argument == "--size") {
            if (!hasValue) return fail("--size needs WxH");
            const auto parsed = parseSize(arguments[++i]);
            if (!parsed) return fail("--size needs WxH, each side from 1 to 32767");
            size = *parsed;
        } else if (argument == "--zone") {
            if (!hasValue) return fail("--zone needs a time zone");
            zone = arguments[++i];
        } else if (!folder && !argument.starts_with("--")) {
            folder = argument;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!folder) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (zone && !qm::Calendar::isKnownZone(*zone)) return fail("unknown time zone \"" + *zone + "\"");
    const qm::ZoneId writeZone = zone ? *zone : qm::Calendar::systemZone();

    qm::Instant scanned;
    if (scannedText) {
        const auto parsed = qm::makeDateFormatter(qm::ExifDate::displayPattern, writeZone).parse(*scannedText);
        if (!parsed) return fail("--scanned needs a date as \"yyyy-MM-dd HH:mm:ss\"");
        scanned = *parsed;
    } else {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        scanned = qm::instantFromUnix(
            static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    }

    const auto made = qm::Samples::makeEnvelope(*folder, scanned, size, count, writeZone);
    if (!made) {
        std::fprintf(stderr, "qmkit samples: %s\n", qm::Samples::describe(made.error()).c_str());
        return 1;
    }
    std::puts(made->c_str());
    return 0;
}

} // namespace qmkit
