// Formats compiled into output plans against the walk over their nodes: the
// same records, the same overflow flag and the same programming errors, on
// tables of awkward formats and on random formats and items; and statements
// through a unit, built in its record buffer, reach the system as one write
// per record with the walk's text.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "recio/formats/format.hpp"
#include "recio/units/items.hpp"
#include "recio/formats/output_editing.hpp"
#include "recio/formats/output_records.hpp"
#include "recio/units/units.hpp"
#include "run/fp_mode.hpp"
#include "support/platform.hpp"
#include "support/accelerator_switch.hpp"

namespace {

using recio::out_item;

class fp_mode_environment : public ::testing::Environment {
public:
    void SetUp() override { run::set_flush_to_zero_mode(); }
};
const auto* const fp_mode = ::testing::AddGlobalTestEnvironment(new fp_mode_environment);

class record_list final : public recio::output_record_sink {
public:
    void put_record(std::string_view text) override { records.emplace_back(text); }
    std::vector<std::string> records;
};

// What one statement did: its records (those before a programming error
// too), its overflow flag and the error's text, if any.
struct outcome {
    std::vector<std::string> records;
    bool overflowed = false;
    std::string error;
    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const outcome& o) {
    out << "{";
    for (const std::string& r : o.records) out << '"' << r << "\" ";
    return out << (o.overflowed ? "overflowed" : "") << (o.error.empty() ? "" : " error: ") << o.error << "}";
}

using builder = bool (*)(const recio::format&, std::span<const out_item>, std::string&, recio::output_record_sink&);

outcome run_statement(builder build, const recio::format& fmt, const std::vector<out_item>& items,
                      std::string& buffer) {
    outcome result;
    record_list sink;
    try {
        result.overflowed = build(fmt, items, buffer, sink);
    } catch (const std::logic_error& error) {
        result.error = error.what();
    }
    result.records = std::move(sink.records);
    return result;
}

outcome by_plan(const recio::format& fmt, const std::vector<out_item>& items) {
    std::string buffer;
    return run_statement(recio::build_output_records, fmt, items, buffer);
}

outcome by_walking(const recio::format& fmt, const std::vector<out_item>& items) {
    std::string buffer;
    return run_statement(recio::build_output_records_by_walking, fmt, items, buffer);
}

struct plan_case {
    std::string format;
    std::vector<std::vector<out_item>> item_lists;
    bool compiled = true;
};

// Formats chosen for what the plan precomputes: gaps before and after
// literals and fields, empty literals, record ends in every place, groups in
// groups, reversion into a group that does not start the record, and the
// limits of what is compiled.
TEST(OutputPlan, AwkwardFormatsGiveTheWalksRecords) {
    const std::vector<plan_case> cases = {
        {"(E13.5,F13.5)", {{}, {0.5f}, {0.5f, -3.25f}, {0.5f, -3.25f, 1.0f}, {1.0f, 2.0f, 3.0f, 4.0f}, {1, 2.0f}}},
        {"(F13.0,F13.5)", {{2500000.0f, 1.5f}, {1.0e13f, 1.0e13f}, {2.5f}}},
        {"(7F10.4)",
         {{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f},
          {1.0f, 2.0f, 3.0f},
          {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}}},
        {"('LEVEL=',A6,I8,F15.5,I4)", {{"SI2 3P", 12, 19.5f, 2}, {"SI2 3P"}, {}, {"SI2 3P", 12, 19.5f, 2, "x"}}},
        {"('RBB=',I3,I5,F11.3,'  1.0')", {{3, 17, 1206.5f}, {3, 17}, {1000, 17, 1.0e9f}}},
        {"('ATOM=',A2,/,'NDEPTH=',I2)", {{"Si", 100}, {"Si"}, {}, {"Si", 5, "Al", 6}}},
        {"(2(2X,A6),F10.3)", {{"SI2 3P", "SI2 4S", 1206.5f}, {"a"}, {"a", "b", 1.0f, "c", "d", 2.0f, "e"}}},
        {"(A5,5I5)", {{"Si", 3, 4}, {"Si", 1, 2, 3, 4, 5}, {"Si", 1, 2, 3, 4, 5, "Al", 7}}},
        {"(1X,A6)", {{"abcdef"}, {"ab"}, {}}},
        {"(I2,4X)", {{7}, {7, 8}}},
        {"(3X,'z',2X)", {{}}},
        {"(2X)", {{}}},
        {"(I2,270X,'')", {{5}, {}}},
        {"('',I1,'')", {{1}, {1, 2}}},
        {"('a',/)", {{}}},
        {"(/,/,'b')", {{}}},
        {"(I1/I1//'c')", {{1, 2}, {1}, {1, 2, 3}}},
        {"(I1,('x',I1,/))", {{1, 2, 3}, {1}}},
        {"('h',I1,2(' g',I1),' t',I1)", {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2}}},
        {"(I1,2('[',I1,2(I1),']'))", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
        {"(I1,3X,2(2X,I1,1X),4X)", {{1, 2, 3, 4, 5}, {1, 2}}},
        {"(2(I1,2(1X,I1)),'e')", {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7}}},
        {"(2(I1))", {{1, 2, 3}}},
        {"('abc')", {{}, {1}}},
        {"(I1,2('g'))", {{1, 2}, {1}}},
        {"(I2,F10.3)", {{1, 2}, {1, 2.0f}, {1.0f}}},
        {"(A2,E13.5)", {{"ab", "cd"}, {1, 2.0f}}},
        {"(F300.2)", {{1.5f}}},
        {"('it''s',I2)", {{4}}},
        // The limits: columns up to 4096 and 1024 steps are compiled.
        {"(4096X,'')", {{}}},
        {"(4097X,'')", {{}}, false},
        {"(4093X,I3)", {{7}}},
        {"(4094X,I3)", {{7}}, false},
        {"(I1,1000000X,I1)", {{1, 2}}, false},
        {"(1023(I1))", {{1, 2}}},
        {"(1024(I1))", {{1, 2}}, false},
        {"(1000000(I1))", {{1, 2, 3}}, false},
        {"(1018(I1),2(I1,I1))", {{1, 2}}, false},  // the reversion pass passes the limit
    };
    for (const plan_case& c : cases) {
        const recio::format fmt(c.format);
        EXPECT_EQ(fmt.compiled_for_output() != nullptr, c.compiled) << c.format;
        for (const auto& items : c.item_lists) {
            EXPECT_EQ(by_plan(fmt, items), by_walking(fmt, items)) << c.format << " with " << items.size() << " items";
        }
    }
}

