#include "tools/depconv-check/record_text.hpp"

#include "recio/units.hpp"
#include "tools/depconv-check/read_without_writing.hpp"

namespace check {
namespace {

constexpr int survey_unit = 2;

}  // namespace

std::optional<numbered_record> first_filled_record(std::string_view name, std::uint64_t first) {
    recio::unit_table units(inspecting());
    try {
        units.open_unit(survey_unit, name, recio::open_status::old);
        std::uint64_t number = 0;
        for (; number + 1 < first; ++number) units.read_record(survey_unit);
        for (;;) {
            const std::string_view record = units.read_record(survey_unit);
            ++number;
            if (record.find_first_not_of(" \t") != std::string_view::npos)
                return numbered_record{number, std::string(record)};
        }
    } catch (const recio::run_stopped&) {
        return std::nullopt;  // the end of the file
    }
}

}  // namespace check
