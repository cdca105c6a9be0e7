"""The departure coefficients of any star from a grid file (depconv-grid interpolate).

1. Weights in the stellar parameters: on a regular grid (every combination
   of the parameters' values present once) multilinear over the cell that
   holds the point; on an irregular one linear over the simplex of the
   Delaunay triangulation that holds it (the parameters scaled by their
   ranges). A point that is a grid node takes that node alone, with the
   weight 1. A point outside the grid is refused, naming the nearest models,
   unless the nearest model is asked for.
2. Each weighted model onto the target model's depth scale: monotone cubic
   (PCHIP) in the logarithm of the column mass, of log10 b and of log10 of
   the LTE population; depths outside a model's range are refused unless
   they are to take the end values. A model on exactly the target's column
   masses is taken as it is.
3. log10 b and log10 of the LTE population summed with the weights; b and
   the NLTE population (b times the LTE population) written to a departure
   file that depconv converts, so that the population file's b and the ion
   table's sums both follow from the same two interpolated quantities.

At a grid node onto its own depth scale no arithmetic touches the node's
values: the departure file written holds them in nine significant digits,
which depconv reads back into the same single-precision values, and the
population file and ion table are those of the node's own conversion.
"""

import collections
import os
import shutil
import subprocess

import numpy

from .grid import GridError, describe_point, log10, parameter_name, parameter_title, program_path
from .model import read_model

DEPTH_CAPACITY = 120
NEAREST_SHOWN = 3

Interpolation = collections.namedtuple(
    "Interpolation", "rows weights coefficients populations log_column_mass exact notes")
Interpolation.__doc__ = """The departure coefficients at a point on a target depth scale:
rows and weights of the models used, coefficients and populations (float32,
levels x target depths), the target's log column mass (float64), exact (True
when a node's values were taken unchanged), notes (what was done, lines)."""


def pchip_slopes(x, y):
    """The derivatives of the monotone piecewise cubic through (x, y) at the
    knots, y of shape (..., n) along its last axis: the weighted harmonic
    mean of the neighbouring secants where they have one sign (0 where they
    differ or one is 0), and at the ends the three-point formula limited so
    that the curve stays monotone (Fritsch and Carlson; as scipy's
    PchipInterpolator)."""
    h = numpy.diff(x)
    secant = numpy.diff(y, axis=-1) / h
    slopes = numpy.zeros_like(y)
    if len(x) == 2:
        slopes[..., 0] = slopes[..., 1] = secant[..., 0]
        return slopes
    w1 = 2.0 * h[1:] + h[:-1]
    w2 = h[1:] + 2.0 * h[:-1]
    left, right = secant[..., :-1], secant[..., 1:]
    flat = (numpy.sign(left) != numpy.sign(right)) | (left == 0.0) | (right == 0.0)
    with numpy.errstate(divide="ignore", invalid="ignore"):
        mean = (w1 / left + w2 / right) / (w1 + w2)
        slopes[..., 1:-1] = numpy.where(flat, 0.0, 1.0 / mean)
    slopes[..., 0] = _end_slope(h[0], h[1], secant[..., 0], secant[..., 1])
    slopes[..., -1] = _end_slope(h[-1], h[-2], secant[..., -1], secant[..., -2])
    return slopes


def _end_slope(h0, h1, m0, m1):
    slope = ((2.0 * h0 + h1) * m0 - h0 * m1) / (h0 + h1)
    slope = numpy.where(numpy.sign(slope) != numpy.sign(m0), 0.0, slope)
    return numpy.where((numpy.sign(m0) != numpy.sign(m1)) & (numpy.abs(slope) > 3.0 * numpy.abs(m0)),
                       3.0 * m0, slope)


def pchip(x, y, targets):
    """The monotone cubic through (x, y) (x increasing, y (..., n)) at the targets (within x's range)."""
    slopes = pchip_slopes(x, y)
    interval = numpy.clip(numpy.searchsorted(x, targets, side="right") - 1, 0, len(x) - 2)
    h = x[interval + 1] - x[interval]
    t = (targets - x[interval]) / h
    t2, t3 = t * t, t * t * t
    return ((2.0 * t3 - 3.0 * t2 + 1.0) * y[..., interval] + (t3 - 2.0 * t2 + t) * h * slopes[..., interval]
            + (3.0 * t2 - 2.0 * t3) * y[..., interval + 1] + (t3 - t2) * h * slopes[..., interval + 1])


