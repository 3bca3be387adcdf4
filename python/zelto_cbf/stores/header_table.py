"""The headers of a run of frames as columns, one a key, for array stores, and back.

A store holds, beside the frames:
    header/<key>   one entry a frame: numbers as int64 or float64, pairs as
                   (frames, 2) float64, anything else as text; attributes
                   ``key`` (the key as read), ``units`` (its unit, or "") and,
                   where some frames lack the key, ``missing`` (their
                   indices, whose entries are NaN, or "" for text)
    header_lines   each frame's header lines as read, joined by newlines:
                   the header itself, which read_cbf would give again
    text_parts     each frame's whole text before its binary section, as
                   read (data block, conventions, other items), which a
                   CBF file written back keeps
    names          each frame's data block name
A key becomes an array name with '%', '/', a backslash and a leading '.'
escaped as %25, %2F, %5C and %2E: zarr takes a backslash for a '/', and
neither store takes the others.
"""
from __future__ import absolute_import, division, print_function

import collections
import numbers

from ..compat import numpy, string_types
from ..header import parse_header

Column = collections.namedtuple("Column", "key name kind values unit missing")
HEADER_GROUP = "header"
LINES = "header_lines"
TEXT_PARTS = "text_parts"
NAMES = "names"
# Integers beyond int64 (a header may hold 100 digits) stay text.
INT64_LIMIT = 2 ** 63


def header_columns(headers):
    """[Column, ...] of the CBFHeaders ``headers``, keys in first-seen order."""
    keys = collections.OrderedDict()
    for header in headers:
        for key in header:
            keys.setdefault(key, None)
    return [_column(key, headers) for key in keys]


def lines_of(header):
    return "\n".join(header.lines)


def header_from_lines(text):
    """The CBFHeader of a frame's stored header lines, as read_cbf gave it."""
    return parse_header("\n".join("# " + line for line in text.split("\n") if line))


def text_part_of(header):
    """The text before the binary section the header was read from, or ""."""
    return getattr(header, "source_text", None) or ""


def array_name(key):
    name = key.replace("%", "%25").replace("/", "%2F").replace("\\", "%5C")
    return "%2E" + name[1:] if name.startswith(".") else name


def _column(key, headers):
    present = [key in header for header in headers]
    values = [header[key] for header in headers if key in header]
    missing = [index for index, here in enumerate(present) if not here]
    unit = next((header.units[key] for header in headers if key in header.units), None) or ""
    if all(_is_number(v) for v in values) and all(
            -INT64_LIMIT <= v < INT64_LIMIT for v in values if isinstance(v, numbers.Integral)):
        integral = not missing and all(isinstance(v, numbers.Integral) for v in values)
        column = numpy.full(len(headers), numpy.nan if not integral else 0,
                            "i8" if integral else "f8")
        column[numpy.array(present)] = values
        return Column(key, array_name(key), "number", column, unit, missing)
    if all(isinstance(v, tuple) and len(v) == 2 and all(_is_number(x) for x in v)
           for v in values):
        column = numpy.full((len(headers), 2), numpy.nan)
        column[numpy.array(present)] = values
        return Column(key, array_name(key), "pair", column, unit, missing)
    texts = [_text(header, key) if key in header else "" for header in headers]
    return Column(key, array_name(key), "text", texts, unit, missing)


def _is_number(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _text(header, key):
    value = header[key]
    if isinstance(value, string_types):
        return value
    # A key that is text in other frames: this frame's value as written.
    return header.raw.get(key, (None, str(value)))[1]
