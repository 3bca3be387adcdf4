"""The text before a CBF file's binary section: new, or kept as read with what a write changes.

A file read and written again keeps its data block name, its header
convention, every header line and every other item, as they were; a header
whose values changed has its '# ' lines rewritten in place, and a name or
convention the caller gives replaces the one read.
"""
from __future__ import absolute_import, division, print_function

from .header import TEXT_ENCODING, block_name, check_text_line, header_lines, parse_header
from .pilatus import CONVENTION, keyword
from .sections import MARKER, opening_boundary

DEFAULT_NAME = "image"
CONVENTION_ITEM = "_array_data.header_convention"
CONTENTS_ITEM = "_array_data.header_contents"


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
    """The source text with what changed written in, or None if it has no header lines."""
    newline = "\r\n" if "\r\n" in source else "\n"
    lines = source.splitlines()
    at = [index for index, line in enumerate(lines) if _is_header_line(line)]
    if not at:
        return None
    written = header_lines(header)
    if written != header_lines(parse_header(source)):
        header_at = set(at)
        lines = lines[:at[0]] + written + [line for index, line in enumerate(lines)
                                           if index > at[0] and index not in header_at]
    if name is not None:
        lines = _replaced(lines, "data_", "data_" + name, None)
    if convention is not None:
        lines = _replaced(lines, CONVENTION_ITEM,
                          _convention_line(convention) if convention else None, CONTENTS_ITEM)
    if lines == source.splitlines():
        text = source
    else:
        text = newline.join(lines) + newline
    if not text.endswith(("\n", "\r")):
        text += newline
    data = text.encode(TEXT_ENCODING)
    # The text was read before a boundary; a caller's edits must not add one.
    if opening_boundary(data, 0) >= 0 or data.find(MARKER) >= 0:
        raise ValueError("the header's source_text holds a binary section's boundary or "
                         "data marker")
    return data


def _replaced(lines, start, new_line, before):
    """``lines`` with the first that starts with ``start`` made ``new_line`` (None: dropped).

    With none there, ``new_line`` goes before the first line that starts
    with ``before``, when that is given and found.
    """
    for index, line in enumerate(lines):
        if line.startswith(start):
            return lines[:index] + ([new_line] if new_line else []) + lines[index + 1:]
    if new_line and before:
        for index, line in enumerate(lines):
            if line.startswith(before):
                return lines[:index] + [new_line] + lines[index:]
    return lines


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

