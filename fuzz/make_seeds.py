#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the examples and
the records the tests use. Run from the repository root; the files it writes
are committed, so a fuzz run starts from every file layout of the system."""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def read(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


def write_seeds(target, seeds):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    # Regression inputs (any name but seed-NN) stay.
    for old in os.listdir(directory):
        if old.startswith("seed-"):
            os.remove(os.path.join(directory, old))
    for i, seed in enumerate(seeds):
        with open(os.path.join(directory, "seed-%02d" % i), "wb") as f:
            f.write(seed)


def fixed_input():
    # byte 0: format (bits 0-2), item count (bits 3-5), chosen kinds (bit 6),
    # long record (bit 7); byte 1: item kinds; then the records.
    def seed(fmt, count, records, kinds=None, bits=0, long_record=False):
        selector = fmt | (count << 3) | (0x40 if kinds is not None else 0) | (0x80 if long_record else 0)
        return bytes([selector, kinds if kinds is not None else bits]) + records

    control = read("examples/silicon/input/depsiu3ions.inp").split(b"\n")
    seeds = [
        seed(0, 3, b"   Si    3   15   20   10\n"),
        seed(0, 3, b"   Si3,15,20,10\n"),
        seed(0, 6, b"   Si    6    1    2    3    4\n    5    6\n"),
        seed(0, 2, b"Si      2  1 2    -\n"),
        seed(0, 1, b"   Si    1   1A\n"),
        seed(1, 0, b"SI2 3P 0.3987654E+16\nSI2 3P\nSI1 1S15000000\n"),
        seed(1, 0, b"\n".join(control[2:8]) + b"\n"),
        seed(1, 0, b"SI1 1S    1.0E+39\nSI1 1S   -1.0E-50\nSI1 1S 1.0D+02\nSI1 1S Infinity\nSI1 1S NaN(abc)\n"),
        seed(1, 0, b"SI1 1S 1.5 E 2\nSI1 1S 1.0+5\nSI1 1S 2.5-3\nSI1 1S1.5E2X\n"),
        seed(2, 0, b"  SI2 3P  SI2 4S  1206.500\n  SI2 3P  SI2 4S     12065\n  SI2 3P  SI2 4S  1206,5\n"),
        seed(2, 0, b"\n".join(line for line in control if line.startswith(b"  ") and len(line) > 20) + b"\n"),
        seed(3, 0, b"dep.dat\nmodel.dat\npop.dat\nion.dat\nnone\n"),
        seed(3, 2, b"  dep file.dat\r\nmodel.dat\r\n\x1a\r\n"),
        seed(3, 0, b"x" * 120 + b"\n", long_record=True, bits=ord("y")),
        seed(4, 0, b" SI2 3P    12.0\nSI2\n\n  SI2 3P\n"),
        seed(4, 1, b" 1p2 3P\n 1p2 1D\tx\n"),
        seed(0, 0, b"   Si    2    2    2\n", kinds=0b10011100),
        seed(1, 1, b"SI1 3P    0.1970000E+16\n", kinds=0b0100),
        seed(3, 1, b"model.dat\n", kinds=0b1100),
    ]
    write_seeds("fixed_input_fuzz", seeds)


def free_input():
    # byte 0: first item list (bits 0-2: 0 two integers, 1 one integer,
    # 2 three reals, 3 integer and five reals, 4 empty), lists take turns (bit 3).
    def seed(first, records, turns=False):
        return bytes([first | (8 if turns else 0)]) + records

    seeds = [
        seed(0, b"1 12\n2 9\n3 12\n"),
        seed(0, b"2\n12\n  3  12\n3,12\n3 , 12\n"),
        seed(1, b"64\n2\n1\n"),
        seed(1, b"7.9\n-7.9\n1E2\n2147483648\n"),
        seed(2, read("examples/minimal/input/dep.dat").replace(b" SI", b"1 1 ")),
        seed(2, b"1  2.5E+03  0.98\n1, 2.5E3, 0.98\n1,,0.98\n,2.5,0.98\n1 2.5 /\n3*0.5\n"),
        seed(2, b"1.0+2 1D2 1q2\nNaN Inf -Infinity\n1E39\n"),
        seed(2, b"2147483647*1.0\n0*1.0 2 3\n-3*1.0 2 3\n2*,5\n'1.0'\nT\nabc\n"),
        seed(3, b"  1  4.5E3 0.1 1.0E12 2.0E11 1.0E-3\n1 4.5E3 0.1\n1.0E12 2.0E11 1.0E-3\n"),
        seed(3, b"\n".join(read("examples/silicon/input/model_t5780g444.dat").split(b"\n")[4:10]) + b"\n"),
        seed(4, read("examples/minimal/input/model.dat")),
        seed(4, b"\n\n\n", turns=True),
        seed(1, b"2* 7\n(1.0,2.0)\n1E5+3\n+-5\n.E5\n1.E5\n", turns=True),
        seed(2, b"0." + b"0" * 300 + b"1E301 1" + b"0" * 200 + b"E-200 " + b"9" * 60 + b"\n"),
    ]
    write_seeds("free_input_fuzz", seeds)


def output():
    # byte 0: case (0-12 the system's formats, 13 free form, 14 one field);
    # byte 1: item count (or the field's kind and width); then item bytes.
    f = lambda x: struct.pack(">f", x)
    i = lambda x: struct.pack(">i", x)
    seeds = [
        bytes([0, 2]) + b"Si" + i(100),
        bytes([1, 4]) + b"SI2 3P" + i(12) + f(19.5) + i(2),
        bytes([2, 3]) + i(3) + i(17) + f(1206.5),
        bytes([3, 1]) + i(100),
        bytes([4, 2]) + f(0.98765) + f(-3.25),
        bytes([5, 2]) + f(2500000.0) + f(1.5),
        bytes([6, 7]) + f(-3.25) + f(-1.4437) + f(0.5) + f(float("inf")) + f(float("-inf")) + f(float("nan")) + f(-0.00001),
        bytes([7, 2]) + b"SI3 1S" + f(1.5e15),
        bytes([8, 3]) + b"SI2 3PSI2 4S" + f(1206.5),
        bytes([9, 3]) + b"Si" + i(3) + i(4),
        bytes([10, 0]),
        bytes([11, 0]),
        bytes([12, 0]),
        bytes([13, 5]) + b"\x01" + i(7) + b"\x02 " + b"\x0cSI2 3P" + b"\x02 " + b"\x01" + i(0),
        bytes([13, 8]) + b"".join(b"\x01" + i(n) for n in range(1, 7)) + b"\x14abcdefghij",
        bytes([13, 1]) + bytes([170]) + b"x" * 85,
        bytes([14, (13 << 2) | 1]) + b"\x05" + f(1.234567e-40),
        bytes([14, (10 << 2) | 2]) + b"\x05" + f(-1.5),
        bytes([14, (5 << 2) | 1]) + b"\x04" + f(0.5),
        bytes([14, (0 << 2) | 0]) + i(-2147483648),
    ]
    write_seeds("output_fuzz", seeds)


def whole_run():
    sep = b"\n@@\n"
    control = read("examples/minimal/input/depsiu3ions.inp")
    dep = read("examples/minimal/input/dep.dat")
    model = read("examples/minimal/input/model.dat")
    silicon = read("examples/silicon/input/depsiu3ions.inp").replace(b"dep_t5780g444.dat", b"dep.dat") \
        .replace(b"model_t5780g444.dat", b"model.dat").replace(b"dep_t4500g150.dat", b"dep2.dat") \
        .replace(b"model_t4500g150.dat", b"model2.dat")
    labels = [line[:6] for line in silicon.split(b"\n") if len(line) >= 23 and line[6:10] == b"    "]
    silicon_dep = b"2\n" + b"".join(b" " + l + b"\n1 1.0E10 0.90\n2 2.0E10 0.95\n" for l in labels + [b"SI4 1S"])
    two_sets = control.replace(b"none", b"dep.dat\nmodel.dat\npop2.dat\nion2.dat\nnone")
    seeds = [
        control + sep + dep + sep + model,
        control.replace(b"\n", b"\r\n") + sep + dep + sep + model,
        control.replace(b"none\n", b"") + sep + dep + sep + model,
        two_sets + sep + dep + sep + model,
        control.replace(b"dep.dat\nmodel.dat", b"dep2.dat\nmodel2.dat") + sep + dep + sep + model + sep
        + dep.replace(b"2\n", b"1\n", 1) + sep + model,
        b"   Si    0\n0\nnone\n",
        control.replace(b"   Si    2    2    2", b"   Si    5    1    1    1    1") + sep + dep + sep + model,
        control.replace(b"dep.dat", b"   ") + sep + dep + sep + model,
        control.replace(b"model.dat", b"missing.dat") + sep + dep + sep + model,
        silicon + sep + silicon_dep + sep + model + sep + silicon_dep + sep + model,
        control + sep + dep.replace(b" 0.", b", 0.") + sep + model.replace(b"1.0E-3", b"0.0"),
        # Names "@0" to "@9" stand for the files of the directory (see
        # whole_run_fuzz.cpp): a file set that names the listing, the control
        # file, an input or the subdirectory as one of its four files.
        two_sets.replace(b"pop2.dat", b"@1") + sep + dep + sep + model,
        two_sets.replace(b"ion2.dat", b"@0") + sep + dep + sep + model,
        two_sets.replace(b"pop2.dat\nion2.dat", b"@6\n@6") + sep + dep + sep + model,
        two_sets.replace(b"model.dat\npop2.dat", b"@6\n@6") + sep + dep + sep + model,
        two_sets.replace(b"dep.dat\nmodel.dat\npop2", b"@8\nmodel.dat\npop2") + sep + dep + sep + model,
    ]
    write_seeds("whole_run_fuzz", seeds)


if __name__ == "__main__":
    fixed_input()
    free_input()
    output()
    whole_run()
