#!/usr/bin/env python3
"""The grid file against its targets, on models of the largest size depconv
holds (400 levels, 120 depths, from make-max-case):

1. building the file from N working directories, against reading their
   departure files with the package's reader in the same process (target:
   at most 2 times);
2. one interpolation by the depconv-grid program, start-up and the depconv
   run included, with 3 parameters onto a depth scale of its own (target:
   under 0.5 s);
3. reading one model's coefficients from the file (target: under 10 ms).

Usage: grid_bench.py WORK_DIRECTORY [MAKE_MAX_CASE DEPCONV]
The number of models is GRID_BENCH_MODELS (default 1000); the files stay in
WORK_DIRECTORY for a second run.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "python"))

import numpy  # noqa: E402

import depconv  # noqa: E402
import depconv.grid  # noqa: E402
from depconv.grid_build import description_text, read_atom  # noqa: E402

TOOL = os.path.join(SOURCE, "tools", "depconv-grid")
NLEV = 400


def shape_of(count):
    """Values per parameter (Teff, log g, [Fe/H]) of a regular grid of about count models."""
    side = max(int(round(count ** (1.0 / 3.0))), 2)
    third = max(count // (side * side), 1)
    return side, side, third


def prepare(work, count, make_max_case):
    cases = os.path.join(work, "cases")
    runs = os.path.join(work, "runs")
    marker = os.path.join(work, "prepared-%d" % count)
    if os.path.exists(marker):
        return runs
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(runs)
    # make-max-case writes at most 999 file sets a call: batches of 500.
    file_sets = []
    for batch in range(0, count, 500):
        part = os.path.join(cases, "part%d" % (batch // 500))
        os.makedirs(part)
        subprocess.run([make_max_case, str(min(500, count - batch)), part], check=True, stdout=subprocess.DEVNULL)
        atom = read_atom(os.path.join(part, "depsiu3ions.inp"))
        file_sets += atom.file_sets
    teffs, loggs, fehs = shape_of(count)
    rows = ["model\tTeff\tlog g\t[Fe/H]"]
    for number, (departure, model, population, ions) in enumerate(file_sets):
        name = "m%04d" % (number + 1)
        directory = os.path.join(runs, name)
        os.makedirs(directory)
        os.symlink(os.path.abspath(departure), os.path.join(directory, "dep.dat"))
        os.symlink(os.path.abspath(model), os.path.join(directory, "model.dat"))
        with open(os.path.join(directory, "depsiu3ions.inp"), "w", encoding="latin-1") as stream:
            stream.write(description_text(atom) + "dep.dat\nmodel.dat\npop.dat\nion.dat\nnone\n")
        with open(os.path.join(directory, "exit-status"), "w") as stream:
            stream.write("0\n")
        open(os.path.join(directory, "diagnostics.txt"), "w").close()
        i, j, k = number % teffs, (number // teffs) % loggs, number // (teffs * loggs)
        rows.append("%s\t%d\t%.1f\t%.1f" % (name, 4000 + 250 * i, 1.0 + 0.5 * j, -1.0 + 0.5 * k))
    with open(os.path.join(work, "parameters.tsv"), "w") as stream:
        stream.write("\n".join(rows) + "\n")
    # The target: the first model's file with column masses between its own.
    target = depconv.read_model(file_sets[0][1], 120)
    mass = target.column_mass.astype(float)
    inner = numpy.concatenate([mass[:-1] * (mass[1:] / mass[:-1]) ** 0.3, mass[-1:]])
    with open(os.path.join(work, "model_target.dat"), "w") as stream:
        stream.write("".join(record + "\n" for record in target.header))
        for k, value in enumerate(inner):
            stream.write("%4d 1.0E-3 5000.0 1.0E12 1.0E15 %.6E\n" % (k + 1, value))
    open(marker, "w").close()
    return runs


def main(argv):
    work = os.path.abspath(argv[1] if len(argv) > 1 else "build-bench/grid-bench")
    make_max_case = argv[2] if len(argv) > 2 else os.path.join(SOURCE, "build-bench", "make-max-case")
    depconv_program = argv[3] if len(argv) > 3 else os.path.join(SOURCE, "build-bench", "depconv")
    count = int(os.environ.get("GRID_BENCH_MODELS", "1000"))
    runs = prepare(work, count, make_max_case)
    directories = sorted(os.path.join(runs, name) for name in os.listdir(runs))

    start = time.perf_counter()
    for directory in directories:
        depconv.read_departure(os.path.join(directory, "dep.dat"), NLEV)
    reading = time.perf_counter() - start

    grid_path = os.path.join(work, "grid.nc")
    if os.path.exists(grid_path):
        os.remove(grid_path)
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.perf_counter()
    subprocess.run([TOOL, "build", "-o", grid_path, "--parameters", os.path.join(work, "parameters.tsv"), runs],
                   check=True, stdout=subprocess.DEVNULL)
    building = time.perf_counter() - start
    peak = max(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, before)
    size = os.path.getsize(grid_path)

    parallel_path = os.path.join(work, "grid-j8.nc")
    start = time.perf_counter()
    subprocess.run([TOOL, "build", "-j", "8", "-o", parallel_path, "--parameters",
                    os.path.join(work, "parameters.tsv"), runs], check=True, stdout=subprocess.DEVNULL)
    parallel = time.perf_counter() - start
    os.remove(parallel_path)

    teffs, loggs, fehs = shape_of(count)
    point = ["--teff", "%g" % (4000 + 250 * (teffs - 1) * 0.37), "--logg", "%g" % (1.0 + 0.5 * (loggs - 1) * 0.61)]
    if fehs > 1:
        point += ["--feh", "%g" % (-1.0 + 0.5 * (fehs - 1) * 0.45)]
    environment = dict(os.environ, PATH=os.path.dirname(depconv_program) + os.pathsep + os.environ["PATH"])
    interpolations = []
    for attempt in range(5):
        out = os.path.join(work, "interpolated")
        start = time.perf_counter()
        subprocess.run([TOOL, "interpolate", grid_path, *point, "--model", os.path.join(work, "model_target.dat"),
                        "-o", out, "--depconv", depconv_program], check=True, stdout=subprocess.DEVNULL,
                       env=environment)
        interpolations.append(time.perf_counter() - start)

    reads, opened_reads = [], []
    with depconv.grid.open(grid_path) as grid:
        generator = numpy.random.default_rng(1)
        for row in generator.integers(0, len(grid.models), 50):
            start = time.perf_counter()
            grid.coefficients(int(row))
            reads.append(time.perf_counter() - start)
    for row in range(5):
        start = time.perf_counter()
        with depconv.grid.open(grid_path) as grid:
            grid.coefficients(row)
        opened_reads.append(time.perf_counter() - start)

    print("grid file of %d models of %d levels x 120 depths (%d x %d x %d parameter values), %.0f MB"
          % (len(directories), NLEV, teffs, loggs, fehs, size / 1e6))
    print("  reading the departure files:   %8.2f s (%.1f ms per model)" % (reading, 1e3 * reading / len(directories)))
    print("  building the grid file:        %8.2f s (%.1f ms per model), %.2f x the reading (target: at most 2), "
          "peak memory %.0f MB" % (building, 1e3 * building / len(directories), building / reading, peak / 1024))
    print("  building it with -j 8:         %8.2f s (%.1f ms per model)" % (parallel, 1e3 * parallel / len(directories)))
    print("  one interpolation, 3 parameters, by the program with depconv's run: median %.3f s, largest %.3f s "
          "(target: under 0.5 s)" % (statistics.median(interpolations), max(interpolations)))
    print("  one model's coefficients from the open file: median %.2f ms, largest %.2f ms; with the file's "
          "opening: median %.2f ms (target: under 10 ms)" % (1e3 * statistics.median(reads), 1e3 * max(reads),
                                                            1e3 * statistics.median(opened_reads)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
