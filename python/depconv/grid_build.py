"""Collecting a converted grid into one file (depconv-grid build).

Input, either:
- working directories, one per model, each holding a control file
  "depsiu3ions.inp" (the atom description followed by the model's file set)
  and what the grid workflow kept of its conversion: "exit-status" and
  "diagnostics.txt" (depconv's exit status and standard error); or
- a directory of departure files dep_<model>.dat and model files
  model_<model>.dat, with the atom description (a control file without its
  file sets).

A model whose conversion status is not on disk (a directory without
"exit-status", or the second kind of input) is converted by depconv in a
scratch directory, so that every model in the file is one depconv converts
without a stop, and every model kept out says why.

The control files, and each model's departure and model files, are read by
the package's readers (depconv.control, ...), the converter's rules: the
atom and the file sets are the ones depconv takes, and the values stored are
the ones it holds, bit for bit. The file is written model by model in one
pass; memory holds one model at a time whatever the grid's size.
"""

import collections
import os
import shutil
import subprocess
import sys
import tempfile

import numpy

from . import grid as grid_format
from ._errors import FileFormatError
from ._records import read_records
from .control import CONTROL_FILE, FileSet, parse_control
from .departure import read_departure
from .grid import (COEFFICIENTS, COLUMN_MASS, DEPTH, FAILED, LEVEL, LOG_COLUMN_MASS, LTE, MODEL, NLTE,
                   PARAMETER_UNITS, PER_MODEL_ARRAYS, GridError, parameter_name, parameter_title, program_path)
from .model import read_model
from .population import read_population

EXIT_STATUS_FILE = "exit-status"
DIAGNOSTICS_FILE = "diagnostics.txt"
# The run tables' capacity: a departure file of more depths is one depconv
# refuses (the level blocks are bound by the control file's reader).
DEPTH_CAPACITY = 120
NOT_CONVERTED = -1


def read_atom(path):
    """The control file (or atom description) at path, read by
    depconv.control as the converter reads it."""
    return parse_control(path, read_records(path))


def description_text(atom):
    """The atom description of a control file (a Control): its records
    before the file sets, each with its line end."""
    return "".join(record + "\n" for record in atom.description)


class ModelInput:
    """One model to collect: its name, its file set (a FileSet: the four
    paths as depconv opens them), where its exit status and diagnostics are
    (None: convert it to find out), and what keeps it out before it is read
    (problem, None for nothing)."""

    def __init__(self, name, file_set, status_path=None, diagnostics_path=None, problem=None):
        self.name = name
        self.problem = problem
        self.file_set = file_set
        self.status_path = status_path
        self.diagnostics_path = diagnostics_path

    def path(self, which):
        return self.file_set[which]


def working_directory_inputs(directories):
    """The models of working directories, one per file set of each
    directory's control file, and the atom description most of them share.
    A directory whose control file cannot be read, or describes another
    atom, gives a model that is kept out and says why."""
    import hashlib
    models, descriptions, counts, keys = [], {}, collections.Counter(), []
    for directory in directories:
        base = os.path.basename(os.path.normpath(directory))
        status = os.path.join(directory, EXIT_STATUS_FILE)
        has_status = os.path.exists(status)
        status_paths = (status, os.path.join(directory, DIAGNOSTICS_FILE)) if has_status else (None, None)
        try:
            control = read_atom(os.path.join(directory, CONTROL_FILE))
            if control.stop is not None:
                raise control.stop
        except FileFormatError as error:
            models.append(ModelInput(base, None, *status_paths, problem=str(error)))
            keys.append(None)
            continue
        key = hashlib.sha256(description_text(control).encode("latin-1")).digest()
        if key not in descriptions:
            descriptions[key] = control
        for file_set in control.file_sets:
            name = base
            if len(control.file_sets) > 1:
                name = "%s/%s" % (base, os.path.splitext(os.path.basename(file_set.departure))[0])
            models.append(ModelInput(name, file_set, *status_paths))
            keys.append(key)
            counts[key] += 1
    if not counts:
        return None, models
    common = counts.most_common(1)[0][0]
    atom = descriptions[common]
    for model, key in zip(models, keys):
        if key is not None and key != common:
            model.problem = ("its control file's atom description differs from the one of the grid's other %d "
                             "models" % counts[common])
    return atom, models


