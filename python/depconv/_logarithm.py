"""The converter's single-precision decimal logarithm: log10 of a binary32
value rounded once, correctly, to the nearest binary32 value, for every
argument; the log column masses of the population file and the ion sums of
the ion table are these values.

Zero and subnormal arguments of either sign give -Infinity (the converter
takes denormal operands as zero), +Infinity gives +Infinity, a negative
argument, -Infinity and NaN give NaN.

How it is computed, and why the result is the correctly rounded one. The
estimate is the converter's own, step by step in double precision: a
positive normal x is 2^e m with m in [0.69921875, 1.3984375); a table of 128
intervals of m gives a binary32 r near the reciprocal of the interval's
midpoint and T = -log10(r) rounded to double; z = m r - 1 is exact;
log10(1 + z) is its Taylor polynomial of degree 7; the sum is
(e h + T + c1 z) + (e t + the terms of z^2 and up) with log10(2) = h + t.
Every operation is one IEEE rounding (numpy neither fuses nor reorders
them), and the error analysis of the converter bounds the estimate within
6 units in its last place (ulp) of log10(x). So when the estimate lies 9 ulp
or more from every midpoint between two binary32 values, rounding it to
binary32 gives the correctly rounded logarithm. The few arguments whose
estimate lies closer (about one in 30 million) are decided exactly: log10(x)
is computed in decimal arithmetic to 60 significant digits, correctly
rounded, and compared with the midpoint, which is a binary fraction and so
exact in decimal. log10(x) of a binary32 x is never a midpoint (it is
rational only for the powers of ten, whose logarithms are integers), and the
comparison is made only when the distance exceeds the decimal rounding
error by far, so every answer is exact; were it not, a RuntimeError would
say so.

The tables are computed here, in decimal arithmetic, by the same rules as
the converter's (each constant the double nearest its exact value); the
tests check them against the converter's tables and every result against
the converter's logarithm.
"""

import decimal
import functools
import struct

import numpy

OFFSET = 0x3F330000  # bit pattern of 0.69921875
INDEX_BITS = 7
ENTRIES = 1 << INDEX_BITS
DEGREE = 7
SMALLEST_NORMAL = 0x00800000
INFINITY_BITS = 0x7F800000
DROPPED_BITS = 52 - 23
DROPPED_MASK = (1 << DROPPED_BITS) - 1
MIDPOINT_PATTERN = 1 << (DROPPED_BITS - 1)
DECIDING_DISTANCE = 9
DIGITS = 60


