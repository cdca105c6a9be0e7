#include "run/fp_mode.hpp"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#elif defined(__aarch64__)
#else
#error \
    "depconv sets flush-to-zero and denormals-are-zero through MXCSR (x86-64) or FPCR (aarch64); this processor has neither"
#endif

namespace run {

void set_flush_to_zero_mode() {
#if defined(__x86_64__) || defined(__i386__)
    // MXCSR bit 15 is flush-to-zero, bit 6 denormals-are-zero.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
    // FPCR bit 24 (FZ) flushes denormal operands and results to zero.
    std::uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= (1ull << 24);
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

}  // namespace run
