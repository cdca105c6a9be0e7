"""Fixed fields of the files depconv writes, read back.

Numbers stand right-justified in their columns as depconv renders them:
"-3.00000", "0.95000E+00", "2500000.", ".5000". A value too wide for its
field is a field of asterisks; infinities and NaN are the words Infinity,
-Infinity and NaN. Infinity and -Infinity read as infinities of their sign,
asterisks and NaN as NaN; each of them is listed, with its record and
columns, in the reader's `missing` list. A number is rounded once, correctly,
to the nearest float32 value (the converter holds its values in float32).

Two ways read the same fields: `FieldReader.real`, one field at a time, and
`FixedColumns.reals` (or `fast_reals`), a whole column of fields at once
with numpy, eight bytes at a time, which decides only the numbers written as
depconv writes them that it can round exactly, and leaves every other field
(the words, asterisks, anything unexpected, the rare values it cannot round
exactly) to the first way.
"""

import collections
import functools
import math
import re
import threading

import numpy

from ._errors import FileFormatError
from .free_form import _nearest_float32

NUMBER_FIELD = re.compile(r"(-?)(\d*)\.(\d*)(?:E([+-]\d\d))?")
INTEGER_FIELD = re.compile(r"-?\d+")
WORDS = {"Infinity": math.inf, "-Infinity": -math.inf, "NaN": math.nan}

MissingValue = collections.namedtuple("MissingValue", "record columns what text")
MissingValue.__doc__ = """A field that holds no finite number: asterisks (a value too wide for its
field), Infinity, -Infinity or NaN. record: 1-based; columns: (first, last),
1-based; what: the quantity; text: the field's text without its blanks."""


def field_value(field):
    """The float32 value (as a Python float) of a number field's text without
    blanks, or None when it is not a number as depconv renders one."""
    match = NUMBER_FIELD.fullmatch(field)
    if not match or not (match.group(2) or match.group(3)):
        return None
    sign, whole, fraction, exponent = match.groups()
    return _nearest_float32(sign, whole + fraction, int(exponent or 0) - len(fraction))


class FieldReader:
    """Reads fields of the records of one file, collecting the missing values."""

    def __init__(self, path):
        self.path = path
        self.missing = []

    def real(self, record_number, text, first, last, what):
        """The real in columns first..last (1-based) of text: float32-rounded;
        ±inf for the infinities, NaN for asterisks and NaN."""
        field = text[first - 1:last].strip(" ")
        if (field and set(field) == {"*"}) or field in WORDS:
            self.missing.append(MissingValue(record_number, (first, last), what, field))
            return WORDS.get(field, math.nan)
        value = field_value(field)
        if value is None:
            raise FileFormatError(self.path, record_number, "%s in columns %d-%d" % (what, first, last),
                                  text[first - 1:last])
        return value

    def integer(self, record_number, text, first, last, what):
        """The integer in columns first..last; None when the field holds asterisks."""
        field = text[first - 1:last].strip(" ")
        if field and set(field) == {"*"}:
            self.missing.append(MissingValue(record_number, (first, last), what, field))
            return None
        if not INTEGER_FIELD.fullmatch(field):
            raise FileFormatError(self.path, record_number, "%s in columns %d-%d" % (what, first, last),
                                  text[first - 1:last])
        return int(field)


# Whole columns of fields, eight bytes at a time: a field is seen through
# 64-bit words of its bytes, little-endian, so that byte i of a word is the
# i-th of those characters, and each step is one numpy operation over the
# column. The steps work in place, in arrays kept from one reading to the
# next (_scratch): a column of the largest file is 48000 words, and new
# memory of that size costs more than the steps on it.
_U64 = numpy.uint64


def _every_byte(value):
    return _U64(value * 0x0101010101010101)


_LOW7, _HIGH, _ONE, _BELOW_TEN = (_every_byte(b) for b in (0x7F, 0x80, 0x01, 0x76))
_ZEROS = _every_byte(ord("0"))
# Gathers the top bits of the eight bytes into the top byte, byte i to bit
# 56 + i: the products of distinct bytes and multiplier bytes never meet
# below bit 56, and those above bit 63 fall off.
_GATHER = _U64(0x0102040810204080)
_DROPPED = _U64((1 << 29) - 1)
_HALFWAY = _U64(1 << 28)
_FOUR, _SEVEN, _EIGHT, _FIFTY_SIX = _U64(4), _U64(7), _U64(8), _U64(56)