# Weights in the parameters -----------------------------------------------


def parameter_axes(grid, query):
    """(axes that vary over the grid, the query's values on them), after the
    query's names are checked against the grid's; a parameter that is the
    same for every model may be left out of the query (or given that value)."""
    names = grid.parameter_names
    given = {parameter_name(key): float(value) for key, value in query.items()}
    unknown = sorted(set(given) - set(names))
    if unknown:
        raise GridError("the grid has no parameter %s (it has: %s)"
                        % (", ".join(parameter_title(name) for name in unknown),
                           ", ".join(parameter_title(name) for name in names)))
    axes, values, constant_mismatch = [], [], []
    for name in names:
        column = grid.parameters[name]
        if numpy.all(column == column[0]):
            if name in given and given[name] != column[0]:
                constant_mismatch.append(name)
            continue
        if name not in given:
            raise GridError("give %s: it varies over the grid (%s .. %s)" % (
                parameter_title(name), "%g" % column.min(), "%g" % column.max()))
        axes.append(name)
        values.append(given[name])
    return axes, numpy.array(values, dtype=numpy.float64), constant_mismatch, given


def is_regular(points):
    """True when the points are every combination of their axes' values, each once."""
    if points.shape[1] == 0:
        return points.shape[0] == 1
    distinct = [numpy.unique(points[:, axis]) for axis in range(points.shape[1])]
    combinations = 1
    for values in distinct:
        combinations *= len(values)
    return combinations == points.shape[0] and len({tuple(row) for row in points}) == points.shape[0]


def multilinear_weights(points, query):
    """{row: weight} of the cell's corners on a regular grid, or None outside it."""
    weights = {(): 1.0}
    for axis in range(points.shape[1]):
        values = numpy.unique(points[:, axis])
        x = query[axis]
        if not values[0] <= x <= values[-1]:
            return None
        upper = min(int(numpy.searchsorted(values, x, side="right")), len(values) - 1)
        lower = upper - 1
        fraction = (x - values[lower]) / (values[upper] - values[lower])
        new = {}
        for corner, weight in weights.items():
            for value, part in ((values[lower], 1.0 - fraction), (values[upper], fraction)):
                if part != 0.0:
                    new[corner + (value,)] = weight * part
        weights = new
    row_of = {tuple(row): index for index, row in enumerate(points)}
    return {row_of[corner]: weight for corner, weight in weights.items()}


def simplex_weights(points, query):
    """{row: weight} of the vertices of the Delaunay simplex that holds the query, or None outside the hull."""
    if points.shape[1] == 1:
        return multilinear_weights(points, query)
    try:
        from scipy.spatial import Delaunay
    except ImportError:
        raise ImportError("an irregular grid needs scipy: apt-get install python3-scipy") from None
    try:
        triangulation = Delaunay(points)
    except Exception as error:  # scipy's QhullError, whose module moved between versions
        raise GridError("the grid's parameter points span no %d-dimensional volume (%s)"
                        % (points.shape[1], str(error).splitlines()[0])) from None
    simplex = int(triangulation.find_simplex(query[None, :])[0])
    if simplex < 0:
        return None
    transform = triangulation.transform[simplex]
    dimension = points.shape[1]
    barycentric = transform[:dimension].dot(query - transform[dimension])
    weights = list(barycentric) + [1.0 - barycentric.sum()]
    return {int(vertex): float(weight) for vertex, weight in zip(triangulation.simplices[simplex], weights)
            if weight != 0.0}


