"""The model file, read by the converter's rules.

Layout: four records of any text, skipped; then ND depth records in free
form, each one integer and five reals, of which the converter uses only the
fifth real: the column mass in g cm^-2. Its decimal logarithm, in single
precision and correctly rounded, is the depth scale of the population file
and the ion table. The first record may say "Teff = 5780 K, log g = 4.44";
where it does, that is read too.

The converter keeps the six values of a depth record in variables that live
across depths: a value left out (a null value, or one after a slash) keeps
the previous depth's value, and 0 at the first depth. The reader does the
same, so `log_column_mass` is the converter's AMASS bit for bit: a subnormal
column mass of either sign counts as zero (-Infinity), as in the converter's
floating-point mode, and a negative one gives NaN.

The five reals are named by the layout of the bundled model files (k, tau,
T, n_e, n, m): `tau`, `temperature`, `electron_density`, `particle_density`
and `column_mass`; only the column mass means anything to the converter.
"""

import re

import numpy

from ._errors import CAPACITY_FAILURE, FileFormatError
from ._logarithm import log10_float32, log10_single  # noqa: F401 (log10_single: the old name)
from ._records import read_records
from .free_form import INTEGER, REAL, FreeFormReader

HEADER_RECORDS = 4
DEPTH_CAPACITY = 120
COLUMNS = ("tau", "temperature", "electron_density", "particle_density", "column_mass")
TEFF = re.compile(r"\bTeff\s*=\s*([0-9]+(?:\.[0-9]*)?)", re.IGNORECASE)
LOG_G = re.compile(r"\blog\s*g\s*=\s*([+-]?[0-9]+(?:\.[0-9]*)?)", re.IGNORECASE)


class Model:
    """A model file read back.

    path, header (the four skipped records), depths (ND), numbers (int32
    array of the depth records' integers), reals (float32 array of shape
    (depths, 5)), and by name: tau, temperature, electron_density,
    particle_density, column_mass (the five columns of reals, float32),
    log_column_mass (float32: the converter's decimal logarithm of the
    column mass), teff and log_g (floats, or None where the first record
    does not say "Teff = ..." and "log g = ..."). column(name) gives a column
    by its name; to_dataframe() a pandas DataFrame of the depth records."""

    columns = COLUMNS

    def __init__(self, path):
        self.path = path
        self.header = []
        self.depths = 0
        self.numbers = numpy.zeros(0, dtype=numpy.int32)
        self.reals = numpy.zeros((0, 5), dtype=numpy.float32)
        self.teff = None
        self.log_g = None

    def column(self, name):
        """The column of reals called name (one of Model.columns)."""
        try:
            return self.reals[:, COLUMNS.index(name)]
        except ValueError:
            raise KeyError("%r is not a model column; the columns are %s" % (name, ", ".join(COLUMNS))) from None

    tau = property(lambda self: self.column("tau"), doc="The first real of each depth record (optical depth).")
    temperature = property(lambda self: self.column("temperature"), doc="The second real (temperature, K).")
    electron_density = property(lambda self: self.column("electron_density"),
                                doc="The third real (electron density, cm^-3).")
    particle_density = property(lambda self: self.column("particle_density"),
                                doc="The fourth real (particle density, cm^-3).")
    column_mass = property(lambda self: self.column("column_mass"),
                           doc="The fifth real: the column mass in g cm^-2, the converter's depth scale.")

    @property
    def log_column_mass(self):
        return log10_float32(self.column_mass)

    def to_dataframe(self):
        """The depth records as a pandas DataFrame (pandas needed): the
        integer as 'number', the five reals by name, and log_column_mass."""
        import pandas
        frame = pandas.DataFrame({"number": self.numbers})
        for index, name in enumerate(COLUMNS):
            frame[name] = self.reals[:, index]
        frame["log_column_mass"] = self.log_column_mass
        return frame

    def __repr__(self):
        return "<Model %s: %d depths, Teff %s, log g %s>" % (self.path, self.depths, self.teff, self.log_g)


def stellar_parameters(first_record):
    """(Teff, log g) from a record such as "Teff = 5780 K, log g = 4.44"; None for what it does not say."""
    teff = TEFF.search(first_record)
    log_g = LOG_G.search(first_record)
    return (float(teff.group(1)) if teff else None, float(log_g.group(1)) if log_g else None)


def read_model(path, nd=None):
    """Reads the model file at path for nd depth points, as the converter
    does; without nd, every depth record up to the end of the file.
    FileFormatError names the record and what was expected there."""
    return parse_model(path, read_records(path), nd)


def parse_model(path, records, nd=None):
    """A model file from its records (see read_model)."""
    result = Model(path)
    if nd is not None and nd > DEPTH_CAPACITY:
        raise FileFormatError(path, 0, "a depth count of at most %d (the converter's capacity)" % DEPTH_CAPACITY,
                              str(nd), failure=CAPACITY_FAILURE)
    reader = FreeFormReader(path, records)
    for number in range(HEADER_RECORDS):
        reader.skip_record("header record %d of %d (any text)" % (number + 1, HEADER_RECORDS))
    result.header = records[:HEADER_RECORDS]
    result.teff, result.log_g = stellar_parameters(result.header[0])
    numbers, reals = [], []
    variables = [0, 0.0, 0.0, 0.0, 0.0, 0.0]
    # Without nd: depth records while a record that is not blank is left.
    last = max((index for index, record in enumerate(records) if record.strip(" \t\r\n")), default=-1)
    depth = 0
    while (depth < nd) if nd is not None else (reader.next_record <= last):
        depth += 1
        expected = ("depth record %d of %d (one integer and five reals)" % (depth, nd) if nd is not None
                    else "depth record %d (one integer and five reals)" % depth)
        values = reader.read([INTEGER, REAL, REAL, REAL, REAL, REAL], expected)
        for item, value in enumerate(values):
            if value is not None:
                variables[item] = value
        numbers.append(variables[0])
        reals.append(variables[1:])
    result.depths = depth
    result.numbers = numpy.array(numbers, dtype=numpy.int32).reshape(depth)
    result.reals = numpy.array(reals, dtype=numpy.float32).reshape(depth, 5)
    return result