class _Scratch(threading.local):
    """Arrays kept from one reading to the next in a thread, one for each
    use (key); the steps of one column never use one key for two things."""

    def __init__(self):
        self.arrays = {}

    def __call__(self, key, count, dtype=_U64):
        array = self.arrays.get(key)
        if array is None or len(array) < count:
            array = self.arrays[key] = numpy.empty(count, dtype)
        return array[:count]


_scratch = _Scratch()


def _not_digits(x, out, h):
    """The top bit of each byte of x into out, set unless the byte is a
    decimal digit: for b ^ 0x30, (b & 0x7F) + 0x76 reaches the top bit of
    its own byte, never beyond, when b & 0x7F is 10 or more; or'ed with b.
    h: room for a step."""
    numpy.bitwise_xor(x, _ZEROS, out=h)
    numpy.bitwise_and(h, _LOW7, out=out)
    out += _BELOW_TEN
    out |= h
    return out


def _not_byte(x, value, out, h):
    """The top bit of each byte of x into out, set unless the byte is value:
    (b & 0x7F) + 0x7F reaches the top bit unless b & 0x7F is 0."""
    numpy.bitwise_xor(x, _every_byte(value), out=h)
    numpy.bitwise_and(h, _LOW7, out=out)
    out += _LOW7
    out |= h
    return out


def _gathered(u):
    """u turned into the bit mask of its bytes whose top bit is clear."""
    numpy.invert(u, out=u)
    u &= _HIGH
    u >>= _SEVEN
    u *= _GATHER
    u >>= _FIFTY_SIX
    return u


def _digit_values(x, out):
    """The digits' values in their bytes of x into out, 0 in every other
    byte that a number field may hold: of " ", "-", "+", ".", "E" and the
    digits only the digits have the bit 0x10."""
    numpy.right_shift(x, _FOUR, out=out)
    out &= _ONE
    out *= _U64(0x0F)
    out &= x
    return out


