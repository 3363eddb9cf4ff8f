#pragma once
// Points on the time line and the zones that calendar work is done in.
//
// An instant is a count of seconds since 2001-01-01 00:00:00 UTC, held as a
// double so that midpoints and spreads can fall between whole seconds. Every
// calendar computation takes its zone explicitly; nothing in the core library
// reads the process's default zone.

#include <cstdint>
#include <string>

namespace qm {

using Instant = double;

// An IANA time-zone identifier such as "Europe/Berlin" or "UTC".
using ZoneId = std::string;

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
inline constexpr double kReferenceToUnix = 978307200.0;

constexpr Instant instantFromUnix(double unixSeconds) { return unixSeconds - kReferenceToUnix; }
constexpr double unixFromInstant(Instant instant) { return instant + kReferenceToUnix; }

// ICU counts milliseconds since 1970.
constexpr Instant instantFromIcu(double icuMillis) { return icuMillis / 1000.0 - kReferenceToUnix; }
constexpr double icuFromInstant(Instant instant) { return (instant + kReferenceToUnix) * 1000.0; }

} // namespace qm
