"""A converted grid in one file, and what is in it.

    import depconv.grid
    with depconv.grid.open("grid.nc") as grid:
        grid.parameter_names                 # ['teff', 'logg']
        i = grid.find(teff=5200, logg=4.0)   # the model's row
        grid.coefficients(i)                 # float32 (levels, depths of model i)
        grid.level("1p2 3P")                 # the row of a level, by its label
        grid.select(teff=5200, levels=["1p2 3P", "2p  2P"])
        grid.dataset()                       # the same as an xarray Dataset

The file is netCDF-4 (HDF5 underneath; h5py and xarray.open_dataset read
it), with the dimensions `model` and `depth` unlimited (a grid grows by
appending models, and a model of more depths than the others widens the depth
dimension) and `level` fixed by the atom. Per model and level, over depth:
`departure_coefficient`, `nlte_population` and `lte_population`, float32:
the departure file's two values exactly as depconv reads them, and their
quotient as depconv forms it for the ion table (population / coefficient in
single precision). Each model's data are one chunk, so reading a model reads
one chunk and nothing else. A model's depths beyond its own `depth_count`
hold the fill value (NaN).

Coordinates: the stellar parameters (one float64 variable per parameter,
named in the global attribute `parameters`), `model_name`, per model
`column_mass` and `log_column_mass` (depth), and per level `level_label` (the
departure file's six characters), `level_ion` (1.. in departure-file order,
the last level one above the atom's last ion), `level_stage`, `level_energy`
(eV, as the population file shows it; NaN for levels the control file does
not carry) and `level_control_index` (the control-file level that depconv
matches to it, 0 for none). Per model `exit_status` and `diagnostics` of its
conversion. Models kept out (their conversion failed, or their files could not
be read) are listed in the `failed` dimension: `failed_model`,
`failed_exit_status`, `failed_reason`. The global attribute
`atom_description` holds the control file's records before its file sets.

Writing the file is depconv.grid_build's; interpolating is
depconv.grid_interpolate's.
"""

import collections
import os

import numpy

FORMAT_NAME = "depconv grid"
FORMAT_VERSION = 1

# The variables and their attributes, one place for the writer and the readers.
MODEL, LEVEL, DEPTH, FAILED = "model", "level", "depth", "failed"
COEFFICIENTS = "departure_coefficient"
NLTE = "nlte_population"
LTE = "lte_population"
PER_MODEL_ARRAYS = {
    COEFFICIENTS: ("1", "departure coefficient b of each departure-file level at each depth, "
                        "as depconv reads it from the departure file"),
    NLTE: ("cm-3", "population number of each departure-file level at each depth (NLTE), "
                   "as depconv reads it from the departure file"),
    LTE: ("cm-3", "equilibrium (LTE) population: the population number divided by the departure "
                  "coefficient in single precision, as depconv sums it for the ion table"),
}
COLUMN_MASS = "column_mass"
LOG_COLUMN_MASS = "log_column_mass"

# Names of the stellar parameters: the command line's and the TSV's usual
# spellings for the ones every grid has; any other TSV column keeps its name.
PARAMETER_ALIASES = {
    "teff": "teff", "t_eff": "teff",
    "logg": "logg", "log_g": "logg", "log g": "logg", "gravity": "logg",
    "feh": "feh", "[fe/h]": "feh", "fe_h": "feh", "metallicity": "feh", "m_h": "feh", "[m/h]": "feh",
    "vmic": "vmic", "vturb": "vmic", "xi": "vmic", "microturbulence": "vmic",
    "abundance": "abundance", "abund": "abundance",
}
PARAMETER_TITLES = {"teff": "Teff", "logg": "log g", "feh": "[Fe/H]", "vmic": "microturbulence",
                    "abundance": "abundance"}
PARAMETER_UNITS = {"teff": "K", "logg": "log10(cm s-2)", "feh": "dex", "vmic": "km s-1", "abundance": "dex"}


def parameter_name(text):
    """The grid's name of a parameter given as 'Teff', 'log g', '[Fe/H]', or any other column name."""
    key = text.strip().lower()
    if key in PARAMETER_ALIASES:
        return PARAMETER_ALIASES[key]
    name = "".join(c if c.isalnum() else "_" for c in key).strip("_")
    if not name or name[0].isdigit():
        name = "p_" + name
    return PARAMETER_ALIASES.get(name, name)


def parameter_title(name):
    return PARAMETER_TITLES.get(name, name)


