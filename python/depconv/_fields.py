"""Fixed fields of the files depconv writes, read back.

Numbers stand right-justified in their columns as depconv renders them:
"-3.00000", "0.95000E+00", "2500000.", ".5000". A value too wide for its
field is a field of asterisks; infinities and NaN are the words Infinity,
-Infinity and NaN. Infinity and -Infinity read as infinities of their sign,
asterisks and NaN as NaN; each of them is listed, with its record and
columns, in the reader's `missing` list. A number is rounded once, correctly,
to the nearest float32 value (the converter holds its values in float32).

Two ways read the same fields: `FieldReader.real`, one field at a time, and
`fast_reals`, a whole column of fields at once with numpy, which decides
only the plain numbers it can round exactly and leaves every other field
(the words, asterisks, anything unexpected, the rare values it cannot round
exactly) to the first way.
"""

import collections
import math
import re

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


_BLANK, _MINUS, _POINT, _E, _PLUS = (ord(c) for c in " -.E+")
_EXACT_POWERS = 10.0 ** numpy.arange(23)


def fast_reals(chars):
    """Reads a column of fields at once: chars is a uint8 array (n, width),
    one field a row. Returns (values, decided): float32 values and a mask of
    the fields read; a field not decided is left to FieldReader.real.

    A field decided here is a plain number as depconv renders it: blanks,
    an optional "-", digits with one point, an optional exponent "E+dd" or
    "E-dd", and no blank after the first character that is not one. Its
    value M x 10^k (M the integer of its digits) is formed as the double
    M x 10^k or M / 10^-k, both exact operands (M < 2^53, |k| <= 22), so the
    double is correctly rounded; its rounding to float32 is then the correct
    one unless the double lies exactly halfway between two float32 values,
    and such fields are left undecided too."""
    n, width = chars.shape
    values = numpy.zeros(n, dtype=numpy.float32)
    if n == 0:
        return values, numpy.zeros(0, dtype=bool)
    column = numpy.arange(width)
    blank = chars == _BLANK
    nonblank = ~blank
    first = numpy.argmax(nonblank, axis=1)
    ok = nonblank.any(axis=1)
    after_first = column[None, :] >= first[:, None]
    ok &= ~(blank & after_first).any(axis=1)
    negative = chars[numpy.arange(n), first] == _MINUS
    start = first + negative
    has_exponent = chars[:, width - 4] == _E
    if width >= 5:
        exponent_ok = (((chars[:, width - 3] == _PLUS) | (chars[:, width - 3] == _MINUS))
                       & (chars[:, width - 2] >= 48) & (chars[:, width - 2] <= 57)
                       & (chars[:, width - 1] >= 48) & (chars[:, width - 1] <= 57))
        ok &= ~has_exponent | exponent_ok
        exponent = numpy.where(has_exponent, (chars[:, width - 2].astype(numpy.int64) - 48) * 10
                               + chars[:, width - 1] - 48, 0)
        exponent = numpy.where(has_exponent & (chars[:, width - 3] == _MINUS), -exponent, exponent)
        end = numpy.where(has_exponent, width - 4, width)
    else:
        exponent = numpy.zeros(n, dtype=numpy.int64)
        end = numpy.full(n, width)
    inside = (column[None, :] >= start[:, None]) & (column[None, :] < end[:, None])
    digit = (chars >= 48) & (chars <= 57)
    point = chars == _POINT
    ok &= ~(inside & ~digit & ~point).any(axis=1)
    ok &= (inside & point).sum(axis=1) == 1
    ok &= (inside & digit).any(axis=1)
    point_column = numpy.argmax(inside & point, axis=1)
    fraction_digits = end - point_column - 1
    mantissa = numpy.zeros(n, dtype=numpy.int64)
    counted = inside & digit
    for place in range(width):
        use = counted[:, place]
        mantissa = numpy.where(use, mantissa * 10 + (chars[:, place].astype(numpy.int64) - 48), mantissa)
    ok &= (counted.sum(axis=1) <= 15)
    power = exponent - fraction_digits
    ok &= (power >= -22) & (power <= 22)
    magnitude = numpy.abs(power).clip(0, 22)
    scale = _EXACT_POWERS[magnitude]
    m = mantissa.astype(numpy.float64)
    with numpy.errstate(over="ignore", invalid="ignore"):
        double = numpy.where(power >= 0, m * scale, m / scale)
        single = double.astype(numpy.float32)
    ok &= numpy.isfinite(single)
    halfway = (double.view(numpy.uint64) & numpy.uint64((1 << 29) - 1)) == numpy.uint64(1 << 28)
    ok &= ~halfway
    single = numpy.where(negative, -single, single)
    values[ok] = single[ok]
    return values, ok
