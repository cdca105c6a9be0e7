"""depconv-grid and depconv.grid on grids of generated silicon models
(examples/make_silicon.py's physics over Teff and log g), converted by the
built depconv in working directories laid out as the grid workflow leaves
them: the file read back equals what depconv read and wrote, every node comes
back byte for byte, the leave-one-out error stays within its measured bound,
points outside the grid are refused, a failed model is kept out and listed,
and models of different depth counts keep their own."""

import math
import os
import shutil
import subprocess
import sys

import numpy
import pytest

netCDF4 = pytest.importorskip("netCDF4", reason="python3-netcdf4 is not installed; the grid file is not tested")
scipy_interpolate = pytest.importorskip("scipy.interpolate",
                                        reason="python3-scipy is not installed; grid interpolation is not tested")

import depconv  # noqa: E402
import depconv.grid as grid_module  # noqa: E402
from depconv import grid_interpolate  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("DEPCONV_SOURCE_DIR", os.path.join(HERE, os.pardir, os.pardir))
DEPCONV = os.environ.get("DEPCONV_BINARY")
TOOL = os.path.join(SOURCE, "tools", "depconv-grid")
sys.path.insert(0, os.path.join(SOURCE, "examples"))
import make_silicon  # noqa: E402

pytestmark = pytest.mark.skipif(not DEPCONV, reason="run from ctest, which names the built depconv")

TEFFS = [4500.0, 5000.0, 5500.0, 6000.0, 6500.0]
LOGGS = [1.5, 2.25, 3.0, 3.75, 4.5]
DEPTHS = 24
# The leave-one-out error of log10 b at the interior nodes of the 5 x 5 grid
# (measured: largest 0.0714, median 0.00036; docs/GRID.md). A wrong weight or
# a depth off by one gives errors of 0.1 and more.
LEAVE_ONE_OUT_LARGEST = 0.08
LEAVE_ONE_OUT_MEDIAN = 0.0005


def name_of(teff, logg):
    return "t%.0fg%03.0f" % (teff, 100 * logg)


def write_model(directory, name, teff, logg, depths):
    points = make_silicon.atmosphere(teff, logg, depths)
    make_silicon.write(directory, "dep_%s.dat" % name, make_silicon.departure_file(teff, points))
    make_silicon.write(directory, "model_%s.dat" % name, make_silicon.model_file(name, teff, logg, points))


def convert(directory, name, control=None):
    """The grid workflow's working directory: the control file (control, its
    records, else the example's), depconv's outputs, its console,
    diagnostics and exit status."""
    with open(os.path.join(directory, "depsiu3ions.inp"), "w") as stream:
        stream.write("\n".join(control or make_silicon.control_file([(name,)])) + "\n")
    with open(os.path.join(directory, "console.txt"), "wb") as console, \
            open(os.path.join(directory, "diagnostics.txt"), "wb") as diagnostics:
        status = subprocess.run([DEPCONV], cwd=directory, stdout=console, stderr=diagnostics, timeout=60).returncode
    with open(os.path.join(directory, "exit-status"), "w") as stream:
        stream.write("%d\n" % status)
    return status


def make_runs(root, models):
    runs = os.path.join(root, "runs")
    for name, teff, logg, depths in models:
        directory = os.path.join(runs, name)
        os.makedirs(directory)
        write_model(directory, name, teff, logg, depths)
        convert(directory, name)
    return runs


def tool(*arguments, **options):
    environment = dict(os.environ, PATH=os.path.dirname(DEPCONV) + os.pathsep + os.environ["PATH"])
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=120, env=environment,
                          **options)


@pytest.fixture(scope="module")
def square(tmp_path_factory):
    """The 5 x 5 grid, and one more model whose departure file is cut short
    (depconv stops with 24): (runs directory, grid file)."""
    root = str(tmp_path_factory.mktemp("square"))
    models = [(name_of(t, g), t, g, DEPTHS) for t in TEFFS for g in LOGGS]
    runs = make_runs(root, models + [("t5250g300", 5250.0, 3.0, DEPTHS)])
    broken = os.path.join(runs, "t5250g300")
    with open(os.path.join(broken, "dep_t5250g300.dat"), "rb") as stream:
        records = stream.read().split(b"\n")
    with open(os.path.join(broken, "dep_t5250g300.dat"), "wb") as stream:
        stream.write(b"\n".join(records[:300]) + b"\n")
    assert convert(broken, "t5250g300") == 24
    path = os.path.join(root, "grid.nc")
    result = tool("build", "-o", path, runs)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "%s: 25 models, 1 kept out:" % path
    assert result.stdout.splitlines()[1].startswith("  t5250g300\texit status 24\tdepconv: severe (24): "
                                                    "end-of-file during read, unit 2, file ")
    return runs, path


