"""The control file "depsiu3ions.inp", read by the converter's rules, and
the four files of each of its file sets.

    control = depconv.read_control("run/depsiu3ions.inp")
    control.atom, control.ions, control.nlev    # 'Si', [15, 20, 10], 46
    control.labels, control.frequencies         # the listed levels
    control.lines                               # [ControlLine(lower, upper, wavelength, ...)]
    files = depconv.read_file_set(control, 0)   # the first file set
    files.departure, files.model, files.population, files.ion_table

Layout: the atom record (A5,5I5): the element in columns 4-5, the number of
ions, the level count of each ion in the departure files; per ion a header
of two integers in free form (ionisation stage, number of level records)
and its level records (A6,E17.7): label and ionisation frequency in hertz;
the line count (free form) and the line records (2(2X,A6),F10.3): the labels
of the lower and upper level and the wavelength in angstrom; then four file
names a file set, (A100) each, until a record beginning with "none".

Fixed fields are read as the converter reads them: blanks inside a number
are ignored, a record shorter than its fields reads as blanks, a comma ends
a number field early, a field without a decimal point takes its last d
digits as the fraction (E17.7: "15000000" is 1.5). The counts are bound by
the converter's capacities (4 ions, 400 level blocks, 400 listed levels,
300 lines); beyond them FileFormatError, failure 67, as the converter stops.
"""

import collections
import math
import os
import re

import numpy

from ._errors import (CAPACITY_FAILURE, CONVERSION_FAILURE, END_OF_FILE, END_OF_FILE_FAILURE, FileFormatError,
                      unreadable_file)
from ._labels import LabelLookup
from ._records import read_records
from .free_form import INT32_MAX, INT32_MIN, INTEGER, FreeFormReader, _nearest_float32

CONTROL_FILE = "depsiu3ions.inp"
ION_RECORD_COUNTS = 4
ION_CAPACITY = 4
LEVEL_CAPACITY = 400
LINE_CAPACITY = 300
NAME_WIDTH = 100

ControlLine = collections.namedtuple("ControlLine", "lower upper wavelength lower_label upper_label")
ControlLine.__doc__ = """A line record: lower and upper level as control-file indices (1-based; 0
when the label is not listed: the converter writes 0 then), the wavelength
in angstrom (float32) and the two labels as written."""

FileSet = collections.namedtuple("FileSet", "departure model population ion_table")
FileSet.__doc__ = """The four file names of a file set, as the converter opens them: blanks
and trailing NUL bytes dropped, "~/" the home directory, a relative name
relative to the control file's directory."""

FileSetData = collections.namedtuple("FileSetData", "names departure model population ion_table")
FileSetData.__doc__ = """A file set read: names (FileSet), departure (Departures, NLEV blocks),
model (Model, ND depth records), population (Population) and ion_table
(IonTable), the last two None when read_file_set is asked for the inputs
only."""


class Control(LabelLookup):
    """A control file read back.

    path, atom (the element, columns 4-5 of the atom record, blanks kept),
    ions (the level count of each ion in the departure files), nlev (the
    level blocks of every departure file: their sum plus one), stages (the
    ionisation stage of each ion), labels and frequencies (the listed levels,
    in file order; frequencies float32, in hertz), ion_of_level (the ion of
    each listed level, 1-based), next (one past the index of each ion's last
    listed level, 1-based, as the converter's NEXT), lines (list of
    ControlLine), description (the records before the file sets, as read:
    the atom description, which a control file of other file sets begins
    with), file_sets (list of FileSet), stop (None when the file sets end
    with "none", else the FileFormatError of the converter's stop there: the
    end of the file). row(label) gives the first listed level with that
    label."""

    def __init__(self, path):
        self.path = path
        self.atom = "  "
        self.ions = []
        self.nlev = 1
        self.stages = []
        self.labels = []
        self.frequencies = numpy.zeros(0, dtype=numpy.float32)
        self.ion_of_level = []
        self.next = []
        self.nltot = 0
        self.lines = []
        self.description = []
        self.file_sets = []
        self.stop = None

    def __repr__(self):
        return "<Control %s: %r, %d ions, %d levels, %d lines, %d file sets>" % (
            self.path, self.atom, len(self.ions), len(self.labels), len(self.lines), len(self.file_sets))


