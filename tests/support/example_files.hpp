// The bundled examples as file maps for run_in_directory, and the small
// edits and splits the process tests make of them and of reports.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_runner.hpp"

namespace test_support {

using files_map = std::map<std::string, std::string>;

// The input files of examples/minimal.
inline files_map minimal_example() {
    files_map files;
    for (const char* name : {"depsiu3ions.inp", "dep.dat", "model.dat"})
        files[name] = read_source_file(std::string("examples/minimal/input/") + name);
    return files;
}

// The text with its one occurrence of `from` replaced by `to`.
inline std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture text not found: " << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "fixture text not unique: " << from;
    if (at == std::string::npos) return text;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// The lines of a program's output, without their LFs.
inline std::vector<std::string> report_lines(const std::string& output) {
    std::vector<std::string> result;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace test_support