// The renderers a plan picks once per field (the fixed-field memo with its
// key worked out, F fields too wide for it, E13.5, Ew.5 in other widths,
// every other E field) give the walk's records, which ask for the renderer
// field by field and render without the memo: random and awkward values, in
// one record and across a reversion, and an item of the wrong kind.
TEST(OutputPlan, RenderersChosenPerFieldGiveTheWalksRecords) {
    const char* const notations[] = {"(E13.5,F13.5)", "(E12.5,E14.5,E32.5,E33.5,E11.5,E10.5,E9.5,E2.5)",
                                     "(E13.4,E13.6,E17.7)", "(F23.5,F24.5,F13.0,F10.4,F1.0)",
                                     "(F13.5,2(E13.5,1X,F13.5))"};
    std::mt19937 random(0x0E135u);
    const float awkward[] = {0.0f,
                             -0.0f,
                             1.0e6f,
                             9.999995f,
                             1.401298e-45f,
                             -3.4028235e38f,
                             0.5f,
                             2.5e7f,
                             std::bit_cast<float>(0x7F800000u),
                             std::bit_cast<float>(0x7FC00001u)};
    for (const char* notation : notations) {
        const recio::format fmt(notation);
        ASSERT_NE(fmt.compiled_for_output(), nullptr) << notation;
        for (int round = 0; round < 3000; ++round) {
            std::vector<out_item> items;
            const std::size_t count = 1 + random() % 9;
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t bits = static_cast<std::uint32_t>(random());
                if (round % 3 == 0)
                    bits = (bits & 0x807FFFFFu) | (100u + static_cast<std::uint32_t>(random() % 60)) << 23;
                float value = std::bit_cast<float>(bits);
                if (round % 5 == 0) value = awkward[random() % std::size(awkward)];
                items.emplace_back(value);
            }
            if (round % 97 == 0) items.back() = out_item(7);  // a programming error, the same both ways
            ASSERT_EQ(by_plan(fmt, items), by_walking(fmt, items)) << notation << " round " << round;
        }
    }
}

