"""The Snakemake workflow on generated grids.

The first tests run a grid of six models in batches of four with -j 2: one
model's departure file cut short (depconv stops with 24), one with a level
name in the wrong letter case (an unmatched level, and a warning of
depconv-check with its hint), one without its model file (depconv stops with
29). The summary names every model with what happened to it; the good ones
have their figures.

The others each run a small grid of their own and change it: an edited model
file, a deleted one, a model that fails on the second run, a new depconv,
and a run through Slurm, with stub sbatch, sacct and srun on the PATH that
record every call.
"""

import csv
import json
import math
import os
import shutil
import stat
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
WORKFLOW = os.path.dirname(HERE)
SNAKEMAKE = shutil.which("snakemake")
DEPCONV = os.environ.get("DEPCONV_BINARY")
DEPCONV_CHECK = os.environ.get("DEPCONV_CHECK_BINARY")
SOURCE = os.environ.get("DEPCONV_SOURCE_DIR", os.path.join(WORKFLOW, os.pardir, os.pardir))
PLOT = os.path.join(SOURCE, "tools", "depconv-plot")
STUBS = os.path.join(HERE, "slurm_stubs")

if SNAKEMAKE is None:
    pytest.skip("snakemake is not installed (apt-get install -y snakemake); the grid workflow is not tested",
                allow_module_level=True)
if not DEPCONV or not DEPCONV_CHECK or not os.path.exists(DEPCONV_CHECK):
    pytest.skip("run from ctest, which names the built depconv and depconv-check", allow_module_level=True)

MODELS = ["t4500g20", "t4500g40", "t5200g20", "t5200g40", "t5800g20", "t5800g40"]


def snakemake(work, *options, depconv=None, config=()):
    return [SNAKEMAKE, "-j", "2", *options, "--snakefile", os.path.join(WORKFLOW, "Snakefile"), "--directory", work,
            "--config", "depconv=" + (depconv or DEPCONV), "depconv_check=" + DEPCONV_CHECK,
            "depconv_plot=" + PLOT, *config]


def run(command, **keywords):
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **keywords)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout + result.stderr


def make_grid(work, teff="4500,5200", logg="2.0,4.0"):
    made = subprocess.run([sys.executable, os.path.join(WORKFLOW, "make_grid.py"), work, "--depths", "24",
                           "--teff", teff, "--logg", logg], capture_output=True, text=True, timeout=120, check=True)
    return made.stdout.split()


def cut_departure_file(work, model):
    path = os.path.join(work, "grid", "dep_%s.dat" % model)
    with open(path, "rb") as stream:
        departures = stream.read().split(b"\n")
    with open(path, "wb") as stream:
        stream.write(b"\n".join(departures[:200]) + b"\n")


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    work = str(tmp_path_factory.mktemp("grid"))
    assert make_grid(work, "4500,5200,5800") == MODELS
    grid = os.path.join(work, "grid")
    cut_departure_file(work, "t5200g20")
    with open(os.path.join(grid, "dep_t4500g40.dat"), "rb") as stream:
        text = stream.read()
    with open(os.path.join(grid, "dep_t4500g40.dat"), "wb") as stream:
        stream.write(text.replace(b"\n 14s 1P\n", b"\n 14s 1p\n"))
    os.remove(os.path.join(grid, "model_t5800g40.dat"))
    run(snakemake(work, config=["batch_size=4"]))
    return work


def summary_rows(work):
    with open(os.path.join(work, "runs", "summary.tsv"), newline="") as stream:
        return {row["model"]: row for row in csv.DictReader(stream, delimiter="\t")}


