// The README and the manual repeat the message table: its numbers,
// severities and texts, and the list of exit statuses of a failure stop.
// These tests read both documents and hold them to the program's own table,
// so that a diagnostic added, renumbered or reworded in one place and not
// the others fails here.
// GCC 12 with the sanitizers takes a std::function moved inside <regex>
// for uninitialized (a false alarm of its inlining); the regular
// expressions here are the test's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recio/units/diagnostics.hpp"

namespace {

struct documented {
    std::string severity;
    std::string text;
};

std::string read_file(const std::string& relative) {
    std::ifstream stream(std::string(DEPCONV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(stream) << relative;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The numbers of a list such as "9, 24, 28 or 121".
std::vector<int> numbers_in(const std::string& list) {
    std::vector<int> numbers;
    const std::regex number("[0-9]+");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), number); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoi(it->str()));
    return numbers;
}

std::map<int, documented> program_table() {
    std::map<int, documented> table;
    for (const recio::message& m : recio::message_table())
        table[m.number] = {std::string(m.severity), std::string(m.text)};
    return table;
}

// Every number that ends a run: the table less the one non-fatal message.
std::vector<int> failure_numbers() {
    std::vector<int> numbers;
    for (const recio::message& m : recio::message_table())
        if (m.severity == "severe") numbers.push_back(m.number);
    return numbers;
}

// troff's escapes of the manual's message lines, as they read.
std::string plain_troff(std::string text) {
    const std::pair<const char*, const char*> escapes[] = {{"\\-", "-"}, {"\\(dq", "\""}, {"\\e", "\\"}, {"\\&", ""}};
    for (const auto& [escape, plain] : escapes)
        for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at))
            text.replace(at, std::string(escape).size(), plain), at += std::string(plain).size();
    return text;
}

TEST(DocumentedMessages, ReadmeTableIsTheProgramsTable) {
    std::map<int, documented> readme;
    const std::regex row(R"(^\| ([0-9]+) \| (severe|error) \| (.+?) \| .* \|$)");
    for (const std::string& line : lines_of(read_file("README.md"))) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            EXPECT_EQ(readme.count(std::stoi(m[1])), 0u) << "twice in README.md: " << line;
            readme[std::stoi(m[1])] = {m[2], m[3]};
        }
    }
    const std::map<int, documented> table = program_table();
    for (const auto& [number, entry] : table) {
        ASSERT_EQ(readme.count(number), 1u) << "README.md's table lacks " << number;
        EXPECT_EQ(readme[number].severity, entry.severity) << number;
        EXPECT_EQ(readme[number].text, entry.text) << number;
    }
    for (const auto& [number, entry] : readme) EXPECT_EQ(table.count(number), 1u) << "README.md has " << number;
}

TEST(DocumentedMessages, ReadmeExitStatusListIsEveryFailure) {
    const std::string readme = read_file("README.md");
    const std::string lead = "the failure's number after a\nfailure stop: ";
    const std::size_t start = readme.find(lead);
    ASSERT_NE(start, std::string::npos) << "README.md's list of exit statuses";
    const std::size_t end = readme.find(", as in the first column", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(numbers_in(readme.substr(start + lead.size(), end - start - lead.size())), failure_numbers());
}

TEST(DocumentedMessages, ManualDiagnosticsAreTheProgramsTable) {
    const std::vector<std::string> lines = lines_of(read_file("docs/depconv.1"));
    std::map<int, documented> manual;
    const std::regex heading(R"(^\.B ([0-9]+) (severe|error)$)");
    bool in_diagnostics = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0) in_diagnostics = lines[i] == ".SH DIAGNOSTICS";
        std::smatch m;
        if (in_diagnostics && std::regex_match(lines[i], m, heading) && i + 1 < lines.size()) {
            EXPECT_EQ(manual.count(std::stoi(m[1])), 0u) << "twice in depconv.1: " << lines[i];
            manual[std::stoi(m[1])] = {m[2], plain_troff(lines[i + 1])};
        }
    }
    const std::map<int, documented> table = program_table();
    for (const auto& [number, entry] : table) {
        ASSERT_EQ(manual.count(number), 1u) << "depconv.1's DIAGNOSTICS lack " << number;
        EXPECT_EQ(manual[number].severity, entry.severity) << number;
        EXPECT_EQ(manual[number].text, entry.text) << number;
    }
    for (const auto& [number, entry] : manual) EXPECT_EQ(table.count(number), 1u) << "depconv.1 has " << number;
}

TEST(DocumentedMessages, ManualExitStatusListIsEveryFailure) {
    const std::vector<std::string> lines = lines_of(read_file("docs/depconv.1"));
    bool in_exit_status = false;
    std::vector<std::vector<int>> lists;
    const std::regex list(R"(^\.B [0-9]+(, [0-9]+)+$)");
    for (const std::string& line : lines) {
        if (line.rfind(".SH ", 0) == 0) in_exit_status = line == ".SH EXIT STATUS";
        if (in_exit_status && std::regex_match(line, list)) lists.push_back(numbers_in(line));
    }
    ASSERT_EQ(lists.size(), 1u) << "depconv.1's EXIT STATUS names the failures in one list";
    EXPECT_EQ(lists.front(), failure_numbers());
}

}  // namespace
