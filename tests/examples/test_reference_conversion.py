"""The bundled examples' expected population files and ion tables, recomputed
record by record from their inputs by a second, separate implementation of
the conversion, and compared byte for byte.

This implementation shares nothing with the converter or with the depconv
Python package: it reads the control file by its columns, splits the
departure and model files' records into plain numbers (it refuses records it
cannot take that simply), does the run's single-precision arithmetic with
numpy.float32, takes the decimal logarithm in double precision rounded once
to single precision, and renders every field from the exact binary value with
Python's decimal module, rounding once, ties to even.

Run with pytest; DEPCONV_EXAMPLES names the examples directory (default: the
checkout's examples/).
"""

import decimal
import math
import os
import re
from fractions import Fraction

import numpy
import pytest

EXAMPLES = os.environ.get("DEPCONV_EXAMPLES",
                          os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "examples"))
EXAMPLE_NAMES = ["minimal", "silicon"]

PLANCK_ERG_SECONDS = 6.6262e-27
ELECTRONVOLT_ERG = 1.602192e-12
F32 = numpy.float32

HEADER = [
    "% -------------------- POPULATION INPUT FOR QUENFARL ----",
    "% Atom Population Numbers",
    "% Calculated by VORDEL",
    "% Output Time: ",
    "%",
    "% Description of Keywords:",
    "%    NDEPTH=<Nr of Atmosphere Depthpoints>",
    "%    LEVEL=<DESIGN.> <Order Nr> <Energie[eV]> <Ionisation>",
    "%    RBB=<Index of Lower Level> <Index of upper Level> <Wavelength[A]> <log gf-Value>",
    "%    DEPARTURES=<Level Index> ",
    "%        .... NDEPTH departures follow",
    "%",
]
ION_HEADING = "  log mass   Si 3 NLTE  Si 2 NLTE  Si 1 NLTE  Si 3 LTE  Si 2 LTE  Si 1 LTE"

decimal.getcontext().prec = 400


# Numbers in, by exact comparison ------------------------------------------

def nearest_float32(text):
    """The float32 nearest the decimal text, ties to even, found by comparing
    exact fractions with the candidates around the double nearest it."""
    exact = Fraction(decimal.Decimal(text))
    guess = F32(float(exact))
    candidates = [numpy.nextafter(guess, F32(-numpy.inf)), guess, numpy.nextafter(guess, F32(numpy.inf))]
    candidates = [c for c in candidates if numpy.isfinite(c)]
    best = min(candidates, key=lambda c: (abs(Fraction(float(c)) - exact),
                                          int(numpy.array(c).view(numpy.uint32)) & 1))
    assert abs(Fraction(float(best)) - exact) < Fraction(float(best)) / 2 ** 23 + Fraction(1, 2 ** 149)
    return best


PLAIN_NUMBER = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([Ee][+-]?\d+)?")


def plain_values(record, count, what):
    """The first count blank-separated values of a record, each a plain number."""
    values = record.split()
    if len(values) < count or not all(PLAIN_NUMBER.fullmatch(value) for value in values[:count]):
        raise AssertionError("the reference takes only plain blank-separated numbers: %s %r" % (what, record))
    return values[:count]


def fixed_real(text, decimals):
    """An Ew.d or Fw.d input field: without a point the last `decimals` digits are decimals."""
    text = text.strip()
    if "." not in text:
        mantissa, _, exponent = text.upper().partition("E")
        text = "%se%d" % (mantissa, int(exponent or 0) - decimals)
    return nearest_float32(text)


# Numbers out, from the exact value ------------------------------------------

def round_half_even(value):
    return int(value.to_integral_value(rounding=decimal.ROUND_HALF_EVEN))


def special(x, width):
    if math.isnan(x):
        return "NaN".rjust(width)
    return ("Infinity" if x > 0 else "-Infinity").rjust(width)


def render_i(value, width):
    text = str(value)
    return "*" * width if len(text) > width else text.rjust(width)


def render_f(x, width, decimals):
    x = F32(x)
    if not numpy.isfinite(x):
        return special(float(x), width)
    exact = decimal.Decimal(float(x))
    scaled = round_half_even(abs(exact) * decimal.Decimal(10) ** decimals)
    whole, fraction = divmod(scaled, 10 ** decimals)
    negative = math.copysign(1.0, float(x)) < 0
    tiny = float(x) == 0.0 or abs(float(x)) < float(numpy.finfo(F32).tiny)
    sign = "-" if negative and not (scaled == 0 and tiny) else ""
    digits = ("%0*d" % (decimals, fraction)) if decimals else ""
    text = "%s%d.%s" % (sign, whole, digits)
    if whole == 0 and decimals > 0 and len(text) > width:
        text = "%s.%s" % (sign, digits)
    return "*" * width if len(text) > width else text.rjust(width)


