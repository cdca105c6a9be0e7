"""Free-form reading by the converter's rules: worked cases, errors, and the
real conversion against the C library's strtof over many values."""

import ctypes
import ctypes.util
import math
import random
from decimal import Decimal

import numpy
import pytest

from depconv import FileFormatError
from depconv.free_form import INTEGER, REAL, FreeFormReader, parse_integer, parse_real

I, R = INTEGER, REAL
F32 = numpy.float32


def f32(text):
    return float(F32(text))


def read(records, kinds, statements=1):
    reader = FreeFormReader("test.dat", records)
    results = [reader.read(kinds, "the test statement") for _ in range(statements)]
    return results if statements > 1 else results[0], reader.next_record


@pytest.mark.parametrize("records, kinds, values, next_record", [
    (["  3  12"], [I, I], [3, 12], 1),
    (["3,12"], [I, I], [3, 12], 1),
    (["3 , 12"], [I, I], [3, 12], 1),
    (["3", "12"], [I, I], [3, 12], 2),
    (["", "   ", "3", "\t12"], [I, I], [3, 12], 4),
    (["1  2.5E+03  0.98 7"], [R, R, R], [1.0, 2500.0, f32("0.98")], 1),
    (["1, 2.5E3, 0.98"], [R, R, R], [1.0, 2500.0, f32("0.98")], 1),
    (["1,,0.98"], [R, R, R], [1.0, None, f32("0.98")], 1),
    ([",2.5,0.98"], [R, R, R], [None, 2.5, f32("0.98")], 1),
    (["5, ,6"], [I, I, I], [5, None, 6], 1),
    (["5,", ",6"], [I, I, I], [5, None, 6], 2),
    (["5", ",6"], [I, I], [5, 6], 2),
    (["1 2.5 / 9"], [R, R, R], [1.0, 2.5, None], 1),
    (["3*0.5"], [R, R, R], [0.5, 0.5, 0.5], 1),
    (["2* 7"], [I, I, I], [None, None, 7], 1),
    (["2*,5"], [I, I, I], [None, None, 5], 1),
    (["2*5"], [I, R], [5, 5.0], 1),
    (["2*", "5"], [I, I, I], [None, None, 5], 2),
    (["0*4 9"], [I, I], [4, 9], 1),
    (["7.9 -7.9 1E2 3.7D0"], [I, I, I, I], [7, -7, 100, 3], 1),
    (["1.0+2 1D2 1q2 2-3"], [R, R, R, R], [100.0, 100.0, 100.0, f32("0.002")], 1),
    (["NaN inf -Infinity nan(0x1)"], [R, R, R, R], [math.nan, math.inf, -math.inf, math.nan], 1),
    (["1E-50 -1E-50 1e-45"], [R, R, R], [0.0, -0.0, 1.401298464324817e-45], 1),
    (["(1.5, 2) 3"], [R, R], [1.5, 3.0], 1),
    (["5 1 2 3 4 -3.2E-01"], [I, R, R, R, R, R], [5, 1.0, 2.0, 3.0, 4.0, f32("-0.32")], 1),
    (["5 1 2", "3 4 -3.2E-01 extra"], [I, R, R, R, R, R], [5, 1.0, 2.0, 3.0, 4.0, f32("-0.32")], 2),
])
def test_worked_statements(records, kinds, values, next_record):
    got, taken = read(records, kinds)
    assert taken == next_record
    assert len(got) == len(values)
    for mine, theirs in zip(got, values):
        if theirs is None or mine is None:
            assert mine is theirs
        elif isinstance(theirs, float) and math.isnan(theirs):
            assert math.isnan(mine)
        else:
            assert mine == theirs and math.copysign(1, mine) == math.copysign(1, theirs), (mine, theirs)


def test_each_statement_starts_on_a_new_record():
    (first, second), taken = read(["1 2 3", "4 5 6"], [R, R], statements=2)
    assert first == [1.0, 2.0] and second == [4.0, 5.0] and taken == 2


def test_empty_statements_pass_one_record_each():
    reader = FreeFormReader("m.dat", ["a", "", "c"])
    for _ in range(3):
        reader.skip_record("a header record")
    with pytest.raises(FileFormatError) as caught:
        reader.skip_record("header record 4 of 4")
    assert str(caught.value) == "m.dat: record 4: expected header record 4 of 4, found the end of the file"