def test_file_holds_what_depconv_read_and_wrote(square):
    runs, path = square
    with grid_module.open(path) as grid:
        assert grid.parameter_names == ["teff", "logg"]
        assert sorted(grid.models) == sorted(name_of(t, g) for t in TEFFS for g in LOGGS)
        assert [entry.name for entry in grid.failed] == ["t5250g300"]
        assert grid.failed[0].exit_status == 24 and "end-of-file during read, unit 2" in grid.failed[0].reason
        assert grid.labels[0] == "1p2 3P" and grid.labels[-1] == "4s  2S" and len(grid.labels) == 43
        assert grid.level_ion.tolist() == [1] * 18 + [2] * 14 + [3] * 10 + [4]
        for row, name in enumerate(grid.models):
            directory = os.path.join(runs, name)
            departure = depconv.read_departure(os.path.join(directory, "dep_%s.dat" % name), 43)
            model = depconv.read_model(os.path.join(directory, "model_%s.dat" % name), departure.depths)
            assert grid.point(row) == (model.teff, model.log_g)
            assert grid.exit_status[row] == 0 and grid.diagnostics[row] == ""
            coefficients, populations = grid.coefficients(row), grid.populations(row)
            assert coefficients.dtype == numpy.float32 and coefficients.shape == (43, DEPTHS)
            # Bit for bit the reader's values, and the quotient as the ion table forms it.
            assert numpy.array_equal(coefficients.view(numpy.uint32), departure.coefficients.view(numpy.uint32))
            assert numpy.array_equal(populations.view(numpy.uint32), departure.populations.view(numpy.uint32))
            quotient = departure.populations / departure.coefficients
            assert numpy.array_equal(grid.lte_populations(row).view(numpy.uint32), quotient.view(numpy.uint32))
            assert numpy.array_equal(grid.column_mass(row), model.column_mass)
            # The population file's b: the departure-file level of each
            # control-file level, the first depth repeating the second.
            population = depconv.read_population(os.path.join(directory, "pop_%s.dat" % name))
            for index, level in enumerate(population.levels):
                row_of_level = grid.level(level.label)
                assert grid.level_control_index[row_of_level] == level.index
                assert grid.level_energy[row_of_level] == level.energy
                assert grid.level_stage[row_of_level] == level.stage
                shown = coefficients[row_of_level].astype(float)
                shown[0] = shown[1]
                # E13.5: five digits, read back into the reader's precision.
                kind = population.departure_coefficients.dtype
                expected = numpy.array([float("%.4E" % value) for value in shown]).astype(kind)
                assert numpy.array_equal(population.departure_coefficients[index], expected), (name, level.label)
            masses = numpy.array([float("%.5f" % value) for value in grid.log_column_mass(row)])
            assert numpy.array_equal(population.log_column_mass, masses.astype(population.log_column_mass.dtype))


def test_other_readers_and_selection(square):
    h5py = pytest.importorskip("h5py", reason="python3-h5py is not installed")
    xarray = pytest.importorskip("xarray", reason="python3-xarray is not installed")
    _, path = square
    with grid_module.open(path) as grid:
        row = grid.find(teff=5500, logg=3.0)
        assert grid.models[row] == "t5500g300"
        selection = grid.select(logg=3.0, levels=["1p2 3P", "2p  2P"])
        assert sorted(selection.names) == ["t%.0fg300" % t for t in TEFFS]
        position = selection.names.index("t5500g300")
        assert numpy.array_equal(selection.coefficients[position], grid.coefficients(row)[[0, 18]])
        expected = grid.coefficients(row)
    with h5py.File(path, "r") as stream:
        assert stream["departure_coefficient"].chunks == (1, 43, 120)
        assert numpy.array_equal(stream["departure_coefficient"][row, :, :DEPTHS], expected)
    data = grid_module.open(path, xarray=True)
    values = data.departure_coefficient.sel(model="t5500g300", level="2p  2P").values[:DEPTHS]
    assert numpy.array_equal(values, expected[18])
    assert data.teff.sel(model="t5500g300").item() == 5500.0
    assert data.departure_coefficient.attrs["units"] == "1"
    assert float(data.teff.where(data.logg == 3.0).max()) == 6500.0
    plain = xarray.open_dataset(path)
    assert plain.attrs["parameters"] == "teff logg"
    assert {"teff", "logg", "model_name", "level_label", "log_column_mass"} <= set(plain.departure_coefficient.coords)


