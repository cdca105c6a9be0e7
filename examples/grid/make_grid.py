#!/usr/bin/env python3
"""Writes a grid of silicon models for the workflow: the atom description
atom.inp and, per model, grid/dep_<model>.dat and grid/model_<model>.dat,
computed by the same physics as the bundled silicon example.

Usage: make_grid.py [DIRECTORY] [--teff 4500,5200,5800] [--logg 2.0,4.0] [--depths 48]

Models are named t<Teff>g<10 x log g>: t5200g40 is 5200 K, log g 4.0.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import make_silicon  # noqa: E402


def main(argv):
    parser = argparse.ArgumentParser(description="Writes a grid of silicon models for the grid workflow.")
    parser.add_argument("directory", nargs="?", default=".")
    parser.add_argument("--teff", default="4500,5200,5800", help="effective temperatures in K, comma-separated")
    parser.add_argument("--logg", default="2.0,4.0", help="values of log g, comma-separated")
    parser.add_argument("--depths", type=int, default=48, help="depth points per model (at most 99)")
    arguments = parser.parse_args(argv)
    grid = os.path.join(arguments.directory, "grid")
    os.makedirs(grid, exist_ok=True)
    # The control file's records before its file sets.
    make_silicon.write(arguments.directory, "atom.inp", make_silicon.control_file([])[:-1])
    for teff in (float(value) for value in arguments.teff.split(",")):
        for log_g in (float(value) for value in arguments.logg.split(",")):
            name = "t%.0fg%.0f" % (teff, 10 * log_g)
            points = make_silicon.atmosphere(teff, log_g, arguments.depths)
            make_silicon.write(grid, "dep_%s.dat" % name, make_silicon.departure_file(teff, points))
            make_silicon.write(grid, "model_%s.dat" % name, make_silicon.model_file(name, teff, log_g, points))
            print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
