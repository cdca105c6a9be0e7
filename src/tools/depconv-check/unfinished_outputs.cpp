/*
 * Judges whether the population file and the ion table named in the run tables reach the end of
 * their layout, and warns where one breaks off. Sample records written through the run's own
 * formats give the shapes to compare with. read_records then feeds a file record by record to a
 * checker that refuses the first one out of place, and the bytes after the last line end are
 * compared with the records that could come next. The population file is examined first, because
 * its depth count sets the length expected of the ion table. A file that cannot be read or leaves
 * its layout gives a default output_end.
 */
#include "tools/depconv-check/unfinished_outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <vector>

#include "recio/formats/output_editing.hpp"
#include "recio/units/units.hpp"
#include "run/record_layouts.hpp"
#include "tools/depconv-check/read_without_writing.hpp"
#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

// The shape of one kind of record as depconv writes it: its leading
// literal, then `free` bytes of any kind (a label), then fields of numbers,
// `length` bytes in all. Taken from the record layouts of the run by
// writing a record of each kind, so that the layouts stay written once.
struct record_shape {
    std::string keyword;
    std::size_t free = 0;
    std::size_t length = 0;
};

// What a number field may hold as depconv writes it: digits, blanks, the
// sign, point and exponent letter, the asterisks of a value too wide, and
// the letters of "Infinity" and "NaN".
bool number_fields(std::string_view text) {
    // The characters are tested one by one, not the form of a number, so "1.2.3" passes too; so
    // does an empty text.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || std::strchr(" +-.E*InfityNa", c) != nullptr; });
}

bool whole_record_of(std::string_view record, const record_shape& shape) {
    // With a keyword of 5 bytes, 10 free and a length of 20, bytes 0 to 4 must match, 5 to 14 may
    // be anything and 15 to 19 must suit number fields. The std::min keeps the start of substr
    // within the record, since a start beyond its end throws.
    return record.size() == shape.length && record.substr(0, shape.keyword.size()) == shape.keyword &&
           number_fields(record.substr(std::min(record.size(), shape.keyword.size() + shape.free)));
}

// A record of the shape cut short: the bytes it begins with.
bool beginning_of(std::string_view tail, const record_shape& shape) {
    // A tail as long as the whole record still passes, as it may lack nothing but its line end.
    if (tail.size() > shape.length) return false;
    // As much of the keyword is compared as the tail holds: 3 bytes of tail are matched against
    // the first 3 of the keyword.
    const std::size_t keyword = std::min(tail.size(), shape.keyword.size());
    if (tail.substr(0, keyword) != std::string_view(shape.keyword).substr(0, keyword)) return false;
    // A tail that ends within the keyword or the free bytes has no number field to test, and this
    // also keeps the substr below in range.
    return tail.size() <= shape.keyword.size() + shape.free ||
           number_fields(tail.substr(shape.keyword.size() + shape.free));
}

record_shape fixed_text(std::string text) {
    // The size has to be taken before the move, which leaves the string's content unspecified.
    const std::size_t length = text.size();
    return {std::move(text), 0, length};
}

// The records depconv writes, by kind, as the layouts of the run give them.
struct output_shapes {
    std::vector<record_shape> header;  // the comment block
    record_shape atom, depth_count, level, line_heading, line, departures, depth;
    record_shape ion_heading, ion_depth;
};

