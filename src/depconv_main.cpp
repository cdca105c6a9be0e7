// depconv: started without arguments in a working directory; arguments are
// ignored. The exit status is 0 after a normal run and the failure's number
// after a failure stop.
#include <memory>

#include "recio/signals.hpp"
#include "recio/units.hpp"
#include "run/driver.hpp"
#include "run/fp_mode.hpp"

int main() {
    run::set_flush_to_zero_mode();
    recio::end_on_signals_between_records();
    auto tables = std::make_unique<run::run_tables>();
    recio::unit_table units;
    try {
        run::convert(units, *tables);
    } catch (const recio::run_stopped& stop) {
        return stop.status;
    }
}
