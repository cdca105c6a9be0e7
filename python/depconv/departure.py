"""The departure file, read by the converter's rules.

Layout: the depth count ND (free form, one integer); then NLEV level blocks,
each a name record (column 1 skipped, the name in columns 2-7, a shorter
record padded with blanks) and ND depth records of three reals in free form:
a value that is not used, the population number and the departure
coefficient. NLEV comes from the control file (the sum of the ions' level
counts plus one), not from the departure file: read_departure(path, nlev)
reads nlev blocks as the converter does and ignores what follows;
read_departure(path) reads every block up to the end of the file.
"""

import collections

import numpy

from ._errors import CAPACITY_FAILURE, END_OF_FILE, END_OF_FILE_FAILURE, FileFormatError
from ._labels import LabelLookup
from ._records import read_records
from .free_form import INTEGER, REAL, FreeFormReader

NAME_WIDTH = 6
LEVEL_CAPACITY = 400
DEPTH_CAPACITY = 120

NullValue = collections.namedtuple("NullValue", "record level depth item")
NullValue.__doc__ = """A value that a depth record left unchanged (a null value or a slash):
record of the statement's first record, level and depth (1-based), item
(1: the unused value, 2: population, 3: departure coefficient). The arrays
hold 0 there, as a fresh run's tables do."""


class Departures(LabelLookup):
    """A departure file read back.

    path, depths (ND), labels (list of NLEV 6-character level labels, blanks
    kept; also called names), populations and coefficients (float32 numpy
    arrays of shape (NLEV, depths): the population number and the departure
    coefficient of each level at each depth), nulls (list of NullValue),
    name_records (the record number of each name record). row(label) is the
    row of the first level with that label (the converter's match);
    to_xarray() an xarray Dataset."""

    def __init__(self, path):
        self.path = path
        self.depths = 0
        self.labels = []
        self.populations = numpy.zeros((0, 0), dtype=numpy.float32)
        self.coefficients = numpy.zeros((0, 0), dtype=numpy.float32)
        self.nulls = []
        self.name_records = []

    @property
    def names(self):
        """The level labels (the older name of labels)."""
        return self.labels

    def to_xarray(self):
        """populations and coefficients as an xarray Dataset over (level, depth),
        the level coordinate the labels (xarray needed)."""
        import xarray
        return xarray.Dataset(
            {"population": (("level", "depth"), self.populations),
             "departure_coefficient": (("level", "depth"), self.coefficients)},
            coords={"level": list(self.labels), "depth": numpy.arange(1, self.depths + 1)},
            attrs={"path": str(self.path)})

    def __repr__(self):
        return "<Departures %s: %d levels, %d depths>" % (self.path, len(self.labels), self.depths)


def read_departure(path, nlev=None):
    """Reads the departure file at path: nlev level blocks, as the converter
    does, or without nlev every block up to the end of the file.
    FileFormatError names the record and what was expected there."""
    return parse_departure(path, read_records(path), nlev)


def parse_departure(path, records, nlev=None):
    """A departure file from its records (see read_departure)."""
    result = Departures(path)
    if nlev is not None and nlev > LEVEL_CAPACITY:
        raise FileFormatError(path, 0, "at most %d level blocks (the converter's capacity)" % LEVEL_CAPACITY,
                              str(nlev), failure=CAPACITY_FAILURE)
    reader = FreeFormReader(path, records)
    (depths,) = reader.read([INTEGER], "the depth count (one integer)")
    depths = 0 if depths is None else depths
    if depths > DEPTH_CAPACITY:
        raise FileFormatError(path, reader.next_record, "a depth count of at most %d (the converter's capacity)"
                              % DEPTH_CAPACITY, records[reader.next_record - 1], failure=CAPACITY_FAILURE)
    result.depths = depths
    columns = max(depths, 0)
    last = max((index for index, record in enumerate(records) if record.strip(" \t\r\n")), default=-1)
    populations, coefficients = [], []
    level = 0
    while (level < nlev) if nlev is not None else (reader.next_record <= last):
        level += 1
        if reader.next_record >= len(records):
            raise FileFormatError(path, reader.next_record + 1, "the name record of level block %d of %d"
                                  % (level, nlev), END_OF_FILE, failure=END_OF_FILE_FAILURE)
        text = records[reader.next_record]
        reader.next_record += 1
        result.name_records.append(reader.next_record)
        result.labels.append(text[1:1 + NAME_WIDTH].ljust(NAME_WIDTH))
        row_populations = numpy.zeros(columns, dtype=numpy.float32)
        row_coefficients = numpy.zeros(columns, dtype=numpy.float32)
        for depth in range(columns):
            first = reader.next_record + 1
            values = reader.read([REAL, REAL, REAL], "depth record %d of level block %d (%r; three reals)"
                                 % (depth + 1, level, result.labels[-1]))
            for item, value in enumerate(values):
                if value is None:
                    result.nulls.append(NullValue(first, level, depth + 1, item + 1))
            if values[1] is not None:
                row_populations[depth] = values[1]
            if values[2] is not None:
                row_coefficients[depth] = values[2]
        populations.append(row_populations)
        coefficients.append(row_coefficients)
    result.populations = numpy.array(populations, dtype=numpy.float32).reshape(level, columns)
    result.coefficients = numpy.array(coefficients, dtype=numpy.float32).reshape(level, columns)
    return result