// The one choice of renderer, per descriptor, and the plan's steps carry
// what it chose: the memo for the F fields it keeps (up to 23 columns),
// the five-digit entry for every Ew.5.
TEST(OutputPlan, EachFieldHasTheRendererItsDescriptorChooses) {
    using recio::field_renderer;
    struct chosen {
        const char* format;
        field_renderer renderer;
    };
    const chosen cases[] = {
        {"(I5)", field_renderer::integer},
        {"(F13.5)", field_renderer::remembered_fixed},
        {"(F23.5)", field_renderer::remembered_fixed},
        {"(F24.5)", field_renderer::fixed},
        {"(F1.0)", field_renderer::remembered_fixed},
        {"(E13.5)", field_renderer::five_digit_exponent},
        {"(E2.5)", field_renderer::five_digit_exponent},
        {"(E40.5)", field_renderer::five_digit_exponent},
        {"(E13.4)", field_renderer::exponent},
        {"(E17.7)", field_renderer::exponent},
        {"(A6)", field_renderer::character},
    };
    for (const auto& c : cases) {
        const recio::format fmt(c.format);
        const recio::field_descriptor& descriptor = fmt.nodes().at(0).field;
        EXPECT_EQ(recio::choose_field_renderer(descriptor), c.renderer) << c.format;
        const recio::output_plan* plan = fmt.compiled_for_output();
        ASSERT_NE(plan, nullptr) << c.format;
        EXPECT_EQ(plan->steps.at(0).renderer, c.renderer) << c.format;
        EXPECT_EQ(plan->steps.at(0).memo_descriptor != 0, c.renderer == field_renderer::remembered_fixed) << c.format;
    }
    EXPECT_EQ(recio::choose_field_renderer(recio::field_descriptor{'Z', 3, 0}), field_renderer::unknown);
    char out[3];
    EXPECT_THROW(recio::render_field(recio::field_descriptor{'Z', 3, 0}, out_item(1), out), std::logic_error);
}

// ------------------------------------------------------------ random cases

// Builds random formats in the notation, and the field kinds a statement
// meets in order (the first pass, then the reversion pass again and again),
// worked out from the parsed nodes independently of the plan.
class random_statements {
public:
    explicit random_statements(std::uint32_t seed) : random_(seed) {}

    std::string format_text() {
        std::string text = "(";
        list(text, 0);
        text += ")";
        return text;
    }

    // Items for the fields of fmt, of the matching kind but now and then of
    // another; as many as the fields of up to three passes, or fewer.
    std::vector<out_item> items_for(const recio::format& fmt) {
        text_pool_.clear();
        std::vector<char> kinds;
        expand(fmt.nodes(), 0, static_cast<int>(fmt.nodes().size()), kinds);
        const std::size_t first_pass = kinds.size();
        for (int pass = 0; pass < 2; ++pass)
            expand(fmt.nodes(), fmt.reversion_point(), static_cast<int>(fmt.nodes().size()), kinds);
        std::size_t count = 0;
        switch (pick(4)) {
            case 0: count = first_pass; break;  // the usual statement
            case 1: count = kinds.empty() ? 0 : pick(static_cast<int>(first_pass) + 1); break;
            default:
                count = kinds.empty() ? pick(2) : pick(static_cast<int>(std::min<std::size_t>(kinds.size(), 60)) + 1);
                break;
        }
        std::vector<out_item> items;
        for (std::size_t i = 0; i < count; ++i) {
            char kind = i < kinds.size() ? kinds[i] : "IFEA"[pick(4)];
            if (pick(40) == 0) kind = "IFEA"[pick(4)];
            items.push_back(item_of(kind));
        }
        return items;
    }

private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