def render_e(x, width, decimals):
    x = F32(x)
    if not numpy.isfinite(x):
        return special(float(x), width)
    if float(x) == 0.0:
        text = "0." + "0" * decimals + "E+00"
    else:
        exact = abs(decimal.Decimal(float(x)))
        exponent = exact.adjusted() + 1
        mantissa = round_half_even(exact.scaleb(decimals - exponent))
        if mantissa == 10 ** decimals:
            mantissa //= 10
            exponent += 1
        text = "%s0.%0*dE%s%02d" % ("-" if float(x) < 0 else "", decimals, mantissa,
                                    "+" if exponent >= 0 else "-", abs(exponent))
        if len(text) > width:
            text = text.replace("0.", ".", 1)
    return "*" * width if len(text) > width else text.rjust(width)


def log10_single(x):
    x = float(x)
    if x == 0.0:
        return F32(-numpy.inf)
    if x < 0.0 or math.isnan(x):
        return F32(numpy.nan)
    return F32(math.log10(x))


# The conversion -------------------------------------------------------------

def read_lines(path):
    with open(path, "rb") as stream:
        return stream.read().decode("latin-1").split("\n")


def convert(directory):
    """{file name: text} of every population file and ion table the control file asks for."""
    control = read_lines(os.path.join(directory, "depsiu3ions.inp"))
    position = 0

    def take():
        nonlocal position
        position += 1
        return control[position - 1]

    atom = take().ljust(30)
    element = atom[3:5]
    ion_count = int(atom[5:10])
    ion_sizes = [int(atom[10 + 5 * i:15 + 5 * i]) for i in range(ion_count)]
    block_count = 1 + sum(ion_sizes)
    stages, labels, frequencies, next_level = [], [], [], []
    for _ in range(ion_count):
        stage, carried = (int(v) for v in plain_values(take(), 2, "ion header"))
        stages.append(stage)
        for _ in range(carried):
            record = take().ljust(23)
            labels.append(record[:6])
            frequencies.append(fixed_real(record[6:23], 7))
        next_level.append(len(labels) + 1)
    (line_count,) = (int(v) for v in plain_values(take(), 1, "line count"))
    lines = []
    for _ in range(line_count):
        record = take().ljust(26)
        lower = max([m + 1 for m, label in enumerate(labels) if label == record[2:8]], default=0)
        upper = max([m + 1 for m, label in enumerate(labels) if label == record[10:16]], default=0)
        lines.append((lower, upper, fixed_real(record[16:26], 3)))

    outputs = {}
    while True:
        departure_name = take()
        if departure_name[:4] == "none":
            return outputs
        model_name, population_name, ion_name = take().strip(), take().strip(), take().strip()
        departure = read_lines(os.path.join(directory, departure_name.strip()))
        depths = int(plain_values(departure[0], 1, "depth count")[0])
        names, populations, coefficients = [], [], []
        row = 1
        for _ in range(block_count):
            names.append(departure[row][1:7].ljust(6))
            row += 1
            level_populations, level_coefficients = [], []
            for _ in range(depths):
                _, population, coefficient = plain_values(departure[row], 3, "depth record")
                level_populations.append(nearest_float32(population))
                level_coefficients.append(nearest_float32(coefficient))
                row += 1
            populations.append(level_populations)
            coefficients.append(level_coefficients)
        model = read_lines(os.path.join(directory, model_name))
        log_mass = [log10_single(nearest_float32(plain_values(model[4 + k], 6, "model depth record")[5]))
                    for k in range(depths)]

        # The population file.
        records = list(HEADER) + ["ATOM=" + element, "NDEPTH=" + render_i(depths, 2)]
        matches = []
        for i, label in enumerate(labels, start=1):
            match = names.index(label) + 1 if label in names else None
            assert match is not None, "the reference handles only matched levels: %r" % label
            matches.append(match)
            if match <= ion_sizes[0]:
                group, ground = 0, 1
            elif match <= ion_sizes[0] + ion_sizes[1]:
                group, ground = 1, next_level[0]
            else:
                group, ground = 2, next_level[1]
            difference = F32(frequencies[ground - 1]) - F32(frequencies[i - 1])   # single precision
            energy = F32(float(difference) * PLANCK_ERG_SECONDS / ELECTRONVOLT_ERG)  # double, then rounded
            records.append("LEVEL=" + label + render_i(i, 8) + render_f(energy, 15, 5) + render_i(stages[group], 4))
        records.append("%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>")
        for lower, upper, wavelength in lines:
            records.append("RBB=" + render_i(lower, 3) + render_i(upper, 5) + render_f(wavelength, 11, 3) + "  1.0")
        for i, match in enumerate(matches, start=1):
            records.append("DEPARTURES=" + render_i(i, 2))
            for k in range(depths):
                # The surface point repeats the coefficient of the second depth.
                b = coefficients[match - 1][1 if k == 0 else k]
                field = render_f(b, 13, 0) if b > F32(1.0e6) else render_e(b, 13, 5)
                records.append(field + render_f(log_mass[k], 13, 5))
        outputs[population_name] = "".join(record + "\n" for record in records)

        # The ion table: sums over the departure-file levels of each ion.
        groups = [range(0, ion_sizes[0]), range(ion_sizes[0], ion_sizes[0] + ion_sizes[1]),
                  range(ion_sizes[0] + ion_sizes[1], block_count - 1)]
        records = [ION_HEADING]
        for k in range(depths):
            sums = []
            for group in groups:
                population, equilibrium = F32(0.0), F32(0.0)
                for w in group:
                    population = F32(population + populations[w][k])
                    equilibrium = F32(equilibrium + F32(populations[w][k] / coefficients[w][k]))
                sums.append((population, equilibrium))
            values = [log_mass[k]] + [log10_single(sums[g][0]) for g in (2, 1, 0)] \
                + [log10_single(sums[g][1]) for g in (2, 1, 0)]
            records.append("".join(render_f(value, 10, 4) for value in values))
        outputs[ion_name] = "".join(record + "\n" for record in records)


