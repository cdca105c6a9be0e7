// What the fuzz targets found, kept as plain cases: each row is the smallest
// input of a finding, with the text the field rules give for it. The inputs
// themselves are in the fuzz corpora as regression-* files.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "recio/formats/output_editing.hpp"
#include "run/fp_mode.hpp"

namespace {

struct field_case {
    const char* what;
    recio::field_descriptor descriptor;
    std::uint32_t bits;
    const char* text;
    bool overflowed;
};

TEST(FuzzFindings, NumberFieldsOfAnyWidth) {
    // The program's mode: rendering must not depend on it.
    run::set_flush_to_zero_mode();
    const field_case cases[] = {
        // The exponent of a long E field was read past the digits, from
        // whatever an earlier field had left there.
        {"E32.23 of the smallest subnormal", {'E', 32, 23}, 0x00000001u, "   0.14012984643248170709237E-44", false},
        {"E30.20 of a subnormal", {'E', 30, 20}, 0x00001004u, "    0.57453237037317499908E-41", false},
        {"E24.14 of a subnormal (14 digits, the slower path)",
         {'E', 24, 14},
         0x00000002u,
         "    0.28025969286496E-44",
         false},
        {"E40.30 after a long F field", {'E', 40, 30}, 0x3f800000u, "    0.100000000000000000000000000000E+01", false},
        // A zero or subnormal that rounds to zero shows no sign, so the
        // minus must not count against the width.
        {"F21.20 of a negative subnormal", {'F', 21, 20}, 0x80470000u, ".00000000000000000000", false},
        {"F2.1 of negative zero", {'F', 2, 1}, 0x80000000u, ".0", false},
        {"F5.4 of negative zero", {'F', 5, 4}, 0x80000000u, ".0000", false},
        {"F5.4 of -0.5 keeps its sign", {'F', 5, 4}, 0xbf000000u, "*****", true},
    };
    for (const field_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A long field first, so that a read beyond the digits finds digits.
        std::string junk(140, ' ');
        recio::render_field({'F', 130, 110}, recio::out_item(7.7777777e-3f), junk.data());
        std::string out(static_cast<std::size_t>(c.descriptor.width), '?');
        const bool overflowed =
            recio::render_field(c.descriptor, recio::out_item(std::bit_cast<float>(c.bits)), out.data());
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(overflowed, c.overflowed);
    }
}

}  // namespace
