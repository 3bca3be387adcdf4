"""What the array-store tests share: which packages import, and small runs of files."""
from __future__ import absolute_import, division, print_function

import os
import sys
import unittest

import zelto_cbf
from zelto_cbf.synthetic import make_frame

try:
    import numpy
    import numcodecs  # noqa: F401
    import zarr  # noqa: F401
    import fsspec  # noqa: F401
    STORES = sys.version_info[0] >= 3
except ImportError:
    STORES = False

needs_stores = unittest.skipUnless(
    STORES, "needs Python 3 with numpy, numcodecs, zarr and fsspec (Debian's python3-zarr "
    "and python3-fsspec serve the system python3)")

# Header lines as detectors write them: numbers, pairs both ways, text.
HEADER = [("Exposure_time", "0.0964000 s"), ("Pixel_size", "172e-6 m x 172e-6 m"),
          ("Beam_xy", "(730.00, 865.00) pixels"), ("Detector:", "PILATUS 6M, S/N 60-0100"),
          ("Count_cutoff", "1048500 counts")]


def write_run(folder, frames=3, width=40, height=30, kind="detector", dtype=None):
    """Paths of ``frames`` CBF files in ``folder``, and their frames (numpy arrays).

    Each header has the lines above, with a start angle that differs from
    frame to frame, and the first alone has one more key.
    """
    paths, images = [], []
    for index in range(frames):
        frame = make_frame(width, height, seed=index + 1, kind=kind)
        if dtype is not None:
            frame = numpy.clip(frame, numpy.iinfo(dtype).min, numpy.iinfo(dtype).max)
            frame = frame.astype(dtype)
        header = HEADER + [("Start_angle", "%.4f deg." % (0.1 * index))]
        if index == 0:
            header.append(("Threshold_setting:", "6329 eV"))
        path = os.path.join(folder, "frame_%04d.cbf" % (index + 1))
        zelto_cbf.write_cbf(path, frame, header=header, name="frame_%d" % (index + 1))
        paths.append(path)
        images.append(frame)
    return paths, images
