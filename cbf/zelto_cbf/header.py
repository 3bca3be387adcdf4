"""Detector header lines ('# Key value unit') as a dict of numbers, pairs and text.

    # Exposure_time 0.0964000 s          -> 0.0964, unit 's'
    # Count_cutoff 388705 counts         -> 388705, unit 'counts'
    # Pixel_size 172e-6 m x 172e-6 m     -> (0.000172, 0.000172), unit 'm'
    # Beam_xy (730.00, 865.00) pixels    -> (730.0, 865.0), unit 'pixels'
    # Detector: any other text           -> 'any other text'

Keys lose a trailing ':' or '='. A value written back unchanged is written
as its line was read, so a file read and written again keeps its header.
"""
from __future__ import absolute_import, division, print_function

import collections
import math
import numbers
import re

from .compat import string_types
from .sections import BOUNDARY

# One way only to match each number: '\d+\.?\d*' could split a run of digits
# anywhere, and a long run that fails to match would take time quadratic in
# its length.
_NUMBER = r"[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?"
# A unit is one word that does not start like a number.
_UNIT = r"[^\s\d.+\-(][^\s]*"
_ONE = re.compile(r"^(%s)(?:\s+(%s))?$" % (_NUMBER, _UNIT))
_PAIR_PARENTHESISED = re.compile(r"^\(\s*(%s)\s*,\s*(%s)\s*\)(?:\s+(%s))?$"
                                 % (_NUMBER, _NUMBER, _UNIT))
_PAIR_TIMES = re.compile(r"^(%s)\s+(%s)\s+x\s+(%s)\s+(%s)$" % (_NUMBER, _UNIT, _NUMBER, _UNIT))
_INTEGER = re.compile(r"^[-+]?\d+$")
MAX_INTEGER_DIGITS = 100
_WHOLE_UNIT = re.compile(r"^%s$" % _UNIT)
# The text part of a file is read as latin-1 and split into lines as
# str.splitlines splits them.
TEXT_ENCODING = "latin-1"


# Where str.splitlines ends a line.
_LINE_END = re.compile(u"\r\n|[\n\r\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029]")


class CBFHeader(collections.OrderedDict):
    """The header's values by key, in file order.

    ``units`` maps a key to its unit, for the keys that have one; ``lines``
    holds every header line as read (without the '# '); ``raw`` maps a key
    to the (text before the value, value text) of the line it was read from.
    """

    def __init__(self, items=(), units=None):
        collections.OrderedDict.__init__(self, items)
        self.units = dict(units or {})
        self._text = None
        self._lines = []
        self._raw = {}

    # A header read from a file finds its lines and their layout in the
    # file's text when first asked: kept for every line, they would cost
    # several Python objects a line, many times the text they come from.
    @property
    def lines(self):
        if self._lines is None:
            self._lines = list(_header_lines_in(self._text))
        return self._lines

    @lines.setter
    def lines(self, lines):
        self._lines = lines

    @property
    def raw(self):
        if self._raw is None:
            self._raw = dict((key, (prefix, rest))
                             for key, prefix, rest in _fields_in(self._text))
        return self._raw

    @raw.setter
    def raw(self, raw):
        self._raw = raw


def text_lines(text):
    """The lines of ``text`` as str.splitlines gives them, one at a time."""
    start = 0
    for match in _LINE_END.finditer(text):
        yield text[start:match.start()]
        start = match.end()
    if start < len(text):
        yield text[start:]


def _header_lines_in(text):
    """What follows the '#' of each '# ...' line of ``text``, stripped."""
    for line in text_lines(text):
        line = line.strip()
        if not line.startswith("#") or line.startswith("###"):
            continue
        content = line[1:].strip()
        if content:
            yield content


def parse_value(text):
    """(value, unit) of a header value's text; unit None when it has none."""
    text = text.strip()
    match = _ONE.match(text)
    if match and not _too_long_integer(match.group(1)):
        return _number(match.group(1)), match.group(2)
    match = _PAIR_PARENTHESISED.match(text)
    if match:
        return (float(match.group(1)), float(match.group(2))), match.group(3)
    match = _PAIR_TIMES.match(text)
    if match and match.group(2) == match.group(4):
        return (float(match.group(1)), float(match.group(3))), match.group(2)
    return text, None


def _number(text):
    if not _INTEGER.match(text):
        return float(text)
    # Leading zeros count against Python's limit on the digits int() takes.
    sign = text[0] if text[0] in "+-" else ""
    return int(sign + (text[len(sign):].lstrip("0") or "0"))


def _too_long_integer(text):
    # Such a value is no count, and int() takes time quadratic in its digits
    # (or refuses it, from Python 3.11 on): it stays text.
    return (len(text) > MAX_INTEGER_DIGITS and _INTEGER.match(text) is not None and
            len(text.lstrip("+-").lstrip("0")) > MAX_INTEGER_DIGITS)


