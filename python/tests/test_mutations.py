"""The readers against the built converter on mutants of the examples.

Each input mutant (one change to a control, departure or model file of the
minimal example or of a shortened silicon example) is converted by depconv
and read by the package (read_control, then read_file_set of every file
set). Either depconv converts it and the package reads the same values and
counts that depconv wrote (every departure coefficient and log column mass
of the population file, as the converter renders them; the ion table's
depths, column masses and sums), or depconv stops and the package raises a
FileFormatError whose `failure` is depconv's exit status, at the same file.
Every output mutant (one change to a population file or ion table) reads,
or raises FileFormatError, and the fast and the general reading agree.
Nothing else may happen: any other exception fails the test.
"""

import concurrent.futures
import ctypes
import ctypes.util
import math
import os
import random
import shutil
import subprocess
import tempfile

import numpy
import pytest

import depconv
from depconv import FileFormatError
from depconv import departure as departure_module
from depconv.population import parse_population
from depconv._records import split_records
from depconv.free_form import FreeFormReader

SOURCE = os.environ.get("DEPCONV_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))
EXAMPLES = os.path.join(SOURCE, "examples")
DEPCONV = os.environ.get("DEPCONV_BINARY")
F32 = numpy.float32
SEED = 25
INPUT_MUTANTS = 2400
OUTPUT_MUTANTS = 1200
STOPS = (24, 59, 64, 67)

_libc = ctypes.CDLL(ctypes.util.find_library("c"))
_libc.strtof.restype = ctypes.c_float
_libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]


def strtof(text):
    return F32(_libc.strtof(text.encode(), None))


# Mutations ----------------------------------------------------------------

TOKENS = ["nan(x)", "nan(x)2", "(1,2)", "(1,2)1.0E-2", "3*", "2*1.5", "*", "1E39", "1E-45", "-1E-45", "1E-40",
          "-0", ",", ",,", "/", "Infinity", "-Infinity", "NaN", "-inf", "2147483648", "1" * 31, "1.0+5", "1D2",
          "1q-3", "0", "-1", "121", "401", "'1'", "'", ".T.", "1.5E", "+-1", "0.0", "1e-38", "9" * 40, "\t",
          "\r", " ", "1,", "E5", "1.0.0", "4*", "0*7", "-2*3"]
CHARACTERS = "0123456789 ,/*.EeDdQq+-()'NnIiTt\tx\0\r"


def mutate(text, rng):
    """text with one change: a character replaced, deleted or inserted, a
    token inserted or put in place of a value, a record deleted or repeated,
    or the file cut short."""
    if not text:
        return rng.choice(TOKENS) + "\n"
    kind = rng.randrange(8)
    at = rng.randrange(len(text))
    if kind == 0:
        return text[:at] + rng.choice(CHARACTERS) + text[at + 1:]
    if kind == 1:
        return text[:at] + text[at + 1:]
    if kind == 2:
        return text[:at] + rng.choice(CHARACTERS) + text[at:]
    if kind == 3:
        return text[:at] + rng.choice(TOKENS) + text[at:]
    if kind in (4, 5):
        # A value (a run of characters between blanks) replaced by a token.
        start = text.rfind(" ", 0, at) + 1
        end = at
        while end < len(text) and text[end] not in " \n":
            end += 1
        return text[:start] + rng.choice(TOKENS) + text[end:]
    records = text.split("\n")
    line = rng.randrange(len(records))
    if kind == 6:
        if rng.random() < 0.5:
            return "\n".join(records[:line] + records[line + 1:])
        return "\n".join(records[:line + 1] + records[line:])
    return text[:at]


def shortened_silicon(directory):
    """The silicon example with its departure and model files cut to five
    depth points (the first file set only), so that a mutant converts fast."""
    source = os.path.join(EXAMPLES, "silicon", "input")
    control = open(os.path.join(source, "depsiu3ions.inp"), encoding="latin-1").read().split("\n")
    names = control.index("dep_t5780g444.dat")
    control = control[:names] + ["dep.dat", "model.dat", "pop.dat", "ion.dat", "none", ""]
    depths = 5
    departure = open(os.path.join(source, "dep_t5780g444.dat"), encoding="latin-1").read().split("\n")
    full = int(departure[0])
    out = ["%d" % depths]
    row = 1
    while row + full < len(departure):
        out.append(departure[row])
        out.extend(departure[row + 1:row + 1 + depths])
        row += 1 + full
    model = open(os.path.join(source, "model_t5780g444.dat"), encoding="latin-1").read().split("\n")
    files = {"depsiu3ions.inp": "\n".join(control), "dep.dat": "\n".join(out) + "\n",
             "model.dat": "\n".join(model[:4 + depths]) + "\n"}
    for name, text in files.items():
        with open(os.path.join(directory, name), "w", encoding="latin-1") as stream:
            stream.write(text)


