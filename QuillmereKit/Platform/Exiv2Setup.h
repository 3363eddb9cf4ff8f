#pragma once
// Process-wide setup of Exiv2 and the lock that guards it.
//
// Exiv2 keeps process-wide state for XMP (its namespace registry and that of
// the XMP toolkit inside it), which its parser changes while it parses an XMP
// packet, also inside a JPEG or TIFF read, without a lock of its own: parsing
// on two threads at once can lose a namespace or fail. So every use of Exiv2
// holds the lock of lockExiv2(); it also makes sure that Exiv2 is set up:
// the XMP toolkit initialised (with the same lock for its namespace
// registrations), reading of ISO base-media RAW files (CR3) turned on, and
// Exiv2's warnings silenced (they would go to stderr; failures reach callers
// as error values instead). The lock is recursive, so nested calls are fine.

#include <mutex>

namespace qm {

// Sets Exiv2 up once; thread-safe, and cheap after the first call.
void prepareExiv2();

// Holds the Exiv2 lock until the returned object goes away.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockExiv2();

} // namespace qm
