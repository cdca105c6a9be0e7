/*
 * Carries out one conversion, four opens, two reads and two writes, in a unit table that hands
 * each discarded record to a callback, and returns how and where it ended. The step text is set
 * before each call, and when a call throws, that text selects the place to report. The callback
 * counts records per unit and watches the captured diagnostics, so the outcome can also name the
 * record that preceded the first non-fatal one. The writes use the tables the reads filled, so the
 * steps must keep their order.
 */
#include "tools/depconv-check/file_set_conversion.hpp"
#include "run/run_units.hpp"

#include <map>
#include <string_view>

#include "recio/units/units.hpp"
#include "run/departure_file.hpp"
#include "run/ion_table.hpp"
#include "run/model_file.hpp"
#include "run/population_file.hpp"
#include "tools/depconv-check/read_without_writing.hpp"
#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

using run::departure_unit;
using run::ion_table_unit;
using run::model_unit;
using run::population_unit;


// The view borrows the name's own characters, so the name must outlive it.
std::string_view name_of(const run::file_name& name) { return {name.data(), name.size()}; }

// The records the writers hand over, counted per unit, so that a failure or
// a non-fatal diagnostic can name the record it came with.
class written_records {
public:
    explicit written_records(const run::run_tables& tables) : tables_(tables) {}

    recio::unit_table_options options() {
        recio::unit_table_options options = inspecting();
        // note_diagnostics runs before last_ is replaced: output that appeared since record 5 is
        // charged to record 5 when record 6 arrives. The lambda holds this, so the object must
        // stay in place while the unit table is in use.
        options.discarded_record = [this](int unit, std::string_view text) {
            note_diagnostics();
            last_ = {file_of(unit), ++written_[unit], std::string(text), false, true};
        };
        return options;
    }
    void watch(const recio::unit_table& units) { units_ = &units; }

    // A diagnostic printed since the last record came after that record.
    void note_diagnostics() {
        // Once a place with a record number is stored, it is kept. Output seen before any record
        // leaves a place with record 0, which later output may still replace.
        if (units_ == nullptr || first_warning_.record != 0) return;
        if (units_->captured_diagnostics().size() > diagnostics_seen_) first_warning_ = last_;
        diagnostics_seen_ = units_->captured_diagnostics().size();
    }
    const record_place& first_warning() const { return first_warning_; }
    // The record the unit would write next.
    record_place next_record(int unit) const {
        // find leaves the map unchanged; a unit without an entry gives record 1, one with 7
        // records gives record 8.
        const auto found = written_.find(unit);
        return {file_of(unit), (found == written_.end() ? 0 : found->second) + 1, {}, false, true};
    }

private:
    std::string file_of(int unit) const {
        if (unit == population_unit) return given_name(tables_.FILEOUT);
        if (unit == ion_table_unit) return given_name(tables_.FILEION);
        if (unit == recio::default_output_unit) return "standard output";
        return "comp.lst";
    }

    const run::run_tables& tables_;
    const recio::unit_table* units_ = nullptr;
    std::map<int, std::uint64_t> written_;
    record_place last_;
    record_place first_warning_;
    std::size_t diagnostics_seen_ = 0;
};

}  // namespace

conversion_outcome convert_file_set(run::run_tables& tables) {
    conversion_outcome outcome;
    // Units 1 and 6 belong to the control file's table; the writers' lines
    // to the listing and the console are discarded here as there.
    written_records written(tables);
    // The table needs the callback first and watch needs the table, hence the two steps; written
    // is declared before units and therefore outlives it.
    recio::unit_table units(written.options());
    written.watch(units);
    const run::record_layouts layouts;
    // Where each step would stop: the file it opens, the record it reads or
    // writes.
    auto place = [&](int status) -> record_place {
        // These texts must equal the ones assigned in the try block; a step that matches none
        // falls through to the ion table.
        if (outcome.step == "opening the departure file") return place_of_file(name_of(tables.FILEIN));
        if (outcome.step == "opening the population file") return place_of_file(name_of(tables.FILEOUT));
        if (outcome.step == "opening the model file") return place_of_file(name_of(tables.FILE29));
        if (outcome.step == "opening the ion table") return place_of_file(name_of(tables.FILEION));
        if (outcome.step == "reading the departure file")
            return place_of_stop(name_of(tables.FILEIN), units.records_read(departure_unit), status);
        if (outcome.step == "reading the model file")
            return place_of_stop(name_of(tables.FILE29), units.records_read(model_unit), status);
        if (outcome.step == "writing the population file") return written.next_record(population_unit);
        return written.next_record(ion_table_unit);
    };
    try {
        // The driver's order: all four opened before any is read.
        outcome.step = "opening the departure file";
        units.open_unit(departure_unit, name_of(tables.FILEIN), recio::open_status::old);
        outcome.step = "opening the population file";
        units.open_unit(population_unit, name_of(tables.FILEOUT), recio::open_status::unknown,
                        recio::unit_direction::write);
        outcome.step = "opening the model file";
        units.open_unit(model_unit, name_of(tables.FILE29), recio::open_status::old);
        outcome.step = "opening the ion table";
        units.open_unit(ion_table_unit, name_of(tables.FILEION), recio::open_status::unknown,
                        recio::unit_direction::write);

        outcome.step = "reading the departure file";
        run::read_departure_file(units, tables, layouts);
        outcome.step = "reading the model file";
        run::read_model_file(units, tables);
        outcome.step = "writing the population file";
        run::write_population_file(units, tables, layouts);
        outcome.step = "writing the ion table";
        run::write_ion_table(units, tables, layouts);
        // An empty step marks a conversion that went through.
        outcome.step.clear();
    } catch (const recio::run_stopped& stop) {
        outcome.stopped = true;
        outcome.status = stop.status;
        outcome.place = place(stop.status);
    }
    // No further record arrives to trigger a look at output after the last one, so it is done
    // here. After a stop it is left out, since the new output can belong to the stop itself.
    if (!outcome.stopped) written.note_diagnostics();
    outcome.first_warning_place = written.first_warning();
    outcome.diagnostics = units.captured_diagnostics();
    return outcome;
}

}  // namespace check
