"""Detector header lines ('# Key value unit') as a dict of numbers, pairs and text.

    # Exposure_time 0.0964000 s          -> 0.0964, unit 's'
    # Count_cutoff 388705 counts         -> 388705, unit 'counts'
    # Pixel_size 172e-6 m x 172e-6 m     -> (0.000172, 0.000172), unit 'm'
    # Beam_xy (730.00, 865.00) pixels    -> (730.0, 865.0), unit 'pixels'
    # Detector: any other text           -> 'any other text'
    # Silicon sensor, thickness 0.000320 m  -> key 'Silicon sensor, thickness', 0.00032 m
    # 2016-03-05T09:01:45.613            -> header.timestamp, a datetime, not a key
    # FIXME the following items...       -> a note: kept in header.lines, not a key

'# = : , ( )' separate a key from its value, and the keywords of the
PILATUS 1.2 convention (pilatus.py) are read as it writes them. A value
written back unchanged is written as its line was read, so a file read and
written again keeps its header.
"""
from __future__ import absolute_import, division, print_function

import collections
import datetime
import math
import numbers
import re

from .compat import string_types
from .pilatus import MONTHS, NOTE_WORDS, format_number, is_sensor_key, keyword
from .sections import BOUNDARY

# One way only to match each number: '\d+\.?\d*' could split a run of digits
# anywhere, and a long run that fails to match would take time quadratic in
# its length.
_NUMBER = r"[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?"
# A unit is one word that does not start like a number.
_UNIT = r"[^\s\d.+\-(][^\s]*"
# Unicode classes on Python 2.7 as on 3 (the text is latin-1 decoded):
# \s takes a no-break space there too, \w an accented letter.
_ONE = re.compile(r"^(%s)(?:\s+(%s))?$" % (_NUMBER, _UNIT), re.UNICODE)
_PAIR_PARENTHESISED = re.compile(r"^\(\s*(%s)\s*,\s*(%s)\s*\)(?:\s+(%s))?$"
                                 % (_NUMBER, _NUMBER, _UNIT), re.UNICODE)
_PAIR_TIMES = re.compile(r"^(%s)\s+(%s)\s+x\s+(%s)\s+(%s)$" % (_NUMBER, _UNIT, _NUMBER, _UNIT),
                         re.UNICODE)
_INTEGER = re.compile(r"^[-+]?\d+$", re.UNICODE)
MAX_INTEGER_DIGITS = 100
_WHOLE_UNIT = re.compile(r"^%s$" % _UNIT, re.UNICODE)
# A key runs to the first white space or separator.
_KEY = re.compile(r"[^\s=:,()]*", re.UNICODE)
_SENSOR = re.compile(r"^(\w+ sensor, thickness)(?=[\s=:]|$)", re.UNICODE)
_CLOCK = r"(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?$"
_TIMESTAMP_ISO = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T" + _CLOCK, re.UNICODE)
_TIMESTAMP_NAMED = re.compile(r"^(\d{4})/([A-Za-z]{3})/(\d{2})\s+" + _CLOCK, re.UNICODE)
# What each header line is, in CBFHeader.layout.
KEY, TIMESTAMP, NOTE = "key", "timestamp", "note"
# The text part of a file is read as latin-1 and split into lines as
# str.splitlines splits them.
TEXT_ENCODING = "latin-1"


# Where str.splitlines ends a line.
_LINE_BREAKS = u"\n\r\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029"
_LINE_END = re.compile(u"\r\n|[%s]" % _LINE_BREAKS)
# The rest of the first line that starts with 'data_', lines as str.splitlines
# ends them.
_BLOCK_NAME = re.compile(u"(?:\\A|(?<=[%s]))data_([^%s]*)" % (_LINE_BREAKS, _LINE_BREAKS))


