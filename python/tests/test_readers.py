"""The readers on what the built converter writes for both examples, on their
inputs, on the converter's free-form forms, and on damaged files."""

import ctypes
import ctypes.util
import math
import os
import random
import shutil
import struct
import subprocess

import numpy
import pytest

import depconv
from depconv import FileFormatError

SOURCE = os.environ.get("DEPCONV_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))
EXAMPLES = os.path.join(SOURCE, "examples")
FIXTURES = os.path.join(SOURCE, "tools", "tests", "fixtures")
DEPCONV = os.environ.get("DEPCONV_BINARY")
F32 = numpy.float32


def records_of(path):
    with open(path, "rb") as stream:
        return stream.read().decode("latin-1").split("\n")[:-1]


def write(directory, name, records):
    path = os.path.join(str(directory), name)
    with open(path, "wb") as stream:
        stream.write("".join(record + "\n" for record in records).encode("latin-1"))
    return path


def file_sets(directory):
    """(departure, model, population, ion table) names of the control file."""
    records = records_of(os.path.join(directory, "depsiu3ions.inp"))
    names = records[records.index(next(r for r in records if r.startswith("dep"))):]
    sets = []
    while names[0][:4] != "none":
        sets.append(tuple(name.strip() for name in names[:4]))
        names = names[4:]
    return sets


def atom_counts(directory):
    atom = records_of(os.path.join(directory, "depsiu3ions.inp"))[0].ljust(30)
    ions = int(atom[5:10])
    return 1 + sum(int(atom[10 + 5 * i:15 + 5 * i]) for i in range(ions))


@pytest.fixture(scope="module", params=["minimal", "silicon"])
def converted(request, tmp_path_factory):
    """A working directory with the example's inputs and what the built converter wrote."""
    if not DEPCONV:
        pytest.skip("DEPCONV_BINARY does not name the built converter")
    work = tmp_path_factory.mktemp(request.param)
    for name in os.listdir(os.path.join(EXAMPLES, request.param, "input")):
        shutil.copy(os.path.join(EXAMPLES, request.param, "input", name), str(work))
    result = subprocess.run([DEPCONV], cwd=str(work), capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return str(work)


_libc = ctypes.CDLL(ctypes.util.find_library("c"))
_libc.strtof.restype = ctypes.c_float
_libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]


def strtof(text):
    """The C library's correctly rounded float32 of a decimal text."""
    return F32(_libc.strtof(text.encode(), None))


def assert_field(value, text):
    """The value read is the float32 nearest the number the field's text
    shows: an infinity of its sign for the infinities, NaN for NaN and
    asterisks."""
    text = text.strip()
    assert isinstance(value, (F32, float))
    if text in ("Infinity", "-Infinity"):
        assert value == (math.inf if text == "Infinity" else -math.inf), (value, text)
    elif text == "NaN" or set(text) == {"*"}:
        assert math.isnan(value), (value, text)
    else:
        assert F32(value) == strtof(text) and F32(value) == value, (value, text)


def test_population_files_read_back_to_every_value_written(converted):
    for departure_name, model_name, population_name, _ in file_sets(converted):
        path = os.path.join(converted, population_name)
        records = records_of(path)
        population = depconv.read_population(path)
        assert population.atom == records[12][5:7].strip()
        assert population.depths == int(records[13][7:9])
        levels = [r for r in records if r.startswith("LEVEL=")]
        assert len(population.levels) == len(levels)
        for level, record in zip(population.levels, levels):
            assert level.label == record[6:12] and level.index == int(record[12:20])
            assert level.stage == int(record[35:39])
            assert_field(level.energy, record[20:35])
        lines = [r for r in records if r.startswith("RBB=")]
        assert [(l.lower, l.upper, l.log_gf) for l in population.lines] == \
            [(int(r[4:7]), int(r[7:12]), 1.0) for r in lines]
        for line, record in zip(population.lines, lines):
            assert_field(line.wavelength, record[12:23])
        assert population.departure_coefficients.shape == (len(levels), population.depths)
        for row, heading in enumerate(population.block_records):
            assert records[heading - 1] == "DEPARTURES=%2d" % (row + 1)
            for depth in range(population.depths):
                record = records[heading + depth]
                assert_field(population.departure_coefficients[row, depth], record[:13])
                assert_field(population.log_column_mass[depth], record[13:26])
        assert population.missing == []
        # The model reader's logarithms are the converter's, to the digits written.
        model = depconv.read_model(os.path.join(converted, model_name), population.depths)
        assert ["%13.5f" % value for value in model.log_column_mass] == \
            [records[population.block_records[0] + depth][13:26] for depth in range(population.depths)]


def test_ion_tables_read_back_to_every_value_written(converted):
    for _, _, _, ion_name in file_sets(converted):
        path = os.path.join(converted, ion_name)
        records = records_of(path)
        table = depconv.read_ion_table(path)
        assert table.depths == len(records) - 1
        assert table.records == list(range(2, len(records) + 1))
        for depth, record in enumerate(records[1:]):
            fields = [record[10 * c:10 * c + 10] for c in range(7)]
            assert_field(table.log_column_mass[depth], fields[0])
            for ion in range(3):
                assert_field(table.nlte[ion, depth], fields[3 - ion])
                assert_field(table.lte[ion, depth], fields[6 - ion])
        # An ion without levels shows -Infinity throughout, each listed.
        empty = [entry for entry in table.missing if entry.text == "-Infinity"]
        assert len(empty) == len(table.missing)


def test_departure_and_model_inputs_read_as_their_values(converted):
    nlev = atom_counts(converted)
    for departure_name, model_name, _, _ in file_sets(converted):
        records = records_of(os.path.join(converted, departure_name))
        departures = depconv.read_departure(os.path.join(converted, departure_name), nlev)
        assert departures.depths == int(records[0])
        assert len(departures.names) == nlev and departures.nulls == []
        row = 1
        for level in range(nlev):
            assert departures.names[level] == records[row][1:7].ljust(6)
            assert departures.name_records[level] == row + 1
            for depth in range(departures.depths):
                values = records[row + 1 + depth].split()
                assert departures.populations[level, depth] == F32(values[1])
                assert departures.coefficients[level, depth] == F32(values[2])
            row += 1 + departures.depths
        model = depconv.read_model(os.path.join(converted, model_name), departures.depths)
        model_records = records_of(os.path.join(converted, model_name))
        assert model.header == model_records[:4]
        for depth in range(model.depths):
            values = model_records[4 + depth].split()
            assert model.numbers[depth] == int(values[0])
            assert list(model.reals[depth]) == [F32(value) for value in values[1:6]]


def test_stellar_parameters_from_the_first_model_record():
    model = depconv.read_model(os.path.join(EXAMPLES, "silicon", "input", "model_t4500g150.dat"), 3)
    assert (model.teff, model.log_g) == (4500.0, 1.5)
    minimal = depconv.read_model(os.path.join(EXAMPLES, "minimal", "input", "model.dat"), 2)
    assert (minimal.teff, minimal.log_g) == (None, None)
    assert list(minimal.log_column_mass) == [-3.0, -2.0]


def test_departure_file_in_the_converter_free_forms(tmp_path):
    path = write(tmp_path, "dep.dat", [
        " 2 depth points, the rest of the record is not read",
        " SI1 3P",
        "1, 2.5E3, 0.98",
        "2 3.0D3 0.97 99",
        "  SI2 3P",               # the name begins in column 2: " SI2 3"
        "1",
        "4.0q3 1.0+0",
        "2*1.5 /",
        "SI3",
        "3*2",
        "1,,0.5",
    ])
    departures = depconv.read_departure(path, 3)
    assert departures.names == ["SI1 3P", " SI2 3", "I3    "]
    assert departures.populations.tolist() == [[2500.0, 3000.0], [4000.0, 1.5], [2.0, 0.0]]
    assert departures.coefficients.tolist() == [[F32("0.98"), F32("0.97")], [1.0, 0.0], [2.0, 0.5]]
    assert departures.nulls == [(8, 2, 2, 3), (11, 3, 2, 2)]
    assert departures.name_records == [2, 5, 9]


def test_model_file_in_the_converter_free_forms(tmp_path):
    path = write(tmp_path, "model.dat", ["Teff = 5780 K, log g = 4.44", "", "", "header",
                                         "  1  4.5E3 0.1 1.0E12 2.0E11 1.0E-3",
                                         "2.9 4.5E3 0.1", "1.0E12 2.0E11 0",
                                         "3 1 1 1 1 -1", "4 1 1 1 1 1 ignored"])
    model = depconv.read_model(path, 3)
    assert model.numbers.tolist() == [1, 2, 3]
    assert model.column_mass.tolist() == [F32("1.0E-3"), 0.0, -1.0]
    log_mass = model.log_column_mass
    assert log_mass[0] == -3.0 and log_mass[1] == -numpy.inf and numpy.isnan(log_mass[2])
    assert (model.teff, model.log_g) == (5780.0, 4.44)


def test_fields_that_hold_no_number_become_nan_and_are_listed():
    population = depconv.read_population(os.path.join(FIXTURES, "pop-odd-fields.dat"))
    assert [(m.record, m.columns, m.text) for m in population.missing] == [
        (16, (21, 35), "NaN"), (22, (1, 13), "*************"), (25, (1, 13), "NaN"),
        (26, (1, 13), "Infinity"), (29, (14, 26), "-Infinity"), (30, (14, 26), "NaN")]
    assert numpy.isnan(population.levels[1].energy)
    # The depth scale comes from the blocks that show it.
    assert list(population.log_column_mass) == [-3.0, -2.5, -2.0]
    table = depconv.read_ion_table(os.path.join(FIXTURES, "ion-odd-fields.dat"))
    for entry in population.missing + table.missing:
        assert entry.text in ("Infinity", "-Infinity", "NaN") or set(entry.text) == {"*"}
    # Infinity and -Infinity are infinities of their sign; asterisks and NaN are NaN.
    assert numpy.isnan(population.departure_coefficients).sum() == \
        sum(1 for m in population.missing if m.columns == (1, 13) and "Infinity" not in m.text)
    assert population.departure_coefficients[1, 1] == numpy.inf
    assert numpy.isnan(table.nlte).sum() + numpy.isnan(table.lte).sum() + \
        numpy.isnan(table.log_column_mass).sum() == sum(1 for m in table.missing if "Infinity" not in m.text)
    assert numpy.isinf(table.nlte).sum() + numpy.isinf(table.lte).sum() + \
        numpy.isinf(table.log_column_mass).sum() == sum(1 for m in table.missing if "Infinity" in m.text)


def test_wide_counts_written_as_asterisks(tmp_path):
    # From 100 depth points NDEPTH is "**", from level 100 the DEPARTURES=
    # number is "**": the records are then counted.
    depths, levels = 101, 102
    records = records_of(os.path.join(FIXTURES, "pop.dat"))[:13] + ["NDEPTH=**"]
    for index in range(1, levels + 1):
        records.append("LEVEL=%-6s%8d%15.5f%4d" % ("L%d" % index, index, 0.1 * index, 1 + index % 3))
    records.append("%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>")
    for index in range(1, levels + 1):
        records.append("DEPARTURES=%2s" % (index if index < 100 else "**"))
        for depth in range(1, depths + 1):
            records.append("  0.%05dE+01%13.5f" % (10000 + index, -4.0 + 0.05 * depth))
    population = depconv.read_population(write(tmp_path, "wide.dat", records))
    assert population.depths == depths and len(population.levels) == levels
    assert population.departure_coefficients[101, 0] == F32("0.10102E+01")
    assert population.missing == [(14, (8, 9), "a depth count", "**")]
    with pytest.raises(FileFormatError) as caught:
        depconv.read_population(write(tmp_path, "wide-broken.dat", records[:-1]))
    assert "expected a block of as many depth records as the first (101), found 100 depth records" \
        in str(caught.value)


POPULATION = records_of(os.path.join(FIXTURES, "pop.dat"))
IONS = records_of(os.path.join(FIXTURES, "ion.dat"))


@pytest.mark.parametrize("reader, records, message", [
    ("population", POPULATION[:-1],
     "record 32: expected depth record 2 of 2 of the block at record 30, found the end of the file"),
    ("population", POPULATION[:21] + ["  0.95000E+00     -3.0x000"] + POPULATION[22:],
     "record 22: expected a log column mass in columns 14-26, found '     -3.0x000'"),
    ("population", POPULATION[:21] + ["  0.95000E+00"] + POPULATION[22:],
     "record 22: expected a depth record of 26 columns"),
    ("population", POPULATION[:23] + ["  0.95000E+00     -1.00000"] + POPULATION[23:],
     "record 24: expected a DEPARTURES= record after 2 depth records"),
    ("population", POPULATION[:5] + POPULATION[6:],
     "record 12: expected header record 12 of 12, beginning with '%', found 'ATOM=Si'"),
    ("population", POPULATION[:15] + ["LEVEL=SI1 1D       x        0.62036   1"] + POPULATION[16:],
     "record 16: expected a level index in columns 13-20"),
    ("population", POPULATION[:-3],
     "record 30: expected 4 DEPARTURES= blocks, one per LEVEL= record, found the end of the file after 3"),
    ("population", POPULATION[:25] + ["  0.10500E+01     -2.50000"] + POPULATION[26:],
     "record 26: expected the log column mass of depth 2, as at record 23 ('-2.00000'), found '-2.50000'"),
    ("population", ["% other"] + POPULATION[1:],
     "record 1: expected the first header record"),
    ("ions", IONS[:2] + ["   -2.0000 -Infinity   12.7782"],
     "record 3: expected a record of seven 10-column numbers (70 columns)"),
    ("ions", [IONS[0], IONS[1][:20] + "   12.6x90" + IONS[1][30:]],
     "record 2: expected a number (Si 2 NLTE) in columns 21-30, found '   12.6x90'"),
    ("ions", [], "record 1: expected the ion table heading"),
    ("departure", ["2", " A", "1 2 3", "1 2 3", " B", "1 2 3"],
     "record 7: expected depth record 2 of level block 2 ('B     '; three reals), found the end of the file"),
    ("departure", ["2", " A", "1 2 3", "1 2 3"],
     "record 5: expected the name record of level block 2 of 2, found the end of the file"),
    ("departure", ["2", " A", "1 2 x3"],
     "record 3: expected a number in depth record 1 of level block 1 ('A     '; three reals), found 'x3'"),
    ("departure", ["two"], "record 1: expected a number in the depth count (one integer), found 'two'"),
    ("model", ["h", "h", "h"], "record 4: expected header record 4 of 4 (any text), found the end of the file"),
    ("model", ["h", "h", "h", "h", "1 2 3 4 5 1E39"],
     "record 5: expected a real number (too large for a 4-byte real) in depth record 1 of 2"),
])
def test_damaged_files_raise_named_errors(tmp_path, reader, records, message):
    path = write(tmp_path, "damaged.dat", records)
    read = {"population": depconv.read_population, "ions": depconv.read_ion_table,
            "departure": lambda p: depconv.read_departure(p, 2),
            "model": lambda p: depconv.read_model(p, 2)}[reader]
    with pytest.raises(FileFormatError) as caught:
        read(path)
    assert str(caught.value).startswith(path + ": record ")
    assert message in str(caught.value)
    assert caught.value.path == path and caught.value.record == int(message.split()[1].rstrip(":"))


def test_unreadable_file_is_named(tmp_path):
    missing = os.path.join(str(tmp_path), "absent.dat")
    with pytest.raises(FileFormatError) as caught:
        depconv.read_population(missing)
    assert str(caught.value) == "%s: expected a readable file (No such file or directory)" % missing


def test_records_end_with_lf_or_cr_lf_and_at_a_0x1a_record(tmp_path):
    path = os.path.join(str(tmp_path), "crlf.dat")
    with open(path, "wb") as stream:
        stream.write(b"2\r\n A\r\n1 2 3\n1 4 5\n\x1a\n B\n")
    with pytest.raises(FileFormatError) as caught:
        depconv.read_departure(path, 2)
    assert "record 5: expected the name record of level block 2 of 2, found the end of the file" in str(caught.value)
    departures = depconv.read_departure(path, 1)
    assert departures.names == ["A     "] and departures.coefficients.tolist() == [[3.0, 5.0]]


def test_version_is_the_project_version():
    expected = os.environ.get("DEPCONV_VERSION")
    if not expected:
        pytest.skip("run from ctest, which passes the project's version")
    assert depconv.__version__ == expected


def test_counts_from_the_files_and_the_control_file(converted):
    control = depconv.read_control(converted)
    assert control.nlev == atom_counts(converted) and control.stop is None
    for index, names in enumerate(file_sets(converted)):
        departures = depconv.read_departure(os.path.join(converted, names[0]))
        exact = depconv.read_departure(os.path.join(converted, names[0]), control.nlev)
        assert departures.labels == exact.labels and departures.coefficients.tobytes() == exact.coefficients.tobytes()
        model = depconv.read_model(os.path.join(converted, names[1]))
        assert model.depths == departures.depths
        data = depconv.read_file_set(control, index)
        assert data.names.departure == os.path.join(converted, names[0])
        assert data.departure.coefficients.tobytes() == exact.coefficients.tobytes()
        # The population file shows the model's logarithms to five decimals.
        assert [strtof("%.5f" % value) for value in data.model.log_column_mass] == \
            list(data.population.log_column_mass)
        assert data.ion_table.depths == data.population.depths == departures.depths
        # The population file's levels are the control file's.
        assert data.population.labels == control.labels


def test_one_name_for_labels_a_lookup_and_float32(converted):
    control = depconv.read_control(converted)
    data = depconv.read_file_set(control, 0)
    population, departures, model = data.population, data.departure, data.model
    assert departures.names is departures.labels  # the older name
    label = control.labels[1]
    assert population.row(label) == control.row(label) == 1
    assert population.row(label.rstrip()) == 1  # padded to six characters
    assert departures.row(label) == departures.labels.index(label)
    assert population.coefficients(label).tobytes() == population.departure_coefficients[1].tobytes()
    with pytest.raises(KeyError):
        population.row("NOSUCH")
    for array in (population.departure_coefficients, population.log_column_mass, population.energies,
                  data.ion_table.nlte, data.ion_table.lte, data.ion_table.log_column_mass, departures.populations,
                  departures.coefficients, model.reals, model.log_column_mass, control.frequencies):
        assert array.dtype == numpy.float32
    assert model.column("column_mass").tobytes() == model.column_mass.tobytes() == model.reals[:, 4].tobytes()
    assert model.tau.tobytes() == model.reals[:, 0].tobytes()
    assert model.temperature.tobytes() == model.reals[:, 1].tobytes()
    with pytest.raises(KeyError):
        model.column("pressure")


def test_pandas_and_xarray_export(converted):
    pandas = pytest.importorskip("pandas")
    xarray = pytest.importorskip("xarray")
    data = depconv.read_file_set(depconv.read_control(converted), 0)
    frame = data.population.to_dataframe()
    assert list(frame.columns) == data.population.labels and len(frame) == data.population.depths
    assert isinstance(frame, pandas.DataFrame)
    array = data.population.to_xarray()
    assert isinstance(array, xarray.DataArray) and array.dims == ("level", "depth")
    assert array.sel(level=data.population.labels[0]).values.tobytes() == \
        data.population.departure_coefficients[0].tobytes()
    assert list(data.model.to_dataframe().columns) == ["number", "tau", "temperature", "electron_density",
                                                       "particle_density", "column_mass", "log_column_mass"]
    assert list(data.ion_table.to_dataframe().columns) == depconv.ion_table.COLUMN_NAMES
    dataset = data.departure.to_xarray()
    assert dataset["departure_coefficient"].shape == data.departure.coefficients.shape


def test_the_fast_population_reading_is_the_general_one(converted):
    from depconv._records import read_records
    from depconv.population import parse_population
    for _, _, population_name, _ in file_sets(converted):
        path = os.path.join(converted, population_name)
        records = read_records(path)
        fast, general = parse_population(path, records), parse_population(path, records, fast=False)
        read = depconv.read_population(path)
        for other in (general, read):
            assert fast.departure_coefficients.tobytes() == other.departure_coefficients.tobytes()
            assert fast.log_column_mass.tobytes() == other.log_column_mass.tobytes()
            assert (fast.depths, fast.levels, fast.lines, fast.missing, fast.block_records) == \
                (other.depths, other.levels, other.lines, other.missing, other.block_records)


def test_the_column_reader_on_every_form_and_edge(tmp_path):
    # Each field as depconv renders it, read a column at a time and one at a
    # time: the same float32, the undecided ones left to the field reader.
    from depconv._fields import FieldReader, fast_reals
    rng = random.Random(5)
    values = [0.0, -0.0, 1.0, -1.0, 0.5, 1e6, 1000000.5, 2.5e7, 123456789.0, 9.99999e11, 1.4e-45, 1.2e-38,
              3.4e38, 1e-22, 1e22, 0.1, 0.95] + [10 ** rng.uniform(-40, 38) * rng.choice((1, -1)) for _ in range(20000)]
    fields = ["%13s" % ("%.0f." % float(F32(v))) if F32(v) > 1e6 and len("%.0f." % float(F32(v))) <= 13
              else "%13s" % e13(float(F32(v))) for v in values]
    chars = numpy.frombuffer("".join(fields).encode(), dtype=numpy.uint8).reshape(len(fields), 13)
    got, decided = fast_reals(chars, ((3, 5, True), (12, 0, False)))
    reader = FieldReader("test")
    assert decided.sum() > 0.4 * len(fields)  # exponents beyond 10^22 go to the field reader
    for field, value, ok in zip(fields, got, decided):
        expected = F32(reader.real(1, field, 1, 13, "x"))
        assert F32(expected) == strtof(field.strip())
        if ok:
            assert value.tobytes() == expected.tobytes(), field


def e13(value):
    """value as depconv's E13.5 shows it: 0.ddddd and the exponent."""
    if value == 0:
        return ("-" if math.copysign(1, value) < 0 else "") + "0.00000E+00"
    digits, exponent = ("%.4E" % abs(value)).split("E")
    return "%s0.%sE%+03d" % ("-" if value < 0 else "", digits.replace(".", ""), int(exponent) + 1)


def depconv_coefficient(value):
    """A float32 departure coefficient as depconv writes it: F13.0 above
    1.0E6, else E13.5; asterisks when too wide, the words for the others."""
    if math.isnan(value):
        return "%13s" % "NaN"
    if math.isinf(value):
        return "%13s" % ("Infinity" if value > 0 else "-Infinity")
    if value > 1e6:
        text = "%.0f." % value
        return "%13s" % text if len(text) <= 13 else "*" * 13
    return "%13s" % e13(value)


def random_float32(rng):
    """A float32 of random bits (every class: zeros, subnormals, normals,
    infinities, NaN), or one of random magnitude between 1e-30 and 1e12."""
    if rng.random() < 0.5:
        return float(numpy.frombuffer(rng.getrandbits(32).to_bytes(4, "little"), dtype=F32)[0])
    return float(F32(10 ** rng.uniform(-30, 12) * rng.choice((1, -1, 1, 1))))


FIELD_VARIANTS = ("  -.12345E+01", "   .12345E+01", "  1.2345E+123", "   0.5e+00   ", "0.12345E+01  ",
                  "  0.12345D+01", "  +0.1234E+01", " 0.12345E+1 2", "  0.1\t345E+01", "  0.12\xb245E+01",
                  "  0.12345E 01", "  0.12345E+0a", "       -0.0 ", "      12345..", "          -0.",
                  "        -.", "     16777217.", "    -1234567.", " 999999999999.", "1000000000000.",
                  "*************", "          NaN", "     Infinity", "    -Infinity", "  0.12345-100",
                  "  0.99999E+38", "  0.34028E+39", "  0.11755E-37", "  0.14013E-44", "             ")


def test_fast_population_reading_agrees_with_the_field_reader_on_generated_files(tmp_path):
    # Population files of random float32 values as depconv writes them, some
    # fields changed into forms it never writes (every one either read to
    # the same value or refused alike), read by the column steps and field
    # by field.
    from depconv._records import read_records
    from depconv.population import FIRST_HEADER_RECORD, LINE_HEADING, parse_population
    rng = random.Random(25)
    for case in range(24):
        levels = rng.choice((1, 7, 120, 400)) if case else 400
        depths = rng.choice((1, 2, 50, 120))
        lines = rng.choice((0, 3, 150))
        masses = [rng.choice(("%13.5f" % F32(rng.uniform(-99999, 9999)), "%13.5f" % F32(rng.uniform(-9, 9))))
                  for _ in range(depths)]
        records = [FIRST_HEADER_RECORD] + ["%%  header %d" % k for k in range(11)]
        records += ["ATOM=Si", "NDEPTH=%2s" % (depths if depths < 100 else "**")]
        records += ["LEVEL=%-6s%8d%15.5f%4d" % ("L%05d" % k, k, F32(rng.uniform(-99, 99)), rng.choice((1, 2, -3)))
                    for k in range(1, levels + 1)]
        records.append(LINE_HEADING)
        records += ["RBB=%3d%5d%11.3f  1.0" % (rng.randint(1, 400), rng.randint(1, 400), F32(rng.uniform(0, 99999)))
                    for _ in range(lines)]
        changed = rng.random() < 0.5
        for level in range(1, levels + 1):
            records.append("DEPARTURES=%2s" % (level if level < 100 else "**"))
            for depth in range(depths):
                coefficient = depconv_coefficient(random_float32(rng))
                mass = masses[depth]
                if changed and rng.random() < 0.01:
                    coefficient = rng.choice(FIELD_VARIANTS)
                if changed and rng.random() < 0.0005:
                    mass = rng.choice(FIELD_VARIANTS)
                records.append(coefficient + mass)
        if changed and rng.random() < 0.3:
            at = rng.randrange(14, len(records))
            records[at] = records[at][:-1] + rng.choice("*x. -")
        path = write(tmp_path, "pop%d.dat" % case, records)
        read = read_records(path)
        results = []
        for reading in (lambda: parse_population(path, read), lambda: parse_population(path, read, fast=False),
                        lambda: depconv.read_population(path)):
            try:
                results.append(reading())
            except FileFormatError as error:
                results.append(str(error))
        fast, general, whole = results
        for other in (fast, whole):
            if isinstance(general, str):
                assert other == general
                continue
            assert other.departure_coefficients.tobytes() == general.departure_coefficients.tobytes()
            assert other.log_column_mass.tobytes() == general.log_column_mass.tobytes()
            assert (other.depths, other.levels, other.lines, other.missing, other.block_records) == \
                (general.depths, general.levels, general.lines, general.missing, general.block_records)
        if not changed:
            # As depconv writes them: every coefficient the float32 its text shows.
            fields = [r[:13] for r in records if len(r) == 26 and not r.startswith("D")]
            for value, text in zip(general.departure_coefficients.reshape(-1)[::97], fields[::97]):
                assert_field(value, text)


def test_the_column_steps_on_every_shape_of_the_three_layouts():
    # Every way depconv's three number layouts can be filled (the blanks
    # before the number, its sign, the digits before the point, every
    # exponent from E-99 to E+99, digits at their extremes and at random,
    # float32 midpoints), each field decided by the column steps the float32
    # the C library's strtof rounds its text to, bit for bit.
    from depconv._fields import FixedColumns
    rng = random.Random(4)

    def digits(count):
        return "".join(rng.choice("0123456789" if rng.random() < 0.8 else "09") for _ in range(count))

    shapes = {}
    shapes[(3, 5, True)] = ["%13s" % ("%s%s.%sE%s%02d" % (sign, digits(1), digits(5), esign, exponent))
                            for sign in ("", "-") for esign in "+-" for exponent in range(100) for _ in range(6)]
    shapes[(12, 0, False)] = ["%13s" % ("%s%s." % (sign, digits(count))) for sign in ("", "-")
                              for count in range(1, 13 - len(sign)) for _ in range(60)]
    shapes[(12, 0, False)] += ["%13s" % ("%d." % (2 ** e + k * 2 ** (e - 24))) for e in range(25, 40)
                               for k in range(0, 8)]
    shapes[(7, 5, False)] = ["%13s" % ("%s%s.%s" % (sign, digits(count), digits(5))) for sign in ("", "-")
                             for count in range(0, 8 - len(sign)) for _ in range(120)]
    for layout, fields in shapes.items():
        chars = numpy.frombuffer("".join(fields).encode(), dtype=numpy.uint8).reshape(len(fields), 13)
        columns = FixedColumns.of_array(chars)
        values, decided = columns.reals(0, 13, (layout,))
        for field, value, ok in zip(fields, values, decided):
            if ok:
                assert value.tobytes() == strtof(field.strip()).tobytes(), field
            else:
                # Left to the field reader: beyond 10^22 or 10^-22, or a
                # double halfway between two float32 values.
                power = (int(field[-3:]) if layout[2] else 0) - layout[1]
                double = struct.unpack("<Q", struct.pack("<d", float(field.strip())))[0]
                assert abs(power) > 22 or double & ((1 << 29) - 1) == 1 << 28, field


def test_no_six_digit_field_meets_a_float32_midpoint_but_exactly():
    # Rounding a decimal to the double nearest it and then to float32 can
    # only differ from rounding it once when the double is a float32
    # midpoint the decimal is not. Over every mantissa of six digits (E13.5:
    # "0.ddddd" and the digit before the point) and every power the column
    # steps take, a double at a midpoint is the decimal itself, so for those
    # fields the two roundings agree (the steps leave such fields to the
    # field reader all the same).
    mantissas = numpy.arange(1, 1000000, dtype=numpy.float64)
    for power in range(-22, 23):
        doubles = mantissas * 10.0 ** power if power >= 0 else mantissas / 10.0 ** -power
        halfway = (doubles.view(numpy.uint64) & numpy.uint64((1 << 29) - 1)) == numpy.uint64(1 << 28)
        assert power >= 0 or not halfway.any(), (power, mantissas[halfway][:3])
        assert (doubles[halfway] == numpy.round(doubles[halfway])).all()