def weights_at(grid, query, extrapolate=None):
    """([rows], [weights], notes) of the models that give the point query (a dict of parameters)."""
    axes, x, mismatch, given = parameter_axes(grid, query)
    matrix = numpy.stack([grid.parameters[name] for name in axes], axis=1) if axes else \
        numpy.zeros((len(grid.models), 0))
    if not mismatch:
        exact = numpy.flatnonzero(numpy.all(matrix == x, axis=1))
        if len(exact) > 1:
            raise GridError("models %s have the same parameters" % ", ".join(grid.models[row] for row in exact))
        if len(exact) == 1:
            return [int(exact[0])], [1.0], ["the grid node %s" % grid.models[exact[0]]]
    low, high = matrix.min(axis=0), matrix.max(axis=0)
    scaled = (matrix - low) / (high - low)
    point = (x - low) / (high - low)
    weights = None
    kind = "multilinear" if is_regular(matrix) else "linear over the Delaunay simplex"
    if not mismatch and len(axes) > 0:
        weights = multilinear_weights(matrix, x) if is_regular(matrix) else simplex_weights(scaled, point)
    if weights is None:
        distance = numpy.sqrt(((scaled - point) ** 2).sum(axis=1)) if axes else numpy.zeros(len(grid.models))
        order = numpy.argsort(distance, kind="stable")
        where = describe_point([parameter_name(key) for key in given], list(given.values()))
        if extrapolate == "nearest":
            row = int(order[0])
            return [row], [1.0], ["outside the grid: the nearest model %s (%s)" % (
                grid.models[row], describe_point(grid.parameter_names, grid.point(row)))]
        ranges = ", ".join("%s %g .. %g" % (parameter_title(name), grid.parameters[name].min(),
                                              grid.parameters[name].max()) for name in grid.parameter_names)
        nearest = "; ".join("%s (%s)" % (grid.models[row], describe_point(grid.parameter_names, grid.point(row)))
                            for row in order[:NEAREST_SHOWN])
        raise GridError("%s lies outside the grid (%s%s); the nearest models: %s. "
                        "Give --extrapolate nearest to take the nearest model"
                        % (where, ranges, "" if is_regular(matrix) else ", an irregular grid's hull", nearest))
    rows = sorted(weights)
    return rows, [weights[row] for row in rows], ["%s in %s" % (kind, ", ".join(parameter_title(n) for n in axes))]


# Onto the target's depths ------------------------------------------------


def onto_depths(grid, row, target_mass, target_log, clamp_depth):
    """(log10 b, log10 LTE population) of model row on the target's depths
    (float64 levels x depths), the number of target depths outside its
    range, and whether it is on the target's column masses already."""
    own = grid.column_mass(row)
    same_scale = own.shape == target_mass.shape and numpy.array_equal(own.view(numpy.uint32),
                                                                       target_mass.view(numpy.uint32))
    mass = own.astype(numpy.float64)
    try:
        scale = log10(mass)
        log_b = log10(grid.coefficients(row))
        log_lte = log10(grid.lte_populations(row))
    except GridError as error:
        raise GridError("model %s: %s; its values cannot be interpolated" % (grid.models[row], error)) from None
    if same_scale:
        return log_b, log_lte, 0, True
    if len(scale) < 2:
        raise GridError("model %s has %d depth point; at least 2 are needed" % (grid.models[row], len(scale)))
    if numpy.all(numpy.diff(scale) < 0):
        scale, log_b, log_lte = scale[::-1], log_b[:, ::-1], log_lte[:, ::-1]
    elif not numpy.all(numpy.diff(scale) > 0):
        raise GridError("model %s: its column masses do not rise (or fall) strictly with depth" % grid.models[row])
    outside = numpy.flatnonzero((target_log < scale[0]) | (target_log > scale[-1]))
    targets = target_log
    if len(outside):
        if not clamp_depth:
            raise GridError("the target model's depth points %s (log column mass %.5f .. %.5f) lie outside the "
                            "depth range of model %s (%.5f .. %.5f); give --clamp-depth to take its end values there"
                            % (_ranges(outside + 1), target_log[outside].min(), target_log[outside].max(),
                               grid.models[row], scale[0], scale[-1]))
        targets = numpy.clip(target_log, scale[0], scale[-1])
    return pchip(scale, log_b, targets), pchip(scale, log_lte, targets), len(outside), False


