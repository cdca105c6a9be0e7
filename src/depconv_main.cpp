// depconv: started without arguments in a working directory, it converts the
// file sets its control file names. The exit status is 0 after a normal run
// and the failure's number after a failure stop; --help and --version answer
// and end, --buffered gathers the records of each output file, and any other
// argument is refused (command_line.hpp).
#include <memory>

#include "command_line.hpp"
#include "recio/units/signals.hpp"
#include "recio/units/units.hpp"
#include "run/driver.hpp"
#include "run/fp_mode.hpp"

int main(int argc, char** argv) {
    const command_line_choice choice = read_command_line(argc, argv);
    if (choice.answered_status) return *choice.answered_status;
    run::set_flush_to_zero_mode();
    recio::end_on_signals_between_records();
    recio::unit_table_options options;
    options.buffered = choice.buffered;
#ifdef DEPCONV_WITHOUT_ACCELERATORS
    // The test suite's build of the program that runs every statement by
    // its general path, to hold against this one.
    options.accelerators = false;
#endif
    recio::unit_table units(options);
    return units.run_to_exit_status([&] {
        // Every member of the tables has its start value from its initialiser;
        // default-initialising them skips a zeroing pass over 400 KB before that.
        std::unique_ptr<run::run_tables> tables(new run::run_tables);
        return run::convert(units, *tables);
    });
}
