#pragma once
// Process-wide setup of libheif: its codec plugins are registered by
// heif_init, which costs a few milliseconds and loads shared libraries, so it
// runs only when a HEIF file is first decoded, encoded or read through
// libheif, never for a batch without one. Every use of libheif calls
// prepareLibheif() first; the reference it takes is kept for the life of the
// process.

#include <libheif/heif.h>

namespace qm {

// Initialises libheif once; thread-safe, and cheap after the first call.
inline void prepareLibheif()
{
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

} // namespace qm
