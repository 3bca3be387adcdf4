"""A binary section's Content-MD5: the base64 MD5 of its stream, written and checked."""
from __future__ import absolute_import, division, print_function

import base64
import hashlib
import re

from .errors import CBFError


def md5_base64(stream):
    return base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")


# An MD5 in base64: 22 characters of the alphabet, then "==".
_AN_MD5 = re.compile(r"[A-Za-z0-9+/]{22}==\Z")


def check_md5(stated, actual):
    if stated == actual:
        return
    if not _AN_MD5.match(stated):
        raise CBFError("Content-MD5 is %r, not 24 base64 characters" % (stated,))
    raise CBFError("Content-MD5 is %r but the stream's is %s" % (stated, actual))