output_shapes shapes_of_layouts() {
    const run::record_layouts layouts;
    std::vector<std::string> written;
    recio::unit_table_options options = inspecting();
    // The records written below arrive here as text. The callback refers to written, which is
    // declared before options and units and so outlives both.
    options.discarded_record = [&written](int, std::string_view record) { written.emplace_back(record); };
    recio::unit_table units(options);
    const int unit = recio::default_output_unit;
    // The leading literal of a layout, and the width of its A field (a label).
    auto keyword_of = [](const recio::format& layout) {
        const auto& nodes = layout.nodes();
        // A layout that does not begin with a literal gets an empty keyword, and its records are
        // then told by length and fields alone.
        return !nodes.empty() && nodes[0].type == recio::format_node::kind::literal ? nodes[0].text : std::string();
    };
    auto label_width = [](const recio::format& layout) {
        for (const auto& node : layout.nodes())
            if (node.type == recio::format_node::kind::field && node.field.kind == 'A')
                return static_cast<std::size_t>(node.field.width);
        return std::size_t{0};
    };
    // Just the size of the sample record is kept, not its values. written is cleared first so that
    // back() cannot be a record of an earlier layout; if nothing arrives, the length is 0.
    auto shape_of = [&](const recio::format& layout, std::initializer_list<recio::out_item> items) {
        written.clear();
        recio::write_formatted(units, unit, layout, std::span<const recio::out_item>(items.begin(), items.size()));
        return record_shape{keyword_of(layout), label_width(layout), written.empty() ? 0 : written.back().size()};
    };

    output_shapes shapes;
    recio::write_formatted(units, unit, layouts.population_header, {});
    // The header records become literals without free bytes, one shape for each, to be matched in
    // the order they were written.
    for (std::string& text : written) shapes.header.push_back(fixed_text(std::move(text)));
    written.clear();
    const run::label label{};
    const std::array<char, 2> element{'S', 'i'};
    recio::write_formatted(units, unit, layouts.atom_and_depths, {element, std::int32_t{1}});
    // This layout gives two records from one write, so shape_of, which keeps the last one, does
    // not serve. With any other number of records both shapes stay empty.
    if (written.size() == 2) {
        shapes.atom = {keyword_of(layouts.atom_and_depths), element.size(), written[0].size()};
        // The keyword of the second record cannot be taken from the layout's first node, so it is
        // read off the sample: the text up to the first blank or digit, where the count field
        // begins.
        shapes.depth_count = {written[1].substr(0, written[1].find_first_of(" 0123456789")), 0, written[1].size()};
    }
    shapes.level = shape_of(layouts.population_level, {label, std::int32_t{1}, 0.0f, std::int32_t{1}});
    written.clear();
    recio::write_formatted(units, unit, layouts.line_heading, {});
    shapes.line_heading = fixed_text(written.empty() ? std::string() : written.back());
    shapes.line = shape_of(layouts.population_line, {std::int32_t{1}, std::int32_t{2}, 1.0f});
    shapes.departures = shape_of(layouts.departures_heading, {std::int32_t{1}});
    shapes.depth = shape_of(layouts.small_coefficient, {1.0f, 1.0f});
    written.clear();
    recio::write_formatted(units, unit, layouts.ion_table_heading, {});
    shapes.ion_heading = fixed_text(written.empty() ? std::string() : written.back());
    shapes.ion_depth = shape_of(layouts.ion_table_depth, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    return shapes;
}

// Reads a regular file record by record: each whole record to `record`
// (false ends the reading), then what follows the last line end. False
// when the file is missing, not a regular file or cannot be read, or when
// `record` refused one.
template <typename Record>
bool read_records(std::string_view name, Record record, std::string& tail, bool& empty) {
    const std::string path = resolved_name(name);
    if (path.empty()) return false;
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The kind is
    // then tested on the descriptor, so the test holds for the very file that is read.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return false;
    }
    empty = status.st_size == 0;
    // No record of these layouts is longer than this: a longer line is
    // another kind of file.
    constexpr std::size_t longest = 256;
    std::array<char, 65536> block;
    tail.clear();
    bool taken = true;
    for (;;) {
        const ssize_t length = ::read(descriptor, block.data(), block.size());
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) {
            // A length of 0 is the end of the file and leaves taken as it is; a negative one is a
            // read error and makes the whole reading fail.
            taken = taken && length == 0;
            break;
        }
        std::string_view bytes(block.data(), static_cast<std::size_t>(length));
        while (taken && !bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            if (end == std::string_view::npos) {
                // The start of a record that runs on into the next block is kept. Blocks "AB\nCD"
                // and "EF\n" give the records "AB" and "CDEF".
                tail.append(bytes);
                break;
            }
            // A record that lies whole in the block is passed without a copy. The view holds only
            // during the call, as the next read overwrites the block.
            if (tail.empty()) {
                taken = record(bytes.substr(0, end));
            } else {
                tail.append(bytes.substr(0, end));
                taken = record(std::string_view(tail));
                // The tail may be cleared only after the call, since the record passed is a view
                // of it.
                tail.clear();
            }
            bytes.remove_prefix(end + 1);
        }
        // The limit is put to the unfinished line left after a block, so the tail cannot grow
        // without end in a file without line ends. A longer line that does end within the block
        // goes to record, which judges it.
        if (!taken || tail.size() > longest) {
            taken = false;
            break;
        }
    }
    ::close(descriptor);
    return taken;
}

