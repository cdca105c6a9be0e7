"""The readers on the cases where they once parted from depconv, each
converted by the built converter: the same values, or the same stop with a
FileFormatError that names the file, the record and what was expected; and
the files that are no input at all (missing, not text, endless, huge). The
package's decimal logarithm against depconv's, over a sample of arguments
and every hard case (all arguments: `make exhaustive`)."""

import errno
import math
import os
import random
import subprocess

import numpy
import pytest

import depconv
from depconv import FileFormatError
from depconv._logarithm import log10_float32
from test_mutations import DEPCONV, EXAMPLES, check_input_mutant, minimal_work, needs_depconv

F32 = numpy.float32
PRINTER = os.environ.get("DEPCONV_LOGARITHM_PRINTER")

# (file, record index (0-based; None: append), new record, depconv's exit status)
CASES = [
    # Values: a null or slash column mass keeps the previous depth's; a
    # subnormal one of either sign is zero; infinities pass through.
    ("model.dat", 5, "2 6000.0 2.0 2.0E14 2.0E13,,", 0),
    ("model.dat", 5, "2 6000.0 2.0 2.0E14 2.0E13 ,", 24),
    ("model.dat", 5, "2 6000.0 2.0 2.0E14 2.0E13 /", 0),
    ("model.dat", 5, "2 6000.0 2.0 2.0E14 /", 0),
    ("model.dat", 4, "1 5000.0 1.0 1.0E14 1.0E13 1.0E-40", 0),
    ("model.dat", 4, "1 5000.0 1.0 1.0E14 1.0E13 -1.0E-40", 0),
    ("model.dat", 4, "1 5000.0 1.0 1.0E14 1.0E13 1E-45", 0),
    ("model.dat", 4, "1 5000.0 1.0 1.0E14 1.0E13 6.3237E-30", 0),
    ("model.dat", 4, "1 5000.0 1.0 1.0E14 1.0E13 -Infinity", 0),
    ("dep.dat", 3, "2 2.0E10 Infinity", 0),
    ("dep.dat", 3, "2 2.0E10 -Infinity", 0),
    ("dep.dat", 3, "2 -Infinity 0.95", 0),
    ("dep.dat", 3, "2 2.0E10 nan(x)", 0),
    ("dep.dat", 6, "2 4.0E9 1.0E-45", 0),
    ("dep.dat", 6, "2 4.0E9 -1.0E-45", 0),
    ("dep.dat", 3, "2 (1,2) 0.95", 0),
    # Stops.
    ("dep.dat", 15, "nan(x)2 8.0E11 1.00", 64),
    ("dep.dat", 15, "(1,2)1.0E-2 8.0E11 1.00", 59),
    ("dep.dat", 15, "2 (1,2)1.0E-2 1.00", 59),
    ("dep.dat", 15, "1" * 31 + "*1 8.0E11 1.00", 64),
    ("dep.dat", 15, "1" * 4300 + "*1 8.0E11 1.00", 64),
    ("dep.dat", 15, "2 8.0E11 " + "1" * 4300, 64),
    ("dep.dat", 15, "2 8.0E11 0." + "1" * 4300, 0),
    ("dep.dat", 15, "2 8.0E11 1" + "0" * 50, 64),
    ("dep.dat", 15, "2 8.0E11 '1.0'", 64),
    ("dep.dat", 15, "2 8.0E11 '1.0", 59),
    ("dep.dat", 15, "2 8.0E11 +-1", 59),
    ("dep.dat", 0, "121", 67),
    ("dep.dat", 0, "2000000000", 67),
    ("dep.dat", 0, "1" * 4300, 64),
    ("dep.dat", 15, None, 24),
    ("model.dat", 5, None, 24),
    ("depsiu3ions.inp", 0, "   Si    2  200  200", 67),
    ("depsiu3ions.inp", 0, "   Si    2 1000000000 1000000000", 67),
    ("depsiu3ions.inp", 0, "   Si    5    1    1    1    1", 67),
    ("depsiu3ions.inp", 7, "301", 67),
    ("depsiu3ions.inp", 8, "  SI1 3P  SI1 1D +-1", 64),
    ("depsiu3ions.inp", 8, "  SI1 3P  SI1 1D  1206,5", 0),
    ("depsiu3ions.inp", 13, None, 24),
]