def _ranges(numbers):
    numbers = list(numbers)
    parts, start = [], 0
    for i in range(1, len(numbers) + 1):
        if i == len(numbers) or numbers[i] != numbers[i - 1] + 1:
            parts.append(str(numbers[start]) if i - 1 == start else "%d-%d" % (numbers[start], numbers[i - 1]))
            start = i
    return ", ".join(parts)


def interpolate(grid, query, target_mass, extrapolate=None, clamp_depth=False):
    """Interpolation of the grid at the parameters query (dict) onto the
    column masses target_mass (float32, as read from the target model file)."""
    target_mass = numpy.asarray(target_mass, dtype=numpy.float32)
    rows, weights, notes = weights_at(grid, query, extrapolate)
    if len(rows) == 1 and weights[0] == 1.0:
        row = rows[0]
        own = grid.column_mass(row)
        if own.shape == target_mass.shape and numpy.array_equal(own.view(numpy.uint32),
                                                                 target_mass.view(numpy.uint32)):
            # A node on its own depth scale: its values as they are.
            notes.append("on the model's own depth scale: its values unchanged")
            return Interpolation(rows, weights, grid.coefficients(row), grid.populations(row),
                                 numpy.log10(target_mass.astype(numpy.float64)), True, notes)
    try:
        target_log = log10(target_mass)
    except GridError as error:
        raise GridError("the target model: %s" % error) from None
    log_b = numpy.zeros((len(grid.labels), len(target_mass)))
    log_lte = numpy.zeros_like(log_b)
    clamped, mapped = 0, 0
    for row, weight in zip(rows, weights):
        b, lte, outside, same_scale = onto_depths(grid, row, target_mass, target_log, clamp_depth)
        log_b += weight * b
        log_lte += weight * lte
        clamped = max(clamped, outside)
        mapped += not same_scale
    if mapped:
        notes.append("%d of the %d models onto the target's %d depth points by PCHIP in log column mass"
                     % (mapped, len(rows), len(target_mass)))
    else:
        notes.append("every model on the target's depth scale already")
    if clamped:
        notes.append("%d depth points outside a model's range took its end values" % clamped)
    with numpy.errstate(over="ignore"):
        coefficients = (10.0 ** log_b).astype(numpy.float32)
        populations = (10.0 ** (log_b + log_lte)).astype(numpy.float32)
    return Interpolation(rows, weights, coefficients, populations, target_log, False, notes)


# The working directory ---------------------------------------------------


def model_depth_count(path):
    """The number of depth records of a model file: the most that its
    records give when read as depconv reads them (four header records, then
    records of one integer and five reals)."""
    with open(path, "rb") as stream:
        lines = stream.read().split(b"\n")
    while lines and not lines[-1].strip():
        lines.pop()
    # One depth record a line, the usual layout, is read at the first try;
    # else the largest count that reads is searched for.
    low, high = 0, max(len(lines) - 4, 0)
    try:
        read_model(path, high)
        return high
    except ValueError:
        high -= 1
    while low < high:
        middle = (low + high + 1) // 2
        try:
            read_model(path, middle)
            low = middle
        except ValueError:
            high = middle - 1
    return low


def departure_records(labels, coefficients, populations):
    """The departure file of these values: ND, then per level its name
    record and one record per depth of an index, the population and the
    coefficient, each in nine significant digits: enough for every
    single-precision value to be read back as itself."""
    depths = coefficients.shape[1]
    lines = ["%d" % depths]
    for label, row_b, row_n in zip(labels, coefficients.astype(numpy.float64).tolist(),
                                   populations.astype(numpy.float64).tolist()):
        lines.append(" " + label)
        lines += ["%d %.8e %.8e" % (k, n, b) for k, n, b in zip(range(1, depths + 1), row_n, row_b)]
    return "\n".join(lines) + "\n"