# The converter's values, from what the package read --------------------------


def rendered_e13(value):
    """The float32 that an E13.5 or F13.0 field of value reads back as (NaN
    for a field of asterisks)."""
    if math.isnan(value) or math.isinf(value):
        return value
    if value > 1.0e6:
        text = "%.0f." % value
        return math.nan if len(text) > 13 else strtof(text)
    return strtof("%.4E" % value)


def rendered_f(value, decimals, width):
    if math.isnan(value) or math.isinf(value):
        return value
    text = "%.*f" % (decimals, value)
    return math.nan if len(text) > width else strtof(text)


def same(a, b):
    a, b = float(a), float(b)
    return (math.isnan(a) and math.isnan(b)) or a == b


def flushed(value):
    """value in the converter's floating-point mode: a subnormal is zero."""
    tiny = value != 0 and abs(value) < numpy.finfo(numpy.float32).tiny
    return F32(math.copysign(0.0, value)) if tiny else value


def ion_sums(control, departures, depth):
    """The six sums of the ion table at depth (0-based), in float32 in the
    converter's floating-point mode; None where the groups reach outside the
    departure file's levels."""
    ions = control.ions + [0, 0]
    bounds = [(1, ions[0]), (ions[0] + 1, ions[0] + ions[1]), (ions[0] + ions[1] + 1, control.nlev - 1)]
    sums = []
    for first, last in bounds:
        if last >= first and (first < 1 or last > len(departures.labels)):
            return None
        p = q = F32(0.0)
        for level in range(first - 1, last):
            population = flushed(departures.populations[level, depth])
            coefficient = flushed(departures.coefficients[level, depth])
            with numpy.errstate(all="ignore"):
                p = flushed(F32(p + population))
                q = flushed(F32(q + flushed(F32(population / coefficient))))
        sums.append((p, q))
    return sums


def compare_file_set(control, data, work, set_index, problems):
    """Every value depconv wrote for one file set against the package's."""
    departures, model = data.departure, data.model
    population = depconv.read_population(os.path.join(work, data.names.population))
    ions = depconv.read_ion_table(os.path.join(work, data.names.ion_table))
    depths = max(departures.depths, 0)
    where = "file set %d" % (set_index + 1)
    if population.depths != depths or ions.depths != depths:
        problems.append("%s: depths %d, %d written, %d read" % (where, population.depths, ions.depths, depths))
        return
    labels = control.labels[:max(control.nltot, 0)]
    if population.labels != labels:
        problems.append("%s: levels %r written, %r read" % (where, population.labels, labels))
        return
    if [(line.lower, line.upper) for line in population.lines] != [(l.lower, l.upper) for l in control.lines]:
        problems.append("%s: line indices differ" % where)
    for line, read in zip(population.lines, control.lines):
        if not same(line.wavelength, rendered_f(read.wavelength, 3, 11)):
            problems.append("%s: wavelength %r written, %r read" % (where, line.wavelength, read.wavelength))
    # Values left out of a later file set's departure file keep an earlier
    # set's: only the first set's are the package's zeros.
    null_cells = {(n.level - 1, n.depth - 1) for n in departures.nulls if n.item == 3} if set_index else set()
    blocks = departures.labels
    for row, label in enumerate(labels):
        match = blocks.index(label) if label in blocks else None
        for depth in range(depths):
            if match is None:
                expected = F32(1.0)
            else:
                source = 1 if depth == 0 and depths >= 2 else depth
                if (match, source) in null_cells:
                    continue
                expected = departures.coefficients[match, source]
            if not same(population.departure_coefficients[row, depth], rendered_e13(expected)):
                problems.append("%s: level %r depth %d: coefficient %r written, %r read"
                                % (where, label, depth + 1, population.departure_coefficients[row, depth], expected))
    logs = model.log_column_mass
    for depth in range(depths):
        if labels and not same(population.log_column_mass[depth], rendered_f(logs[depth], 5, 13)):
            problems.append("%s: depth %d: log column mass %r written, %r read"
                            % (where, depth + 1, population.log_column_mass[depth], logs[depth]))
        if not same(ions.log_column_mass[depth], rendered_f(logs[depth], 4, 10)):
            problems.append("%s: ion table depth %d: log column mass %r written, %r read"
                            % (where, depth + 1, ions.log_column_mass[depth], logs[depth]))
        sums = ion_sums(control, departures, depth) if not set_index and not departures.nulls else None
        if sums is None:
            continue
        for ion, (p, q) in enumerate(sums):
            for written, total in ((ions.nlte[ion, depth], p), (ions.lte[ion, depth], q)):
                with numpy.errstate(all="ignore"):
                    expected = rendered_f(float(numpy.log10(numpy.float64(total))) if total >= 0 else math.nan,
                                          4, 10)
                # The order of the sums' terms and the way of the quotient
                # are the converter's own: the last digit may differ.
                if not (same(written, expected) or abs(float(written) - float(expected)) <= 1.01e-4):
                    problems.append("%s: ion %d depth %d: log sum %r written, %r read"
                                    % (where, ion + 1, depth + 1, written, expected))


