"""Free-form reading by the converter's rules: values separated by blanks or
commas, anywhere in the records, one statement taking as many records as its
items need.

A statement always starts on a new record and discards the rest of its last
record. Its values may be null (",,", "2*,"), repeated ("3*0.5"), ended by a
slash, and written with the exponent letters E, D or Q (either case) or with
a sign alone ("1.0+5"); Inf, Infinity and NaN are reals. An integer item given
a value with a point or an exponent takes it truncated toward zero. A real is
rounded once, correctly, to the nearest 4-byte value (ties to even).

Only numbers are read: a logical or character value given to a number is an
error, as is anything that breaks the scanning rules of a number.
"""

import math
import re
import struct
from decimal import Decimal

import numpy

from ._errors import (CONVERSION_FAILURE, END_OF_FILE, END_OF_FILE_FAILURE, SYNTAX_FAILURE,
                      FileFormatError)

INTEGER = "integer"
REAL = "real"

BLANKS = " \t\r\n"
TERMINATORS = " \t,/)"
EXPONENT_LETTERS = "EDQedq"
LOGICAL_STARTS = "TFtf"

INT32_MIN = -2147483648
INT32_MAX = 2147483647

PLAIN_INTEGER = re.compile(r"[+-]?[0-9]+")
REAL_NUMBER = re.compile(r"([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[EDQedq]([+-]?[0-9]+)|([+-][0-9]+))?")
INFINITY_WORD = re.compile(r"([+-]?)(inf|infinity)", re.IGNORECASE)
NAN_WORD = re.compile(r"[+-]?nan(\([^)]*\))?", re.IGNORECASE)
# More digits than any 4-byte integer has (leading zeros aside).
INT32_DIGITS = 10

# A magnitude from 2**128 - 2**103 on (halfway between the largest finite
# float32 and 2**128) rounds to infinity: too large for a 4-byte real.
FLOAT32_LIMIT = 2.0 ** 128
FLOAT32_MAX = float(numpy.finfo(numpy.float32).max)
FLOAT32_OVERFLOW_MIDPOINT = 2.0 ** 128 - 2.0 ** 103
FLOAT32_SMALLEST_NORMAL = 2.0 ** -126
_SINGLE = struct.Struct("<f")
_DOUBLE = struct.Struct("<d")
_DOUBLE_BITS = struct.Struct("<Q")
_DROPPED_MASK = (1 << 29) - 1
_MIDPOINT_PATTERN = 1 << 28


class _Null:
    """The outcome of a null value: the item is left as it was."""


NULL = _Null()


def _nearest_float32(sign, digits, exponent):
    """sign digits x 10**exponent rounded once to the nearest float32, ties to
    even; None when that is beyond the largest finite value.

    The double nearest the decimal value is rounded to float32. That second
    rounding can only differ from the one correct rounding when the double
    lies exactly halfway between two float32 values; then the exact decimal
    value decides."""
    if not digits.strip("0"):
        return -0.0 if sign == "-" else 0.0
    magnitude = len(digits.lstrip("0")) + exponent  # the value is below 10**magnitude
    if magnitude > 40:
        return None
    if magnitude < -50:
        return -0.0 if sign == "-" else 0.0
    text = "%s%se%d" % (sign, digits, exponent)
    double = float(text)
    if abs(double) >= FLOAT32_LIMIT:
        return None
    # Most values: a double that is no midpoint between two normal float32
    # values rounds to the float32 nearest the decimal value.
    if abs(double) >= FLOAT32_SMALLEST_NORMAL and \
            _DOUBLE_BITS.unpack(_DOUBLE.pack(double))[0] & _DROPPED_MASK != _MIDPOINT_PATTERN:
        try:
            return _SINGLE.unpack(_SINGLE.pack(double))[0]
        except OverflowError:
            return None
    with numpy.errstate(over="ignore"):
        single = float(numpy.float32(double))
    if single != double:
        if math.isinf(single):
            other = math.copysign(FLOAT32_MAX, double)
            midpoint = math.copysign(FLOAT32_OVERFLOW_MIDPOINT, double)
        else:
            toward = numpy.float32(math.copysign(math.inf, double - single))
            with numpy.errstate(over="ignore"):
                other = float(numpy.nextafter(numpy.float32(single), toward))
            midpoint = ((single + other) / 2.0 if math.isfinite(other)
                        else math.copysign(FLOAT32_OVERFLOW_MIDPOINT, double))
        if double == midpoint:
            exact = Decimal(text)
            if exact != Decimal(midpoint) and (exact > Decimal(midpoint)) == (other > single):
                single = other
    if math.isinf(single):
        return None
    return single


