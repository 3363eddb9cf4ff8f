// Fuzzes the name parser with file and folder names. Besides crashes,
// undefined behaviour and runaway regular expressions (the fuzzer's timeout)
// it stops on a guess whose fields break their ranges.

#include "QuillmereKit/NameDates.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using qmfuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Names are at most a few hundred bytes on every file system.
    if (size > 1024) return 0;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto guess = qm::NameDates::parse(name);
    if (!guess) return 0;
    require(!guess->month || (*guess->month >= 1 && *guess->month <= 12), "month 1-12");
    require(!guess->day || (*guess->day >= 1 && *guess->day <= 31), "day 1-31");
    require(!guess->hour || (*guess->hour >= 0 && *guess->hour <= 23), "hour 0-23");
    require(!guess->minute || (*guess->minute >= 0 && *guess->minute <= 59), "minute 0-59");
    require(!guess->second || (*guess->second >= 0 && *guess->second <= 59), "second 0-59");
    require(!guess->label.empty(), "a guess has a label");
    const auto range = guess->range("Europe/Berlin");
    require(std::isfinite(range.start) && std::isfinite(range.end) && range.start <= range.end, "a sane range");
    return 0;
}
