// make-max-case: writes a working directory of the largest size the run
// tables hold, for the end-to-end measurements.
//
//   make-max-case [--shape SHAPE] [--values DEPARTURE-FILE]... <file-sets> <directory>
//
// SHAPE is how the departure files write their values (all at the same
// size):
//   today     populations of 1E+09 to 1E+12 as "0.40067E+06", coefficients
//             mostly near 1 as "0.452705" (the default);
//   wide      populations spread evenly in log from 1E-30 to 1E+16 and
//             coefficients from 1E-4 to 1E+2, every value with an exponent of
//             either sign;
//   silicon   the depth records of the departure files named by --values
//             (the silicon example's), their value texts repeated in turn;
//   mixed     a record of one of several notations at random: D and Q
//             exponents, commas between values, values without an exponent,
//             short and long mantissas, repeat factors.
//
// The directory (created when missing) receives:
//   depsiu3ions.inp  3 ions of 133 departure-file levels each (NLEV = 400),
//                    400 listed levels (133, 133 and 134 per ion; the third
//                    ion block also lists the extra level), 300 lines and
//                    <file-sets> file sets, then "none";
//   depNNN.dat       per file set: ND = 120 and 400 level blocks of one name
//                    record and 120 depth records of three reals;
//   modelNNN.dat     per file set: four header lines and 120 depth records of
//                    one integer and five reals;
//   bench-manifest.txt  the record counts and file names that the system-call
//                    floor needs so that it never has to read the control file.
// The population files popNNN.dat and ion tables ionNNN.dat are only named.
//
// Every value comes from a fixed-seed generator, so two calls with the same
// arguments write the same bytes. Departure coefficients are mostly near 1;
// one in fifty exceeds 1.0E6, so that both forms of the depth record occur.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int ion_count = 3;
constexpr int levels_per_ion = 133;                               // ION(1..3)
constexpr int departure_levels = ion_count * levels_per_ion + 1;  // NLEV = 400
constexpr int line_count = 300;                                   // NLINES
constexpr int depth_count = 120;                                  // ND

// Level names in departure-file order: "SI1001".."SI1133", "SI2001"..,
// "SI3001".., and the extra level "SI4001" (ground level of the next ion).
std::string level_name(int w) {
    int ion = (w - 1) / levels_per_ion + 1;
    int index = (w - 1) % levels_per_ion + 1;
    char text[16];
    std::snprintf(text, sizeof text, "SI%d%03d", ion, index);
    return text;
}

// xorshift64*: a small generator whose sequence is fixed by its seed.
class fixed_random {
public:
    explicit fixed_random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::uint64_t state_;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "make-max-case: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void write_file(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) die(path);
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) die(path);
    if (std::fclose(file) != 0) die(path);
}

void append(std::string& out, const char* format, auto... values) {
    char text[160];
    int length = std::snprintf(text, sizeof text, format, values...);
    out.append(text, static_cast<std::size_t>(length));
}

std::string set_name(const char* stem, int set) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d.dat", stem, set);
    return text;
}

// Ionisation frequencies fall within each ion, so every excitation energy is
// positive; written as in the examples, "0.1970000E+16" in an E17.7 field.
std::string control_file(int file_sets) {
    std::string out;
    append(out, "   Si%5d%5d%5d%5d\n", ion_count, levels_per_ion, levels_per_ion, levels_per_ion);
    const int ground_mantissa[ion_count] = {1970000, 3960000, 7000000};
    const int mantissa_step[ion_count] = {5000, 10000, 20000};
    int w = 1;
    for (int ion = 0; ion < ion_count; ++ion) {
        int listed = ion + 1 < ion_count ? levels_per_ion : levels_per_ion + 1;
        append(out, "%d %d\n", ion + 1, listed);
        for (int k = 0; k < listed; ++k, ++w) {
            int mantissa = ground_mantissa[ion] - mantissa_step[ion] * k;
            append(out, "%s    0.%07dE+16\n", level_name(w).c_str(), mantissa);
        }
    }
    append(out, "%d\n", line_count);
    for (int l = 0; l < line_count; ++l) {
        int ion = l % ion_count;
        int lower = (l * 7) % 110 + 1;
        int upper = lower + 1 + l % 13;
        double wavelength = 1000.0 + l * 37.125;
        append(out, "  %s  %s%10.3f\n", level_name(ion * levels_per_ion + lower).c_str(),
               level_name(ion * levels_per_ion + upper).c_str(), wavelength);
    }
    for (int set = 1; set <= file_sets; ++set) {
        out += set_name("dep", set) + "\n";
        out += set_name("model", set) + "\n";
        out += set_name("pop", set) + "\n";
        out += set_name("ion", set) + "\n";
    }
    out += "none\n";
    return out;
}

