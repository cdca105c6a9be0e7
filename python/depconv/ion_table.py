"""The ion table, as depconv writes it.

A heading record, then one record per depth of seven F10.4 fields: the log
column mass, log10 of the summed populations of ions 3, 2 and 1 as computed
(NLTE), then the same in equilibrium (LTE). The heading names silicon
whatever the atom; the population file of the same run names the element.

The values are float32, each field rounded once to the nearest float32
value; Infinity and -Infinity read as infinities of their sign (an ion
without levels shows -Infinity throughout), asterisks and NaN as NaN.
"""

import numpy

from ._errors import END_OF_FILE, FileFormatError, Found
from ._fields import FieldReader
from ._records import WRITTEN_FILE_LIMIT, check_complete, read_bytes, split_records

HEADING = ("  log mass   Si 3 NLTE  Si 2 NLTE  Si 1 NLTE"
           "  Si 3 LTE  Si 2 LTE  Si 1 LTE")
COLUMN_NAMES = ["log mass", "Si 3 NLTE", "Si 2 NLTE", "Si 1 NLTE", "Si 3 LTE", "Si 2 LTE", "Si 1 LTE"]
FIELD_WIDTH = 10
RECORD_LENGTH = 7 * FIELD_WIDTH


class IonTable:
    """An ion table read back.

    path, depths, log_column_mass (float32 array of depths), nlte and lte
    (float32 arrays of shape (3, depths): row 0 is ion 1, row 1 ion 2, row 2
    ion 3, in the order of the control file's ions; log10 of the summed
    populations), missing (list of MissingValue: fields that hold asterisks,
    Infinity, -Infinity or NaN), records (the record number of each depth).
    to_dataframe() gives the table for pandas, columns named as in the
    heading."""

    columns = COLUMN_NAMES

    def __init__(self, path):
        self.path = path
        self.depths = 0
        self.log_column_mass = numpy.zeros(0, dtype=numpy.float32)
        self.nlte = numpy.zeros((3, 0), dtype=numpy.float32)
        self.lte = numpy.zeros((3, 0), dtype=numpy.float32)
        self.missing = []
        self.records = []

    def to_dataframe(self):
        """The depth records as a pandas DataFrame, columns as in the heading."""
        import pandas
        data = {"log mass": self.log_column_mass}
        for ion in (3, 2, 1):
            data["Si %d NLTE" % ion] = self.nlte[ion - 1]
        for ion in (3, 2, 1):
            data["Si %d LTE" % ion] = self.lte[ion - 1]
        return pandas.DataFrame(data)

    def __repr__(self):
        return "<IonTable %s: %d depths>" % (self.path, self.depths)


def is_ion_table(records):
    return bool(records) and records[0] == HEADING


def read_ion_table(path, depths=None):
    """Reads the ion table at path; with depths (the population file's depth
    count, say), it must hold that many depth records. A file cut short
    (its last record without a line end, fewer records than depths)
    raises FileFormatError, which names the record and what was expected."""
    data = read_bytes(path, WRITTEN_FILE_LIMIT, written=HEADING)
    return parse_ion_table(path, split_records(data, written=True), depths)


def parse_ion_table(path, records, depths=None):
    """An ion table from its records (see read_ion_table); records from
    read_records whose last one has no line end are refused."""
    result = IonTable(path)
    fields = FieldReader(path)
    if not records or records[0] != HEADING:
        raise FileFormatError(path, 1, "the ion table heading %r" % HEADING, records[0] if records else END_OF_FILE)
    rows = []
    for number, text in enumerate(records[1:], start=2):
        if len(text) != RECORD_LENGTH:
            raise FileFormatError(path, number, "a record of seven 10-column numbers (70 columns)", text)
        rows.append([fields.real(number, text, FIELD_WIDTH * column + 1, FIELD_WIDTH * column + FIELD_WIDTH,
                                 "a number (%s)" % COLUMN_NAMES[column])
                     for column in range(7)])
        result.records.append(number)
    if depths is not None and len(rows) != max(depths, 0):
        raise FileFormatError(path, len(records) + 1 if len(rows) < depths else depths + 2,
                              "%d depth records after the heading" % depths,
                              END_OF_FILE if len(rows) < depths else Found("%d of them" % len(rows)))
    table = numpy.array(rows, dtype=numpy.float32).reshape(len(rows), 7)
    result.depths = len(rows)
    result.log_column_mass = table[:, 0].copy()
    result.nlte = table[:, [3, 2, 1]].T.copy()
    result.lte = table[:, [6, 5, 4]].T.copy()
    result.missing = fields.missing
    check_complete(path, records)
    return result