def file_inputs(directory, atom_path):
    """The models of a directory of dep_<model>.dat and model_<model>.dat files."""
    atom = read_atom(atom_path)
    models = []
    for entry in sorted(os.listdir(directory)):
        if entry.startswith("dep_") and entry.endswith(".dat"):
            name = entry[len("dep_"):-len(".dat")]
            names = [entry, "model_%s.dat" % name, "pop_%s.dat" % name, "ion_%s.dat" % name]
            models.append(ModelInput(name, FileSet(*(os.path.join(directory, file_name) for file_name in names))))
    return atom, models


def read_parameter_table(path):
    """{model name: {parameter: value}} from a TSV whose first row names the
    columns: 'model', then one column per parameter (Teff, log g, [Fe/H],
    vmic, or any other name)."""
    records = read_records(path)
    rows = [record.split("\t") for record in records if record.strip() and not record.startswith("#")]
    if not rows:
        raise FileFormatError(path, 1, "a heading row of column names")
    heading = [column.strip() for column in rows[0]]
    if "model" not in [column.lower() for column in heading]:
        raise FileFormatError(path, 1, "a column named 'model'", records[0])
    model_column = [column.lower() for column in heading].index("model")
    names = [parameter_name(column) for column in heading]
    table = {}
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(heading):
            raise FileFormatError(path, number, "%d tab-separated columns" % len(heading), "\t".join(row))
        values = {}
        for column, (name, text) in enumerate(zip(names, row)):
            if column == model_column:
                continue
            try:
                values[name] = float(text)
            except ValueError:
                raise FileFormatError(path, number, "a number in column %r" % heading[column], text) from None
        table[row[model_column].strip()] = values
    return table, [name for column, name in enumerate(names) if column != model_column]


def convert_in_scratch(model, atom, depconv):
    """Runs depconv on the model's departure and model files in a scratch
    directory: (exit status, diagnostics)."""
    scratch = tempfile.mkdtemp(prefix="depconv-grid-")
    try:
        for which, name in ((0, "dep.dat"), (1, "model.dat")):
            source = os.path.abspath(model.path(which))
            if os.path.exists(source):
                os.symlink(source, os.path.join(scratch, name))
        with open(os.path.join(scratch, CONTROL_FILE), "w", encoding="latin-1", newline="\n") as stream:
            stream.write(description_text(atom) + "dep.dat\nmodel.dat\npop.dat\nion.dat\nnone\n")
        try:
            result = subprocess.run([program_path(depconv)], cwd=scratch, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    timeout=600)
        except OSError as error:
            raise GridError("cannot run depconv (%s): %s; name it with --depconv" % (depconv, error)) from None
        return result.returncode, result.stderr.decode("latin-1")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def conversion_status(model, atom, depconv):
    if model.status_path is None:
        return convert_in_scratch(model, atom, depconv)
    try:
        with open(model.status_path, encoding="latin-1") as stream:
            status = int(stream.read().strip())
    except (OSError, ValueError) as error:
        return NOT_CONVERTED, "%s: no exit status (%s)" % (model.status_path, error)
    try:
        with open(model.diagnostics_path, encoding="latin-1") as stream:
            diagnostics = stream.read()
    except OSError:
        diagnostics = ""
    return status, diagnostics


def level_table(atom, population_path, labels):
    """Per departure-file level: ion, stage, energy and control-file index.
    The energies and the matching come from a population file depconv wrote
    for this atom (its LEVEL records, each matched to the first departure-file
    level of its label, as depconv matches them); NaN and 0 without one."""
    groups = grid_format.level_groups(atom.ions)
    last_stage = atom.stages[-1] + 1 if atom.stages else 1
    stages = [atom.stages[ion - 1] if ion <= len(atom.stages) else last_stage for ion in groups]
    energies = numpy.full(len(labels), numpy.nan)
    control = numpy.zeros(len(labels), dtype=numpy.int32)
    try:
        population = read_population(population_path) if population_path else None
    except (FileFormatError, OSError):
        population = None
    if population is not None:
        for level in population.levels:
            if level.label in labels:
                row = labels.index(level.label)
                if control[row] == 0:
                    control[row] = level.index
                    energies[row] = level.energy
    return numpy.array(groups, dtype=numpy.int32), numpy.array(stages, dtype=numpy.int32), energies, control