class _FixedFields:
    """The fields of one fixed-field input statement's record."""

    def __init__(self, path, number, record):
        self.path = path
        self.number = number
        self.record = record
        self.pos = 0

    def skip(self, n):
        self.pos += n

    def characters(self, width, length):
        text = self.record[self.pos:self.pos + width].ljust(width)
        self.pos += width
        return text[width - length:] if length < width else text.ljust(length)

    def _number_text(self, width):
        text = self.record[self.pos:self.pos + width]
        comma = text.find(",")
        if comma >= 0:
            self.pos += comma + 1
            return text[:comma]
        self.pos += width
        return text

    def _fail(self, what, text):
        raise FileFormatError(self.path, self.number, what, text, failure=CONVERSION_FAILURE)

    def integer(self, width, what):
        text = self._number_text(width)
        body = text.replace(" ", "")
        if body[:1] in "+-" and body:
            sign, digits = body[0], body[1:]
        else:
            sign, digits = "", body
        if digits and not digits.isdigit() or not digits.isascii():
            self._fail("%s (an integer in %d columns)" % (what, width), text)
        if not digits:
            return 0
        if len(digits.lstrip("0")) > 10 or not INT32_MIN <= int(sign + digits) <= INT32_MAX:
            self._fail("%s (within the range of a 4-byte integer)" % what, text)
        return int(sign + digits)

    def real(self, width, decimals, what):
        text = self._number_text(width)
        value = fixed_real(text, decimals)
        if value is None:
            self._fail("%s (a real number in %d columns)" % (what, width), text)
        return value


_LEADING = " \t\x0b\x0c\r"
_WORD = re.compile(r"([+-]?)(inf|infinity|nan(\([A-Za-z0-9_]*\))?) *", re.IGNORECASE)
_NUMBER = re.compile(r"([+-]?)([0-9]*)(\.([0-9]*))?(?:([EeDdQq])([+-]?)([0-9]*)|([+-])([0-9]*))?")


def fixed_real(text, decimals):
    """The float32 value (a Python float) of an F or E field's text, by the
    converter's rules, or None when the text is no number (failure 64) or
    too large for a 4-byte real."""
    body = text.lstrip(_LEADING)
    word = _WORD.fullmatch(body)
    if word:
        if word.group(2)[:1] in "Nn":
            return math.nan
        return -math.inf if word.group(1) == "-" else math.inf
    # Blanks are ignored from here on; a tab or carriage return is not.
    squeezed = body.replace(" ", "")
    if "\t" in squeezed or "\r" in squeezed:
        return None
    match = _NUMBER.fullmatch(squeezed)
    if not match:
        return None
    sign, whole, point, fraction = match.group(1), match.group(2), match.group(3), match.group(4) or ""
    if match.group(5) is not None:
        exponent_sign, exponent_digits = match.group(6), match.group(7)
    elif match.group(8) is not None:
        if sign and not whole and point is None:
            return None  # a sign right after the sign: "+-1", "--1"
        exponent_sign, exponent_digits = match.group(8), match.group(9)
    else:
        exponent_sign, exponent_digits = "", ""
    # An exponent sign or letter without digits is exponent 0; a very long
    # exponent is as good as 10^6 (beyond any 4-byte value either way).
    exponent_digits = exponent_digits.lstrip("0")
    exponent = min(int(exponent_digits or "0") if len(exponent_digits) <= 7 else 10 ** 6, 10 ** 6)
    if exponent_sign == "-":
        exponent = -exponent
    digits = whole + fraction
    if not digits.strip("0"):
        return -0.0 if sign == "-" and digits else 0.0
    scale = len(fraction) if point is not None else decimals
    return _nearest_float32(sign, digits, exponent - scale)


def read_control(path):
    """Reads the control file at path (a directory: its depsiu3ions.inp)
    as the converter does. FileFormatError names the record and what was
    expected there; its failure is the converter's stop for the same file."""
    if os.path.isdir(path):
        path = os.path.join(path, CONTROL_FILE)
    return parse_control(path, read_records(path))


