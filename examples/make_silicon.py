#!/usr/bin/env python3
"""Writes the input files of the silicon example into examples/silicon/input/.

A three-ion silicon model atom (Si I, Si II, Si III and the ground level of
Si IV) on two atmosphere models: the control file depsiu3ions.inp, and per
model a departure file and a model file. Everything is computed, nothing is
random, so running the script again gives the same bytes.

Physics, kept simple but consistent:
- level energies close to the laboratory values; the ionisation frequency of
  a level is (ionisation energy - excitation energy) / h, with the same
  constants the converter uses, so the converter's excitation energies come
  back close to the table below;
- column mass rising monotonically with depth, temperature from a grey
  temperature law, gas pressure from hydrostatic equilibrium (P = g m);
- populations from the Saha and Boltzmann equations, times departure
  coefficients from the balance of radiative and collisional rates: they
  depend on the effective temperature (the radiation field) and on the
  electron density, and so on gravity, and approach 1 at depth. The giant
  (4500 K, log g 1.5), with few electrons, shows the departures the radiation
  field sets; the dwarf (5780 K, log g 4.44) has a stronger field but far
  more collisions, and its levels stay closer to b = 1 near the surface.

Labels are six characters: the ion's stage, the outer configuration, a blank
and the term ("1p2 3P" is Si I 3p2 3P, "24s 2S" Si II 3p 4s 2S).

Usage: python3 examples/make_silicon.py [output directory]
"""

import math
import os
import sys

PLANCK_ERG_SECONDS = 6.6262e-27
ELECTRONVOLT_ERG = 1.602192e-12
BOLTZMANN_EV = 8.617333e-5
SILICON_ABUNDANCE = 3.24e-5  # silicon atoms per hydrogen atom

# Ionisation energies in eV of Si I, Si II and Si III.
IONISATION_ENERGY = {1: 8.15, 2: 16.35, 3: 33.49}

# (label, statistical weight, excitation energy in eV) per ion, in the level
# order of the model atom.
LEVELS = {
    1: [
        ("1p2 3P", 9, 0.018), ("1p2 1D", 5, 0.781), ("1p2 1S", 1, 1.909),
        ("1p3 5S", 5, 4.132), ("14s 3P", 9, 4.930), ("14s 1P", 3, 5.082),
        ("1p3 3D", 15, 5.619), ("14p 1P", 3, 5.863), ("13d 1D", 5, 5.871),
        ("14p 3D", 15, 5.964), ("14p 3P", 9, 6.079), ("14p 3S", 3, 6.125),
        ("14p 1D", 5, 6.191), ("14p 1S", 1, 6.399), ("13d 3F", 21, 6.616),
        ("13d 3P", 9, 6.727), ("15s 3P", 9, 6.761), ("13d 3D", 15, 6.808),
    ],
    2: [
        ("2p  2P", 6, 0.024), ("2p2 4P", 12, 5.323), ("2p2 2D", 10, 6.859),
        ("24s 2S", 2, 8.121), ("2p2 2S", 2, 9.505), ("23d 2D", 10, 9.838),
        ("24p 2P", 6, 10.073), ("2p2 2P", 6, 10.407), ("25s 2S", 2, 12.147),
        ("24d 2D", 10, 12.525), ("24f 2F", 14, 12.839), ("25p 2P", 6, 12.882),
        ("25d 2D", 10, 13.773), ("25f 2F", 14, 13.937),
    ],
    3: [
        ("3s2 1S", 1, 0.000), ("3sp 3P", 9, 6.553), ("3sp 1P", 3, 10.277),
        ("3p2 1D", 5, 15.147), ("3p2 3P", 9, 15.994), ("33d 3D", 15, 17.722),
        ("34s 3S", 3, 19.016), ("34s 1S", 1, 19.724), ("33d 1D", 5, 19.724),
        ("3p2 1S", 1, 19.934),
    ],
}
# The extra level of every departure file: the ground level of Si IV.
NEXT_ION_GROUND = ("4s  2S", 2, 0.0)

# The levels the population file carries: a subset of each ion, ground first.
CARRIED = {
    1: ["1p2 3P", "1p2 1D", "1p2 1S", "1p3 5S", "14s 3P", "14s 1P", "14p 1P",
        "14p 3D", "14p 3P", "14p 3S", "14p 1D", "13d 3D"],
    2: ["2p  2P", "2p2 4P", "2p2 2D", "24s 2S", "2p2 2S", "23d 2D", "24p 2P",
        "25s 2S", "24d 2D"],
    3: ["3s2 1S", "3sp 3P", "3sp 1P", "3p2 1D", "34s 3S", "33d 3D"],
}

