#pragma once
// Combining field hashes into one value, for the hashes of the plain value
// types (guesses, photos, snapshots, planned changes).

#include <cstddef>
#include <functional>
#include <optional>

namespace qm {

inline void combine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// A presence marker, then the value's hash when there is one.
template <typename T>
void combineOptional(std::size_t& seed, const std::optional<T>& value)
{
    combine(seed, value.has_value() ? 1 : 0);
    if (value) combine(seed, std::hash<T>{}(*value));
}

} // namespace qm
