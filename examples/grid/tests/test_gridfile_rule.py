"""Rule grid_file of gridfile.smk, included by the Snakefile: after the
conversions of a generated grid of four models in two batches, one of them
cut short, it builds the grid file from the workflow's working directories,
with the good models in it and the failed one listed."""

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

if SNAKEMAKE is None:
    pytest.skip("snakemake is not installed (apt-get install snakemake); rule grid_file is not tested",
                allow_module_level=True)
if not DEPCONV or not DEPCONV_CHECK or not os.path.exists(DEPCONV_CHECK):
    pytest.skip("run from ctest, which names the built depconv and depconv-check", allow_module_level=True)
netCDF4 = pytest.importorskip("netCDF4", reason="python3-netcdf4 is not installed; rule grid_file is not tested")


def test_grid_file_after_the_conversions(tmp_path):
    work = str(tmp_path)
    subprocess.run([sys.executable, os.path.join(WORKFLOW, "make_grid.py"), work, "--teff", "5000,6000",
                    "--logg", "2.0,4.0", "--depths", "12"], capture_output=True, timeout=120, check=True)
    departure = os.path.join(work, "grid", "dep_t6000g40.dat")
    with open(departure, "rb") as stream:
        records = stream.read().split(b"\n")
    with open(departure, "wb") as stream:
        stream.write(b"\n".join(records[:100]) + b"\n")
    command = [SNAKEMAKE, "grid_file", "-j", "2", "--snakefile", os.path.join(WORKFLOW, "Snakefile"), "--directory", work,
               "--config", "depconv=" + DEPCONV, "depconv_check=" + DEPCONV_CHECK,
               "depconv_plot=" + os.path.join(SOURCE, "tools", "depconv-plot"), "batch_size=2",
               "depconv_grid=" + os.path.join(SOURCE, "tools", "depconv-grid")]
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    sys.path.insert(0, os.path.join(SOURCE, "python"))
    import depconv.grid
    with depconv.grid.open(os.path.join(work, "runs", "grid.nc")) as grid:
        assert grid.models == ["t5000g20", "t5000g40", "t6000g20"]
        assert grid.point(2) == (6000.0, 2.0)
        assert [(entry.name, entry.exit_status) for entry in grid.failed] == [("t6000g40", 24)]
    # The summary was not needed for it, and the list of directories is gone.
    assert sorted(os.listdir(os.path.join(work, "runs", "batches"))) == ["0001.tsv", "0002.tsv"]
    assert not os.path.exists(os.path.join(work, "runs", "summary.tsv"))
    assert not os.path.exists(os.path.join(work, "runs", "grid.nc.directories"))
