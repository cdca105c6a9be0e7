"""The population file, as depconv writes it for the line-formation code.

Layout, record by record: 12 header records beginning with "%"; "ATOM=" and
the element in columns 6-7; "NDEPTH=" and the depth count in columns 8-9
(I2, "**" from 100 on); one LEVEL= record per level (label 7-12, index 13-20,
excitation energy in eV 21-35, ionisation stage 36-39); the line heading;
one RBB= record per line (lower index 5-7, upper 8-12, wavelength in
angstrom 13-23, log gf "  1.0" in 24-28); then per level a DEPARTURES=
record (level number in columns 12-13, "**" from 100 on) followed by one
record per depth: the departure coefficient in columns 1-13 and the log
column mass in columns 14-26.

The values are float32, as the converter holds them: each field is rounded
once to the nearest float32 value, so a coefficient written from the
converter's value reads back as the float32 nearest to its six digits.
Infinity and -Infinity read as infinities, asterisks and NaN as NaN.
"""

import collections
import functools
import math

import numpy

from ._errors import END_OF_FILE, FileFormatError, Found
from ._fields import FieldReader, FixedColumns
from ._labels import LabelLookup
from ._records import WRITTEN_FILE_LIMIT, check_complete, read_bytes, split_records

FIRST_HEADER_RECORD = "% -------------------- POPULATION INPUT FOR QUENFARL ----"
HEADER_RECORDS = 12
LINE_HEADING = "%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>"
LEVEL_RECORD_LENGTH = 39
LINE_RECORD_LENGTH = 28
DEPTH_RECORD_LENGTH = 26
# How depconv writes the fields of a depth record (see FixedColumns.reals): the
# coefficient by E13.5, or by F13.0 above 1.0E6; the log column mass by F13.5.
COEFFICIENT_LAYOUTS = ((3, 5, True), (12, 0, False))
MASS_LAYOUTS = ((7, 5, False),)
# The excitation energy of a LEVEL= record (F15.5), the wavelength of an RBB=
# record (F11.3) and the gf text that ends the RBB= record.
ENERGY_LAYOUTS = ((9, 5, False),)
WAVELENGTH_LAYOUTS = ((7, 3, False),)
LINE_GF = "  1.0"
# From so many LEVEL= or RBB= records on, reading them a column at a time is
# quicker than one at a time.
COLUMNS_FROM = 100

Level = collections.namedtuple("Level", "label index energy stage")
Level.__doc__ = """A LEVEL= record: label (6 characters, blanks kept), index (the level's
number in the file), excitation energy in eV (NaN when missing), ionisation
stage (None when the field holds asterisks)."""

Line = collections.namedtuple("Line", "lower upper wavelength log_gf")
Line.__doc__ = """An RBB= record: lower and upper level index (0: label not resolved),
wavelength in angstrom, log gf."""


class Population(LabelLookup):
    """A population file read back.

    path, atom (element symbol, blanks stripped), depths (the depth count;
    counted from the blocks when NDEPTH is "**", 0 when it is negative), levels (list of Level, in
    file order), labels (the levels' labels, blanks kept), lines (list of
    Line), log_column_mass (float32 array of depths: log10 of the column
    mass in g cm^-2), departure_coefficients (float32 array of shape
    (levels, depths), row i for levels[i]), missing (list of MissingValue:
    fields that hold asterisks, Infinity, -Infinity or NaN), block_records
    (the record number of each level's DEPARTURES= record). row(label) is
    the row of the first level with that label; coefficients(label) its
    departure coefficients; to_dataframe() and to_xarray() the coefficients
    for pandas and xarray (optional dependencies)."""

    def __init__(self, path):
        self.path = path
        self.atom = ""
        self.depths = 0
        self.levels = []
        self.lines = []
        self.log_column_mass = numpy.zeros(0, dtype=numpy.float32)
        self.departure_coefficients = numpy.zeros((0, 0), dtype=numpy.float32)
        self.missing = []
        self.block_records = []

    @property
    def labels(self):
        """The levels' labels (6 characters, blanks kept), in file order."""
        return [level.label for level in self.levels]

    def coefficients(self, label):
        """The departure coefficients of the first level labelled label, over depth."""
        return self.departure_coefficients[self.row(label)]

    def to_dataframe(self):
        """The departure coefficients as a pandas DataFrame: one row per depth
        (indexed by log column mass), one column per level label."""
        import pandas
        return pandas.DataFrame(self.departure_coefficients.T, columns=self.labels,
                                index=pandas.Index(self.log_column_mass, name="log_column_mass"))

    def to_xarray(self):
        """The departure coefficients as an xarray DataArray over (level,
        depth), with the labels, energies, stages and log column mass as
        coordinates."""
        import xarray
        return xarray.DataArray(
            self.departure_coefficients, dims=("level", "depth"), name="departure_coefficient",
            coords={"level": self.labels, "energy": ("level", self.energies),
                    "stage": ("level", self.stages), "log_column_mass": ("depth", self.log_column_mass)},
            attrs={"atom": self.atom, "path": str(self.path)})

    @property
    def energies(self):
        """Excitation energies in eV, one per level (float32)."""
        return numpy.array([level.energy for level in self.levels], dtype=numpy.float32)

    @property
    def stages(self):
        """Ionisation stages, one per level (-1 where the field held asterisks)."""
        return numpy.array([-1 if level.stage is None else level.stage for level in self.levels], dtype=int)

    def __repr__(self):
        return "<Population %s: %s, %d levels, %d lines, %d depths>" % (
            self.path, self.atom, len(self.levels), len(self.lines), self.depths)


