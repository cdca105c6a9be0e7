"""Figures of depconv's population files and ion tables (the depconv-plot program).

For a population file: log10 of the departure coefficient b of every level
against the log column mass (or, with the model file, log optical depth),
one panel per ionisation stage, named by the element and the stage in Roman
numerals (Si I, Si II). A panel of up to 12 levels gives each level a colour
of its own and a legend entry; a panel of more is coloured by excitation
energy, with a colour bar, and five levels that stray furthest from b = 1 are
drawn again in five distinct colours and named.

Two things in a population file look like data and are not, and are drawn
so that they cannot be taken for it:

- depconv writes a level that the departure file lacks with b = 1 at every
  depth; a level whose b is exactly 1 throughout is drawn grey and dotted and
  named in a note (a level in LTE to five digits looks the same in the file);
- the first depth point repeats the coefficient of the second; it is left
  out of every curve, and a note says so.

For an ion table: each ion's fraction of the sum of the three ions, computed
(NLTE, solid) and in equilibrium (LTE, dashed), and below it
log10(N_NLTE / N_LTE) per ion; an ion with nothing to draw is named in a note.
The ion table's heading always says "Si": the element and the stages come
from the population file of the same model when it is drawn in the same call.

Besides: several models of one atom in one figure (b of chosen levels, or of
a line's b_upper / b_lower, against depth, one curve per model), and a line's
b_upper / b_lower against depth for one model.

All files of one call are drawn in one process, so that matplotlib is loaded
once for a whole grid of models. The same figures, one panel at a time, are
drawn into any matplotlib Axes by plot_departures, plot_ion_fractions,
plot_ion_ratios, plot_line_ratio and plot_compare.
"""

import argparse
import bisect
import math
import os
import re
import sys

import numpy

from . import __version__
from ._errors import FileFormatError, Found
from ._records import read_records
from .ion_table import is_ion_table, parse_ion_table
from .model import parse_model, stellar_parameters
from .population import Population, is_population_file, parse_population

PROGRAM = "depconv-plot"

EXIT_OK = 0
EXIT_UNREADABLE = 1
EXIT_USAGE = 2
EXIT_NO_MATPLOTLIB = 3

