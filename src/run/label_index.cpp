#include "run/label_index.hpp"

#include <cstring>

namespace run {

// The six characters as one integer, spread over the slots by a
// multiplicative hash; equal labels always meet in the same probe chain.
std::uint32_t label_index::slot_of(const label& name) {
    std::uint64_t key = 0;
    std::memcpy(&key, name.data(), name.size());
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits));
}

label_index::label_index(const table<label, level_capacity>& names, std::int32_t count, keep which) : names_(names) {
    // The counts have been checked against the capacity; the bound is kept
    // anyway, so that the slots can never fill.
    const std::int32_t entries = count < level_capacity ? count : level_capacity;
    constexpr std::uint32_t mask = (1u << slot_bits) - 1;
    for (std::int32_t index = 1; index <= entries; ++index) {
        const label name = names.get(index);
        for (std::uint32_t s = slot_of(name);; s = (s + 1) & mask) {
            if (slots_[s] == 0) {
                slots_[s] = static_cast<std::int16_t>(index);
                break;
            }
            if (names.get(slots_[s]) == name) {
                if (which == keep::last) slots_[s] = static_cast<std::int16_t>(index);
                break;
            }
        }
    }
}

std::int32_t label_index::find(const label& name) const {
    constexpr std::uint32_t mask = (1u << slot_bits) - 1;
    for (std::uint32_t s = slot_of(name);; s = (s + 1) & mask) {
        if (slots_[s] == 0) return 0;
        if (names_.get(slots_[s]) == name) return slots_[s];
    }
}

}  // namespace run