def read_run(work):
    """What the package reads of a working directory: (control, [file set
    data], the FileFormatError or OSError where it stops, or None)."""
    control = None
    sets = []
    try:
        control = depconv.read_control(os.path.join(work, "depsiu3ions.inp"))
        for index in range(len(control.file_sets)):
            sets.append(depconv.read_file_set(control, index, outputs=False))
        if control.stop is not None:
            raise control.stop
    except (FileFormatError, OSError) as error:
        return control, sets, error
    return control, sets, None


def check_input_mutant(work):
    """The problems of one converted working directory (empty: agreement)."""
    # The inputs are read first: a mutated control file may name an input
    # as an output, which depconv then writes.
    control, sets, stop = read_run(work)
    run = subprocess.run([DEPCONV], cwd=work, capture_output=True, timeout=60)
    problems = []
    if run.returncode == 0:
        if stop is not None:
            problems.append("depconv converts it, the package stops: %s" % stop)
    elif run.returncode in STOPS:
        if stop is None:
            problems.append("depconv stops with %d (%s), the package reads it"
                            % (run.returncode, run.stderr.decode("latin-1").strip()))
        elif getattr(stop, "failure", None) != run.returncode:
            problems.append("depconv stops with %d (%s), the package with %s: %s"
                            % (run.returncode, run.stderr.decode("latin-1").strip(),
                               getattr(stop, "failure", None), stop))
    elif stop is None or not isinstance(stop, OSError):
        problems.append("depconv stops with %d (%s), the package: %s"
                        % (run.returncode, run.stderr.decode("latin-1").strip(), stop))
    if not problems and control is not None:
        # Every file set depconv finished.
        for index, data in enumerate(sets if run.returncode == 0 else sets[:-1]):
            compare_file_set(control, data, work, index, problems)
    return problems


def input_mutants(count, seed):
    """(example, file name, mutated text) for count mutants."""
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as scratch:
        shortened_silicon(scratch)
        originals = {"minimal": {name: open(os.path.join(EXAMPLES, "minimal", "input", name),
                                            encoding="latin-1").read()
                                 for name in ("depsiu3ions.inp", "dep.dat", "model.dat")},
                     "silicon": {name: open(os.path.join(scratch, name), encoding="latin-1").read()
                                 for name in ("depsiu3ions.inp", "dep.dat", "model.dat")}}
    mutants = []
    for _ in range(count):
        example = "minimal" if rng.random() < 0.6 else "silicon"
        name = rng.choice(["dep.dat", "dep.dat", "model.dat", "model.dat", "depsiu3ions.inp"])
        text = originals[example][name]
        if name == "depsiu3ions.inp":
            # The file names stay as they are: a mutated one would only be
            # another name, written wherever it points.
            head, sets = text[:text.index("dep")], text[text.index("dep"):]
            mutated = mutate(head, rng) + sets
        else:
            mutated = mutate(text, rng)
        mutants.append((example, originals[example], name, mutated))
    return mutants


def run_mutants(mutants, work_root):
    def one(args):
        number, (example, originals, name, text) = args
        work = os.path.join(work_root, "m%05d" % number)
        os.makedirs(work)
        for original, content in originals.items():
            with open(os.path.join(work, original), "w", encoding="latin-1", newline="") as stream:
                stream.write(text if original == name else content)
        problems = check_input_mutant(work)
        if not problems:
            shutil.rmtree(work)
        return number, example, name, problems

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(one, enumerate(mutants)))