class CBFHeader(collections.OrderedDict):
    """The header's values by key, in file order.

    ``units`` maps a key to its unit, for the keys that have one; ``lines``
    holds every header line as read (without the '# '): a file's are those
    of its _array_data.header_contents item (header_field); ``raw`` maps a key
    to the (text before the value, value text) of the line it was read from.
    ``timestamp`` is the datetime of the timestamp line, None when there is
    none. ``layout`` says what each line was ((KEY, key), (TIMESTAMP,
    (text, datetime)) or (NOTE, text)), so that notes and the timestamp are
    written back where they were. ``source_text`` is the whole text before
    the file's first binary section, as read (None for a header made here),
    which write_cbf keeps.
    """

    def __init__(self, items=(), units=None, timestamp=None):
        collections.OrderedDict.__init__(self, items)
        self.units = dict(units or {})
        self.timestamp = timestamp
        self.source_text = None
        self._text = None
        self._lines = []
        self._raw = {}
        self._layout = []
        self._as_read = {}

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
            self._raw = dict((key, (prefix, rest)) for kind, key, rest, prefix, _
                             in _entries_in(self._text) if kind == KEY)
        return self._raw

    @raw.setter
    def raw(self, raw):
        self._raw = raw

    @property
    def _lines_as_read(self):
        """Each key's line as read (its last), for writing it again unchanged."""
        if self._as_read is None:
            self._as_read = dict((key, content) for kind, key, _, _, content
                                 in _entries_in(self._text) if kind == KEY)
        return self._as_read

    @property
    def layout(self):
        if self._layout is None:
            self._layout = [(KEY, key) if kind == KEY else
                            (TIMESTAMP, (content, key)) if kind == TIMESTAMP else
                            (NOTE, content)
                            for kind, key, _, _, content in _entries_in(self._text)]
        return self._layout

    @layout.setter
    def layout(self, layout):
        self._layout = layout


def text_lines(text):
    """The lines of ``text`` as str.splitlines gives them, one at a time."""
    for line, _ in lines_and_ends(text):
        yield line


def lines_and_ends(text):
    """(line, the break that ends it, "" for none) of each line of ``text``, as
    str.splitlines splits them, one at a time."""
    start = 0
    for match in _LINE_END.finditer(text):
        yield text[start:match.start()], match.group(0)
        start = match.end()
    if start < len(text):
        yield text[start:], ""


def block_name(text):
    """The data block's name in the file's text part ``text``; None if it names none."""
    found = _BLOCK_NAME.search(text)
    return found.group(1).strip() if found else None


def _header_lines_in(text):
    """What follows the '#' of each '# ...' line of ``text``, stripped."""
    for line in text_lines(text):
        line = line.strip()
        if not line.startswith("#") or line.startswith("###"):
            continue
        content = line[1:].strip()
        if content:
            yield content


def _entries_in(text):
    """(kind, key or datetime, value text, text before it, line) of each '# ...' line.

    The first timestamp line is the header's timestamp; any later one is a note.
    """
    stamped = False
    for content in _header_lines_in(text):
        kind, key, rest, prefix = parse_line(content)
        if kind == TIMESTAMP:
            if stamped:
                kind, key = NOTE, None
            stamped = True
        yield kind, key, rest, prefix, content


def parse_value(text, key=None):
    """(value, unit) of a header value's text; unit None when it has none.

    The value of a ``key`` the PILATUS 1.2 convention writes as text stays text.
    """
    text = text.strip()
    if key is not None:
        known = keyword(key)
        if known is not None and known.kind == "text":
            return text, None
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
    """The CBFHeader of the '# ...' lines in ``text``.

    A file's text part is read by header_field.read_header, which finds its
    header's lines among the rest.
    """
    header = CBFHeader()
    for kind, key, rest, _, _ in _entries_in(text):
        if kind == TIMESTAMP:
            header.timestamp = key
            continue
        if kind != KEY:
            continue
        value, unit = parse_value(rest, key)
        header[key] = value
        if unit is not None:
            header.units[key] = unit
        else:
            header.units.pop(key, None)
    header._text = text
    header._lines = header._raw = header._layout = header._as_read = None
    return header


