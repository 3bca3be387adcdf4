"""The PILATUS 1.2 header convention: its keywords, their units, how each is written.

A keyword's line is '# <keyword><separator><value>', the value a number, a
pair of numbers or text, in the unit and with the decimals detectors write.
"""
from __future__ import absolute_import, division, print_function

import collections

CONVENTION = "PILATUS_1.2"

# kind: "number", "pair" (in parentheses), "times" (the 'a m x b m' pair) or
# "text"; decimals: digits after the point, "e-6"/"e-9" for a whole number of
# millionths or tenths of billionths, None for the shortest exact form.
Keyword = collections.namedtuple("Keyword", "separator kind unit decimals")

_ANGLE = Keyword(" ", "number", "deg.", 4)
_TEXT = Keyword(": ", "text", None, None)
_SECONDS = Keyword(" ", "number", "s", 7)

KEYWORDS = {
    "Detector": _TEXT,
    "Pixel_size": Keyword(" ", "times", "m", "e-6"),
    "Exposure_time": _SECONDS,
    "Exposure_period": _SECONDS,
    "Tau": Keyword(" = ", "number", "s", "e-9"),
    "Count_cutoff": Keyword(" ", "number", "counts", 0),
    "Threshold_setting": Keyword(": ", "number", "eV", 0),
    "Gain_setting": _TEXT,
    "N_excluded_pixels": Keyword(" = ", "number", None, 0),
    "Excluded_pixels": _TEXT,
    "Flat_field": _TEXT,
    "Trim_file": _TEXT,
    "Image_path": _TEXT,
    "Wavelength": Keyword(" ", "number", "A", 5),
    "Energy_range": Keyword(" ", "pair", "eV", 0),
    "Detector_distance": Keyword(" ", "number", "m", 5),
    "Detector_Voffset": Keyword(" ", "number", "m", 5),
    "Beam_xy": Keyword(" ", "pair", "pixels", 2),
    "Flux": Keyword(" ", "number", None, None),
    "Filter_transmission": Keyword(" ", "number", None, 4),
    "Start_angle": _ANGLE,
    "Angle_increment": _ANGLE,
    "Detector_2theta": _ANGLE,
    "Polarization": Keyword(" ", "number", None, 3),
    "Alpha": _ANGLE,
    "Kappa": _ANGLE,
    "Phi": _ANGLE,
    "Phi_increment": _ANGLE,
    "Chi": _ANGLE,
    "Chi_increment": _ANGLE,
    "Omega": _ANGLE,
    "Omega_increment": _ANGLE,
    "Oscillation_axis": Keyword(" ", "text", None, None),
    "N_oscillations": Keyword(" ", "number", None, 0),
    "Start_position": Keyword(" ", "number", "mm", 4),
    "Position_increment": Keyword(" ", "number", "mm", 4),
    "Shutter_time": _SECONDS,
}

# '# Silicon sensor, thickness 0.000320 m' (or CdTe, GaAs...): the one keyword
# of several words, named by the sensor's material.
SENSOR_THICKNESS = " sensor, thickness"
_THICKNESS = Keyword(" ", "number", "m", 6)

# Words that open the notes a header template leaves, never a keyword.
NOTE_WORDS = frozenset(["FIXME", "TODO", "XXX", "NOTE"])

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun",
          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def keyword(key):
    """The Keyword ``key`` names in the convention, or None."""
    found = KEYWORDS.get(key)
    if found is None and key.endswith(SENSOR_THICKNESS) and is_sensor_key(key):
        return _THICKNESS
    return found


def is_sensor_key(key):
    material = key[:-len(SENSOR_THICKNESS)]
    return key.endswith(SENSOR_THICKNESS) and material.isalnum()


def format_number(value, decimals):
    """``value`` written with ``decimals``, or None when that would not read back as it."""
    if decimals is None:
        return None
    if decimals in ("e-6", "e-9"):
        if value == 0:
            return "0"
        scale = 10 ** int(decimals[2:])
        text = ("%d" % round(value * scale) if decimals == "e-6"
                else "%.1f" % (value * scale)) + "e-%02d" % int(decimals[2:])
        if decimals == "e-6":
            text = text.replace("e-06", "e-6")
    elif decimals == 0:
        text = "%d" % value if value == int(value) else None
    else:
        text = "%.*f" % (decimals, value)
    if text is None or float(text) != value:
        return None
    return text