// The depth count an I2 field shows; -1 for asterisks (it does not fit).
int shown_count(std::string_view field) {
    int value = 0;
    bool digits = false, negative = false;
    for (char c : field) {
        if (c == '-' && !digits) negative = true;
        else if (c >= '0' && c <= '9') value = value * 10 + (c - '0'), digits = true;
        else if (c != ' ') return -1;
    }
    // Blanks are passed over, so " 7" gives 7, a blank field gives 0 and "-5" gives 0 as well.
    return negative ? 0 : value;  // no depth record follows a count below 1
}

// The records of a population file, one after another, against its layout.
class population_reading {
public:
    explicit population_reading(const output_shapes& shapes) : shapes_(shapes) {}

    // The next whole record; false where it leaves the layout.
    bool record(std::string_view text) {
        // Counted before the test, so records_ - 1 is the index of the record at hand, and a
        // refused record is counted too. Refusal ends the reading, so end sees accepted records
        // only.
        ++records_;
        switch (part_) {
            case part::header:
                if (text != shapes_.header[records_ - 1].keyword) return false;
                // The step to the next part comes with the last header record, which keeps the
                // index above in range for a header of at least one record.
                if (records_ == shapes_.header.size()) part_ = part::atom;
                return true;
            case part::atom:
                if (!whole_record_of(text, shapes_.atom)) return false;
                part_ = part::depth_count;
                return true;
            case part::depth_count:
                if (!whole_record_of(text, shapes_.depth_count)) return false;
                // The length was checked just above, so what follows the keyword is exactly the
                // count field.
                depths_ = shown_count(text.substr(shapes_.depth_count.keyword.size()));
                part_ = part::levels;
                return true;
            case part::levels:
                // Nothing in the file announces the number of levels: they are counted until the
                // line heading comes, and that count later says how many blocks of depths must
                // follow.
                if (whole_record_of(text, shapes_.level)) return ++levels_, true;
                if (text != shapes_.line_heading.keyword) return false;
                part_ = part::lines;
                return true;
            case part::lines:
                if (whole_record_of(text, shapes_.line)) return ++lines_, true;
                // The first record that is no line record must open a block of departures;
                // otherwise the file leaves its layout.
                return begin_block(text);
            case part::depths:
                if (whole_record_of(text, shapes_.depth)) {
                    ++in_block_;
                    // With a count of 10 the eleventh depth record of a block is refused. While
                    // the count is unknown there is no limit yet.
                    return depths_ < 0 || in_block_ <= depths_;
                }
                // A block ends: with asterisks for the count, the first
                // block's length is the depth count.
                if (depths_ < 0) depths_ = in_block_;
                if (in_block_ != depths_) return false;
                return begin_block(text);
        }
        return false;
    }

    // What the reading shows, with `tail` the bytes after the last line end.
    output_end end(std::string_view tail, bool empty) const {
        output_end result;
        result.records = records_;
        // Before the depth count record was read there is no count to give. Past it the value can
        // still be -1, for asterisks not yet settled by a second heading.
        result.depths = part_ >= part::levels ? depths_ : -1;
        if (empty) {
            result.end = output_end::kind::empty;
            return result;
        }
        result.expected = expected_records();
        // An expected count of 0 means that the total cannot be told yet, so no layout text is
        // made and the warning has to do without it.
        if (result.expected != 0)
            result.layout = "its layout gives " + decimal(static_cast<std::int64_t>(result.expected)) +
                            " records for " + counted(levels_, "level", "levels") + ", " +
                            counted(lines_, "line", "lines") + " and " + counted(depths_, "depth", "depths");
        if (!tail.empty()) {
            // A tail that could not begin one of the records allowed next shows another kind of
            // file, not an interrupted write.
            result.end = could_follow(tail) ? output_end::kind::inside_record : output_end::kind::not_judged;
            return result;
        }
        result.end = complete() ? output_end::kind::whole : output_end::kind::records_missing;
        // Asterisks for the depth count and a single block cut short:
        // nothing to compare with.
        if (result.end == output_end::kind::records_missing && part_ == part::depths && depths_ < 0 &&
            blocks_ == levels_)
            result.end = output_end::kind::whole;
        return result;
    }

private:
    // The order of the enumerators is the order in the file, and end and expected_records compare
    // them with >= and <, so a new part must go in its place.
    enum class part { header, atom, depth_count, levels, lines, depths };