def parse_line(content):
    """(kind, key, value text, text before the value) of a header line's content.

    A timestamp line gives (TIMESTAMP, its datetime, None, None) and a note
    (NOTE, None, None, None). '# = : , ( )' separate a key from its value:
    '# Key: value', '# Key = value', '# Key(1, 2)'.
    """
    if content[:1].isdigit():
        moment = parse_timestamp(content)
        return (TIMESTAMP, moment, None, None) if moment else (NOTE, None, None, None)
    match = _SENSOR.match(content)
    if match and is_sensor_key(match.group(1)):
        key = match.group(1)
    else:
        key = _KEY.match(content).group(0)
    rest = content[len(key):].lstrip()
    separated = rest[:1] in ("=", ":")
    if separated:
        rest = rest[1:].lstrip()
    if not key[:1].isalpha() or key.rstrip(":") in NOTE_WORDS:
        return NOTE, None, None, None
    # A template's prose: '# the following items are...'. A key in lower case
    # whose value is a number, or one written with ':' or '=', stays a key.
    if (key[0].islower() and not separated and keyword(key) is None and
            len(rest.split()) > 1 and parse_value(rest)[1] is None and
            isinstance(parse_value(rest)[0], string_types)):
        return NOTE, None, None, None
    # Everything before the value, as written, for writing it back.
    prefix = content[:len(content) - len(rest)].rstrip() if rest else content
    return KEY, key, rest, prefix


def parse_timestamp(text):
    """The datetime of a detector's timestamp line, or None when it holds none.

    Both forms detectors write: 2016-03-05T09:01:45.613 and
    2007/Jun/17 15:12:36.928.
    """
    match = _TIMESTAMP_ISO.match(text)
    if match:
        month = int(match.group(2))
    else:
        match = _TIMESTAMP_NAMED.match(text)
        if not match or match.group(2).title() not in MONTHS:
            return None
        month = MONTHS.index(match.group(2).title()) + 1
    fraction = match.group(7) or ""
    try:
        return datetime.datetime(int(match.group(1)), month, int(match.group(3)),
                                 int(match.group(4)), int(match.group(5)),
                                 int(match.group(6)), int((fraction + "000000")[:6]))
    except ValueError:
        return None


def format_timestamp(moment):
    """The ISO form detectors write, to the millisecond, on every Python and year."""
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03d" % (
        moment.year, moment.month, moment.day, moment.hour, moment.minute,
        moment.second, moment.microsecond // 1000)


def header_lines(header):
    """The '# key value' lines for a header given as a dict or (key, value) pairs.

    Values may be text (written as it is), numbers or pairs of numbers, with
    the units of a CBFHeader; a value unchanged since it was read is written
    as it was read, and the notes and the timestamp of a read header stay
    where they were. A key of the PILATUS 1.2 convention is written in its
    form and, when no unit is given, its unit. A datetime value, or the
    ``timestamp`` of a CBFHeader, is written as the timestamp line.
    """
    by_entry, after = header_line_places(header)
    return [line for lines in by_entry for line in lines] + after


def header_line_places(header):
    """header_lines(header) by where they go: (the lines of each entry of the
    header's layout, in its order, none for a key no longer there; the lines
    after them, of keys the layout lacks)."""
    items = header.items() if hasattr(header, "items") else header
    units = getattr(header, "units", {})
    raw = getattr(header, "raw", {})
    as_read = getattr(header, "_lines_as_read", {})
    timestamp = getattr(header, "timestamp", None)
    values = collections.OrderedDict()
    for key, value in items:
        if isinstance(value, datetime.datetime):
            timestamp = value
            continue
        values[key if isinstance(key, string_types) else str(key)] = value
    if timestamp is not None and not isinstance(timestamp, datetime.datetime):
        raise TypeError("header timestamp is %r, not a datetime.datetime" % (timestamp,))
    by_entry, written, stamped = [], set(), False
    for kind, what in getattr(header, "layout", ()):
        lines = []
        if kind == KEY and what in values and what not in written:
            lines.append(_key_line(what, values[what], units.get(what), raw.get(what),
                                   as_read.get(what)))
            written.add(what)
        elif kind == TIMESTAMP and timestamp is not None and not stamped:
            text, moment = what
            stamped = True
            line = "# " + (text if moment == timestamp else format_timestamp(timestamp))
            check_text_line("header line", line)
            lines.append(line)
        elif kind == NOTE:
            check_text_line("header line", what)
            lines.append("# " + what)
        by_entry.append(lines)
    after = [_key_line(key, value, units.get(key), raw.get(key), as_read.get(key))
             for key, value in values.items() if key not in written]
    if timestamp is not None and not stamped:
        # Detectors write it after the detector's name, else first.
        stamp = "# " + format_timestamp(timestamp)
        places = by_entry + [after]
        for lines in places:
            named = [index for index, line in enumerate(lines) if line.startswith("# Detector:")]
            if named:
                lines.insert(named[0] + 1, stamp)
                break
        else:
            next((lines for lines in places if lines), places[0]).insert(0, stamp)
    return by_entry, after


