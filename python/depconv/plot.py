"""Figures of depconv's population files and ion tables (the depconv-plot program).

For a population file: log10 of the departure coefficient b of every level
against the log column mass, one panel per ionisation stage, named by the
element and the stage in Roman numerals (Si I, Si II). A panel of up to 12
levels has a legend; a panel of more is coloured by excitation energy, with a
colour bar, and its legend names only the levels that stray furthest from
b = 1.

For an ion table: each ion's fraction of the sum of the three ions, computed
(NLTE, solid) and in equilibrium (LTE, dashed), and below it
log10(N_NLTE / N_LTE) per ion. The ion table's heading always says "Si": the
element and the stages come from the population file of the same model when
it is drawn in the same call.

All files of one call are drawn in one process, so that matplotlib is loaded
once for a whole grid of models.
"""

import argparse
import bisect
import math
import os
import sys

import numpy

from . import __version__
from ._errors import FileFormatError, Found
from ._records import read_records
from .ion_table import is_ion_table, parse_ion_table
from .model import stellar_parameters
from .population import Population, is_population_file, parse_population

PROGRAM = "depconv-plot"

EXIT_OK = 0
EXIT_UNREADABLE = 1
EXIT_USAGE = 2
EXIT_NO_MATPLOTLIB = 3

FORMATS = ("png", "pdf", "svg")
LEGEND_LIMIT = 12        # levels in a panel up to which every level has a legend entry
STRAYING_LEVELS = 5      # levels named in the legend of a panel coloured by energy
MASS_LABEL = "log column mass [g cm\u207b\u00b2]"
ROMAN = [(1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"),
         (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")]
ION_COLOURS = ("tab:blue", "tab:orange", "tab:green")


def say(message):
    print("%s: %s" % (PROGRAM, message), file=sys.stderr)


def roman(number):
    """1 -> 'I', 14 -> 'XIV'; numbers below 1 are written as they are."""
    if number is None:
        return "?"
    if number < 1:
        return str(number)
    text = ""
    for value, letters in ROMAN:
        while number >= value:
            text += letters
            number -= value
    return text


def ion_name(element, stage):
    """'Si I' for element 'Si' and stage 1; 'stage 2' without an element."""
    if not element:
        return "stage %s" % roman(stage)
    return "%s %s" % (element, roman(stage))


def stem(path):
    base = os.path.basename(path)
    root, _ = os.path.splitext(base)
    return root if root else base


def model_tag(path):
    """What names the model in a file name: 't5780g444' for pop_t5780g444.dat,
    ion_t5780g444.dat and model_t5780g444.dat alike."""
    name = stem(path)
    head, separator, rest = name.partition("_")
    return rest if separator and rest else name


def describe_missing(entries, total, limit=5):
    """'2 of 40 values (asterisks at records 17, 18; NaN at record 30)'."""
    kinds = {}
    for entry in entries:
        kind = "asterisks" if entry.text.startswith("*") else entry.text
        kinds.setdefault(kind, []).append(entry.record)
    parts = []
    for kind, records in kinds.items():
        shown = ", ".join(str(record) for record in records[:limit]) + (", ..." if len(records) > limit else "")
        parts.append("%s at record%s %s" % (kind, "s" if len(records) > 1 else "", shown))
    return "%d of %d values (%s)" % (len(entries), total, "; ".join(parts))


class Subject:
    """What a figure's title says of the model: its file name, Teff and log g."""

    def __init__(self, path, teff=None, log_g=None):
        self.path = path
        self.teff = teff
        self.log_g = log_g

    def title(self, what):
        text = "%s: %s" % (what, os.path.basename(self.path))
        stars = []
        if self.teff is not None:
            stars.append("Teff = %g K" % self.teff)
        if self.log_g is not None:
            stars.append("log g = %.2f" % self.log_g)
        if stars:
            text += "\n" + ", ".join(stars)
        return text


class Figures:
    """Draws figures into one directory in one format; matplotlib is loaded once.

    A figure of the same shape as one drawn before (the same atom's levels,
    the same panels) is drawn again with the new model's data instead of
    being built anew: building the axes, legends and colour bars costs far
    more than drawing them."""

    def __init__(self, output_dir, file_format, dpi):
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib.figure import Figure
        from matplotlib import cm, colors
        # Text in SVG files stays text, so that it can be searched and edited;
        # fonts in PDF files are embedded whole.
        matplotlib.rcParams["svg.fonttype"] = "none"
        matplotlib.rcParams["svg.hashsalt"] = "depconv"  # the same ids in every run
        matplotlib.rcParams["pdf.fonttype"] = 42
        self.Figure = Figure
        self.cm = cm
        self.colors = colors
        self.colour_map = matplotlib.colormaps["viridis"]
        self.output_dir = output_dir
        self.file_format = file_format
        self.dpi = dpi
        self._drawings = {}

    def save(self, figure, path, kind):
        target = os.path.join(self.output_dir, "%s-%s.%s" % (stem(path), kind, self.file_format))
        # No dates in the files: the same data gives the same bytes.
        options = {"png": {"pil_kwargs": {"compress_level": 1}}, "svg": {"metadata": {"Date": None}},
                   "pdf": {"metadata": {"CreationDate": None}}}[self.file_format]
        figure.savefig(target, dpi=self.dpi, format=self.file_format, **options)
        return target

    def _drawing(self, key, make):
        drawing = self._drawings.get(key)
        if drawing is None:
            drawing = self._drawings[key] = make()
        return drawing

    def departures(self, population, subject):
        """One panel per ionisation stage, one curve of log10 b per level; returns the file written."""
        coefficients = population.departure_coefficients
        with numpy.errstate(divide="ignore", invalid="ignore"):
            log_b = numpy.where(coefficients > 0, numpy.log10(coefficients), numpy.nan)
        # A level's point whose own log column mass field held no number is
        # left out, though the other blocks give that depth's mass.
        for entry in population.missing:
            if entry.columns == (14, 26):
                row = bisect.bisect_left(population.block_records, entry.record) - 1
                log_b[row, entry.record - population.block_records[row] - 1] = numpy.nan
        stages = sorted({level.stage for level in population.levels},
                        key=lambda stage: (stage is None, stage if stage is not None else 0))
        panels = [(stage, [row for row, level in enumerate(population.levels) if level.stage == stage])
                  for stage in stages]
        key = ("departures", population.atom, population.depths < MARKER_LIMIT,
               tuple((stage, tuple(population.levels[row][:3] for row in rows)) for stage, rows in panels))
        drawing = self._drawing(key, lambda: DepartureDrawing(self, population, panels))
        drawing.update(population.log_column_mass, log_b, subject)
        return self.save(drawing.figure, population.path, "departures")

    def ions(self, table, subject, names):
        """Each ion's fraction of the three (NLTE solid, LTE dashed) and log10(N_NLTE/N_LTE);
        returns the file written."""
        curves = IonDrawing.curves(table)
        present = tuple(bool(numpy.isfinite(values).any()) for _, values in curves)
        key = ("ions", tuple(names), present, table.depths < MARKER_LIMIT)
        drawing = self._drawing(key, lambda: IonDrawing(self, names, present, table.depths < MARKER_LIMIT))
        drawing.update(table.log_column_mass, curves, subject)
        return self.save(drawing.figure, table.path, "ions")

    def draw(self, job):
        """One job of draw_all: ("departures", population, subject) or ("ions", table, subject, names)."""
        if job[0] == "departures":
            return self.departures(job[1], job[2])
        return self.ions(job[1], job[2], job[3])


def draw_chunk(output_dir, file_format, dpi, jobs):
    """Draws the jobs in order with one Figures; the files written."""
    figures = Figures(output_dir, file_format, dpi)
    return [figures.draw(job) for job in jobs]


def draw_all(output_dir, file_format, dpi, jobs, processes):
    """The files written for the jobs, in their order.

    With more than one process the jobs are shared out among processes forked
    from this one, which has matplotlib loaded already. Each process draws
    one kind of figure, in the order of the files, so that it builds the
    figure of a grid's shape once; the processes are given to the two kinds
    by their cost (a departure figure, with its panels, takes about twice as
    long as an ion figure)."""
    processes = max(1, min(processes, len(jobs)))
    if processes == 1:
        return draw_chunk(output_dir, file_format, dpi, jobs)
    import concurrent.futures
    import multiprocessing
    try:
        context = multiprocessing.get_context("fork")
    except ValueError:
        # A system without fork: every figure is drawn here.
        return draw_chunk(output_dir, file_format, dpi, jobs)
    kinds = {}
    for number, job in enumerate(jobs):
        kinds.setdefault(job[0], []).append(number)
    cost = {"departures": 2, "ions": 1}
    total = sum(cost[kind] * len(numbers) for kind, numbers in kinds.items())
    runs = []
    left = processes
    for position, (kind, numbers) in enumerate(sorted(kinds.items())):
        share = left if position == len(kinds) - 1 else \
            max(1, min(left - (len(kinds) - 1 - position), round(processes * cost[kind] * len(numbers) / total)))
        share = min(share, len(numbers))
        left -= share
        size = -(-len(numbers) // share)
        runs += [numbers[start:start + size] for start in range(0, len(numbers), size)]
    with concurrent.futures.ProcessPoolExecutor(len(runs), mp_context=context) as pool:
        drawn = pool.map(draw_chunk, [output_dir] * len(runs), [file_format] * len(runs), [dpi] * len(runs),
                         [[jobs[number] for number in run] for run in runs])
        targets = [None] * len(jobs)
        for run, files in zip(runs, drawn):
            for number, target in zip(run, files):
                targets[number] = target
    return targets


MARKER_LIMIT = 30   # depth points below which every point is marked
FIGURE_WIDTH = 10.0
LEGEND_SPACE = 2.4  # inches right of the panels for legends and colour bars
PANEL_HEIGHT = 2.8  # inches per panel of the departure figure


def padded_limits(values, pad, include=None):
    """(low, high) around the finite values, widened by pad of their range."""
    finite = values[numpy.isfinite(values)]
    if include is not None:
        finite = numpy.append(finite, include)
    if finite.size == 0:
        return (-1.0, 1.0)
    low, high = float(finite.min()), float(finite.max())
    span = high - low if high > low else max(abs(high), 1.0) * 0.1
    return (low - pad * span, high + pad * span)


class Key:
    """A legend at the right of a panel: a title, then one short line sample and
    its label per entry. It is drawn from plain lines and texts at fixed
    places: matplotlib's own legends measure and pack every entry again at
    each drawing, which costs more than the rest of a figure."""

    ROW = 0.16      # inches from one entry to the next
    SAMPLE = 0.32   # inches of line sample

    def __init__(self, figure, axis, title, count, left=0.1):
        from matplotlib.lines import Line2D
        from matplotlib.transforms import ScaledTranslation
        # Inches from the panel's top right corner.
        place = figure.dpi_scale_trans + ScaledTranslation(1.0, 1.0, axis.transAxes)
        figure.text(left, -0.08, title, transform=place, fontsize="x-small", fontweight="bold", va="top")
        self.entries = []
        for entry in range(count):
            y = -0.08 - self.ROW * (entry + 1.4)
            line = Line2D([left, left + self.SAMPLE], [y, y], transform=place, visible=False)
            figure.add_artist(line)
            text = figure.text(left + self.SAMPLE + 0.08, y, "", transform=place, fontsize="x-small",
                               va="center", visible=False)
            self.entries.append((line, text))

    def set(self, entry, label, **style):
        """Shows entry number `entry` with this label and line style (color, linestyle, marker, linewidth)."""
        line, text = self.entries[entry]
        line.set(visible=True, **style)
        if line.get_marker() not in (None, "None", ""):
            line.set_markevery([1])
        text.set(visible=True, text=label)

    def hide_from(self, entry):
        for line, text in self.entries[entry:]:
            line.set_visible(False)
            text.set_visible(False)


class DepartureDrawing:
    """The figure of one population file's shape: its panels, curves and legends."""

    def __init__(self, figures, population, panels):
        self.figures = figures
        self.panels = panels
        self.level_names = ["%d %s" % (level.index, level.label.strip() or "(blank)") for level in population.levels]
        height = 1.4 + PANEL_HEIGHT * len(panels)
        self.figure = figures.Figure(figsize=(FIGURE_WIDTH, height))
        self.figure.subplots_adjust(left=0.9 / FIGURE_WIDTH, right=1.0 - LEGEND_SPACE / FIGURE_WIDTH,
                                    bottom=0.65 / height, top=1.0 - 0.85 / height, hspace=0.3)
        self.axes = self.figure.subplots(len(panels), 1, sharex=True, squeeze=False)[:, 0]
        marker = "." if population.depths < MARKER_LIMIT else None
        self.curves = []     # per panel: the Line2D of every level, or None for a panel coloured by energy
        self.collections = []
        self.highlights = []
        for axis, (stage, rows) in zip(self.axes, panels):
            axis.axhline(0.0, color="0.5", linewidth=0.8, linestyle=":")
            # Titles and axis labels stand at fixed places: matplotlib would
            # otherwise measure every tick label of the shared axes to place them.
            axis.set_title(ion_name(population.atom, stage), fontsize="medium", loc="left", y=1.0, pad=3)
            axis.set_ylabel("log\u2081\u2080 b")
            axis.yaxis.set_label_coords(-0.6 / (FIGURE_WIDTH - 0.9 - LEGEND_SPACE), 0.5)
            axis.grid(True, linewidth=0.3)
            if len(rows) <= LEGEND_LIMIT:
                lines = []
                key = Key(self.figure, axis, "level", len(rows))
                for number, row in enumerate(rows):
                    # Ten colours, then the next line style: no two curves of a
                    # panel of twelve look alike.
                    style = dict(color="C%d" % (number % 10), linestyle=["-", "--", "-.", ":"][number // 10 % 4],
                                 marker=marker)
                    line, = axis.plot([], [], **style)
                    key.set(number, self.level_names[row], **style)
                    lines.append(line)
                self.curves.append(lines)
                self.collections.append(None)
                self.highlights.append(None)
            else:
                self.curves.append(None)
                self._coloured_panel(population, axis, rows)
        self.axes[-1].set_xlabel(MASS_LABEL)
        self.axes[-1].xaxis.set_label_coords(0.5, -0.35 / PANEL_HEIGHT)
        self.title = self.figure.suptitle("")

    def _coloured_panel(self, population, axis, rows):
        from matplotlib.collections import LineCollection
        figures = self.figures
        energies = numpy.array([population.levels[row].energy for row in rows], dtype=float)
        finite = energies[numpy.isfinite(energies)]
        low, high = (finite.min(), finite.max()) if finite.size else (0.0, 1.0)
        norm = figures.colors.Normalize(vmin=low, vmax=high if high > low else low + 1.0)
        colours = [figures.colour_map(norm(energy)) if math.isfinite(energy) else (0.5, 0.5, 0.5, 1.0)
                   for energy in energies]
        collection = LineCollection([], colors=colours, linewidths=0.9)
        axis.add_collection(collection)
        bar = self.figure.colorbar(figures.cm.ScalarMappable(norm=norm, cmap=figures.colour_map), ax=axis,
                                   pad=0.01, fraction=0.04)
        bar.set_label("excitation energy [eV]")
        self.collections.append((collection, colours))
        self.highlights.append(([], Key(self.figure, axis, "furthest from b = 1", STRAYING_LEVELS, left=0.95)))

    def update(self, mass, log_b, subject):
        x_limits = padded_limits(mass, 0.02)
        for panel, (axis, (stage, rows)) in enumerate(zip(self.axes, self.panels)):
            shown_rows = []
            for row in rows:
                shown = numpy.isfinite(log_b[row]) & numpy.isfinite(mass)
                shown_rows.append((mass[shown], log_b[row][shown]))
            if self.curves[panel] is not None:
                for line, (xs, ys) in zip(self.curves[panel], shown_rows):
                    line.set_data(xs, ys)
            else:
                self._update_coloured(panel, axis, rows, shown_rows)
            axis.set_ylim(*padded_limits(log_b[rows], 0.06, include=0.0))
        self.axes[0].set_xlim(*x_limits)
        self.title.set_text(subject.title("Departure coefficients"))

    def _update_coloured(self, panel, axis, rows, shown_rows):
        collection, colours = self.collections[panel]
        collection.set_segments([numpy.column_stack(pair) for pair in shown_rows])
        # The few levels that stray furthest from b = 1 are drawn again,
        # thicker, and named in the legend.
        lines, key = self.highlights[panel]
        for line in lines:
            line.remove()
        lines.clear()
        stray = [float(numpy.abs(ys).max()) if ys.size else -1.0 for _, ys in shown_rows]
        chosen = [n for n in sorted(range(len(rows)), key=lambda n: -stray[n])[:STRAYING_LEVELS] if stray[n] >= 0]
        for entry, n in enumerate(chosen):
            line, = axis.plot(*shown_rows[n], color=colours[n], linewidth=2.2)
            lines.append(line)
            key.set(entry, self.level_names[rows[n]], color=colours[n], linewidth=2.2)
        key.hide_from(len(chosen))


class IonDrawing:
    """The ion figure: fractions of the three ions above, NLTE/LTE ratios below."""

    @staticmethod
    def curves(table):
        """The nine curves, in drawing order: (name, values) with NaN where nothing is drawn."""
        result = []
        for populations, kind in ((table.nlte, "NLTE"), (table.lte, "LTE")):
            total = log10_sum(populations)
            for ion in range(3):
                result.append(("fraction %s %d" % (kind, ion), populations[ion] - total))
        with numpy.errstate(invalid="ignore"):
            for ion in range(3):
                result.append(("ratio %d" % ion, table.nlte[ion] - table.lte[ion]))
        return result

    def __init__(self, figures, names, present, marked):
        height = 7.4
        self.figure = figures.Figure(figsize=(FIGURE_WIDTH - 1.0, height))
        self.figure.subplots_adjust(left=0.9 / (FIGURE_WIDTH - 1.0), right=1.0 - 1.9 / (FIGURE_WIDTH - 1.0),
                                    bottom=0.65 / height, top=1.0 - 0.85 / height, hspace=0.12)
        self.top, self.bottom = self.figure.subplots(2, 1, sharex=True, height_ratios=(3, 2))
        marker = "." if marked else None
        self.lines = []
        for number in range(9):
            ion = number % 3
            axis = self.top if number < 6 else self.bottom
            label = names[ion] + (" NLTE" if number < 3 else " LTE" if number < 6 else "")
            line, = axis.plot([], [], color=ION_COLOURS[ion], linestyle="--" if 3 <= number < 6 else "-",
                              marker=marker, label=label)
            self.lines.append(line)
        axis_width = FIGURE_WIDTH - 1.0 - 0.9 - 1.9
        self.top.set_ylabel("log\u2081\u2080 fraction of the three ions")
        self.top.yaxis.set_label_coords(-0.6 / axis_width, 0.5)
        self.top.set_title("ionisation balance: NLTE solid, LTE dashed", fontsize="medium", loc="left", y=1.0, pad=3)
        self.top.grid(True, linewidth=0.3)
        self._key(self.top, "ion", self.lines[:6], present[:6])
        self.bottom.axhline(0.0, color="0.5", linewidth=0.8, linestyle=":")
        self.bottom.set_ylabel("log\u2081\u2080 N(NLTE) / N(LTE)")
        self.bottom.yaxis.set_label_coords(-0.6 / axis_width, 0.5)
        self.bottom.set_xlabel(MASS_LABEL)
        self.bottom.xaxis.set_label_coords(0.5, -0.35 / (height * 0.4))
        self.bottom.grid(True, linewidth=0.3)
        self._key(self.bottom, "ion", self.lines[6:], present[6:])
        self.title = self.figure.suptitle("")

    def _key(self, axis, title, lines, present):
        shown = [line for line, there in zip(lines, present) if there]
        key = Key(self.figure, axis, title, len(shown))
        for entry, line in enumerate(shown):
            key.set(entry, line.get_label(), color=line.get_color(), linestyle=line.get_linestyle(),
                    marker=line.get_marker())

    def update(self, mass, curves, subject):
        for line, (_, values) in zip(self.lines, curves):
            shown = numpy.isfinite(values) & numpy.isfinite(mass)
            line.set_data(mass[shown], values[shown])
        fractions = numpy.array([values for _, values in curves[:6]])
        ratios = numpy.array([values for _, values in curves[6:]])
        self.top.set_ylim(*padded_limits(fractions, 0.05, include=0.0))
        self.bottom.set_ylim(*padded_limits(ratios, 0.08, include=0.0))
        self.top.set_xlim(*padded_limits(mass, 0.02))
        self.title.set_text(subject.title("Ions"))


def log10_sum(logarithms):
    """log10 of the sum of 10**x over the rows of a (3, depths) array, NaN rows left out."""
    peak = numpy.nanmax(numpy.where(numpy.isnan(logarithms), -numpy.inf, logarithms), axis=0)
    with numpy.errstate(invalid="ignore", over="ignore"):
        terms = numpy.where(numpy.isnan(logarithms), 0.0, 10.0 ** (logarithms - peak))
        return peak + numpy.log10(terms.sum(axis=0))


def report_population_gaps(population):
    """One line per level and quantity for values that cannot be drawn."""
    path = population.path
    for row, level in enumerate(population.levels):
        first = population.block_records[row] + 1
        last = first + population.depths - 1
        where = "%s: level %d %r" % (path, level.index, level.label)
        for quantity, columns in (("departure coefficient", (1, 13)), ("log column mass", (14, 26))):
            entries = [entry for entry in population.missing
                       if first <= entry.record <= last and entry.columns == columns]
            if entries:
                say("%s: %s missing in %s; not plotted" % (where, quantity,
                                                            describe_missing(entries, population.depths)))
        coefficients = population.departure_coefficients[row]
        not_positive = [first + depth for depth in range(population.depths)
                        if not numpy.isnan(coefficients[depth]) and coefficients[depth] <= 0]
        if not_positive:
            say("%s: departure coefficient of 0 or less at record%s %s has no logarithm; not plotted"
                % (where, "s" if len(not_positive) > 1 else "",
                   ", ".join(str(r) for r in not_positive[:5]) + (", ..." if len(not_positive) > 5 else "")))


def report_ion_table_gaps(table):
    from .ion_table import COLUMN_NAMES, FIELD_WIDTH
    for column, name in enumerate(COLUMN_NAMES):
        columns = (FIELD_WIDTH * column + 1, FIELD_WIDTH * column + FIELD_WIDTH)
        entries = [entry for entry in table.missing if entry.columns == columns]
        if entries:
            say("%s: column %r missing in %s; not plotted" % (table.path, name,
                                                             describe_missing(entries, table.depths)))


def ion_stages(population):
    """The stage of each of the three ions of an ion table, from the population
    file's LEVEL records (their stages in order of first appearance); the
    ion's number where the population file shows fewer stages."""
    seen = []
    for level in population.levels:
        if level.stage is not None and level.stage not in seen:
            seen.append(level.stage)
    return [seen[ion] if ion < len(seen) else ion + 1 for ion in range(3)]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Draws figures of depconv's outputs: for a population file the departure coefficients "
                    "(log10 b) of every level against log column mass, one panel per ionisation stage; for "
                    "an ion table each ion's fraction of the three ions and log10(N_NLTE/N_LTE). The kind "
                    "of each file is told by its first record. All files are drawn in one process.",
        epilog="An ion table takes its element and stages from the population file of the same model "
               "(pop_X.dat for ion_X.dat, or the only population file given). Fields that hold asterisks, "
               "Infinity, -Infinity or NaN are not plotted and are reported on standard error. Exit status: "
               "0 figures written, 1 a file could not be read, 2 usage error, 3 no Python 3 with "
               "matplotlib and numpy.")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="a population file or an ion table written by depconv")
    parser.add_argument("-o", "--output-dir", default=".", metavar="DIR",
                        help="directory for the figures (created if missing; default: the current directory)")
    parser.add_argument("-f", "--format", default="png", choices=FORMATS,
                        help="file format of the figures (default: png)")
    parser.add_argument("--dpi", type=int, default=100,
                        help="resolution of PNG figures, and of images inside PDF and SVG (default: 100)")
    parser.add_argument("--model", action="append", default=[], metavar="FILE",
                        help="the model file of the files drawn: its first record gives Teff and log g for "
                             "the titles where it says 'Teff = ... log g = ...'; given more than once, each "
                             "file takes the model of the same name (model_X.dat for pop_X.dat, ion_X.dat)")
    parser.add_argument("-j", "--jobs", type=int, default=0, metavar="N",
                        help="draw in N processes forked from this one (default: the processors available, "
                             "at most 8; 1 draws in this process)")
    parser.add_argument("--version", action="version", version="%s %s" % (PROGRAM, __version__))
    arguments = parser.parse_args(argv)
    if not 10 <= arguments.dpi <= 1200:
        parser.error("--dpi must lie between 10 and 1200")
    if arguments.jobs < 0:
        parser.error("--jobs must be 1 or more")
    return arguments


def read_subjects(model_paths):
    """{tag: (Teff, log g)} of the model files; unreadable ones are reported."""
    subjects = {}
    failed = False
    for path in model_paths:
        try:
            records = read_records(path)
        except FileFormatError as error:
            say("%s; titles without Teff and log g" % error)
            failed = True
            continue
        subjects[path] = stellar_parameters(records[0] if records else "")
    return subjects, failed


def default_processes():
    """The processes to draw with when --jobs is not given: the processors this
    process may run on, at most 8."""
    try:
        available = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        available = os.cpu_count() or 1
    return max(1, min(available, 8))


def main(argv=None):
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    try:
        import matplotlib  # noqa: F401
        from matplotlib.figure import Figure  # noqa: F401
    except ImportError as error:
        say("matplotlib cannot be imported by %s (%s)" % (sys.executable, error))
        say("install it with: apt-get install python3-matplotlib (Debian, Ubuntu), "
            "or: python3 -m pip install --user matplotlib")
        return EXIT_NO_MATPLOTLIB
    try:
        os.makedirs(arguments.output_dir, exist_ok=True)
    except OSError as error:
        say("cannot create the output directory %s: %s" % (arguments.output_dir, error.strerror))
        return EXIT_UNREADABLE

    status = EXIT_OK
    models, failed = read_subjects(arguments.model)
    if failed:
        status = EXIT_UNREADABLE

    def subject_of(path):
        if len(arguments.model) == 1 and arguments.model[0] in models:
            return Subject(path, *models[arguments.model[0]])
        for model_path, parameters in models.items():
            if model_tag(model_path) == model_tag(path):
                return Subject(path, *parameters)
        return Subject(path)

    # Every file is read first, so that an ion table finds its population file.
    read = []
    for path in arguments.files:
        try:
            records = read_records(path)
            if is_population_file(records):
                read.append(parse_population(path, records))
            elif is_ion_table(records):
                read.append(parse_ion_table(path, records))
            else:
                raise FileFormatError(path, 1, "the first header record of a population file or the heading "
                                      "of an ion table", records[0] if records else Found("an empty file"))
        except FileFormatError as error:
            say("%s; no figure" % error)
            status = EXIT_UNREADABLE
    populations = [item for item in read if isinstance(item, Population)]

    # What cannot be drawn is reported here, in the order of the files; the
    # figures are drawn afterwards.
    jobs = []
    for item in read:
        if isinstance(item, Population):
            report_population_gaps(item)
            if not item.levels or item.depths == 0:
                say("%s: no departure coefficients to plot (%d levels, %d depth points); no figure"
                    % (item.path, len(item.levels), item.depths))
                continue
            jobs.append(("departures", item, subject_of(item.path)))
        else:
            report_ion_table_gaps(item)
            if item.depths == 0:
                say("%s: no depth records to plot; no figure" % item.path)
                continue
            partner = pair_population(item.path, populations)
            if partner is not None:
                stages = ion_stages(partner)
                names = [ion_name(partner.atom, stages[ion]) for ion in range(3)]
            else:
                names = ["ion %d" % (ion + 1) for ion in range(3)]
            jobs.append(("ions", item, subject_of(item.path), names))
    sys.stderr.flush()
    processes = arguments.jobs if arguments.jobs else default_processes()
    for target in draw_all(arguments.output_dir, arguments.format, arguments.dpi, jobs, processes):
        print("wrote %s" % target)
    return status


def pair_population(path, populations):
    """The population file of the same model as an ion table: the same directory
    and model name, else the same model name, else the only one given."""
    tag = model_tag(path)
    directory = os.path.dirname(os.path.abspath(path))
    same = [p for p in populations if model_tag(p.path) == tag]
    for population in same:
        if os.path.dirname(os.path.abspath(population.path)) == directory:
            return population
    if same:
        return same[0]
    return populations[0] if len(populations) == 1 else None


if __name__ == "__main__":
    sys.exit(main())
