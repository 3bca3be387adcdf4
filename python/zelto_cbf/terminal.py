"""Text from files made safe to print: no control character reaches the terminal.

A header value, a data block name or a file name may hold escape sequences
that set a terminal's title, move its cursor or erase what it shows; C1
controls (0x80-0x9f, latin-1 text's upper controls) act as escapes on some
terminals, and bidirectional overrides reorder what is shown. Each is
printed as a backslash escape instead, as repr() would show it.
"""
from __future__ import absolute_import, division, print_function

import re

# C0 controls but the line feed, DEL and C1 controls, line and paragraph
# separators, and the marks and overrides of bidirectional text.
_CONTROLS = re.compile(u"[\x00-\x09\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f"
                       u"\u2028-\u202e\u2066-\u2069]")


def escaped(text):
    """``text`` (unicode) with every control character but the line feed backslash-escaped."""
    return _CONTROLS.sub(_escape, text)


def _escape(match):
    code = ord(match.group(0))
    return u"\\x%02x" % code if code < 0x100 else u"\\u%04x" % code
