/*
 * Reads a model file to its end with free-form statements, then compares what was found with the
 * depth count ND. survey_model_file passes the header, counts depth records until a read throws,
 * keeps the leading masses with their record numbers, and works out from the throw whether the
 * file ended between depths or inside one. report_model_depths turns that survey into findings: a
 * short header, too few, malformed or surplus depths, then masses whose logarithm is NaN or minus
 * infinity and masses that fail to rise.
 */
#include "tools/depconv-check/model_survey.hpp"
#include "run/run_units.hpp"

#include <algorithm>
#include <cmath>

#include "recio/units/diagnostics.hpp"
#include "recio/free_form/free_form.hpp"
#include "run/decimal_logarithm.hpp"
#include "tools/depconv-check/read_without_writing.hpp"
#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

using run::model_unit;

constexpr int header_records = 4;
// One more than the table capacity, so that with ND at the capacity the first surplus depth still
// has a record number to point at.
constexpr std::size_t kept_masses = run::depth_capacity + 1;
// Bounds the reading of a very long file; the count is then reported as "at least" this many.
constexpr std::int64_t record_limit = 1000000;
constexpr std::size_t listed_findings = 10;

std::string depth_and_mass(std::int64_t depth, float mass) { return "depth " + decimal(depth) + ": " + shortest(mass); }

}  // namespace

