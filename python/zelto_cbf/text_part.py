"""The text before a CBF file's binary section: new, or kept as read with what a write changes.

A file read and written again keeps its data block name, its header
convention, every header line and every other item, as they were; a header
whose values changed has its '# ' lines rewritten in place, and a name or
convention the caller gives replaces the one read.
"""
from __future__ import absolute_import, division, print_function

from .header import (TEXT_ENCODING, block_name, check_text_line, header_line_places,
                     header_lines, lines_and_ends, parse_header)
from .header_field import CONTENTS_ITEM, find_header_field
from .pilatus import CONVENTION, keyword
from .sections import MARKER, opening_boundary

DEFAULT_NAME = "image"
CONVENTION_ITEM = "_array_data.header_convention"


def text_part(header, name=None, convention=None):
    """The bytes of a file's text, up to where its binary section's boundary starts."""
    source = getattr(header, "source_text", None)
    if source is not None:
        text = _kept(source, header, name, convention)
        if text is not None:
            return text
        name = name or block_name(source)
    lines = header_lines(header)
    if convention is None:
        convention = CONVENTION if _uses_keywords(header) else ""
    text = ["###CBF: VERSION 1.5", "data_" + (name or DEFAULT_NAME), ""]
    if convention:
        text.append(_convention_line(convention))
    text += [CONTENTS_ITEM, ";"] + lines + [";", "", "_array_data.data", ";", ""]
    return "\r\n".join(text).encode(TEXT_ENCODING)


def _kept(source, header, name, convention):
    """The source text with what changed written in, or None if it has neither a
    header field nor header lines.

    Lines are split where the reader splits them, and every line left as it
    was keeps its own line end: a form feed or a latin-1 0x85 in another
    item's value stays what it was. The header's lines are rewritten within
    its field (header_field), and nothing outside it changes; a text with
    no such field has its '# ' lines rewritten wherever they are.
    """
    newline = "\r\n" if "\r\n" in source else "\n"
    field = find_header_field(source)
    start, end = (0, len(source)) if field is None else (field.start, field.end)
    pieces = list(lines_and_ends(source[start:end]))
    at = [index for index, (line, _) in enumerate(pieces) if _is_header_line(line)]
    if field is None and not at:
        return None
    text = source
    if convention is None and not at and CONVENTION_ITEM not in source and \
            _uses_keywords(header):
        # Lines given to a field that held none are a new header: they are
        # named by their convention as a new file's would be.
        convention = CONVENTION
    if header_lines(header) != header_lines(parse_header(source[start:end])):
        if field is not None and field.quote != ";" and not at:
            # A one-line value that is no header line ('.', '?') gives way
            # to the lines written there.
            pieces = []
        pieces = _with_header_written(pieces, at, header, newline)
        text = _with_field_written(source, field, pieces, newline)
    if name is not None or convention is not None:
        pieces = list(lines_and_ends(text))
        if name is not None:
            pieces = _replaced(pieces, "data_", "data_" + name, None, newline)
        if convention is not None:
            pieces = _replaced(pieces, CONVENTION_ITEM,
                               _convention_line(convention) if convention else None,
                               CONTENTS_ITEM, newline)
        text = "".join(line + end for line, end in pieces)
    if not text.endswith(("\n", "\r")):
        text += newline
    data = text.encode(TEXT_ENCODING)
    # The text was read before a boundary; a caller's edits must not add one.
    if opening_boundary(data, 0) >= 0 or data.find(MARKER) >= 0:
        raise ValueError("the header's source_text holds a binary section's boundary or "
                         "data marker")
    return data


def _with_header_written(pieces, at, header, newline):
    """``pieces`` with the header lines at the indices ``at`` written anew from ``header``.

    Each line read gives way to what its entry of the layout writes now, in
    place, and keys new to the layout go after the last header line, or
    after the last piece when there is none. A header whose layout is not
    that of these lines is written as a block at the first of them.
    """
    if not at:
        return _appended(pieces, header_lines(header), newline)
    by_entry, after = header_line_places(header)
    if len(by_entry) != len(at):
        by_entry = [[] for _ in at]
        by_entry[0], after = header_lines(header), []
    last = at[-1]
    entry_at = dict((index, entry) for entry, index in enumerate(at))
    rebuilt = []
    for index, (line, end) in enumerate(pieces):
        if index not in entry_at:
            rebuilt.append((line, end))
            continue
        lines = by_entry[entry_at[index]] + (after if index == last else [])
        # The last takes the line end of the one it replaces.
        rebuilt += [(new, newline) for new in lines[:-1]] + [(new, end) for new in lines[-1:]]
    return rebuilt


def _appended(pieces, lines, newline):
    """``pieces`` followed by ``lines``, the last of which ends as the last piece did."""
    if not lines:
        return pieces
    if not pieces:
        return [(line, newline) for line in lines[:-1]] + [(lines[-1], "")]
    last, end = pieces[-1]
    return (pieces[:-1] + [(last, end or newline)] + [(line, newline) for line in lines[:-1]] +
            [(lines[-1], end)])


def _with_field_written(source, field, pieces, newline):
    """``source`` with the header field's text made the lines ``pieces``.

    A one-line value keeps its quotes while it stays one line they can
    hold; otherwise it becomes a text field, its ';' at a line's start.
    """
    body = "".join(line + end for line, end in pieces)
    if field is None:
        return body
    if field.quote == ";" or (field.quote and len(pieces) <= 1 and field.quote not in body):
        return source[:field.start] + body + source[field.end:]
    opening = "" if field.own_line else newline
    if body and not body.endswith(("\n", "\r")):
        body += newline
    return "%s%s;%s%s;%s" % (source[:field.value_start], opening, newline, body,
                             source[field.value_end:])


def _replaced(pieces, start, new_line, before, newline):
    """``pieces`` with the first line that starts with ``start`` made ``new_line``
    (None: dropped).

    With none there, ``new_line`` goes before the first line that starts
    with ``before``, when that is given and found.
    """
    for index, (line, end) in enumerate(pieces):
        if line.startswith(start):
            return pieces[:index] + ([(new_line, end)] if new_line else []) + pieces[index + 1:]
    if new_line and before:
        for index, (line, _) in enumerate(pieces):
            if line.startswith(before):
                return pieces[:index] + [(new_line, newline)] + pieces[index:]
    return pieces


def _convention_line(convention):
    line = '%s "%s"' % (CONVENTION_ITEM, convention)
    if '"' in convention:
        raise ValueError("header convention %r holds a quote" % convention)
    check_text_line("header convention", line)
    return line


def _is_header_line(line):
    line = line.strip()
    return line.startswith("#") and not line.startswith("###") and bool(line[1:].strip())


def _uses_keywords(header):
    keys = header.keys() if hasattr(header, "keys") else [key for key, _ in header]
    return any(keyword(str(key).rstrip(":=")) is not None for key in keys) or bool(
        getattr(header, "timestamp", None))

