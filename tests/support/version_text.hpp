// The form of a program's --version line, checked without std::regex (whose
// automaton GCC 12 warns of under the sanitizers' optimisation).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "support/process_runner.hpp"

namespace test_support {

// The version that project() sets in CMakeLists.txt, read from there.
inline std::string project_version() {
    const std::string cmake = read_source_file("CMakeLists.txt");
    const std::string marker = "project(depconv VERSION ";
    const std::size_t at = cmake.find(marker);
    if (at == std::string::npos) return "?";
    const std::size_t begin = at + marker.size();
    std::size_t end = begin;
    while (end < cmake.size() && (std::isdigit(static_cast<unsigned char>(cmake[end])) || cmake[end] == '.')) ++end;
    return cmake.substr(begin, end - begin);
}

// "<program> <version>\n" or "<program> <version> (commit <12 hex>[-modified])\n".
inline bool is_version_line(std::string_view text, std::string_view program, std::string_view version) {
    const std::string head = std::string(program) + " " + std::string(version);
    if (text.substr(0, head.size()) != head) return false;
    text.remove_prefix(head.size());
    if (text == "\n") return true;
    const std::string_view commit = " (commit ";
    if (text.substr(0, commit.size()) != commit) return false;
    text.remove_prefix(commit.size());
    for (int i = 0; i < 12; ++i, text.remove_prefix(1))
        if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
            std::isupper(static_cast<unsigned char>(text[0])))
            return false;
    return text == ")\n" || text == "-modified)\n";
}

}  // namespace test_support
