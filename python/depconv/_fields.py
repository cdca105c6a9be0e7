"""Fixed fields of the files depconv writes, read back.

Numbers stand right-justified in their columns as depconv renders them:
"-3.00000", "0.95000E+00", "2500000.", ".5000". A value too wide for its
field is a field of asterisks; infinities and NaN are the words Infinity,
-Infinity and NaN. Those become NaN in the arrays, and each is listed, with
its record and columns, in the reader's `missing` list.
"""

import collections
import math
import re

from ._errors import FileFormatError

NUMBER_FIELD = re.compile(r"-?(\d+\.\d*|\.\d+)(E[+-]\d\d)?")
INTEGER_FIELD = re.compile(r"-?\d+")
SPECIAL_WORDS = ("Infinity", "-Infinity", "NaN")

MissingValue = collections.namedtuple("MissingValue", "record columns what text")
MissingValue.__doc__ = """A field that holds no number: asterisks (a value too wide for its field),
Infinity, -Infinity or NaN. record: 1-based; columns: (first, last), 1-based;
what: the quantity; text: the field's text without its blanks."""


class FieldReader:
    """Reads fields of the records of one file, collecting the missing values."""

    def __init__(self, path):
        self.path = path
        self.missing = []

    def real(self, record_number, text, first, last, what):
        """The real in columns first..last (1-based) of text; NaN for asterisks and the words."""
        field = text[first - 1:last].strip()
        if (field and set(field) == {"*"}) or field in SPECIAL_WORDS:
            self.missing.append(MissingValue(record_number, (first, last), what, field))
            return math.nan
        if not NUMBER_FIELD.fullmatch(field):
            raise FileFormatError(self.path, record_number, "%s in columns %d-%d" % (what, first, last),
                                  text[first - 1:last])
        return float(field)

    def integer(self, record_number, text, first, last, what):
        """The integer in columns first..last; None when the field holds asterisks."""
        field = text[first - 1:last].strip()
        if field and set(field) == {"*"}:
            self.missing.append(MissingValue(record_number, (first, last), what, field))
            return None
        if not INTEGER_FIELD.fullmatch(field):
            raise FileFormatError(self.path, record_number, "%s in columns %d-%d" % (what, first, last),
                                  text[first - 1:last])
        return int(field)