class Writer:
    """The grid file, open for writing or for appending models."""

    def __init__(self, path, atom, parameter_names, labels, compress=False, append=False):
        netCDF4 = grid_format.netcdf4()
        self.path = path
        self.labels = labels
        if append:
            self.file = netCDF4.Dataset(path, "a")
            self.file.set_auto_mask(False)
            if self.file.atom_description != description_text(atom):
                self.file.close()
                raise GridError("%s: the grid's atom description differs from the models'" % path)
            existing = self.file.parameters.split()
            if existing != parameter_names:
                self.file.close()
                raise GridError("%s: the grid's parameters are %s, the new models' %s"
                                % (path, " ".join(existing), " ".join(parameter_names)))
            if [str(label) for label in self.file.variables["level_label"][:]] != labels:
                self.file.close()
                raise GridError("%s: the grid's level names differ from the models'" % path)
            self.names = set(str(name) for name in self.file.variables["model_name"][:])
            return
        self.file = netCDF4.Dataset(path, "w", format="NETCDF4")
        self.file.set_auto_mask(False)
        self.names = set()
        f = self.file
        f.format_name = grid_format.FORMAT_NAME
        f.format_version = numpy.int32(grid_format.FORMAT_VERSION)
        f.title = "departure coefficients of a grid of model atmospheres, element %s" % atom.atom.strip()
        f.element = atom.atom.strip()
        f.atom_description = description_text(atom)
        f.parameters = " ".join(parameter_names)
        f.ion_level_counts = numpy.array(atom.ions or [0], dtype=numpy.int32)
        f.createDimension(MODEL, None)
        f.createDimension(LEVEL, len(labels))
        f.createDimension(DEPTH, None)
        f.createDimension(FAILED, None)
        for name in parameter_names:
            variable = f.createVariable(name, "f8", (MODEL,))
            variable.long_name = parameter_title(name)
            if name in PARAMETER_UNITS:
                variable.units = PARAMETER_UNITS[name]
        self._string("model_name", MODEL, "model name (its working directory, or the <model> of dep_<model>.dat)")
        variable = f.createVariable("depth_count", "i4", (MODEL,))
        variable.long_name = "depth points of the model (ND); the depth dimension beyond it holds the fill value"
        variable = f.createVariable("exit_status", "i4", (MODEL,))
        variable.long_name = "exit status of depconv's conversion of the model"
        self._string("diagnostics", MODEL, "depconv's standard error for the model")
        variable = f.createVariable(COLUMN_MASS, "f4", (MODEL, DEPTH), fill_value=numpy.float32(numpy.nan),
                                    chunksizes=(1, DEPTH_CAPACITY))
        variable.units = "g cm-2"
        variable.long_name = "column mass of each depth point, as depconv reads it from the model file"
        variable = f.createVariable(LOG_COLUMN_MASS, "f4", (MODEL, DEPTH), fill_value=numpy.float32(numpy.nan),
                                    chunksizes=(1, DEPTH_CAPACITY))
        variable.units = "log10(g cm-2)"
        variable.long_name = "decimal logarithm of the column mass in single precision: the depth scale of the " \
                             "population file and the ion table"
        for name, (units, description) in PER_MODEL_ARRAYS.items():
            variable = f.createVariable(name, "f4", (MODEL, LEVEL, DEPTH), fill_value=numpy.float32(numpy.nan),
                                        chunksizes=(1, len(labels), DEPTH_CAPACITY), zlib=compress,
                                        shuffle=compress, complevel=1 if compress else 4)
            variable.units = units
            variable.long_name = description
            # Read by xarray (and CF readers) as the array's coordinates.
            variable.coordinates = " ".join(parameter_names + ["model_name", "level_label", LOG_COLUMN_MASS])
        self._string("level_label", LEVEL, "level name of the departure file (6 characters, blanks kept)")
        for name, kind, description in (
                ("level_ion", "i4", "ion of the level in departure-file order (1 = first ion of the atom "
                                    "description; the last level is the ground level of the next ion)"),
                ("level_stage", "i4", "ionisation stage of the level's ion"),
                ("level_energy", "f8", "excitation energy as the population file gives it (NaN: level not carried)"),
                ("level_control_index", "i4", "index of the control-file level matched to it (0: none)")):
            variable = f.createVariable(name, kind, (LEVEL,))
            variable.long_name = description
        f.variables["level_energy"].units = "eV"
        self._string("failed_model", FAILED, "model kept out of the grid")
        variable = f.createVariable("failed_exit_status", "i4", (FAILED,))
        variable.long_name = "exit status of depconv's conversion of the failed model (-1: not converted)"
        self._string("failed_reason", FAILED, "why the model was kept out: depconv's diagnostics, or what could "
                                             "not be read")

    def _string(self, name, dimension, description):
        variable = self.file.createVariable(name, str, (dimension,))
        variable.long_name = description

    def set_levels(self, labels, ions, stages, energies, control):
        f = self.file
        f.variables["level_label"][:] = numpy.array(labels, dtype=object)
        f.variables["level_ion"][:] = ions
        f.variables["level_stage"][:] = stages
        f.variables["level_energy"][:] = energies
        f.variables["level_control_index"][:] = control

    def add(self, name, parameters, status, diagnostics, coefficients, populations, column_mass, log_column_mass):
        f = self.file
        row = len(f.dimensions[MODEL])
        depths = coefficients.shape[1]
        for key, value in parameters.items():
            f.variables[key][row] = value
        f.variables["model_name"][row] = name
        f.variables["depth_count"][row] = depths
        f.variables["exit_status"][row] = status
        f.variables["diagnostics"][row] = diagnostics
        f.variables[COLUMN_MASS][row, :depths] = column_mass
        f.variables[LOG_COLUMN_MASS][row, :depths] = log_column_mass
        f.variables[COEFFICIENTS][row, :, :depths] = coefficients
        f.variables[NLTE][row, :, :depths] = populations
        with numpy.errstate(divide="ignore", invalid="ignore", over="ignore"):
            f.variables[LTE][row, :, :depths] = populations / coefficients  # float32 / float32, as depconv
        self.names.add(name)

    def add_failed(self, name, status, reason):
        f = self.file
        row = len(f.dimensions[FAILED])
        f.variables["failed_model"][row] = name
        f.variables["failed_exit_status"][row] = status
        f.variables["failed_reason"][row] = reason

    def close(self):
        self.file.close()


