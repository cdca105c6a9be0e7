"""The exceptions of the readers, and what they say."""

import errno as errno_codes


class Found(str):
    """What stood where a record or field was expected, when it is not text: 'the end of the file'."""


END_OF_FILE = Found("the end of the file")

# The converter's failure numbers that a reader's refusal corresponds to
# (FileFormatError.failure): the end of a file, a free-form syntax error, an
# input conversion error, a count beyond the capacity of the run's tables.
END_OF_FILE_FAILURE = 24
SYNTAX_FAILURE = 59
CONVERSION_FAILURE = 64
CAPACITY_FAILURE = 67

# Shown instead of a record's text when it holds bytes that are not text.
BINARY = Found("binary data (bytes that are not text)")
_TEXT_CONTROLS = "\t\r\x0b\x0c"


def _is_binary(text):
    return any((c < " " and c not in _TEXT_CONTROLS) or "\x7f" <= c <= "\x9f" for c in text)


class FileFormatError(ValueError):
    """A file that is not as expected.

    The message reads "PATH: record N: expected WHAT, found 'TEXT'"; the
    parts are also attributes: path, record (1-based, 0 for the file as a
    whole), expected and found (None when nothing is shown). Text that is not
    printable (a NUL byte, other control characters) is not shown: the
    message then says "found binary data". failure is the number of the
    converter's stop that the same input gives (24 the end of a file, 59 a
    free-form syntax error, 64 a conversion error, 67 a count beyond the
    capacity of its tables), or None for files the converter writes.
    """

    def __init__(self, path, record, expected, found=None, failure=None):
        self.path = path
        self.record = record
        self.expected = expected
        if isinstance(found, str) and not isinstance(found, Found) and _is_binary(found):
            found = BINARY
        self.found = found
        self.failure = failure
        where = "%s: record %d" % (path, record) if record else str(path)
        text = "%s: expected %s" % (where, expected)
        if isinstance(found, Found):
            text += ", found %s" % found
        elif found == "":
            text += ", found an empty record"
        elif found is not None:
            shown = found if len(found) <= 80 else found[:77] + "..."
            text += ", found %r" % shown
        ValueError.__init__(self, text)

    def __str__(self):
        return self.args[0] if self.args else ""


def unreadable_file(path, error):
    """The FileFormatError for a file that cannot be opened or read: also an
    OSError of the same kind (FileNotFoundError for a missing file,
    PermissionError, IsADirectoryError, ...), with errno, strerror and
    filename set."""
    kind = {errno_codes.ENOENT: FileNotFoundError, errno_codes.EACCES: PermissionError,
            errno_codes.EPERM: PermissionError, errno_codes.EISDIR: IsADirectoryError}.get(error.errno, OSError)
    cls = _UNREADABLE.get(kind)
    if cls is None:
        cls = type("Unreadable" + kind.__name__, (kind, FileFormatError),
                   {"__module__": __name__, "__str__": FileFormatError.__str__,
                    "__init__": FileFormatError.__init__})
        _UNREADABLE[kind] = cls
    exception = cls.__new__(cls, error.errno, error.strerror, path)
    FileFormatError.__init__(exception, path, 0, "a readable file (%s)" % (error.strerror or error))
    exception.errno = error.errno
    exception.strerror = error.strerror
    exception.filename = path
    return exception


_UNREADABLE = {}