def is_population_file(records):
    return bool(records) and records[0] == FIRST_HEADER_RECORD


def read_population(path):
    """Reads the population file at path; FileFormatError names the record
    and what was expected there (also for a file cut short: its last record
    without a line end)."""
    data = read_bytes(path, WRITTEN_FILE_LIMIT, written=FIRST_HEADER_RECORD)
    # The blocks straight from the bytes, the records before them split:
    # when the blocks are not as the converter writes them, every record is
    # split and read the general way, which tells what is wrong.
    if data.endswith(b"\n") and b"\r" not in data and b"\x1a" not in data:
        at = data.find(b"\nDEPARTURES=") + 1
        if at > 0:
            try:
                return _parse(path, split_records(data[:at]), True, memoryview(data)[at:])
            except _NotAsWritten:
                pass
    return parse_population(path, split_records(data, written=True))


class _NotAsWritten(Exception):
    """The blocks are not as the converter writes them."""


def parse_population(path, records, fast=True):
    """A population file from its records (see read_population). fast=False
    reads every field one at a time; the result is the same. Records from
    read_records whose last one has no line end are refused: the file was
    cut short."""
    result = _parse(path, records, fast, None)
    check_complete(path, records)
    return result


def _parse(path, records, fast, block_data):
    """The population file of records; with block_data, records are those
    before the first DEPARTURES= record and block_data the bytes of the rest,
    read by _fast_blocks or not at all (_NotAsWritten)."""
    result = Population(path)
    fields = FieldReader(path)
    position = 0

    def take(expected):
        nonlocal position
        if position >= len(records):
            raise FileFormatError(path, position + 1, expected, END_OF_FILE)
        position += 1
        return records[position - 1]

    def peek():
        return records[position] if position < len(records) else None

    for number in range(1, HEADER_RECORDS + 1):
        expected = "header record %d of %d, beginning with '%%'" % (number, HEADER_RECORDS)
        if number == 1:
            expected = "the first header record %r" % FIRST_HEADER_RECORD
        text = take(expected)
        if not text.startswith("%") or (number == 1 and text != FIRST_HEADER_RECORD):
            raise FileFormatError(path, position, expected, text)

    text = take("the ATOM= record")
    if not text.startswith("ATOM=") or len(text) != 7:
        raise FileFormatError(path, position, "the ATOM= record ('ATOM=' and the element in columns 6-7)", text)
    result.atom = text[5:7].strip()

    text = take("the NDEPTH= record")
    if not text.startswith("NDEPTH=") or len(text) != 9:
        raise FileFormatError(path, position, "the NDEPTH= record ('NDEPTH=' and the depth count in columns 8-9)",
                              text)
    depths = fields.integer(position, text, 8, 9, "a depth count")
    if depths is not None and depths < 0:
        # depconv writes a departure file's negative depth count as it is,
        # and no depth records.
        depths = 0

    if fast:
        position = _fast_levels(result, records, position)
    while peek() is not None and peek().startswith("LEVEL="):
        text = take("a LEVEL= record")
        if len(text) != LEVEL_RECORD_LENGTH:
            raise FileFormatError(path, position, "a LEVEL= record of 39 columns (label 7-12, index 13-20, "
                                  "energy 21-35, stage 36-39)", text)
        index = fields.integer(position, text, 13, 20, "a level index")
        energy = fields.real(position, text, 21, 35, "an excitation energy")
        stage = fields.integer(position, text, 36, 39, "an ionisation stage")
        result.levels.append(Level(text[6:12], len(result.levels) + 1 if index is None else index, energy, stage))

    text = take("the line heading %r" % LINE_HEADING)
    if text != LINE_HEADING:
        raise FileFormatError(path, position, "a LEVEL= record or the line heading %r" % LINE_HEADING, text)

    if fast:
        position = _fast_lines(result, records, position)
    while peek() is not None and peek().startswith("RBB="):
        text = take("an RBB= record")
        if len(text) != LINE_RECORD_LENGTH or text[23:] != "  1.0":
            raise FileFormatError(path, position, "an RBB= record of 28 columns (lower index 5-7, upper 8-12, "
                                  "wavelength 13-23, '  1.0')", text)
        result.lines.append(Line(fields.integer(position, text, 5, 7, "a lower level index"),
                                 fields.integer(position, text, 8, 12, "an upper level index"),
                                 fields.real(position, text, 13, 23, "a wavelength"),
                                 float(text[23:])))

    if block_data is not None:
        if position != len(records) or not _fast_blocks(result, fields, block_data, position, depths):
            raise _NotAsWritten()
        result.missing = fields.missing
        return result
    if fast and position < len(records) and _fast_blocks(
            result, fields, ("\n".join(records[position:]) + "\n").encode("latin-1"), position, depths):
        result.missing = fields.missing
        return result

    by_index = {}
    for row, level in enumerate(result.levels):
        by_index.setdefault(level.index, row)
    blocks = {}          # row -> (coefficients, log masses, record of the DEPARTURES= record)
    previous = 0
    while peek() is not None:
        text = take("a DEPARTURES= record")
        if not text.startswith("DEPARTURES=") or len(text) != 13:
            if not blocks and text.startswith("RBB="):
                expected = "an RBB= record of 28 columns"
            elif blocks and len(text) == DEPTH_RECORD_LENGTH:
                expected = "a DEPARTURES= record after %d depth records" % depths
            else:
                expected = "a DEPARTURES= record ('DEPARTURES=' and the level number in columns 12-13)"
            raise FileFormatError(path, position, expected, text)
        # The level number is "**" from 100 on: the blocks then count on
        # from the one before.
        heading = position
        index = fields.integer(position, text, 12, 13, "a level number")
        if index is None:
            fields.missing.pop()
            index = previous + 1
        row = by_index.get(index)
        if row is None or row in blocks:
            raise FileFormatError(path, position, "the DEPARTURES= block of a level listed once by a LEVEL= record",
                                  text)
        previous = index
        coefficients, masses = [], []
        while peek() is not None and not peek().startswith("DEPARTURES="):
            if depths is not None and len(coefficients) == depths:
                break
            text = take("a depth record")
            if len(text) != DEPTH_RECORD_LENGTH:
                raise FileFormatError(path, position, "a depth record of 26 columns (departure coefficient 1-13, "
                                      "log column mass 14-26)", text)
            coefficients.append(fields.real(position, text, 1, 13, "a departure coefficient"))
            masses.append(fields.real(position, text, 14, 26, "a log column mass"))
        if depths is not None and len(coefficients) != depths:
            raise FileFormatError(path, position + 1, "depth record %d of %d of the block at record %d"
                                  % (len(coefficients) + 1, depths, heading),
                                  peek() if peek() is not None else END_OF_FILE)
        if depths is None:
            # NDEPTH was too wide for its field: every block has as many
            # records as the first.
            first = next(iter(blocks.values()), None)
            if first is not None and len(coefficients) != len(first[0]):
                raise FileFormatError(path, heading, "a block of as many depth records as the first (%d)"
                                      % len(first[0]), Found("%d depth records" % len(coefficients)))
        blocks[row] = (coefficients, masses, heading)

    if len(blocks) != len(result.levels):
        raise FileFormatError(path, len(records) + 1, "%d DEPARTURES= blocks, one per LEVEL= record"
                              % len(result.levels), Found("the end of the file after %d" % len(blocks)))

    rows = sorted(blocks, key=lambda row: blocks[row][2])
    result.depths = depths if depths is not None else (len(blocks[rows[0]][0]) if rows else 0)
    result.block_records = [blocks[row][2] for row in range(len(result.levels))]
    result.departure_coefficients = numpy.array([blocks[row][0] for row in range(len(result.levels))],
                                                dtype=numpy.float32).reshape(len(result.levels), result.depths)
    # Every block carries the same depth scale: at each depth the first block
    # that shows a finite number there gives it, and no other block may show
    # another; where none does, the first block's field (-Infinity for a
    # column mass of zero, NaN) stands.
    result.log_column_mass = numpy.full(result.depths, numpy.nan, dtype=numpy.float32)
    source = [None] * result.depths
    for row in rows:
        masses = blocks[row][1]
        for depth, mass in enumerate(masses):
            if not math.isfinite(mass):
                if source[depth] is None and row == rows[0]:
                    result.log_column_mass[depth] = mass
                continue
            if source[depth] is None:
                result.log_column_mass[depth] = mass
                source[depth] = blocks[row][2] + 1 + depth
            elif mass != result.log_column_mass[depth]:
                record = blocks[row][2] + 1 + depth
                raise FileFormatError(path, record, "the log column mass of depth %d, as at record %d (%r)"
                                      % (depth + 1, source[depth], records[source[depth] - 1][13:26].strip()),
                                      records[record - 1][13:26].strip())
    result.missing = fields.missing
    return result


