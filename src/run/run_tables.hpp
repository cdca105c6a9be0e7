// The run tables: every table and count of one conversion run, with fixed
// capacities and 1-based indices. They start zero or blank and keep their
// contents from one file set to the next; nothing is cleared between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace run {

inline constexpr int ion_capacity = 5;         // ION, IONSTAGE, NEXT
inline constexpr int ions_on_atom_record = 4;  // NIONS above this is refused
inline constexpr int level_capacity = 400;     // LABEL, FION, NLEVEL, TERM; NLEV, NLTOT
inline constexpr int line_capacity = 300;      // WAVS, LOW, UP; NLINES
inline constexpr int depth_capacity = 120;     // AMASS, AN, ALTE; ND

using label = std::array<char, 6>;
using file_name = std::array<char, 100>;

// A 1-based table of fixed capacity. Reading outside 1..Capacity gives the
// start value (zero or blank); writing outside it is a programming error,
// since every count is checked against its capacity before it is used.
template <class T, int Capacity>
class table {
public:
    static constexpr int capacity = Capacity;

    T get(int index) const { return index >= 1 && index <= Capacity ? cells_[index - 1] : start_value(); }
    T& at(int index) {
        if (index < 1 || index > Capacity) throw std::out_of_range("run table index");
        return cells_[index - 1];
    }
    // For a loop that has checked its whole range of indices against 1..Capacity
    // once: the cell without a test of its own.
    T cell(int index) const { return cells_[static_cast<std::size_t>(index - 1)]; }

private:
    static T start_value() {
        if constexpr (std::is_same_v<T, label>) {
            label blank;
            blank.fill(' ');
            return blank;
        } else {
            return T{};
        }
    }
    std::array<T, Capacity> cells_ = initial();
    static std::array<T, Capacity> initial() {
        std::array<T, Capacity> cells;
        cells.fill(start_value());
        return cells;
    }
};

// A (level, depth) table with the level index varying fastest.
class depth_table {
public:
    float get(int level, int depth) const { return in_range(level, depth) ? cells_[index(level, depth)] : 0.0f; }
    float& at(int level, int depth) {
        if (!in_range(level, depth)) throw std::out_of_range("run table index");
        return cells_[index(level, depth)];
    }
    // From one depth to the next of a level, in cells.
    static constexpr std::ptrdiff_t depth_stride = level_capacity;
    // The cell of (level, 1), from which depths 1..depths of the level lie
    // depth_stride cells apart, for a loop over depths that has checked its
    // range here, once.
    float* depths_of(int level, int depths) {
        if (!in_range(level, 1) || depths < 1 || depths > depth_capacity) throw std::out_of_range("run table index");
        return &cells_[index(level, 1)];
    }
    // The cells of levels 1..level_capacity at one depth of 1..depth_capacity,
    // one after another (the level varies fastest), for a loop over levels
    // that has checked its range once.
    const float* levels_at(int depth) const {
        return cells_.data() + static_cast<std::size_t>(depth - 1) * level_capacity;
    }

private:
    static bool in_range(int level, int depth) {
        return level >= 1 && level <= level_capacity && depth >= 1 && depth <= depth_capacity;
    }
    static std::size_t index(int level, int depth) {
        return static_cast<std::size_t>(depth - 1) * level_capacity + static_cast<std::size_t>(level - 1);
    }
    std::array<float, static_cast<std::size_t>(level_capacity) * depth_capacity> cells_{};
};

template <std::size_t N>
constexpr std::array<char, N> blank_text() {
    std::array<char, N> text{};
    text.fill(' ');
    return text;
}

// Everything one run owns. About 400 KB: allocate it, never on the stack.
struct run_tables {
    std::array<char, 2> ELEM = blank_text<2>();
    table<std::int32_t, ion_capacity> ION, IONSTAGE, NEXT;
    table<label, level_capacity> LABEL;
    table<float, level_capacity> FION;
    table<float, line_capacity> WAVS;
    table<std::int32_t, line_capacity> LOW, UP;
    table<label, level_capacity> TERM;
    depth_table AN, ALTE;
    table<float, depth_capacity> AMASS;
    table<std::int32_t, level_capacity> NLEVEL;
    file_name FILEIN = blank_text<100>(), FILE29 = blank_text<100>(), FILEOUT = blank_text<100>(),
              FILEION = blank_text<100>();
    label TLOW = blank_text<6>(), TUP = blank_text<6>();

    std::int32_t NIONS = 0;   // ions named by the control file
    std::int32_t NLTOT = 0;   // levels in the control file's level list
    std::int32_t NLEV = 0;    // level blocks of a departure file: sum of ION(1..NIONS) + 1
    std::int32_t NLINES = 0;  // lines
    std::int32_t ND = 0;      // depth points of the current file set
};

}  // namespace run
