"""The model file, read by the converter's rules.

Layout: four records of any text, skipped; then ND depth records in free
form, each one integer and five reals, of which only the fifth real is used:
the column mass in g cm^-2. Its decimal logarithm, in single precision, is the
depth scale of the population file and the ion table. The first record may
say "Teff = 5780 K, log g = 4.44"; where it does, that is read too.
"""

import math
import re

import numpy

from ._records import read_records
from .free_form import INTEGER, REAL, FreeFormReader

HEADER_RECORDS = 4
TEFF = re.compile(r"\bTeff\s*=\s*([0-9]+(?:\.[0-9]*)?)", re.IGNORECASE)
LOG_G = re.compile(r"\blog\s*g\s*=\s*([+-]?[0-9]+(?:\.[0-9]*)?)", re.IGNORECASE)


class Model:
    """A model file read back.

    path, header (the four skipped records), depths (ND), numbers (numpy int
    array of the depth records' integers), reals (float32 array of shape
    (depths, 5)), column_mass (float32, the fifth real), log_column_mass
    (float32: log10 of the column mass, rounded once to single precision;
    -inf for 0 and NaN below), teff and log_g (floats, or None where the
    first record does not say "Teff = ..." and "log g = ...")."""

    def __init__(self, path):
        self.path = path
        self.header = []
        self.depths = 0
        self.numbers = numpy.zeros(0, dtype=numpy.int32)
        self.reals = numpy.zeros((0, 5), dtype=numpy.float32)
        self.teff = None
        self.log_g = None

    @property
    def column_mass(self):
        return self.reals[:, 4]

    @property
    def log_column_mass(self):
        return numpy.array([log10_single(float(mass)) for mass in self.column_mass], dtype=numpy.float32)

    def __repr__(self):
        return "<Model %s: %d depths, Teff %s, log g %s>" % (self.path, self.depths, self.teff, self.log_g)


def log10_single(value):
    """The decimal logarithm of a float32 value, rounded once to float32."""
    if value == 0.0:
        return -math.inf
    if value < 0.0 or math.isnan(value):
        return math.nan
    if math.isinf(value):
        return math.inf
    return float(numpy.float32(math.log10(value)))


def stellar_parameters(first_record):
    """(Teff, log g) from a record such as "Teff = 5780 K, log g = 4.44"; None for what it does not say."""
    teff = TEFF.search(first_record)
    log_g = LOG_G.search(first_record)
    return (float(teff.group(1)) if teff else None, float(log_g.group(1)) if log_g else None)


def read_model(path, nd):
    """Reads the model file at path for nd depth points; FileFormatError names
    the record and what was expected there."""
    return parse_model(path, read_records(path), nd)


def parse_model(path, records, nd):
    """A model file from its records (see read_model)."""
    result = Model(path)
    reader = FreeFormReader(path, records)
    for number in range(HEADER_RECORDS):
        reader.skip_record("header record %d of %d (any text)" % (number + 1, HEADER_RECORDS))
    result.header = records[:HEADER_RECORDS]
    result.teff, result.log_g = stellar_parameters(result.header[0])
    depths = max(nd, 0)
    result.depths = depths
    result.numbers = numpy.zeros(depths, dtype=numpy.int32)
    result.reals = numpy.zeros((depths, 5), dtype=numpy.float32)
    for depth in range(depths):
        values = reader.read([INTEGER, REAL, REAL, REAL, REAL, REAL],
                             "depth record %d of %d (one integer and five reals)" % (depth + 1, depths))
        if values[0] is not None:
            result.numbers[depth] = values[0]
        for item, value in enumerate(values[1:]):
            if value is not None:
                result.reals[depth, item] = value
    return result