def test_every_model_is_in_the_summary_with_what_happened(grid):
    rows = summary_rows(grid)
    assert sorted(rows) == MODELS
    for model in ["t4500g20", "t5200g40", "t5800g20"]:
        row = rows[model]
        assert (row["exit_status"], row["diagnostics"], row["unmatched_levels"], row["check_status"],
                row["check_findings"]) == ("0", "", "", "0", "")
        assert (row["teff"], row["log_g"]) == (model[1:5], model[6])
        assert row["figures"] == "%s/figures/pop_%s-departures.png, %s/figures/ion_%s-ions.png" % ((model,) * 4)
        for figure in row["figures"].split(", "):
            assert os.path.getsize(os.path.join(grid, "runs", figure)) > 20000

    cut = rows["t5200g20"]
    assert cut["exit_status"] == "24"
    assert "depconv: severe (24): end-of-file during read, unit 2, file " in cut["diagnostics"]
    assert cut["diagnostics"].endswith("/runs/t5200g20/dep_t5200g20.dat")
    assert cut["check_status"] == "2" and cut["check_findings"].startswith("stop: depconv would stop with failure 24")
    assert cut["figures"] == ""

    case = rows["t4500g40"]
    assert (case["exit_status"], case["unmatched_levels"], case["check_status"]) == ("0", "6 14s 1P", "1")
    assert case["check_findings"] == ('warning: level 6 "14s 1P" has no exact match among the departure file\'s '
                                      '43 names; near match: block 6 "14s 1p" differs only in letter case '
                                      '[depsiu3ions.inp record 8]')
    assert case["figures"].count(".png") == 2

    no_model = rows["t5800g40"]
    assert no_model["exit_status"] == "29"
    assert "file not found, unit 5" in no_model["diagnostics"]
    assert no_model["check_status"] == "2"
    assert (no_model["teff"], no_model["log_g"]) == ("", "")


def test_each_model_has_its_working_directory(grid):
    for model in MODELS:
        directory = os.path.join(grid, "runs", model)
        with open(os.path.join(directory, "depsiu3ions.inp")) as stream:
            control = stream.read().splitlines()
        assert control[-5:] == ["dep_%s.dat" % model, "model_%s.dat" % model, "pop_%s.dat" % model,
                                "ion_%s.dat" % model, "none"]
        assert os.path.exists(os.path.join(directory, "comp.lst"))
        # The inputs are linked, not copied.
        assert os.path.islink(os.path.join(directory, "dep_%s.dat" % model))
        converted = model not in ("t5200g20", "t5800g40")
        assert os.path.exists(os.path.join(directory, "pop_%s.dat" % model)) == converted
        assert os.path.exists(os.path.join(directory, "ion_%s.dat" % model)) == converted
    with open(os.path.join(grid, "atom.inp")) as stream:
        assert control[:-5] == stream.read().splitlines()
    with open(os.path.join(grid, "runs", "batches", "0002.tsv")) as stream:
        assert stream.read() == "model\texit_status\tcheck_status\tfigures\nt5800g20\t0\t0\t2\nt5800g40\t29\t2\t0\n"


def test_html_page_lists_failures_and_warnings_first(grid):
    with open(os.path.join(grid, "runs", "summary.html"), encoding="utf-8") as stream:
        page = stream.read()
    assert "6 models, 2 failed, 3 with findings of depconv-check." in page
    top, table = page.split("<h2>All models</h2>")
    assert '<a href="#model-t5200g20">t5200g20</a> (exit status 24' in top
    assert '<a href="#model-t5800g40">t5800g40</a> (exit status 29' in top
    assert '<a href="#model-t4500g40">t4500g40</a> (exit status 0, check 1)' in top
    assert "differs only in letter case" in top
    assert top.index("<h2>Failed (2)</h2>") < top.index("<h2>Warnings (1)</h2>")
    for model in MODELS:
        assert '<tr id="model-%s"' % model in table
    assert table.count("<img ") == 8 and table.count('loading="lazy"') == 8
    assert '<tr id="model-t5200g20" class="failed"><td>t5200g20</td><td class="n">5200</td>' in table


def test_a_second_run_has_nothing_to_do(grid):
    printed = run(snakemake(grid, "-n", config=["batch_size=4"]))
    assert "Nothing to be done" in printed


def test_options_reach_depconv_and_the_figures(grid):
    command = snakemake(grid, "-n", "-p", "--forceall", config=["batch_size=4"])
    command += ["depconv_options=--buffered --trace 'a b'", "plot_options=--dpi 150"]
    printed = run(command)
    assert printed.count("--depconv-options='--buffered --trace '\"'\"'a b'\"'\"'' "
                         "--plot-options='--dpi 150' ") == 2


def converted_grid(tmp_path, *config):
    work = str(tmp_path)
    models = make_grid(work)
    run(snakemake(work, config=list(config)))
    assert set(row["exit_status"] for row in summary_rows(work).values()) == {"0"}
    return work, models


def planned_batches(printed):
    """The batches a dry run would convert."""
    assert "Nothing to be done" not in printed
    outputs = [line.strip() for line in printed.splitlines()]
    return sorted(line.split("runs/batches/")[1] for line in outputs if line.startswith("output: runs/batches/"))