// A positive value in the examples' E form, "0.40067E+06": a significand in
// [0.1, 1) with the given number of digits.
std::string e_form(double value, int digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*E", digits - 1, value);  // "4.0067E+05"
    std::string significand(text, text + 1);
    const char* point = std::strchr(text, '.');
    const char* exponent = std::strchr(text, 'E');
    significand.append(point + 1, exponent);
    int power = std::atoi(exponent + 1) + 1;
    std::snprintf(text, sizeof text, "0.%sE%c%02d", significand.c_str(), power < 0 ? '-' : '+',
                  power < 0 ? -power : power);
    return text;
}

enum class value_shape { today, wide, silicon, mixed };

// 10^(low + (high - low) x u) for u uniform in [0, 1).
double spread_in_log(fixed_random& random, double low, double high) {
    return std::pow(10.0, low + (high - low) * random.unit());
}

// One depth record of the mixed shape: the population and the coefficient
// in one of several notations, chosen at random.
void append_mixed_record(std::string& out, int k, double population, double coefficient, fixed_random& random) {
    const std::string p = e_form(population, 5);
    std::string d = p;
    d[d.find('E')] = 'D';
    std::string q = e_form(population, 5);
    q[q.find('E')] = 'Q';
    switch (random.next() % 8) {
        case 0: append(out, "%4d   %s   %.6f\n", k, p.c_str(), coefficient); break;
        case 1: append(out, "%4d   %s   %sD+00\n", k, d.c_str(), e_form(coefficient, 6).substr(0, 8).c_str()); break;
        case 2: append(out, "%4d,%s,%.6f\n", k, q.c_str(), coefficient); break;
        case 3: append(out, "%4d   %.1f   %.6f\n", k, population, coefficient); break;
        case 4: append(out, "%4d   %.2E   %.2f\n", k, population, coefficient); break;
        case 5: append(out, "%4d   %.15E   %.12f\n", k, population, coefficient); break;
        case 6: append(out, "%4d   1*%s   %.6f\n", k, p.c_str(), coefficient); break;
        default: append(out, "%4d   %s  , %.4f\n", k, p.c_str(), coefficient); break;
    }
}

// Depth records as in the examples: "   1   0.40067E+06   0.452705", in
// the given shape; silicon holds the value texts of the silicon shape.
std::string departure_file(int set, value_shape shape, const std::vector<std::string>& silicon) {
    fixed_random random(static_cast<std::uint64_t>(set));
    std::string out;
    out.reserve(static_cast<std::size_t>(departure_levels) * (depth_count + 1) * 30);
    append(out, "%d\n", depth_count);
    for (int w = 1; w <= departure_levels; ++w) {
        append(out, " %s\n", level_name(w).c_str());
        double base = 1.0e12 / (1.0 + w);
        for (int k = 1; k <= depth_count; ++k) {
            if (shape == value_shape::wide) {
                const double population = spread_in_log(random, -30.0, 16.0);
                const double coefficient = spread_in_log(random, -4.0, 2.0);
                append(out, "%4d   %s   %s\n", k, e_form(population, 5).c_str(), e_form(coefficient, 6).c_str());
                continue;
            }
            if (shape == value_shape::silicon) {
                const std::size_t at =
                    (static_cast<std::size_t>(w) * depth_count + static_cast<std::size_t>(k)) % silicon.size();
                append(out, "%4d%s\n", k, silicon[at].c_str());
                continue;
            }
            double population = base * (1.0 + 0.05 * k) * (0.5 + random.unit());
            double coefficient = 0.5 + random.unit();
            if (shape == value_shape::mixed) {
                append_mixed_record(out, k, population, coefficient, random);
                continue;
            }
            if (random.next() % 50 == 0) {
                append(out, "%4d   %s   %s\n", k, e_form(population, 5).c_str(),
                       e_form(2.0e6 + 1.0e9 * random.unit(), 6).c_str());
            } else {
                append(out, "%4d   %s   %.6f\n", k, e_form(population, 5).c_str(), coefficient);
            }
        }
    }
    return out;
}