# Lines between carried levels: (lower, upper). Wavelengths in vacuum from
# the level energies.
LINES = [
    ("1p2 3P", "14s 3P"), ("1p2 1D", "14s 1P"), ("1p2 1S", "14s 1P"),
    ("1p2 3P", "14s 1P"),
    ("14s 3P", "14p 3D"), ("14s 3P", "14p 3P"), ("14s 3P", "14p 3S"),
    ("14s 1P", "14p 1P"), ("14s 1P", "14p 1D"), ("14s 3P", "14p 1P"),
    ("1p3 5S", "14p 3P"), ("14p 3D", "13d 3D"), ("14p 3P", "13d 3D"),
    ("2p  2P", "24s 2S"), ("2p  2P", "23d 2D"), ("2p  2P", "2p2 2S"),
    ("24s 2S", "24p 2P"), ("23d 2D", "24p 2P"), ("24p 2P", "24d 2D"),
    ("24p 2P", "25s 2S"), ("2p2 2D", "24p 2P"),
    ("3s2 1S", "3sp 1P"), ("3sp 3P", "34s 3S"), ("3sp 3P", "33d 3D"),
    ("3sp 1P", "3p2 1D"),
]

# The departure coefficients' model (see departure_coefficient): the
# effective temperature whose radiation field the amplitudes are given for,
# the electron density at which collisions match the radiative rates, and
# the optical depth by which the radiation field has thermalised.
REFERENCE_TEFF = 5000.0
CRITICAL_ELECTRON_DENSITY = 1.0e10
THERMALISATION_DEPTH = 0.3

# Two atmosphere models: name, effective temperature, log g, depth points.
MODELS = [
    ("t5780g444", 5780.0, 4.44, 64),
    ("t4500g150", 4500.0, 1.50, 72),
]


def exponent_field(value, width, digits):
    """value as 0.ddddE+xx right-justified in width columns."""
    if value == 0.0:
        return ("0." + "0" * digits + "E+00").rjust(width)
    exponent = math.floor(math.log10(abs(value))) + 1
    mantissa = round(abs(value) / 10.0 ** exponent * 10 ** digits)
    if mantissa >= 10 ** digits:
        mantissa //= 10
        exponent += 1
    sign = "-" if value < 0 else ""
    text = f"{sign}0.{mantissa:0{digits}d}E{'+' if exponent >= 0 else '-'}{abs(exponent):02d}"
    return text.rjust(width)


def ionisation_frequency(ion, excitation):
    return (IONISATION_ENERGY[ion] - excitation) * ELECTRONVOLT_ERG / PLANCK_ERG_SECONDS


def level_table():
    """Every level of the model atom in departure-file order, with its ion."""
    table = []
    for ion in (1, 2, 3):
        for name, weight, energy in LEVELS[ion]:
            table.append((ion, name, weight, energy))
    table.append((4,) + NEXT_ION_GROUND)
    return table


def control_file(models):
    records = ["   Si" + "".join(f"{n:5d}" for n in (3, len(LEVELS[1]), len(LEVELS[2]), len(LEVELS[3])))]
    energies = {}
    for ion in (1, 2, 3):
        records.append(f"{ion} {len(CARRIED[ion])}")
        by_name = {name: energy for name, _, energy in LEVELS[ion]}
        for name in CARRIED[ion]:
            energies[name] = by_name[name]
            records.append(name + exponent_field(ionisation_frequency(ion, by_name[name]), 17, 7))
    records.append(f"{len(LINES)}")
    for lower, upper in LINES:
        wavelength = 12398.42 / (energies[upper] - energies[lower])
        records.append(f"  {lower}  {upper}{wavelength:10.3f}")
    for name, *_ in models:
        records += [f"dep_{name}.dat", f"model_{name}.dat", f"pop_{name}.dat", f"ion_{name}.dat"]
    records.append("none")
    return records


def atmosphere(teff, log_g, depths):
    """Per depth: column mass, optical depth, temperature, electron and gas density."""
    gravity = 10.0 ** log_g
    points = []
    for k in range(depths):
        log_mass = -4.0 + 4.8 * k / (depths - 1)
        mass = 10.0 ** log_mass
        tau = 10.0 ** (log_mass + 0.6 - 0.1 * (log_g - 4.44))
        temperature = teff * (0.75 * (tau + 2.0 / 3.0)) ** 0.25
        pressure = gravity * mass
        gas_density = pressure / (1.380649e-16 * temperature)
        # Electrons from the metals near the surface, from hydrogen at depth.
        hydrogen_fraction = 1.0 / (1.0 + math.exp(-(temperature - 7000.0) / 500.0))
        electron_density = gas_density * (1.0e-4 + 0.5 * hydrogen_fraction)
        points.append((mass, tau, temperature, electron_density, gas_density))
    return points