def _key_line(key, value, unit, raw, as_read=None):
    """The line of one key; ``as_read`` is its line as read, written again while unchanged."""
    prefix, text = raw or (None, None)
    new_key = prefix is None
    if new_key:
        _check_key(key)
        known = keyword(key.rstrip(":="))
        prefix = ((key.rstrip(":=") + known.separator).rstrip() if known is not None
                  else key)
    else:
        known = keyword(key)
    if new_key and unit is None and known is not None and not isinstance(value, string_types):
        unit = known.unit
    if text is not None and as_read is not None and parse_value(text, key) == (value, unit):
        line = "# " + as_read
        check_text_line("header line", line)
        return line
    if text is None or parse_value(text, key) != (value, unit):
        text = format_value(key, value, unit, times_form=bool(
            (text is not None and _PAIR_TIMES.match(text)) or
            (text is None and known is not None and known.kind == "times")),
            decimals=known.decimals if known is not None else None)
    line = ("# %s %s" % (prefix, text)).rstrip()
    if not _reads_back(line, key, text):
        # '# the note' would be prose, '# Key,x 1' the key 'Key' and
        # '# Key ==' the text '=': written with ':' all read back.
        line = ("# %s: %s" % (prefix, text)).rstrip()
        if not _reads_back(line, key, text):
            raise ValueError("header key %r would not read back as that key" % key)
    check_text_line("header line", line)
    return line


def _reads_back(line, key, text):
    """Whether the reader takes ``line`` for the key ``key`` with the value text ``text``."""
    kind, read_key, rest = parse_line(line[1:].strip())[:3]
    return kind == KEY and read_key == key.rstrip(":=") and rest == text.strip()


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


def format_value(key, value, unit=None, times_form=False, decimals=None):
    """The text a value is written as; it parses back to (value, unit).

    ``decimals`` (as pilatus.KEYWORDS gives them) chooses the form of a
    number, where that form reads back as the same number.
    """
    if isinstance(value, string_types):
        text = value.strip()
        if _breaks_line(text):
            raise ValueError("header value for %r holds a line break" % key)
        return text
    _check_unit(key, unit)
    if isinstance(value, tuple) and len(value) == 2:
        first = _format_number(key, value[0], decimals)
        second = _format_number(key, value[1], decimals)
        if times_form and unit:
            return "%s %s x %s %s" % (first, unit, second, unit)
        text = "(%s, %s)" % (first, second)
    elif isinstance(value, numbers.Real) and not isinstance(value, bool):
        text = _format_number(key, value, decimals)
    else:
        raise ValueError("header value for %r is %r: give text, a number or a "
                         "pair of numbers" % (key, value))
    return text + (" " + unit if unit else "")


def _format_number(key, value, decimals=None):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError("header value for %r holds %r, not a number" % (key, value))
    if isinstance(value, numbers.Integral):
        if isinstance(decimals, int) and decimals > 0:
            return format_number(value, decimals) or "%d" % value
        return "%d" % value
    value = float(value)
    if math.isnan(value) or math.isinf(value):
        raise ValueError("header value for %r is %r, which a header cannot hold"
                         % (key, value))
    # repr is the shortest text that reads back as the same float.
    return format_number(value, decimals) or repr(value)


def _check_key(key):
    if is_sensor_key(key):
        return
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
