#pragma once
// Large buffers (a whole scanned TIFF, tens of megabytes) backed by huge
// pages where the system allows them. A buffer's first touch of each page
// costs a page fault; for a 36 MB file that is some 9,000 faults with small
// pages against 18 with 2 MB pages, and on virtual machines each fault is
// dear. The system hands out huge pages to memory that asks for them
// (transparent huge pages in their usual "madvise" mode); asking costs
// nothing where they are off.

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace qm::LargeBuffer {

// Buffers from this size on ask for huge pages.
constexpr std::size_t kMinimumBytes = std::size_t(4) << 20;

// Asks for huge pages for the whole 2 MB pages inside [data, data + size),
// when the buffer is large. To be called before the bytes are first written
// (a page already touched stays as it is). Only a hint: a refusal changes
// nothing.
inline void adviseHugePages(void* data, std::size_t size)
{
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (!data || size < kMinimumBytes) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace qm::LargeBuffer
