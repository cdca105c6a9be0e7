#!/usr/bin/env python3
"""Measurements of the grid workflow (make bench-grid; docs/PERFORMANCE.md).

Usage: bench_grid.py BUILD-DIR SOURCE-DIR [--reps N] [--models 200] [--jobs 8]
                     [--dry-run-models 20000] [--scratch DIR]

1. The largest models the converter takes (make-max-case of BUILD-DIR: 400
   levels, 300 lines, 120 depth points), one batch of config.yaml's
   batch_size on its threads: wall time, CPU time and the peak of the memory
   of all its processes together, of the batch's script alone and of the
   whole job as Slurm counts it (snakemake --slurm with the stub sbatch of
   the tests); the figures config.yaml's resources are made from.
2. --models generated silicon models (make_grid.py) through the whole
   workflow with snakemake -j JOBS, against a plain loop over the same
   batches: per batch one depconv-check, one depconv over a control file of
   the batch's file sets and one depconv-plot call, JOBS / threads batches at
   once with xargs -P, depconv-plot drawing in `threads` processes; both from
   nothing, alternated, REPS times each. The ratio of the medians is the
   workflow's cost.
3. A dry run (snakemake -n) of --dry-run-models models (hard links of one
   model's files): wall time and peak memory.
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SNAKEFILE = os.path.join(HERE, "Snakefile")


def settings():
    with open(os.path.join(HERE, "config.yaml")) as stream:
        return dict(line.split(": ", 1) for line in stream.read().splitlines()
                    if line and not line.startswith((" ", "#", "-")) and ": " in line)


def tree_memory(session):
    """The resident memory in bytes of every process of a session."""
    total = 0
    page = os.sysconf("SC_PAGE_SIZE")
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stream:
                fields = stream.read().rsplit(")", 1)[1].split()
            if int(fields[3]) != session:
                continue
            with open("/proc/%s/statm" % name) as stream:
                total += int(stream.read().split()[1]) * page
        except (OSError, IndexError, ValueError):
            continue
    return total


def measured(command, **keywords):
    """(wall seconds, CPU seconds, peak memory of all processes in MB) of a
    command run in a session of its own."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    process = subprocess.Popen(command, start_new_session=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, **keywords)
    peak = [0]

    def sample():
        while process.poll() is None:
            peak[0] = max(peak[0], tree_memory(process.pid))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    _, errors = process.communicate()
    sampler.join()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if process.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (process.returncode, " ".join(command), errors.decode(errors="replace")))
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return wall, cpu, peak[0] / 2 ** 20


def programs(build, source):
    return {"depconv": os.path.join(build, "depconv"), "depconv_check": os.path.join(build, "depconv-check"),
            "depconv_plot": os.path.join(source, "tools", "depconv-plot")}


