/*
 * Builds the input texts in memory and writes nothing to disk. The control and departure texts
 * both number their levels from 1 and take the labels from level_label, which is what makes them
 * match. generated_run puts the three texts into a map from file name to content, the form
 * run_in_directory accepts. The numbers are computed from level, depth and line indices, so equal
 * arguments give equal texts.
 */
#include "support/generated_inputs.hpp"

#include <cstdio>
#include <numeric>

namespace test_support {

// The remainder keeps the label at six characters; labels repeat from level 100000 on.
std::string level_label(int level) {
    char text[16];
    std::snprintf(text, sizeof text, "L%05d", level % 100000);
    return text;
}

std::string control_file(const atom_shape& shape) {
    // The atom record below takes its counts from ion_levels even when listed_levels is given, so
    // the two can disagree.
    const std::vector<int>& listed = shape.listed_levels.empty() ? shape.ion_levels : shape.listed_levels;
    char record[128];
    std::string text;
    // The atom record holds at most four ion counts; a fifth goes to a second record.
    std::snprintf(record, sizeof record, "   Si%5zu", shape.ion_levels.size());
    text += record;
    for (std::size_t i = 0; i < shape.ion_levels.size(); ++i) {
        if (i == 4) text += "\n     ";
        std::snprintf(record, sizeof record, "%5d", shape.ion_levels[i]);
        text += record;
    }
    text += "\n";
    // Runs on across the ions instead of restarting: with {2, 2} the second ion gets L00003 and
    // L00004.
    int level = 1;
    for (std::size_t ion = 0; ion < listed.size(); ++ion) {
        std::snprintf(record, sizeof record, "%zu %d\n", ion + 1, listed[ion]);
        text += record;
        for (int i = 0; i < listed[ion]; ++i, ++level) {
            // The value falls by one unit in its last digit per level: 0.2999999E+16 for level 1,
            // 0.2999998E+16 for level 2.
            std::snprintf(record, sizeof record, "%s    0.%07dE+16\n", level_label(level).c_str(), 3000000 - level);
            text += record;
        }
    }
    std::snprintf(record, sizeof record, "%d\n", shape.lines);
    text += record;
    for (int line = 0; line < shape.lines; ++line) {
        std::snprintf(record, sizeof record, "  %s  %s%10.3f\n", level_label(1).c_str(), level_label(2).c_str(),
                      1000.0 + line);
        text += record;
    }
    for (const file_set_names& names : shape.file_sets)
        for (const std::string* name : {&names.departure, &names.model, &names.population, &names.ion_table}) {
            text += *name;
            text += '\n';
        }
    if (shape.end_record) text += "none\n";
    return text;
}

std::string departure_file(int levels, int depths) {
    std::string text = std::to_string(depths) + "\n";
    // A label line has 8 characters and a depth record 26 while the depth has at most four digits,
    // so this is slightly generous. The casts come first so that the product is formed in size_t.
    text.reserve(static_cast<std::size_t>(levels) * (static_cast<std::size_t>(depths) * 28 + 8));
    char record[96];
    for (int level = 1; level <= levels; ++level) {
        text += ' ';
        text += level_label(level);
        text += '\n';
        for (int depth = 1; depth <= depths; ++depth) {
            // The remainders keep the columns at a fixed width for any size of file. Level 1,
            // depth 1 gives 0.10001E+09 and 0.500008.
            std::snprintf(record, sizeof record, "%4d 0.%05dE+%02d 0.%06d\n", depth, 10000 + level % 90000,
                          8 + depth % 10, 500000 + (level * 7 + depth) % 500000);
            text += record;
        }
    }
    return text;
}

std::string model_file(int depths) {
    std::string text = "generated model\nheader 2\nheader 3\nheader 4\n";
    char record[128];
    for (int depth = 1; depth <= depths; ++depth) {
        // The last column grows with the depth: 0.10097E-01, then 0.10194E-01.
        std::snprintf(record, sizeof record, "%4d 0.1E-02 5000.0 0.1E+12 0.1E+14 0.%05dE-01\n", depth,
                      10000 + depth * 97);
        text += record;
    }
    return text;
}

std::map<std::string, std::string> generated_run(const atom_shape& shape, int depths) {
    // One block more than the sum of ion_levels: {2, 2} gives five, L00001 to L00005.
    const int levels = std::accumulate(shape.ion_levels.begin(), shape.ion_levels.end(), 0) + 1;
    return {{"depsiu3ions.inp", control_file(shape)},
            {"dep.dat", departure_file(levels, depths)},
            {"model.dat", model_file(depths)}};
}

}  // namespace test_support
