"""Readers of depconv's files for analysis in Python, and its figures.

    import depconv
    population = depconv.read_population("pop_t5780g444.dat")
    population.atom                      # 'Si'
    population.departure_coefficients    # numpy array (levels, depths)

Readers (each returns an object with numpy arrays; see their help):

- read_control(path): the control file "depsiu3ions.inp" (a path or its
  directory): the atom, its ions, the listed levels and lines, the file sets;
- read_file_set(control, i): the four files of file set i (0-based) of a
  control file, each read with the counts the control file and the
  departure file give;
- read_population(path): a population file as depconv writes it;
- read_ion_table(path, depths=None): an ion table as depconv writes it;
- read_departure(path, nlev=None): a departure file, read by the converter's
  rules: nlev level blocks, or every block of the file;
- read_model(path, nd=None): a model file, read by the converter's rules:
  nd depth records, or every one of the file.

Every value the converter holds in single precision is float32, read as the
converter reads it (the model's log column mass is the converter's own,
correctly rounded decimal logarithm). A level's label is `label` in a
record of one level and `labels` for all of them in every class; row(label)
finds a level's row (the first with that label, as the converter matches).
Population, IonTable and Model have to_dataframe() (pandas), Population and
Departures to_xarray() (xarray); both are optional.

A file that is not as expected raises FileFormatError (a ValueError), which
names the file, the record number and what was expected there; where the
converter stops on the same input, its failure number is the error's
`failure` (24 the end of a file, 59 a free-form syntax error, 64 a
conversion error, 67 a count beyond the converter's capacities). A file that
cannot be opened raises a FileFormatError that is also the OSError of its
kind (FileNotFoundError for a missing file). A file that is not text, or
larger than any the converter reads, is refused in one line without its
bytes. The readers need numpy; this package can be imported without it, and
says so when a reader is used.
"""

from ._errors import FileFormatError
from ._version import find_version

__version__ = find_version()

# The readers are loaded when first used, so that `import depconv` works (and
# tells the version) on a Python without numpy.
_READERS = {
    "read_population": "population",
    "read_ion_table": "ion_table",
    "read_departure": "departure",
    "read_model": "model",
    "read_control": "control",
    "read_file_set": "control",
    "Control": "control",
    "Population": "population",
    "IonTable": "ion_table",
    "Departures": "departure",
    "Model": "model",
}

__all__ = ["FileFormatError", "__version__"] + sorted(_READERS)


def __getattr__(name):
    module = _READERS.get(name)
    if module is None:
        raise AttributeError("module 'depconv' has no attribute %r" % name)
    try:
        import numpy  # noqa: F401
    except ImportError:
        raise ImportError("depconv.%s needs numpy: apt-get install python3-numpy (Debian, Ubuntu) "
                          "or python3 -m pip install --user numpy" % name) from None
    import importlib
    value = getattr(importlib.import_module("." + module, __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(list(globals()) + list(_READERS))
