#!/usr/bin/env python3
"""Converts one batch of models of a grid: for each model a fresh working
directory, depconv-check --json and depconv there, then the figures of all
models of the batch in one depconv-plot call, and the batch's list.

Usage: convert_batch.py --grid DIR --atom FILE --runs DIR --list FILE [options] MODEL...

For each MODEL the working directory RUNS/MODEL is made anew (an earlier
one is first moved aside to RUNS/MODEL.old and removed at the end): the
departure file and model file linked from the
grid (a missing model file is not linked, so depconv reports it), the
control file (the atom description, the model's file set and "none"), the
checker's report check.json and check-status, depconv's console.txt,
diagnostics.txt, exit-status and comp.lst, and, after exit status 0 only,
pop_MODEL.dat, ion_MODEL.dat and the figures (figures/, figures.txt,
figures-diagnostics.txt, figures-status). A model whose conversion fails
keeps no population file or ion table, not even the records this run wrote,
so nothing can take them for a result. The list FILE is removed first and
written last, when every model of the batch is done: one row per model
(model, exit_status, check_status, figures).

Up to --threads models are converted at once, and their figures are drawn
by as many depconv-plot calls side by side, each over its share of the
batch. The exit status is 0 when every model has been handled,
whatever depconv said about it; a model's failure stands in its directory.
"""

import argparse
import concurrent.futures
import os
import shlex
import shutil
import subprocess
import sys

CONTROL_FILE = "depsiu3ions.inp"


def file_set_names(model):
    return ["dep_%s.dat" % model, "model_%s.dat" % model, "pop_%s.dat" % model, "ion_%s.dat" % model]


def figure_names(model, figure_format):
    """The figures depconv-plot draws of a model's two files."""
    return ["pop_%s-departures.%s" % (model, figure_format), "ion_%s-ions.%s" % (model, figure_format)]


def write_bytes(path, data):
    with open(path, "wb") as stream:
        stream.write(data)


def run_status(command, cwd, stdout, stderr):
    """Runs a program with its outputs into files; its exit status, or 127
    when it cannot be started (as a shell would say)."""
    with open(stdout, "wb") as out, open(stderr, "wb") as err:
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=err, stdin=subprocess.DEVNULL).returncode
        except OSError as error:
            err.write(("cannot start %s: %s\n" % (command[0], error.strerror)).encode())
            return 127


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def fresh_directory(path):
    remove(path)
    os.makedirs(path)


def convert(arguments, atom, model):
    """The model's new working directory, checked and converted; returns
    (model, exit status, check status)."""
    final = os.path.join(arguments.runs, model)
    if os.path.lexists(final):
        remove(final + ".old")
        os.rename(final, final + ".old")
    fresh_directory(final)
    directory = final
    departure, model_file, population, ion_table = file_set_names(model)
    # Linked once from the grid, by a name relative to the model's directory.
    for name in (departure, model_file):
        source = os.path.abspath(os.path.join(arguments.grid, name))
        if os.path.exists(source):
            target = source if os.path.isabs(arguments.grid) else os.path.relpath(source, os.path.abspath(final))
            os.symlink(target, os.path.join(directory, name))
    names = "".join(name + "\n" for name in file_set_names(model))
    write_bytes(os.path.join(directory, CONTROL_FILE), atom + names.encode() + b"none\n")

    check = run_status([arguments.depconv_check, "--json", "."], directory,
                       os.path.join(directory, "check.json"), os.path.join(directory, "check-diagnostics.txt"))
    write_bytes(os.path.join(directory, "check-status"), b"%d\n" % check)
    status = run_status([arguments.depconv] + shlex.split(arguments.depconv_options), directory,
                        os.path.join(directory, "console.txt"), os.path.join(directory, "diagnostics.txt"))
    write_bytes(os.path.join(directory, "exit-status"), b"%d\n" % status)
    if status != 0:
        for name in (population, ion_table):
            if os.path.lexists(os.path.join(directory, name)):
                os.remove(os.path.join(directory, name))
    return model, status, check