    static std::string counted(std::int64_t n, const char* one, const char* many) {
        return decimal(n) + " " + (n == 1 ? one : many);
    }

    bool begin_block(std::string_view text) {
        // There is one block for each level, so a further heading after the last one is refused.
        if (!whole_record_of(text, shapes_.departures) || blocks_ == levels_) return false;
        ++blocks_;
        // The count starts again for the new block; the caller has already compared the block
        // before it with the depth count.
        in_block_ = 0;
        part_ = part::depths;
        return true;
    }

    bool complete() const {
        // Without levels no block follows and the file ends among its line records. With levels
        // such an end is too early.
        if (part_ == part::lines) return levels_ == 0;
        return part_ == part::depths && blocks_ == levels_ && (depths_ < 0 || in_block_ == depths_);
    }

    std::uint64_t expected_records() const {
        // Until the first block begins, more level or line records may still come, so a total
        // would be premature.
        if (part_ < part::depths || depths_ < 0) return 0;
        const std::uint64_t levels = static_cast<std::uint64_t>(levels_);
        // The 2 stands for the atom and depth count records, the 1 for the line heading. With 4
        // header records, 3 levels, 2 lines and 10 depths this is 4 + 2 + 3 + 1 + 2 + 3 * 11 = 45.
        return shapes_.header.size() + 2 + levels + 1 + static_cast<std::uint64_t>(lines_) +
               levels * (1 + static_cast<std::uint64_t>(depths_));
    }

    // A record allowed where the reading stands, cut short.
    bool could_follow(std::string_view tail) const {
        switch (part_) {
            // records_ counts the accepted records, so as an index it names the next one.
            case part::header: return beginning_of(tail, shapes_.header[records_]);
            case part::atom: return beginning_of(tail, shapes_.atom);
            case part::depth_count: return beginning_of(tail, shapes_.depth_count);
            case part::levels: return beginning_of(tail, shapes_.level) || beginning_of(tail, shapes_.line_heading);
            case part::lines:
                return beginning_of(tail, shapes_.line) ||
                       (blocks_ < levels_ && beginning_of(tail, shapes_.departures));
            case part::depths:
                // While the depth count is unknown, both another depth record and the next heading
                // are possible; once it is known, how full the block is decides between them.
                if (depths_ < 0 || in_block_ < depths_) {
                    if (beginning_of(tail, shapes_.depth)) return true;
                }
                return (depths_ < 0 || in_block_ == depths_) && blocks_ < levels_ &&
                       beginning_of(tail, shapes_.departures);
        }
        return false;
    }

    // Held by reference: the shapes must outlive the reading.
    const output_shapes& shapes_;
    part part_ = part::header;
    std::uint64_t records_ = 0;
    int depths_ = -1;
    int levels_ = 0;
    int lines_ = 0;
    int blocks_ = 0;
    int in_block_ = 0;
};

}  // namespace

// Holds the shapes, built once on construction and shared by the examinations of one
// unfinished_outputs. It stands outside the unnamed namespaces because that class, declared in the
// header, holds a pointer to it.
class output_layouts {
public:
    output_layouts() : shapes(shapes_of_layouts()) {}
    const output_shapes shapes;
};