# The rendering rules against their worked cases, so that a fault here is
# not taken for one in the expected files.
@pytest.mark.parametrize("render, value, text", [
    (lambda x: render_f(x, 10, 3), 0.0625, "     0.062"),
    (lambda x: render_f(x, 10, 4), -0.00001, "   -0.0000"),
    (lambda x: render_f(x, 10, 4), -0.0, "    0.0000"),
    (lambda x: render_f(x, 10, 4), 12345.678, "12345.6777"),
    (lambda x: render_f(x, 10, 4), -12345.678, "**********"),
    (lambda x: render_f(x, 10, 4), -numpy.inf, " -Infinity"),
    (lambda x: render_f(x, 13, 0), 1234567.5, "     1234568."),
    (lambda x: render_f(x, 13, 0), 2.5, "           2."),
    (lambda x: render_f(x, 13, 0), -0.5, "          -0."),
    (lambda x: render_f(x, 13, 0), 1.0e12, "999999995904."),
    (lambda x: render_f(x, 5, 4), 0.5, ".5000"),
    (lambda x: render_e(x, 13, 5), 9.999995, "  0.10000E+02"),
    (lambda x: render_e(x, 13, 5), -0.000123, " -0.12300E-03"),
    (lambda x: render_e(x, 13, 5), float(numpy.array(0x80000005, dtype=numpy.uint32).view(F32)), " -0.70065E-44"),
    (lambda x: render_e(x, 13, 5), 3.4028235e38, "  0.34028E+39"),
    (lambda x: render_e(x, 10, 5), 1.5, ".15000E+01"),
    (lambda x: render_e(x, 13, 5), numpy.nan, "          NaN"),
])
def test_rendering_rules(render, value, text):
    assert render(value) == text


@pytest.mark.parametrize("example", EXAMPLE_NAMES)
def test_expected_outputs_are_the_reference_conversion(example):
    inputs = os.path.join(EXAMPLES, example, "input")
    expected = os.path.join(EXAMPLES, example, "expected")
    outputs = convert(inputs)
    assert outputs
    for name, text in outputs.items():
        with open(os.path.join(expected, name), "rb") as stream:
            golden = stream.read().decode("latin-1").split("\n")
        mine = text.split("\n")
        assert len(mine) == len(golden), name
        for number, (record, golden_record) in enumerate(zip(mine, golden), start=1):
            assert record == golden_record, "%s record %d" % (name, number)