def draw(arguments, converted):
    """The figures of every model that converted, in `threads` depconv-plot
    calls side by side, each over its share of the models and drawing in its
    own process (one call reads its files one after the other before it
    draws; side by side they read and draw on every core the job has). The
    figures are moved into each model's directory, with its figures.txt and
    the depconv-plot lines that name its files."""
    if not converted:
        return {}
    scratch = os.path.join(arguments.runs, "batches", "%s.figures" % os.path.basename(arguments.list)[:-4])
    fresh_directory(scratch)
    calls = min(arguments.threads, len(converted))
    running = []
    for call in range(calls):
        command = [arguments.depconv_plot, "-j", "1", "-f", arguments.figure_format]
        command += shlex.split(arguments.plot_options)
        files = []
        for model in converted[call::calls]:
            directory = os.path.join(arguments.runs, model)
            _, model_file, population, ion_table = file_set_names(model)
            command += ["--model", os.path.join(directory, model_file)]
            files += [os.path.join(directory, population), os.path.join(directory, ion_table)]
        command += ["-o", scratch] + files
        out = open(os.path.join(scratch, "depconv-plot-%d.out" % call), "wb")
        err = open(os.path.join(scratch, "depconv-plot-%d.err" % call), "wb")
        try:
            process = subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        except OSError as error:
            err.write(("cannot start %s: %s\n" % (command[0], error.strerror)).encode())
            process = None
        running.append((process, out, err))
    statuses = []
    for process, out, err in running:
        statuses.append(process.wait() if process is not None else 127)
        out.close()
        err.close()
    messages = []
    for call in range(calls):
        with open(os.path.join(scratch, "depconv-plot-%d.err" % call), "rb") as stream:
            messages += stream.read().decode("latin-1").splitlines()
    drawn = {}
    for number, model in enumerate(converted):
        directory = os.path.join(arguments.runs, model)
        mine = file_set_names(model)[2:]
        os.makedirs(os.path.join(directory, "figures"))
        listing = []
        for name in figure_names(model, arguments.figure_format):
            if os.path.exists(os.path.join(scratch, name)):
                os.rename(os.path.join(scratch, name), os.path.join(directory, "figures", name))
                listing.append("wrote figures/%s\n" % name)
        drawn[model] = len(listing)
        write_bytes(os.path.join(directory, "figures.txt"), "".join(listing).encode())
        own = [line for line in messages if any(os.path.join(directory, name) in line for name in mine)]
        write_bytes(os.path.join(directory, "figures-diagnostics.txt"),
                    "".join(line + "\n" for line in own).encode("latin-1"))
        write_bytes(os.path.join(directory, "figures-status"), b"%d\n" % statuses[number % calls])
    shutil.rmtree(scratch)
    return drawn


def main(argv):
    parser = argparse.ArgumentParser(description="Converts one batch of models of a grid.")
    parser.add_argument("--grid", required=True)
    parser.add_argument("--atom", required=True)
    parser.add_argument("--runs", required=True)
    parser.add_argument("--list", required=True, help="the batch's list, written last")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--depconv", default="depconv")
    parser.add_argument("--depconv-check", default="depconv-check")
    parser.add_argument("--depconv-plot", default="depconv-plot")
    parser.add_argument("--depconv-options", default="")
    parser.add_argument("--plot-options", default="")
    parser.add_argument("--figure-format", default="png")
    parser.add_argument("models", nargs="+")
    arguments = parser.parse_args(argv)
    arguments.threads = max(1, arguments.threads)
    # Each program runs in a model's directory: a path to one is made absolute,
    # a bare name is looked up on the PATH.
    for key in ("depconv", "depconv_check", "depconv_plot"):
        program = getattr(arguments, key)
        if os.sep in program:
            setattr(arguments, key, os.path.abspath(program))

    with open(arguments.atom, "rb") as stream:
        atom = stream.read()
    if atom and not atom.endswith(b"\n"):
        atom += b"\n"
    os.makedirs(os.path.join(arguments.runs, "batches"), exist_ok=True)
    if os.path.exists(arguments.list):
        os.remove(arguments.list)

    with concurrent.futures.ThreadPoolExecutor(max_workers=arguments.threads) as pool:
        results = list(pool.map(lambda model: convert(arguments, atom, model), arguments.models))
    drawn = draw(arguments, [model for model, status, _ in results if status == 0])

    for model, _, _ in results:
        final = os.path.join(arguments.runs, model)
        remove(final + ".old")
        if model not in drawn:
            write_bytes(os.path.join(final, "figures.txt"), b"")

    rows = ["model\texit_status\tcheck_status\tfigures\n"]
    rows += ["%s\t%d\t%d\t%d\n" % (model, status, check, drawn.get(model, 0)) for model, status, check in results]
    write_bytes(arguments.list + ".tmp", "".join(rows).encode())
    os.rename(arguments.list + ".tmp", arguments.list)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
