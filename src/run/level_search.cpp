#include "run/level_search.hpp"

#include <cstring>

namespace run {

// The six characters as one integer, spread over the slots by a
// multiplicative hash; equal labels always meet in the same probe chain.
std::uint32_t level_search::slot_of(const label& name) {
    std::uint64_t key = 0;
    std::memcpy(&key, name.data(), name.size());
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits));
}

level_search::level_search(const run_tables& tables) : tables_(tables) {
    // NLEV has been checked against the capacity; the bound is kept anyway,
    // so that the table can never fill.
    const std::int32_t blocks = tables.NLEV < level_capacity ? tables.NLEV : level_capacity;
    constexpr std::uint32_t mask = (1u << slot_bits) - 1;
    for (std::int32_t level = 1; level <= blocks; ++level) {
        const label name = tables.TERM.get(level);
        for (std::uint32_t s = slot_of(name);; s = (s + 1) & mask) {
            if (slots_[s] == 0) {
                slots_[s] = static_cast<std::int16_t>(level);
                break;
            }
            // A later block of a name already present is never a first match.
            if (tables.TERM.get(slots_[s]) == name) break;
        }
    }
}

std::int32_t level_search::first_match(const label& level_label) const {
    constexpr std::uint32_t mask = (1u << slot_bits) - 1;
    for (std::uint32_t s = slot_of(level_label);; s = (s + 1) & mask) {
        if (slots_[s] == 0) return 0;
        if (tables_.TERM.get(slots_[s]) == level_label) return slots_[s];
    }
}

}  // namespace run