def existing_labels(path):
    with grid_format.Grid(path) as grid:
        return grid.labels


def first_line(reason):
    """The line of depconv's diagnostics that names the failure (its 'severe' line), else the first."""
    lines = [line for line in reason.strip().splitlines() if line.strip()]
    severe = [line for line in lines if "severe (" in line]
    return (severe or lines or [""])[0]


Collected = collections.namedtuple("Collected", "model status diagnostics reason departure model_file parameters")


def collect(model, atom, depconv, parameter_table):
    """One model's conversion status and, when it converted, its departure
    and model files as depconv reads them and its parameters (Collected;
    reason says why it is kept out, None when it is not)."""
    if model.problem is not None:
        status, diagnostics = NOT_CONVERTED, ""
        if model.status_path is not None:
            status, diagnostics = conversion_status(model, atom, depconv)
        reason = model.problem + ("; depconv said: " + first_line(diagnostics) if first_line(diagnostics) else "")
        return Collected(model, status, diagnostics, reason, None, None, None)
    status, diagnostics = conversion_status(model, atom, depconv)
    if status != 0:
        reason = diagnostics.strip() or "depconv stopped with exit status %d" % status
        return Collected(model, status, diagnostics, reason, None, None, None)
    try:
        departure = read_departure(model.path(0), atom.nlev)
        if departure.depths > DEPTH_CAPACITY:
            raise GridError("%d depth points; depconv holds at most %d" % (departure.depths, DEPTH_CAPACITY))
        model_file = read_model(model.path(1), departure.depths)
        if parameter_table is None:
            if model_file.teff is None or model_file.log_g is None:
                raise GridError("%s: its first record does not say 'Teff = ...' and 'log g = ...'; "
                                "name the parameters in a TSV (--parameters)" % model.path(1))
            parameters = {"teff": model_file.teff, "logg": model_file.log_g}
        else:
            if model.name not in parameter_table:
                raise GridError("no row for it in the parameter table")
            parameters = parameter_table[model.name]
    except (FileFormatError, GridError, OSError) as error:
        return Collected(model, status, diagnostics, str(error), None, None, None)
    return Collected(model, status, diagnostics, None, departure, model_file, parameters)


def _collect_job(job):
    return collect(*job)


def collected(jobs_list, workers):
    """The Collected of every job, in order: in this process, or read by
    worker processes with at most two models a worker waiting to be written,
    so that memory stays bounded whatever the grid's size."""
    if workers <= 1:
        for job in jobs_list:
            yield collect(*job)
        return
    import multiprocessing
    import threading
    window = threading.Semaphore(2 * workers)

    def fed():
        for job in jobs_list:
            window.acquire()
            yield job

    # The workers are forked here, before the grid file is opened: no child
    # holds the file's handles.
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        for result in pool.imap(_collect_job, fed()):
            window.release()
            yield result


