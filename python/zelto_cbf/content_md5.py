"""A binary section's Content-MD5: the base64 MD5 of its stream, written and checked."""
from __future__ import absolute_import, division, print_function

import base64
import hashlib

from .errors import CBFError


def md5_base64(stream):
    return base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")


def check_md5(stated, actual):
    if stated != actual:
        raise CBFError("Content-MD5 is %r but the stream's is %s" % (stated, actual))
