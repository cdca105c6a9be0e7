"""The one exception of the readers, and what it says."""


class Found(str):
    """What stood where a record or field was expected, when it is not text: 'the end of the file'."""


END_OF_FILE = Found("the end of the file")


class FileFormatError(ValueError):
    """A file that is not as expected.

    The message reads "PATH: record N: expected WHAT, found 'TEXT'"; the
    parts are also attributes: path, record (1-based, 0 for the file as a
    whole), expected and found (None when nothing is shown).
    """

    def __init__(self, path, record, expected, found=None):
        self.path = path
        self.record = record
        self.expected = expected
        self.found = found
        where = "%s: record %d" % (path, record) if record else str(path)
        text = "%s: expected %s" % (where, expected)
        if isinstance(found, Found):
            text += ", found %s" % found
        elif found == "":
            text += ", found an empty record"
        elif found is not None:
            text += ", found %r" % found
        super().__init__(text)
