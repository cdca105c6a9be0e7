"""Runs depconv-plot on the outputs of the small run, on files with fields
that cannot be plotted, on damaged files and without matplotlib, and on what
the built converter writes for the bundled examples: the figures' files, their
sizes and formats, and the element, stage and axis names in their SVG text.
Arguments: the tool, a scratch directory, the built depconv, the examples."""

import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import unittest

TOOL = os.path.abspath(sys.argv[1])
SCRATCH = os.path.abspath(sys.argv[2])
DEPCONV = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
EXAMPLES = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture(name):
    return os.path.join(FIXTURES, name)


def read_fixture(name):
    with open(fixture(name)) as stream:
        return stream.read()


def run(*arguments, env=None):
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, env=env, timeout=120)


def first_record(path):
    with open(path, "rb") as stream:
        return stream.readline()


def png_size(path):
    """(width, height) from the IHDR chunk; fails unless the file is a PNG image."""
    with open(path, "rb") as stream:
        head = stream.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG image" % path)
    return struct.unpack(">II", head[16:24])


class PlotTest(unittest.TestCase):
    def setUp(self):
        self.directory = os.path.join(SCRATCH, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.directory, ignore_errors=True)
        os.makedirs(self.directory)

    def write(self, name, text):
        path = os.path.join(self.directory, name)
        with open(path, "w") as stream:
            stream.write(text)
        return path

    def assert_figure(self, path):
        self.assertTrue(os.path.isfile(path), path + " was not written")
        width, height = png_size(path)
        self.assertGreater(width, 200, path)
        self.assertGreater(height, 200, path)
        self.assertLess(width, 5000, path)
        self.assertLess(height, 5000, path)

    def test_small_run_gives_both_figures(self):
        figures = os.path.join(self.directory, "figures", "new")  # created by the tool
        result = run("-o", figures, fixture("pop.dat"), fixture("ion.dat"))
        self.assertEqual(result.returncode, 0, result.stderr)
        departures = os.path.join(figures, "pop-departures.png")
        ions = os.path.join(figures, "ion-ions.png")
        self.assertEqual(result.stdout, "wrote %s\nwrote %s\n" % (departures, ions))
        self.assert_figure(departures)
        self.assert_figure(ions)
        # Group 3 is empty in the small run: its two columns are -Infinity
        # throughout, and that is reported, not drawn.
        self.assertIn("ion.dat: column 'Si 3 NLTE' missing in 2 of 2 values (-Infinity at records 2, 3)",
                      result.stderr)
        self.assertIn("'Si 3 LTE'", result.stderr)
        self.assertNotIn("pop.dat", result.stderr)

    def test_default_output_directory_is_the_current_one(self):
        result = subprocess.run([TOOL, fixture("pop.dat")], cwd=self.directory,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_figure(os.path.join(self.directory, "pop-departures.png"))

    def test_unplottable_fields_are_reported_and_skipped(self):
        result = run("-o", self.directory, fixture("pop-odd-fields.dat"), fixture("ion-odd-fields.dat"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_figure(os.path.join(self.directory, "pop-odd-fields-departures.png"))
        self.assert_figure(os.path.join(self.directory, "ion-odd-fields-ions.png"))
        for expected in [
                "pop-odd-fields.dat: level 1 'SI1 3P': departure coefficient missing in 1 of 3 values "
                "(asterisks at record 22); not plotted",
                "pop-odd-fields.dat: level 2 'SI1 1D': departure coefficient missing in 2 of 3 values "
                "(NaN at record 25; Infinity at record 26); not plotted",
                "pop-odd-fields.dat: level 3 'SI2 2P': log column mass missing in 2 of 3 values "
                "(-Infinity at record 29; NaN at record 30); not plotted",
                "ion-odd-fields.dat: column 'log mass' missing in 1 of 3 values (-Infinity at record 2)",
                "ion-odd-fields.dat: column 'Si 2 NLTE' missing in 2 of 3 values "
                "(NaN at record 3; asterisks at record 4)",
                "ion-odd-fields.dat: column 'Si 3 LTE' missing in 2 of 3 values "
                "(-Infinity at record 2; Infinity at record 3)"]:
            self.assertIn(expected, result.stderr)

    def test_wide_counts_written_as_asterisks(self):
        # From 100 depth points on NDEPTH is "**", from level 100 on the
        # DEPARTURES= number is "**": blocks are then counted in order.
        depths, levels = 101, 102
        records = read_fixture("pop.dat").splitlines()[:13] + ["NDEPTH=**"]
        for index in range(1, levels + 1):
            records.append("LEVEL=%-6s%8d%15.5f%4d" % ("L%d" % index, index, 0.1 * index, 1 + index % 3))
        records.append("%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>")
        for index in range(1, levels + 1):
            records.append("DEPARTURES=%2s" % (index if index < 100 else "**"))
            for depth in range(1, depths + 1):
                records.append("  0.%05dE+01%13.5f" % (10000 + index, -4.0 + 0.05 * depth))
        path = self.write("wide.dat", "\n".join(records) + "\n")
        result = run("-o", self.directory, path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assert_figure(os.path.join(self.directory, "wide-departures.png"))

        # A block of another length than the first cannot be told apart.
        broken = self.write("wide-broken.dat", "\n".join(records[:-1]) + "\n")
        result = run("-o", self.directory, broken)
        self.assertEqual(result.returncode, 1)
        self.assertIn("a block of as many depth records as the first (101), found 100 depth records",
                      result.stderr)

    def test_damaged_files_are_named_with_record_and_expectation(self):
        # The readers' messages for every kind of damage are the package's
        # (python/tests/test_readers.py); here: that the tool relays them, draws
        # nothing of such a file, and tells what it does not recognise.
        population = read_fixture("pop.dat").splitlines()
        ions = read_fixture("ion.dat").splitlines()
        cases = [
            ("truncated.dat", population[:-1],
             "truncated.dat: record 32: expected depth record 2 of 2 of the block at record 30, "
             "found the end of the file; no figure"),
            ("bad-number.dat", population[:21] + ["  0.95000E+00     -3.0x000"] + population[22:],
             "bad-number.dat: record 22: expected a log column mass in columns 14-26, found '     -3.0x000'"),
            ("short-ions.dat", ions[:2] + ["   -2.0000 -Infinity   12.7782"],
             "short-ions.dat: record 3: expected a record of seven 10-column numbers (70 columns)"),
            ("other.dat", ["model atmosphere", "1 2 3"],
             "other.dat: record 1: expected the first header record of a population file or the heading "
             "of an ion table, found 'model atmosphere'"),
            ("empty.dat", [],
             "empty.dat: record 1: expected the first header record of a population file or the heading "
             "of an ion table, found an empty file"),
        ]
        for name, records, expected in cases:
            with self.subTest(name):
                path = self.write(name, "".join(record + "\n" for record in records))
                result = run("-o", self.directory, path)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr)
                self.assertTrue(result.stderr.startswith("depconv-plot: "), result.stderr)
                self.assertFalse([f for f in os.listdir(self.directory) if f.endswith(".png")])

    def test_unreadable_model_file_leaves_the_titles_without_teff(self):
        missing = os.path.join(self.directory, "model_absent.dat")
        result = run("-f", "svg", "-o", self.directory, "--model", missing, fixture("pop.dat"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("%s: expected a readable file (No such file or directory); titles without Teff and log g"
                      % missing, result.stderr)
        texts = self.svg_text(os.path.join(self.directory, "pop-departures.svg"))
        self.assertFalse([text for text in texts if "Teff" in text])
        # A model file whose first record does not say them: no Teff either, and no complaint.
        plain = self.write("model_plain.dat", "a model\n\n\n\n1 2 3 4 5 6\n")
        result = run("-f", "svg", "-o", self.directory, "--model", plain, fixture("pop.dat"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_missing_file_next_to_a_good_one(self):
        missing = os.path.join(self.directory, "absent.dat")
        result = run("-o", self.directory, missing, fixture("pop.dat"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("%s: expected a readable file (No such file or directory); no figure" % missing,
                      result.stderr)
        self.assert_figure(os.path.join(self.directory, "pop-departures.png"))

    def test_outputs_of_the_built_converter(self):
        for example in ["minimal", "silicon"]:
            with self.subTest(example):
                work = self.convert_example(example)
                outputs = sorted(name for name in os.listdir(work)
                                 if first_record(os.path.join(work, name)).startswith(
                                     (b"% -------------------- POPULATION INPUT", b"  log mass")))
                self.assertTrue(outputs)
                result = run("-o", os.path.join(work, "figures"), *[os.path.join(work, name) for name in outputs])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(result.stdout.splitlines()), len(outputs), result.stdout)
                for line in result.stdout.splitlines():
                    self.assert_figure(line[len("wrote "):])

    def convert_example(self, example):
        inputs = os.path.join(EXAMPLES or "", example, "input")
        if DEPCONV is None or not os.path.isdir(inputs):
            self.skipTest("no converter or no example %s" % example)
        work = os.path.join(self.directory, example)
        shutil.copytree(inputs, work)
        converted = subprocess.run([DEPCONV], cwd=work, capture_output=True, text=True, timeout=120)
        self.assertEqual(converted.returncode, 0, converted.stderr)
        return work

    def svg_text(self, path):
        """The texts of an SVG figure (matplotlib writes each as a <text> element)."""
        with open(path, encoding="utf-8") as stream:
            svg = stream.read()
        self.assertTrue(svg.lstrip().startswith("<?xml"), path)
        return [re.sub(r"<[^>]*>", "", text).strip() for text in re.findall(r"<text[^>]*>(.*?)</text>", svg, re.S)]

    def test_svg_figures_name_element_stages_units_and_model(self):
        work = self.convert_example("silicon")
        figures = os.path.join(work, "svg")
        result = run("-f", "svg", "-o", figures, "--model", os.path.join(work, "model_t4500g150.dat"),
                     "--model", os.path.join(work, "model_t5780g444.dat"),
                     os.path.join(work, "pop_t4500g150.dat"), os.path.join(work, "ion_t4500g150.dat"),
                     os.path.join(work, "pop_t5780g444.dat"), os.path.join(work, "ion_t5780g444.dat"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        departures = self.svg_text(os.path.join(figures, "pop_t4500g150-departures.svg"))
        for text in ["Si I", "Si II", "Si III", "log column mass [g cm\u207b\u00b2]", "log\u2081\u2080 b",
                     "1 1p2 3P", "13 2p  2P", "27 33d 3D"]:
            self.assertIn(text, departures)
        title = [text for text in departures if "pop_t4500g150.dat" in text]
        self.assertTrue(title and "Teff = 4500 K, log g = 1.50" in " ".join(departures), departures[:5])
        self.assertFalse([text for text in departures if re.search(r"ionisation stage|Si [123]\b", text)])
        ions = self.svg_text(os.path.join(figures, "ion_t5780g444-ions.svg"))
        for text in ["Si I NLTE", "Si II NLTE", "Si III NLTE", "Si I LTE", "Si III LTE", "Si I", "Si III",
                     "log\u2081\u2080 fraction of the three ions", "log\u2081\u2080 N(NLTE) / N(LTE)",
                     "log column mass [g cm\u207b\u00b2]"]:
            self.assertIn(text, ions)
        self.assertIn("Teff = 5780 K, log g = 4.44", " ".join(ions))
        self.assertFalse([text for text in ions if re.search(r"Si [123]\b", text)])

    def test_panels_of_many_levels_are_coloured_by_energy(self):
        records = read_fixture("pop.dat").splitlines()[:13] + ["NDEPTH= 8"]
        levels = 30
        for index in range(1, levels + 1):
            records.append("LEVEL=%-6s%8d%15.5f%4d" % ("L%d" % index, index, 0.2 * index, 1 if index <= 25 else 2))
        records.append("%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>")
        for index in range(1, levels + 1):
            records.append("DEPARTURES=%2d" % index)
            for depth in range(1, 9):
                b = 1.0 + abs(index - 15.5) * 0.01 * (9 - depth)
                records.append("%13s%13.5f" % ("  0.%05dE+01" % round(b * 10000), -4.0 + 0.5 * depth))
        path = self.write("many.dat", "\n".join(records) + "\n")
        result = run("-f", "svg", "-o", self.directory, path)
        self.assertEqual(result.returncode, 0, result.stderr)
        texts = self.svg_text(os.path.join(self.directory, "many-departures.svg"))
        self.assertIn("excitation energy [eV]", texts)
        self.assertIn("furthest from b = 1", texts)
        named = [text for text in texts if re.fullmatch(r"\d+ L\d+", text)]
        # Stage 1: 25 levels, of which the five furthest from b = 1 are named;
        # stage 2: five levels, each in the legend.
        self.assertEqual(sorted(named), sorted("%d L%d" % (n, n) for n in [1, 2, 3, 4, 5, 26, 27, 28, 29, 30]))

    def test_formats_resolution_and_version(self):
        for file_format, magic in [("png", b"\x89PNG"), ("pdf", b"%PDF"), ("svg", b"<?xml")]:
            with self.subTest(file_format):
                result = run("-f", file_format, "-o", self.directory, fixture("pop.dat"))
                self.assertEqual(result.returncode, 0, result.stderr)
                target = os.path.join(self.directory, "pop-departures." + file_format)
                self.assertEqual(result.stdout, "wrote %s\n" % target)
                with open(target, "rb") as stream:
                    self.assertEqual(stream.read(len(magic)), magic)
                self.assertGreater(os.path.getsize(target), 5000)
        sizes = {}
        for dpi in (50, 200):
            result = run("--dpi", str(dpi), "-o", os.path.join(self.directory, str(dpi)), fixture("ion.dat"))
            self.assertEqual(result.returncode, 0, result.stderr)
            sizes[dpi] = png_size(os.path.join(self.directory, str(dpi), "ion-ions.png"))
        self.assertEqual(sizes[200][0], 4 * sizes[50][0])
        self.assertEqual(sizes[200][1], 4 * sizes[50][1])
        result = run("-f", "gif", fixture("pop.dat"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("invalid choice: 'gif'", result.stderr)
        result = run("--version")
        self.assertEqual(result.returncode, 0)
        with open(os.path.join(os.path.dirname(TOOL), os.pardir, "CMakeLists.txt")) as stream:
            version = re.search(r"project\(depconv VERSION ([0-9.]+)", stream.read()).group(1)
        self.assertEqual(result.stdout, "depconv-plot %s\n" % version)

    def test_an_ion_table_alone_names_its_ions_by_number(self):
        result = run("-f", "svg", "-o", self.directory, fixture("ion.dat"))
        self.assertEqual(result.returncode, 0, result.stderr)
        texts = self.svg_text(os.path.join(self.directory, "ion-ions.svg"))
        self.assertIn("ion 1 NLTE", texts)
        self.assertIn("ion 2 LTE", texts)
        # The third ion has no levels: nothing drawn and no entry for it.
        self.assertNotIn("ion 3 NLTE", texts)

    def test_drawing_processes_give_the_same_files(self):
        work = self.convert_example("silicon")
        outputs = sorted(os.path.join(work, name) for name in os.listdir(work)
                         if name.startswith(("pop_", "ion_")))
        contents = {}
        # One process draws each later figure into the figure built for the
        # first of its shape; four processes build each one anew.
        for jobs in ("1", "4"):
            figures = os.path.join(work, "figures-" + jobs)
            result = run("-j", jobs, "-f", "svg", "-o", figures, *outputs)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(len(result.stdout.splitlines()), 4)
            contents[jobs] = {}
            for name in sorted(os.listdir(figures)):
                with open(os.path.join(figures, name), "rb") as stream:
                    contents[jobs][name] = stream.read()
        self.assertEqual(contents["1"], contents["4"])

    def test_without_matplotlib_says_how_to_get_it(self):
        # An interpreter that cannot see any installed package.
        blind = self.write("blind-python", '#!/bin/sh\nexec "%s" -S -E "$@"\n' % sys.executable)
        os.chmod(blind, os.stat(blind).st_mode | stat.S_IXUSR)
        env = dict(os.environ, DEPCONV_PLOT_PYTHON=blind)
        result = run(fixture("pop.dat"), env=env)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("no Python 3 with matplotlib and numpy found", result.stderr)
        self.assertIn("apt-get install python3-matplotlib", result.stderr)

        # Started by such an interpreter directly, the Python part says the same.
        result = subprocess.run([sys.executable, "-S", "-E", TOOL, fixture("pop.dat")],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("apt-get install python3-matplotlib", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
