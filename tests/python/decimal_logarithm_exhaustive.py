"""The package's decimal logarithm (depconv._logarithm) against the run's,
bit for bit, over every positive binary32 pattern 0x00000000..0x7FFFFFFF
(zero, the subnormals, every normal value, +Infinity and the NaNs): the
run's results come from the printer tests/probe/decimal_logarithm_print_main.cpp.

usage: decimal_logarithm_exhaustive.py PRINTER [PROCESSES]
Status 0 when every result agrees, 1 otherwise (the first differences shown).
"""

import multiprocessing
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "python"))

import numpy  # noqa: E402

from depconv._logarithm import log10_float32  # noqa: E402

CHUNK = 1 << 22
TOTAL = 1 << 31


def check(arguments):
    printer, first = arguments
    run = subprocess.run([printer, "%X" % first, str(CHUNK)], capture_output=True, check=True)
    expected = numpy.frombuffer(run.stdout, dtype=numpy.uint32)
    patterns = numpy.arange(first, first + CHUNK, dtype=numpy.uint64).astype(numpy.uint32)
    got = log10_float32(patterns.view(numpy.float32)).view(numpy.uint32)
    both_nan = numpy.isnan(got.view(numpy.float32)) & numpy.isnan(expected.view(numpy.float32))
    wrong = numpy.flatnonzero((got != expected) & ~both_nan)
    return [(int(patterns[i]), int(got[i]), int(expected[i])) for i in wrong[:10]], len(wrong)


def main():
    printer = sys.argv[1]
    processes = int(sys.argv[2]) if len(sys.argv) > 2 else min(6, os.cpu_count() or 1)
    start = time.time()
    failures = 0
    shown = []
    with multiprocessing.Pool(processes) as pool:
        for examples, count in pool.imap_unordered(check, [(printer, first) for first in range(0, TOTAL, CHUNK)]):
            failures += count
            shown.extend(examples)
    for argument, got, expected in sorted(shown)[:20]:
        print("log10 of %08X: package %08X, depconv %08X" % (argument, got, expected))
    print("%d positive binary32 arguments, %d differences, %.0f s with %d processes"
          % (TOTAL, failures, time.time() - start, processes))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
