"""Readers of depconv's files for analysis in Python, and its figures.

    import depconv
    population = depconv.read_population("pop_t5780g444.dat")
    population.atom                      # 'Si'
    population.departure_coefficients    # numpy array (levels, depths)

Readers (each returns an object with numpy arrays; see their help):

- read_population(path): a population file as depconv writes it;
- read_ion_table(path): an ion table as depconv writes it;
- read_departure(path, nlev): a departure file, read by the converter's rules;
- read_model(path, nd): a model file, read by the converter's rules.

A file that is not as expected raises FileFormatError, which names the file,
the record number and what was expected there. The readers need numpy; this
package can be imported without it, and says so when a reader is used.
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
