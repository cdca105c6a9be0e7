"""A file as the converter sees it: a list of records (lines).

Records end with LF or CR LF; a last line without a line end is still a
record; a record made of the single byte 0x1A ends the file. Every byte is one
character (Latin-1), so that columns count bytes as the converter's do and a
label may hold any byte.

A file is read in pieces and never beyond a limit, so that a device or a
file far larger than any the converter reads or writes (/dev/zero, a disk
image) stops with one line saying so instead of filling the memory.
"""

import os
import stat

from ._errors import BINARY, FileFormatError, Found, unreadable_file

END_OF_FILE_RECORD = "\x1a"

# The largest file a reader takes. A population file at every capacity of
# the converter (400 levels, 120 depths, 300 lines) is about 4.2 MB and its
# inputs are of the same size; 64 MiB leaves room for inputs padded with
# blanks and comments while keeping the memory a reader needs bounded.
DEFAULT_LIMIT = 64 << 20
# The files the converter writes are never larger than this.
WRITTEN_FILE_LIMIT = 16 << 20
_PIECE = 1 << 20


def read_bytes(path, limit=DEFAULT_LIMIT, written=None):
    """The bytes of the file at path, at most limit of them.

    A file that cannot be opened or read raises the FileFormatError that is
    also an OSError of its kind (FileNotFoundError for a missing file); a
    larger file raises FileFormatError. A file whose first megabyte holds a
    NUL byte and no line end is no text file of records (a device such as
    /dev/zero, an image, an archive) and stops at once; with written, the
    first record of a file the converter writes, so does a file that holds
    a NUL byte in its first megabyte and does not begin with that record
    (the converter writes a NUL byte only where a label holds one)."""
    pieces = []
    size = 0
    try:
        with open(path, "rb") as stream:
            # A regular file within the limit is read at once.
            status = os.fstat(stream.fileno())
            if stat.S_ISREG(status.st_mode) and status.st_size <= limit:
                return _checked_first_piece(path, stream.read(), written)
            while True:
                piece = stream.read(_PIECE)
                if not piece:
                    break
                if not pieces:
                    _checked_first_piece(path, piece, written)
                size += len(piece)
                if size > limit:
                    raise FileFormatError(path, 0, "a file of at most %d bytes" % limit,
                                          Found("a larger file or a device without end"))
                pieces.append(piece)
    except FileFormatError:
        raise
    except OSError as error:
        raise unreadable_file(path, error) from None
    return pieces[0] if len(pieces) == 1 else b"".join(pieces)


def _checked_first_piece(path, piece, written):
    """piece, the file's first megabyte (or all of it), unless it shows
    that the file is not text (see read_bytes)."""
    if piece.find(b"\0", 0, _PIECE) >= 0 and (
            piece.find(b"\n", 0, _PIECE) < 0 or
            (written and not piece.startswith(written.encode("latin-1") + b"\n"))):
        raise FileFormatError(path, 0, "a text file", BINARY)
    return piece


class Records(list):
    """The records of a file; cut is True when its last record has no line
    end (a file the converter writes always ends with one: it was cut
    short)."""

    cut = False


def split_records(data, written=False):
    """The records of a file's bytes. With written=True (a file the
    converter writes, which ends its records with LF alone) a carriage
    return is part of its record unless every record ends with one (a file
    whose line ends were all changed to CR LF)."""
    text = data.decode("latin-1")
    records = text.split("\n")
    if records[-1] == "":
        records.pop()
    if "\r" in text and (not written or all(record.endswith("\r") for record in records)):
        # A carriage return before a line feed; a last record without a line
        # end keeps its own.
        last = None if text.endswith("\n") or not records else records.pop()
        records = [record[:-1] if record.endswith("\r") else record for record in records]
        if last is not None:
            records.append(last)
    if END_OF_FILE_RECORD in text and END_OF_FILE_RECORD in records:
        records = records[:records.index(END_OF_FILE_RECORD)]
    result = Records(records)
    result.cut = bool(data) and not data.endswith(b"\n")
    return result


def read_records(path, limit=DEFAULT_LIMIT, written=None):
    """The records of the file at path (see read_bytes for the errors)."""
    return split_records(read_bytes(path, limit, written), bool(written))


def check_complete(path, records):
    """A file the converter wrote ends with a line end: one that does not was
    cut short (a full disk, a copy stopped midway)."""
    if getattr(records, "cut", False):
        raise FileFormatError(path, len(records), "a line end at the end of the last record (the file is cut "
                              "short)", records[-1] if records else "")
