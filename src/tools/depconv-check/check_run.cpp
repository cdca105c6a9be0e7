#include "tools/depconv-check/check_run.hpp"
#include "run/run_units.hpp"

#include <memory>
#include <utility>
#include <unistd.h>
#include <vector>

#include "recio/units/diagnostics.hpp"
#include "recio/units/units.hpp"
#include "run/control_file.hpp"
#include "run/run_tables.hpp"
#include "tools/depconv-check/control_levels.hpp"
#include "tools/depconv-check/departure_survey.hpp"
#include "tools/depconv-check/file_set_conversion.hpp"
#include "tools/depconv-check/read_without_writing.hpp"
#include "tools/depconv-check/ion_order.hpp"
#include "tools/depconv-check/level_matching.hpp"
#include "tools/depconv-check/model_survey.hpp"
#include "tools/depconv-check/overwritten_files.hpp"
#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"
#include "tools/depconv-check/unfinished_outputs.hpp"

namespace check {
namespace {

using run::control_unit;
using run::listing_unit;

// Non-fatal diagnostics come one per record; the first few tell the story.
constexpr std::size_t quoted_warning_lines = 10;

std::vector<std::string> first_lines(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    if (lines.size() > quoted_warning_lines) {
        const std::size_t more = lines.size() - quoted_warning_lines;
        lines.resize(quoted_warning_lines);
        lines.push_back("and " + decimal(static_cast<std::int64_t>(more)) + " more lines");
    }
    return lines;
}

constexpr const char* control_file_name = "depsiu3ions.inp";
constexpr const char* listing_file_name = "comp.lst";

// A departure file name that a reader would take for the end record: only
// "none" in columns 1-4, in lower case, ends the file sets.
void warn_of_near_end_record(const run::run_tables& tables, std::uint64_t record, section& findings) {
    std::string name = given_name(tables.FILEIN);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.rfind("none", 0) == 0)
        findings.warn("end-record-in-capitals", place_of_record(control_file_name, record),
                      "the departure file name " + quoted(given_name(tables.FILEIN)) +
                          " is not the end record: only \"none\" in columns 1-4 ends the file sets");
}

// An end record that goes on right after "none", like a file name
// ("none.dat", "nonexistent.dat"): only the first four characters count, so
// it ends the file sets instead of naming a departure file.
void warn_of_name_taken_for_end_record(const run::run_tables& tables, std::uint64_t record, section& findings) {
    std::string_view text(tables.FILEIN.data(), tables.FILEIN.size());
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() > 4 && text[4] != ' ')
        findings.warn("name-taken-for-end-record", place_of_record(control_file_name, record),
                      "the record " + quoted(text) +
                          " ends the file sets: only its first four characters, \"none\", are compared");
}

// A place in a file found not to be text: the file alone, not its bytes.
record_place in_text_file(record_place place, bool binary) {
    if (!binary) return place;
    return place_of_file(place.file);
}

// A departure, model or control file that is no text at all: one finding
// instead of its bytes as records. True when it is not text.
bool warn_of_binary_file(std::string_view role, std::string_view name, section& findings) {
    const std::string kind = binary_kind(name);
    if (kind.empty()) return false;
    findings.warn(
        "not-text", place_of_file(name),
        std::string(role) + " " + quoted(given_name(name)) + " is not a text file: " + kind + "; " + binary_hint(kind));
    return true;
}

// The control file on unit 1 of an inspecting table that lives for the whole
// check, as it does in depconv. The listing records written while the level
// and line lists are read give each level's and line's record and labels;
// the console records, the record a non-fatal diagnostic came with.
class control_reader {
public:
    explicit control_reader(run::run_tables& tables) : tables_(tables), units_(options_with_capture()) {}

    // Opens units 1 and 6 and reads the atom description and the line list.
    // Returns false, with the stop reported, when depconv stops there.
    bool read_description(report& result, section& control) {
        std::string step;
        try {
            step = "opening the control file";
            units_.open_unit(control_unit, control_file_name, recio::open_status::unknown);
            step = "opening the listing";
            units_.open_unit(listing_unit, listing_file_name, recio::open_status::unknown,
                             recio::unit_direction::write);
            units_.lock_unit(listing_unit);
            step = "reading the atom description";
            run::read_atom_description(units_, tables_, layouts_);
            step = "reading the line list";
            capturing_lines_ = true;
            run::read_line_list(units_, tables_, layouts_);
            capturing_lines_ = false;
        } catch (const recio::run_stopped& stop) {
            capturing_lines_ = false;
            std::vector<std::string> details;
            if (stop.status == recio::failure::end_of_file && ::access(control_file_name, F_OK) != 0)
                details.push_back(
                    "there is no control file: depconv would create it empty and stop at its first record");
            const record_place place =
                step == "opening the listing"
                    ? place_of_file(listing_file_name)
                    : in_text_file(place_of_stop(control_file_name, units_.records_read(control_unit), stop.status),
                                   !binary_kind(control_file_name).empty());
            result.stop(control, stop.status, place,
                        "depconv would stop with failure " + decimal(stop.status) + " " + step +
                            ", printing on standard error:",
                        units_.captured_diagnostics(), std::move(details));
            return false;
        }
        warn_of_diagnostics(control);
        return true;
    }

