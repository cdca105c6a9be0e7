// Fw.d fields already rendered, kept for the next time the same value goes
// into the same descriptor. A population file writes the log column mass of
// each depth point once per level, so the same few hundred F fields recur
// tens of thousands of times; each recurrence is one lookup and one copy
// instead of the exact rounding. The text of a field depends on nothing but
// its width, its decimals and the value's bit pattern, so a remembered text
// is the text the renderer would give.
//
// Direct-mapped: a slot holds the last field whose key fell on it. Nothing is
// allocated; the table is per thread and starts empty (a width of 0, which no
// descriptor has, marks an unused slot).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "recio/number_rendering.hpp"

namespace recio {
namespace fixed_field_memo_detail {

// Copies n bytes (n <= 24) by fixed-size overlapping moves, which the
// compiler turns into a few loads and stores instead of a library call.
inline void copy_short(char* to, const char* from, int n) {
    const auto tail = static_cast<std::size_t>(n - 8);
    if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + tail, from + tail, 8);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + tail, from + tail, 8);
    } else {
        std::memcpy(to, from, static_cast<std::size_t>(n));
    }
}

}  // namespace fixed_field_memo_detail

// Renders Fw.d of value into out[0 .. width) exactly as render_fixed_field
// does and returns its overflow flag.
inline bool render_fixed_field_memo(int width, int decimals, float value, char* out) {
    constexpr int longest = 23;      // wider fields are rendered every time
    constexpr int slot_bits = 10;    // 1024 slots of 32 bytes
    struct slot {
        std::uint32_t bits;
        std::uint8_t width;          // 0: unused
        std::uint8_t decimals;
        std::uint8_t overflowed;
        char text[longest + 2];
    };
    static_assert(sizeof(slot) == 32);
    thread_local slot slots[1u << slot_bits];

    if (width > longest || decimals < 0 || decimals > 255) return render_fixed_field(width, decimals, value, out);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t key = bits ^ (static_cast<std::uint32_t>(width) << 24) ^
                              (static_cast<std::uint32_t>(decimals) << 16);
    slot& s = slots[(key * 2654435761u) >> (32 - slot_bits)];
    if (s.bits == bits && s.width == width && s.decimals == decimals) {
        fixed_field_memo_detail::copy_short(out, s.text, width);
        return s.overflowed != 0;
    }
    const bool overflowed = render_fixed_field(width, decimals, value, out);
    s.bits = bits;
    s.width = static_cast<std::uint8_t>(width);
    s.decimals = static_cast<std::uint8_t>(decimals);
    s.overflowed = overflowed ? 1 : 0;
    fixed_field_memo_detail::copy_short(s.text, out, width);
    return overflowed;
}

}  // namespace recio
