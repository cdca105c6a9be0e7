// Where a label stands in a table of labels: the matching of control-file
// labels to the level blocks of a departure file (the first block of the
// name), and of line labels to the level list (the last level of the name).
#pragma once

#include <array>
#include <cstdint>

#include "run/run_tables.hpp"

namespace run {

// Built once from entries 1..count of a label table and asked once per
// label, instead of a walk over all the entries for every label. Open
// addressing over twice as many slots as there can be entries, so a probe
// always ends at an empty slot. Each distinct name has one slot, holding the
// index of its first or its last entry.
class label_index {
public:
    enum class keep : std::uint8_t { first, last };

    label_index(const table<label, level_capacity>& names, std::int32_t count, keep which);

    // The kept index of an entry equal to the label, or 0 when none is.
    std::int32_t find(const label& name) const;

private:
    static constexpr int slot_bits = 10;
    static_assert((1 << slot_bits) >= 2 * level_capacity);
    static std::uint32_t slot_of(const label& name);

    const table<label, level_capacity>& names_;
    std::array<std::int16_t, 1u << slot_bits> slots_{};  // 0: empty
};

}  // namespace run
