// Prints the run's decimal logarithm, for the Python package's check of its
// own logarithm against the converter's (python/tests, `make exhaustive`).
//
// decimal_logarithm_print             reads binary32 bit patterns (4 bytes
//                                     each, little-endian) from standard input
//                                     and writes the logarithm of each, 4 bytes
//                                     each, to standard output
// decimal_logarithm_print FIRST COUNT the same for the COUNT patterns from
//                                     FIRST (hexadecimal) on, without input
// decimal_logarithm_print --hard-cases  the arguments of the hard-case list,
//                                     one hexadecimal pattern a line
//
// It runs in the run's floating-point mode (flush-to-zero and
// denormals-are-zero), as depconv does. Status 0, or 2 on a usage error or
// a failed write.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "run/decimal_logarithm.hpp"
#include "run/fp_mode.hpp"

namespace {

bool write_all(const std::vector<std::uint32_t>& out, std::size_t count) {
    return std::fwrite(out.data(), sizeof(std::uint32_t), count, stdout) == count;
}

std::uint32_t logarithm_bits(std::uint32_t argument) {
    return std::bit_cast<std::uint32_t>(run::decimal_logarithm(std::bit_cast<float>(argument)));
}

}  // namespace

int main(int argc, char** argv) {
    run::set_flush_to_zero_mode();
    constexpr std::size_t block = std::size_t{1} << 16;
    std::vector<std::uint32_t> buffer(block);
    if (argc == 2 && std::strcmp(argv[1], "--hard-cases") == 0) {
        const auto table = run::decimal_logarithm_detail::hard_cases();
        for (const auto* entry = table.begin; entry != table.end; ++entry)
            std::printf("%08X\n", static_cast<unsigned>(entry->argument_bits));
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long long first = std::strtoull(argv[1], &end, 16);
        if (*end != '\0') return 2;
        const unsigned long long count = std::strtoull(argv[2], &end, 10);
        if (*end != '\0' || first + count > (std::uint64_t{1} << 32)) return 2;
        for (unsigned long long done = 0; done < count;) {
            const std::size_t now = static_cast<std::size_t>(std::min<unsigned long long>(block, count - done));
            for (std::size_t i = 0; i < now; ++i)
                buffer[i] = logarithm_bits(static_cast<std::uint32_t>(first + done + i));
            if (!write_all(buffer, now)) return 2;
            done += now;
        }
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (argc != 1) return 2;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), sizeof(std::uint32_t), block, stdin);
        for (std::size_t i = 0; i < got; ++i) buffer[i] = logarithm_bits(buffer[i]);
        if (!write_all(buffer, got)) return 2;
        if (got < block) break;
    }
    return std::fflush(stdout) == 0 ? 0 : 2;
}
