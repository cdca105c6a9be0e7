// The suite's switch of the accelerators: the tests registered a second time
// with DEPCONV_TEST_ACCELERATORS=off make every unit table, memory source and
// run of the program without them, and must see the same bytes.
#pragma once

#include <cstdlib>
#include <string_view>

#include "recio/units.hpp"

namespace test_support {

inline bool accelerators_on() {
    const char* setting = std::getenv("DEPCONV_TEST_ACCELERATORS");
    return setting == nullptr || std::string_view(setting) != "off";
}

// The options of the run's own unit table, accelerators as switched.
inline recio::unit_table_options switched_options(recio::unit_table_options options = {}) {
    options.accelerators = accelerators_on();
    return options;
}

}  // namespace test_support
