"""zelto.mjs in Node against zelto_cbf on every test file both read.

Both read the shared table's files (cbf/tests/files/cases.txt) that the
module can read (plain and gzip): the same frame, the same type, and the
header values a viewer shows parsed alike. Needs node on PATH and zelto_cbf
with numpy (Debian's python3).
"""
from __future__ import absolute_import, division, print_function

import hashlib
import json
import os
import subprocess

import numpy

from zelto_cbf import CBFError, read_cbf, write_cbf
from zelto_cbf.header import parse_header

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = os.path.join(HERE, "..", "..", "cbf", "tests", "files")
# Read by the native library alone: bzip2 and xz are not in the module.
NOT_IN_MODULE = (b"BZh", b"\xfd7zXZ\x00")
HEADER_KEYS = ("Beam_xy", "Detector_distance", "Wavelength", "Pixel_size", "Exposure_time",
               "Exposure_period")


def table_files():
    names = []
    with open(os.path.join(FILES, "cases.txt")) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "read" and fields[1] not in names:
                names.append(fields[1])
    paths = [os.path.join(FILES, name) for name in names]
    readable = []
    for path in paths:
        with open(path, "rb") as f:
            if not f.read(6).startswith(NOT_IN_MODULE):
                readable.append(path)
    return readable


def read_in_node(paths):
    output = subprocess.check_output(["node", os.path.join(HERE, "read_files.mjs")] + paths,
                                     timeout=120)
    return [json.loads(line) for line in output.decode("utf-8").splitlines()]


def python_outcome(path):
    # From memory, as the module reads: a plain file read by path is held
    # to the expansion limit too (plain_zeros_after_stream.cbf).
    with open(path, "rb") as f:
        data = f.read()
    try:
        image = read_cbf(data, use_numpy=True)
    except CBFError:
        return None
    return image


def expected_header(image):
    header = image.header
    wanted = {}
    for key in HEADER_KEYS:
        if key in header:
            value = header[key]
            wanted[key] = {"value": list(value) if isinstance(value, tuple) else value,
                           "unit": header.units.get(key)}
    return wanted


def test_every_file_reads_alike():
    paths = table_files()
    assert len(paths) > 100
    compared = 0
    for path, got in zip(paths, read_in_node(paths)):
        name = os.path.basename(path)
        image = python_outcome(path)
        if image is None:
            # Refused by both; the messages are held to the table by
            # test_files.mjs. Node's inflater takes the members before
            # bytes after the last one, which zelto_cbf refuses.
            if name not in ("gzip_then_garbage.cbf", "gzip_padding_too_long.cbf"):
                assert "error" in got, name
            continue
        assert "error" not in got, (name, got)
        frame, section = image.frame, image.sections[0]
        assert (got["rows"], got["columns"]) == frame.shape, name
        assert got["elementType"] == section.element_type.name, name
        assert got["valuesType"].lower() == frame.dtype.name + "array", name
        assert got["valuesMD5"] == hashlib.md5(frame.tobytes()).hexdigest(), name
        assert got["header"] == expected_header(image), name
        compared += 1
    assert compared > 40


def test_header_values_parse_as_zelto_cbf_parses_them(tmp_path):
    # Lines of every form a viewer's keys are written in, and some that
    # stay text.
    lines = ["# Beam_xy (1231.50, 1263.50) pixels", "# Detector_distance 0.15000 m",
             "# Wavelength 0.97625 A", "# Pixel_size 172e-6 m x 172e-6 m",
             "# Exposure_time +.5e1 s", "# Exposure_period 0.1 ms x 2 s"]
    path = str(tmp_path / "header.cbf")
    write_cbf(path, numpy.zeros((2, 3), numpy.int32), header=parse_header("\n".join(lines)))
    image = read_cbf(path)
    got, = read_in_node([path])
    assert got["header"] == expected_header(image)
    assert set(got["header"]) == set(HEADER_KEYS)
