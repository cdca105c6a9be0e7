#!/usr/bin/env python3
"""Edge inputs of the converter and what it must make of them, byte for byte.

Every case is a working directory under tests/edge/<case>/input/ (written by
this script, nothing random, so writing them again gives the same bytes) and
the program's answer under tests/edge/<case>/expected/: every file the run
leaves or changes, stdout.txt, stderr.txt and status.txt (the exit status).
In stderr.txt the absolute path of the working directory is written "@", as
the diagnostics name files by their full path.

The values go into every numeric position of the departure file (the depth
count, the unused first value, the population and the departure coefficient)
and of the model file (the depth number and the four unused reals before the
column mass, and the column mass): zeros of both signs, subnormals, tiny and
huge normals, negative values, NaN and infinities in the spellings the free
form takes, and values beyond the single-precision range (those stop the
run, one case each). Labels and the element carry bytes above 127, since
`char` is unsigned on some processors and signed on others.

  edge_cases.py generate                 write every case's input
  edge_cases.py regenerate DEPCONV       write the inputs, run DEPCONV on each
                                         and store its answer as expected
  edge_cases.py check DEPCONV            run DEPCONV on each case and compare
                                         with the expected answer
  edge_cases.py run [--emulator CMD] DEPCONV OUTPUT INPUT_DIR...
                                         run DEPCONV (under CMD, e.g.
                                         "qemu-aarch64 -L /usr/aarch64-linux-gnu")
                                         on each input directory and store its
                                         answer in OUTPUT/<n>-<directory name>

Exit status: 0 when every case matches (check) or ran (run), 1 otherwise.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Values of the free-form reals, each with what it tests. The run reads them
# into binary32: subnormals stay exact on input and count as zero in the
# arithmetic (denormals-are-zero), logarithms of zero are -Infinity, of
# negative values and NaN NaN.
EDGE_VALUES = [
    "0.0",  # zero
    "-0.0",  # negative zero
    "1.0E-40",  # subnormal
    "-1.4E-45",  # smallest subnormal, negative
    "7.1E-46",  # just above half the smallest subnormal: rounds up to it
    "7.0E-46",  # just below: rounds to zero
    "1.1754942E-38",  # largest subnormal
    "1.17549435E-38",  # smallest normal
    "-2.5",  # negative
    "NaN",
    "-nan",
    "NaN(123_abc)",
    "Inf",
    "-Infinity",
    "+inf",
    "3.4028235E+38",  # largest finite
    "-3.4028234664E+38",  # the same, negative, more digits
    "3.40282356E+38",  # rounds down to the largest finite
    "1.0E+30",  # huge
    "9.999999E+37",
    "1.0D+10",  # exponent letter D
    "2.5+03",  # exponent without a letter
    "0.000000000000000000000000000000000000000000001",  # 1.0E-45 in long form
    "123456789012345678901234567890",  # more digits than any binary32 holds
    "1e5",
    ".5",
    "5.",
    "-.0",
    "2.69447872E+08",  # a logarithm the C libraries of x86-64 and aarch64 round differently
]

# The depth number of a model record and the unused first value of a
# departure depth record: integers of every size and reals truncated into the
# integer item (outside the 4-byte range it becomes -2147483648 without a
# report).
EDGE_INTEGERS = ["1", "0", "-1", "2147483647", "-2147483648", "1.9", "-1.9", "1.0E+30", "-1.0E+30",
                 "3.4028235E+38", "1.0E-40", "-0.0"]

# The atom: two ions of two levels and the extra level; labels with bytes
# above 127 (Latin-1 letters, a UTF-8 sequence, 0x80 and 0xFF).
ELEMENT = b"   \xc5\xa0"  # A5 field, the last two characters are the element
LEVEL_LABELS = [b"\xc5\xa01 3P", b"Si\xe9 1D", b"\x80SI2P ", b"SI2 4\xff"]
EXTRA_LABEL = b"SI3 1S"
assert all(len(label) == 6 for label in LEVEL_LABELS + [EXTRA_LABEL])
FREQUENCIES = [b"    0.1970000E+16", b"    0.1820000E+16", b"    0.3960000E+16", b"    0.3000000E+16"]


def control_file(file_sets, frequencies=FREQUENCIES, wavelengths=(b" 10991.400", b"  5000.000")):
    records = [ELEMENT + b"    2    2    2", b"1 2"]
    records += [LEVEL_LABELS[0] + frequencies[0], LEVEL_LABELS[1] + frequencies[1], b"2 2"]
    records += [LEVEL_LABELS[2] + frequencies[2], LEVEL_LABELS[3] + frequencies[3]]
    records += [b"2", b"  " + LEVEL_LABELS[0] + b"  " + LEVEL_LABELS[1] + wavelengths[0],
                b"  " + LEVEL_LABELS[2] + b"  " + LEVEL_LABELS[3] + wavelengths[1]]
    for name in file_sets:
        n = name.encode("ascii")
        records += [b"dep_%s.dat" % n, b"model_%s.dat" % n, b"pop_%s.dat" % n, b"ion_%s.dat" % n]
    records.append(b"none")
    return b"".join(r + b"\n" for r in records)


def departure_file(depth_count_text, rows):
    """rows[w][k] = (first, population, departure coefficient) texts."""
    records = [depth_count_text]
    for label, depths in zip(LEVEL_LABELS + [EXTRA_LABEL], rows):
        records.append(b" " + label)
        records += [b" ".join(values) for values in depths]
    return b"".join(r + b"\n" for r in records)


def model_file(depths):
    """depths[k] = (integer, four unused reals, column mass) texts."""
    records = [b"edge model", b"", b"depth  temperature  tau  electrons  atoms  column mass", b"----"]
    records += [b" ".join(values) for values in depths]
    return b"".join(r + b"\n" for r in records)


def encoded(values):
    return [v.encode("ascii") for v in values]


def rotation(values, shift, count):
    return [values[(k + shift) % len(values)] for k in range(count)]


def value_sets():
    """File sets of the values case: every edge value in every real position.

    Set s puts value (k + s) at depth k into the column mass and rotates the
    same list at other offsets through the departure file, so that each value
    meets each position and most of its neighbours in the sums."""
    reals = encoded(EDGE_VALUES)
    integers = encoded(EDGE_INTEGERS)
    depth_count = len(reals)
    sets = {}
    for s in range(4):
        rows = []
        for w in range(5):
            first = rotation(integers, s + w, depth_count)
            population = rotation(reals, 3 * s + w, depth_count)
            coefficient = rotation(reals, 5 * s + 2 * w + 1, depth_count)
            rows.append(list(zip(first, population, coefficient)))
        model = []
        for k in range(depth_count):
            unused = [reals[(k + s + j) % depth_count] for j in range(1, 5)]
            model.append([integers[(k + s) % len(integers)]] + unused + [reals[(k + s) % depth_count]])
        sets["v%d" % s] = (str(depth_count).encode("ascii"), rows, model)
    return sets


def ordinary_rows(depth_count):
    return [[(b"%d" % (k + 1), b"%d.0E%d" % (w + 1, 9 + w), b"0.9%d" % k) for k in range(depth_count)]
            for w in range(5)]


def ordinary_model(depth_count):
    return [[b"%d" % (k + 1), b"5000.0", b"1.0", b"1.0E14", b"1.0E13", b"1.0E-%d" % (3 - k)]
            for k in range(depth_count)]


def cases():
    """(name, {file name: bytes}) of every case."""
    result = []
    sets = value_sets()
    files = {"depsiu3ions.inp": control_file(list(sets))}
    for name, (depth_count, rows, model) in sets.items():
        files["dep_%s.dat" % name] = departure_file(depth_count, rows)
        files["model_%s.dat" % name] = model_file(model)
    result.append(("values", files))

    # Depth counts at and beyond the edges: none, the most negative, a real
    # (truncated to 2), beyond the tables' capacity.
    for name, depth_count in [("depths_zero", b"0"), ("depths_negative", b"-2147483648"),
                              ("depths_real", b"2.9"), ("depths_huge", b"2147483647")]:
        count = 2 if depth_count == b"2.9" else 0
        result.append((name, {"depsiu3ions.inp": control_file(["a"]),
                              "dep_a.dat": departure_file(depth_count, ordinary_rows(count)),
                              "model_a.dat": model_file(ordinary_model(count))}))

    # Frequencies and a wavelength at the edges of the control file's fields.
    edge_frequencies = [t.rjust(17) for t in (b"NaN", b"-0.1000000E-39", b"0.34028235E+39", b"-Inf")]
    result.append(("control_values", {"depsiu3ions.inp": control_file(["a"], edge_frequencies,
                                                                      (b"      -Inf", b"3.40282E38")),
                                      "dep_a.dat": departure_file(b"2", ordinary_rows(2)),
                                      "model_a.dat": model_file(ordinary_model(2))}))

    # A value beyond the single-precision range in each position stops the
    # run (3.4028236E+38 is past the halfway point to 2^128), and so does a
    # word where the model file wants an integer.
    stops = [("beyond_first", "first", "1.0E+39"), ("beyond_population", "population", "-3.5E+38"),
             ("beyond_coefficient", "coefficient", "3.4028236E+38"),
             ("beyond_model_integer", "model_integer", "1.0E+309"),
             ("word_as_model_integer", "model_integer", "NaN"),
             ("beyond_model_unused", "model_unused", "1.0E+39"), ("beyond_column_mass", "column_mass", "-1.0E+39")]
    for name, position, text in stops:
        rows = ordinary_rows(2)
        model = ordinary_model(2)
        value = text.encode("ascii")
        if position == "first":
            rows[1][1] = (value,) + rows[1][1][1:]
        elif position == "population":
            rows[2][0] = (rows[2][0][0], value, rows[2][0][2])
        elif position == "coefficient":
            rows[4][1] = rows[4][1][:2] + (value,)
        elif position == "model_integer":
            model[1][0] = value
        elif position == "model_unused":
            model[0][3] = value
        else:
            model[1][5] = value
        result.append((name, {"depsiu3ions.inp": control_file(["a"]), "dep_a.dat": departure_file(b"2", rows),
                              "model_a.dat": model_file(model)}))
    return result


def write_inputs():
    """Writes every case's input/, and removes the directories of cases that are gone."""
    names = set(case_names())
    for entry in os.listdir(HERE):
        if entry not in names and os.path.isdir(os.path.join(HERE, entry, "input")):
            shutil.rmtree(os.path.join(HERE, entry))
    for name, files in cases():
        directory = os.path.join(HERE, name, "input")
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        for file_name, content in files.items():
            with open(os.path.join(directory, file_name), "wb") as f:
                f.write(content)


