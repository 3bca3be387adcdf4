"""The one exception every fault in a file is reported with."""
from __future__ import absolute_import, division, print_function


class CBFError(ValueError):
    """A CBF file that this reader cannot or will not read."""