    void list(std::string& text, int depth) {
        const int count = 1 + pick(depth == 0 ? 6 : 3);
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += ",";
            element(text, depth);
        }
    }

    void element(std::string& text, int depth) {
        const int choice = pick(20);
        if (choice < 3) {
            text += "'";
            const int length = pick(6);
            for (int k = 0; k < length; ++k)
                text += pick(8) == 0 ? std::string("''") : std::string(1, "ab xyz"[pick(6)]);
            text += "'";
        } else if (choice < 5) {
            text += std::to_string(1 + wide(8)) + "X";
        } else if (choice < 6) {
            text += "/";
        } else if (choice < 8 && depth < 3) {
            text += repeat(depth) + "(";
            list(text, depth + 1);
            text += ")";
        } else {
            const char kind = "IFEA"[pick(4)];
            text += repeat(depth);
            text += kind;
            text += std::to_string(1 + wide(kind == 'A' ? 9 : 18));
            if (kind == 'F' || kind == 'E') text += "." + std::to_string(pick(8));
        }
    }

    // Mostly small counts and widths, now and then wide enough to pass the
    // plan's limits (repeat counts only at the outermost level, so that
    // nested counts do not multiply into records of millions of columns).
    int wide(int usual) {
        const int roll = pick(200);
        if (roll == 0) return 4000 + pick(200);
        if (roll == 1) return 300 + pick(300);
        return pick(usual);
    }
    std::string repeat(int depth) {
        const int roll = pick(10);
        if (roll < 6) return "";
        if (roll < 9 || depth > 0) return std::to_string(1 + pick(4));
        return std::to_string(1 + wide(40));
    }

    void expand(const std::vector<recio::format_node>& nodes, int first, int last, std::vector<char>& kinds) {
        for (int i = first; i < last && kinds.size() < 200; ++i) {
            const recio::format_node& node = nodes[static_cast<std::size_t>(i)];
            if (node.type == recio::format_node::kind::group_begin) {
                for (int r = 0; r < node.repeat && kinds.size() < 200; ++r) expand(nodes, i + 1, node.partner, kinds);
                i = node.partner;
            } else if (node.type == recio::format_node::kind::field) {
                for (int r = 0; r < node.repeat && kinds.size() < 200; ++r) kinds.push_back(node.field.kind);
            }
        }
    }

    out_item item_of(char kind) {
        static const std::vector<std::string> texts = {"", "a", "Si", "SI2 3P", "abcdefghij", "  x "};
        switch (kind) {
            case 'I': {
                static const std::int32_t awkward[] = {0,
                                                       -1,
                                                       9,
                                                       -9,
                                                       99,
                                                       100,
                                                       -10,
                                                       12345,
                                                       std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max()};
                return pick(3) == 0 ? out_item(static_cast<std::int32_t>(random_())) : out_item(awkward[pick(10)]);
            }
            case 'A':
                text_pool_.push_back(texts[static_cast<std::size_t>(pick(static_cast<int>(texts.size())))]);
                return out_item(std::string_view(text_pool_.back()));
            default: {
                static const float awkward[] = {0.0f,
                                                -0.0f,
                                                0.5f,
                                                2.5f,
                                                -3.25f,
                                                1.0e6f,
                                                1.0e12f,
                                                -1.0e11f,
                                                1.401298e-45f,
                                                std::numeric_limits<float>::infinity(),
                                                -std::numeric_limits<float>::infinity(),
                                                std::numeric_limits<float>::quiet_NaN(),
                                                9.999995f,
                                                0.0625f};
                if (pick(3) == 0) return out_item(std::bit_cast<float>(static_cast<std::uint32_t>(random_())));
                return out_item(awkward[pick(14)]);
            }
        }
    }

    std::mt19937 random_;
    // Texts of character items stay where the items point for the statement.
    std::deque<std::string> text_pool_;
};

