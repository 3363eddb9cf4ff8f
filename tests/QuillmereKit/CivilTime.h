#pragma once
// Instants of UTC wall-clock times, worked out without the calendar code that
// the tests check.

#include "QuillmereKit/Platform/Instant.h"

#include <cstdint>

namespace qm::civiltime {

// Days from 1970-01-01 to a proleptic Gregorian date.
inline std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

// The instant of a UTC wall-clock time.
inline Instant utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return instantFromUnix(double(daysFromCivil(y, unsigned(mo), unsigned(d))) * 86400.0 + h * 3600.0 + mi * 60.0
                           + s);
}

} // namespace qm::civiltime
