// The short step of decimal reading (short_decimal_in_one_step) over every
// significand of one to seven digits and every power of ten from 10^-50 to
// 10^45, against the C library's strtof of the same decimal text: wherever
// the step takes a value, it must give strtof's bit pattern. Also counts
// what the step refuses, which the general conversion takes. Multi-threaded;
// an optional argument gives the number of threads (all the processor's by
// default). Exits with status 1 on any mismatch.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
    return mismatches.load() == 0 ? 0 : 1;
}