def test_every_node_comes_back_byte_for_byte(square, tmp_path):
    runs, path = square
    with grid_module.open(path) as grid:
        for row, name in enumerate(grid.models):
            directory = os.path.join(runs, name)
            model_path = os.path.join(directory, "model_%s.dat" % name)
            model = depconv.read_model(model_path, DEPTHS)
            result = grid_interpolate.interpolate(grid, {"teff": model.teff, "logg": model.log_g}, model.column_mass)
            assert result.exact and result.rows == [row]
            out = str(tmp_path / name)
            names = grid_interpolate.write_working_directory(out, name, grid.atom_description, grid.labels,
                                                             result, model_path, "")
            # The departure file written reads back, by depconv's rules, as the node's values.
            written = depconv.read_departure(os.path.join(out, names[0]), len(grid.labels))
            assert written.names == grid.labels
            assert numpy.array_equal(written.coefficients.view(numpy.uint32),
                                     grid.coefficients(row).view(numpy.uint32))
            assert numpy.array_equal(written.populations.view(numpy.uint32), grid.populations(row).view(numpy.uint32))
            status, diagnostics = grid_interpolate.run_depconv(out, DEPCONV)
            assert (status, diagnostics) == (0, "")
            for output in names[2:]:
                with open(os.path.join(out, output), "rb") as mine, open(os.path.join(directory, output), "rb") as own:
                    assert mine.read() == own.read(), (name, output)