FORMATS = ("png", "pdf", "svg")
LEGEND_LIMIT = 12        # levels in a panel up to which every level has a colour and a legend entry
STRAYING_LEVELS = 5      # levels named in the legend of a panel coloured by energy
COMPARE_LIMIT = 12       # models in one comparison figure, one colour each
COMPARE_LEVELS = 4       # levels a comparison draws when none is named
PANEL_LIMIT = 8          # panels of a comparison figure
LINE_LIMIT = 12          # lines in one line figure
NOTE_NAMES = 8           # levels named in a note before "and N more"
MASS_LABEL = "log column mass [g cm\u207b\u00b2]"
TAU_LABEL = "log\u2081\u2080 \u03c4 (model file)"
RATIO_LABEL = "log\u2081\u2080 b\u1d64 / b\u2097"
ROMAN = [(1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"),
         (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")]
ION_COLOURS = ("tab:blue", "tab:orange", "tab:green")
# Twelve colours of which no two look alike, nor any of them like the grey
# of a level at b = 1 (each pair lies at least 25 CIELAB units apart,
# tools/tests/plot_test.py checks it): every curve of a panel of twelve is
# told by its colour alone, all drawn solid.
LEVEL_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
                 "#e377c2", "#bcbd22", "#17becf", "#000000", "#ff00ff", "#7fff00")
# The levels named in a panel coloured by energy: apart from each other and
# from the blue, green and yellow of the energy scale.
HIGHLIGHT_COLOURS = ("#d62728", "#000000", "#ff7f0e", "#e377c2", "#8c564b")
# A level whose b is 1 at every depth.
EQUILIBRIUM_STYLE = {"color": "0.55", "linestyle": ":", "linewidth": 1.6}
EQUILIBRIUM_NOTE = "grey dotted: b = 1 at every depth, as depconv writes a level the departure file lacks " \
                   "(or a level in LTE)"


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


def name_list(names, limit=NOTE_NAMES):
    """'a, b, c' or 'a, b, ... and 3 more'."""
    if len(names) <= limit:
        return ", ".join(names)
    return "%s and %d more" % (", ".join(names[:limit]), len(names) - limit)


class Subject:
    """What a figure's title says of the model: its file name, Teff and log g."""

    def __init__(self, path, teff=None, log_g=None):
        self.path = path
        self.teff = teff
        self.log_g = log_g

    def stars(self):
        stars = []
        if self.teff is not None:
            stars.append("Teff = %g K" % self.teff)
        if self.log_g is not None:
            stars.append("log g = %.2f" % self.log_g)
        return ", ".join(stars)

    def title(self, what):
        text = "%s: %s" % (what, os.path.basename(self.path))
        if self.stars():
            text += "\n" + self.stars()
        return text


# ---------------------------------------------------------------------------
# What is drawn: the same for the program's figures and the Axes functions.

def level_name(level):
    """'3 SI2 2P': the level's index and its label without the blanks around it."""
    return "%d %s" % (level.index, level.label.strip() or "(blank)")


def log_departures(population):
    """log10 b per level (row) and depth, NaN where there is nothing to draw: a
    coefficient of 0 or less or not a number, and a level's point whose own
    log column mass field held no number (though other blocks give it)."""
    coefficients = numpy.asarray(population.departure_coefficients, dtype=float)
    with numpy.errstate(divide="ignore", invalid="ignore"):
        log_b = numpy.where(coefficients > 0, numpy.log10(coefficients), numpy.nan)
    log_b[~numpy.isfinite(log_b)] = numpy.nan
    for entry in population.missing:
        if entry.columns == (14, 26):
            row = bisect.bisect_left(population.block_records, entry.record) - 1
            log_b[row, entry.record - population.block_records[row] - 1] = numpy.nan
    return log_b


def equilibrium_rows(population):
    """The rows whose b is exactly 1 at every depth. depconv writes a level
    that the departure file lacks so; a level in LTE to five digits reads the
    same, and the file cannot tell the two apart."""
    coefficients = numpy.asarray(population.departure_coefficients)
    if coefficients.size == 0:
        return frozenset()
    return frozenset(int(row) for row in numpy.flatnonzero((coefficients == 1.0).all(axis=1)))


def repeats_first_depth(population):
    """True when the first depth point holds the coefficient of the second for
    every level: depconv writes it so (the departure file's surface value is
    not carried over), and it is no data of its own."""
    coefficients = numpy.asarray(population.departure_coefficients)
    if population.depths < 2 or coefficients.shape[0] == 0:
        return False
    first, second = coefficients[:, 0], coefficients[:, 1]
    return bool(((first == second) | (numpy.isnan(first) & numpy.isnan(second))).all())


def drawn_depths(population):
    """A mask of the depths a curve of the population file shows: all but a repeated first one."""
    shown = numpy.ones(population.depths, dtype=bool)
    if repeats_first_depth(population):
        shown[0] = False
    return shown


def first_depth_note(population, depth_axis):
    """The note of a left-out first depth point, or None."""
    if not repeats_first_depth(population):
        return None
    x = depth_axis.values[0]
    where = " (%s = %.3f)" % (depth_axis.short, x) if math.isfinite(x) else ""
    return "depth 1%s repeats the coefficient of depth 2, as depconv writes it: left out of the curves" % where


def level_styles(rows, equilibrium, marker=None):
    """The line style of each row of a panel of up to LEGEND_LIMIT levels: a
    colour of its own for each level in order, grey dotted for a level at b = 1."""
    styles = []
    colour = 0
    for row in rows:
        if row in equilibrium:
            style = dict(EQUILIBRIUM_STYLE)
        else:
            style = {"color": LEVEL_COLOURS[colour % len(LEVEL_COLOURS)], "linestyle": "-", "linewidth": 1.5}
            colour += 1
        style["marker"] = marker
        styles.append(style)
    return styles


def straying(shown_rows, limit=STRAYING_LEVELS):
    """The positions of the rows whose |log10 b| reaches furthest, furthest first;
    rows with nothing drawn or at b = 1 throughout are not chosen."""
    stray = [float(numpy.abs(ys).max()) if ys.size else 0.0 for _, ys in shown_rows]
    return [n for n in sorted(range(len(shown_rows)), key=lambda n: -stray[n])[:limit] if stray[n] > 0]


def energy_colours(colour_map, energies):
    """Colours of levels by excitation energy, grey where it is missing; and the Normalize used."""
    from matplotlib import colors
    energies = numpy.asarray(energies, dtype=float)
    finite = energies[numpy.isfinite(energies)]
    low, high = (finite.min(), finite.max()) if finite.size else (0.0, 1.0)
    norm = colors.Normalize(vmin=low, vmax=high if high > low else low + 1.0)
    return [colour_map(norm(energy)) if math.isfinite(energy) else (0.5, 0.5, 0.5, 1.0)
            for energy in energies], norm


def panels_of(population):
    """[(stage, rows)] in increasing stage, the levels without a stage last."""
    stages = sorted({level.stage for level in population.levels},
                    key=lambda stage: (stage is None, stage if stage is not None else 0))
    return [(stage, [row for row, level in enumerate(population.levels) if level.stage == stage])
            for stage in stages]


def equilibrium_note(population, rows, equilibrium):
    """The note naming a panel's levels at b = 1, or None."""
    names = [level_name(population.levels[row]) for row in rows if row in equilibrium]
    if not names:
        return None
    return "%s: %s" % (EQUILIBRIUM_NOTE, name_list(names))


class DepthAxis:
    """The x values of a figure's depth points and their axis label: the file's
    log column mass, or log optical depth from its model file."""

    def __init__(self, values, label, short):
        self.values = numpy.asarray(values, dtype=float)
        self.label = label
        self.short = short

    @staticmethod
    def mass(item):
        return DepthAxis(item.log_column_mass, MASS_LABEL, "log m")

    @staticmethod
    def tau(item, model, tolerance):
        """log10 tau of the model file (the first real of its depth records) at
        the depths of item, whose log column masses must be the model's
        within tolerance (the rounding of the file's field)."""
        if model.depths != item.depths:
            raise FileFormatError(model.path, 0, "%d depth records, as %s has" % (item.depths, item.path),
                                  Found("%d" % model.depths))
        own = numpy.asarray(model.log_column_mass, dtype=float)
        theirs = numpy.asarray(item.log_column_mass, dtype=float)
        for depth in range(item.depths):
            if math.isfinite(own[depth]) and math.isfinite(theirs[depth]) and \
                    abs(own[depth] - theirs[depth]) > tolerance:
                raise FileFormatError(model.path, 0, "the column mass of depth %d of %s (log %.5f)"
                                      % (depth + 1, item.path, theirs[depth]), Found("log %.5f" % own[depth]))
        tau = numpy.asarray(model.reals[:, 0], dtype=float)
        with numpy.errstate(divide="ignore", invalid="ignore"):
            values = numpy.where(tau > 0, numpy.log10(tau), numpy.nan)
        values[~numpy.isfinite(values)] = numpy.nan
        return DepthAxis(values, TAU_LABEL, "log \u03c4")


# ---------------------------------------------------------------------------
# The program's figures.

class Figures:
    """Draws figures into one directory in one format; matplotlib is loaded once.

    A figure of the same shape as one drawn before (the same atom's levels,
    the same panels, the same levels at b = 1) is drawn again with the new
    model's data instead of being built anew: building the axes, legends and
    colour bars costs far more than drawing them."""

    def __init__(self, output_dir, file_format, dpi, size=None, font_size=None):
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib.figure import Figure
        from matplotlib import cm, colors
        # Text in SVG files stays text, so that it can be searched and edited;
        # fonts in PDF files are embedded whole.
        matplotlib.rcParams["svg.fonttype"] = "none"
        matplotlib.rcParams["svg.hashsalt"] = "depconv"  # the same ids in every run
        matplotlib.rcParams["pdf.fonttype"] = 42
        if font_size is not None:
            matplotlib.rcParams["font.size"] = font_size
        self.Figure = Figure
        self.cm = cm
        self.colors = colors
        self.colour_map = matplotlib.colormaps["viridis"]
        self.output_dir = output_dir
        self.file_format = file_format
        self.dpi = dpi
        self.size = size
        # Inches of text-bound space (margins, legend rows) grow with the font.
        self.scale = (font_size or 10.0) / 10.0
        self._drawings = {}

    def save(self, figure, name, kind):
        target = os.path.join(self.output_dir, "%s-%s.%s" % (name, kind, self.file_format))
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

    def frame(self, width, height, right, notes=0):
        """A figure of width x height inches (or the size asked for) with room for
        the y labels at the left, `right` inches at the right for legends and
        `notes` lines of notes at the bottom; its Figure and the Layout."""
        if self.size is not None:
            width, height = self.size
        figure = self.Figure(figsize=(width, height))
        layout = Layout(width, height, self.scale, right, notes)
        figure.subplots_adjust(left=layout.left / width, right=1.0 - layout.right / width,
                               bottom=layout.bottom / height, top=1.0 - layout.top / height)
        return figure, layout

    def departures(self, population, subject, depth_axis):
        """One panel per ionisation stage, one curve of log10 b per level; returns the file written."""
        panels = panels_of(population)
        equilibrium = equilibrium_rows(population)
        key = ("departures", population.atom, population.depths < MARKER_LIMIT, depth_axis.label,
               tuple((stage, tuple(population.levels[row][:3] for row in rows)) for stage, rows in panels),
               equilibrium)
        drawing = self._drawing(key, lambda: DepartureDrawing(self, population, panels, equilibrium,
                                                              depth_axis.label))
        drawing.update(population, depth_axis, log_departures(population), subject)
        return self.save(drawing.figure, stem(population.path), "departures")

    def ions(self, table, subject, names, depth_axis):
        """Each ion's fraction of the three (NLTE solid, LTE dashed) and log10(N_NLTE/N_LTE);
        returns the file written."""
        curves = IonDrawing.curves(table)
        present = tuple(bool(numpy.isfinite(values).any()) for _, values in curves)
        key = ("ions", tuple(names), present, table.depths < MARKER_LIMIT, depth_axis.label)
        drawing = self._drawing(key, lambda: IonDrawing(self, names, present, table.depths < MARKER_LIMIT,
                                                        depth_axis.label))
        drawing.update(depth_axis.values, curves, subject)
        return self.save(drawing.figure, stem(table.path), "ions")

    def lines(self, population, subject, lines, depth_axis):
        """b_upper / b_lower of the chosen lines against depth; returns the file written."""
        figure, layout = self.frame(FIGURE_WIDTH - 1.0, 5.2, 2.4, notes=3)
        axis = figure.add_subplot(1, 1, 1)
        notes = []
        for number, (lower, upper) in enumerate(lines):
            notes += _draw_line_ratio(axis, population, lower, upper, depth_axis, LEVEL_COLOURS[number])
        _finish_ratio_axis(axis, depth_axis)
        legend(axis, layout, "line")
        note = first_depth_note(population, depth_axis)
        write_notes(figure, layout, ([note] if note else []) + sorted(set(notes)))
        figure.suptitle(subject.title("Line source functions, S / B = b\u1d64 / b\u2097"))
        return self.save(figure, stem(population.path), "lines")

    def compare(self, populations, subjects, quantities, depth_axes, name):
        """One panel per level or line, one curve per model; returns the file written."""
        height = 1.4 + PANEL_HEIGHT * len(quantities)
        figure, layout = self.frame(FIGURE_WIDTH, height, 2.6, notes=3)
        axes = figure.subplots(len(quantities), 1, sharex=True, squeeze=False)[:, 0]
        notes = []
        labels = [compare_label(population, subject) for population, subject in zip(populations, subjects)]
        for axis, quantity in zip(axes, quantities):
            notes += _draw_compare(axis, populations, quantity, depth_axes, labels)
        legend(axes[0], layout, "model")
        axes[-1].set_xlabel(depth_axes[0].label)
        firsts = [population for population in populations if repeats_first_depth(population)]
        if firsts:
            notes.insert(0, "depth 1 repeats the coefficient of depth 2, as depconv writes it: left out "
                            "of the curves" + ("" if len(firsts) == len(populations) else
                                               " (%s)" % name_list([stem(p.path) for p in firsts])))
        write_notes(figure, layout, notes)
        figure.suptitle("%s: %d models of %s" % ("Departure coefficients" if any(q[0] == "level" for q in quantities)
                                                  else "Line source functions", len(populations),
                                                  populations[0].atom or "one atom"))
        return self.save(figure, name, "compare")

    def draw(self, job):
        """One job of draw_all: (kind, arguments...) for the method of that kind."""
        return getattr(self, job[0])(*job[1:])


class Layout:
    """The margins of a figure in inches: text-bound ones grow with the font."""

    NOTE_ROW = 0.17    # inches per line of notes at 10 points

    def __init__(self, width, height, scale, right, notes):
        self.width, self.height, self.scale = width, height, scale
        self.left = 0.9 * scale
        self.right = right * scale
        self.top = 0.85 * scale
        self.notes = notes
        self.bottom = (0.65 + self.NOTE_ROW * notes) * scale


def legend(axis, layout, title):
    """matplotlib's legend of the curves of axis, at the right of the panel."""
    handles, labels = axis.get_legend_handles_labels()
    if handles:
        axis.legend(handles, labels, title=title, loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="x-small",
                    title_fontsize="x-small", frameon=False, borderaxespad=0.0)


def write_notes(figure, layout, notes):
    """The notes, one per line, at the bottom left of the figure; as many as fit."""
    from matplotlib.transforms import ScaledTranslation
    notes = [note for note in notes if note][:max(layout.notes, 0)]
    place = figure.dpi_scale_trans + ScaledTranslation(0.0, 0.0, figure.transFigure)
    return figure.text(0.1, 0.06 * layout.scale, "\n".join(notes), transform=place, fontsize="x-small",
                       va="bottom", ha="left", wrap=False)


def draw_chunk(output_dir, file_format, dpi, size, font_size, jobs):
    """Draws the jobs in order with one Figures; the files written."""
    figures = Figures(output_dir, file_format, dpi, size, font_size)
    return [figures.draw(job) for job in jobs]


# The relative cost of one figure of each kind, by which processes are shared out.
COST = {"departures": 2, "ions": 1, "lines": 1, "compare": 2}


def draw_all(output_dir, file_format, dpi, jobs, processes, size=None, font_size=None):
    """The files written for the jobs, in their order.

    With more than one process the jobs are shared out among processes forked
    from this one, which has matplotlib loaded already. Each process draws
    one kind of figure, in the order of the files, so that it builds the
    figure of a grid's shape once; the processes are given to the kinds by
    their cost (a departure figure, with its panels, takes about twice as
    long as an ion figure)."""
    processes = max(1, min(processes, len(jobs)))
    if processes == 1:
        return draw_chunk(output_dir, file_format, dpi, size, font_size, jobs)
    import concurrent.futures
    import multiprocessing
    try:
        context = multiprocessing.get_context("fork")
    except ValueError:
        # A system without fork: every figure is drawn here.
        return draw_chunk(output_dir, file_format, dpi, size, font_size, jobs)
    kinds = {}
    for number, job in enumerate(jobs):
        kinds.setdefault(job[0], []).append(number)
    total = sum(COST[kind] * len(numbers) for kind, numbers in kinds.items())
    runs = []
    left = processes
    for position, (kind, numbers) in enumerate(sorted(kinds.items())):
        share = left if position == len(kinds) - 1 else \
            max(1, min(left - (len(kinds) - 1 - position), round(processes * COST[kind] * len(numbers) / total)))
        share = max(1, min(share, len(numbers)))
        left -= share
        size_of_run = -(-len(numbers) // share)
        runs += [numbers[start:start + size_of_run] for start in range(0, len(numbers), size_of_run)]
    count = len(runs)
    with concurrent.futures.ProcessPoolExecutor(count, mp_context=context) as pool:
        drawn = pool.map(draw_chunk, [output_dir] * count, [file_format] * count, [dpi] * count,
                         [size] * count, [font_size] * count, [[jobs[number] for number in run] for run in runs])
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
    values = numpy.asarray(values, dtype=float)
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

    ROW = 0.16      # inches from one entry to the next, at 10 points
    SAMPLE = 0.32   # inches of line sample

    def __init__(self, figure, axis, title, count, left=0.1, scale=1.0, height=None):
        import matplotlib
        from matplotlib.lines import Line2D
        from matplotlib.transforms import ScaledTranslation
        # Inches from the panel's top right corner.
        place = figure.dpi_scale_trans + ScaledTranslation(1.0, 1.0, axis.transAxes)
        row = self.ROW * scale
        fontsize = "x-small"
        if height is not None and count and row * (count + 1.4) > height:
            # A key taller than its panel would run into the next one: its
            # rows come closer and its letters smaller, to fit.
            row = height / (count + 1.4)
            fontsize = min(matplotlib.rcParams["font.size"] * 0.694, row * 72 * 0.8)
        figure.text(left, -0.08, title, transform=place, fontsize=fontsize, fontweight="bold", va="top")
        self.entries = []
        for entry in range(count):
            y = -0.08 - row * (entry + 1.4)
            line = Line2D([left, left + self.SAMPLE], [y, y], transform=place, visible=False)
            figure.add_artist(line)
            text = figure.text(left + self.SAMPLE + 0.08, y, "", transform=place, fontsize=fontsize,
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

    NOTES = 3   # lines of notes at the bottom: the first depth, levels at b = 1

    def __init__(self, figures, population, panels, equilibrium, x_label):
        self.figures = figures
        self.panels = panels
        self.equilibrium = equilibrium
        self.level_names = [level_name(level) for level in population.levels]
        self.figure, layout = figures.frame(FIGURE_WIDTH, 1.4 + PANEL_HEIGHT * len(panels), LEGEND_SPACE,
                                            notes=self.NOTES)
        self.layout = layout
        self.figure.subplots_adjust(hspace=0.3)
        self.axes = self.figure.subplots(len(panels), 1, sharex=True, squeeze=False)[:, 0]
        marker = "." if population.depths < MARKER_LIMIT else None
        panel_width = self.figure.get_figwidth() - layout.left - layout.right
        # From the top of one panel to the top of the next (hspace 0.3 of a panel).
        panel_step = (self.figure.get_figheight() - layout.top - layout.bottom) / (len(panels) + 0.3 * (len(panels) - 1)) \
            * 1.3
        self.panel_step = panel_step
        self.curves = []     # per panel: the Line2D of every level, or None for a panel coloured by energy
        self.collections = []
        self.highlights = []
        for axis, (stage, rows) in zip(self.axes, panels):
            axis.axhline(0.0, color="0.5", linewidth=0.8, linestyle=":")
            # Titles and axis labels stand at fixed places: matplotlib would
            # otherwise measure every tick label of the shared axes to place them.
            axis.set_title(ion_name(population.atom, stage), fontsize="medium", loc="left", y=1.0, pad=3)
            axis.set_ylabel("log\u2081\u2080 b")
            axis.yaxis.set_label_coords(-0.6 * layout.scale / max(panel_width, 0.5), 0.5)
            axis.grid(True, linewidth=0.3)
            if len(rows) <= LEGEND_LIMIT:
                lines = []
                key = Key(self.figure, axis, "level", len(rows), scale=layout.scale, height=panel_step - 0.1)
                for number, (row, style) in enumerate(zip(rows, level_styles(rows, equilibrium, marker))):
                    line, = axis.plot([], [], **style)
                    label = self.level_names[row] + ("  (b = 1)" if row in equilibrium else "")
                    key.set(number, label, **style)
                    lines.append(line)
                self.curves.append(lines)
                self.collections.append(None)
                self.highlights.append(None)
            else:
                self.curves.append(None)
                self._coloured_panel(population, axis, rows)
        self.axes[-1].set_xlabel(x_label)
        panel_height = (self.figure.get_figheight() - layout.top - layout.bottom) / len(panels)
        self.axes[-1].xaxis.set_label_coords(0.5, -0.35 * layout.scale / max(panel_height * 0.85, 0.3))
        self.title = self.figure.suptitle("")
        self.notes = write_notes(self.figure, layout, [])

    def _coloured_panel(self, population, axis, rows):
        from matplotlib.collections import LineCollection
        figures = self.figures
        colours, norm = energy_colours(figures.colour_map,
                                       [population.levels[row].energy for row in rows])
        # A level at b = 1 is grey and dotted here too.
        styles = ["dotted" if row in self.equilibrium else "solid" for row in rows]
        colours = [EQUILIBRIUM_STYLE["color"] if row in self.equilibrium else colour
                   for row, colour in zip(rows, colours)]
        collection = LineCollection([], colors=colours, linewidths=0.9, linestyles=styles)
        axis.add_collection(collection)
        bar = self.figure.colorbar(figures.cm.ScalarMappable(norm=norm, cmap=figures.colour_map), ax=axis,
                                   pad=0.01, fraction=0.04)
        bar.set_label("excitation energy [eV]")
        self.collections.append(collection)
        self.highlights.append(([], Key(self.figure, axis, "furthest from b = 1", STRAYING_LEVELS, left=0.95,
                                        scale=self.layout.scale, height=self.panel_step - 0.1)))

    def update(self, population, depth_axis, log_b, subject):
        x = depth_axis.values
        drawn = drawn_depths(population)
        x_limits = padded_limits(x, 0.02)
        notes = [first_depth_note(population, depth_axis)]
        for panel, (axis, (stage, rows)) in enumerate(zip(self.axes, self.panels)):
            shown_rows = []
            for row in rows:
                shown = numpy.isfinite(log_b[row]) & numpy.isfinite(x) & drawn
                shown_rows.append((x[shown], log_b[row][shown]))
            if self.curves[panel] is not None:
                for line, (xs, ys) in zip(self.curves[panel], shown_rows):
                    line.set_data(xs, ys)
            else:
                self._update_coloured(panel, axis, rows, shown_rows)
            axis.set_ylim(*padded_limits(log_b[rows][:, drawn], 0.06, include=0.0))
            note = equilibrium_note(population, rows, self.equilibrium)
            if note:
                notes.append("%s, %s" % (ion_name(population.atom, stage), note) if len(self.panels) > 1 else note)
        if len([note for note in notes if note]) > self.NOTES:
            notes = notes[:self.NOTES - 1] + ["and levels at b = 1 in %d more panels (grey dotted)"
                                              % (len(notes) - self.NOTES + 1)]
        self.axes[0].set_xlim(*x_limits)
        self.notes.set_text("\n".join(note for note in notes if note))
        self.title.set_text(subject.title("Departure coefficients"))

    def _update_coloured(self, panel, axis, rows, shown_rows):
        collection = self.collections[panel]
        collection.set_segments([numpy.column_stack(pair) for pair in shown_rows])
        # The few levels that stray furthest from b = 1 are drawn again,
        # thicker, each in a colour of its own, and named in the legend.
        lines, key = self.highlights[panel]
        for line in lines:
            line.remove()
        lines.clear()
        chosen = straying(shown_rows)
        for entry, n in enumerate(chosen):
            style = {"color": HIGHLIGHT_COLOURS[entry], "linewidth": 2.0}
            line, = axis.plot(*shown_rows[n], **style)
            lines.append(line)
            key.set(entry, self.level_names[rows[n]], **style)
        key.hide_from(len(chosen))


class IonDrawing:
    """The ion figure: fractions of the three ions above, NLTE/LTE ratios below."""

    @staticmethod
    def curves(table):
        """The nine curves, in drawing order: (name, values) with NaN where nothing is drawn."""
        result = []
        for populations, kind in ((table.nlte, "NLTE"), (table.lte, "LTE")):
            for ion, values in enumerate(ion_fractions(populations)):
                result.append(("fraction %s %d" % (kind, ion), values))
        for ion, values in enumerate(ion_ratios(table)):
            result.append(("ratio %d" % ion, values))
        return result

    def __init__(self, figures, names, present, marked, x_label):
        self.figure, layout = figures.frame(FIGURE_WIDTH - 1.0, 7.4, 1.9, notes=2)
        self.figure.subplots_adjust(hspace=0.12)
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
        axis_width = self.figure.get_figwidth() - layout.left - layout.right
        axis_height = self.figure.get_figheight() - layout.top - layout.bottom
        self.top.set_ylabel("log\u2081\u2080 fraction of the three ions")
        self.top.yaxis.set_label_coords(-0.6 * layout.scale / max(axis_width, 0.5), 0.5)
        self.top.set_title("ionisation balance: NLTE solid, LTE dashed", fontsize="medium", loc="left", y=1.0, pad=3)
        self.top.grid(True, linewidth=0.3)
        self._key(self.top, "ion", self.lines[:6], present[:6], layout.scale)
        self.bottom.axhline(0.0, color="0.5", linewidth=0.8, linestyle=":")
        self.bottom.set_ylabel("log\u2081\u2080 N(NLTE) / N(LTE)")
        self.bottom.yaxis.set_label_coords(-0.6 * layout.scale / max(axis_width, 0.5), 0.5)
        self.bottom.set_xlabel(x_label)
        self.bottom.xaxis.set_label_coords(0.5, -0.35 * layout.scale / max(axis_height * 0.4, 0.3))
        self.bottom.grid(True, linewidth=0.3)
        self._key(self.bottom, "ion", self.lines[6:], present[6:], layout.scale)
        self.title = self.figure.suptitle("")
        write_notes(self.figure, layout, ion_notes(names, present))

    def _key(self, axis, title, lines, present, scale):
        shown = [line for line, there in zip(lines, present) if there]
        key = Key(self.figure, axis, title, len(shown), scale=scale)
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


def ion_notes(names, present):
    """The notes of an ion figure naming what is not drawn: an ion none of whose
    curves has a value, or one of its curves. present: the nine curves'."""
    wholly, partly = [], []
    for ion in range(3):
        there = [present[ion], present[3 + ion], present[6 + ion]]
        if not any(there):
            wholly.append(names[ion])
        else:
            partly += ["%s %s" % (names[ion], what) for what, seen in zip(("NLTE", "LTE", "NLTE/LTE"), there)
                       if not seen]
    notes = []
    if wholly:
        notes.append("not drawn: %s (no finite value at any depth; an ion without levels shows -Infinity)"
                     % " and ".join(wholly))
    if partly:
        notes.append("not drawn, no finite value at any depth: %s" % ", ".join(partly))
    return notes


def log10_sum(logarithms):
    """log10 of the sum of 10**x over the rows of a (3, depths) array, NaN rows left out."""
    logarithms = numpy.asarray(logarithms, dtype=float)
    logarithms = numpy.where(numpy.isfinite(logarithms), logarithms, numpy.nan)
    peak = numpy.nanmax(numpy.where(numpy.isnan(logarithms), -numpy.inf, logarithms), axis=0)
    with numpy.errstate(invalid="ignore", over="ignore"):
        terms = numpy.where(numpy.isnan(logarithms), 0.0, 10.0 ** (logarithms - peak))
        return peak + numpy.log10(terms.sum(axis=0))


def ion_fractions(logarithms):
    """log10 of each ion's share of the three, from log10 populations (3, depths); NaN where not drawn."""
    logarithms = numpy.asarray(logarithms, dtype=float)
    with numpy.errstate(invalid="ignore"):
        values = logarithms - log10_sum(logarithms)
    values[~numpy.isfinite(values)] = numpy.nan
    return values


def ion_ratios(table):
    """log10 N(NLTE) / N(LTE) per ion (3, depths); NaN where not drawn."""
    with numpy.errstate(invalid="ignore"):
        values = numpy.asarray(table.nlte, dtype=float) - numpy.asarray(table.lte, dtype=float)
    values[~numpy.isfinite(values)] = numpy.nan
    return values


# ---------------------------------------------------------------------------
# The figures one panel at a time, into any matplotlib Axes (a notebook's).

def _axes(ax):
    if ax is None:
        import matplotlib.pyplot as pyplot
        ax = pyplot.gca()
    return ax


def _depth_axis(item, x, tolerance):
    """A DepthAxis from what a caller passes as x: None (log column mass), a
    DepthAxis, or a Model read by depconv.read_model (log optical depth)."""
    if x is None:
        return DepthAxis.mass(item)
    if isinstance(x, DepthAxis):
        return x
    return DepthAxis.tau(item, x, tolerance)


POPULATION_TOLERANCE = 6e-6   # a log column mass written with F13.5, against its single-precision value
ION_TABLE_TOLERANCE = 6e-5    # the same written with F10.4


def _write_axis_notes(ax, notes):
    notes = [note for note in notes if note]
    if notes:
        ax.text(0.01, 0.01, "\n".join(notes), transform=ax.transAxes, fontsize="xx-small", va="bottom",
                ha="left", color="0.25", bbox={"facecolor": "white", "alpha": 0.8, "edgecolor": "none"})


def plot_departures(population, ax=None, stage=None, x=None, legend=True, notes=True):
    """Draws log10 b of the levels of one ionisation stage (all levels when
    stage is None) against depth into ax (the current Axes when None), as
    depconv-plot draws a panel: up to 12 levels each in a colour of its own,
    more coloured by excitation energy with the five furthest from b = 1 in
    distinct colours; a level at b = 1 at every depth grey and dotted; a
    repeated first depth left out. x: None for log column mass, or the
    model (depconv.read_model) for log optical depth. Returns ax."""
    import matplotlib
    ax = _axes(ax)
    depth_axis = _depth_axis(population, x, POPULATION_TOLERANCE)
    rows = [row for row, level in enumerate(population.levels) if stage is None or level.stage == stage]
    log_b = log_departures(population)
    drawn = drawn_depths(population)
    equilibrium = equilibrium_rows(population)
    marker = "." if population.depths < MARKER_LIMIT else None
    shown_rows = []
    for row in rows:
        shown = numpy.isfinite(log_b[row]) & numpy.isfinite(depth_axis.values) & drawn
        shown_rows.append((depth_axis.values[shown], log_b[row][shown]))
    ax.axhline(0.0, color="0.5", linewidth=0.8, linestyle=":")
    if len(rows) <= LEGEND_LIMIT:
        for row, style, (xs, ys) in zip(rows, level_styles(rows, equilibrium, marker), shown_rows):
            ax.plot(xs, ys, label=level_name(population.levels[row]) + ("  (b = 1)" if row in equilibrium else ""),
                    **style)
    else:
        colours, _ = energy_colours(matplotlib.colormaps["viridis"], [population.levels[row].energy for row in rows])
        for row, colour, (xs, ys) in zip(rows, colours, shown_rows):
            style = dict(EQUILIBRIUM_STYLE) if row in equilibrium else {"color": colour, "linewidth": 0.9}
            ax.plot(xs, ys, **style)
        for entry, n in enumerate(straying(shown_rows)):
            ax.plot(*shown_rows[n], color=HIGHLIGHT_COLOURS[entry], linewidth=2.0,
                    label=level_name(population.levels[rows[n]]))
    if stage is not None and not ax.get_title(loc="left"):
        ax.set_title(ion_name(population.atom, stage), loc="left", fontsize="medium")
    ax.set_xlabel(depth_axis.label)
    ax.set_ylabel("log\u2081\u2080 b")
    if legend:
        ax.legend(fontsize="x-small", title="level" if len(rows) <= LEGEND_LIMIT else "furthest from b = 1",
                  title_fontsize="x-small")
    if notes:
        _write_axis_notes(ax, [first_depth_note(population, depth_axis),
                               equilibrium_note(population, rows, equilibrium)])
    return ax


def _ion_names(names):
    return list(names) if names is not None else ["ion %d" % (ion + 1) for ion in range(3)]


def plot_ion_fractions(table, ax=None, names=None, x=None, legend=True, notes=True):
    """Draws each ion's log10 fraction of the three ions, NLTE solid and LTE
    dashed, into ax; names: the three ions' names ('Si I', ...; 'ion 1' when
    None); an ion with nothing to draw is named in a note. x: None for log
    column mass, or the model (depconv.read_model) for log optical depth.
    Returns ax."""
    ax = _axes(ax)
    names = _ion_names(names)
    depth_axis = _depth_axis(table, x, ION_TABLE_TOLERANCE)
    marker = "." if table.depths < MARKER_LIMIT else None
    present = []
    for populations, kind, style in ((table.nlte, "NLTE", "-"), (table.lte, "LTE", "--")):
        for ion, values in enumerate(ion_fractions(populations)):
            shown = numpy.isfinite(values) & numpy.isfinite(depth_axis.values)
            present.append(bool(shown.any()))
            if shown.any():
                ax.plot(depth_axis.values[shown], values[shown], color=ION_COLOURS[ion], linestyle=style,
                        marker=marker, label="%s %s" % (names[ion], kind))
    present += [bool(numpy.isfinite(values).any()) for values in ion_ratios(table)]
    ax.set_xlabel(depth_axis.label)
    ax.set_ylabel("log\u2081\u2080 fraction of the three ions")
    if legend:
        ax.legend(fontsize="x-small")
    if notes:
        _write_axis_notes(ax, ion_notes(names, present))
    return ax


def plot_ion_ratios(table, ax=None, names=None, x=None, legend=True, notes=True):
    """Draws log10 N(NLTE) / N(LTE) of each ion into ax (see plot_ion_fractions). Returns ax."""
    ax = _axes(ax)
    names = _ion_names(names)
    depth_axis = _depth_axis(table, x, ION_TABLE_TOLERANCE)
    marker = "." if table.depths < MARKER_LIMIT else None
    ax.axhline(0.0, color="0.5", linewidth=0.8, linestyle=":")
    missing = []
    for ion, values in enumerate(ion_ratios(table)):
        shown = numpy.isfinite(values) & numpy.isfinite(depth_axis.values)
        if shown.any():
            ax.plot(depth_axis.values[shown], values[shown], color=ION_COLOURS[ion], marker=marker, label=names[ion])
        else:
            missing.append(names[ion])
    ax.set_xlabel(depth_axis.label)
    ax.set_ylabel("log\u2081\u2080 N(NLTE) / N(LTE)")
    if legend:
        ax.legend(fontsize="x-small")
    if notes and missing:
        _write_axis_notes(ax, ["not drawn: %s (no finite value at any depth)" % " and ".join(missing)])
    return ax


def find_level(population, key):
    """The row of a level named by key: its label (all six characters, or
    without the blanks around it), else, for a number, its index. ValueError
    when there is none."""
    if isinstance(key, str):
        for row, level in enumerate(population.levels):
            if level.label == key:
                return row
        for row, level in enumerate(population.levels):
            if level.label.strip() == key.strip():
                return row
        if not key.strip().isdigit():
            raise ValueError("%s: no level labelled %r" % (population.path, key))
        key = int(key)
    for row, level in enumerate(population.levels):
        if level.index == key:
            return row
    raise ValueError("%s: no level labelled or numbered %r" % (population.path, str(key)))


def line_name(population, lower_row, upper_row):
    """'1p2 3P \u2013 3p 1P' and the wavelength of an RBB= record between them, if any."""
    lower, upper = population.levels[lower_row], population.levels[upper_row]
    text = "%s \u2013 %s" % (lower.label.strip(), upper.label.strip())
    for line in population.lines:
        if {line.lower, line.upper} == {lower.index, upper.index} and math.isfinite(line.wavelength):
            return "%s  %.3f \u00c5" % (text, line.wavelength)
    return text


def _line_values(population, lower, upper, depth_axis):
    """(xs, log10 b_upper/b_lower, rows) over the drawn depths of a line."""
    lower_row, upper_row = find_level(population, lower), find_level(population, upper)
    log_b = log_departures(population)
    ratio = log_b[upper_row] - log_b[lower_row]
    shown = numpy.isfinite(ratio) & numpy.isfinite(depth_axis.values) & drawn_depths(population)
    return depth_axis.values[shown], ratio[shown], (lower_row, upper_row)


def _equilibrium_line_note(population, rows, where=""):
    equilibrium = equilibrium_rows(population)
    at_one = [population.levels[row].label.strip() for row in dict.fromkeys(rows) if row in equilibrium]
    if not at_one:
        return None, False
    return ("dotted: b = 1 at every depth for %s%s, as depconv writes a level the departure file lacks "
            "(or a level in LTE)" % (" and ".join(at_one), where)), len(at_one) == len(rows)


def _draw_line_ratio(ax, population, lower, upper, depth_axis, colour, label=None):
    """Draws one line's log10 b_u/b_l; the notes it calls for."""
    marker = "." if population.depths < MARKER_LIMIT else None
    xs, ys, rows = _line_values(population, lower, upper, depth_axis)
    note, both = _equilibrium_line_note(population, rows)
    style = {"color": colour, "linestyle": "-", "linewidth": 1.5, "marker": marker}
    if note:
        style.update(EQUILIBRIUM_STYLE if both else {"linestyle": ":"})
    ax.plot(xs, ys, label=label or line_name(population, *rows), **style)
    return [note] if note else []


def _finish_ratio_axis(ax, depth_axis):
    ax.axhline(0.0, color="0.5", linewidth=0.8, linestyle=":")
    ax.set_xlabel(depth_axis.label)
    ax.set_ylabel(RATIO_LABEL)
    ax.grid(True, linewidth=0.3)


def plot_line_ratio(population, lower, upper, ax=None, x=None, colour=None, legend=True, notes=True):
    """Draws log10 b_upper / b_lower of the line between the levels lower and
    upper (labels, or indices as in the LEVEL= records) against depth into
    ax: the departure of the line's source function from the Planck
    function. A level at b = 1 throughout makes the curve dotted (grey when
    both are), with a note; a repeated first depth is left out. Returns ax
    (the notes when notes is False)."""
    ax = _axes(ax)
    depth_axis = _depth_axis(population, x, POPULATION_TOLERANCE)
    drawn_notes = _draw_line_ratio(ax, population, lower, upper, depth_axis, colour or LEVEL_COLOURS[0])
    _finish_ratio_axis(ax, depth_axis)
    if legend:
        ax.legend(fontsize="x-small")
    if not notes:
        return drawn_notes
    _write_axis_notes(ax, [first_depth_note(population, depth_axis)] + drawn_notes)
    return ax


def largest_deviations(populations, count=COMPARE_LEVELS):
    """The labels of the count levels, present in every model, whose |log10 b|
    reaches furthest in any of them; levels at b = 1 throughout are not chosen."""
    scores = {}
    for population in populations:
        log_b = log_departures(population)[:, drawn_depths(population)]
        for row, level in enumerate(population.levels):
            values = log_b[row][numpy.isfinite(log_b[row])]
            score = float(numpy.abs(values).max()) if values.size else 0.0
            scores.setdefault(level.label, []).append(score)
    common = [label for label, values in scores.items() if len(values) == len(populations) and max(values) > 0]
    return sorted(common, key=lambda label: -max(scores[label]))[:count]


def compare_label(population, subject=None):
    """A model's name in a comparison: its file's model name, and Teff and log g where known."""
    text = model_tag(population.path)
    if subject is not None and subject.stars():
        text += " (%s)" % subject.stars()
    return text


def _draw_compare(ax, populations, quantity, depth_axes, labels):
    """One panel of a comparison; the notes it calls for."""
    notes = []
    for number, (population, depth_axis, label) in enumerate(zip(populations, depth_axes, labels)):
        colour = LEVEL_COLOURS[number % len(LEVEL_COLOURS)]
        marker = "." if population.depths < MARKER_LIMIT else None
        try:
            if quantity[0] == "line":
                xs, ys, rows = _line_values(population, quantity[1], quantity[2], depth_axis)
            else:
                row = find_level(population, quantity[1])
                rows = (row,)
                log_b = log_departures(population)[row]
                shown = numpy.isfinite(log_b) & numpy.isfinite(depth_axis.values) & drawn_depths(population)
                xs, ys = depth_axis.values[shown], log_b[shown]
        except ValueError:
            notes.append("%s: not in %s" % (" \u2013 ".join(str(key).strip() for key in quantity[1:]), label))
            continue
        note, _ = _equilibrium_line_note(population, rows, " in %s" % label)
        ax.plot(xs, ys, color=colour, linestyle=":" if note else "-", linewidth=1.5, marker=marker, label=label)
        if note:
            notes.append(note)
    first = populations[0]
    try:
        if quantity[0] == "line":
            title = line_name(first, find_level(first, quantity[1]), find_level(first, quantity[2]))
        else:
            level = first.levels[find_level(first, quantity[1])]
            title = "%s  %s" % (ion_name(first.atom, level.stage), level_name(level))
    except ValueError:
        title = " \u2013 ".join(str(key).strip() for key in quantity[1:])
    ax.set_title(title, loc="left", fontsize="medium", y=1.0, pad=3)
    ax.axhline(0.0, color="0.5", linewidth=0.8, linestyle=":")
    ax.set_ylabel(RATIO_LABEL if quantity[0] == "line" else "log\u2081\u2080 b")
    ax.grid(True, linewidth=0.3)
    return notes


def plot_compare(populations, quantity, ax=None, x=None, labels=None, legend=True, notes=True):
    """Draws one level's log10 b (quantity: a label, an index or ("level",
    key)) or one line's log10 b_upper / b_lower (("line", lower, upper)) of
    several models of one atom against depth into ax, one colour per model
    (at most 12). x: None, or one model (depconv.read_model) per population
    for log optical depth; labels: the models' names (their file's model
    names when None). A model at b = 1 throughout is dotted, with a note.
    Returns ax (the notes when notes is False)."""
    ax = _axes(ax)
    populations = list(populations)
    if len(populations) > COMPARE_LIMIT:
        raise ValueError("at most %d models in one comparison, not %d" % (COMPARE_LIMIT, len(populations)))
    if not isinstance(quantity, tuple):
        quantity = ("level", quantity)
    xs = list(x) if x is not None else [None] * len(populations)
    depth_axes = [_depth_axis(population, axis, POPULATION_TOLERANCE) for population, axis in zip(populations, xs)]
    labels = labels or [compare_label(population) for population in populations]
    drawn_notes = _draw_compare(ax, populations, quantity, depth_axes, labels)
    ax.set_xlabel(depth_axes[0].label if depth_axes else MASS_LABEL)
    if legend:
        ax.legend(fontsize="x-small", title="model", title_fontsize="x-small")
    if not notes:
        return drawn_notes
    _write_axis_notes(ax, drawn_notes)
    return ax


# ---------------------------------------------------------------------------
# The program.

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


SIZE = re.compile(r"([0-9]+(?:\.[0-9]*)?)[x\u00d7]([0-9]+(?:\.[0-9]*)?)")
SIZE_LIMITS = (3.0, 40.0)     # inches, each side
FONT_LIMITS = (4.0, 30.0)     # points


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Draws figures of depconv's outputs: for a population file the departure coefficients "
                    "(log10 b) of every level against depth, one panel per ionisation stage; for an ion table "
                    "each ion's fraction of the three ions and log10(N_NLTE/N_LTE); with --line a line's "
                    "b_upper/b_lower; with --compare several models of one atom in one figure. The kind of "
                    "each file is told by its first record. All files are drawn in one process.",
        epilog="A level with b = 1 at every depth (what depconv writes for a level the departure file lacks) "
               "is drawn grey and dotted and named in a note; the first depth point, which repeats the "
               "second's coefficient, is left out. An ion table takes its element and stages from the "
               "population file of the same model (pop_X.dat for ion_X.dat, or the only population file "
               "given). Fields that hold asterisks, Infinity, -Infinity or NaN are not plotted and are "
               "reported on standard error. Exit status: 0 figures written, 1 a file could not be read, "
               "2 usage error, 3 no Python 3 with matplotlib and numpy.")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="a population file or an ion table written by depconv")
    parser.add_argument("-o", "--output-dir", default=".", metavar="DIR",
                        help="directory for the figures (created if missing; default: the current directory)")
    parser.add_argument("-f", "--format", default="png", choices=FORMATS,
                        help="file format of the figures (default: png)")
    parser.add_argument("--dpi", type=int, default=100,
                        help="resolution of PNG figures, and of images inside PDF and SVG (default: 100)")
    parser.add_argument("--size", metavar="WxH",
                        help="figure size in inches, width x height, such as 8x6 (default: by the figure)")
    parser.add_argument("--font-size", type=float, metavar="PT",
                        help="font size in points of the figures' texts (default: 10)")
    parser.add_argument("--model", action="append", default=[], metavar="FILE",
                        help="the model file of the files drawn: its first record gives Teff and log g for "
                             "the titles where it says 'Teff = ... log g = ...'; given more than once, each "
                             "file takes the model of the same name (model_X.dat for pop_X.dat, ion_X.dat)")
    parser.add_argument("--x", dest="x", default="mass", choices=("mass", "tau"),
                        help="the depth scale: mass, the files' log column mass (default), or tau, log "
                             "optical depth from the model file (its first real per depth; needs --model)")
    parser.add_argument("--line", action="append", nargs=2, default=[], metavar=("LOWER", "UPPER"),
                        help="also draw log10 b_upper/b_lower of the line between these levels (labels, or "
                             "indices as in the LEVEL= records), in FILE-lines.FORMAT per population file; "
                             "up to %d, each --line one line" % LINE_LIMIT)
    parser.add_argument("--compare", action="store_true",
                        help="draw the population files (2 to %d models of one atom) in one figure, "
                             "ATOM-compare.FORMAT: one panel per level named by --level and per --line, "
                             "else the %d levels furthest from b = 1, one curve per model"
                             % (COMPARE_LIMIT, COMPARE_LEVELS))
    parser.add_argument("--level", action="append", default=[], metavar="LABEL",
                        help="with --compare: a level to draw, by its label (or index); may be repeated")
    parser.add_argument("-j", "--jobs", type=int, default=0, metavar="N",
                        help="draw in N processes forked from this one (default: the processors available, "
                             "at most 8; 1 draws in this process)")
    parser.add_argument("--version", action="version", version="%s %s" % (PROGRAM, __version__))
    arguments = parser.parse_args(argv)
    if not 10 <= arguments.dpi <= 1200:
        parser.error("--dpi must lie between 10 and 1200")
    if arguments.jobs < 0:
        parser.error("--jobs must be 1 or more")
    if arguments.font_size is not None and not FONT_LIMITS[0] <= arguments.font_size <= FONT_LIMITS[1]:
        parser.error("--font-size must lie between %g and %g points" % FONT_LIMITS)
    if arguments.size is not None:
        match = SIZE.fullmatch(arguments.size.strip())
        if not match:
            parser.error("--size must read WIDTHxHEIGHT in inches, such as 8x6, not %r" % arguments.size)
        size = (float(match.group(1)), float(match.group(2)))
        if not all(SIZE_LIMITS[0] <= side <= SIZE_LIMITS[1] for side in size):
            parser.error("--size: each side must lie between %g and %g inches" % SIZE_LIMITS)
        scale = (arguments.font_size or 10.0) / 10.0
        if size[0] - (0.9 + 2.6) * scale < 1.5 or size[1] - (0.85 + 0.65 + 3 * Layout.NOTE_ROW) * scale < 1.0:
            parser.error("--size %s leaves too little room for the panels beside the legends and notes at "
                         "%g points" % (arguments.size, arguments.font_size or 10.0))
        arguments.size = size
    if arguments.x == "tau" and not arguments.model:
        parser.error("--x tau takes the optical depth from the model file: give it with --model")
    if arguments.level and not arguments.compare:
        parser.error("--level chooses the levels of --compare")
    if len(arguments.line) > LINE_LIMIT:
        parser.error("at most %d --line in one call" % LINE_LIMIT)
    if arguments.compare:
        if not 2 <= len(arguments.files) <= COMPARE_LIMIT:
            parser.error("--compare draws 2 to %d population files in one figure, not %d"
                         % (COMPARE_LIMIT, len(arguments.files)))
        if len(arguments.level) + len(arguments.line) > PANEL_LIMIT:
            parser.error("--compare draws at most %d panels (--level and --line together)" % PANEL_LIMIT)
    return arguments


class Models:
    """The model files of --model: each read once, for Teff and log g and,
    with --x tau, the optical depth of the files of the same name."""

    def __init__(self, paths):
        self.paths = paths
        self.records = {}
        self.failed = False
        self._read = {}
        for path in paths:
            try:
                self.records[path] = read_records(path)
            except FileFormatError as error:
                say("%s; titles without Teff and log g" % error)
                self.failed = True

    def of(self, path):
        """The model file of a population file or ion table, or None."""
        if len(self.paths) == 1:
            return self.paths[0]
        for model_path in self.paths:
            if model_tag(model_path) == model_tag(path):
                return model_path
        return None

    def subject(self, path):
        model_path = self.of(path)
        if model_path in self.records:
            records = self.records[model_path]
            return Subject(path, *stellar_parameters(records[0] if records else ""))
        return Subject(path)

    def depth_axis(self, item, tau):
        """The DepthAxis of a file: its log column mass, or log tau of its model
        file; FileFormatError where that model is missing or does not fit."""
        if not tau:
            return DepthAxis.mass(item)
        model_path = self.of(item.path)
        if model_path is None:
            raise FileFormatError(item.path, 0, "a model file of the same name among --model for --x tau "
                                  "(model_%s.dat)" % model_tag(item.path))
        if model_path not in self.records:
            raise FileFormatError(model_path, 0, "a readable model file for --x tau")
        key = (model_path, item.depths)
        if key not in self._read:
            self._read[key] = parse_model(model_path, self.records[model_path], item.depths)
        tolerance = POPULATION_TOLERANCE if isinstance(item, Population) else ION_TABLE_TOLERANCE
        return DepthAxis.tau(item, self._read[key], tolerance)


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
    models = Models(arguments.model)
    if models.failed:
        status = EXIT_UNREADABLE
    tau = arguments.x == "tau"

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

    if arguments.compare:
        jobs, compare_status = compare_jobs(arguments, read, populations, models, tau)
        if compare_status == EXIT_USAGE:
            return EXIT_USAGE
        status = max(status, compare_status)
    else:
        jobs = []
        for item in read:
            try:
                more, file_status = file_jobs(arguments, item, populations, models, tau)
                jobs += more
                status = max(status, file_status)
            except FileFormatError as error:
                say("%s; no figure" % error)
                status = EXIT_UNREADABLE
    sys.stderr.flush()
    processes = arguments.jobs if arguments.jobs else default_processes()
    for target in draw_all(arguments.output_dir, arguments.format, arguments.dpi, jobs, processes,
                           arguments.size, arguments.font_size):
        print("wrote %s" % target)
    return status


def file_jobs(arguments, item, populations, models, tau):
    """The figures of one file read and the exit status it calls for (what
    cannot be drawn of it is reported here, in the order of the files; the
    figures are drawn afterwards)."""
    if isinstance(item, Population):
        report_population_gaps(item)
        if not item.levels or item.depths == 0:
            say("%s: no departure coefficients to plot (%d levels, %d depth points); no figure"
                % (item.path, len(item.levels), item.depths))
            return [], EXIT_OK
        depth_axis = models.depth_axis(item, tau)
        jobs = [("departures", item, models.subject(item.path), depth_axis)]
        if arguments.line:
            lines = [tuple(pair) for pair in arguments.line]
            try:
                for lower, upper in lines:
                    find_level(item, lower), find_level(item, upper)
            except ValueError as error:
                say("%s; no line figure" % error)
                return jobs, EXIT_UNREADABLE
            jobs.append(("lines", item, models.subject(item.path), lines, depth_axis))
        return jobs, EXIT_OK
    report_ion_table_gaps(item)
    if item.depths == 0:
        say("%s: no depth records to plot; no figure" % item.path)
        return [], EXIT_OK
    partner = pair_population(item.path, populations)
    if partner is not None:
        stages = ion_stages(partner)
        names = [ion_name(partner.atom, stages[ion]) for ion in range(3)]
    else:
        names = ["ion %d" % (ion + 1) for ion in range(3)]
    return [("ions", item, models.subject(item.path), names, models.depth_axis(item, tau))], EXIT_OK


def compare_jobs(arguments, read, populations, models, tau):
    """The one job of --compare, and the exit status: 2 for files that cannot be
    compared, 1 for one that could not be read or fitted to its model."""
    for item in read:
        if not isinstance(item, Population):
            say("%s is an ion table: --compare draws population files" % item.path)
            return [], EXIT_USAGE
    atoms = sorted({population.atom for population in populations})
    if len(atoms) > 1:
        say("--compare draws models of one atom: %s" % ", ".join(
            "%s holds %s" % (population.path, population.atom or "no element") for population in populations))
        return [], EXIT_USAGE
    status = EXIT_OK
    drawn, axes = [], []
    for population in populations:
        report_population_gaps(population)
        try:
            axes.append(models.depth_axis(population, tau))
            drawn.append(population)
        except FileFormatError as error:
            say("%s; not compared" % error)
            status = EXIT_UNREADABLE
    if len(drawn) < 2:
        say("fewer than two population files to compare; no figure")
        return [], EXIT_UNREADABLE
    quantities = [("level", label) for label in arguments.level] + \
                 [("line", lower, upper) for lower, upper in arguments.line]
    for quantity in quantities:
        found = 0
        for population in drawn:
            try:
                for key in quantity[1:]:
                    find_level(population, key)
                found += 1
            except ValueError as error:
                say("%s; left out of its panel" % error)
        if not found:
            say("no model has %s %s" % (quantity[0], " and ".join(repr(key) for key in quantity[1:])))
            return [], EXIT_USAGE
    if not quantities:
        quantities = [("level", label) for label in largest_deviations(drawn)]
        if not quantities:
            say("no level away from b = 1 in every model; no figure")
            return [], EXIT_UNREADABLE
    name = (drawn[0].atom or "models").replace(os.sep, "_")
    subjects = [models.subject(population.path) for population in drawn]
    return [("compare", drawn, subjects, quantities, axes, name)], status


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