TEST(OutputPlan, RandomFormatsAndItemsGiveTheWalksRecords) {
    random_statements generator(20261220);
    int compiled = 0, statements = 0;
    std::string plan_buffer, walk_buffer;  // reused, as the unit's are
    for (int f = 0; f < 6000; ++f) {
        const std::string text = generator.format_text();
        const recio::format fmt(text);
        if (fmt.compiled_for_output() != nullptr) ++compiled;
        for (int s = 0; s < 8; ++s) {
            const std::vector<out_item> items = generator.items_for(fmt);
            const outcome planned = run_statement(recio::build_output_records, fmt, items, plan_buffer);
            const outcome walked = run_statement(recio::build_output_records_by_walking, fmt, items, walk_buffer);
            ASSERT_EQ(planned, walked) << text << " with " << items.size() << " items";
            ++statements;
        }
    }
    // Both kinds of format were met, most of them compiled.
    std::printf("%d of 6000 formats compiled\n", compiled);
    EXPECT_GT(compiled, 5000);
    EXPECT_LT(compiled, 6000);
    EXPECT_EQ(statements, 48000);
}

// ------------------------------------------------------- through a unit

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Statements through the default output unit on a sequenced-packet socket,
// which keeps the boundary of every write: each message must be one record
// of the walk and its LF, there before the next statement; the overflow
// reports go to standard error, one per statement that overflowed.
TEST(OutputPlanThroughAUnit, EveryRecordIsOneWriteWithTheWalksText) {
    int pair[2];
    if (const std::string missing = test_support::open_sequenced_packet_pair(pair); !missing.empty())
        GTEST_SKIP() << missing;
    const int size = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    const int saved_output = ::dup(STDOUT_FILENO);
    const int saved_error = ::dup(STDERR_FILENO);
    ::dup2(pair[0], STDOUT_FILENO);
    ::dup2(::fileno(errors), STDERR_FILENO);

    random_statements generator(7);
    int overflowing = 0;
    std::vector<std::string> mismatches;
    {
        recio::unit_table units(test_support::switched_options());
        for (int f = 0; f < 1500 && mismatches.size() < 5; ++f) {
            const std::string text = generator.format_text();
            const recio::format fmt(text);
            for (int s = 0; s < 4; ++s) {
                const std::vector<out_item> items = generator.items_for(fmt);
                const outcome walked = by_walking(fmt, items);
                // What the socket's buffer holds without blocking.
                std::size_t bytes = 0;
                for (const std::string& record : walked.records) bytes += record.size() + 1;
                if (!walked.error.empty() || walked.records.size() > 40 || bytes > 50000) continue;
                recio::write_formatted(units, recio::default_output_unit, fmt, items);
                if (walked.overflowed) ++overflowing;
                std::vector<std::string> received;
                std::string message(1 << 17, '\0');
                for (ssize_t n; (n = ::recv(pair[1], message.data(), message.size(), MSG_DONTWAIT)) >= 0;)
                    received.push_back(message.substr(0, static_cast<std::size_t>(n)));
                std::vector<std::string> expected;
                for (const std::string& record : walked.records) expected.push_back(record + "\n");
                if (received != expected) mismatches.push_back(text);
            }
        }
    }
    ::dup2(saved_output, STDOUT_FILENO);
    ::dup2(saved_error, STDERR_FILENO);
    ::close(saved_output);
    ::close(saved_error);
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_TRUE(mismatches.empty()) << mismatches.front();

    std::rewind(errors);
    int reports = 0;
    for (char line[512]; std::fgets(line, sizeof line, errors) != nullptr;) {
        EXPECT_EQ(std::string(line).rfind("depconv: error (63): output conversion error, unit -1, file ", 0), 0u)
            << line;
        ++reports;
    }
    std::fclose(errors);
    EXPECT_EQ(reports, overflowing);
    EXPECT_GT(overflowing, 0);
}

class OutputPlanOnFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/output-plan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::string path(const char* name) const { return (directory_ / name).string(); }
    std::filesystem::path directory_;
};