needs_depconv = pytest.mark.skipif(not DEPCONV, reason="DEPCONV_BINARY does not name the built converter")


@needs_depconv
def test_input_mutants_read_as_depconv_converts_them(tmp_path):
    results = run_mutants(input_mutants(INPUT_MUTANTS, SEED), str(tmp_path))
    failed = [(number, example, name, problems) for number, example, name, problems in results if problems]
    report = "\n".join("mutant %d (%s, %s, in %s): %s" % (number, example, name, tmp_path, "; ".join(problems[:3]))
                       for number, example, name, problems in failed[:10])
    assert not failed, "%d of %d mutants differ:\n%s" % (len(failed), len(results), report)


def minimal_work(directory):
    for name in os.listdir(os.path.join(EXAMPLES, "minimal", "input")):
        shutil.copy(os.path.join(EXAMPLES, "minimal", "input", name), str(directory))
    return str(directory)


@needs_depconv
def test_the_comparison_finds_a_planted_difference(tmp_path, monkeypatch):
    # A departure reader that stores one coefficient 1e-4 off: the
    # comparison with depconv's population file must see it.
    work = minimal_work(tmp_path)
    assert check_input_mutant(work) == []
    original = departure_module.parse_departure

    def planted(path, records, nlev=None):
        result = original(path, records, nlev)
        result.coefficients[0, 1] *= F32(1.0001)
        return result

    monkeypatch.setattr(departure_module, "parse_departure", planted)
    problems = check_input_mutant(work)
    assert any("'SI1 3P' depth 1: coefficient" in problem for problem in problems), problems


@needs_depconv
def test_the_comparison_finds_a_planted_refusal_difference(tmp_path, monkeypatch):
    # A free-form reader that ends a NaN word at its ")", as the package
    # once did, reads "nan(x)2" as NaN and 2, where depconv stops with 64.
    work = minimal_work(tmp_path)
    path = os.path.join(work, "dep.dat")
    records = open(path).read().split("\n")
    records[-2] = "nan(x)2 8.0E11 1.00"
    open(path, "w").write("\n".join(records))
    assert check_input_mutant(work) == []
    original = FreeFormReader._scan

    def planted(reader):
        record, start = reader._record, reader._pos
        if record.startswith("nan(", start):
            reader._pos = record.index(")", start) + 1
            return record[start:reader._pos]
        return original(reader)

    monkeypatch.setattr(FreeFormReader, "_scan", planted)
    problems = check_input_mutant(work)
    assert any("depconv stops with 64" in problem for problem in problems), problems


def output_mutants(count, seed):
    rng = random.Random(seed)
    sources = []
    for example in ("minimal", "silicon"):
        expected = os.path.join(EXAMPLES, example, "expected")
        for name in sorted(os.listdir(expected)):
            if name.startswith(("pop", "ion")):
                sources.append((name, open(os.path.join(expected, name), encoding="latin-1").read()))
    return [(name, mutate(text, rng)) for name, text in (rng.choice(sources) for _ in range(count))]


def test_output_mutants_read_or_stop_with_a_named_error(tmp_path):
    for number, (name, text) in enumerate(output_mutants(OUTPUT_MUTANTS, SEED)):
        path = os.path.join(str(tmp_path), "%05d-%s" % (number, name))
        with open(path, "w", encoding="latin-1", newline="") as stream:
            stream.write(text)
        read = depconv.read_population if name.startswith("pop") else depconv.read_ion_table
        try:
            result = read(path)
        except FileFormatError as error:
            assert str(error).startswith(path + ":") and "\n" not in str(error)
            result = None
        if name.startswith("pop"):
            # The reading a column at a time and the general one agree.
            records = split_records(text.encode("latin-1"))
            outcomes = []
            for fast in (True, False):
                try:
                    got = parse_population(path, records, fast=fast)
                    outcomes.append((got.depths, got.labels, got.departure_coefficients.tobytes(),
                                     got.log_column_mass.tobytes(), got.missing, got.block_records))
                except FileFormatError as error:
                    outcomes.append(str(error))
            assert outcomes[0] == outcomes[1], (path, outcomes)
            if result is not None:
                assert outcomes[0][2] == result.departure_coefficients.tobytes()
        os.remove(path)