def parse_control(path, records):
    """A control file from its records (see read_control)."""
    result = Control(path)
    reader = FreeFormReader(path, records)

    def take(expected):
        if reader.next_record >= len(records):
            raise FileFormatError(path, reader.next_record + 1, expected, END_OF_FILE, failure=END_OF_FILE_FAILURE)
        reader.next_record += 1
        return _FixedFields(path, reader.next_record, records[reader.next_record - 1])

    # The atom record (A5,5I5).
    fields = take("the atom record (A5,5I5)")
    result.atom = fields.characters(5, 2)
    nions = fields.integer(5, "the number of ions in columns 6-10")
    if nions > ION_CAPACITY:
        raise FileFormatError(path, fields.number, "at most %d ions (the converter's capacity)" % ION_CAPACITY,
                              str(nions), failure=CAPACITY_FAILURE)
    result.ions = [fields.integer(5, "the level count of ion %d" % (ion + 1)) for ion in range(max(nions, 0))]
    nlev = 1 + sum(result.ions)
    if nlev > LEVEL_CAPACITY:
        raise FileFormatError(path, fields.number, "at most %d level blocks (the ions' level counts plus one; "
                              "the converter's capacity)" % LEVEL_CAPACITY, str(nlev), failure=CAPACITY_FAILURE)
    result.nlev = nlev

    # The ion blocks. A null value keeps the variable's value: the stage
    # its 0, the level count the previous ion's.
    level_count = 0
    nltot = 0
    frequencies = []
    for ion in range(1, len(result.ions) + 1):
        stage, count = reader.read([INTEGER, INTEGER], "the header of ion %d (stage and level count)" % ion)
        stage = 0 if stage is None else stage
        level_count = level_count if count is None else count
        if level_count > 0 and len(result.labels) + level_count > LEVEL_CAPACITY:
            raise FileFormatError(path, reader.next_record, "at most %d listed levels (the converter's capacity)"
                                  % LEVEL_CAPACITY, str(len(result.labels) + level_count),
                                  failure=CAPACITY_FAILURE)
        result.stages.append(stage)
        for _ in range(level_count):
            fields = take("a level record of ion %d (A6,E17.7)" % ion)
            result.labels.append(fields.characters(6, 6))
            frequencies.append(fields.real(17, 7, "the ionisation frequency in columns 7-23"))
            result.ion_of_level.append(ion)
        result.next.append(len(result.labels) + 1)
        nltot = max(nltot + level_count, INT32_MIN)
    result.nltot = nltot
    result.frequencies = numpy.array(frequencies, dtype=numpy.float32)

    # The lines: a label listed twice resolves to its later index.
    (nlines,) = reader.read([INTEGER], "the line count")
    nlines = 0 if nlines is None else nlines
    if nlines > LINE_CAPACITY:
        raise FileFormatError(path, reader.next_record, "at most %d lines (the converter's capacity)"
                              % LINE_CAPACITY, str(nlines), failure=CAPACITY_FAILURE)
    last_index = {}
    for index, label in enumerate(result.labels[:max(nltot, 0)], start=1):
        last_index[label] = index
    for line in range(1, nlines + 1):
        fields = take("line record %d of %d (2(2X,A6),F10.3)" % (line, nlines))
        fields.skip(2)
        lower = fields.characters(6, 6)
        fields.skip(2)
        upper = fields.characters(6, 6)
        wavelength = fields.real(10, 3, "the wavelength in columns 17-26")
        result.lines.append(ControlLine(last_index.get(lower, 0), last_index.get(upper, 0), wavelength,
                                        lower, upper))
    result.description = records[:reader.next_record]

    # The file sets, until "none".
    directory = os.path.dirname(os.path.abspath(path))
    while True:
        names = []
        for role in FileSet._fields:
            if reader.next_record >= len(records):
                result.stop = FileFormatError(path, reader.next_record + 1, "the %s file name of file set %d, or "
                                              "'none'" % (role.replace("_", " "), len(result.file_sets) + 1)
                                              if names else "file set %d or 'none'" % (len(result.file_sets) + 1),
                                              END_OF_FILE, failure=END_OF_FILE_FAILURE)
                return result
            text = records[reader.next_record][:NAME_WIDTH]
            reader.next_record += 1
            if not names and text[:4] == "none":
                return result
            names.append(_file_name(text, directory))
        result.file_sets.append(FileSet(*names))


def _file_name(text, directory):
    name = text.rstrip(" \0").lstrip(" ")
    if name.startswith("~/"):
        name = os.path.join(os.environ.get("HOME", ""), name[2:])
    return os.path.join(directory, name)


def read_file_set(control, index, outputs=True):
    """Reads file set index (0-based) of control (a Control, or the path of
    a control file): the departure file with the control file's NLEV level
    blocks, the model file with the departure file's ND depth records, and
    with outputs the population file and the ion table, whose depth count
    must be the departure file's. Returns a FileSetData."""
    from .departure import read_departure
    from .ion_table import read_ion_table
    from .model import read_model
    from .population import read_population
    if not isinstance(control, Control):
        control = read_control(control)
    names = control.file_sets[index]
    # The converter opens the departure file, the population file, the model
    # file and the ion table before it reads any: a missing input stops the
    # file set before anything is read.
    for name in (names.departure, names.model):
        try:
            os.close(os.open(name, os.O_RDONLY))
        except OSError as error:
            raise unreadable_file(name, error) from None
    departure = read_departure(names.departure, control.nlev)
    model = read_model(names.model, departure.depths)
    population = ion_table = None
    if outputs:
        population = read_population(names.population)
        ion_table = read_ion_table(names.ion_table, max(departure.depths, 0))
    return FileSetData(names, departure, model, population, ion_table)