def test_command_line_at_a_node_and_between_nodes(square, tmp_path):
    runs, path = square
    model = os.path.join(runs, "t6000g375", "model_t6000g375.dat")
    result = tool("interpolate", path, "--teff", "6000", "--logg", "3.75", "--model", model, "-o", str(tmp_path / "a"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[:3] == ["the grid node t6000g375",
                                              "on the model's own depth scale: its values unchanged",
                                              "  t6000g375\t1.000000"]
    for output in ("pop_t6000g375.dat", "ion_t6000g375.dat"):
        with open(tmp_path / "a" / output, "rb") as mine, open(os.path.join(runs, "t6000g375", output), "rb") as own:
            assert mine.read() == own.read()
    result = tool("interpolate", path, "--teff", "5777", "--logg", "4.44", "--model", model, "-o",
                  str(tmp_path / "b"), "--name", "sun")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[:2] == ["multilinear in Teff, log g", "every model on the target's depth "
                                                                            "scale already"]
    assert [line.split("\t")[0] for line in result.stdout.splitlines()[2:6]] == [
        "  t5500g375", "  t5500g450", "  t6000g375", "  t6000g450"]
    assert result.stdout.splitlines()[-2:] == ["wrote %s" % (tmp_path / "b" / "pop_sun.dat"),
                                               "wrote %s" % (tmp_path / "b" / "ion_sun.dat")]
    assert (tmp_path / "b" / "exit-status").read_text() == "0\n"
    population = depconv.read_population(str(tmp_path / "b" / "pop_sun.dat"))
    ions = depconv.read_ion_table(str(tmp_path / "b" / "ion_sun.dat"))
    # Against an independent reference: scipy's interpolator of the regular
    # grid over log10 b and log10 of the populations.
    with grid_module.open(path) as grid:
        cube_b = numpy.zeros((len(TEFFS), len(LOGGS), 43, DEPTHS))
        cube_n = numpy.zeros_like(cube_b)
        for i, teff in enumerate(TEFFS):
            for j, logg in enumerate(LOGGS):
                row = grid.find(teff=teff, logg=logg)
                cube_b[i, j] = numpy.log10(grid.coefficients(row).astype(float))
                cube_n[i, j] = numpy.log10(grid.populations(row).astype(float))
        row_of = {label: grid.level(label) for label in grid.labels}
        labels = grid.labels
    log_b = scipy_interpolate.RegularGridInterpolator((TEFFS, LOGGS), cube_b)([5777.0, 4.44])[0]
    log_n = scipy_interpolate.RegularGridInterpolator((TEFFS, LOGGS), cube_n)([5777.0, 4.44])[0]
    for index, level in enumerate(population.levels):
        expected = 10.0 ** log_b[row_of[level.label]]
        expected[0] = expected[1]
        assert numpy.allclose(population.departure_coefficients[index], expected, rtol=5.5e-5, atol=0)
    groups = [[w for w, ion in enumerate([1] * 18 + [2] * 14 + [3] * 10) if ion == g] for g in (1, 2, 3)]
    for g, rows in enumerate(groups):
        assert numpy.allclose(ions.nlte[g], numpy.log10((10.0 ** log_n[rows]).sum(axis=0)), atol=1.5e-4, rtol=0)
        lte = (10.0 ** (log_n[rows] - log_b[rows])).sum(axis=0)
        assert numpy.allclose(ions.lte[g], numpy.log10(lte), atol=1.5e-4, rtol=0)
    assert labels[0] == "1p2 3P"


def test_outside_the_grid_is_refused_naming_the_nearest_models(square, tmp_path):
    runs, path = square
    model = os.path.join(runs, "t6500g450", "model_t6500g450.dat")
    out = tmp_path / "out"
    result = tool("interpolate", path, "--teff", "7000", "--logg", "4.4", "--model", model, "-o", str(out))
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == (
        "depconv-grid: Teff 7000, log g 4.4 lies outside the grid (Teff 4500 .. 6500, log g 1.5 .. 4.5); "
        "the nearest models: t6500g450 (Teff 6500, log g 4.5); t6500g375 (Teff 6500, log g 3.75); "
        "t6000g450 (Teff 6000, log g 4.5). Give --extrapolate nearest to take the nearest model\n")
    assert not out.exists()
    result = tool("interpolate", path, "--teff", "7000", "--logg", "4.4", "--model", model, "-o", str(out),
                  "--extrapolate", "nearest")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "outside the grid: the nearest model t6500g450 (Teff 6500, log g 4.5)"
    with open(out / "pop_t6500g450.dat", "rb") as mine, \
            open(os.path.join(runs, "t6500g450", "pop_t6500g450.dat"), "rb") as own:
        assert mine.read() == own.read()
    for arguments, message in [
            (["--teff", "5000"], "depconv-grid: give log g: it varies over the grid (1.5 .. 4.5)\n"),
            (["--teff", "5000", "--logg", "3", "--feh", "0"],
             "depconv-grid: the grid has no parameter [Fe/H] (it has: Teff, log g)\n")]:
        result = tool("interpolate", path, *arguments, "--model", model, "-o", str(out))
        assert (result.returncode, result.stderr) == (1, message)


class LeftOut:
    """A grid without one of its models (the leave-one-out view)."""

    def __init__(self, grid, left_out):
        self.grid = grid
        self.rows = [row for row in range(len(grid.models)) if row != left_out]
        self.models = [grid.models[row] for row in self.rows]
        self.parameter_names = grid.parameter_names
        self.parameters = {name: values[self.rows] for name, values in grid.parameters.items()}
        self.labels = grid.labels

    def point(self, row):
        return self.grid.point(self.rows[row])

    def __getattr__(self, name):
        method = getattr(self.grid, name)
        return lambda row: method(self.rows[row])


def leave_one_out_errors(grid):
    """|log10 b interpolated - log10 b own| at every interior node of the grid, with that node left out."""
    errors = []
    for row in range(len(grid.models)):
        teff, logg = grid.point(row)
        if teff in (TEFFS[0], TEFFS[-1]) or logg in (LOGGS[0], LOGGS[-1]):
            continue
        result = grid_interpolate.interpolate(LeftOut(grid, row), {"teff": teff, "logg": logg},
                                              grid.column_mass(row))
        assert not result.exact and len(result.rows) in (2, 3)
        errors.append(numpy.abs(numpy.log10(result.coefficients.astype(float))
                                - numpy.log10(grid.coefficients(row).astype(float))))
    return numpy.array(errors)


def test_leave_one_out_error_within_its_measured_bound(square):
    _, path = square
    with grid_module.open(path) as grid:
        errors = leave_one_out_errors(grid)
    assert errors.shape == (9, 43, DEPTHS)
    assert errors.max() <= LEAVE_ONE_OUT_LARGEST
    assert numpy.median(errors) <= LEAVE_ONE_OUT_MEDIAN
    # Not a bound that anything meets: a grid with the depths of every
    # model shifted by one does not.
    with grid_module.open(path) as grid:
        shifted = LeftOut(grid, -1)
        shifted.coefficients = lambda row: numpy.roll(grid.coefficients(row), 1, axis=1)
        result = grid_interpolate.interpolate(shifted, {"teff": 5500.0, "logg": 3.0}, grid.column_mass(0))
        own = grid.coefficients(grid.find(teff=5500, logg=3.0))
        error = numpy.abs(numpy.log10(result.coefficients.astype(float)) - numpy.log10(own.astype(float)))
        assert error.max() > LEAVE_ONE_OUT_LARGEST


def test_irregular_grid_against_scipy_over_the_same_triangulation(square):
    _, path = square
    with grid_module.open(path) as grid:
        corner = grid.find(teff=6500, logg=4.5)
        irregular = LeftOut(grid, corner)
        points = numpy.array([irregular.point(row) for row in range(len(irregular.models))])
        scaled = (points - points.min(axis=0)) / (points.max(axis=0) - points.min(axis=0))
        values = numpy.array([numpy.log10(irregular.coefficients(row).astype(float)).ravel()
                              for row in range(len(irregular.models))])
        reference = scipy_interpolate.LinearNDInterpolator(scaled, values)
        for teff, logg in [(5777.0, 4.44), (4600.0, 1.6), (6300.0, 4.0), (5000.0, 3.3)]:
            result = grid_interpolate.interpolate(irregular, {"teff": teff, "logg": logg}, grid.column_mass(0))
            assert result.notes[0] == "linear over the Delaunay simplex in Teff, log g"
            assert math.isclose(sum(result.weights), 1.0, rel_tol=1e-12) and len(result.rows) in (2, 3)
            query = (numpy.array([teff, logg]) - points.min(axis=0)) / (points.max(axis=0) - points.min(axis=0))
            expected = reference(query[None, :])[0].reshape(43, DEPTHS)
            assert numpy.allclose(numpy.log10(result.coefficients.astype(float)), expected, atol=1e-6, rtol=0)
        with pytest.raises(grid_module.GridError, match="^Teff 6450, log g 4.45 lies outside the grid .* an "
                                                         "irregular grid's hull\\); the nearest models: t6000g450 "):
            grid_interpolate.interpolate(irregular, {"teff": 6450.0, "logg": 4.45}, grid.column_mass(0))


def test_pchip_is_scipy_pchip():
    generator = numpy.random.default_rng(23)
    for count in (2, 3, 5, 40):
        x = numpy.sort(generator.uniform(-4.0, 1.0, count))
        x[0], x[-1] = -4.0, 1.0
        y = numpy.concatenate([generator.normal(size=(3, count)), numpy.cumsum(generator.uniform(size=(2, count)),
                                                                                axis=1),
                               numpy.zeros((1, count))])
        y[4, count // 2:] = y[4, count // 2]
        targets = numpy.concatenate([x, generator.uniform(-4.0, 1.0, 200)])
        expected = scipy_interpolate.PchipInterpolator(x, y, axis=1)(targets)
        assert numpy.allclose(grid_interpolate.pchip(x, y, targets), expected, atol=1e-12, rtol=1e-12)


@pytest.fixture(scope="module")
def uneven(tmp_path_factory):
    """Four models of 20, 24, 28 and 32 depths: (runs, grid file)."""
    root = str(tmp_path_factory.mktemp("uneven"))
    models = [("a", 5000.0, 3.0, 20), ("b", 5000.0, 4.0, 24), ("c", 6000.0, 3.0, 28), ("d", 6000.0, 4.0, 32)]
    runs = make_runs(root, models)
    path = os.path.join(root, "grid.nc")
    result = tool("build", "-o", path, runs)
    assert result.returncode == 0, result.stderr
    return runs, path


def test_models_of_different_depth_counts(uneven, tmp_path):
    runs, path = uneven
    with grid_module.open(path) as grid:
        assert dict(zip(grid.models, grid.depth_counts.tolist())) == {"a": 20, "b": 24, "c": 28, "d": 32}
        assert grid.coefficients(grid.models.index("a")).shape == (43, 20)
        # The target: 30 depths, inside every model's range of column mass.
        points = make_silicon.atmosphere(5400.0, 3.4, 30)
        write_model(str(tmp_path), "target", 5400.0, 3.4, 30)
        target = depconv.read_model(str(tmp_path / "model_target.dat"), 30)
        inner = target.column_mass.copy()
        with pytest.raises(grid_module.GridError, match="^the target model's depth points 1-30 .* give --clamp-depth"):
            grid_interpolate.interpolate(grid, {"teff": 5400, "logg": 3.4}, inner * 1e6)
        result = grid_interpolate.interpolate(grid, {"teff": 5400, "logg": 3.4}, inner)
        assert result.notes[1] == "4 of the 4 models onto the target's 30 depth points by PCHIP in log column mass"
        expected_b = numpy.zeros((43, 30))
        expected_lte = numpy.zeros((43, 30))
        x = numpy.log10(inner.astype(float))
        for row, weight in zip(result.rows, result.weights):
            scale = numpy.log10(grid.column_mass(row).astype(float))
            expected_b += weight * scipy_interpolate.PchipInterpolator(
                scale, numpy.log10(grid.coefficients(row).astype(float)), axis=1)(x)
            expected_lte += weight * scipy_interpolate.PchipInterpolator(
                scale, numpy.log10(grid.lte_populations(row).astype(float)), axis=1)(x)
        assert dict(zip([grid.models[row] for row in result.rows], result.weights)) == pytest.approx(
            {"a": 0.36, "b": 0.24, "c": 0.24, "d": 0.16})
        assert numpy.allclose(numpy.log10(result.coefficients.astype(float)), expected_b, atol=1e-6, rtol=0)
        assert numpy.allclose(numpy.log10(result.populations.astype(float)), expected_b + expected_lte,
                              atol=1e-6, rtol=0)
        # Beyond the deepest point of every model, with --clamp-depth: each
        # model's value at its own end.
        deeper = inner.copy()
        deeper[-3:] *= numpy.float32(50.0)
        clamped = grid_interpolate.interpolate(grid, {"teff": 5400, "logg": 3.4}, deeper, clamp_depth=True)
        assert clamped.notes[-1] == "3 depth points outside a model's range took its end values"
        ends = sum(weight * numpy.log10(grid.coefficients(row)[:, -1].astype(float))
                   for row, weight in zip(result.rows, result.weights))
        for k in (27, 28, 29):
            assert numpy.allclose(numpy.log10(clamped.coefficients[:, k].astype(float)), ends, atol=1e-6, rtol=0)
        assert numpy.array_equal(clamped.coefficients[:, :27], result.coefficients[:, :27])
    assert len(points) == 30
    result = tool("interpolate", path, "--teff", "5400", "--logg", "3.4", "--model", str(tmp_path / "model_target.dat"),
                  "-o", str(tmp_path / "out"))
    assert result.returncode == 0, result.stderr
    population = depconv.read_population(str(tmp_path / "out" / "pop_target.dat"))
    assert population.depths == 30 and len(population.levels) == 27


def test_appending_models_and_refusing_a_second_of_a_name(uneven, tmp_path):
    runs, path = uneven
    copy = str(tmp_path / "grid.nc")
    shutil.copyfile(path, copy)
    extra = make_runs(str(tmp_path), [("e", 5500.0, 3.5, 26)])
    result = tool("build", "--append", "-o", copy, extra)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "%s: 1 models\n" % copy
    result = tool("build", "--append", "-o", copy, extra)
    assert result.stdout.splitlines()[1] == "  e\texit status 0\ta model of this name is in the grid already"
    with grid_module.open(copy) as grid, grid_module.open(path) as before:
        assert grid.models == ["a", "b", "c", "d", "e"]
        assert grid.depth_counts.tolist() == [20, 24, 28, 32, 26]
        for row in range(4):
            assert numpy.array_equal(grid.coefficients(row), before.coefficients(row))
        departure = depconv.read_departure(os.path.join(extra, "e", "dep_e.dat"), 43)
        assert numpy.array_equal(grid.coefficients(4), departure.coefficients)
        assert [entry.name for entry in grid.failed] == ["e"]


def test_departure_and_model_files_with_the_atom(tmp_path):
    """The second kind of input: converted here, with a parameter table."""
    grid_dir = tmp_path / "grid"
    grid_dir.mkdir()
    for name, teff, logg in [("x1", 5000.0, 3.0), ("x2", 6000.0, 3.0), ("x3", 5500.0, 4.0)]:
        write_model(str(grid_dir), name, teff, logg, 22)
    os.remove(grid_dir / "model_x3.dat")
    (tmp_path / "atom.inp").write_text("\n".join(make_silicon.control_file([])[:-1]) + "\n")
    (tmp_path / "parameters.tsv").write_text("model\tTeff\tlog g\t[Fe/H]\nx1\t5000\t3.0\t-0.5\nx2\t6000\t3\t0.25\n"
                                             "x3\t5500\t4\t0\n")
    path = str(tmp_path / "grid.nc")
    result = tool("build", "-o", path, "--atom", str(tmp_path / "atom.inp"), "--parameters",
                  str(tmp_path / "parameters.tsv"), "--depconv", DEPCONV, str(grid_dir))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1].startswith("  x3\texit status 29\tdepconv: severe (29): file not found")
    with grid_module.open(path) as grid:
        assert grid.parameter_names == ["teff", "logg", "feh"] and grid.models == ["x1", "x2"]
        assert grid.parameters["feh"].tolist() == [-0.5, 0.25]


def test_departure_file_written_reads_back_as_the_same_float32_values():
    """Every finite float32 value written into the departure file (random bit
    patterns over the whole exponent range, subnormals, the extremes) is
    read back by depconv's rules as itself."""
    from depconv.departure import parse_departure
    generator = numpy.random.default_rng(2023)
    bits = generator.integers(0, 2 ** 32, size=(2, 40, 120), dtype=numpy.uint64).astype(numpy.uint32)
    values = bits.view(numpy.float32)
    values[~numpy.isfinite(values)] = 1.0
    values[0, 0, :6] = [numpy.finfo(numpy.float32).max, numpy.finfo(numpy.float32).tiny, 1e-45, -0.0, 1e-30, 3e38]
    labels = ["L%05d" % i for i in range(40)]
    result = grid_interpolate.Interpolation([0], [1.0], values[0], values[1], None, False, [])
    records = grid_interpolate.departure_records(labels, result.coefficients, result.populations).split("\n")[:-1]
    read = parse_departure("written", records, 40)
    assert read.names == labels and read.depths == 120
    assert numpy.array_equal(read.coefficients.view(numpy.uint32), values[0].view(numpy.uint32))
    assert numpy.array_equal(read.populations.view(numpy.uint32), values[1].view(numpy.uint32))


def test_models_read_in_worker_processes_give_the_same_file(square, tmp_path):
    runs, path = square
    parallel = str(tmp_path / "grid.nc")
    result = tool("build", "-j", "3", "-o", parallel, runs)
    assert result.returncode == 0, result.stderr
    with netCDF4.Dataset(path) as one, netCDF4.Dataset(parallel) as three:
        assert sorted(one.variables) == sorted(three.variables)
        assert {key: str(value) for key, value in one.__dict__.items()} == \
            {key: str(value) for key, value in three.__dict__.items()}
        for name, variable in one.variables.items():
            mine, theirs = variable[:], three.variables[name][:]
            if variable.dtype == str:
                assert list(mine) == list(theirs), name
            else:
                assert numpy.array_equal(numpy.ma.getdata(mine).view(numpy.uint8),
                                         numpy.ma.getdata(theirs).view(numpy.uint8)), name


@pytest.mark.parametrize("layout, expected", [("plain", 24), ("blank lines after", 24), ("a record split", 24),
                                              ("two records on one line", 23), ("cut short", 20)])
def test_depth_count_of_a_target_model_file(tmp_path, layout, expected):
    records = make_silicon.model_file("m", 5000.0, 3.0, make_silicon.atmosphere(5000.0, 3.0, 24))
    if layout == "blank lines after":
        records += ["", "  "]
    elif layout == "a record split":
        first, rest = records[10][:30], records[10][30:]
        records[10:11] = [first, rest]
    elif layout == "two records on one line":
        # Free form takes the first record's six values from the line and drops the rest.
        records[10:12] = [records[10] + records[11]]
    elif layout == "cut short":
        records = records[:24]
    path = tmp_path / "model.dat"
    path.write_text("\n".join(records) + "\n")
    assert grid_interpolate.model_depth_count(str(path)) == expected


def test_a_directory_of_another_atom_or_a_broken_control_file_is_kept_out(uneven, tmp_path):
    runs, _ = uneven
    copy = str(tmp_path / "runs")
    shutil.copytree(runs, copy)
    odd = os.path.join(copy, "odd")
    shutil.copytree(os.path.join(copy, "a"), odd)
    with open(os.path.join(odd, "depsiu3ions.inp")) as stream:
        records = stream.read().split("\n")
    records[0] = records[0][:-2] + " 9"          # ION(3) = 9: another atom
    with open(os.path.join(odd, "depsiu3ions.inp"), "w") as stream:
        stream.write("\n".join(records))
    broken = os.path.join(copy, "broken")
    shutil.copytree(os.path.join(copy, "b"), broken)
    with open(os.path.join(broken, "depsiu3ions.inp"), "w") as stream:
        stream.write("   Si    3   18   14   10\n")
    with open(os.path.join(broken, "exit-status"), "w") as stream:
        stream.write("24\n")
    with open(os.path.join(broken, "diagnostics.txt"), "w") as stream:
        stream.write("depconv: severe (24): end-of-file during read, unit 1, file depsiu3ions.inp\n")
    path = str(tmp_path / "grid.nc")
    result = tool("build", "-o", path, copy)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "%s: 4 models, 2 kept out:" % path,
        "  broken\texit status 24\t%s: record 2: expected the header of ion 1 (stage and level count), found the "
        "end of the file; depconv said: depconv: severe (24): end-of-file during read, unit 1, file depsiu3ions.inp"
        % os.path.join(copy, "broken", "depsiu3ions.inp"),
        "  odd\texit status 0\tits control file's atom description differs from the one of the grid's other 4 "
        "models"]
    with grid_module.open(path) as grid:
        assert grid.models == ["a", "b", "c", "d"]


@pytest.mark.parametrize("header", ["3 /", "3,,"])
def test_a_null_level_count_in_an_ion_header_is_read_as_depconv_reads_it(tmp_path, header):
    """A null level count in ion 3's header keeps the count of ion 2, as
    depconv reads it: the ion's nine level records follow, and the grid
    takes the model with the same levels and atom description."""
    directory = tmp_path / "runs" / "n"
    directory.mkdir(parents=True)
    write_model(str(directory), "n", 5000.0, 3.0, DEPTHS)
    records = make_silicon.control_file([("n",)])
    carried = make_silicon.CARRIED[3]
    energies = {name: energy for name, _, energy in make_silicon.LEVELS[3]}
    extra = [name for name in energies if name not in carried][:len(make_silicon.CARRIED[2]) - len(carried)]
    at = records.index("3 %d" % len(carried))
    records[at] = header
    records[at + 1 + len(carried):at + 1 + len(carried)] = [
        name + make_silicon.exponent_field(make_silicon.ionisation_frequency(3, energies[name]), 17, 7)
        for name in extra]
    assert convert(str(directory), "n", records) == 0, (directory / "diagnostics.txt").read_text()
    population = depconv.read_population(str(directory / "pop_n.dat"))
    assert population.labels[-len(extra):] == extra
    path = str(tmp_path / "grid.nc")
    result = tool("build", "-o", path, str(tmp_path / "runs"))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "%s: 1 models\n" % path
    with grid_module.open(path) as grid:
        assert grid.models == ["n"]
        assert grid.atom_description == "".join(record + "\n" for record in records[:records.index("dep_n.dat")])
        for level in population.levels:
            row = grid.level(level.label)
            assert (grid.level_control_index[row], grid.level_stage[row]) == (level.index, level.stage), level.label
            assert grid.level_energy[row] == level.energy
