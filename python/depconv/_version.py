"""The package's version: the one set in project() of the top-level CMakeLists.txt.

In a checkout it is read from that file; the install step writes the version
itself into the line below, so that an installed package needs no checkout.
"""

import os
import re

INSTALLED_VERSION = None


def find_version():
    """The version as "major.minor.patch", or "unknown" outside a checkout and an install."""
    if INSTALLED_VERSION:
        return INSTALLED_VERSION
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
    try:
        with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as stream:
            text = stream.read()
    except OSError:
        return "unknown"
    match = re.search(r"project\s*\(\s*depconv\s+VERSION\s+([0-9][0-9.]*)", text)
    return match.group(1) if match else "unknown"