def _run(records, position, prefix):
    """The number of records from position on that begin with prefix."""
    end = position
    while end < len(records) and records[end].startswith(prefix):
        end += 1
    return end - position


def _columns(records, length):
    """The records (all of length columns, else None) as FixedColumns, with
    blank-free room before and after them."""
    if any(len(text) != length for text in records):
        return None
    try:
        data = ("\n" * 8 + "\n".join(records) + "\n" * 9).encode("latin-1")
    except UnicodeEncodeError:
        return None
    return FixedColumns(data, 8, (len(records),), (length + 1,))


def _fast_levels(result, records, position):
    """The LEVEL= records from position on, read a column at a time when
    they are many (COLUMNS_FROM) and every field is as depconv writes it;
    the position after them, or position itself (having read nothing)."""
    count = _run(records, position, "LEVEL=")
    columns = _columns(records[position:position + count], LEVEL_RECORD_LENGTH) if count >= COLUMNS_FROM else None
    if columns is None:
        return position
    indices, indices_ok = columns.integers(12, 8)
    energies, energies_ok = columns.reals(20, 15, ENERGY_LAYOUTS)
    stages, stages_ok = columns.integers(35, 4)
    if not (indices_ok.all() and energies_ok.all() and stages_ok.all()):
        return position
    labels = [text[6:12] for text in records[position:position + count]]
    result.levels.extend(map(Level, labels, indices.tolist(), energies.tolist(), stages.tolist()))
    return position + count