def build(path, models, atom, parameter_table=None, parameter_names=None, depconv="depconv", compress=False,
          append=False, progress=None, workers=1):
    """Writes the grid file at path from the models (ModelInput) of one atom
    description (atom: a Control); returns (models written, list of FailedModel).

    parameter_table: {model: {parameter: value}} (a TSV's), or None for Teff
    and log g from the first record of each model file. workers: processes
    that read the models (the file is written by this one)."""
    if parameter_table is None:
        parameter_names = ["teff", "logg"]
    results = collected([(model, atom, depconv, parameter_table) for model in models], workers)
    writer = None
    written, failed, pending_failed = 0, [], []
    scratch_path = None
    if not append:
        # Written under a temporary name and renamed at the end: an interrupted
        # build leaves no file that looks whole.
        scratch_path = path + ".partial"
    try:
        for number, result in enumerate(results, start=1):
            if number == 1 and append:
                writer = Writer(path, atom, parameter_names, existing_labels(path), compress, append)
            model, status, reason = result.model, result.status, result.reason
            if progress:
                progress(number, len(models), model.name)
            if reason is None and writer is not None and model.name in writer.names:
                reason = "a model of this name is in the grid already"
            if reason is None:
                names = result.departure.names
                if writer is None:
                    writer = Writer(scratch_path, atom, parameter_names, names, compress)
                    writer.set_levels(names, *level_table(atom, model.path(2), names))
                elif writer.labels != names:
                    reason = "its departure file's level names differ from the grid's"
            if reason is not None:
                failed.append(grid_format.FailedModel(model.name, status, reason))
                if writer is None:
                    pending_failed.append(failed[-1])
                else:
                    writer.add_failed(model.name, status, reason)
                continue
            for entry in pending_failed:
                writer.add_failed(*entry)
            pending_failed = []
            writer.add(model.name, result.parameters, status, result.diagnostics, result.departure.coefficients,
                       result.departure.populations, result.model_file.column_mass,
                       result.model_file.log_column_mass)
            written += 1
        if writer is None:
            raise GridError("no model of the %d could be collected: %s" % (len(models), "; ".join(
                "%s: %s" % (entry.name, first_line(entry.reason)) for entry in failed[:5])))
        writer.close()
        writer = None
        if scratch_path:
            os.replace(scratch_path, path)
    finally:
        results.close()
        if writer is not None:
            writer.close()
        if scratch_path and os.path.exists(scratch_path):
            os.remove(scratch_path)
    return written, failed


def main_build(arguments):
    """depconv-grid build: the command line's part (see depconv.grid_cli)."""
    if arguments.atom is not None:
        if len(arguments.inputs) != 1 or not os.path.isdir(arguments.inputs[0]):
            raise GridError("--atom goes with one directory of dep_<model>.dat and model_<model>.dat files")
        atom, models = file_inputs(arguments.inputs[0], arguments.atom)
    else:
        directories = []
        if arguments.directories:
            with open(arguments.directories, encoding="latin-1") as stream:
                directories += [line.rstrip("\n") for line in stream if line.strip()]
        elif not arguments.inputs:
            raise GridError("name the working directories (DIR ... or --directories FILE)")
        for entry in arguments.inputs:
            if os.path.isfile(os.path.join(entry, CONTROL_FILE)):
                directories.append(entry)
            elif os.path.isdir(entry):
                directories += sorted(os.path.join(entry, name) for name in os.listdir(entry)
                                      if os.path.isfile(os.path.join(entry, name, CONTROL_FILE)))
            else:
                raise GridError("%s: not a directory" % entry)
        if not directories:
            raise GridError("no working directory (a directory holding %s) in %s"
                            % (CONTROL_FILE, " ".join(arguments.inputs)))
        atom, models = working_directory_inputs(directories)
        if atom is None:
            raise GridError("no control file of %d working directories could be read: %s"
                            % (len(models), "; ".join(model.problem for model in models[:3])))
    if not models:
        raise GridError("no model found in %s" % " ".join(arguments.inputs))
    table = names = None
    if arguments.parameters:
        table, names = read_parameter_table(arguments.parameters)
    progress = None
    if arguments.verbose:
        def progress(number, total, name):
            print("%d/%d %s" % (number, total, name), file=sys.stderr)
    written, failed = build(arguments.output, models, atom, table, names, depconv=arguments.depconv,
                            compress=arguments.compress, append=arguments.append, progress=progress,
                            workers=arguments.jobs)
    print("%s: %d models%s" % (arguments.output, written, ", %d kept out:" % len(failed) if failed else ""))
    for entry in failed:
        print("  %s\texit status %d\t%s" % (entry.name, entry.exit_status, first_line(entry.reason)))
    return 0
