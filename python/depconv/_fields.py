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


def fast_reals(chars, layouts):
    """Reads a column of fields at once: chars is a uint8 array (n, width),
    one field a row; layouts the ways depconv renders a number in that
    field, each (point, fraction, exponent): the column of the decimal
    point (0-based), the digits after it, and whether an exponent "E+dd" or
    "E-dd" follows them to the end of the field (else the fraction ends it).
    E13.5 is (3, 5, True), F13.0 (12, 0, False), F13.5 (7, 5, False).
    Returns (values, decided): float32 values and a mask of the fields read;
    a field not decided is left to FieldReader.real.

    A field decided here is right-justified as depconv writes it: blanks,
    an optional "-", the digits of the integer part up to the point, the
    fraction, the exponent. Its value M x 10^k (M the integer of its
    digits, below 10^15) is formed as the double M x 10^k or M / 10^-k, from
    exact operands (|k| <= 22), so the double is correctly rounded; its
    rounding to float32 is then the correct one unless the double lies
    exactly halfway between two float32 values, and such fields (and those
    beyond |k| <= 22) are left undecided."""
    n, width = chars.shape
    values = numpy.zeros(n, dtype=numpy.float32)
    decided = numpy.zeros(n, dtype=bool)
    for point, fraction, has_exponent in layouts:
        end = point + 1 + fraction
        if end + (4 if has_exponent else 0) != width:
            raise ValueError("layout (%d, %d, %s) does not fill %d columns" % (point, fraction, has_exponent, width))
        if point == 3 and has_exponent:
            _exponent_form(chars, fraction, values, decided)
        rows = numpy.flatnonzero(~decided & (chars[:, point] == _POINT))
        if has_exponent:
            rows = rows[chars[rows, end] == _E]
        if not len(rows):
            continue
        sub = chars[rows]
        count = len(rows)
        match = _digits(sub[:, point + 1:end]) if fraction else numpy.ones(count, dtype=bool)
        exponent = 0
        if has_exponent:
            sign = sub[:, end + 1]
            match &= ((sign == _PLUS) | (sign == _MINUS)) & _digits(sub[:, end + 2:end + 4])
            exponent = (sub[:, end + 2].astype(numpy.int64) - 48) * 10 + (sub[:, end + 3] - 48)
            exponent = numpy.where(sign == _MINUS, -exponent, exponent)
        # The integer part, from the point leftwards: digits, then an
        # optional "-", then blanks only. Column by column, the digits are
        # also summed up (blanks and the sign count as 0).
        negative = numpy.zeros(count, dtype=bool)
        in_digits = numpy.ones(count, dtype=bool)
        whole_digits = numpy.zeros(count, dtype=numpy.int64)
        mantissa = numpy.zeros(count, dtype=numpy.float64)
        for place in range(point - 1, -1, -1):
            column = sub[:, place]
            is_digit = (column - numpy.uint8(48)) <= numpy.uint8(9)
            still = in_digits & is_digit
            whole_digits += still
            mantissa += numpy.where(still, column.astype(numpy.float64) - 48.0, 0.0) * 10.0 ** (point - 1 - place)
            leaving = in_digits & ~is_digit
            is_blank = column == _BLANK
            match &= ~(leaving & ~is_blank & (column != _MINUS))
            negative |= leaving & (column == _MINUS)
            match &= in_digits | is_blank  # after the digits and the sign: blanks
            in_digits = still
        match &= (whole_digits + fraction) >= 1
        if not point and not fraction:
            continue
        mantissa *= 10.0 ** fraction
        for place in range(point + 1, end):
            mantissa += (sub[:, place].astype(numpy.float64) - 48.0) * 10.0 ** (end - 1 - place)
        power = exponent - fraction
        match &= (power >= -22) & (power <= 22)
        power = numpy.clip(power, -22, 22) * numpy.ones(len(rows), dtype=numpy.int64)
        scale = _EXACT_POWERS[numpy.abs(power)]
        with numpy.errstate(over="ignore"):
            double = numpy.where(power >= 0, mantissa * scale, mantissa / scale)
            single = double.astype(numpy.float32)
        match &= numpy.isfinite(single) & ((double.view(numpy.uint64) & numpy.uint64((1 << 29) - 1))
                                           != numpy.uint64(1 << 28))
        single = numpy.where(negative, -single, single)
        values[rows[match]] = single[match]
        decided[rows[match]] = True
    return values, decided


def _digits(columns):
    """Whether every byte of columns (n, k) is a decimal digit, per row
    (column by column: a reduction along a short row is slower)."""
    result = numpy.ones(columns.shape[0], dtype=bool)
    for place in range(columns.shape[1]):
        result &= (columns[:, place] - numpy.uint8(48)) <= numpy.uint8(9)
    return result


def _exponent_form(chars, fraction, values, decided):
    """The layout (3, fraction, True) as depconv writes every E13.5 field,
    decided in a few whole-column steps: a blank, a blank or "-", one digit,
    the point, the fraction, "E", a sign and two digits. The rows it leaves
    go through the general steps of fast_reals, which take these too."""
    end = 4 + fraction
    c = chars
    sign = c[:, end + 1]
    match = (~decided & (c[:, 0] == _BLANK) & ((c[:, 1] == _BLANK) | (c[:, 1] == _MINUS)) & (c[:, 3] == _POINT)
             & (c[:, end] == _E) & ((sign == _PLUS) | (sign == _MINUS)))
    match &= _digits(c[:, 4:end]) & _digits(c[:, end + 2:end + 4]) & ((c[:, 2] - numpy.uint8(48)) <= numpy.uint8(9))
    exponent = (c[:, end + 2].astype(numpy.int64) - 48) * 10 + (c[:, end + 3] - 48)
    power = numpy.where(sign == _MINUS, -exponent, exponent) - fraction
    match &= (power >= -22) & (power <= 22)
    if not match.any():
        return
    mantissa = c[:, 2].astype(numpy.float64) - 48.0
    for place in range(4, end):
        mantissa = mantissa * 10.0 + (c[:, place].astype(numpy.float64) - 48.0)
    scale = _EXACT_POWERS[numpy.abs(power).clip(0, 22)]
    with numpy.errstate(over="ignore", invalid="ignore"):
        double = numpy.where(power >= 0, mantissa * scale, mantissa / scale)
        single = double.astype(numpy.float32)
    match &= (double.view(numpy.uint64) & numpy.uint64((1 << 29) - 1)) != numpy.uint64(1 << 28)
    single = numpy.where(c[:, 1] == _MINUS, -single, single)
    values[match] = single[match]
    decided |= match
