"""Summary figures of a frame: extremes, mean and masked pixels."""
from __future__ import absolute_import, division, print_function

import collections

from .compat import numpy

FrameStatistics = collections.namedtuple("FrameStatistics", "low high mean masked pixels")


def frame_statistics(frame):
    """Min and max of every pixel; the mean of those not masked (negative), and their count.

    On an empty frame, or one with every pixel masked, the mean is None.
    """
    if numpy is not None and isinstance(frame, numpy.ndarray):
        if not frame.size:
            return FrameStatistics(None, None, None, 0, 0)
        shown = frame[frame >= 0] if frame.dtype.kind == "i" else frame.ravel()
        mean = float(shown.mean(dtype=numpy.float64)) if shown.size else None
        return FrameStatistics(int(frame.min()), int(frame.max()), mean,
                               int(frame.size - shown.size), int(frame.size))
    if not len(frame):
        return FrameStatistics(None, None, None, 0, 0)
    shown = [value for value in frame if value >= 0]
    mean = sum(shown) / len(shown) if shown else None
    return FrameStatistics(min(frame), max(frame), mean, len(frame) - len(shown), len(frame))