def apply_case(work, name, index, record):
    path = os.path.join(work, name)
    records = open(path, encoding="latin-1").read().split("\n")[:-1]
    if record is None:
        records = records[:index]
    else:
        records[index] = record
    with open(path, "w", encoding="latin-1") as stream:
        stream.write("\n".join(records) + "\n")
    return path


@needs_depconv
@pytest.mark.parametrize("name, index, record, status", CASES,
                         ids=["%s:%s:%s" % (c[0], c[1], (c[2] or "cut")[:24]) for c in CASES])
def test_the_package_reads_as_depconv_converts(tmp_path, name, index, record, status):
    work = minimal_work(tmp_path)
    path = apply_case(work, name, index, record)
    run = subprocess.run([DEPCONV], cwd=work, capture_output=True, timeout=60)
    assert run.returncode == status, run.stderr
    assert check_input_mutant(work) == []
    if status:
        with pytest.raises(FileFormatError) as caught:
            control = depconv.read_control(work)
            depconv.read_file_set(control, 0, outputs=False)
            raise control.stop
        error = caught.value
        assert error.failure == status
        assert error.path == path and str(error).startswith(path + ": ")
        assert " expected " in str(error) and "\n" not in str(error) and len(str(error)) < 400


@needs_depconv
def test_column_masses_as_depconv_writes_them(tmp_path):
    work = minimal_work(tmp_path)
    apply_case(work, "model.dat", 5, "2 6000.0 2.0 2.0E14 2.0E13,,")
    model = depconv.read_model(os.path.join(work, "model.dat"))
    assert model.column_mass.tolist() == [F32("1.0E-3")] * 2 and model.log_column_mass.tolist() == [-3.0, -3.0]
    apply_case(work, "model.dat", 4, "1 5000.0 1.0 1.0E14 1.0E13 -1.0E-40")
    model = depconv.read_model(os.path.join(work, "model.dat"))
    assert model.log_column_mass.tolist() == [-math.inf, -math.inf]
    subprocess.run([DEPCONV], cwd=work, capture_output=True, timeout=60, check=True)
    population = depconv.read_population(os.path.join(work, "pop.dat"))
    assert population.log_column_mass.tolist() == [-math.inf, -math.inf]
    assert depconv.read_ion_table(os.path.join(work, "ion.dat")).log_column_mass.tolist() == [-math.inf] * 2


@needs_depconv
def test_infinities_of_the_outputs_read_as_infinities(tmp_path):
    work = minimal_work(tmp_path)
    apply_case(work, "dep.dat", 3, "2 2.0E10 -Infinity")
    apply_case(work, "dep.dat", 6, "2 4.0E9 Infinity")
    subprocess.run([DEPCONV], cwd=work, capture_output=True, timeout=60, check=True)
    population = depconv.read_population(os.path.join(work, "pop.dat"))
    assert population.departure_coefficients[:2].tolist() == [[-math.inf] * 2, [math.inf] * 2]
    assert [(m.record, m.text) for m in population.missing] == [(22, "-Infinity"), (23, "-Infinity"),
                                                                (25, "Infinity"), (26, "Infinity")]
    table = depconv.read_ion_table(os.path.join(work, "ion.dat"))
    assert all(entry.text in ("Infinity", "-Infinity", "NaN") for entry in table.missing)
    assert numpy.isinf(table.lte).sum() + numpy.isinf(table.nlte).sum() == \
        sum(1 for entry in table.missing if "Infinity" in entry.text)