def parse_real(text):
    """The float32 value (as a Python float) of a value text for a real item,
    or raise ValueError with what is wrong."""
    match = INFINITY_WORD.fullmatch(text)
    if match:
        return -math.inf if match.group(1) == "-" else math.inf
    if NAN_WORD.fullmatch(text):
        return math.nan
    match = REAL_NUMBER.fullmatch(text)
    if not match or not (match.group(2) or match.group(3)):
        raise ValueError("not a number")
    sign, whole, fraction = match.group(1), match.group(2), match.group(3) or ""
    exponent = int(match.group(4) or match.group(5) or 0)
    value = _nearest_float32(sign, whole + fraction, exponent - len(fraction))
    if value is None:
        raise ValueError("too large for a 4-byte real")
    return value


def plain_integer(text):
    """The value of a plain integer field (sign and digits), or raise
    ValueError when it lies outside the 4-byte range; the digits may be as
    many as a record holds."""
    digits = text.lstrip("+-").lstrip("0")
    if len(digits) > INT32_DIGITS:
        raise ValueError("outside the range of a 4-byte integer")
    value = int(text)
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError("outside the range of a 4-byte integer")
    return value


def parse_integer(text):
    """The value of a value text for an integer item, or raise ValueError."""
    if PLAIN_INTEGER.fullmatch(text):
        return plain_integer(text)
    if not any(c in text for c in "." + EXPONENT_LETTERS) or INFINITY_WORD.fullmatch(text) or NAN_WORD.fullmatch(text):
        raise ValueError("not an integer")
    match = REAL_NUMBER.fullmatch(text)
    if not match or not (match.group(2) or match.group(3)):
        raise ValueError("not a number")
    try:
        value = float(text.translate(str.maketrans("DQdq", "EEee")))
    except ValueError:
        # A sign exponent without a letter ("1.5+2") is no Python float.
        sign, whole, fraction = match.group(1), match.group(2), match.group(3) or ""
        value = float("%s%s.%se%d" % (sign, whole or "0", fraction, int(match.group(5))))
    if math.isinf(value):
        raise ValueError("too large for double precision")
    truncated = int(value)
    return truncated if INT32_MIN <= truncated <= INT32_MAX else INT32_MIN