def _float_of_bits(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def _nearest_float(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def _context():
    return decimal.Context(prec=DIGITS, rounding=decimal.ROUND_HALF_EVEN, Emax=999999, Emin=-999999)


def _nearest_double(value):
    # float() of a Decimal rounds its exact value to the nearest double.
    return float(value)


class _Tables:
    def __init__(self):
        context = _context()
        d = decimal.Decimal
        log10_2 = context.log10(d(2))
        scale = d(2) ** 41
        head = context.divide(context.add(context.multiply(log10_2, scale), d("0.5"))
                              .to_integral_value(rounding=decimal.ROUND_FLOOR), scale)
        self.head = _nearest_double(head)
        assert d(self.head) == head
        self.tail = _nearest_double(context.subtract(log10_2, head))
        r = []
        minus_log_r = []
        for i in range(ENTRIES):
            low = _float_of_bits(OFFSET + (i << (23 - INDEX_BITS)))
            high = _float_of_bits(OFFSET + ((i + 1) << (23 - INDEX_BITS)) - 1)
            high_end = high + (high - _float_of_bits(OFFSET + ((i + 1) << (23 - INDEX_BITS)) - 2))
            if low <= 1 < high_end or high_end == 1:
                reciprocal = 1.0
            else:
                reciprocal = _nearest_float(_nearest_double(context.divide(d(2), d(low) + d(high_end))))
            r.append(reciprocal)
            minus_log_r.append(_nearest_double(-context.log10(d(reciprocal))) if reciprocal != 1.0 else 0.0)
        self.r = numpy.array(r, dtype=numpy.float64)
        self.minus_log_r = numpy.array(minus_log_r, dtype=numpy.float64)
        ln10 = context.ln(d(10))
        self.taylor = [_nearest_double(context.divide(d((-1) ** (k + 1)), context.multiply(d(k), ln10)))
                       for k in range(1, DEGREE + 1)]


@functools.lru_cache(maxsize=1)
def tables():
    """The reduction table and the coefficients (computed once, on first use)."""
    return _Tables()


def estimate(bits):
    """The double estimate of log10 for an array of positive normal binary32
    bit patterns (uint32), the converter's steps 1 to 4."""
    t = tables()
    bits = numpy.asarray(bits, dtype=numpy.uint32)
    shifted = bits - numpy.uint32(OFFSET)
    exponent = shifted.view(numpy.int32) >> 23
    index = (shifted >> numpy.uint32(23 - INDEX_BITS)) & numpy.uint32(ENTRIES - 1)
    m_bits = bits - (exponent.astype(numpy.uint32) << numpy.uint32(23))
    m = ((m_bits.astype(numpy.uint64) << numpy.uint64(29)) + numpy.uint64((1023 - 127) << 52)).view(numpy.float64)
    r = t.r[index]
    z = m * r - 1.0
    c = t.taylor
    e = exponent.astype(numpy.float64)
    z2 = z * z
    inner = (c[2] + z * c[3]) + z2 * ((c[4] + z * c[5]) + z2 * c[6])
    small = (e * t.tail + z2 * c[1]) + (z2 * z) * inner
    large = (e * t.head + t.minus_log_r[index]) + z * c[0]
    return large + small


def _exact(bits):
    """The correctly rounded binary32 log10 of one positive normal argument,
    decided in decimal arithmetic."""
    context = _context()
    x = decimal.Decimal(_float_of_bits(int(bits)))
    exact = context.log10(x)
    # The binary32 neighbours around the exact value and their midpoint.
    low = numpy.float32(float(exact))
    if decimal.Decimal(float(low)) > exact:
        low = numpy.nextafter(low, numpy.float32(-numpy.inf))
    high = numpy.nextafter(low, numpy.float32(numpy.inf))
    midpoint = (decimal.Decimal(float(low)) + decimal.Decimal(float(high))) / 2
    distance = abs(exact - midpoint)
    if distance <= abs(exact).scaleb(-(DIGITS - 5)):
        raise RuntimeError("log10 of %08X not decided at %d digits" % (int(bits), DIGITS))
    if exact > midpoint:
        return high
    return low


def log10_float32(values):
    """The converter's decimal logarithm of each element of values (converted
    to float32 first), as a float32 array of the same shape."""
    array = numpy.asarray(values, dtype=numpy.float32)
    bits = numpy.ascontiguousarray(array).view(numpy.uint32).reshape(-1)
    result = numpy.empty(bits.shape, dtype=numpy.float32)
    normal = (bits - numpy.uint32(SMALLEST_NORMAL)) < numpy.uint32(INFINITY_BITS - SMALLEST_NORMAL)
    result[~normal] = numpy.nan
    result[(bits & numpy.uint32(0x7FFFFFFF)) < numpy.uint32(SMALLEST_NORMAL)] = -numpy.inf
    result[bits == numpy.uint32(INFINITY_BITS)] = numpy.inf
    if normal.any():
        chosen = bits[normal]
        y = estimate(chosen)
        dropped = y.view(numpy.uint64) & numpy.uint64(DROPPED_MASK)
        distance = numpy.abs(dropped.astype(numpy.int64) - MIDPOINT_PATTERN)
        rounded = y.astype(numpy.float32)
        for place in numpy.flatnonzero(distance < DECIDING_DISTANCE):
            rounded[place] = _exact(chosen[place])
        result[normal] = rounded
    return result.reshape(array.shape)


def log10_single(value):
    """The converter's decimal logarithm of one value, as a Python float."""
    return float(log10_float32(numpy.float32(value)))
