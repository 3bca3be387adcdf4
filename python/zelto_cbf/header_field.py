"""Where a file's detector header lies in its text part: the _array_data.header_contents item.

Files written from a header template carry CIF comments and other items
beside that item, '# ...' lines among them:

    _array_data.header_contents
    ;
    # Exposure_time 0.0990000 s          <- the detector's header
    ;
    # Template modified 09:00 22/OCT/2015  <- a CIF comment, kept as text

The header is the value of the first such item, a ';' text field or a
one-line value ('...', "..." or a bare word). Where a text has none that
can be read, every '# ...' line of it counts, as in a text of bare lines.
"""
from __future__ import absolute_import, division, print_function

import collections

from .header import lines_and_ends, parse_header

CONTENTS_ITEM = "_array_data.header_contents"
# CIF separates tokens with spaces and tabs; data names match in any case.
_BLANKS = " \t"
# A token that starts so, or one of these words, is no value but the next
# tag or structure.
_NOT_A_VALUE_START = ("_", "$", "[", "]")
_RESERVED = ("loop_", "data_", "save_", "global_", "stop_")

# text[start:end] is the header's text (within the quotes of a quoted value);
# text[value_start:value_end] is what a new value replaces: for a value on the
# item's line, from the end of the item's name (own_line False), else from
# its line's start. quote is ';' for a text field, the quote of a quoted
# value, "" for a bare word.
HeaderField = collections.namedtuple("HeaderField",
                                     "start end value_start value_end quote own_line")


def read_header(text):
    """The CBFHeader of a file's text part ``text``, which it keeps for writing."""
    field = find_header_field(text)
    header = parse_header(text if field is None else text[field.start:field.end])
    header.source_text = text
    return header


def find_header_field(text):
    """The HeaderField of the first _array_data.header_contents item in
    ``text``, None when it has none whose value reads.

    Lines are those the reader splits; a line that starts with ';' opens or
    closes a text field, in which no item starts. Comments between the item
    and its value are skipped, as CIF skips them: so no edit of header lines
    read where a text has no such value can give it one.
    """
    lines = _lines_at(text)
    in_text_field = False
    for offset, line in lines:
        if line.startswith(";"):
            in_text_field = not in_text_field
            continue
        name_end = _item_name_end(line)
        if in_text_field or name_end is None:
            continue
        rest = line[name_end:].lstrip(_BLANKS)
        if rest and not rest.startswith("#"):
            return _one_line_value(text, offset + name_end, offset + len(line), False)
        for offset, line in lines:
            if line.startswith(";"):
                return _text_field(text, offset, lines)
            if line.strip(_BLANKS) and not line.lstrip(_BLANKS).startswith("#"):
                return _one_line_value(text, offset, offset + len(line), True)
        return None
    return None


def _lines_at(text):
    """(offset, line) of each line of ``text``, one at a time."""
    offset = 0
    for line, end in lines_and_ends(text):
        yield offset, line
        offset += len(line) + len(end)


def _item_name_end(line):
    """Where the item name ends in ``line`` when the line starts with it, else None."""
    start = len(line) - len(line.lstrip(_BLANKS))
    end = start + len(CONTENTS_ITEM)
    if line[start:end].lower() == CONTENTS_ITEM and line[end:end + 1] in ("", " ", "\t"):
        return end
    return None


def _text_field(text, opening, lines):
    """The field whose ';' is at ``opening``: to the next line that starts with
    ';', or to the end of ``text``."""
    closing = next((offset for offset, line in lines if line.startswith(";")), None)
    if closing is None:
        return HeaderField(opening + 1, len(text), opening, len(text), ";", True)
    return HeaderField(opening + 1, closing, opening, closing + 1, ";", True)


def _one_line_value(text, value_start, line_end, own_line):
    """The value that starts after blanks at ``value_start``, on a line that
    ends at ``line_end``; None when it is no value or its quote never closes."""
    start = value_start
    while start < line_end and text[start] in _BLANKS:
        start += 1
    quote = text[start]
    if quote in "'\"":
        # A quote ends the value where blanks or the line's end follow it.
        end = text.find(quote, start + 1, line_end)
        while end >= 0 and end + 1 < line_end and text[end + 1] not in _BLANKS:
            end = text.find(quote, end + 1, line_end)
        if end < 0:
            return None
        return HeaderField(start + 1, end, value_start, end + 1, quote, own_line)
    end = start
    while end < line_end and text[end] not in _BLANKS:
        end += 1
    word = text[start:end]
    if word.startswith(_NOT_A_VALUE_START) or word.lower().startswith(_RESERVED):
        return None
    return HeaderField(start, end, value_start, end, "", own_line)