def parse_header(text):
    """The CBFHeader of the '# ...' lines in ``text`` (a file's text part)."""
    header = CBFHeader()
    for key, _, rest in _fields_in(text):
        value, unit = parse_value(rest)
        header[key] = value
        if unit is not None:
            header.units[key] = unit
        else:
            header.units.pop(key, None)
    header._text = text
    header._lines = header._raw = None
    return header


def _fields_in(text):
    """(key, text before the value, value text) of each '# ...' line of ``text``."""
    for content in _header_lines_in(text):
        words = content.split(None, 1)
        written_key, rest = words[0], words[1] if len(words) > 1 else ""
        # '# Key = value' and '# Key: value' as well as '# Key= value'.
        if rest[:1] in ("=", ":") and (len(rest) == 1 or rest[1].isspace()):
            rest = rest[1:].strip()
        key = written_key.rstrip(":=") or written_key
        # Everything before the value, as written, for writing it back.
        prefix = content[:len(content) - len(rest)].rstrip() if rest else content
        yield key, prefix, rest


def header_lines(header):
    """The '# key value' lines for a header given as a dict or (key, value) pairs.

    Values may be text (written as it is), numbers or pairs of numbers, with
    the units of a CBFHeader; a value unchanged since it was read is written
    as it was read.
    """
    items = header.items() if hasattr(header, "items") else header
    units = getattr(header, "units", {})
    raw = getattr(header, "raw", {})
    lines = []
    for key, value in items:
        if not isinstance(key, string_types):
            key = str(key)
        unit = units.get(key)
        prefix, text = raw.get(key, (None, None))
        if prefix is None:
            _check_key(key)
            prefix = key
        if text is None or parse_value(text) != (value, unit):
            text = format_value(key, value, unit, times_form=bool(
                text is not None and _PAIR_TIMES.match(text)))
        line = ("# %s %s" % (prefix, text)).rstrip()
        check_text_line("header line", line)
        lines.append(line)
    return lines


def check_text_line(what, line):
    """ValueError unless the reader would read ``line`` back as one line of text.

    Past a line break the reader sees another line, and the boundary text
    anywhere in a line starts a binary section there, whatever surrounds it.
    """
    if isinstance(line, bytes):
        line = line.decode(TEXT_ENCODING)
    try:
        line.encode(TEXT_ENCODING)
    except UnicodeError:
        raise ValueError("%s %r holds a character beyond %s" % (what, line, TEXT_ENCODING))
    if _breaks_line(line):
        raise ValueError("%s %r holds a line break" % (what, line))
    if BOUNDARY.decode("ascii") in line:
        raise ValueError("%s %r holds %s, which the reader would take for the start of "
                         "a binary section" % (what, line, BOUNDARY.decode("ascii")))


def format_value(key, value, unit=None, times_form=False):
    """The text a value is written as; it parses back to (value, unit)."""
    if isinstance(value, string_types):
        text = value.strip()
        if _breaks_line(text):
            raise ValueError("header value for %r holds a line break" % key)
        return text
    _check_unit(key, unit)
    if isinstance(value, tuple) and len(value) == 2:
        first, second = _format_number(key, value[0]), _format_number(key, value[1])
        if times_form and unit:
            return "%s %s x %s %s" % (first, unit, second, unit)
        text = "(%s, %s)" % (first, second)
    elif isinstance(value, numbers.Real) and not isinstance(value, bool):
        text = _format_number(key, value)
    else:
        raise ValueError("header value for %r is %r: give text, a number or a "
                         "pair of numbers" % (key, value))
    return text + (" " + unit if unit else "")


def _format_number(key, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError("header value for %r holds %r, not a number" % (key, value))
    if isinstance(value, numbers.Integral):
        return "%d" % value
    value = float(value)
    if math.isnan(value) or math.isinf(value):
        raise ValueError("header value for %r is %r, which a header cannot hold"
                         % (key, value))
    # repr is the shortest text that reads back as the same float.
    return repr(value)


def _check_key(key):
    if not key or len(key.split()) != 1 or key != key.strip() or _breaks_line(key):
        raise ValueError("header key must be one word without spaces, got %r" % key)


def _check_unit(key, unit):
    # A unit that would not read back as one would turn the value into text.
    if unit and (not _WHOLE_UNIT.match(unit) or _breaks_line(unit)):
        raise ValueError("header unit for %r is %r: a unit is one word that does not "
                         "start like a number" % (key, unit))


def _breaks_line(text):
    """True if the reader would see more than one line in ``text``.

    Besides CR and LF, str.splitlines ends a line at VT, FF, 1C-1E and 85.
    """
    if isinstance(text, bytes):
        text = text.decode(TEXT_ENCODING)
    return "".join(text.splitlines()) != text
