// Fixed-field and free-form output of arbitrary items, against the printf
// reference in rendering_reference.hpp.
//
// Input: byte 0 chooses the case: one of the thirteen output formats of the
// system (the literal-only headings included), the free-form write, or a
// single field of any descriptor (render_field alone, narrow widths included). Byte 1 gives the number of items where a case
// varies it; the rest supplies the items: 4 bytes per integer or real (its
// bit pattern), the characters of each text.
//
// Each statement goes to a file unit; the file must hold exactly the
// reference records, and standard error exactly one 63 diagnostic when some
// field overflowed, else nothing.
#include <cstring>

#include "fuzz_support.hpp"
#include "recio/formats/format.hpp"
#include "recio/free_form/free_form.hpp"
#include "recio/formats/output_editing.hpp"
#include "recio/units/units.hpp"
#include "rendering_reference.hpp"
#include "support/accelerator_switch.hpp"

namespace {

// The expected diagnostic in LLVMFuzzerTestOneInput spells this number out as "unit 10", so the
// two have to change together.
constexpr int output_unit = 10;

// One item of the format written out by hand, apart from the notation the
// product parses: a literal, a field, an advance or a record end.
struct node {
    // An advance takes its column count from width; a literal uses only text, and a record end
    // uses neither.
    char type;  // 'L' literal, 'I' 'F' 'E' 'A' field, 'X' advance, '/' record end
    int width = 0;
    int decimals = 0;
    std::string_view text = {};
    // May differ from width: the A5 of "(A5,5I5)" takes a two-character item, which the reference
    // sets behind three blanks.
    std::size_t text_length = 0;  // characters of the item an A field takes
};

// Both members describe the same format: the product parses notation, while the reference walks
// nodes. An edit to one without the other shows up as a record mismatch.
struct format_case {
    const char* notation;
    std::vector<node> nodes;
};

// The position in this list is the case number taken from input byte 0, and the list's size fixes
// where the free-form and single-field cases follow. Inserting an entry therefore changes what a
// saved corpus input exercises.
const std::vector<format_case>& format_cases() {
    static const std::vector<format_case> cases = {
        {"('ATOM=',A2,/,'NDEPTH=',I2)",
         {{'L', 0, 0, "ATOM="}, {'A', 2, 0, {}, 2}, {'/'}, {'L', 0, 0, "NDEPTH="}, {'I', 2}}},
        {"('LEVEL=',A6,I8,F15.5,I4)", {{'L', 0, 0, "LEVEL="}, {'A', 6, 0, {}, 6}, {'I', 8}, {'F', 15, 5}, {'I', 4}}},
        {"('RBB=',I3,I5,F11.3,'  1.0')", {{'L', 0, 0, "RBB="}, {'I', 3}, {'I', 5}, {'F', 11, 3}, {'L', 0, 0, "  1.0"}}},
        {"('DEPARTURES=',I2)", {{'L', 0, 0, "DEPARTURES="}, {'I', 2}}},
        {"(E13.5,F13.5)", {{'E', 13, 5}, {'F', 13, 5}}},
        {"(F13.0,F13.5)", {{'F', 13, 0}, {'F', 13, 5}}},
        {"(7F10.4)", std::vector<node>(7, node{'F', 10, 4})},
        {"(A6,E17.7)", {{'A', 6, 0, {}, 6}, {'E', 17, 7}}},
        {"(2(2X,A6),F10.3)", {{'X', 2}, {'A', 6, 0, {}, 6}, {'X', 2}, {'A', 6, 0, {}, 6}, {'F', 10, 3}}},
        {"(A5,5I5)", {{'A', 5, 0, {}, 2}, {'I', 5}, {'I', 5}, {'I', 5}, {'I', 5}, {'I', 5}}},
        {"('  log mass',3X,'Si 3 NLTE',2X,'Si 2 NLTE',2X,'Si 1 NLTE',2X,'Si 3 LTE',2X,'Si 2 LTE',2X,"
         "'Si 1 LTE')",
         {{'L', 0, 0, "  log mass"},
          {'X', 3},
          {'L', 0, 0, "Si 3 NLTE"},
          {'X', 2},
          {'L', 0, 0, "Si 2 NLTE"},
          {'X', 2},
          {'L', 0, 0, "Si 1 NLTE"},
          {'X', 2},
          {'L', 0, 0, "Si 3 LTE"},
          {'X', 2},
          {'L', 0, 0, "Si 2 LTE"},
          {'X', 2},
          {'L', 0, 0, "Si 1 LTE"}}},
        {"('%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>')",
         {{'L', 0, 0, "%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>"}}},
        {"('% -------------------- POPULATION INPUT FOR QUENFARL ----',/,'% Atom Population Numbers',/,"
         "'% Calculated by VORDEL',/,'% Output Time: ',/,'%',/,'% Description of Keywords:',/,"
         "'%    NDEPTH=<Nr of Atmosphere Depthpoints>',/,"
         "'%    LEVEL=<DESIGN.> <Order Nr> <Energie[eV]> <Ionisation>',/,"
         "'%    RBB=<Index of Lower Level> <Index of upper Level>',' <Wavelength[A]> <log gf-Value>',/,"
         "'%    DEPARTURES=<Level Index> ',/,'%        .... NDEPTH departures follow',/,'%')",
         {{'L', 0, 0, "% -------------------- POPULATION INPUT FOR QUENFARL ----"},
          {'/'},
          {'L', 0, 0, "% Atom Population Numbers"},
          {'/'},
          {'L', 0, 0, "% Calculated by VORDEL"},
          {'/'},
          {'L', 0, 0, "% Output Time: "},
          {'/'},
          {'L', 0, 0, "%"},
          {'/'},
          {'L', 0, 0, "% Description of Keywords:"},
          {'/'},
          {'L', 0, 0, "%    NDEPTH=<Nr of Atmosphere Depthpoints>"},
          {'/'},
          {'L', 0, 0, "%    LEVEL=<DESIGN.> <Order Nr> <Energie[eV]> <Ionisation>"},
          {'/'},
          {'L', 0, 0, "%    RBB=<Index of Lower Level> <Index of upper Level>"},
          {'L', 0, 0, " <Wavelength[A]> <log gf-Value>"},
          {'/'},
          {'L', 0, 0, "%    DEPARTURES=<Level Index> "},
          {'/'},
          {'L', 0, 0, "%        .... NDEPTH departures follow"},
          {'/'},
          {'L', 0, 0, "%"}}},
    };
    return cases;
}

// Parses every notation on the first call and keeps the results in the order of format_cases(), so
// one index serves both lists.
const recio::format& parsed(std::size_t index) {
    static const std::vector<recio::format> formats = [] {
        std::vector<recio::format> result;
        for (const format_case& c : format_cases()) result.emplace_back(c.notation);
        return result;
    }();
    return formats[index];
}

// Hands out the fuzz input's bytes as items; zeros once it is used up.
class item_bytes {
public:
    // Keeps only the pointer, so the fuzz input must outlive this object and the views that text()
    // returns.
    item_bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t word() {
        std::uint32_t value = 0;
        // The first byte becomes the most significant: 3F 80 00 00 gives 0x3F800000, which as_real
        // turns into 1.0. An input that ends after 3F gives 0x3F000000, or 0.5.
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }
    std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
    std::string_view text(std::size_t length) {
        // Unlike byte(), a text is cut short at the end of the input, not padded; callers that
        // need a fixed length resize it. As used_ never passes size_, the subtraction cannot wrap.
        const std::size_t available = std::min(length, size_ - used_);
        std::string_view result(reinterpret_cast<const char*>(data_ + used_), available);
        used_ += available;
        return result;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

float as_real(std::uint32_t bits) {
    float value;
    // Copying the bits lets any pattern through, NaN, infinities and subnormals included, without
    // breaking the aliasing rules.
    std::memcpy(&value, &bits, 4);
    return value;
}

// Texts live here so the items can point at them.
struct statement {
    std::vector<recio::out_item> items;
    std::vector<std::string> texts;
};

// The reference records of one fixed-field statement; stops at the first
// field without an item, after the literals and advances before it.
std::vector<std::string> reference_records(const std::vector<node>& nodes, const std::vector<recio::out_item>& items,
                                           bool& overflowed) {
    std::vector<std::string> records;
    std::string text;
    // column is where the next characters go, extent the end of the furthest characters placed in
    // this record. They part only when an advance moves column.
    std::size_t column = 0, extent = 0, next = 0;
    auto place = [&](std::string_view characters) {
        // Columns skipped by an earlier advance turn into blanks here, once something is placed
        // behind them.
        if (text.size() < column + characters.size()) text.resize(column + characters.size(), ' ');
        text.replace(column, characters.size(), characters);
        column += characters.size();
        extent = std::max(extent, column);
    };
    for (const node& n : nodes) {
        if (n.type == 'L') {
            place(n.text);
        } else if (n.type == 'X') {
            // Only the position moves, so an advance at the end adds no blanks. With one item,
            // "(2(2X,A6),F10.3)" stops at column 10 but yields a record of 8 characters.
            column += static_cast<std::size_t>(n.width);
        } else if (n.type == '/') {
            text.resize(extent, ' ');
            records.push_back(text);
            text.clear();
            column = extent = 0;
        } else {
            // The record begun so far is still pushed after the loop. The ATOM format with one
            // item gives "ATOM=" plus the text, then a second record "NDEPTH=".
            if (next == items.size()) break;
            const recio::out_item& item = items[next++];
            rendering_reference::field f;
            switch (n.type) {
                case 'I': f = rendering_reference::integer_field(item.integer, n.width); break;
                case 'F': f = rendering_reference::fixed_field(item.real, n.width, n.decimals); break;
                case 'E': f = rendering_reference::exponent_field(item.real, n.width, n.decimals); break;
                default: f = rendering_reference::character_field(item.text, n.width); break;
            }
            // Accumulates over the whole statement, because one diagnostic is expected however
            // many of its fields overflow.
            overflowed = overflowed || f.overflowed;
            place(f.text);
        }
    }
    text.resize(extent, ' ');
    records.push_back(text);
    return records;
}

// The reference records of one free-form write of integers and texts on
// lines of 80 characters.
std::vector<std::string> reference_free_records(const std::vector<recio::out_item>& items) {
    constexpr int line_width = 80;
    std::vector<std::string> records;
    std::string record;
    // fresh means that nothing has been put on the current line yet; previous_number asks for a
    // separating blank before a text that follows an integer.
    bool fresh = true, previous_number = false;
    int left = line_width;
    auto new_record = [&] {
        records.push_back(record);
        record.clear();
        fresh = true;
        previous_number = false;
        left = line_width;
    };
    for (const recio::out_item& item : items) {
        if (item.kind == recio::item_kind::integer) {
            // An integer is never split over two lines. Six of them fill 72 of the 80 columns, and
            // the seventh finds only 8 left and starts a new record.
            if (left < 12) new_record();
            char field[16];
            // The longest value, -2147483648, has 11 characters, so twelve columns always hold it
            // with a leading blank, and integers need no separator of their own.
            std::snprintf(field, sizeof field, "%12d", item.integer);
            record += field;
            left -= 12;
            fresh = false;
            previous_number = true;
            continue;
        }
        // The room is taken before the separating blank is counted. After one integer 68 columns
        // are left, so a text of 68 characters stays on the line although only 67 fit behind the
        // blank; its last character goes to the next record.
        const int before = left;
        if (previous_number && left > 0) {
            record += ' ';
            --left;
        }
        // A text too long for the line moves to a new record, and the old record keeps the
        // separating blank just added. On an empty record a move would gain nothing, so the text
        // is split below instead.
        if (static_cast<int>(item.text.size()) > before && !record.empty()) new_record();
        std::string_view rest = item.text;
        for (;;) {
            // Every record that starts with text opens with a blank, continuation lines too, which
            // leaves 79 columns. A first text of 99 characters gives a record with 79 of them and
            // one with the other 20.
            if (fresh) {
                record += ' ';
                --left;
                fresh = false;
            }
            if (static_cast<int>(rest.size()) <= left) {
                record += rest;
                left -= static_cast<int>(rest.size());
                break;
            }
            record += rest.substr(0, static_cast<std::size_t>(left));
            rest.remove_prefix(static_cast<std::size_t>(left));
            new_record();
        }
        fresh = false;
        // Two texts in a row are therefore joined without a blank.
        previous_number = false;
    }
    // A write without items still produces one record, holding a single blank.
    if (record.empty()) record = " ";
    records.push_back(record);
    return records;
}

// Compares the file as a whole, with an LF required after every record, the last included. On a
// mismatch the report shows the written bytes first, then the expected ones.
void check_file(const std::string& path, const std::vector<std::string>& expected, const char* what) {
    std::string joined;
    for (const std::string& record : expected) joined += record + "\n";
    const std::string written = fuzz_support::read_file(path);
    if (written != joined) fuzz_support::fail(std::string(what) + ": records differ", written + "---\n" + joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // These statics are set up by the first call and serve all later inputs. The path stays the
    // same, so the file of an earlier statement may still exist when the next one opens it, yet
    // check_file accepts only the new records.
    static fuzz_support::scratch_directory directory;
    static fuzz_support::stream_capture capture;
    static const std::string path = directory.file("output");
    if (size < 2) return 0;

    const std::size_t cases = format_cases().size();
    // With thirteen formats, values 0 to 12 select a format, 13 the free-form write and 14 the
    // single field; byte 15 wraps round to 0.
    const std::size_t choice = data[0] % (cases + 2);
    item_bytes bytes(data + 2, size - 2);

    if (choice == cases + 1) {
        // One field of any descriptor, through render_field alone.
        static const char kinds[] = {'I', 'F', 'E', 'A'};
        // The low two bits of byte 1 pick the kind and the other six the width, from 1 to 40. For
        // example, 0x1D gives kind 'F' (1) and width 1 + 7 = 8.
        recio::field_descriptor descriptor{kinds[data[1] & 3], 1 + (data[1] >> 2) % 40, 0};
        // Decimals run from 0 up to the full width, so descriptors that cannot hold their own
        // digits are tried as well.
        if (descriptor.kind == 'F' || descriptor.kind == 'E')
            descriptor.decimals = bytes.byte() % (descriptor.width + 1);
        std::string text;
        rendering_reference::field expected;
        // Prefilled with a character no numeric field contains, so a column that render_field
        // leaves unwritten there shows up in the comparison.
        std::string out(static_cast<std::size_t>(descriptor.width), '?');
        bool overflowed = false;
        // The mode object lives only for this call. The reference values are computed outside it,
        // where subnormal numbers are not flushed to zero.
        const auto render = [&](const recio::out_item& item) {
            const fuzz_support::program_fp_mode mode;
            return recio::render_field(descriptor, item, out.data());
        };
        if (descriptor.kind == 'I') {
            const auto value = static_cast<std::int32_t>(bytes.word());
            expected = rendering_reference::integer_field(value, descriptor.width);
            overflowed = render(recio::out_item(value));
        } else if (descriptor.kind == 'A') {
            // The length byte is consumed before the characters; the text has 1 to 20 of them, or
            // fewer when the input runs out.
            text = std::string(bytes.text(1 + bytes.byte() % 20));
            expected = rendering_reference::character_field(text, descriptor.width);
            overflowed = render(recio::out_item(std::string_view(text)));
        } else {
            const float value = as_real(bytes.word());
            expected = descriptor.kind == 'F'
                           ? rendering_reference::fixed_field(value, descriptor.width, descriptor.decimals)
                           : rendering_reference::exponent_field(value, descriptor.width, descriptor.decimals);
            overflowed = render(recio::out_item(value));
        }
        // The flag is compared as well as the text, because asterisks can stand for an overflow or
        // for an infinity or NaN that does not fit.
        if (out != expected.text || overflowed != expected.overflowed) {
            char what[64];
            std::snprintf(what, sizeof what, "render_field %c%d.%d", descriptor.kind, descriptor.width,
                          descriptor.decimals);
            fuzz_support::fail(what, out + (overflowed ? " (overflowed)" : "") + "\n" + expected.text +
                                         (expected.overflowed ? " (overflowed)" : ""));
        }
        return 0;
    }

    statement s;
    // The items refer to the characters of these strings, and growing the vector would move short
    // strings, whose characters lie inside the string object. The free-form case adds at most 23
    // texts, so no reallocation happens.
    s.texts.reserve(64);
    std::vector<std::string> expected;
    bool overflowed = false;
    if (choice == cases) {
        // Free form: integers and texts, as many as byte 1 says.
        const int count = data[1] % 24;
        for (int i = 0; i < count; ++i) {
            // The low bit chooses the kind, and for a text the upper seven bits give its length, 0
            // to 99. So 0x14 is a text of 10 characters.
            const std::uint8_t b = bytes.byte();
            if (b & 1) {
                s.items.emplace_back(static_cast<std::int32_t>(bytes.word()));
            } else {
                s.texts.emplace_back(bytes.text((b >> 1) % 100));
                s.items.emplace_back(std::string_view(s.texts.back()));
            }
        }
        expected = reference_free_records(s.items);
    } else {
        const format_case& fc = format_cases()[choice];
        std::size_t fields = 0;
        for (const node& n : fc.nodes) fields += n.type == 'I' || n.type == 'F' || n.type == 'E' || n.type == 'A';
        // Any count from none to all fields is possible, so statements that run out of items
        // midway are covered. For "(7F10.4)" a byte of 9 gives 9 % 8 = 1 item.
        const std::size_t count = data[1] % (fields + 1);
        for (const node& n : fc.nodes) {
            if (s.items.size() == count) break;
            if (n.type == 'I') s.items.emplace_back(static_cast<std::int32_t>(bytes.word()));
            if (n.type == 'F' || n.type == 'E') s.items.emplace_back(as_real(bytes.word()));
            if (n.type == 'A') {
                s.texts.emplace_back(bytes.text(n.text_length));
                // Pads what a short input left out, so an A item always has the length its node
                // states.
                s.texts.back().resize(n.text_length, ' ');
                s.items.emplace_back(std::string_view(s.texts.back()));
            }
        }
        expected = reference_records(fc.nodes, s.items, overflowed);
    }

    recio::unit_table units(test_support::switched_options());
    capture.begin();
    // Stays at -1 unless the run is stopped, so a stop with any status, 0 included, counts as a
    // failure below.
    int status = -1;
    try {
        // Declared inside the try block, so the saved mode is back before the handler or any check
        // runs, whether the statement returns or throws.
        const fuzz_support::program_fp_mode mode;
        units.open_unit(output_unit, path, recio::open_status::unknown);
        if (choice == cases) recio::write_free(units, output_unit, s.items);
        else recio::write_formatted(units, output_unit, parsed(choice), s.items);
        // Closing inside the capture puts whatever the close reports under the same check, and the
        // file is read back only afterwards.
        units.close_unit(output_unit);
    } catch (const recio::run_stopped& stop) {
        status = stop.status;
    }
    const std::string errors = capture.end();
    if (status != -1) fuzz_support::fail("output statement stopped the run", errors);
    // The whole text must match, so a second line, a different unit or a different path fails the
    // check.
    const std::string expected_errors =
        overflowed ? "depconv: error (63): output conversion error, unit 10, file " + path + "\n" : "";
    if (errors != expected_errors) fuzz_support::fail("diagnostics of an output statement", errors);
    check_file(path, expected, choice == cases ? "write_free" : format_cases()[choice].notation);
    return 0;
}
