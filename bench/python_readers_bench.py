"""read_population against numpy.loadtxt on the same depth records.

A model atom of 400 levels (three ions of 150, 150 and 99 levels and the
extra level) over 120 depths, the run's capacities, with departure
coefficients from 1e-4 to 1e9 (both the E13.5 and the F13.0 forms) and
populations over thirty decades, converted by depconv; then the best of
several reads of its population file by read_population, by numpy.loadtxt
of the whole file (the records that are not depth records skipped as
comments) and by numpy.loadtxt of the depth records alone, from a file that
holds just them and from their lines already split. The bench fails unless
read_population reads the same values at least as fast as loadtxt reads
the depth records alone, either way.

usage: python_readers_bench.py DEPCONV [REPEATS]
"""

import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))

import numpy  # noqa: E402

import depconv  # noqa: E402

IONS = (150, 150, 99)
DEPTHS = 120


def write_inputs(directory):
    random.seed(25)
    levels = sum(IONS) + 1
    labels = ["L%05d" % level for level in range(1, levels + 1)]
    control = ["   Si%5d" % len(IONS) + "".join("%5d" % count for count in IONS)]
    first = 0
    for ion, count in enumerate(IONS, start=1):
        listed = count + (1 if ion == len(IONS) else 0)
        control.append("%d %d" % (ion, listed))
        for label in labels[first:first + listed]:
            control.append("%-6s%17.7E" % (label, random.uniform(1e15, 4e15)))
        first += listed
    control.append("2")
    control.append("  %-6s  %-6s%10.3f" % (labels[0], labels[1], 10991.4))
    control.append("  %-6s  %-6s%10.3f" % (labels[2], labels[5], 1206.5))
    control += ["dep.dat", "model.dat", "pop.dat", "ion.dat", "none"]
    departure = ["%d" % DEPTHS]
    for label in labels:
        departure.append(" " + label)
        for depth in range(1, DEPTHS + 1):
            coefficient = 10.0 ** random.uniform(-4.0, 9.0)
            population = 10.0 ** random.uniform(-15.0, 15.0)
            departure.append("%d %.6E %.5E" % (depth, population, coefficient))
    model = ["bench model", "k tau T n_e n m", "", ""]
    for depth in range(1, DEPTHS + 1):
        model.append("%d %.5E %.1f %.5E %.5E %.5E" % (depth, 10 ** (-4 + depth / 24), 4000 + 30 * depth,
                                                      1e10 * depth, 1e13 * depth, 10 ** (-4 + depth / 20)))
    for name, records in (("depsiu3ions.inp", control), ("dep.dat", departure), ("model.dat", model)):
        with open(os.path.join(directory, name), "w") as stream:
            stream.write("\n".join(records) + "\n")


def best(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    binary = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with tempfile.TemporaryDirectory() as directory:
        write_inputs(directory)
        subprocess.run([binary], cwd=directory, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(directory, "pop.dat")
        with open(path) as stream:
            depth_records = [line for line in stream if line[:1] == " "]
        records_path = os.path.join(directory, "depth_records.dat")
        with open(records_path, "w") as stream:
            stream.writelines(depth_records)
        population = depconv.read_population(path)
        same = True
        for loaded in (numpy.loadtxt(path, comments=["%", "A", "N", "L", "R", "D"], dtype=numpy.float32),
                       numpy.loadtxt(records_path, dtype=numpy.float32),
                       numpy.loadtxt(depth_records, dtype=numpy.float32)):
            same &= (numpy.array_equal(population.departure_coefficients.reshape(-1), loaded[:, 0])
                     and numpy.array_equal(numpy.tile(population.log_column_mass, len(population.levels)),
                                           loaded[:, 1]))
        reader = best(lambda: depconv.read_population(path), repeats)
        whole = best(lambda: numpy.loadtxt(path, comments=["%", "A", "N", "L", "R", "D"], dtype=numpy.float32),
                     repeats)
        records_file = best(lambda: numpy.loadtxt(records_path, dtype=numpy.float32), repeats)
        records = best(lambda: numpy.loadtxt(depth_records, dtype=numpy.float32), repeats)
        forms = sum(1 for line in depth_records if "E" not in line[:13])
        print("python readers: read_population of %d levels x %d depths (%d depth records, %d in F13.0), "
              "best of %d" % (len(population.levels), population.depths, len(depth_records), forms, repeats))
        for label, seconds in (("read_population", reader), ("numpy.loadtxt, the file", whole),
                               ("numpy.loadtxt, a file of the depth records", records_file),
                               ("numpy.loadtxt, the depth records' lines", records)):
            print("  %-44s %6.2f ms  (%.2f x read_population)" % (label, 1e3 * seconds, seconds / reader))
        print("  same values as loadtxt:  %s" % ("yes" if same else "NO"))
        # The claim: read_population at least as fast as loadtxt on the
        # depth records alone, however they are handed to it.
        ratio = reader / min(records_file, records)
        print("ratio read_population/loadtxt of the depth records: %.3f (limit 1.0)" % ratio)
        return 0 if same and ratio <= 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