def test_an_edited_model_file_is_converted_again(tmp_path):
    work, models = converted_grid(tmp_path, "batch_size=2")
    path = os.path.join(work, "grid", "model_t5200g40.dat")
    with open(path, "rb") as stream:
        text = stream.read()
    with open(path, "wb") as stream:
        stream.write(text.replace(b"Teff = 5200 K", b"Teff = 5210 K", 1))
    future = os.stat(path).st_mtime + 5
    os.utime(path, (future, future))
    printed = run(snakemake(work, "-n", "-r", config=["batch_size=2"]))
    assert planned_batches(printed) == ["0002.tsv"]
    assert "grid/model_t5200g40.dat" in printed.split("reason:")[1].splitlines()[0]
    run(snakemake(work, config=["batch_size=2"]))
    assert summary_rows(work)["t5200g40"]["teff"] == "5210"


def test_a_deleted_model_file_is_reported_as_depconv_reports_it(tmp_path):
    work, models = converted_grid(tmp_path, "batch_size=2")
    os.remove(os.path.join(work, "grid", "model_t4500g20.dat"))
    printed = run(snakemake(work, "-n", config=["batch_size=2"]))
    assert planned_batches(printed) == ["0001.tsv"]
    run(snakemake(work, config=["batch_size=2"]))
    rows = summary_rows(work)
    assert rows["t4500g20"]["exit_status"] == "29"
    assert rows["t4500g20"]["diagnostics"].endswith(
        "depconv: severe (29): file not found, unit 5, file %s/runs/t4500g20/model_t4500g20.dat"
        % os.path.realpath(work))
    assert rows["t4500g20"]["figures"] == ""
    assert not os.path.exists(os.path.join(work, "runs", "t4500g20", "pop_t4500g20.dat"))
    assert rows["t4500g40"]["exit_status"] == "0"


def test_a_model_that_fails_on_a_rerun_keeps_nothing_of_the_first_run(tmp_path):
    work, models = converted_grid(tmp_path, "batch_size=2")
    directory = os.path.join(work, "runs", "t5200g20")
    assert os.path.exists(os.path.join(directory, "pop_t5200g20.dat"))
    cut_departure_file(work, "t5200g20")
    run(snakemake(work, config=["batch_size=2"]))
    row = summary_rows(work)["t5200g20"]
    assert row["exit_status"] == "24" and row["figures"] == ""
    assert "end-of-file during read, unit 2" in row["diagnostics"]
    left = sorted(os.listdir(directory))
    assert [name for name in left if name.startswith(("pop_", "ion_", "figures"))] == ["figures.txt"]
    assert os.path.getsize(os.path.join(directory, "figures.txt")) == 0
    with open(os.path.join(work, "runs", "summary.html"), encoding="utf-8") as stream:
        page = stream.read()
    assert 'href="t5200g20/figures/' not in page
    assert '<a href="#model-t5200g20">t5200g20</a> (exit status 24' in page


def write_program(path, text):
    with open(path, "w") as stream:
        stream.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def test_a_new_depconv_converts_every_model_again(tmp_path):
    wrapper = str(tmp_path / "depconv")
    write_program(wrapper, "#!/bin/sh\nexec %s \"$@\"\n" % DEPCONV)
    work = str(tmp_path / "work")
    make_grid(work)
    run(snakemake(work, depconv=wrapper, config=["batch_size=2"]))
    assert "Nothing to be done" in run(snakemake(work, "-n", depconv=wrapper, config=["batch_size=2"]))
    before = {model: os.stat(os.path.join(work, "runs", model, "exit-status")).st_ino
              for model in summary_rows(work)}
    # The same path, another program: its --version tells.
    write_program(wrapper, "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'depconv 99.0.0 (test)'; exit 0; }\n"
                  "exec %s \"$@\"\n" % DEPCONV)
    printed = run(snakemake(work, "-n", "-r", depconv=wrapper, config=["batch_size=2"]))
    assert planned_batches(printed) == ["0001.tsv", "0002.tsv"]
    assert "Params have changed since last execution" in printed
    run(snakemake(work, depconv=wrapper, config=["batch_size=2"]))
    after = {model: os.stat(os.path.join(work, "runs", model, "exit-status")).st_ino for model in before}
    assert all(before[model] != after[model] for model in before)


