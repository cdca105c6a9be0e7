"""Runs depconv-plot on the outputs of the small run, on files with fields
that cannot be plotted, on damaged files and without matplotlib, and on what
the built converter writes for the bundled examples: the figures' files, their
sizes and formats, and the element, stage and axis names in their SVG text.
Arguments: the tool, a scratch directory, the built depconv, the examples,
and optionally the names of the test classes to run."""

import itertools
import math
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
CLASSES = sys.argv[5:]     # the test classes to run (default: all)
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

    def convert_example(self, example, edit=None, name=None):
        """The example converted by the built depconv in a scratch directory
        (named name, else as the example); edit, if given, changes the text of
        its control file first."""
        inputs = os.path.join(EXAMPLES or "", example, "input")
        if DEPCONV is None or not os.path.isdir(inputs):
            self.skipTest("no converter or no example %s" % example)
        work = os.path.join(self.directory, name or example)
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(inputs, work)
        if edit is not None:
            control = os.path.join(work, "depsiu3ions.inp")
            with open(control) as stream:
                text = edit(stream.read())
            with open(control, "w") as stream:
                stream.write(text)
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


# ---------------------------------------------------------------------------
# Figures that cannot be misread: levels at b = 1, the repeated first depth,
# ions left out, colours, the optical-depth axis, comparisons, line source
# functions, sizes, and the refusals of options that cannot be met.

# The package beside the tool, for the Axes functions.
sys.path.insert(0, os.path.join(os.path.dirname(TOOL), os.pardir, "python"))


def cielab(colour):
    """CIELAB (D65) of a matplotlib colour, from the sRGB formulas."""
    from matplotlib.colors import to_rgb
    linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in to_rgb(colour)]
    white = (0.95047, 1.0, 1.08883)
    matrix = ((0.4124, 0.3576, 0.1805), (0.2126, 0.7152, 0.0722), (0.0193, 0.1192, 0.9505))
    xyz = [sum(m * c for m, c in zip(row, linear)) / w for row, w in zip(matrix, white)]
    f = [t ** (1 / 3) if t > (6 / 29) ** 3 else t / (3 * (6 / 29) ** 2) + 4 / 29 for t in xyz]
    return (116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2]))


def colour_distance(first, second):
    return sum((a - b) ** 2 for a, b in zip(cielab(first), cielab(second))) ** 0.5


DISTINCT = 25.0          # CIELAB units at least between two curves' colours
EQUILIBRIUM_GREY = "#8c8c8c"


def population_blocks(path):
    """{label: [b per depth]} and the log column masses of a population file,
    read by its columns (not by the package)."""
    with open(path) as stream:
        records = stream.read().splitlines()
    labels = [record[6:12] for record in records if record.startswith("LEVEL=")]
    blocks, masses, current = {}, [], None
    for record in records:
        if record.startswith("DEPARTURES="):
            current = labels[len(blocks)]
            blocks[current] = []
        elif current is not None:
            blocks[current].append(float(record[:13]))
            if len(blocks) == 1:
                masses.append(float(record[13:26]))
    return blocks, masses


def many_levels(levels=30, first_stage=25, depths=8, at_one=()):
    """A population file of `levels` levels, the first `first_stage` in stage 1,
    whose b strays from 1 by how far the level lies from the middle; the levels
    of at_one have b = 1 throughout."""
    records = read_fixture("pop.dat").splitlines()[:13] + ["NDEPTH=%2d" % depths]
    for index in range(1, levels + 1):
        records.append("LEVEL=%-6s%8d%15.5f%4d" % ("L%d" % index, index, 0.2 * index,
                                                    1 if index <= first_stage else 2))
    records.append("%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>")
    for index in range(1, levels + 1):
        records.append("DEPARTURES=%2d" % index)
        for depth in range(1, depths + 1):
            b = 1.0 if index in at_one else 1.0 + abs(index - levels / 2 - 0.5) * 0.01 * (depths + 1 - max(depth, 2))
            records.append("%13s%13.5f" % ("  0.%05dE+01" % round(b * 10000), -4.0 + 0.5 * depth))
    return "\n".join(records) + "\n"


def svg_strokes(path):
    """(stroke colour, dashed, width) of every stroked path of an SVG figure."""
    with open(path, encoding="utf-8") as stream:
        svg = stream.read()
    strokes = []
    for style in re.findall(r'style="([^"]*)"', svg):
        colour = re.search(r"stroke: (#[0-9a-f]{6})", style)
        if colour:
            width = re.search(r"stroke-width: ([0-9.]+)", style)
            strokes.append((colour.group(1), "stroke-dasharray" in style, float(width.group(1)) if width else 1.0))
    return strokes


