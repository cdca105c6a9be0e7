// Items of one input or output statement: 4-byte integers, 4-byte reals and
// character texts of fixed length. A statement takes a span of items; nothing
// here allocates, so statements can be built on the stack record after record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace recio {

enum class item_kind : std::uint8_t { integer, real, character };

// One value handed to an output statement (write_formatted, write_free).
struct out_item {
    item_kind kind;
    std::int32_t integer = 0;
    float real = 0.0f;
    std::string_view text;

    constexpr out_item(std::int32_t value) : kind(item_kind::integer), integer(value) {}
    constexpr out_item(float value) : kind(item_kind::real), real(value) {}
    constexpr out_item(std::string_view value) : kind(item_kind::character), text(value) {}
    constexpr out_item(const char* value) : kind(item_kind::character), text(value) {}
    template <std::size_t N>
    constexpr out_item(const std::array<char, N>& value) : kind(item_kind::character), text(value.data(), N) {}
};

// One variable filled by an input statement (read_formatted, read_free).
struct in_item {
    item_kind kind;
    void* target;
    std::size_t length;  // characters of a character item; 4 for numbers

    in_item(std::int32_t& value) : kind(item_kind::integer), target(&value), length(4) {}
    in_item(float& value) : kind(item_kind::real), target(&value), length(4) {}
    in_item(std::span<char> value) : kind(item_kind::character), target(value.data()), length(value.size()) {}
    template <std::size_t N>
    in_item(std::array<char, N>& value) : kind(item_kind::character), target(value.data()), length(N) {}

    std::int32_t& integer() const { return *static_cast<std::int32_t*>(target); }
    float& real() const { return *static_cast<float*>(target); }
    std::span<char> text() const { return {static_cast<char*>(target), length}; }
};

// A list of input items that may depend on values already read by the same
// statement (ELEM, NIONS, then ION(1..NIONS) on one record). next() is asked
// for one item at a time, right before the field that receives it.
class in_item_source {
public:
    // Fills item and returns true, or returns false when no item is left.
    virtual bool next(in_item& item) = 0;

protected:
    ~in_item_source() = default;
};

// The common case: a fixed list of items.
class in_item_list final : public in_item_source {
public:
    explicit in_item_list(std::span<const in_item> items) : items_(items) {}
    bool next(in_item& item) override {
        if (index_ >= items_.size()) return false;
        item = items_[index_++];
        return true;
    }

private:
    std::span<const in_item> items_;
    std::size_t index_ = 0;
};

}  // namespace recio