    enum class next { file_set, end, stopped };

    // The next file set into FILEIN, FILE29, FILEOUT and FILEION.
    next next_file_set(report& result, section& after) {
        const std::size_t printed = units_.captured_diagnostics().size();
        next_set_record_ = units_.records_read(control_unit) + 1;
        // Blank until the reader fills it, so that a stop after the first
        // record shows what that record held.
        tables_.FILEIN = run::blank_text<100>();
        try {
            return run::read_next_file_set(units_, tables_, layouts_) ? next::file_set : next::end;
        } catch (const recio::run_stopped& stop) {
            result.stop(after, stop.status,
                        place_of_stop(control_file_name, units_.records_read(control_unit), stop.status),
                        "depconv would stop with failure " + decimal(stop.status) +
                            " reading the next file set from the control file, printing on standard error:",
                        units_.captured_diagnostics().substr(printed));
            warn_of_near_end_record(tables_, next_set_record_, after);
            return next::stopped;
        }
    }

    const std::vector<line_labels>& lines() const { return lines_; }
    const control_records& records() const { return records_; }
    // The control-file record of the departure file name of the file set
    // read last (or of its end record).
    std::uint64_t file_set_record() const { return next_set_record_; }

private:
    recio::unit_table_options options_with_capture() {
        recio::unit_table_options options = inspecting();
        // The level and line readers echo each record to the listing right
        // after reading it (the line's labels in TLOW and TUP); the console
        // lines follow the atom record and each ion header.
        options.discarded_record = [this](int unit, std::string_view) {
            const std::uint64_t record = units_.records_read(control_unit);
            if (unit == listing_unit && capturing_lines_) {
                lines_.push_back({tables_.TLOW, tables_.TUP});
                records_.line.push_back(record);
            } else if (unit == listing_unit) {
                records_.level.push_back(record);
            }
            // A non-fatal diagnostic comes at the end of its statement: it
            // belongs to the record read before the statement's first line.
            if (units_.captured_diagnostics().size() > diagnostics_seen_ && first_warning_record_ == 0)
                first_warning_record_ = last_record_;
            diagnostics_seen_ = units_.captured_diagnostics().size();
            last_record_ = record;
        };
        return options;
    }

    // Non-fatal diagnostics (a value too wide for a console field).
    void warn_of_diagnostics(section& control) {
        if (units_.captured_diagnostics().empty()) return;
        if (first_warning_record_ == 0) first_warning_record_ = last_record_;
        control.warn("nonfatal-diagnostic", place_of_record(control_file_name, first_warning_record_),
                     "depconv would print on standard error:", first_lines(units_.captured_diagnostics()));
        control.findings.back().diagnostic = units_.captured_diagnostics();
    }

    run::run_tables& tables_;
    const run::record_layouts layouts_;
    std::vector<line_labels> lines_;
    control_records records_;
    bool capturing_lines_ = false;
    std::uint64_t next_set_record_ = 0;
    std::uint64_t last_record_ = 0;
    std::uint64_t first_warning_record_ = 0;
    std::size_t diagnostics_seen_ = 0;
    recio::unit_table units_;
};

std::string control_heading(const run::run_tables& tables) {
    std::string heading = std::string("control file ") + quoted(control_file_name);
    if (tables.NLEV < 1) return heading;
    std::vector<std::int64_t> counts;
    for (int ion = 1; ion <= tables.NIONS && ion <= run::ion_capacity; ++ion) counts.push_back(tables.ION.get(ion));
    heading += ": atom " + quoted(std::string_view(tables.ELEM.data(), tables.ELEM.size())) + ", " +
               decimal(tables.NIONS) + (tables.NIONS == 1 ? " ion" : " ions");
    if (!counts.empty()) heading += " of " + listed(counts) + " levels";
    heading += " (NLEV " + decimal(tables.NLEV) + "), " + decimal(tables.NLTOT) +
               (tables.NLTOT == 1 ? " level, " : " levels, ") + decimal(tables.NLINES) +
               (tables.NLINES == 1 ? " line" : " lines");
    return heading;
}

