"""The reference set's format (kerchunk's, version 1), read with json alone.

    {"version": 1, "refs": {key: data | [url] | [url, offset, length]}}

What references() writes and what reads a set (open_references, the
viewer's server) accept; no store package is needed to check it.
"""
from __future__ import absolute_import, division, print_function

import json

from ..errors import CBFError

REFERENCE_VERSION = 1


def decoded_set(text, name):
    """What the JSON bytes ``text`` hold, to be checked_refs(); CBFError naming ``name``
    if they are no JSON."""
    try:
        return json.loads(text.decode("utf-8"))
    except ValueError as e:
        raise CBFError("%s: not a reference set: not JSON (%s)" % (name, e))


def checked_refs(found, name):
    """``found["refs"]``; CBFError naming ``name`` unless ``found`` is a set of version 1
    without templates or generators."""
    if not isinstance(found, dict) or found.get("version") != REFERENCE_VERSION or \
            not isinstance(found.get("refs"), dict):
        raise CBFError("%s: not a reference set of version %d ({\"version\": %d, \"refs\": "
                       "{...}})" % (name, REFERENCE_VERSION, REFERENCE_VERSION))
    if "templates" in found or "gen" in found:
        raise CBFError("%s: its references use templates or generators, which "
                       "references() never writes" % name)
    return found["refs"]


def is_reference(ref):
    """True for [url] or [url, offset, length] with offset and length counts."""
    if not isinstance(ref, list) or len(ref) not in (1, 3) or not isinstance(ref[0], str):
        return False
    return all(isinstance(n, int) and not isinstance(n, bool) and n >= 0 for n in ref[1:])