def test_a_cut_ion_table_is_refused(tmp_path):
    source = open(os.path.join(EXAMPLES, "silicon", "expected", "ion_t5780g444.dat"), "rb").read()
    path = os.path.join(str(tmp_path), "ion.dat")
    records = source.split(b"\n")
    for cut, message in [(len(source) - 1, "record 65: expected a line end at the end of the last record"),
                         (len(source) - 30, "record 65: expected a record of seven 10-column numbers"),
                         (len(b"\n".join(records[:40])) + 1, None)]:
        with open(path, "wb") as stream:
            stream.write(source[:cut])
        if message is None:
            assert depconv.read_ion_table(path).depths == 39
            with pytest.raises(FileFormatError) as caught:
                depconv.read_ion_table(path, depths=64)
            assert "record 41: expected 64 depth records after the heading, found the end of the file" \
                in str(caught.value)
        else:
            with pytest.raises(FileFormatError) as caught:
                depconv.read_ion_table(path)
            assert message in str(caught.value)


def test_a_cut_population_file_is_refused(tmp_path):
    source = open(os.path.join(EXAMPLES, "minimal", "expected", "pop.dat"), "rb").read()
    path = os.path.join(str(tmp_path), "pop.dat")
    with open(path, "wb") as stream:
        stream.write(source[:-1])
    with pytest.raises(FileFormatError) as caught:
        depconv.read_population(path)
    assert str(caught.value) == ("%s: record 32: expected a line end at the end of the last record (the file is "
                                 "cut short), found '  0.60000E+00     -2.00000'" % path)


def test_files_that_are_no_input(tmp_path):
    missing = os.path.join(str(tmp_path), "absent.dat")
    for read in (depconv.read_population, depconv.read_ion_table, depconv.read_departure, depconv.read_model,
                 depconv.read_control):
        with pytest.raises(FileNotFoundError) as caught:
            read(missing)
        assert caught.value.errno == errno.ENOENT and caught.value.filename == missing
        assert isinstance(caught.value, FileFormatError) and isinstance(caught.value, OSError)
    with pytest.raises(IsADirectoryError):
        depconv.read_population(str(tmp_path))
    # Binary data: one line, none of its bytes.
    binary = os.path.join(str(tmp_path), "image.png")
    rng = random.Random(1)
    with open(binary, "wb") as stream:
        stream.write(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(rng.randrange(256) for _ in range(4000)))
    for read in (depconv.read_population, depconv.read_ion_table, depconv.read_departure, depconv.read_model,
                 depconv.read_control):
        with pytest.raises(FileFormatError) as caught:
            read(binary)
        text = str(caught.value)
        assert "\n" not in text and "IHDR" not in text and "\\x" not in text, text
        assert text.startswith(binary + ": ")
    with pytest.raises(FileFormatError) as caught:
        depconv.read_population(binary)
    assert str(caught.value) == "%s: expected a text file, found binary data (bytes that are not text)" % binary


def test_endless_and_huge_files_stop_in_bounded_memory(tmp_path):
    import resource
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for read in (depconv.read_population, depconv.read_ion_table, depconv.read_departure, depconv.read_model):
        with pytest.raises(FileFormatError) as caught:
            read("/dev/zero")
        assert str(caught.value) == "/dev/zero: expected a text file, found binary data (bytes that are not text)"
    # A text file far larger than any the converter reads or writes.
    huge = os.path.join(str(tmp_path), "huge.dat")
    with open(huge, "wb") as stream:
        stream.write(b"1 2 3\n" * 400000)
        stream.truncate(1 << 31)
    for read, limit in ((depconv.read_population, 16 << 20), (depconv.read_departure, 64 << 20)):
        with pytest.raises(FileFormatError) as caught:
            read(huge)
        assert str(caught.value) == ("%s: expected a file of at most %d bytes, found a larger file or a device "
                                     "without end" % (huge, limit))
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert grown < 200 * 1024, "%d KiB more" % grown