def _eight_digits(v):
    """v turned into the number of the eight digit values in its bytes, byte
    0 the most significant: pairs, fours, then eights. Times 1 + 10 x 2^8,
    byte i + 1 gains 10 x byte i (at most 99, within its byte), and so on
    with lanes of 16 and 32 bits (at most 9999, 99999999); the products
    beyond 64 bits fall off."""
    for shift, mask in ((8, 0x00FF00FF00FF00FF), (16, 0x0000FFFF0000FFFF), (32, None)):
        v *= _U64(1 + (10 ** (shift // 8) << shift))
        v >>= _U64(shift)
        if mask is not None:
            v &= _U64(mask)
    return v


def _byte_mask(first, count):
    """The word with 0xFF in bytes first .. first + count - 1."""
    return _U64(((1 << (8 * count)) - 1) << (8 * first))


def _and_byte_is(ok, x, index, value, t, b):
    """ok &= whether byte index of the words x is value (t, b: room)."""
    numpy.bitwise_and(x, _byte_mask(index, 1), out=t)
    numpy.equal(t, _U64(value << (8 * index)), out=b)
    ok &= b


def _and_low_run(ok, bits, t, b):
    """ok &= whether the set bits of bits are the lowest ones: bits & (bits
    + 1) is 0 (bits is used up; t, b: room)."""
    numpy.add(bits, _U64(1), out=t)
    bits &= t
    numpy.equal(bits, 0, out=b)
    ok &= b


# The exponent "E+dd" or "E-dd" at the end of a field as one number: with
# the sign's byte and the two digits in the top three bytes of a word, the
# sign's bit 0x04 ("-" 0x2D has it, "+" 0x2B not) and the digits' values,
# times this multiplier, give 100 x sign + 10 x tens + ones in the top byte
# (at most 199); every other partial product stays below it, within its
# byte, or falls off beyond 64 bits.
_EXPONENT_BITS = _U64((0x0F0F << 48) | (0x04 << 40))
_EXPONENT_CODE = _U64(1 + (10 << 8) + (100 << 14))


@functools.lru_cache(maxsize=None)
def _exponent_tables(fraction):
    """For each exponent code (see _EXPONENT_CODE), of power = exponent -
    fraction: (10^power as a multiplier, 10^-power as a divisor, 1 for
    the other, and whether |power| <= 22)."""
    exponents = numpy.arange(256) % 100 * numpy.where(numpy.arange(256) >= 100, -1, 1)
    powers = (exponents - fraction).clip(-22, 22)
    within = (numpy.abs(exponents - fraction) <= 22) & (numpy.arange(256) < 200)
    return 10.0 ** numpy.maximum(powers, 0), 10.0 ** numpy.maximum(-powers, 0), within


def _exponent(hi, fraction, ok, code, b):
    """The scale of the exponent at the end of the fields whose last 8
    columns are hi: (multipliers, divisors), scratch arrays; ok &= whether
    |power| <= 22. code, b: room."""
    times, divided, within = _exponent_tables(fraction)
    numpy.bitwise_and(hi, _EXPONENT_BITS, out=code)
    code *= _EXPONENT_CODE
    code >>= _FIFTY_SIX
    code = code.view(numpy.int64)
    within.take(code, out=b, mode="wrap")
    ok &= b
    multipliers = _scratch("multipliers", len(hi), numpy.float64)
    divisors = _scratch("divisors", len(hi), numpy.float64)
    times.take(code, out=multipliers, mode="wrap")
    divided.take(code, out=divisors, mode="wrap")
    return multipliers, divisors


def _rounded(mantissa, scale, signs, ok, b):
    """The float32 nearest mantissa x 10^power, a new array: mantissa a
    uint64 below 10^15, scale the power as an int (|power| <= 22) or as
    (multipliers, divisors) from _exponent; signs the sign bit (bit 63)
    of each value; ok &= whether the float32 is known from the double (see
    FixedColumns.reals). The sign goes to the double, whose rounding to
    float32 is the same for either sign."""
    double = _scratch("double", len(mantissa), numpy.float64)
    double[...] = mantissa
    if isinstance(scale, int):
        if scale > 0:
            double *= 10.0 ** scale
        elif scale < 0:
            double /= 10.0 ** -scale
    else:
        double *= scale[0]
        double /= scale[1]
    bits = double.view(_U64)
    bits |= signs
    numpy.bitwise_and(bits, _DROPPED, out=mantissa)
    numpy.not_equal(mantissa, _HALFWAY, out=b)
    ok &= b
    return double.astype(numpy.float32)


def _exponent_form(lo, hi, ok):
    """The float32 values (a new array) of 13-column fields of the layout
    (3, 5, True) as depconv writes every E13.5 field, in fewer steps: a
    blank, a blank or "-", a digit, the point, five digits, "E", a sign,
    two digits; lo the words of columns 0-7, hi of columns 5-12. ok set to
    the mask of those decided; any other field is left to _layout."""
    count = len(lo)
    t, h, word = _scratch("t", count), _scratch("h", count), _scratch("word", count)
    b, either = _scratch("b", count, bool), _scratch("either", count, bool)
    _not_digits(lo, t, h)
    t &= _U64(0x8080808000800000)
    numpy.equal(t, 0, out=ok)
    _not_digits(hi, t, h)
    t &= _U64(0x8080000080808080)
    numpy.equal(t, 0, out=b)
    ok &= b
    numpy.bitwise_and(lo, _U64(0xFF0000FF), out=t)
    numpy.equal(t, _U64(0x2E000020), out=b)
    ok &= b
    _and_byte_is(ok, hi, 4, ord("E"), t, b)
    for x, at, signs in ((lo, 1, " -"), (hi, 5, "+-")):
        numpy.bitwise_and(x, _byte_mask(at, 1), out=t)
        numpy.equal(t, _U64(ord(signs[0]) << (8 * at)), out=b)
        numpy.equal(t, _U64(ord(signs[1]) << (8 * at)), out=either)
        b |= either
        ok &= b
    # The six digits into the last six bytes of a word: column 2 to byte
    # 2, columns 4-7 to bytes 3-6, column 8 (byte 3 of hi) to byte 7.
    numpy.right_shift(lo, _EIGHT, out=word)
    word &= _U64(0x000F0F0F0F000000)
    numpy.bitwise_and(lo, _U64(0x0F0000), out=t)
    word |= t
    numpy.multiply(hi, _U64(1 << 32), out=t)
    t &= _U64(0x0F << 56)
    word |= t
    _eight_digits(word)
    scale = _exponent(hi, 5, ok, h, b)
    # The sign: bit 0 of column 1 ("-" 0x2D has it, " " not) to bit 63.
    numpy.multiply(lo, _U64(1 << 55), out=t)
    t &= _U64(1 << 63)
    return _rounded(word, scale, t, ok, b)


class _Field:
    """A field of 1 to 16 columns over some records, as one or two words a
    record (bases: {0: the bytes of its first 8 columns, width - 8: of its
    last 8}, one word ending at the field's end when it has 8 columns or
    fewer), and the classes of its characters as bit masks, bit j for
    column j: digits, blanks, minus."""

    def __init__(self, words, width):
        self.width, self.words = width, words
        self.count = count = len(next(iter(words.values())))
        t, h = _scratch("t", count), _scratch("h", count)
        self.values = {}
        for number, (base, x) in enumerate(words.items()):
            self.values[base] = _digit_values(x, _scratch("values %d" % number, count))
        for name, test in (("digits", lambda x, out: _not_digits(x, out, h)),
                           ("blanks", lambda x, out: _not_byte(x, ord(" "), out, h)),
                           ("minus", lambda x, out: _not_byte(x, ord("-"), out, h))):
            bits = _scratch(name, count)
            for number, (base, x) in enumerate(words.items()):
                target = t if number else bits
                _gathered(test(x, target))
                if base < 0:
                    target >>= _U64(-base)
                elif base > 0:
                    target <<= _U64(base)
                if number:
                    bits |= t
            setattr(self, name, bits)

    def word(self, j):
        """(the word holding column j of the field, that column's byte in it)."""
        base = 0 if j < 8 and self.width > 8 else self.width - 8
        return self.words[base], j - base

    def number(self, columns):
        """The integer of the digits in columns (most significant first, at
        most 15 of them; a blank or a "-" counts as 0), a scratch array."""
        number, chunk_word, piece = (_scratch(key, self.count) for key in ("number", "chunk", "piece"))
        for count, end in enumerate(range(len(columns), 0, -8)):
            chunk = columns[max(0, end - 8):end]
            word = number if count == 0 else chunk_word
            word[...] = 0
            target = 8 - len(chunk)
            k = 0
            while k < len(chunk):
                # The longest piece of the chunk in one word and one run of columns.
                _, at = self.word(chunk[k])
                j = k
                while j + 1 < len(chunk) and chunk[j + 1] == chunk[j] + 1 and at + j + 1 - k < 8:
                    j += 1
                values = self.values[chunk[k] - at]
                moved = target + k - at
                if moved >= 0:
                    numpy.left_shift(values, _U64(8 * moved), out=piece)
                else:
                    numpy.right_shift(values, _U64(-8 * moved), out=piece)
                piece &= _byte_mask(target + k, j - k + 1)
                word |= piece
                k = j + 1
            _eight_digits(word)
            if count:
                word *= _U64(10 ** (8 * count))
                number += word
        return number


def _layout(field, point, fraction, exponent, ok):
    """The float32 values (a new array) of the field's records in one
    layout (see FixedColumns.reals); ok set to the mask of those decided."""
    count = field.count
    end = point + 1 + fraction
    area = _U64((1 << point) - 1)
    required = ((1 << fraction) - 1) << (point + 1)
    if exponent:
        required |= 3 << (end + 2)
    required = _U64(required)
    t, u = _scratch("t", count), _scratch("u", count)
    b = _scratch("b", count, bool)
    # The columns before the point: blanks, then at most one "-", then
    # digits; the blanks, and all but the digits, are runs from the first.
    numpy.bitwise_or(field.digits, field.blanks, out=t)
    t |= field.minus
    t &= area
    numpy.equal(t, area, out=ok)
    numpy.bitwise_and(field.blanks, area, out=t)
    _and_low_run(ok, t, u, b)
    numpy.bitwise_and(field.digits, area, out=t)
    if not fraction:
        numpy.not_equal(t, 0, out=b)
        ok &= b
    t ^= area
    _and_low_run(ok, t, u, b)
    signs = _scratch("signs", count)
    numpy.bitwise_and(field.minus, area, out=signs)
    numpy.subtract(signs, _U64(1), out=u)
    u &= signs
    numpy.equal(u, 0, out=b)
    ok &= b
    numpy.minimum(signs, _U64(1), out=signs)
    signs <<= _U64(63)
    numpy.bitwise_and(field.digits, required, out=t)
    numpy.equal(t, required, out=b)
    ok &= b
    x, at = field.word(point)
    _and_byte_is(ok, x, at, ord("."), t, b)
    scale = -fraction
    if exponent:
        x, at = field.word(end)
        _and_byte_is(ok, x, at, ord("E"), t, b)
        x, at = field.word(end + 1)
        plus = _scratch("plus", count, bool)
        numpy.bitwise_and(x, _byte_mask(at, 1), out=t)
        numpy.equal(t, _U64(ord("+") << (8 * at)), out=plus)
        numpy.equal(t, _U64(ord("-") << (8 * at)), out=b)
        plus |= b
        ok &= plus
        scale = _exponent(field.words[field.width - 8], fraction, ok, u, b)
    mantissa = field.number(list(range(point)) + list(range(point + 1, end)))
    return _rounded(mantissa, scale, signs, ok, b)


class FixedColumns:
    """Records of one length in a buffer of bytes: record k (in C order over
    shape) begins at byte start + k . strides of data. Reads a column of
    fields at a time; a field it decides is one the field reader reads to
    the same value, and it leaves every other field to the field reader."""

    def __init__(self, data, start, shape, strides):
        self.data, self.start, self.shape, self.strides = data, start, tuple(shape), tuple(strides)
        self.count = int(numpy.prod(self.shape, dtype=numpy.int64))
        self._size = memoryview(data).nbytes

    @classmethod
    def of_array(cls, chars):
        """The rows of a uint8 array (n, width), each a record."""
        chars = numpy.ascontiguousarray(chars, dtype=numpy.uint8)
        padded = numpy.zeros((chars.shape[0] * chars.shape[1] + 16,), dtype=numpy.uint8)
        padded[8:8 + chars.size] = chars.reshape(-1)
        return cls(padded, 8, (chars.shape[0],), (chars.shape[1],))

    def view(self, column, dtype):
        """Column column (0-based; bytes before and after the records may be
        part of the item) of each record as an item of dtype, a read-only
        view of shape self.shape."""
        dtype = numpy.dtype(dtype)
        first = self.start + column
        last = first + dtype.itemsize + sum((n - 1) * s for n, s in zip(self.shape, self.strides))
        if first < 0 or last > self._size:
            raise ValueError("column %d lies beyond the data" % column)
        return numpy.ndarray(self.shape, dtype, self.data, first, self.strides)

    def _words(self, first, width):
        """{base: the word of columns first + base .. + 7 of every record}
        for the field's bases (see _Field), in scratch arrays."""
        words = {}
        for number, base in enumerate(sorted({0, width - 8} if width > 8 else {width - 8})):
            words[base] = _scratch("word %d" % number, self.count)
            words[base].reshape(self.shape)[...] = self.view(first + base, "<u8")
        return words

    def reals(self, first, width, layouts):
        """The reals of the field in columns first .. first + width - 1
        (0-based, 8 to 16 of them) of every record: (float32 values, mask of
        the fields decided); a value not decided means nothing, its field is
        left to FieldReader.real.
        layouts: the ways depconv renders a number there, each (point,
        fraction, exponent): the column of the decimal point within the
        field, the digits after it, and whether "E+dd" or "E-dd" follows
        them to the field's end; E13.5 is (3, 5, True), F13.0 (12, 0,
        False), F13.5 (7, 5, False).

        A field is decided when it is as depconv writes it: blanks, an
        optional "-", digits up to the point (at least one digit before or
        after it), the fraction's digits, the exponent. Its value M x 10^k,
        M the integer of its digits (below 10^15, an exact double), is the
        double M x 10^k or M / 10^-k of exact operands (|k| <= 22), so it is
        the double nearest the decimal. Rounded on to float32, that is the
        float32 nearest the decimal itself unless the double lies exactly
        halfway between two float32 values: every such midpoint is a double,
        so none lies strictly between the decimal and its nearest double;
        those fields, and those beyond |k| <= 22, are left undecided. The
        values lie between 10^-22 and 10^37, normal float32 values."""
        if not 8 <= width <= 16:
            raise ValueError("a real field of %d columns" % width)
        for point, fraction, exponent in layouts:
            if point + 1 + fraction + (4 if exponent else 0) != width or point + fraction > 15:
                raise ValueError("layout (%d, %d, %s) does not fit %d columns"
                                 % (point, fraction, exponent, width))
        words = self._words(first, width)
        rows = values = None
        for point, fraction, exponent in layouts:
            if rows is None:
                decided = numpy.empty(self.count, dtype=bool)
                if (point, fraction, exponent, width) == (3, 5, True, 13):
                    values = _exponent_form(words[0], words[5], decided)
                else:
                    values = _layout(_Field(words, width), point, fraction, exponent, decided)
            elif len(rows):
                subset = {}
                for number, (base, word) in enumerate(words.items()):
                    subset[base] = _scratch("rows %d" % number, len(rows))
                    word.take(rows, out=subset[base])
                ok = _scratch("ok", len(rows), bool)
                single = _layout(_Field(subset, width), point, fraction, exponent, ok)
                chosen = rows[ok]
                values[chosen] = single[ok]
                decided[chosen] = True
            else:
                break
            rows = numpy.flatnonzero(~decided)
        if values is None:
            values, decided = numpy.zeros(self.count, dtype=numpy.float32), numpy.zeros(self.count, dtype=bool)
        return values, decided

    def integers(self, first, width):
        """The integers of the field in columns first .. first + width - 1
        (1 to 8 of them) of every record: (int64 values, mask of the fields
        decided): blanks, an optional "-", at least one digit."""
        if not 1 <= width <= 8:
            raise ValueError("an integer field of %d columns" % width)
        count = self.count
        field = _Field(self._words(first, width), width)
        columns = _U64((1 << width) - 1)
        for bits in (field.digits, field.blanks, field.minus):
            bits &= columns
        t, u, b = _scratch("t", count), _scratch("u", count), _scratch("b", count, bool)
        ok = numpy.empty(count, dtype=bool)
        numpy.bitwise_or(field.digits, field.blanks, out=t)
        t |= field.minus
        numpy.equal(t, columns, out=ok)
        numpy.not_equal(field.digits, 0, out=b)
        ok &= b
        numpy.subtract(field.minus, _U64(1), out=t)
        t &= field.minus
        numpy.equal(t, 0, out=b)
        ok &= b
        t[...] = field.blanks
        _and_low_run(ok, t, u, b)
        numpy.bitwise_xor(field.digits, columns, out=t)
        _and_low_run(ok, t, u, b)
        word = field.values[width - 8]
        word &= _byte_mask(8 - width, width)
        number = _eight_digits(word).astype(numpy.int64)
        numpy.not_equal(field.minus, 0, out=b)
        numpy.negative(number, out=number, where=b)
        return number, ok


def fast_reals(chars, layouts):
    """A column of fields at once: chars is a uint8 array (n, width), one
    field a row; layouts as for FixedColumns.reals. Returns (values,
    decided): float32 values and a mask of the fields read; a field not
    decided (its value means nothing) is left to FieldReader.real."""
    return FixedColumns.of_array(chars).reals(0, chars.shape[1], layouts)