model_survey survey_model_file(const run::file_name& name) {
    model_survey survey;
    recio::unit_table units(inspecting());
    const std::string_view given(name.data(), name.size());
    try {
        units.open_unit(model_unit, given, recio::open_status::old);
    } catch (const recio::run_stopped&) {
        return survey;  // the conversion reports the failed open
    }
    survey.opened = true;

    std::uint64_t statement_start = 0;
    try {
        for (int record = 1; record <= header_records; ++record) {
            statement_start = units.records_read(model_unit);
            // An empty item list stores nothing and passes one record.
            recio::read_free(units, model_unit, {});
        }
        survey.header_read = true;
        // The model reader's items, living across depths as its own do: a
        // null value keeps the previous depth's.
        std::int32_t depth_index = 0;
        float unused[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float column_mass = 0.0f;
        for (;;) {
            // Apart from this limit, the loop ends when read_free throws, at the end of the file
            // as well as on bad data.
            if (survey.depth_records >= record_limit) {
                survey.reached_limit = true;
                break;
            }
            statement_start = units.records_read(model_unit);
            recio::read_free(units, model_unit, {depth_index, unused[0], unused[1], unused[2], unused[3], column_mass});
            // Reached only after a complete read, so a depth that fails is not counted.
            ++survey.depth_records;
            if (survey.column_masses.size() < kept_masses) {
                survey.column_masses.push_back(column_mass);
                // Taken after the read, this is the last record the statement used: a depth spread
                // over records 7 and 8 is placed at 8.
                survey.mass_records.push_back(units.records_read(model_unit));
            }
        }
    } catch (const recio::run_stopped& stop) {
        survey.records = units.records_read(model_unit);
        // The end of the file between depth records (empty lines aside) is
        // the clean end; a depth record cut short by it is not.
        survey.failure = stop.status;
        // After 4 header records and 10 one-record depths, 14 records are read and the failing
        // statement began on 15.
        survey.failure_record = statement_start + 1;
        // Empty lines are passed over, so the record named is the first one with content; no
        // result means that nothing but empty lines was left.
        auto record = first_filled_record(given, survey.failure_record);
        if (record && survey.header_read) {
            survey.failure_record = record->number;
            survey.failure_record_text = std::move(record->text);
            survey.failure_record_known = true;
        }
        // Moving the text out above leaves record engaged, so !record still means that none was
        // found.
        survey.clean_end = survey.header_read && stop.status == recio::failure::end_of_file && !record;
    }
    return survey;
}

void report_model_depths(const model_survey& survey, std::string_view file, std::int32_t nd, section& findings) {
    if (!survey.opened) return;
    const record_place end_place = place_after_last(file, survey.records);
    auto place_of_depth = [&](std::size_t k) {  // k: 0-based depth
        return k < survey.mass_records.size() ? place_of_record(file, survey.mass_records[k]) : end_place;
    };
    if (!survey.header_read) {
        findings.warn("short-model-header", end_place, "the model file holds fewer than its four header records");
        return;
    }
    // With no depth points depconv reads no depth record; beyond the tables
    // it stops on the count itself.
    if (nd <= 0 || nd > run::depth_capacity) return;

    const std::int64_t records = survey.depth_records;
    const std::string record_shown =
        survey.failure_record_known ? std::string(" ").append(quoted(survey.failure_record_text)) : std::string();
    // With ND = 70 and 60 complete depths, a clean end gives too-few-depths; any other end names
    // depth record 61 as bad.
    if (records < nd) {
        if (survey.clean_end)
            findings.warn("too-few-depths", end_place,
                          "too few depth records: the model file holds " + decimal(records) +
                              ", the departure file gives ND = " + decimal(nd) +
                              "; depconv stops at the end of the file");
        else
            findings.warn("bad-depth-record",
                          survey.failure_record_known ? place_of_record(file, survey.failure_record) : end_place,
                          "depth record " + decimal(records + 1) + " of the model file (record " +
                              decimal(static_cast<std::int64_t>(survey.failure_record)) + record_shown +
                              ") is not one integer and five reals; ND = " + decimal(nd));
    } else if (records > nd) {
        // nd used as a 0-based index is the first surplus depth: with ND = 70, index 70 is depth
        // 71.
        findings.warn("more-depths", place_of_depth(static_cast<std::size_t>(nd)),
                      std::string("more depth records than ND: the model file holds ") +
                          (survey.reached_limit ? "at least " : "") + decimal(records) +
                          ", the departure file gives ND = " + decimal(nd) + "; the last " + decimal(records - nd) +
                          " are not read");
    }

    // The masses depconv takes: the logarithm of a mass that is zero or
    // negative (or too small for a normal number) is minus infinity or NaN.
    const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(nd), survey.column_masses.size());
    auto logarithm = [&](std::size_t k) { return run::decimal_logarithm(survey.column_masses[k]); };
    {
        std::vector<std::string> details;
        std::size_t count = 0;
        std::size_t first = 0;
        for (std::size_t k = 0; k < used; ++k) {
            const float log_mass = logarithm(k);
            // Plus infinity, from an infinite mass, is not counted here.
            if (std::isnan(log_mass) || (std::isinf(log_mass) && log_mass < 0)) {
                if (count == 0) first = k;
                // count goes on past the listing limit: 13 such masses give ten lines and "and 3
                // more".
                if (count++ < listed_findings)
                    details.push_back(depth_and_mass(static_cast<std::int64_t>(k + 1), survey.column_masses[k]) +
                                      ", logarithm " + (std::isnan(log_mass) ? "NaN" : "-Infinity"));
            }
        }
        if (count > listed_findings)
            details.push_back("and " + decimal(static_cast<std::int64_t>(count - listed_findings)) + " more");
        if (count > 0)
            findings.warn("mass-not-positive", place_of_depth(first),
                          "column masses that are not positive: depconv writes their logarithm as -Infinity or NaN",
                          std::move(details));
    }
    {
        std::vector<std::string> details;
        std::size_t count = 0;
        std::size_t first = 0;
        for (std::size_t k = 1; k < used; ++k) {
            // Pairs with a non-finite logarithm are skipped, which keeps masses already reported
            // above from being reported again.
            if (!std::isfinite(logarithm(k)) || !std::isfinite(logarithm(k - 1))) continue;
            // Equal neighbours count as not rising: masses 1, 2, 2 are flagged at k = 2, shown as
            // depths 2 and 3 and placed at the record of depth 3.
            if (survey.column_masses[k] > survey.column_masses[k - 1]) continue;
            if (count == 0) first = k;
            if (count++ < listed_findings)
                details.push_back(depth_and_mass(static_cast<std::int64_t>(k), survey.column_masses[k - 1]) + ", " +
                                  depth_and_mass(static_cast<std::int64_t>(k + 1), survey.column_masses[k]));
        }
        if (count > listed_findings)
            details.push_back("and " + decimal(static_cast<std::int64_t>(count - listed_findings)) + " more");
        if (count > 0)
            findings.warn("mass-not-rising", place_of_depth(first), "column masses that do not rise with depth",
                          std::move(details));
    }
}

}  // namespace check
