/*
 * Replays the matching of control-file levels to the first NLEV departure blocks and warns where
 * its result may surprise. An index from name to block numbers is built first. One pass over the
 * levels then reports labels without an equal name, along with near matches, and matches whose
 * block falls in another ion than the level's place. A last pass over the index reports names held
 * by more than one block.
 */
#include "tools/depconv-check/level_matching.hpp"

#include <map>

#include "tools/depconv-check/near_match.hpp"
#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

// The ion class the population file writer gives a level: from the block it
// matched (ION(1) blocks of the first ion, then ION(2) of the second, every
// later block the third), and the class its place in the control file gives
// (the levels before NEXT(1), before NEXT(2), the rest).
int class_of_block(const run::run_tables& tables, std::int64_t block) {
    // With ION(1) = 10 and ION(2) = 5, block 10 gives 1, blocks 11 to 15 give 2 and block 16 gives
    // 3.
    const std::int64_t first_end = tables.ION.get(1);
    if (block <= first_end) return 1;
    return block <= first_end + tables.ION.get(2) ? 2 : 3;
}

// NEXT(1) and NEXT(2) are the first levels of classes 2 and 3: with 11 and 16, level 10 gives 1,
// level 11 gives 2 and level 16 gives 3.
int class_of_place(const run::run_tables& tables, int level) {
    if (level < tables.NEXT.get(1)) return 1;
    return level < tables.NEXT.get(2) ? 2 : 3;
}

// The ground level is the first level of the class, by the same limits class_of_place uses.
std::int32_t ground_of_class(const run::run_tables& tables, int ion_class) {
    if (ion_class == 1) return 1;
    return ion_class == 2 ? tables.NEXT.get(1) : tables.NEXT.get(2);
}

}  // namespace

void report_level_matching(const std::vector<departure_block>& blocks, const run::run_tables& tables,
                           const control_records& records, section& findings) {
    const int nlev = tables.NLEV;
    // blocks may hold more than NLEV entries; with fewer, the indexing below would run past its
    // end, so nothing is reported then.
    if (nlev < 1 || static_cast<std::size_t>(nlev) > blocks.size()) return;
    std::vector<run::label> names;
    for (int w = 1; w <= nlev; ++w) names.push_back(blocks[static_cast<std::size_t>(w - 1)].name);

    // The first block of each name, as the matching takes it.
    std::map<run::label, std::vector<std::int64_t>> blocks_of;
    // Blocks are added in rising order, so front() is the lowest block with that name.
    for (int w = 1; w <= nlev; ++w) blocks_of[names[static_cast<std::size_t>(w - 1)]].push_back(w);

    // The second bound keeps LABEL.get within the table when NLTOT is larger than it.
    for (int level = 1; level <= tables.NLTOT && level <= run::level_capacity; ++level) {
        const run::label wanted = tables.LABEL.get(level);
        if (auto found = blocks_of.find(wanted); found != blocks_of.end()) {
            // A match in another ion's blocks takes that ion's stage and
            // ground level.
            const std::int64_t block = found->second.front();
            const int by_block = class_of_block(tables, block);
            const int by_place = class_of_place(tables, level);
            if (by_block != by_place)
                findings.warn("level-in-other-ion", records.of_level(level),
                              "level " + decimal(level) + " " + quoted(wanted) + ", listed with ion " +
                                  decimal(by_place) + " in the control file, matches block " + decimal(block) +
                                  ", which the ions' counts put in ion " + decimal(by_block) +
                                  ": depconv writes it with stage " + decimal(tables.IONSTAGE.get(by_block)) +
                                  " and its energy above level " + decimal(ground_of_class(tables, by_block)));
            continue;
        }
        std::vector<std::string> details = near_matches(wanted, names, "near match: block");
        if (details.empty()) details.push_back("no block name comes near it");
        findings.warn("unmatched-level", records.of_level(level),
                      "level " + decimal(level) + " " + quoted(wanted) +
                          " has no exact match among the departure file's " + decimal(nlev) + " names",
                      std::move(details));
    }

    for (const auto& [name, where] : blocks_of) {
        if (where.size() < 2) continue;
        // For a name in blocks 3, 7 and 9, the levels take 3 and the unused list is 7 and 9; the
        // finding points at block 7, where[1], the first repeat.
        std::vector<std::int64_t> unused(where.begin() + 1, where.end());
        std::vector<std::int64_t> users;
        for (int level = 1; level <= tables.NLTOT && level <= run::level_capacity; ++level)
            if (tables.LABEL.get(level) == name) users.push_back(level);
        std::string text = "the name " + quoted(name) + " occurs in blocks " + listed(where) +
                           ": levels match the first, block " + decimal(where.front());
        if (!users.empty())
            text += " (control-file level" + std::string(users.size() == 1 ? " " : "s ") + listed(users) + ")";
        text += unused.size() == 1 ? "; block " + listed(unused) + " is never used"
                                   : "; blocks " + listed(unused) + " are never used";
        findings.warn(
            "repeated-block-name",
            place_of_record(given_name(tables.FILEIN), blocks[static_cast<std::size_t>(where[1] - 1)].name_record),
            std::move(text));
    }
}

}  // namespace check
