// The suite's switch of the accelerators: the tests registered a second time
// with DEPCONV_TEST_ACCELERATORS=off make every unit table, memory source and
// run of the program without them, and must see the same bytes.
#pragma once

#include <cstdlib>
#include <string_view>

#include "recio/units/units.hpp"

namespace test_support {

inline bool accelerators_on() {
    const char* setting = std::getenv("DEPCONV_TEST_ACCELERATORS");
    return setting == nullptr || std::string_view(setting) != "off";
}

// The suite's switch of the write mode: the process-level tests registered
// a third time with DEPCONV_TEST_WRITE_MODE=buffered run every conversion of
// depconv with --buffered, and must see the same bytes, diagnostics and exit
// statuses.
inline bool buffered_runs() {
    const char* setting = std::getenv("DEPCONV_TEST_WRITE_MODE");
    return setting != nullptr && std::string_view(setting) == "buffered";
}

// The options of the run's own unit table, accelerators as switched.
inline recio::unit_table_options switched_options(recio::unit_table_options options = {}) {
    options.accelerators = accelerators_on();
    return options;
}

}  // namespace test_support
