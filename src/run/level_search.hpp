// The matching of control-file labels to the level blocks of one departure
// file: the first block whose name equals the label, or none.
#pragma once

#include <array>
#include <cstdint>

#include "run/run_tables.hpp"

namespace run {

// Built once per file set from TERM(1..NLEV) and asked once per listed
// level, instead of a walk over all the blocks for every level. Open
// addressing over twice as many slots as there can be blocks, so a probe
// always ends at an empty slot; each slot holds a block index, and only the
// first block of each name gets one, which makes a hit the first match.
class level_search {
public:
    explicit level_search(const run_tables& tables);

    // The first departure-file index w (1..NLEV) with TERM(w) equal to the
    // label, or 0 when no block carries it.
    std::int32_t first_match(const label& level_label) const;

private:
    static constexpr int slot_bits = 10;
    static_assert((1 << slot_bits) >= 2 * level_capacity);
    static std::uint32_t slot_of(const label& name);

    const run_tables& tables_;
    std::array<std::int16_t, 1u << slot_bits> slots_{};  // 0: empty
};

}  // namespace run