@pytest.mark.parametrize("records, kinds, message", [
    (["abc"], [R], "record 1: expected a number in the test statement, found 'abc'"),
    (["1 +-5"], [R, R], "found '+-5'"),
    (["1.2.3"], [R], "found '1.2.3'"),
    (["1E5E3"], [R], "found '1E5E3'"),
    ([".E5"], [R], "found '.E5'"),
    (["1+E5"], [R], "found '1+E5'"),
    (["1E+"], [R], "found '1E+'"),
    (["-"], [R], "found '-'"),
    (["*5"], [R], "found '*5'"),
    (["1;2"], [R], "found '1;2'"),
    (["T"], [R], "expected a number in the test statement, found 'T'"),
    ([".true."], [I], "found '.true.'"),
    (["'1.0'"], [R], "not a character value"),
    (["1E5+3"], [R], "record 1: expected a real number (not a number) in the test statement, found '1E5+3'"),
    (["1E39"], [R], "a real number (too large for a 4-byte real)"),
    (["3.40282357E38"], [R], "too large for a 4-byte real"),
    (["2147483648"], [I], "an integer (outside the range of a 4-byte integer)"),
    (["1-2"], [I], "an integer (not an integer) in the test statement, found '1-2'"),
    (["Inf"], [I], "found 'Inf'"),
    (["1.5*2"], [I], "an integer repeat count before '*'"),
    (["(1, 2)"], [I], "an integer in the test statement, found '(1, 2)'"),
    (["1 2"], [I, I, I], "record 2: expected the test statement (its values go on), found the end of the file"),
    ([], [I], "record 1: expected the test statement, found the end of the file"),
])
def test_errors_name_record_and_expectation(records, kinds, message):
    with pytest.raises(FileFormatError) as caught:
        read(records, kinds)
    assert message in str(caught.value)
    assert str(caught.value).startswith("test.dat: record ")


def test_integers_truncate_toward_zero_and_saturate():
    assert parse_integer("-2147483648") == -2147483648
    assert parse_integer("2147483647") == 2147483647
    assert parse_integer("1.5+2") == 150
    assert parse_integer("3E10") == -2147483648
    with pytest.raises(ValueError):
        parse_integer("1E400")


def libc_strtof():
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.strtof.restype = ctypes.c_float
    libc.strtof.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
    return libc.strtof


def decimal_texts(count, seed):
    """Decimal texts of every kind: random digits and exponents over the whole
    float32 range, the exact midpoints between neighbouring float32 values
    and texts just above and below them, and the range's two ends."""
    rng = random.Random(seed)
    for _ in range(count):
        kind = rng.random()
        if kind < 0.4:
            digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 12)))
            point = rng.randint(0, len(digits))
            text = digits[:point] + "." + digits[point:]
            yield "%s%sE%d" % (rng.choice(["", "-"]), text, rng.randint(-52, 40))
        else:
            bits = rng.randint(0, 0x7F7FFFFE)
            low = float(numpy.array(bits, dtype=numpy.uint32).view(F32))
            high = float(numpy.array(bits + 1, dtype=numpy.uint32).view(F32))
            midpoint = (Decimal(low) + Decimal(high)) / 2
            if kind < 0.6:
                yield "%E" % midpoint if rng.random() < 0.2 else str(midpoint)
            else:
                nudge = Decimal(10) ** (midpoint.adjusted() - rng.randint(15, 30))
                yield str(midpoint + nudge if kind < 0.8 else midpoint - nudge)


def test_real_conversion_agrees_with_strtof():
    strtof = libc_strtof()
    checked = 0
    for text in list(decimal_texts(150000, 20261220)) + ["3.4028235E38", "3.40282356779733661637539395458142568448E38",
                                                          "3.40282356779733661637539395458142568447E38",
                                                          "7.006492321624085354618e-46", "7.0064923216240854e-46"]:
        expected = strtof(text.encode(), None)
        try:
            mine = parse_real(text)
        except ValueError:
            assert math.isinf(expected), text
            continue
        assert not math.isinf(expected), text
        assert mine == expected and math.copysign(1, mine) == math.copysign(1, expected), (text, mine, expected)
        checked += 1
    assert checked > 140000
