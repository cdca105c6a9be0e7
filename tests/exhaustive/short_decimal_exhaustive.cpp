// The short step of decimal reading (short_decimal_in_one_step) over every
// significand of one to seven digits and every power of ten from 10^-50 to
// 10^45, against the C library's strtof of the same decimal text: wherever
// the step takes a value, it must give strtof's bit pattern. Also counts
// what the step refuses, which the general conversion takes. Then the step
// for significands of 8 to 19 digits, where it rounds the significand or
// the product on the way: a million random significands of each length
// times every power of ten it has, and every binary32 midpoint of 2^22
// random values (the decimals where a second rounding goes wrong) written
// with 8 to 19 digits and one unit in the last digit either side. Multi-threaded;
// an optional argument gives the number of threads (all the processor's by
// default). Exits with status 1 on any mismatch.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "recio/numbers/number_parsing.hpp"
#include "run/fp_mode.hpp"

int main(int argc, char** argv) {
    constexpr std::uint32_t significands = 10'000'000;
    constexpr int lowest_power = -50;
    constexpr int highest_power = 45;
    constexpr std::uint32_t block = 100'000;
    std::atomic<std::uint32_t> next_block{0};
    std::atomic<std::uint64_t> taken{0}, refused{0}, mismatches{0};
    std::mutex print_lock;
    const auto worker = [&] {
        run::set_flush_to_zero_mode();  // as in the program
        char text[32];
        for (std::uint32_t b; (b = next_block.fetch_add(1)) < significands / block;) {
            std::uint64_t block_taken = 0, block_refused = 0;
            for (std::uint32_t s = b == 0 ? 1 : b * block; s < (b + 1) * block; ++s) {
                for (int power = lowest_power; power <= highest_power; ++power) {
                    float value = 0.0f;
                    if (!recio::short_decimal_in_one_step(s, power, value)) {
                        ++block_refused;
                        continue;
                    }
                    ++block_taken;
                    std::snprintf(text, sizeof text, "%ue%d", s, power);
                    const float expected = std::strtof(text, nullptr);
                    if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(expected)) {
                        const std::lock_guard<std::mutex> lock(print_lock);
                        if (mismatches++ < 20)
                            std::printf("mismatch: %s gives %08x, strtof %08x\n", text,
                                        std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(expected));
                    }
                }
            }
            taken += block_taken;
            refused += block_refused;
        }
    };
    unsigned threads = std::thread::hardware_concurrency();
    if (argc > 1) threads = static_cast<unsigned>(std::atoi(argv[1]));
    if (threads == 0) threads = 1;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    std::printf("short step: %llu values taken, %llu refused, %llu mismatches\n",
                static_cast<unsigned long long>(taken.load()), static_cast<unsigned long long>(refused.load()),
                static_cast<unsigned long long>(mismatches.load()));

    // Long significands: one block per digit count and seed.
    std::atomic<std::uint64_t> long_taken{0}, long_refused{0}, long_mismatches{0};
    std::atomic<std::uint32_t> next_long{0};
    constexpr std::uint32_t long_blocks = 12 * 64;  // digit counts 8..19, 64 blocks each
    const auto check = [&](std::uint64_t s, int power, std::uint64_t& block_taken, std::uint64_t& block_refused) {
        float value = 0.0f;
        if (!recio::short_decimal_in_one_step(s, power, value)) {
            ++block_refused;
            return;
        }
        ++block_taken;
        char text[48];
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(s), power);
        const float expected = std::strtof(text, nullptr);
        if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(expected)) {
            const std::lock_guard<std::mutex> lock(print_lock);
            if (long_mismatches++ < 20)
                std::printf("mismatch: %s gives %08x, strtof %08x\n", text, std::bit_cast<std::uint32_t>(value),
                            std::bit_cast<std::uint32_t>(expected));
        }
    };
    const auto long_worker = [&] {
        run::set_flush_to_zero_mode();
        for (std::uint32_t b; (b = next_long.fetch_add(1)) < long_blocks;) {
            const int digits = 8 + static_cast<int>(b / 64);
            std::mt19937_64 random(b);
            std::uint64_t block_taken = 0, block_refused = 0;
            // Random significands of this length, every power.
            for (int n = 0; n < 1'000'000 / 64; ++n) {
                std::uint64_t s = 1 + random() % 9;
                for (int d = 1; d < digits; ++d) s = s * 10 + random() % 10;
                for (int power = recio::short_decimal_lowest_power; power <= recio::short_decimal_highest_power;
                     ++power)
                    check(s, power, block_taken, block_refused);
            }
            // Midpoints of random normal values, and their neighbours.
            for (int n = 0; n < (1 << 22) / 64; ++n) {
                const auto bits = static_cast<std::uint32_t>(0x00800000u + random() % (0x7F000000u - 0x00800000u));
                const double low = std::bit_cast<float>(bits);
                const double high = std::nextafter(static_cast<float>(low), std::numeric_limits<float>::infinity());
                char text[48];
                std::snprintf(text, sizeof text, "%.*e", digits - 1, low + (high - low) / 2);
                std::uint64_t s = 0;
                const char* p = text;
                for (; *p != 'e'; ++p)
                    if (*p != '.') s = s * 10 + static_cast<std::uint64_t>(*p - '0');
                const int power = std::atoi(p + 1) - (digits - 1);
                check(s, power, block_taken, block_refused);
                if (s % 10 != 0) check(s - 1, power, block_taken, block_refused);
                if (s % 10 != 9) check(s + 1, power, block_taken, block_refused);
            }
            long_taken += block_taken;
            long_refused += block_refused;
        }
    };
    pool.clear();
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(long_worker);
    for (std::thread& t : pool) t.join();
    std::printf("long significands: %llu values taken, %llu refused, %llu mismatches\n",
                static_cast<unsigned long long>(long_taken.load()),
                static_cast<unsigned long long>(long_refused.load()),
                static_cast<unsigned long long>(long_mismatches.load()));
    return mismatches.load() == 0 && long_mismatches.load() == 0 ? 0 : 1;
}
