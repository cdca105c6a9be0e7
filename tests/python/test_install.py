"""`make install` puts the depconv package where the documented PYTHONPATH
finds it, with the project's version, and the installed depconv-plot uses it."""

import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("DEPCONV_BUILD_DIR")
CMAKE = os.environ.get("DEPCONV_CMAKE", "cmake")
SOURCE = os.environ.get("DEPCONV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
PYTHON_DIR = os.environ.get("DEPCONV_PYTHON_DIR", "lib/python3/dist-packages")
VERSION = os.environ.get("DEPCONV_VERSION")

pytestmark = pytest.mark.skipif(not BUILD or not VERSION, reason="run from ctest, which names the build")


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    environment = dict(os.environ)
    environment.pop("DESTDIR", None)
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True,
                   env=environment, timeout=120)
    return prefix


def clean_environment(**extra):
    environment = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    environment.update(extra)
    return environment


def test_import_with_the_documented_path(prefix, tmp_path):
    packages = prefix / PYTHON_DIR
    result = subprocess.run([sys.executable, "-c", "import depconv; print(depconv.__version__); "
                             "print(depconv.__file__); print(depconv.read_population)"],
                            cwd=tmp_path, capture_output=True, text=True, timeout=60,
                            env=clean_environment(PYTHONPATH=str(packages)))
    assert result.returncode == 0, result.stderr
    version, location, reader = result.stdout.splitlines()
    assert version == VERSION
    assert location == str(packages / "depconv" / "__init__.py")
    assert "read_population" in reader
    # Only Python sources are installed, and no checkout is needed for the version.
    installed = sorted(os.listdir(packages / "depconv"))
    assert all(name.endswith(".py") for name in installed), installed
    assert "plot.py" in installed and "free_form.py" in installed
    with open(packages / "depconv" / "_version.py") as stream:
        assert 'INSTALLED_VERSION = "%s"' % VERSION in stream.read()


def test_installed_plotting_tool_finds_its_package(prefix, tmp_path):
    tool = prefix / "bin" / "depconv-plot"
    if not tool.exists():
        pytest.skip("depconv-plot is not installed by this build")
    result = subprocess.run([str(tool), "--version"], capture_output=True, text=True, timeout=60,
                            env=clean_environment())
    assert result.returncode == 0, result.stderr
    assert result.stdout == "depconv-plot %s\n" % VERSION
    fixture = os.path.join(SOURCE, "tools", "tests", "fixtures", "pop.dat")
    result = subprocess.run([str(tool), "-j", "1", "-o", str(tmp_path), fixture], capture_output=True, text=True,
                            timeout=120, env=clean_environment())
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "pop-departures.png").stat().st_size > 10000


def test_import_without_numpy_says_what_is_missing(prefix):
    # -S -E: an interpreter that sees no installed package, numpy included.
    code = ("import sys; sys.path.insert(0, %r); import depconv; print(depconv.__version__); "
            "depconv.read_ion_table('x')" % str(prefix / PYTHON_DIR))
    result = subprocess.run([sys.executable, "-S", "-E", "-c", code], capture_output=True, text=True, timeout=60)
    assert result.stdout == VERSION + "\n"
    assert result.returncode == 1
    assert "depconv.read_ion_table needs numpy: apt-get install python3-numpy" in result.stderr