void check_file_set(int number, std::uint64_t first_name_record, run::run_tables& tables,
                    const control_records& control, written_files& written, const unfinished_outputs& outputs,
                    report& result) {
    section& findings = result.sections.emplace_back();
    findings.file_set = number;
    findings.heading = "file set " + decimal(number) + ": departure file " + quoted(given_name(tables.FILEIN)) +
                       ", model file " + quoted(given_name(tables.FILE29)) + ", population file " +
                       quoted(given_name(tables.FILEOUT)) + ", ion table " + quoted(given_name(tables.FILEION));
    warn_of_near_end_record(tables, first_name_record, findings);
    const bool reads_own_output = written.report_file_set(tables, number, first_name_record, findings);
    const std::string_view departure_name(tables.FILEIN.data(), tables.FILEIN.size());
    const std::string_view model_name(tables.FILE29.data(), tables.FILE29.size());
    const bool departures_binary = warn_of_binary_file("the departure file", departure_name, findings);
    const bool model_binary = warn_of_binary_file("the model file", model_name, findings);
    // The outputs as an earlier run left them, before depconv writes them anew.
    outputs.report(tables, findings);

    const conversion_outcome outcome = convert_file_set(tables);
    if (outcome.stopped) {
        std::vector<std::string> details;
        if (reads_own_output)
            details.push_back("(found on the file as it is now; depconv reads what it wrote there first)");
        const bool in_binary = (departures_binary && outcome.place.file == given_name(departure_name)) ||
                               (model_binary && outcome.place.file == given_name(model_name));
        record_place place = in_text_file(outcome.place, in_binary);
        // A file that cannot be opened: the control-file record that names it.
        const std::pair<const char*, std::uint64_t> naming_records[] = {{"opening the departure file", 0},
                                                                        {"opening the model file", 1},
                                                                        {"opening the population file", 2},
                                                                        {"opening the ion table", 3}};
        for (const auto& [step, offset] : naming_records)
            if (outcome.step == step) place = place_of_record(control_file_name, first_name_record + offset);
        result.stop(findings, outcome.status, place,
                    "depconv would stop with failure " + decimal(outcome.status) + " " + outcome.step +
                        ", printing on standard error:",
                    outcome.diagnostics, std::move(details));
    } else if (!outcome.diagnostics.empty()) {
        findings.warn("nonfatal-diagnostic", outcome.first_warning_place,
                      "depconv would print on standard error:", first_lines(outcome.diagnostics));
        findings.findings.back().diagnostic = outcome.diagnostics;
    }

    // The surveys read a binary file as records of garbage: nothing to say.
    if (departures_binary) return;
    const departure_survey departures = survey_departure_file(tables.FILEIN);
    report_departure_structure(departures, tables, findings);
    if (departures.blocks_named >= tables.NLEV) {
        report_level_matching(departures.blocks, tables, control, findings);
        report_ion_order(departures.blocks, tables, findings);
    }
    if (departures.depth_count_read && !model_binary) {
        const model_survey model = survey_model_file(tables.FILE29);
        report_model_depths(model, given_name(tables.FILE29), departures.ND, findings);
    }
}

}  // namespace

report check_working_directory(const std::string& directory) {
    report result;
    result.directory = directory;
    auto tables = std::make_unique<run::run_tables>();
    auto control = std::make_unique<control_reader>(*tables);

    result.sections.emplace_back();
    result.sections.back().heading = control_heading(*tables);
    warn_of_binary_file("the control file", control_file_name, result.sections.back());
    if (!control->read_description(result, result.sections.back())) {
        result.sections.back().heading = control_heading(*tables);
        return result;
    }
    result.sections.back().heading = control_heading(*tables);
    report_control_levels(*tables, control->lines(), control->records(), result.sections.back());

    written_files written;
    const unfinished_outputs outputs;
    for (int number = 1;; ++number) {
        section after;
        after.heading = "after file set " + decimal(number - 1);
        if (number == 1) after.heading = "the file sets";
        const auto next = control->next_file_set(result, after);
        if (next == control_reader::next::stopped) {
            result.sections.push_back(std::move(after));
            break;
        }
        if (next == control_reader::next::end) {
            warn_of_name_taken_for_end_record(*tables, control->file_set_record(), after);
            if (!after.findings.empty()) result.sections.push_back(std::move(after));
            break;
        }
        check_file_set(number, control->file_set_record(), *tables, control->records(), written, outputs, result);
    }
    return result;
}

}  // namespace check