namespace {

output_end examine_population(std::string_view name, const output_shapes& shapes) {
    population_reading reading(shapes);
    std::string tail;
    bool empty = false;
    // A refused record and a failed read end alike, in a default output_end; reading.end is asked
    // just for a file read through to its end.
    if (!read_records(
            name, [&](std::string_view record) { return reading.record(record); }, tail, empty))
        return {};
    return reading.end(tail, empty);
}

output_end examine_ion(std::string_view name, int depths, const output_shapes& shapes) {
    std::uint64_t records = 0;
    auto record = [&](std::string_view text) {
        ++records;
        if (records == 1) return text == shapes.ion_heading.keyword;
        // A negative depths means that the count is unknown and leaves the number of records open.
        // With 10 depths the heading and 10 records are taken and a twelfth record is refused.
        return whole_record_of(text, shapes.ion_depth) &&
               (depths < 0 || records <= 1 + static_cast<std::uint64_t>(depths));
    };
    std::string tail;
    bool empty = false;
    if (!read_records(name, record, tail, empty)) return {};
    output_end result;
    result.records = records;
    if (empty) {
        result.end = output_end::kind::empty;
        return result;
    }
    if (depths >= 0) {
        result.expected = 1 + static_cast<std::uint64_t>(depths);
        result.layout = "the population file's depth count, " + decimal(depths) + ", gives " +
                        decimal(static_cast<std::int64_t>(result.expected)) + " records";
    }
    if (!tail.empty()) {
        // Before the first whole record the tail can only be the heading. After it, a depth record
        // fits only while the expected number is not reached.
        const bool fits = records == 0
                              ? beginning_of(tail, shapes.ion_heading)
                              : (depths < 0 || records < result.expected) && beginning_of(tail, shapes.ion_depth);
        result.end = fits ? output_end::kind::inside_record : output_end::kind::not_judged;
        return result;
    }
    // Without a depth count there is nothing to measure the length by, so a table that ends at a
    // line end is taken as whole.
    result.end = depths >= 0 && records < result.expected ? output_end::kind::records_missing : output_end::kind::whole;
    return result;
}

}  // namespace

unfinished_outputs::unfinished_outputs() : layouts_(std::make_unique<output_layouts>()) {}
// Defined here, where output_layouts is complete, as the unique_ptr must be able to delete it.
unfinished_outputs::~unfinished_outputs() = default;

output_end unfinished_outputs::examine_population_file(std::string_view name) const {
    return examine_population(name, layouts_->shapes);
}

output_end unfinished_outputs::examine_ion_table(std::string_view name, int depths) const {
    return examine_ion(name, depths, layouts_->shapes);
}

void unfinished_outputs::report(const run::run_tables& tables, section& findings) const {
    const std::string population_name = given_name(tables.FILEOUT);
    const std::string ion_table_name = given_name(tables.FILEION);
    // Without a population file name the ion table is not examined either.
    if (population_name.empty()) return;
    const output_end population = examine_population_file(population_name);
    // The depth count is handed on only from a population file found whole; otherwise -1 limits
    // the check to the form of the records. An ion table under the same name as the population
    // file is skipped.
    const output_end ion_table =
        ion_table_name.empty() || ion_table_name == population_name
            ? output_end{}
            : examine_ion_table(ion_table_name, population.end == output_end::kind::whole ? population.depths : -1);
    // The tuples hold pointers to the names and results above, so the findings come in a fixed
    // order, the population file before the ion table.
    for (const auto& [role, name, end] : {std::tuple{"the population file ", &population_name, &population},
                                          std::tuple{"the ion table ", &ion_table_name, &ion_table}}) {
        const std::string file = role + quoted(*name);
        const std::string records = decimal(static_cast<std::int64_t>(end->records));
        switch (end->end) {
            case output_end::kind::not_judged:
            case output_end::kind::whole: break;
            case output_end::kind::empty:
                findings.warn("records-missing", place_after_last(*name, 0),
                              file + " is empty: the run that created it stopped before its first record");
                break;
            case output_end::kind::inside_record: {
                std::vector<std::string> details{
                    "its last line has no line end: depconv writes each record whole, so the run was "
                    "killed while writing it (SIGKILL, or the machine stopped)"};
                if (!end->layout.empty()) details.push_back(end->layout);
                // records counts whole records, so the one cut short is the next: after 41 whole
                // records the place is record 42.
                findings.warn("ends-inside-record", place_of_record(*name, end->records + 1),
                              file + " ends inside record " + decimal(static_cast<std::int64_t>(end->records + 1)) +
                                  ": the run that wrote it was killed",
                              std::move(details));
                break;
            }
            case output_end::kind::records_missing: {
                std::vector<std::string> details;
                if (!end->layout.empty()) details.push_back(end->layout);
                // With a known total of 45 and 30 records read, the message says "ends after
                // record 30 of 45"; without one it says that the layout was not finished.
                findings.warn("records-missing", place_after_last(*name, end->records),
                              file + " ends after record " + records +
                                  (end->expected != 0 ? " of " + decimal(static_cast<std::int64_t>(end->expected))
                                                      : std::string(", before the end of its layout")) +
                                  ": the run that wrote it stopped before its end",
                              std::move(details));
                break;
            }
        }
    }
}

}  // namespace check