class MisleadingTest(unittest.TestCase):
    setUp = PlotTest.setUp
    write = PlotTest.write
    convert_example = PlotTest.convert_example
    svg_text = PlotTest.svg_text

    def assert_close(self, values, expected, within=1e-6):
        """As many values as expected, each within `within` of its own."""
        values = [float(value) for value in values]
        self.assertEqual(len(values), len(expected))
        for got, want in zip(values, expected):
            self.assertAlmostEqual(got, want, delta=within)

    def svg_run(self, *arguments):
        result = run("-f", "svg", "-o", self.directory, *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def unmatched_run(self):
        """The silicon example with level 2 relabelled, so that the departure
        files lack it: depconv writes it with b = 1 at every depth."""
        return self.convert_example("silicon", edit=lambda text: text.replace("\n1p2 1D ", "\n1p2 XD ", 1),
                                    name="silicon-relabelled")

    def test_unmatched_level_is_grey_dotted_and_named(self):
        work = self.unmatched_run()
        blocks, _ = population_blocks(os.path.join(work, "pop_t5780g444.dat"))
        self.assertEqual(set(blocks["1p2 XD"]), {1.0})    # what depconv wrote for it
        self.svg_run(os.path.join(work, "pop_t5780g444.dat"))
        figure = os.path.join(self.directory, "pop_t5780g444-departures.svg")
        texts = self.svg_text(figure)
        self.assertIn("2 1p2 XD  (b = 1)", texts)
        self.assertTrue([text for text in texts if text.startswith(
            "Si I, grey dotted: b = 1 at every depth, as depconv writes a level the departure file lacks "
            "(or a level in LTE): 2 1p2 XD")], texts)
        # The curve and its legend sample, and nothing else, grey and dotted;
        # every other level solid.
        strokes = svg_strokes(figure)
        self.assertEqual([s for s in strokes if s[0] == EQUILIBRIUM_GREY], [(EQUILIBRIUM_GREY, True, 1.6)] * 2)
        self.assertFalse([s for s in strokes if s[1] and s[2] > 1.0 and s[0] != EQUILIBRIUM_GREY])

        # Nothing is called b = 1 in the file depconv wrote with every level matched.
        work = self.convert_example("silicon")
        self.svg_run(os.path.join(work, "pop_t4500g150.dat"))
        figure = os.path.join(self.directory, "pop_t4500g150-departures.svg")
        self.assertFalse([text for text in self.svg_text(figure) if "b = 1" in text and "furthest" not in text])
        self.assertFalse([s for s in svg_strokes(figure) if s[0] == EQUILIBRIUM_GREY])

    def test_levels_at_one_in_a_panel_coloured_by_energy(self):
        path = self.write("many.dat", many_levels(at_one=(7, 27)))
        self.svg_run(path)
        figure = os.path.join(self.directory, "many-departures.svg")
        texts = self.svg_text(figure)
        self.assertIn("Si I, grey dotted: b = 1 at every depth, as depconv writes a level the departure file "
                      "lacks (or a level in LTE): 7 L7", texts)
        self.assertIn("27 L27  (b = 1)", texts)
        self.assertEqual(len([s for s in svg_strokes(figure) if s[0] == EQUILIBRIUM_GREY and s[1]]), 3)

    def test_first_depth_is_left_out_with_a_note(self):
        from depconv import plot, read_population
        from matplotlib.figure import Figure
        work = self.convert_example("silicon")
        path = os.path.join(work, "pop_t5780g444.dat")
        blocks, masses = population_blocks(path)
        self.svg_run(path)
        self.assertIn("depth 1 (log m = -4.000) repeats the coefficient of depth 2, as depconv writes it: left out "
                      "of the curves", self.svg_text(os.path.join(self.directory, "pop_t5780g444-departures.svg")))
        population = read_population(path)
        axes = Figure().subplots()
        self.assertIs(plot.plot_departures(population, ax=axes, stage=1), axes)
        curves = [line for line in axes.get_lines() if line.get_label().startswith(("1 ", "5 "))]
        self.assertEqual(len(curves), 2)
        # (To single precision: the package may hold the file's values in it.)
        for line, label in zip(curves, ["1p2 3P", "14s 3P"]):
            self.assert_close(line.get_xdata(), masses[1:])
            self.assert_close(line.get_ydata(), [math.log10(b) for b in blocks[label][1:]])
        self.assertTrue([t for t in axes.texts if t.get_text().startswith("depth 1 (log m = -4.000) repeats")])

        # A file whose first depth is its own keeps it, and says nothing.
        records = read_fixture("pop.dat").replace("  0.95000E+00     -3.00000", "  0.90000E+00     -3.00000")
        own = self.write("own.dat", records)
        axes = Figure().subplots()
        plot.plot_departures(read_population(own), ax=axes)
        self.assertEqual(list(axes.get_lines()[1].get_xdata()), [-3.0, -2.0])
        self.assertFalse([t for t in axes.texts if "depth 1" in t.get_text()])

    def test_an_ion_left_out_is_named_in_the_figure(self):
        for files, name in [((fixture("ion.dat"),), "ion 3"), ((fixture("pop.dat"), fixture("ion.dat")), "Si III")]:
            with self.subTest(name):
                self.svg_run(*files)
                texts = self.svg_text(os.path.join(self.directory, "ion-ions.svg"))
                self.assertIn("not drawn: %s (no finite value at any depth; an ion without levels shows "
                              "-Infinity)" % name, texts)
        work = self.convert_example("silicon")
        self.svg_run(os.path.join(work, "ion_t5780g444.dat"))
        self.assertFalse([t for t in self.svg_text(os.path.join(self.directory, "ion_t5780g444-ions.svg"))
                          if "not drawn" in t])

    def test_colours_of_a_panel_tell_every_curve_apart(self):
        from depconv import plot, read_population
        from matplotlib.figure import Figure
        palette = list(plot.LEVEL_COLOURS)
        self.assertEqual(len(palette), plot.LEGEND_LIMIT)
        for first, second in itertools.combinations(palette + [EQUILIBRIUM_GREY], 2):
            self.assertGreaterEqual(colour_distance(first, second), DISTINCT, (first, second))
        for first, second in itertools.combinations(plot.HIGHLIGHT_COLOURS, 2):
            self.assertGreaterEqual(colour_distance(first, second), DISTINCT, (first, second))

        # Twelve levels in a panel: twelve colours, all solid; one at b = 1 grey dotted.
        for at_one in [(), (4,)]:
            with self.subTest(at_one=at_one):
                path = self.write("twelve.dat", many_levels(levels=12, first_stage=12, at_one=at_one))
                axes = Figure().subplots()
                plot.plot_departures(read_population(path), ax=axes)
                curves = [line for line in axes.get_lines() if re.fullmatch(r"\d+ L\d+.*", line.get_label())]
                self.assertEqual(len(curves), 12)
                for line in curves:
                    self.assertEqual(line.get_linestyle(), ":" if line.get_label() == "4 L4  (b = 1)" else "-")
                colours = [line.get_color() for line in curves]
                for first, second in itertools.combinations(colours, 2):
                    self.assertGreaterEqual(colour_distance(first, second), DISTINCT, (first, second))

        # More levels: the five furthest from b = 1, in five distinct colours,
        # in the program's figure as in the Axes function.
        path = self.write("many.dat", many_levels())
        axes = Figure().subplots()
        plot.plot_departures(read_population(path), ax=axes, stage=1)
        named = [line for line in axes.get_lines() if not line.get_label().startswith("_")]
        self.assertEqual(sorted(line.get_label() for line in named), ["%d L%d" % (n, n) for n in range(1, 6)])
        self.svg_run(path)
        strokes = {s[0] for s in svg_strokes(os.path.join(self.directory, "many-departures.svg")) if s[2] == 2.0}
        self.assertEqual(strokes, set(plot.HIGHLIGHT_COLOURS))
        for first, second in itertools.combinations(strokes, 2):
            self.assertGreaterEqual(colour_distance(first, second), DISTINCT, (first, second))

    def test_optical_depth_from_the_model_file(self):
        from depconv import plot, read_model, read_population
        from matplotlib.figure import Figure
        work = self.convert_example("silicon")
        model = os.path.join(work, "model_t5780g444.dat")
        with open(model) as stream:
            taus = [float(record.split()[1]) for record in stream.read().splitlines()[4:]]
        population = read_population(os.path.join(work, "pop_t5780g444.dat"))
        axes = Figure().subplots()
        plot.plot_departures(population, ax=axes, x=read_model(model, nd=population.depths), stage=1)
        self.assertEqual(axes.get_xlabel(), "log\u2081\u2080 \u03c4 (model file)")
        self.assert_close(axes.get_lines()[1].get_xdata(), [math.log10(tau) for tau in taus[1:]])

        self.svg_run("--x", "tau", "--model", model, "--model", os.path.join(work, "model_t4500g150.dat"),
                     os.path.join(work, "pop_t5780g444.dat"), os.path.join(work, "ion_t5780g444.dat"),
                     os.path.join(work, "ion_t4500g150.dat"))
        for name in ["pop_t5780g444-departures.svg", "ion_t5780g444-ions.svg", "ion_t4500g150-ions.svg"]:
            texts = self.svg_text(os.path.join(self.directory, name))
            self.assertIn("log\u2081\u2080 \u03c4 (model file)", texts, name)
            self.assertNotIn("log column mass [g cm\u207b\u00b2]", texts, name)
        self.assertIn("depth 1 (log \u03c4 = -3.400) repeats the coefficient of depth 2, as depconv writes it: "
                      "left out of the curves",
                      self.svg_text(os.path.join(self.directory, "pop_t5780g444-departures.svg")))

    def test_compare_models_of_one_atom(self):
        work = self.convert_example("silicon")
        files = [os.path.join(work, "pop_t5780g444.dat"), os.path.join(work, "pop_t4500g150.dat")]
        models = ["--model", os.path.join(work, "model_t5780g444.dat"),
                  "--model", os.path.join(work, "model_t4500g150.dat")]
        # The four levels furthest from b = 1 in either model, found here from the files' columns.
        reach = {}
        for path in files:
            blocks, _ = population_blocks(path)
            for label, values in blocks.items():
                reach[label] = max(reach.get(label, 0.0), max(abs(math.log10(b)) for b in values[1:]))
        furthest = sorted(reach, key=lambda label: -reach[label])[:4]
        result = self.svg_run("--compare", *models, *files)
        target = os.path.join(self.directory, "Si-compare.svg")
        self.assertEqual(result.stdout, "wrote %s\n" % target)
        texts = self.svg_text(target)
        for text in ["Departure coefficients: 2 models of Si", "t5780g444 (Teff = 5780 K, log g = 4.44)",
                     "t4500g150 (Teff = 4500 K, log g = 1.50)", "log column mass [g cm\u207b\u00b2]"]:
            self.assertIn(text, texts)
        titles = [text for text in texts if re.fullmatch(r"Si I+  \d+ .*", text)]
        self.assertEqual(sorted(title.split("  ", 1)[1].split(" ", 1)[1] for title in titles), sorted(furthest))

        # Levels by label, a line, the optical depth; a model lacking a level
        # is named in a note.
        relabelled = os.path.join(self.unmatched_run(), "pop_t4500g150.dat")
        self.svg_run("--compare", "--level", "14s 3P", "--level", "1p2 1D", "--line", "1p2 3P", "14s 3P",
                     "--x", "tau", *models, files[0], relabelled)
        texts = self.svg_text(target)
        for text in ["Si I  5 14s 3P", "Si I  2 1p2 1D", "1p2 3P \u2013 14s 3P  2524.108 \u00c5",
                     "log\u2081\u2080 \u03c4 (model file)", "log\u2081\u2080 b\u1d64 / b\u2097",
                     "1p2 1D: not in t4500g150 (Teff = 4500 K, log g = 1.50)"]:
            self.assertIn(text, texts)

    def test_line_source_function(self):
        from depconv import plot, read_population
        from matplotlib.figure import Figure
        work = self.convert_example("silicon")
        path = os.path.join(work, "pop_t5780g444.dat")
        blocks, masses = population_blocks(path)
        population = read_population(path)
        for lower, upper in [("1p2 3P", "14s 3P"), ("1", "5"), (1, 5)]:
            with self.subTest(lower=lower):
                axes = Figure().subplots()
                self.assertIs(plot.plot_line_ratio(population, lower, upper, ax=axes), axes)
                line = [line for line in axes.get_lines() if not line.get_label().startswith("_")][0]
                self.assertEqual(line.get_label(), "1p2 3P \u2013 14s 3P  2524.108 \u00c5")
                self.assert_close(line.get_xdata(), masses[1:])
                self.assert_close(line.get_ydata(), [math.log10(b_upper / b_lower) for b_lower, b_upper
                                                     in zip(blocks["1p2 3P"][1:], blocks["14s 3P"][1:])])
        figures = {}
        for jobs in ("1", "3"):
            result = run("-j", jobs, "-f", "svg", "-o", os.path.join(self.directory, jobs),
                         "--line", "1p2 3P", "14s 3P", "--line", "2p  2P", "24s 2S", path)
            self.assertEqual(result.returncode, 0, result.stderr)
            target = os.path.join(self.directory, jobs, "pop_t5780g444-lines.svg")
            self.assertEqual(result.stdout.splitlines()[-1], "wrote %s" % target)
            with open(target, "rb") as stream:
                figures[jobs] = stream.read()
        self.assertEqual(figures["1"], figures["3"])
        texts = self.svg_text(target)
        self.assertIn("2p  2P \u2013 24s 2S", " ".join(texts))
        self.assertIn("Line source functions, S / B = b\u1d64 / b\u2097: pop_t5780g444.dat", texts)

        # A line to a level at b = 1 is dotted, with a note.
        work = self.unmatched_run()
        axes = Figure().subplots()
        plot.plot_line_ratio(read_population(os.path.join(work, "pop_t5780g444.dat")), "1p2 3P", "1p2 XD", ax=axes)
        self.assertEqual([line.get_linestyle() for line in axes.get_lines()
                          if not line.get_label().startswith("_")], [":"])
        self.assertTrue([t for t in axes.texts if "dotted: b = 1 at every depth for 1p2 XD" in t.get_text()])

    def test_sizes_and_fonts(self):
        for options, expected in [(("--size", "8x6"), (400, 300)), (("--size", "12.5x4"), (625, 200))]:
            with self.subTest(options=options):
                result = run("--dpi", "50", "-o", self.directory, *options, fixture("pop.dat"), fixture("ion.dat"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(png_size(os.path.join(self.directory, "pop-departures.png")), expected)
                self.assertEqual(png_size(os.path.join(self.directory, "ion-ions.png")), expected)
        sizes = {}
        for points in ("10", "14"):
            self.svg_run("--font-size", points, fixture("pop.dat"))
            with open(os.path.join(self.directory, "pop-departures.svg"), encoding="utf-8") as stream:
                sizes[points] = sorted({float(size) for size in re.findall(r"font: ([0-9.]+)px", stream.read())})
        self.assertEqual(sizes["14"], [round(size * 1.4, 3) for size in sizes["10"]])

    def test_options_that_cannot_be_met_are_refused(self):
        work = self.convert_example("silicon")
        pop = os.path.join(work, "pop_t5780g444.dat")
        other = os.path.join(work, "pop_t4500g150.dat")
        ion = os.path.join(work, "ion_t5780g444.dat")
        iron = self.write("pop_fe.dat", read_fixture("pop.dat").replace("ATOM=Si", "ATOM=Fe"))
        model = os.path.join(work, "model_t4500g150.dat")
        usage = "depconv-plot: error: "
        cases = [
            (["--size", "8"], 2, usage + "--size must read WIDTHxHEIGHT in inches, such as 8x6, not '8'"),
            (["--size", "8x2"], 2, usage + "--size: each side must lie between 3 and 40 inches"),
            (["--size", "4x3", "--font-size", "30"], 2,
             usage + "--size 4x3 leaves too little room for the panels beside the legends and notes at 30 points"),
            (["--font-size", "0"], 2, usage + "--font-size must lie between 4 and 30 points"),
            (["--x", "depth"], 2, "argument --x: invalid choice: 'depth'"),
            (["--x", "tau"], 2, usage + "--x tau takes the optical depth from the model file: give it with --model"),
            (["--level", "14s 3P"], 2, usage + "--level chooses the levels of --compare"),
            (["--compare"], 2, usage + "--compare draws 2 to 12 population files in one figure, not 1"),
            (["--compare", other] + [other] * 12, 2,
             usage + "--compare draws 2 to 12 population files in one figure, not 14"),
            (["--compare", ion], 2, "depconv-plot: %s is an ion table: --compare draws population files" % ion),
            (["--compare", iron], 2, "depconv-plot: --compare draws models of one atom: %s holds Fe, %s holds Si"
             % (iron, pop)),
            (["--compare", "--level", "none", other], 2, "depconv-plot: no model has level 'none'"),
            (["--line", "1p2 3P", "--compare"], 2, "argument --line: expected 2 arguments"),
            (["--line", "1p2 3P", "none"], 1,
             "depconv-plot: %s: no level labelled 'none'; no line figure" % pop),
            (["--x", "tau", "--model", model], 1,
             "depconv-plot: %s: expected the column mass of depth 2 of %s (log -3.92380), found log -3.93241; "
             "no figure" % (model, pop)),
        ]
        # The cases run side by side, each into a directory of its own.
        import concurrent.futures
        outputs = [os.path.join(self.directory, "figures-%d" % number) for number in range(len(cases))]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda case, output: run("-o", output, *case[0], pop), cases, outputs))
        for (options, status, message), output, result in zip(cases, outputs, results):
            with self.subTest(options=options):
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                drawn = os.listdir(output) if os.path.isdir(output) else []
                # A file that cannot be drawn as asked leaves no figure of that
                # kind; its other figures are drawn.
                self.assertEqual(sorted(drawn), ["pop_t5780g444-departures.png"] if "line figure" in message else [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + CLASSES)
