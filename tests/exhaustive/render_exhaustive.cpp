// Every one of the 2^32 binary32 bit patterns rendered in E13.5 and F13.5
// (the population file's departure coefficient and column-mass fields),
// compared with the independent printf-based reference. Multi-threaded;
// prints progress, the first mismatches with their bit patterns and the
// total; exits with status 1 on any mismatch. An optional argument gives the
// number of threads (all the processor's by default).
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/field_reference.hpp"
#include "recio/formats/format.hpp"
#include "recio/formats/output_editing.hpp"
#include "run/fp_mode.hpp"

// Spreads the pattern range over worker threads and checks each pattern in every field against the
// reference renderer. Workers claim blocks of consecutive patterns from a shared atomic counter,
// so no block is checked twice and faster threads simply take more. Each worker counts mismatches
// locally and adds them to the shared total once per block; a mutex guards the sample output and
// its counter. The final total is read only after all threads have joined.
int main(int argc, char** argv) {
    const char* const notations[] = {"E13.5", "F13.5"};
    std::vector<recio::field_descriptor> fields;
    for (const char* notation : notations)
        fields.push_back(recio::format(std::string("(") + notation + ")").nodes().at(0).field);

    // Needs 64 bits, as 2^32 itself does not fit in 32. Divided by the block size it gives 4096
    // blocks.
    constexpr std::uint64_t total = std::uint64_t{1} << 32;
    constexpr std::uint64_t block = std::uint64_t{1} << 20;
    std::atomic<std::uint64_t> next_block{0}, done_blocks{0}, mismatches{0};
    std::mutex print_lock;
    int printed = 0;
    const auto start = std::chrono::steady_clock::now();

    const auto worker = [&] {
        run::set_flush_to_zero_mode();  // as in the program; rendering must not care
        char out[16];
        // Each worker's last fetch_add returns 4096 or more and ends its loop, so the counter
        // finishes past the block count.
        for (std::uint64_t b; (b = next_block.fetch_add(1)) < total / block;) {
            std::uint64_t local = 0;
            // The last block ends at 2^32, which a 32-bit index could never reach: it would wrap
            // to 0.
            for (std::uint64_t i = b * block; i < (b + 1) * block; ++i) {
                const auto bits = static_cast<std::uint32_t>(i);
                for (std::size_t f = 0; f < fields.size(); ++f) {
                    const bool overflowed = recio::render_field(fields[f], std::bit_cast<float>(bits), out);
                    const auto expected =
                        field_reference::render(fields[f].kind, fields[f].width, fields[f].decimals, bits);
                    // The length is passed explicitly, so out needs no terminator. The overflow
                    // flags must agree as well as the 13 characters.
                    if (expected.overflowed == overflowed && expected.text.compare(0, 13, out, 13) == 0) continue;
                    ++local;
                    std::lock_guard<std::mutex> hold(print_lock);
                    if (printed++ < 20)
                        std::printf("MISMATCH %s of %08X: got \"%.13s\"%s, expected \"%s\"%s\n", notations[f], bits,
                                    out, overflowed ? " (overflowed)" : "", expected.text.c_str(),
                                    expected.overflowed ? " (overflowed)" : "");
                }
            }
            // Added before the block is counted as done, so a progress line includes the
            // mismatches of the block that triggered it.
            mismatches += local;
            const std::uint64_t finished = ++done_blocks;
            // The increment gives each finished block a distinct number, so one thread reports
            // each multiple of 256: 16 lines, 6.25% apart.
            if (finished % 256 == 0) {
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::lock_guard<std::mutex> hold(print_lock);
                std::printf("%5.1f%% of the patterns, %llu mismatches, %.0f s\n",
                            100.0 * static_cast<double>(finished * block) / static_cast<double>(total),
                            static_cast<unsigned long long>(mismatches.load()), seconds);
                std::fflush(stdout);
            }
        }
    };
    // hardware_concurrency may return 0 when the count is unknown.
    unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
    // atoi gives 0 for text that is not a number, which becomes one thread.
    if (argc > 1) thread_count = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
    std::vector<std::thread> threads;
    // Each thread copies the closure, but its captures are references, so all share the same
    // counters.
    for (unsigned t = 0; t < thread_count; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("all %llu bit patterns x %zu fields on %u threads in %.0f s: %llu mismatches\n",
                static_cast<unsigned long long>(total), fields.size(), thread_count, seconds,
                static_cast<unsigned long long>(mismatches.load()));
    return mismatches.load() == 0 ? 0 : 1;
}