def read_tree(directory):
    tree = {}
    for file_name in sorted(os.listdir(directory)):
        path = os.path.join(directory, file_name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                tree[file_name] = f.read()
    return tree


def run_case(command, input_directory):
    """What the program made of one input directory: {name: bytes}."""
    inputs = read_tree(input_directory)
    with tempfile.TemporaryDirectory(prefix="depconv-edge-") as scratch:
        for file_name, content in inputs.items():
            with open(os.path.join(scratch, file_name), "wb") as f:
                f.write(content)
        completed = subprocess.run(command, cwd=scratch, stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=600)
        answer = {name: content for name, content in read_tree(scratch).items() if inputs.get(name) != content}
        place = os.path.realpath(scratch).encode()
    answer["stdout.txt"] = completed.stdout
    answer["stderr.txt"] = completed.stderr.replace(place, b"@")
    answer["status.txt"] = b"%d\n" % completed.returncode
    return answer


def write_tree(directory, tree):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for file_name, content in tree.items():
        with open(os.path.join(directory, file_name), "wb") as f:
            f.write(content)


def program(depconv, emulator=""):
    return shlex.split(emulator) + [os.path.abspath(depconv)]


def case_names():
    return [name for name, _ in cases()]


def check(depconv):
    failures = 0
    for name in case_names():
        expected = read_tree(os.path.join(HERE, name, "expected"))
        answer = run_case(program(depconv), os.path.join(HERE, name, "input"))
        for file_name in sorted(set(expected) | set(answer)):
            if expected.get(file_name) != answer.get(file_name):
                failures += 1
                state = "missing" if file_name not in answer else "unexpected" if file_name not in expected \
                    else "differs"
                print("edge case %s: %s %s" % (name, file_name, state))
    print("edge cases: %d cases, %d differences" % (len(case_names()), failures))
    return 1 if failures else 0


def main(arguments):
    if len(arguments) == 1 and arguments[0] == "generate":
        write_inputs()
        return 0
    if len(arguments) == 2 and arguments[0] == "regenerate":
        write_inputs()
        for name in case_names():
            answer = run_case(program(arguments[1]), os.path.join(HERE, name, "input"))
            write_tree(os.path.join(HERE, name, "expected"), answer)
        return 0
    if len(arguments) == 2 and arguments[0] == "check":
        return check(arguments[1])
    if len(arguments) >= 4 and arguments[0] == "run":
        emulator = ""
        rest = arguments[1:]
        if rest[0] == "--emulator":
            emulator, rest = rest[1], rest[2:]
        if len(rest) >= 3:
            depconv, output, inputs = rest[0], rest[1], rest[2:]
            for number, input_directory in enumerate(inputs, 1):
                label = os.path.basename(os.path.dirname(os.path.normpath(input_directory))) \
                    if os.path.basename(os.path.normpath(input_directory)) == "input" \
                    else os.path.basename(os.path.normpath(input_directory))
                answer = run_case(program(depconv, emulator), input_directory)
                write_tree(os.path.join(output, "%02d-%s" % (number, label)), answer)
            return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
