#include "tools/depconv-check/ion_order.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

struct ion_mark {
    bool element_form;    // letters then the stage ("SI1"), else a leading digit ("1")
    std::string letters;  // upper case
    int stage;
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<ion_mark> mark_of(const run::label& name) {
    std::size_t at = 0;
    while (at < name.size() && name[at] == ' ') ++at;
    if (at == name.size()) return std::nullopt;
    if (is_digit(name[at])) return ion_mark{false, {}, name[at] - '0'};
    std::string letters;
    while (at < name.size() && is_letter(name[at])) {
        const char c = name[at++];
        letters.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    // An element symbol is one or two letters, and the stage follows it.
    if (letters.empty() || letters.size() > 2 || at == name.size() || !is_digit(name[at])) return std::nullopt;
    int stage = 0;
    for (int digits = 0; at < name.size() && is_digit(name[at]) && digits < 3; ++at, ++digits)
        stage = stage * 10 + (name[at] - '0');
    return ion_mark{true, std::move(letters), stage};
}

std::string shown(const ion_mark& mark) {
    return mark.element_form ? mark.letters + decimal(mark.stage) : decimal(mark.stage);
}

}  // namespace

void report_ion_order(const std::vector<departure_block>& blocks, const run::run_tables& tables, section& findings) {
    const int nions = tables.NIONS;
    const int nlev = tables.NLEV;
    if (nions < 1 || nions > run::ion_capacity || nlev < 2 || static_cast<std::size_t>(nlev) > blocks.size()) return;

    // The marks of blocks 1..NLEV, all of one form.
    std::vector<ion_mark> marks;
    for (int w = 1; w <= nlev; ++w) {
        auto mark = mark_of(blocks[static_cast<std::size_t>(w - 1)].name);
        if (!mark) return;
        if (!marks.empty() &&
            (mark->element_form != marks.front().element_form || mark->letters != marks.front().letters))
            return;
        marks.push_back(std::move(*mark));
    }
    auto stage = [&](int w) { return marks[static_cast<std::size_t>(w - 1)].stage; };

    // The names show the ions only when their stages are consecutive, no
    // more than the ions and the extra level, rise from the first block to
    // the last, and change no more often than twice per ion; other names
    // (term designations whose first digit is a multiplicity) say nothing.
    std::set<int> stages;
    int changes = 0;
    for (int w = 1; w <= nlev; ++w) {
        stages.insert(stage(w));
        if (w > 1 && stage(w) != stage(w - 1)) ++changes;
    }
    const int lowest = *stages.begin(), highest = *stages.rbegin();
    if (stages.size() < 2 || highest - lowest + 1 != static_cast<int>(stages.size()) ||
        static_cast<int>(stages.size()) > nions + 1 || stage(1) != lowest || stage(nlev) != highest ||
        changes > 2 * nions)
        return;

    // The ion boundaries the counts give: after block ION(1), after
    // ION(1) + ION(2), ..., the last before the extra level.
    std::vector<int> ends;  // ends[i - 1]: last block of ion i
    int end = 0;
    for (int ion = 1; ion <= nions; ++ion) {
        const int count = tables.ION.get(ion);
        if (count < 0) return;
        end += count;
        ends.push_back(end);
    }
    auto ion_of_block = [&](int w) {
        for (int ion = 1; ion <= nions; ++ion)
            if (w <= ends[static_cast<std::size_t>(ion - 1)]) return ion;
        return nions + 1;  // the extra level
    };
    auto block_shown = [&](int w) {
        return "block " + decimal(w) + " " + quoted(blocks[static_cast<std::size_t>(w - 1)].name);
    };
    auto place_of = [&](int ion) {
        if (ion > nions) return std::string("the extra level (the next ion's ground level)");
        const int first = ion == 1 ? 1 : ends[static_cast<std::size_t>(ion - 2)] + 1;
        return "ion " + decimal(ion) + " (blocks " + decimal(first) + "-" +
               decimal(ends[static_cast<std::size_t>(ion - 1)]) + ")";
    };
    std::set<int> boundaries;
    for (const int e : ends)
        if (e >= 1 && e < nlev) boundaries.insert(e);

    std::vector<std::string> details;
    int first_block_shown = 0;  // the block the finding points at: the first one named
    for (int w = 2; w <= nlev; ++w) {
        if (stage(w) == stage(w - 1) || boundaries.count(w - 1) != 0) continue;
        if (first_block_shown == 0) first_block_shown = w;
        details.push_back("the ion changes inside " + place_of(ion_of_block(w)) + ": " + block_shown(w - 1) + " is " +
                          shown(marks[static_cast<std::size_t>(w - 2)]) + ", " + block_shown(w) + " is " +
                          shown(marks[static_cast<std::size_t>(w - 1)]));
    }
    for (const int b : boundaries) {
        if (stage(b) != stage(b + 1)) continue;
        if (first_block_shown == 0) first_block_shown = b + 1;
        details.push_back("no ion change where " + place_of(ion_of_block(b)) + " ends: " + block_shown(b) + " and " +
                          block_shown(b + 1) + " are both " + shown(marks[static_cast<std::size_t>(b - 1)]));
    }
    if (details.empty()) return;

    // The counts the names would give, when they form one run per ion and a
    // single extra level.
    std::vector<std::int64_t> runs{1};
    for (int w = 2; w <= nlev; ++w) {
        if (stage(w) != stage(w - 1)) runs.push_back(1);
        else ++runs.back();
    }
    if (static_cast<int>(runs.size()) == nions + 1 && runs.back() == 1) {
        runs.pop_back();
        details.push_back("the names give " + listed(runs) + " levels per ion");
    }
    std::vector<std::int64_t> counts;
    for (int ion = 1; ion <= nions; ++ion) counts.push_back(tables.ION.get(ion));
    findings.warn(
        "ion-order",
        place_of_record(given_name(tables.FILEIN), blocks[static_cast<std::size_t>(first_block_shown - 1)].name_record),
        "the departure file's level order disagrees with the ions' counts " + listed(counts) + " of the atom record",
        std::move(details));
}

}  // namespace check
