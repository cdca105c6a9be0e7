// Fw.d fields already rendered, kept for the next time the same value goes
// into the same descriptor. A population file writes the log column mass of
// each depth point once per level, so the same few hundred F fields recur
// tens of thousands of times; each recurrence is one lookup and one copy
// instead of the exact rounding. The text of a field depends on nothing but
// its width, its decimals and the value's bit pattern, so a remembered text
// is the text the renderer would give.
//
// Four-way set-associative: a set of four slots (two 64-byte lines) holds
// the last four fields whose keys fell on it; a new field takes the first
// slot and moves the others one place on, so values that share a set (as
// some of a population file's 120 column masses do) all stay.
// The memo belongs to the unit table that writes the fields (its
// accelerator caches), is made with it and starts empty (a key of 0, which
// no descriptor gives since every width is at least 1, marks an unused
// slot); nothing is allocated after that.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "recio/numbers/number_rendering.hpp"
#include "recio/numbers/short_copy.hpp"

namespace recio {
namespace fixed_field_memo_detail {

constexpr int longest = 23;  // wider fields are rendered every time
constexpr int set_bits = 8;  // 256 sets of four 32-byte slots, 32 KiB
constexpr int ways = 4;      // probed one by one below

struct slot {
    // The bit pattern in the low 32 bits, the width and the decimals above.
    std::uint64_t key;
    char text[longest];
    std::uint8_t overflowed;
};
static_assert(sizeof(slot) == 32);

struct alignas(64) slot_set {
    slot way[ways];
};

static_assert(ways == 4, "fixed_field_memo::render_keyed probes four slots");

}  // namespace fixed_field_memo_detail

// The upper half of the memo's key for Fw.d: the width and the decimals,
// unique for widths up to 23 and decimals up to 255; 0 for a descriptor the
// memo does not take (a wider field, or decimals outside 0..255). A plan
// works it out once per field, so that a statement only adds the bits.
constexpr std::uint64_t fixed_field_memo_descriptor(int width, int decimals) {
    using fixed_field_memo_detail::longest;
    if (width < 1 || width > longest || decimals < 0 || decimals > 255) return 0;
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(width) | static_cast<std::uint32_t>(decimals) << 8))
           << 32;
}

class fixed_field_memo {
public:
    // Renders Fw.d of value into out[0 .. width) exactly as render_fixed_field
    // does and returns its overflow flag; descriptor is
    // fixed_field_memo_descriptor(width, decimals), which must not be 0.
    bool render_keyed(std::uint64_t descriptor, int width, int decimals, float value, char* out) {
        using namespace fixed_field_memo_detail;
        // Its set comes from the key's top bits after a multiplication by 2^64 / phi.
        const std::uint64_t key = descriptor | std::bit_cast<std::uint32_t>(value);
        slot_set& set = sets_[(key * 0x9E3779B97F4A7C15ull) >> (64 - set_bits)];
        const slot* hit = nullptr;
        if (set.way[0].key == key) hit = &set.way[0];
        else if (set.way[1].key == key) hit = &set.way[1];
        else if (set.way[2].key == key) hit = &set.way[2];
        else if (set.way[3].key == key) hit = &set.way[3];
        if (hit != nullptr) [[likely]] {
            ++replayed_;
            copy_short(out, hit->text, width);
            return hit->overflowed != 0;
        }
        ++rendered_;
        const bool overflowed = render_fixed_field(width, decimals, value, out);
        for (int i = ways - 1; i > 0; --i) set.way[i] = set.way[i - 1];
        slot& s = set.way[0];
        s.key = key;
        s.overflowed = overflowed ? 1 : 0;
        copy_short(s.text, out, width);
        return overflowed;
    }

    // The fields given from the memo and those rendered, for the coverage
    // tests.
    std::size_t replayed() const { return replayed_; }
    std::size_t rendered() const { return rendered_; }

private:
    fixed_field_memo_detail::slot_set sets_[1u << fixed_field_memo_detail::set_bits]{};
    std::size_t replayed_ = 0;
    std::size_t rendered_ = 0;
};

}  // namespace recio
