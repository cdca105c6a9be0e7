// Included by a test program whose cases must run in the program's own
// floating-point mode (flush-to-zero and denormals-are-zero), set once
// before the first test.
#pragma once

#include <gtest/gtest.h>

#include "run/fp_mode.hpp"

namespace test_support {

class flush_to_zero_environment : public ::testing::Environment {
public:
    void SetUp() override { run::set_flush_to_zero_mode(); }
};

inline const auto* const flush_to_zero_registration =
    ::testing::AddGlobalTestEnvironment(new flush_to_zero_environment);

}  // namespace test_support