// Four header lines (the last one blank) and depth records as in the
// examples: "   1 0.78343E-03    3785.1 0.54772E+07 0.60511E+10 0.10000E-03",
// the last value being the column mass.
std::string model_file(int set) {
    fixed_random random(static_cast<std::uint64_t>(1000 + set));
    std::string out;
    append(out, "model max%03d: Teff = 5780 K, log g = 4.44\n", set);
    append(out, "%d depth points\n", depth_count);
    out += "   k       tau        T [K]     n_e [cm-3]   n [cm-3]   m [g cm-2]\n";
    out += "\n";
    for (int k = 1; k <= depth_count; ++k) {
        double tau = 1.0e-4 * std::pow(10.0, 6.0 * (k - 1) / (depth_count - 1));
        double temperature = 4000.0 + 50.0 * k + 10.0 * random.unit();
        double column_mass = 1.0e-4 * std::pow(10.0, 6.0 * (k - 1) / (depth_count - 1));
        append(out, "%4d %s %9.1f %s %s %s\n", k, e_form(tau, 5).c_str(), temperature,
               e_form(1.0e10 * k * (1.0 + random.unit()), 5).c_str(), e_form(1.0e14 * k, 5).c_str(),
               e_form(column_mass, 5).c_str());
    }
    return out;
}

std::string manifest(int file_sets) {
    std::string out;
    append(out, "file_sets %d\n", file_sets);
    // Listing records written while the control file is read: one per level
    // record and one per line record; then one per level per file set.
    append(out, "startup_listing_records %d\n", departure_levels + line_count);
    append(out, "set_listing_records %d\n", departure_levels);
    // Console records while the control file is read: the level counts and
    // one line per ion. Every label matches, so no file set adds any.
    append(out, "startup_console_records %d\n", 1 + ion_count);
    // Levels listed per ion: each ion's console line comes before the
    // listing records of its levels.
    append(out, "ion_levels %d %d %d\n", levels_per_ion, levels_per_ion, levels_per_ion + 1);
    // The population file: 12 header records and the ATOM and NDEPTH pair,
    // one LEVEL record per listed level, the RBB heading and one record per
    // line, then per level a DEPARTURES record and one record per depth.
    append(out, "population_header_records %d\n", 14);
    append(out, "levels %d\n", departure_levels);
    append(out, "lines %d\n", line_count);
    append(out, "depths %d\n", depth_count);
    for (int set = 1; set <= file_sets; ++set) {
        append(out, "set %s %s %s %s\n", set_name("dep", set).c_str(), set_name("model", set).c_str(),
               set_name("pop", set).c_str(), set_name("ion", set).c_str());
    }
    return out;
}

// The depth records of a departure file after their index: its records of
// an integer and two values, from the character after the integer on.
void read_depth_values(const std::string& path, std::vector<std::string>& values) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) die(path);
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string record(line);
        while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
        int index = 0;
        int end = 0;
        float population = 0.0f;
        float coefficient = 0.0f;
        if (std::sscanf(record.c_str(), "%d%n", &index, &end) == 1 &&
            std::sscanf(record.c_str() + end, "%f %f", &population, &coefficient) == 2)
            values.push_back(record.substr(static_cast<std::size_t>(end)));
    }
    std::fclose(file);
}

int usage() {
    std::fprintf(stderr,
                 "usage: make-max-case [--shape today|wide|silicon|mixed] [--values DEPARTURE-FILE]... "
                 "<file-sets> <directory>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    value_shape shape = value_shape::today;
    std::vector<std::string> silicon;
    int arg = 1;
    for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        const std::string option = argv[arg];
        const std::string value = argv[arg + 1];
        if (option == "--values") {
            read_depth_values(value, silicon);
        } else if (option == "--shape") {
            if (value == "today") shape = value_shape::today;
            else if (value == "wide") shape = value_shape::wide;
            else if (value == "silicon") shape = value_shape::silicon;
            else if (value == "mixed") shape = value_shape::mixed;
            else return usage();
        } else {
            return usage();
        }
    }
    if (argc - arg != 2) return usage();
    if (shape == value_shape::silicon && silicon.empty()) {
        std::fprintf(stderr, "make-max-case: the silicon shape needs --values with depth records\n");
        return 2;
    }
    char* end = nullptr;
    long file_sets = std::strtol(argv[arg], &end, 10);
    if (*end != '\0' || file_sets < 1 || file_sets > 999) {
        std::fprintf(stderr, "make-max-case: file sets must be 1..999\n");
        return 2;
    }
    std::string directory = argv[arg + 1];
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) die(directory);
    directory += "/";
    int sets = static_cast<int>(file_sets);
    write_file(directory + "depsiu3ions.inp", control_file(sets));
    write_file(directory + "bench-manifest.txt", manifest(sets));
    for (int set = 1; set <= sets; ++set) {
        write_file(directory + set_name("dep", set), departure_file(set, shape, silicon));
        write_file(directory + set_name("model", set), model_file(set));
    }
    return 0;
}