class FreeFormReader:
    """Free-form statements over the records of one file.

    records: the file's records (see read_records); start: the index of the
    next record to take. After each statement `next_record` is the index of
    the record after the last one the statement took."""

    def __init__(self, path, records, start=0):
        self.path = path
        self.records = records
        self.next_record = start

    def skip_record(self, expected):
        """A statement with no items: passes over exactly one record, whatever it holds."""
        self._take(expected)

    def read(self, kinds, expected):
        """Reads one statement into items of the given kinds (INTEGER or REAL).

        Returns one entry per item: its value, or None when the item is left
        unchanged (a null value, or values ended by a slash). `expected`
        names the statement for error messages: "the depth count"."""
        self._expected = expected
        self._record_index = self._take(expected)
        self._record = self.records[self._record_index]
        self._pos = 0
        self._last_nonblank = None
        values = [None] * len(kinds)
        repeat_left = 0
        repeat_value = NULL
        for item, kind in enumerate(kinds):
            if repeat_left > 0:
                repeat_left -= 1
                outcome = repeat_value
            else:
                outcome, count, where = self._next_value()
                if outcome == "/":
                    break
                if count is not None:
                    repeat_left = max(count - 1, 0)
                    repeat_value = outcome
            if outcome is NULL:
                continue
            values[item] = self._convert(outcome, kind, where)
        return values

    # Records --------------------------------------------------------------

    def _take(self, expected):
        if self.next_record >= len(self.records):
            raise FileFormatError(self.path, self.next_record + 1, expected, END_OF_FILE,
                                  failure=END_OF_FILE_FAILURE)
        self.next_record += 1
        return self.next_record - 1

    def _fail(self, what, text, failure=SYNTAX_FAILURE):
        raise FileFormatError(self.path, self._record_index + 1,
                              "%s in %s" % (what, self._expected), text, failure=failure)

    # Finding the next value -------------------------------------------------

    def _next_value(self):
        """(outcome, repeat count or None, record index of the value).

        outcome: a value text, NULL, or "/" for a slash."""
        while True:
            record = self._record
            while self._pos < len(record) and record[self._pos] in BLANKS:
                self._pos += 1
            if self._pos >= len(record):
                self._record_index = self._take(self._expected + " (its values go on)")
                self._record = self.records[self._record_index]
                self._pos = 0
                continue
            c = record[self._pos]
            if c == ",":
                self._pos += 1
                null = self._last_nonblank in (None, ",")
                self._last_nonblank = ","
                if null:
                    return NULL, None, self._record_index
                continue
            break
        if c == "/":
            return "/", None, self._record_index
        return self._value_at(allow_repeat=True)

    def _value_at(self, allow_repeat):
        record = self._record
        c = record[self._pos]
        if c in LOGICAL_STARTS or (c == "." and record[self._pos + 1:self._pos + 2] in tuple(LOGICAL_STARTS)):
            self._fail("a number",
                       record[self._pos:].split()[0] if record[self._pos:].split() else c, CONVERSION_FAILURE)
        if c in "'\"":
            self._character_value(c)
        if c == "(":
            return self._pair(), None, self._record_index
        start = self._pos
        text = self._scan()
        self._last_nonblank = text[-1]
        if not text.endswith("*"):
            return text, None, self._record_index
        # A repeat factor: r nulls or r copies of the value that follows.
        if not allow_repeat or not PLAIN_INTEGER.fullmatch(text[:-1]):
            self._fail("an integer repeat count before '*'", record[start:self._pos], CONVERSION_FAILURE)
        try:
            count = plain_integer(text[:-1])
        except ValueError:
            self._fail("a repeat count of a 4-byte integer before '*'", record[start:self._pos],
                       CONVERSION_FAILURE)
        after = record[self._pos:self._pos + 1]
        if after == "" or after in " \t,":
            if after:
                self._pos += 1
                self._last_nonblank = "," if after == "," else self._last_nonblank
            return NULL, count, self._record_index
        if after == "/":
            return "/", None, self._record_index
        outcome, _, where = self._value_at(allow_repeat=False)
        return outcome, count, where

    def _scan(self):
        """The value field at the current position, up to its terminator;
        an asterisk ends it and is taken into it."""
        record = self._record
        start = self._pos
        i = start
        if i < len(record) and record[i] in "+-":
            i += 1
        if i < len(record) and record[i] in "IiNn":
            # A word: Inf, Infinity, NaN, NaN(...), judged by the conversion.
            nan_word = record[i] in "Nn"
            while i < len(record) and record[i] not in TERMINATORS:
                if record[i] == "(":
                    if not nan_word:
                        break
                    close = record.find(")", i)
                    i = len(record) if close < 0 else close + 1
                    # After the part in parentheses the word goes on to its
                    # terminator, "(" included: "nan(x)2" is one field.
                    while i < len(record) and record[i] not in TERMINATORS:
                        i += 1
                    break
                i += 1
            self._pos = i
            return record[start:i]
        i = start  # a leading sign is scanned like any other
        digit_seen = False
        digit_since_sign = True
        previous_was_sign = False
        point_seen = False
        exponent_seen = False
        while i < len(record) and record[i] not in TERMINATORS:
            c = record[i]
            if c == "*":
                i += 1
                break
            if c in "0123456789":
                digit_seen = True
                digit_since_sign = True
                previous_was_sign = False
            elif c in "+-":
                if previous_was_sign:
                    self._bad_field(start, i)
                previous_was_sign = True
                digit_since_sign = False
            elif c == ".":
                if point_seen:
                    self._bad_field(start, i)
                point_seen = True
                previous_was_sign = False
            elif c in EXPONENT_LETTERS:
                if exponent_seen or not digit_seen or not digit_since_sign:
                    self._bad_field(start, i)
                exponent_seen = True
                previous_was_sign = False
            else:
                self._bad_field(start, i)
            i += 1
        self._pos = i
        if not digit_seen or not digit_since_sign:
            self._bad_field(start, i)
        return record[start:i]

    def _bad_field(self, start, at):
        record = self._record
        end = at
        while end < len(record) and record[end] not in TERMINATORS:
            end += 1
        self._fail("a number", record[start:max(end, at + 1)])

    def _skip_blanks(self):
        """Past blanks and record ends (taking further records) to the next
        character."""
        while True:
            while self._pos < len(self._record) and self._record[self._pos] in BLANKS:
                self._pos += 1
            if self._pos < len(self._record):
                return
            self._record_index = self._take(self._expected + " (its values go on)")
            self._record = self.records[self._record_index]
            self._pos = 0

    def _pair_number(self):
        """One number of a parenthesised pair, blanks and record ends around it."""
        self._skip_blanks()
        record, c = self._record, self._record[self._pos]
        if c in ",/(" or c in "'\"" or c in LOGICAL_STARTS or (
                c == "." and record[self._pos + 1:self._pos + 2] in tuple(LOGICAL_STARTS)):
            self._fail("a number of a parenthesised pair", record[self._pos:])
        where = self._record_index
        text = self._scan()
        if text.endswith("*"):
            self._fail("a number of a parenthesised pair, not a repeat count", text)
        try:
            parse_real(text)
        except ValueError as error:
            self._fail_at(where, "a real number of a parenthesised pair (%s)" % error, text)
        self._skip_blanks()
        return text

    def _pair(self):
        """A parenthesised pair "(a, b)", over as many records as it takes:
        the first number, for a real item; b must be a number too."""
        start_record, start = self._record_index, self._pos
        self._pos += 1
        first = self._pair_number()
        if self._record[self._pos] != ",":
            self._fail("a comma between the numbers of a parenthesised pair", self._record[self._pos:])
        self._pos += 1
        self._pair_number()
        if self._record[self._pos] != ")":
            self._fail("a ')' closing a parenthesised pair", self._record[self._pos:])
        self._pos += 1
        self._last_nonblank = ")"
        if self._pos < len(self._record) and self._record[self._pos] not in BLANKS + ",/":
            self._fail("a blank, comma or slash after a parenthesised pair", self._record[self._pos:])
        shown = (self._record[start:self._pos] if self._record_index == start_record
                 else self.records[start_record][start:] + " ...")
        return ("pair", first, shown)

    # Conversion -------------------------------------------------------------

    def _convert(self, outcome, kind, where):
        if isinstance(outcome, tuple):
            if kind != REAL:
                self._fail_at(where, "an integer", outcome[2], SYNTAX_FAILURE)
            return parse_real(outcome[1])
        try:
            return parse_integer(outcome) if kind == INTEGER else parse_real(outcome)
        except ValueError as error:
            self._fail_at(where, "%s (%s)" % ("an integer" if kind == INTEGER else "a real number", error),
                          outcome)

    def _fail_at(self, where, what, text, failure=CONVERSION_FAILURE):
        raise FileFormatError(self.path, where + 1, "%s in %s" % (what, self._expected), text, failure=failure)

    def _character_value(self, mark):
        """A character value given to a number item: 64, or 59 when it is
        still open at the end of the file."""
        start_record, start = self._record_index, self._pos
        index, record, at = self._record_index, self._record, self._pos + 1
        while True:
            close = record.find(mark, at)
            if close >= 0 and record[close + 1:close + 2] == mark:
                at = close + 2  # a doubled mark stands for one
                continue
            if close >= 0 or index + 1 >= len(self.records):
                break
            index += 1
            record, at = self.records[index], 0
        if close < 0:
            raise FileFormatError(self.path, len(self.records) + 1, "the closing %s of a character value "
                                  "begun in record %d in %s" % (mark, start_record + 1, self._expected),
                                  END_OF_FILE, failure=SYNTAX_FAILURE)
        self._fail("a number, not a character value", self.records[start_record][start:], CONVERSION_FAILURE)