def departure_coefficient(ion, energy, teff, tau, electron_density):
    """A level's departure coefficient from the balance of two kinds of rates.

    Radiative rates alone would set the level to b_rad: the ultraviolet
    radiation field, hotter for a hotter star, overionises Si I (b_rad < 1,
    most for the low levels, which ionise from the ultraviolet) and
    overpopulates Si III and Si IV; Si II, the majority ion, stays close to
    1. Collisions with electrons drive every level to b = 1. With x the ratio
    of collisional to radiative rates,

        b = (x + b_rad) / (1 + x),

    where x grows with the electron density (collisions) and with the
    optical depth (the radiation field thermalises at depth). So a dwarf,
    whose electron density near the surface is four orders of magnitude
    above a giant's, keeps its levels closer to b = 1, and a hotter star
    departs further."""
    heating = teff / REFERENCE_TEFF
    if ion == 1:
        radiative = math.exp(-(0.9 - 0.1 * energy) * heating ** 3)
    elif ion == 2:
        radiative = 1.0 + (0.25 - 0.05 * energy + 0.002 * energy * energy) * heating
    elif ion == 3:
        radiative = 1.0 + (0.8 + 0.05 * energy) * heating ** 2
    else:
        radiative = 1.0 + 1.5 * heating ** 2
    ratio = electron_density / CRITICAL_ELECTRON_DENSITY + (tau / THERMALISATION_DEPTH) ** 2
    return (ratio + radiative) / (1.0 + ratio)


def populations(levels, temperature, electron_density, gas_density):
    """LTE populations of every level from Saha and Boltzmann."""
    kt = BOLTZMANN_EV * temperature
    partition = {}
    for ion, _, weight, energy in levels:
        partition[ion] = partition.get(ion, 0.0) + weight * math.exp(-energy / kt)
    # Ion fractions by the Saha equation, relative to Si I.
    relative = {1: 1.0}
    for ion in (1, 2, 3):
        saha = (2.4147e15 * temperature ** 1.5 / electron_density * 2.0 * partition[ion + 1]
                / partition[ion] * math.exp(-IONISATION_ENERGY[ion] / kt))
        relative[ion + 1] = relative[ion] * saha
    total = sum(relative.values())
    silicon = gas_density * 0.9 * SILICON_ABUNDANCE
    result = []
    for ion, _, weight, energy in levels:
        ion_density = silicon * relative[ion] / total
        result.append(ion_density * weight * math.exp(-energy / kt) / partition[ion])
    return result


def departure_file(teff, points):
    levels = level_table()
    lte = [populations(levels, t, ne, n) for _, _, t, ne, n in points]
    records = [f"{len(points)}"]
    for index, (ion, name, _, energy) in enumerate(levels):
        records.append(" " + name)
        for k, (_, tau, _, electron_density, _) in enumerate(points):
            b = departure_coefficient(ion, energy, teff, tau, electron_density)
            # Populations below 1E-30 per cm3 are written as 1E-30, as the
            # departure code does.
            n = max(lte[k][index] * b, 1.0e-30)
            records.append(f"{k + 1:4d} {exponent_field(n, 13, 5)} {b:10.6f}")
    return records


def model_file(name, teff, log_g, points):
    records = [
        f"model {name}: Teff = {teff:.0f} K, log g = {log_g:.2f}, grey temperature law",
        f"{len(points)} depth points",
        "   k       tau        T [K]     n_e [cm-3]   n [cm-3]   m [g cm-2]",
        "",
    ]
    for k, (mass, tau, temperature, electron_density, gas_density) in enumerate(points):
        records.append(f"{k + 1:4d}" + exponent_field(tau, 12, 5) + f"{temperature:10.1f}"
                       + exponent_field(electron_density, 12, 5) + exponent_field(gas_density, 12, 5)
                       + exponent_field(mass, 12, 5))
    return records


def write(directory, name, records):
    with open(os.path.join(directory, name), "w", newline="\n") as out:
        out.write("".join(record + "\n" for record in records))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "silicon", "input")
    os.makedirs(directory, exist_ok=True)
    write(directory, "depsiu3ions.inp", control_file(MODELS))
    for name, teff, log_g, depths in MODELS:
        points = atmosphere(teff, log_g, depths)
        write(directory, f"dep_{name}.dat", departure_file(teff, points))
        write(directory, f"model_{name}.dat", model_file(name, teff, log_g, points))


if __name__ == "__main__":
    main()
