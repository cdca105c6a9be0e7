"""A file as the converter sees it: a list of records (lines).

Records end with LF or CR LF; a last line without a line end is still a
record; a record made of the single byte 0x1A ends the file. Every byte is one
character (Latin-1), so that columns count bytes as the converter's do and a
label may hold any byte.
"""

from ._errors import FileFormatError

END_OF_FILE_RECORD = "\x1a"


def read_records(path):
    """The records of the file at path; FileFormatError when it cannot be read."""
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        raise FileFormatError(path, 0, "a readable file (%s)" % (error.strerror or error)) from None
    records = data.decode("latin-1").split("\n")
    if records[-1] == "":
        records.pop()
    records = [record[:-1] if record.endswith("\r") else record for record in records]
    if END_OF_FILE_RECORD in records:
        records = records[:records.index(END_OF_FILE_RECORD)]
    return records
