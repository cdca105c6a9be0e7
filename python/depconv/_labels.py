"""Level labels: exactly six characters, compared character by character,
blanks and letter case included. Every reader calls a level's label
`label` (one level) or `labels` (all of them, in file order)."""

LABEL_WIDTH = 6


def as_label(text):
    """text as a 6-character label: a shorter one padded with blanks."""
    if len(text) > LABEL_WIDTH:
        raise KeyError("%r is longer than a 6-character level label" % (text,))
    return text.ljust(LABEL_WIDTH)


class LabelLookup:
    """row(label) and rows(label) over the class's `labels`."""

    def row(self, label):
        """The row of the first level whose label is label (padded with blanks
        to six characters), as the converter matches labels; KeyError when
        none has it."""
        wanted = as_label(label)
        for row, have in enumerate(self.labels):
            if have == wanted:
                return row
        raise KeyError("no level labelled %r in %s" % (wanted, self.path))

    def rows(self, label):
        """Every row whose label is label, in file order."""
        wanted = as_label(label)
        return [row for row, have in enumerate(self.labels) if have == wanted]