def test_slurm_jobs_ask_for_what_they_use(tmp_path):
    """Through --slurm with stub sbatch, sacct and srun: each batch is one job,
    and its request (cores, memory, time) is what config.yaml's measurements
    give for it; the job converts as many models at once as it asked cores."""
    work = str(tmp_path / "work")
    models = make_grid(work, "4500,5200,5800", "2.0,4.0")
    record = str(tmp_path / "slurm")
    log = str(tmp_path / "depconv-runs")
    # depconv taking a while, so that the models running at once can be seen.
    wrapper = str(tmp_path / "depconv")
    write_program(wrapper, "#!/bin/sh\n[ \"$1\" = --version ] && exec %s --version\n"
                  "echo start $(date +%%s.%%N) >> %s\nsleep 0.5\n%s \"$@\"\nstatus=$?\n"
                  "echo end $(date +%%s.%%N) >> %s\nexit $status\n" % (DEPCONV, log, DEPCONV, log))
    plot = str(tmp_path / "depconv-plot")
    write_program(plot, "#!/bin/sh\necho \"$@\" >> %s.plot\nexec %s \"$@\"\n" % (log, PLOT))
    environment = dict(os.environ, PATH=STUBS + os.pathsep + os.environ["PATH"], STUB_SLURM_DIR=record,
                       USER=os.environ.get("USER", "tester"))
    command = [SNAKEMAKE, "--slurm", "-j", "10", "--max-status-checks-per-second", "1", "--latency-wait", "5",
               "--default-resources", "slurm_account=TESTACCOUNT", "slurm_partition=test",
               "--snakefile", os.path.join(WORKFLOW, "Snakefile"), "--directory", work,
               "--config", "depconv=" + wrapper, "depconv_check=" + DEPCONV_CHECK, "depconv_plot=" + plot,
               "batch_size=4", "threads=2"]
    run(command, env=environment)
    assert set(row["exit_status"] for row in summary_rows(work).values()) == {"0"}

    with open(os.path.join(WORKFLOW, "config.yaml")) as stream:
        settings = dict(line.split(": ", 1) for line in stream.read().splitlines()
                        if line and not line.startswith((" ", "#", "-")) and ": " in line)
    calls = sorted(name for name in os.listdir(record) if name.startswith("sbatch-"))
    assert len(calls) == 2   # 6 models in batches of 4: one job per batch
    for name, batch_models in zip(calls, (4, 2)):
        with open(os.path.join(record, name)) as stream:
            call = json.load(stream)
        arguments = call["arguments"]
        cpus = int([word for word in arguments if word.startswith("--cpus-per-task=")][0].split("=")[1])
        memory = int(arguments[arguments.index("--mem") + 1])
        minutes = int(arguments[arguments.index("-t") + 1])
        threads = min(2, batch_models)
        assert cpus == threads
        assert memory == int(settings["mem_mb_base"]) + int(settings["mem_mb_per_thread"]) * threads
        seconds = float(settings["start_seconds"]) + float(settings["seconds_per_model"]) * math.ceil(
            batch_models / threads)
        assert minutes == max(1, math.ceil(seconds * float(settings["runtime_margin"]) / 60))
        assert call["seconds"] < minutes * 60 and 0 < call["peak_mb"] < memory
        assert "--slurm-jobstep" in arguments[-1]
        # The job's one step: srun of one task on the job's cores.
        with open(os.path.join(record, "srun-%s" % call["job"])) as stream:
            assert stream.read().startswith("-n1 --cpu-bind=q ")
    with open(os.path.join(record, "sacct-calls")) as stream:
        asked = stream.read().splitlines()
    assert sorted(set(line.split()[-1] for line in asked)) == ["1", "2"]

    # Up to two models at once in each job, never more; the figures drawn by
    # two depconv-plot calls side by side per batch, each in one process.
    events = []
    with open(log) as stream:
        for line in stream:
            what, when = line.split()
            events.append((float(when), 1 if what == "start" else -1))
    running = peak = 0
    for _, change in sorted(events, key=lambda event: (event[0], event[1])):
        running += change
        peak = max(peak, running)
    assert peak == 2 and len(events) == 2 * len(models)
    with open(log + ".plot") as stream:
        plots = [line for line in stream.read().splitlines() if line != "--version"]
    assert len(plots) == 4 and all(line.startswith("-j 1 ") for line in plots)
    assert sorted(line.count(" --model ") for line in plots) == [1, 1, 2, 2]