def write_working_directory(directory, name, atom_description, labels, result, model_path, rows_text):
    """DIRECTORY/depsiu3ions.inp, dep_NAME.dat and model_NAME.dat (a copy of the target), and weights.tsv."""
    os.makedirs(directory, exist_ok=True)
    names = ["dep_%s.dat" % name, "model_%s.dat" % name, "pop_%s.dat" % name, "ion_%s.dat" % name]
    for file_name in names:
        if len(file_name) > 100 or file_name != file_name.strip():
            raise GridError("the name %r makes file names depconv cannot take (at most 100 characters)" % name)
    with open(os.path.join(directory, names[0]), "w", encoding="latin-1", newline="\n") as stream:
        stream.write(departure_records(labels, result.coefficients, result.populations))
    copy = os.path.join(directory, names[1])
    if not (os.path.exists(copy) and os.path.samefile(copy, model_path)):
        shutil.copyfile(model_path, copy)
    for stale in names[2:]:
        if os.path.exists(os.path.join(directory, stale)):
            os.remove(os.path.join(directory, stale))
    with open(os.path.join(directory, "depsiu3ions.inp"), "w", encoding="latin-1", newline="\n") as stream:
        stream.write(atom_description + "".join(file_name + "\n" for file_name in names) + "none\n")
    with open(os.path.join(directory, "weights.tsv"), "w", encoding="utf-8", newline="\n") as stream:
        stream.write(rows_text)
    return names


def run_depconv(directory, depconv):
    """depconv in directory; its console, diagnostics and exit status kept
    there as the grid workflow keeps them. Returns (exit status, diagnostics)."""
    with open(os.path.join(directory, "console.txt"), "wb") as console, \
            open(os.path.join(directory, "diagnostics.txt"), "wb") as diagnostics:
        try:
            # Without a timeout: the wait blocks instead of polling.
            status = subprocess.run([program_path(depconv)], cwd=directory, stdout=console,
                                    stderr=diagnostics).returncode
        except OSError as error:
            raise GridError("cannot run depconv (%s): %s; name it with --depconv" % (depconv, error)) from None
    with open(os.path.join(directory, "exit-status"), "w") as stream:
        stream.write("%d\n" % status)
    with open(os.path.join(directory, "diagnostics.txt"), "rb") as stream:
        return status, stream.read().decode("latin-1")


def main_interpolate(arguments, query):
    """depconv-grid interpolate: the command line's part (see depconv.grid_cli)."""
    from . import grid as grid_module
    depths = arguments.depths if arguments.depths is not None else model_depth_count(arguments.model)
    if not 1 <= depths <= DEPTH_CAPACITY:
        raise GridError("%s: %d depth points; depconv takes 1 to %d (name the count with --depths)"
                        % (arguments.model, depths, DEPTH_CAPACITY))
    target = read_model(arguments.model, depths)
    with grid_module.open(arguments.grid) as grid:
        result = interpolate(grid, query, target.column_mass, arguments.extrapolate, arguments.clamp_depth)
        rows_text = "model\tweight\t%s\n" % "\t".join(grid.parameter_names) + "".join(
            "%s\t%.17g\t%s\n" % (grid.models[row], weight, "\t".join("%.17g" % v for v in grid.point(row)))
            for row, weight in zip(result.rows, result.weights))
        name = arguments.name or default_name(arguments.model)
        names = write_working_directory(arguments.output, name, grid.atom_description, grid.labels, result,
                                        arguments.model, rows_text)
    for note in result.notes:
        print("%s" % note)
    for row_text in rows_text.splitlines()[1:]:
        model, weight = row_text.split("\t")[:2]
        print("  %s\t%.6f" % (model, float(weight)))
    if arguments.no_run:
        print("wrote %s" % os.path.join(arguments.output, names[0]))
        return 0
    status, diagnostics = run_depconv(arguments.output, arguments.depconv)
    if status != 0:
        raise GridError("depconv stopped with exit status %d in %s: %s" % (status, arguments.output,
                                                                           diagnostics.strip()))
    for file_name in names[2:]:
        print("wrote %s" % os.path.join(arguments.output, file_name))
    return 0


def default_name(model_path):
    stem = os.path.splitext(os.path.basename(model_path))[0]
    return stem[len("model_"):] if stem.startswith("model_") and len(stem) > len("model_") else stem