def _fast_lines(result, records, position):
    """The RBB= records from position on, as _fast_levels the LEVEL= records."""
    count = _run(records, position, "RBB=")
    lines = records[position:position + count]
    if count < COLUMNS_FROM or not all(text.endswith(LINE_GF) for text in lines):
        return position
    columns = _columns(lines, LINE_RECORD_LENGTH)
    if columns is None:
        return position
    lower, lower_ok = columns.integers(4, 3)
    upper, upper_ok = columns.integers(7, 5)
    wavelengths, wavelengths_ok = columns.reals(12, 11, WAVELENGTH_LAYOUTS)
    if not (lower_ok.all() and upper_ok.all() and wavelengths_ok.all()):
        return position
    log_gf = float(LINE_GF)
    result.lines.extend(Line(*values, log_gf) for values in zip(lower.tolist(), upper.tolist(),
                                                                 wavelengths.tolist()))
    return position + count


def _fast_blocks(result, fields, data, position, depths):
    """The DEPARTURES= blocks read at once from data, the bytes of every
    record from the first DEPARTURES= record (record position + 1) to the
    end, each with its line end, when they are as the converter writes them:
    one block per level in the order of the LEVEL= records (numbered 1, 2,
    ..., "**" from 100 on), each of depths records of 26 columns, and nothing
    after them; every field read by FixedColumns.reals or, where it cannot
    decide, by the field reader, in record order. Returns False, having
    changed nothing, when the blocks are not so or a field is wrong: the
    general reading then finds what is wrong and says so."""
    levels = len(result.levels)
    if levels == 0 or [level.index for level in result.levels] != list(range(1, levels + 1)):
        return False
    if depths is None:
        # NDEPTH too wide for its field ("**"): every block as long as the
        # others, the records after the line records shared out evenly.
        per_block, left = divmod(len(data), levels)
        if left or (per_block - 14) % 27:
            return False
        depths = (per_block - 14) // 27
    if depths <= 0:
        return False
    # A row per block: the heading and its line end, then depths records of
    # 26 columns and a line end each. Every line end in its place means
    # every record has its length.
    width = 14 + 27 * depths
    if len(data) != levels * width:
        return False
    blocks = numpy.frombuffer(data, dtype=numpy.uint8).reshape(levels, width)
    if not numpy.array_equal(blocks[:, :14], _headings(levels)):
        return False
    columns = FixedColumns(data, 14, (levels, depths), (width, 27))
    if not (columns.view(26, numpy.uint8) == 10).all():
        return False
    stride = depths + 1
    coefficients, coefficients_ok = columns.reals(0, 13, COEFFICIENT_LAYOUTS)
    # The log column masses: every block shows the same as the first, as
    # depconv writes them, or each is read.
    if all((view == view[0]).all() for view in (columns.view(13, "<u8"), columns.view(18, "<u8"))):
        first_block = FixedColumns(data, 14, (depths,), (27,))
        first_masses, first_ok = first_block.reals(13, 13, MASS_LAYOUTS)
        masses, masses_ok = numpy.tile(first_masses, levels), numpy.tile(first_ok, levels)
    else:
        masses, masses_ok = columns.reals(13, 13, MASS_LAYOUTS)
    # Undecided fields, one at a time in record order; an error there is
    # the general reading's to report.
    undecided = numpy.flatnonzero(~(coefficients_ok & masses_ok))
    trial = FieldReader(fields.path)
    if len(undecided):
        try:
            for index in undecided:
                row, depth = divmod(int(index), depths)
                number = position + row * stride + 2 + depth
                start = row * width + 14 + depth * 27
                record = bytes(data[start:start + 26]).decode("latin-1")
                if not coefficients_ok[index]:
                    coefficients[index] = trial.real(number, record, 1, 13, "a departure coefficient")
                if not masses_ok[index]:
                    masses[index] = trial.real(number, record, 14, 26, "a log column mass")
        except FileFormatError:
            return False
    masses = masses.reshape(levels, depths)
    # At each depth the first block that shows a number gives the depth
    # scale; no other block may show another.
    shown = numpy.isfinite(masses)
    first = numpy.argmax(shown, axis=0)
    scale = numpy.where(shown.any(axis=0), masses[first, numpy.arange(depths)], masses[0])
    if (shown & (masses != scale[None, :])).any():
        return False
    fields.missing.extend(trial.missing)
    result.depths = depths
    result.block_records = [position + row * stride + 1 for row in range(levels)]
    result.departure_coefficients = coefficients.reshape(levels, depths)
    result.log_column_mass = scale.astype(numpy.float32)
    return True


@functools.lru_cache(maxsize=4)
def _headings(levels):
    """The DEPARTURES= records of levels levels and their line ends, as the
    converter writes them: a uint8 array (levels, 14)."""
    headings = numpy.frombuffer("".join(_heading(row + 1) + "\n" for row in range(levels)).encode("latin-1"),
                                dtype=numpy.uint8).reshape(levels, 14)
    headings.flags.writeable = False
    return headings


def _heading(level):
    """The DEPARTURES= record of a level, as the converter writes it."""
    return "DEPARTURES=%2s" % (level if level < 100 else "**")
