"""The Snakemake workflow on a generated grid of six models, with -j 2: one
model's departure file cut short (depconv stops with 24), one with a level
name in the wrong letter case (an unmatched level, and a warning of
depconv-check), one without its model file (depconv stops with 29). The
summary names every model with what happened to it; the good ones have their
figures."""

import csv
import os
import shutil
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

if SNAKEMAKE is None:
    pytest.skip("snakemake is not installed (apt-get install snakemake); the grid workflow is not tested",
                allow_module_level=True)
if not DEPCONV or not DEPCONV_CHECK or not os.path.exists(DEPCONV_CHECK):
    pytest.skip("run from ctest, which names the built depconv and depconv-check", allow_module_level=True)

MODELS = ["t4500g20", "t4500g40", "t5200g20", "t5200g40", "t5800g20", "t5800g40"]


def snakemake(work, *options):
    return [SNAKEMAKE, "-j", "2", *options, "--snakefile", os.path.join(WORKFLOW, "Snakefile"), "--directory", work,
            "--config", "depconv=" + DEPCONV, "depconv_check=" + DEPCONV_CHECK, "depconv_plot=" + PLOT]


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    work = str(tmp_path_factory.mktemp("grid"))
    made = subprocess.run([sys.executable, os.path.join(WORKFLOW, "make_grid.py"), work, "--depths", "24"],
                          capture_output=True, text=True, timeout=120, check=True)
    assert made.stdout.split() == MODELS
    grid = os.path.join(work, "grid")
    with open(os.path.join(grid, "dep_t5200g20.dat"), "rb") as stream:
        departures = stream.read().split(b"\n")
    with open(os.path.join(grid, "dep_t5200g20.dat"), "wb") as stream:
        stream.write(b"\n".join(departures[:200]) + b"\n")
    with open(os.path.join(grid, "dep_t4500g40.dat"), "rb") as stream:
        text = stream.read()
    with open(os.path.join(grid, "dep_t4500g40.dat"), "wb") as stream:
        stream.write(text.replace(b"\n 14s 1P\n", b"\n 14s 1p\n"))
    os.remove(os.path.join(grid, "model_t5800g40.dat"))
    result = subprocess.run(snakemake(work), capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, result.stdout + result.stderr
    return work


def summary_rows(work):
    with open(os.path.join(work, "runs", "summary.tsv"), newline="") as stream:
        return list(csv.DictReader(stream, delimiter="\t"))


def test_every_model_is_in_the_summary_with_what_happened(grid):
    rows = {row["model"]: row for row in summary_rows(grid)}
    assert sorted(rows) == MODELS
    for model in ["t4500g20", "t5200g40", "t5800g20"]:
        row = rows[model]
        assert (row["exit_status"], row["diagnostics"], row["unmatched_levels"], row["check_status"],
                row["check_findings"]) == ("0", "", "", "0", "")
        assert row["figures"] == "%s/figures/pop_%s-departures.png, %s/figures/ion_%s-ions.png" % ((model,) * 4)
        for figure in row["figures"].split(", "):
            assert os.path.getsize(os.path.join(grid, "runs", figure)) > 20000

    cut = rows["t5200g20"]
    assert cut["exit_status"] == "24"
    assert "depconv: severe (24): end-of-file during read, unit 2, file " in cut["diagnostics"]
    assert cut["diagnostics"].endswith("/runs/t5200g20/dep_t5200g20.dat")
    assert cut["check_status"] == "2" and cut["check_findings"].startswith("stop: ")
    assert cut["figures"] == ""

    case = rows["t4500g40"]
    assert (case["exit_status"], case["unmatched_levels"], case["check_status"]) == ("0", "6 14s 1P", "1")
    assert case["check_findings"].startswith('warning: level 6 "14s 1P" has no exact match')
    assert case["figures"].count(".png") == 2

    no_model = rows["t5800g40"]
    assert no_model["exit_status"] == "29"
    assert "file not found, unit 5" in no_model["diagnostics"]
    assert no_model["check_status"] == "2"


def test_each_model_has_its_working_directory(grid):
    for model in MODELS:
        directory = os.path.join(grid, "runs", model)
        with open(os.path.join(directory, "depsiu3ions.inp")) as stream:
            control = stream.read().splitlines()
        assert control[-5:] == ["dep_%s.dat" % model, "model_%s.dat" % model, "pop_%s.dat" % model,
                                "ion_%s.dat" % model, "none"]
        assert os.path.exists(os.path.join(directory, "comp.lst"))
    with open(os.path.join(grid, "atom.inp")) as stream:
        assert control[:-5] == stream.read().splitlines()


def test_html_page_shows_every_model_and_its_figures(grid):
    with open(os.path.join(grid, "runs", "summary.html"), encoding="utf-8") as stream:
        page = stream.read()
    assert "6 models, 2 failed, 3 with findings of depconv-check." in page
    for model in MODELS:
        assert "<td>%s</td>" % model in page
    assert page.count("<img ") == 8
    assert '<tr class="failed"><td>t5200g20</td><td>24</td>' in page
    assert '<tr class="warned"><td>t4500g40</td>' in page


def test_a_second_run_has_nothing_to_do(grid):
    result = subprocess.run(snakemake(grid, "-n"), capture_output=True, text=True, timeout=300)
    assert result.returncode == 0
    assert "Nothing to be done" in result.stdout + result.stderr


def test_options_reach_depconv_and_the_figures(grid):
    command = snakemake(grid, "-n", "-p", "--forceall")
    command += ["depconv_options=--buffered --trace 'a b'", "plot_options=--dpi 150"]
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    printed = result.stdout + result.stderr
    assert printed.count("%s --buffered --trace 'a b' > console.txt" % DEPCONV) == len(MODELS)
    assert printed.count("-j 1 -f png --dpi 150 ") == len(MODELS)
