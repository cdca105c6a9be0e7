// The program started in a directory without a control file: it creates the
// file empty, stops at its first read, and leaves the old listing alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process_runner.hpp"

namespace {

TEST(MissingControlFile, CreatedEmptyAndTheFirstReadStopsTheRun) {
    const auto result = test_support::run_in_directory({{"comp.lst", "listing of the previous run\n"}});
    const std::string directory = std::filesystem::canonical(result.directory).string();
    EXPECT_EQ(result.exit_status, 24);
    EXPECT_EQ(result.standard_error,
              "depconv: severe (24): end-of-file during read, unit 1, file " + directory + "/depsiu3ions.inp\n");
    EXPECT_EQ(result.standard_output, "");
    ASSERT_EQ(result.files.count("depsiu3ions.inp"), 1u);
    EXPECT_EQ(result.files.at("depsiu3ions.inp"), "");
    EXPECT_EQ(result.files.at("comp.lst"), "listing of the previous run\n");
    EXPECT_EQ(result.files.size(), 2u);
}

TEST(MissingControlFile, EmptyDirectory) {
    const auto result = test_support::run_in_directory({});
    EXPECT_EQ(result.exit_status, 24);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.files.at("depsiu3ions.inp"), "");
    EXPECT_EQ(result.files.at("comp.lst"), "");  // created by its open, never written
}

}  // namespace
