"""The depconv-grid program: a converted grid into one file, and the
departure coefficients of any star from it.

    depconv-grid build -o grid.nc runs/
    depconv-grid build -o grid.nc --atom atom.inp grid/
    depconv-grid interpolate grid.nc --teff 5777 --logg 4.44 --model model_sun.dat -o sun/
    depconv-grid info grid.nc

Exit status: 0 done; 1 refused or failed, with a message on standard error
(a point outside the grid, a file that cannot be read, a stop of depconv);
2 a wrong command line; 3 a Python without numpy or netCDF4.
"""

import argparse
import sys

from . import __version__
from ._errors import FileFormatError
from .grid import GridError, describe_point

PROGRAM = "depconv-grid"
EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_MISSING_MODULE = 0, 1, 2, 3

# The parameters with options of their own; any other is --param NAME=VALUE.
NAMED_PARAMETERS = [("teff", "Teff in K"), ("logg", "log g (cgs)"), ("feh", "[Fe/H]"),
                    ("vmic", "microturbulence in km/s"), ("abundance", "the element's abundance")]


def parser():
    top = argparse.ArgumentParser(prog=PROGRAM, description="A converted grid in one file, and the departure "
                                                            "coefficients of any star from it.")
    top.add_argument("--version", action="version", version="%s %s" % (PROGRAM, __version__))
    commands = top.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    build = commands.add_parser("build", help="collect a converted grid into one file")
    build.add_argument("inputs", nargs="*", metavar="DIR",
                       help="working directories (each holding depsiu3ions.inp), or directories of them; with "
                            "--atom one directory of dep_<model>.dat and model_<model>.dat")
    build.add_argument("-o", "--output", required=True, metavar="FILE", help="the grid file to write")
    build.add_argument("--directories", metavar="FILE", help="the working directories listed in a file, one a line")
    build.add_argument("--atom", metavar="FILE", help="the atom description (a control file without file sets)")
    build.add_argument("--parameters", metavar="TSV", help="the models' parameters: a column 'model' and one "
                                                          "column per parameter")
    build.add_argument("--append", action="store_true", help="add the models to an existing grid file")
    build.add_argument("--compress", action="store_true", help="deflate the arrays (smaller, slower)")
    build.add_argument("--depconv", default="depconv", metavar="PROGRAM",
                       help="depconv, for models whose conversion is not on disk (default: depconv on the PATH)")
    build.add_argument("-j", "--jobs", type=int, default=1, metavar="N",
                       help="read the models in N processes (default 1); the file is the same")
    build.add_argument("-v", "--verbose", action="store_true", help="name each model as it is written")

    interpolate = commands.add_parser("interpolate", help="departure coefficients at given parameters, "
                                                          "converted by depconv")
    interpolate.add_argument("grid", metavar="GRID", help="the grid file")
    for name, description in NAMED_PARAMETERS:
        interpolate.add_argument("--" + name, type=float, metavar="VALUE", help=description)
    interpolate.add_argument("--param", action="append", default=[], metavar="NAME=VALUE",
                             help="any other parameter of the grid")
    interpolate.add_argument("--model", required=True, metavar="FILE", help="the target model file")
    interpolate.add_argument("-o", "--output", required=True, metavar="DIR", help="the working directory to write")
    interpolate.add_argument("--name", help="NAME of dep_NAME.dat, model_NAME.dat, pop_NAME.dat, ion_NAME.dat "
                                            "(default: the model file's name without model_ and suffix)")
    interpolate.add_argument("--depths", type=int, metavar="N", help="depth points of the target model "
                                                                   "(default: all of its depth records)")
    interpolate.add_argument("--extrapolate", choices=["nearest"], help="outside the grid, take the nearest model")
    interpolate.add_argument("--clamp-depth", action="store_true",
                             help="target depths outside a model's range take its end values")
    interpolate.add_argument("--depconv", default="depconv", metavar="PROGRAM", help="depconv (default: on the PATH)")
    interpolate.add_argument("--no-run", action="store_true", help="write the working directory, do not run depconv")

    info = commands.add_parser("info", help="what a grid file holds")
    info.add_argument("grid", metavar="GRID")
    return top


def query_of(arguments, fail):
    query = {}
    for name, _ in NAMED_PARAMETERS:
        value = getattr(arguments, name)
        if value is not None:
            query[name] = value
    for text in arguments.param:
        name, equals, value = text.partition("=")
        try:
            query[name.strip()] = float(value)
        except ValueError:
            equals = ""
        if not equals or not name.strip():
            fail("--param takes NAME=VALUE with a number, not %r" % text)
    return query


def info(path):
    from . import grid as grid_module
    from .grid_build import first_line
    with grid_module.open(path) as grid:
        print("%s: %d models, %d levels, element %s" % (path, len(grid.models), len(grid.labels),
                                                       grid._file.element))
        for name in grid.parameter_names:
            values = sorted(set(grid.parameters[name].tolist()))
            print("  %s: %d values, %g .. %g" % (name, len(values), values[0], values[-1]) if values else name)
        print("  depth points: %s" % ", ".join(str(count) for count in sorted(set(grid.depth_counts.tolist()))))
        for row, name in enumerate(grid.models):
            print("%s\t%s" % (name, describe_point(grid.parameter_names, grid.point(row))))
        for entry in grid.failed:
            print("failed\t%s\texit status %d\t%s" % (entry.name, entry.exit_status, first_line(entry.reason)))
    return EXIT_OK


def main(argv=None):
    top = parser()
    arguments = top.parse_args(argv)
    try:
        if arguments.command == "build":
            from .grid_build import main_build
            return main_build(arguments)
        if arguments.command == "interpolate":
            from .grid_interpolate import main_interpolate
            return main_interpolate(arguments, query_of(arguments, top.error))
        return info(arguments.grid)
    except ImportError as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return EXIT_MISSING_MODULE
    except (GridError, FileFormatError, OSError) as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return EXIT_FAILED