def describe_point(names, values):
    """'Teff 5777, log g 4.44' for the parameters names with the values."""
    return ", ".join("%s %s" % (parameter_title(name), format_number(value)) for name, value in zip(names, values))


def format_number(value):
    return ("%.6g" % value) if isinstance(value, float) else str(value)


class GridError(ValueError):
    """A grid file that is not one, or a request the grid cannot answer."""


FailedModel = collections.namedtuple("FailedModel", "name exit_status reason")
FailedModel.__doc__ = """A model kept out of the grid: its name, the exit status of its
conversion (-1 when it was not converted) and why (depconv's diagnostics, or
what could not be read)."""


def netcdf4():
    try:
        import netCDF4
    except ImportError:
        raise ImportError("the grid file needs netCDF4: apt-get install python3-netcdf4 (Debian, Ubuntu) "
                          "or python3 -m pip install --user netCDF4") from None
    return netCDF4


def open(path, xarray=False):  # noqa: A001 - the package's name for it
    """The grid in the file at path: a Grid (numpy arrays), or with
    xarray=True an xarray Dataset indexed by model name and level label."""
    if xarray:
        with Grid(path) as grid:
            return grid.dataset()
    return Grid(path)


class Grid:
    """A grid file opened for reading; the arrays are read when asked for.

    path, parameter_names (list), parameters (dict name -> float64 array per
    model), models (names), labels (the departure file's level names, 6
    characters, blanks kept), level_ion, level_stage, level_energy,
    level_control_index, depth_counts, exit_status, diagnostics (per model),
    failed (list of FailedModel), atom_description (text)."""

    def __init__(self, path):
        self.path = str(path)
        module = netcdf4()
        try:
            self._file = module.Dataset(self.path, "r")
        except OSError as error:
            raise GridError("%s: not a readable grid file (%s)" % (self.path, error)) from None
        self._file.set_auto_mask(False)
        if getattr(self._file, "format_name", None) != FORMAT_NAME:
            self._file.close()
            raise GridError("%s: not a depconv grid file (no attribute format_name = %r)" % (self.path, FORMAT_NAME))
        variables = self._file.variables
        self.atom_description = self._file.atom_description
        names = self._file.parameters
        self.parameter_names = names.split() if names else []
        self.parameters = {name: numpy.asarray(variables[name][:], dtype=numpy.float64)
                           for name in self.parameter_names}
        self.models = [str(name) for name in variables["model_name"][:]]
        self.labels = [str(label) for label in variables["level_label"][:]]
        self.level_ion = numpy.asarray(variables["level_ion"][:])
        self.level_stage = numpy.asarray(variables["level_stage"][:])
        self.level_energy = numpy.asarray(variables["level_energy"][:])
        self.level_control_index = numpy.asarray(variables["level_control_index"][:])
        self.depth_counts = numpy.asarray(variables["depth_count"][:])
        self.exit_status = numpy.asarray(variables["exit_status"][:])
        self.diagnostics = [str(text) for text in variables["diagnostics"][:]]
        self.failed = [FailedModel(str(name), int(status), str(reason)) for name, status, reason in
                       zip(variables["failed_model"][:], variables["failed_exit_status"][:],
                           variables["failed_reason"][:])]
        self._label_rows = {}
        for row, label in enumerate(self.labels):
            self._label_rows.setdefault(label, row)
            self._label_rows.setdefault(label.strip(), row)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        if self._file is not None and self._file.isopen():
            self._file.close()

    def __repr__(self):
        return "<Grid %s: %d models (%s), %d levels, %d failed>" % (
            self.path, len(self.models), ", ".join(self.parameter_names), len(self.labels), len(self.failed))

    def __len__(self):
        return len(self.models)

    # Finding models and levels -------------------------------------------

    def point(self, index):
        """The parameters of model index, in the order of parameter_names."""
        return tuple(float(self.parameters[name][index]) for name in self.parameter_names)

    def parameter_matrix(self):
        """float64 array (models, parameters)."""
        if not self.parameter_names:
            return numpy.zeros((len(self.models), 0))
        return numpy.stack([self.parameters[name] for name in self.parameter_names], axis=1)

    def where(self, **parameters):
        """The rows of the models whose parameters equal the ones given (by
        name: teff=5200, logg=4.0, or model='t5200g40')."""
        keep = numpy.ones(len(self.models), dtype=bool)
        for key, value in parameters.items():
            if key == "model":
                keep &= numpy.array([name == value for name in self.models], dtype=bool)
                continue
            name = parameter_name(key)
            if name not in self.parameters:
                raise GridError("the grid has no parameter %r (it has: %s)" % (key, ", ".join(self.parameter_names)))
            keep &= self.parameters[name] == float(value)
        return [int(row) for row in numpy.flatnonzero(keep)]

    def find(self, **parameters):
        """The row of the one model with these parameters (GridError when none or several)."""
        rows = self.where(**parameters)
        if len(rows) != 1:
            raise GridError("%d models with %s" % (len(rows), ", ".join("%s=%s" % item for item in parameters.items())))
        return rows[0]

    def level(self, label):
        """The row of the level with this label: all six characters, or the label without its outer blanks."""
        row = self._label_rows.get(label)
        if row is None:
            raise GridError("no level %r in the grid (levels: %s)" % (label, ", ".join(self.labels[:8]) + " ..."))
        return row

    # One model's arrays ----------------------------------------------------

    def _model_array(self, name, index):
        count = int(self.depth_counts[index])
        return numpy.asarray(self._file.variables[name][index, :, :count])

    def coefficients(self, index):
        """Departure coefficients of model index: float32 (levels, its depths)."""
        return self._model_array(COEFFICIENTS, index)

    def populations(self, index):
        """NLTE population numbers of model index: float32 (levels, its depths)."""
        return self._model_array(NLTE, index)

    def lte_populations(self, index):
        """LTE populations of model index: float32 (levels, its depths)."""
        return self._model_array(LTE, index)

    def column_mass(self, index):
        count = int(self.depth_counts[index])
        return numpy.asarray(self._file.variables[COLUMN_MASS][index, :count])

    def log_column_mass(self, index):
        count = int(self.depth_counts[index])
        return numpy.asarray(self._file.variables[LOG_COLUMN_MASS][index, :count])

    def select(self, levels=None, **parameters):
        """The models with the given parameters and the levels with the given
        labels: Selection(rows, names, levels, coefficients) with coefficients
        float32 (models, levels, depths), NaN beyond a model's depths."""
        rows = self.where(**parameters) if parameters else list(range(len(self.models)))
        level_rows = list(range(len(self.labels))) if levels is None else [self.level(label) for label in levels]
        depth = max((int(self.depth_counts[row]) for row in rows), default=0)
        result = numpy.full((len(rows), len(level_rows), depth), numpy.nan, dtype=numpy.float32)
        for position, row in enumerate(rows):
            values = self.coefficients(row)
            result[position, :, :values.shape[1]] = values[level_rows]
        return Selection(rows, [self.models[row] for row in rows], [self.labels[row] for row in level_rows], result)

    def dataset(self):
        """The whole file as an xarray Dataset: dimension coordinates model
        (the model names) and level (the labels); the parameters, depth counts
        and the levels' ion, stage and energy as further coordinates."""
        try:
            import xarray
        except ImportError:
            raise ImportError("depconv.grid.open(path, xarray=True) needs xarray: apt-get install python3-xarray") \
                from None
        data = xarray.open_dataset(self.path)
        coordinates = {MODEL: numpy.array(self.models, dtype=object), LEVEL: numpy.array(self.labels, dtype=object)}
        data = data.assign_coords(coordinates)
        names = self.parameter_names + ["model_name", "depth_count", COLUMN_MASS, LOG_COLUMN_MASS, "level_label",
                                        "level_ion", "level_stage", "level_energy", "level_control_index"]
        return data.set_coords([name for name in names if name in data.variables])


Selection = collections.namedtuple("Selection", "rows names levels coefficients")


def level_groups(ion_counts):
    """The ion of every departure-file level (1-based): ION(1) levels of ion
    1, then ION(2) of ion 2 ..., and last the extra level, one above the last ion."""
    groups = []
    for ion, count in enumerate(ion_counts, start=1):
        groups += [ion] * max(count, 0)
    groups.append(len(ion_counts) + 1)
    return groups


def log10(values):
    """float64 decimal logarithms of positive values; GridError names the first value that is not."""
    values = numpy.asarray(values, dtype=numpy.float64)
    bad = ~(values > 0.0) | ~numpy.isfinite(values)
    if bad.any():
        raise GridError("a value of %r has no logarithm" % float(values[bad][0]))
    return numpy.log10(values)


def program_path(program):
    """A program named by a path relative to here, made absolute: it is run in another directory."""
    return os.path.abspath(program) if os.sep in program else program