// The first record built in the buffer cuts an existing longer file after
// itself; records of compiled and uncompiled formats interleave in order;
// a write after a read goes after the last record read.
TEST_F(OutputPlanOnFiles, FilesHoldTheRecordsInOrder) {
    {
        std::ofstream old(path("pop.dat"), std::ios::binary);
        old << std::string(5000, 'o') << "\n";
    }
    static const recio::format depth_record{"(E13.5,F13.5)"};
    static const recio::format wide_record{"(I1,5000X,I1)"};  // too wide to compile
    ASSERT_EQ(wide_record.compiled_for_output(), nullptr);
    recio::unit_table units(test_support::switched_options());
    units.open_unit(12, path("pop.dat"), recio::open_status::unknown);
    recio::write_formatted(units, 12, depth_record, {0.98765f, -3.25f});
    recio::write_formatted(units, 12, wide_record, {1, 2});
    recio::write_formatted(units, 12, depth_record, {1.0f});
    units.close_unit(12);
    EXPECT_EQ(read_file(path("pop.dat")),
              "  0.98765E+00     -3.25000\n1" + std::string(5000, ' ') + "2\n  0.10000E+01\n");

    {
        std::ofstream both(path("both.dat"), std::ios::binary);
        both << "a\nb\nc\n";
    }
    units.open_unit(9, path("both.dat"), recio::open_status::unknown);
    EXPECT_EQ(units.read_record(9), "a");
    recio::write_formatted(units, 9, depth_record, {0.5f, 0.5f});
    units.close_unit(9);
    EXPECT_EQ(read_file(path("both.dat")), "a\n  0.50000E+00      0.50000\n");
}

TEST_F(OutputPlanOnFiles, AFailedWriteStopsTheRun) {
    using test_support::full_device;
    if (!test_support::has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system";
    static const recio::format depth_record{"(E13.5,F13.5)"};
    recio::unit_table units(test_support::switched_options());
    units.open_unit(9, full_device, recio::open_status::unknown);
    std::FILE* errors = std::tmpfile();
    const int saved_error = ::dup(STDERR_FILENO);
    ::dup2(::fileno(errors), STDERR_FILENO);
    int status = -1;
    try {
        recio::write_formatted(units, 9, depth_record, {0.5f, 0.5f});
    } catch (const recio::run_stopped& stop) {
        status = stop.status;
    }
    ::dup2(saved_error, STDERR_FILENO);
    ::close(saved_error);
    std::rewind(errors);
    std::string text;
    for (char line[512]; std::fgets(line, sizeof line, errors) != nullptr;) text += line;
    std::fclose(errors);
    EXPECT_EQ(status, 38);
    EXPECT_EQ(text, test_support::os_error_line(ENOSPC) + "depconv: severe (38): error during write, unit 9, file " +
                        full_device + "\n");
}

// An inspecting table hands the records it would write to its callback,
// without their LF, compiled or not.
TEST_F(OutputPlanOnFiles, AnInspectingTableSeesTheRecordsWithoutWritingThem) {
    std::vector<std::string> seen;
    recio::unit_table_options options = test_support::switched_options();
    options.inspect_only = true;
    options.discarded_record = [&](int unit, std::string_view record) {
        seen.push_back(std::to_string(unit) + ":" + std::string(record));
    };
    recio::unit_table units(options);
    units.open_unit(12, path("pop.dat"), recio::open_status::unknown);
    static const recio::format atom_records{"('ATOM=',A2,/,'NDEPTH=',I2)"};
    static const recio::format wide_record{"(I1,5000X,I1)"};
    recio::write_formatted(units, 12, atom_records, {"Si", 42});
    recio::write_formatted(units, 12, wide_record, {1, 2});
    EXPECT_EQ(seen, (std::vector<std::string>{"12:ATOM=Si", "12:NDEPTH=42", "12:1" + std::string(5000, ' ') + "2"}));
    EXPECT_FALSE(std::filesystem::exists(path("pop.dat")));
}

}  // namespace