def max_case(build, source, scratch, threads=None):
    config = settings()
    size, threads = int(config["batch_size"]), threads or int(config["threads"])
    work = os.path.join(scratch, "max-case-%d" % threads)
    made = os.path.join(work, "made")
    os.makedirs(work)
    subprocess.run([os.path.join(build, "make-max-case"), str(size), made], check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(work, "grid"))
    with open(os.path.join(made, "depsiu3ions.inp"), "rb") as stream:
        control = stream.read()
    with open(os.path.join(work, "atom.inp"), "wb") as stream:
        stream.write(control[:control.index(b"\ndep001.dat\n") + 1])
    models = []
    for number in range(1, size + 1):
        model = "max%03d" % number
        os.rename(os.path.join(made, "dep%03d.dat" % number), os.path.join(work, "grid", "dep_%s.dat" % model))
        os.rename(os.path.join(made, "model%03d.dat" % number), os.path.join(work, "grid", "model_%s.dat" % model))
        models.append(model)
    tools = programs(build, source)
    command = [sys.executable, os.path.join(HERE, "convert_batch.py"), "--grid", "grid", "--atom", "atom.inp",
               "--runs", "runs", "--list", "runs/batches/0001.tsv", "--threads", str(threads),
               "--depconv", tools["depconv"], "--depconv-check", tools["depconv_check"],
               "--depconv-plot", tools["depconv_plot"], "--depconv-options=--buffered"] + models
    wall, cpu, memory = measured(command, cwd=work)
    with open(os.path.join(work, "runs", "batches", "0001.tsv")) as stream:
        rows = [line.split("\t") for line in stream.read().splitlines()[1:]]
    drawn = sum(int(row[3]) for row in rows)
    print("max case: one batch of %d models (400 levels, 300 lines, 120 depths) on %d threads: "
          "%.1f s wall, %.1f s CPU (%.2f CPU-s per model), peak memory of all processes %.0f MB; "
          "%d figures; exit statuses %s"
          % (size, threads, wall, cpu, cpu / size, memory, drawn, sorted(set(row[1] for row in rows))))
    runtime = max(1, -(-((float(config["start_seconds"]) + float(config["seconds_per_model"])
                         * -(-size // threads)) * float(config["runtime_margin"])) // 60))
    # The whole job as Slurm counts it: through snakemake --slurm with the
    # tests' stub sbatch, which samples every process of the job.
    shutil.rmtree(os.path.join(work, "runs"))
    record = os.path.join(work, "slurm")
    stubs = os.path.join(HERE, "tests", "slurm_stubs")
    environment = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], STUB_SLURM_DIR=record,
                       USER=os.environ.get("USER", "bench"))
    subprocess.run(["snakemake", "--slurm", "-j", "1", "--max-status-checks-per-second", "1", "-q",
                    "--default-resources", "slurm_account=TESTACCOUNT", "slurm_partition=test",
                    "--snakefile", SNAKEFILE, "--config", "threads=%d" % threads]
                   + ["%s=%s" % item for item in tools.items()], cwd=work, env=environment, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(record, "sbatch-001.json")) as stream:
        job = json.load(stream)
    arguments = job["arguments"]
    print("  the whole job (two Snakemake processes, the script, the programs): %.1f s wall, peak memory %.0f MB; "
          "it asked for %s cores, %s MB, %s minutes"
          % (job["seconds"], job["peak_mb"], [word for word in arguments if word.startswith("--cpus-per-task=")][0][16:],
             arguments[arguments.index("--mem") + 1], arguments[arguments.index("-t") + 1]))
    assert runtime == int(arguments[arguments.index("-t") + 1])


def workflow_against_loop(build, source, scratch, count, jobs, reps):
    config = settings()
    size, threads = int(config["batch_size"]), min(int(config["threads"]), jobs)
    work = os.path.join(scratch, "grid")
    teffs = ",".join(str(4000 + 100 * step) for step in range(20))
    loggs = ",".join("%.1f" % (1.0 + 0.5 * step) for step in range(-(-count // 20)))
    subprocess.run([sys.executable, os.path.join(HERE, "make_grid.py"), work, "--teff", teffs, "--logg", loggs],
                   check=True, stdout=subprocess.DEVNULL)
    models = sorted(name[4:-4] for name in os.listdir(os.path.join(work, "grid")) if name.startswith("dep_"))
    for model in models[count:]:
        os.remove(os.path.join(work, "grid", "dep_%s.dat" % model))
        os.remove(os.path.join(work, "grid", "model_%s.dat" % model))
    models = models[:count]
    tools = programs(build, source)
    batch_script = os.path.join(scratch, "loop_batch.sh")
    with open(batch_script, "w") as stream:
        stream.write("""set -u
list=$1 dir=${1%.list}
mkdir -p "$dir"
{ cat atom.inp
  while read -r m; do printf '%s\\n' ../../grid/dep_$m.dat ../../grid/model_$m.dat pop_$m.dat ion_$m.dat; done < "$list"
  echo none; } > "$dir/depsiu3ions.inp"
status=0
"$CHECK" "$dir" > "$dir/check.txt" || status=$?
(cd "$dir" && "$DEPCONV" --buffered > console.txt 2> diagnostics.txt) || status=$?
models=$(sed 's|.*|--model grid/model_&.dat|' "$list")
files=$(sed "s|.*|$dir/pop_&.dat $dir/ion_&.dat|" "$list")
"$PLOT" -j "$THREADS" $models -o "$dir/figures" $files > "$dir/figures.txt"
""")
    environment = dict(os.environ, CHECK=tools["depconv_check"], DEPCONV=tools["depconv"],
                       PLOT=tools["depconv_plot"], THREADS=str(threads))
    loop = "ls loop/*.list | xargs -P %d -n 1 sh %s" % (max(1, jobs // threads), batch_script)
    flow = ["snakemake", "-j", str(jobs), "-q", "--snakefile", SNAKEFILE, "--config"] + [
        "%s=%s" % item for item in tools.items()]
    times = {"workflow": [], "loop": []}
    cpus = {"workflow": [], "loop": []}
    for _ in range(reps):
        for name in ("loop", "workflow"):
            for leftover in ("runs", "loop", ".snakemake"):
                shutil.rmtree(os.path.join(work, leftover), ignore_errors=True)
            os.makedirs(os.path.join(work, "loop"))
            for start in range(0, len(models), size):
                with open(os.path.join(work, "loop", "b%04d.list" % (start // size + 1)), "w") as stream:
                    stream.write("".join(model + "\n" for model in models[start:start + size]))
            command = ["sh", "-c", loop] if name == "loop" else flow
            wall, cpu, _ = measured(command, cwd=work, env=environment)
            times[name].append(wall)
            cpus[name].append(cpu)
    drawn = sum(1 for model in models for kind in ("pop_%s-departures.png", "ion_%s-ions.png")
                if os.path.exists(os.path.join(work, "runs", model, "figures", kind % model)))
    median = {name: statistics.median(values) for name, values in times.items()}
    print("%d models of 48 depths, batches of %d, -j %d (%d threads per batch), %d runs each: "
          "workflow %.2f s (%s), loop %.2f s (%s); ratio %.2f; CPU %.1f s against %.1f s; %d figures"
          % (len(models), size, jobs, threads, reps, median["workflow"],
             " ".join("%.2f" % value for value in times["workflow"]), median["loop"],
             " ".join("%.2f" % value for value in times["loop"]), median["workflow"] / median["loop"],
             statistics.median(cpus["workflow"]), statistics.median(cpus["loop"]), drawn))
    return work


def dry_run(build, source, scratch, template, count):
    work = os.path.join(scratch, "dry-run")
    os.makedirs(os.path.join(work, "grid"))
    shutil.copy(os.path.join(template, "atom.inp"), work)
    model = sorted(name for name in os.listdir(os.path.join(template, "grid")) if name.startswith("dep_"))[0][4:-4]
    for number in range(count):
        for kind in ("dep", "model"):
            os.link(os.path.join(template, "grid", "%s_%s.dat" % (kind, model)),
                    os.path.join(work, "grid", "%s_m%06d.dat" % (kind, number)))
    command = ["snakemake", "-j", "8", "-n", "-q", "--snakefile", SNAKEFILE, "--config"] + [
        "%s=%s" % item for item in programs(build, source).items()]
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    wall, cpu, memory = measured(command, cwd=work)
    after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print("dry run of %d models: %.1f s wall, %.1f s CPU, peak memory %.0f MB (largest process %.0f MB)"
          % (count, wall, cpu, memory, max(before, after) / 1024))


def main(argv):
    parser = argparse.ArgumentParser(description="Measurements of the grid workflow.")
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--models", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--dry-run-models", type=int, default=20000)
    parser.add_argument("--scratch")
    parser.add_argument("--max-case-threads", type=int, nargs="*", default=[],
                        help="further thread counts to measure the maximum case with")
    parser.add_argument("--skip-max-case", action="store_true")
    arguments = parser.parse_args(argv)
    if shutil.which("snakemake") is None:
        print("snakemake is not installed (apt-get install -y snakemake); the grid workflow is not measured")
        return 0
    scratch = arguments.scratch or tempfile.mkdtemp(prefix="depconv-grid-bench-")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    build, source = os.path.abspath(arguments.build), os.path.abspath(arguments.source)
    if not arguments.skip_max_case:
        max_case(build, source, scratch)
        for threads in arguments.max_case_threads:
            max_case(build, source, scratch, threads)
    grid = workflow_against_loop(build, source, scratch, arguments.models, arguments.jobs, arguments.reps)
    dry_run(build, source, scratch, grid, arguments.dry_run_models)
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