def run_printer(arguments):
    assert PRINTER, "DEPCONV_LOGARITHM_PRINTER does not name the printer"
    data = numpy.asarray(arguments, dtype=numpy.uint32).tobytes()
    result = subprocess.run([PRINTER], input=data, capture_output=True, check=True, timeout=120)
    return numpy.frombuffer(result.stdout, dtype=numpy.uint32)


@pytest.mark.skipif(not PRINTER, reason="DEPCONV_LOGARITHM_PRINTER does not name the printer")
def test_the_logarithm_is_depconvs_on_a_sample_and_every_hard_case():
    hard = [int(line, 16) for line in subprocess.run([PRINTER, "--hard-cases"], capture_output=True, check=True,
                                                     text=True).stdout.split()]
    assert len(hard) >= 100
    rng = numpy.random.default_rng(25)
    sample = numpy.concatenate([
        numpy.array(hard + [0x0EFEEE7A, 0, 1, 0x007FFFFF, 0x00800000, 0x3F800000, 0x41200000, 0x7F7FFFFF,
                            0x7F800000, 0x7FC00000, 0x80000000, 0x80000001, 0x807FFFFF, 0xBF800000, 0xFF800000,
                            0xFFC00000], dtype=numpy.uint32),
        rng.integers(0, 1 << 31, size=3_000_000, dtype=numpy.uint32),
        # Every argument of the binades around 1, where the reduction
        # changes, and of a binade of small values.
        numpy.arange(0x3F700000, 0x3F900000, dtype=numpy.uint32),
        numpy.arange(0x0E800000, 0x0E900000, dtype=numpy.uint32)])
    expected = run_printer(sample)
    got = log10_float32(sample.view(numpy.float32)).view(numpy.uint32)
    both_nan = numpy.isnan(got.view(numpy.float32)) & numpy.isnan(expected.view(numpy.float32))
    wrong = numpy.flatnonzero((got != expected) & ~both_nan)
    assert len(wrong) == 0, ["%08X: %08X, depconv %08X" % (sample[i], got[i], expected[i]) for i in wrong[:10]]
    assert got[len(hard)] == 0xC1E99D23  # 0x0EFEEE7A, which log10 in double then float32 rounds to C1E99D22


def test_the_logarithm_tables_are_depconvs():
    import re
    from depconv._logarithm import tables
    text = open(os.path.join(os.path.dirname(EXAMPLES), "src", "run", "decimal_logarithm_tables.hpp")).read()
    entries = re.findall(r"\{(-?0x[0-9a-f.p+-]+), (0x[0-9a-f.p+-]+)\}", text)
    t = tables()
    assert len(entries) == 128
    assert [(float.fromhex(a), float.fromhex(b)) for a, b in entries] == list(zip(t.minus_log_r, t.r))
    assert float.fromhex(re.search(r"log10_2_head = (\S+);", text).group(1)) == t.head
    assert float.fromhex(re.search(r"log10_2_tail = (\S+);", text).group(1)) == t.tail
    assert [float.fromhex(c) for c in re.findall(r"^    (-?0x\S+),$", text, re.M)] == t.taylor


def test_counts_beyond_the_capacities_stop_at_once(tmp_path):
    # As depconv stops with 67, before any table is made: no MemoryError.
    path = os.path.join(EXAMPLES, "minimal", "input", "dep.dat")
    model = os.path.join(EXAMPLES, "minimal", "input", "model.dat")
    for read, count, message in [(depconv.read_departure, 2_000_000_000, "at most 400 level blocks"),
                                 (depconv.read_departure, 401, "at most 400 level blocks"),
                                 (depconv.read_model, 2_000_000_000, "a depth count of at most 120"),
                                 (depconv.read_model, 121, "a depth count of at most 120")]:
        with pytest.raises(FileFormatError) as caught:
            read(path if read is depconv.read_departure else model, count)
        assert caught.value.failure == 67 and message in str(caught.value)
