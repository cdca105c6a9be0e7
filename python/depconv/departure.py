"""The departure file, read by the converter's rules.

Layout: the depth count ND (free form, one integer); then NLEV level blocks,
each a name record (column 1 skipped, the name in columns 2-7, a shorter
record padded with blanks) and ND depth records of three reals in free form:
a value that is not used, the population number and the departure
coefficient. NLEV comes from the control file (the sum of the ions' level
counts plus one), not from the departure file; anything after the last block
is not read.
"""

import collections

import numpy

from ._errors import END_OF_FILE, FileFormatError
from ._records import read_records
from .free_form import INTEGER, REAL, FreeFormReader

NAME_WIDTH = 6

NullValue = collections.namedtuple("NullValue", "record level depth item")
NullValue.__doc__ = """A value that a depth record left unchanged (a null value or a slash):
record of the statement's first record, level and depth (1-based), item
(1: the unused value, 2: population, 3: departure coefficient). The arrays
hold 0 there, as a fresh run's tables do."""


class Departures:
    """A departure file read back.

    path, depths (ND), names (list of NLEV 6-character names, blanks kept),
    populations and coefficients (float32 numpy arrays of shape (NLEV,
    depths): the population number and the departure coefficient of each
    level at each depth), nulls (list of NullValue), name_records (the record
    number of each name record)."""

    def __init__(self, path):
        self.path = path
        self.depths = 0
        self.names = []
        self.populations = numpy.zeros((0, 0), dtype=numpy.float32)
        self.coefficients = numpy.zeros((0, 0), dtype=numpy.float32)
        self.nulls = []
        self.name_records = []

    def __repr__(self):
        return "<Departures %s: %d levels, %d depths>" % (self.path, len(self.names), self.depths)


def read_departure(path, nlev):
    """Reads the departure file at path with nlev level blocks; FileFormatError
    names the record and what was expected there."""
    return parse_departure(path, read_records(path), nlev)


def parse_departure(path, records, nlev):
    """A departure file from its records (see read_departure)."""
    result = Departures(path)
    reader = FreeFormReader(path, records)
    (depths,) = reader.read([INTEGER], "the depth count (one integer)")
    depths = 0 if depths is None else depths
    result.depths = depths
    columns = max(depths, 0)
    result.populations = numpy.zeros((nlev, columns), dtype=numpy.float32)
    result.coefficients = numpy.zeros((nlev, columns), dtype=numpy.float32)
    for level in range(nlev):
        if reader.next_record >= len(records):
            raise FileFormatError(path, reader.next_record + 1, "the name record of level block %d of %d"
                                  % (level + 1, nlev), END_OF_FILE)
        text = records[reader.next_record]
        reader.next_record += 1
        result.name_records.append(reader.next_record)
        result.names.append(text[1:1 + NAME_WIDTH].ljust(NAME_WIDTH))
        for depth in range(columns):
            first = reader.next_record + 1
            values = reader.read([REAL, REAL, REAL], "depth record %d of level block %d (%r; three reals)"
                                 % (depth + 1, level + 1, result.names[-1]))
            for item, value in enumerate(values):
                if value is None:
                    result.nulls.append(NullValue(first, level + 1, depth + 1, item + 1))
            if values[1] is not None:
                result.populations[level, depth] = values[1]
            if values[2] is not None:
                result.coefficients[level, depth] = values[2]
    return result
