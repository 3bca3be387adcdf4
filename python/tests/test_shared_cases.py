"""The shared table of test files (cbf/tests/files/cases.txt) read and written as it records.

The native library's tests read the same table; cbf/tests/files/make_cases.py
made it from this library's reads and writes.
"""
from __future__ import absolute_import, division, print_function

import hashlib
import io
import os
import sys
import unittest

import zelto_cbf
from zelto_cbf import CBFError
from zelto_cbf.header import parse_header

FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cbf", "tests",
                     "files")


def rows(kind):
    with io.open(os.path.join(FILES, "cases.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == kind:
                yield fields[1:]


def outcome(read):
    try:
        image = read()
    except CBFError as e:
        return "error " + str(e)
    parts = []
    for section, frame in zip(image.sections, image.frames):
        part = "%s/%dx%d/%s" % (section.element_type.name.replace(" ", "_"), section.width,
                                section.height, hashlib.md5(frame.tobytes()).hexdigest())
        if parts and parts[-1][0] == part:
            parts[-1][1] += 1
        else:
            parts.append([part, 1])
    return "ok " + " ".join(part if count == 1 else "%s*%d" % (part, count)
                            for part, count in parts)


def unescaped(text):
    pieces = text.split("\\x")
    return pieces[0] + "".join(chr(int(piece[:2], 16)) + piece[2:] for piece in pieces[1:])


@unittest.skipIf(sys.version_info[0] < 3 or sys.byteorder != "little",
                 "the table holds Python 3's messages and little-endian values")
class SharedCasesTest(unittest.TestCase):

    def test_reads(self):
        for name, how, expected in rows("read"):
            path = os.path.join(FILES, name)
            if how in ("both", "memory"):
                with open(path, "rb") as f:
                    data = f.read()
                self.assertEqual(outcome(lambda: zelto_cbf.from_cbf_bytes(data, use_numpy=False)),
                                 expected, (name, "memory"))
            if how in ("both", "path"):
                said = outcome(lambda: zelto_cbf.read_cbf(path, use_numpy=False))
                self.assertEqual(said.replace("error %s: " % path, "error ", 1), expected,
                                 (name, "path"))

    def test_header_values(self):
        for name, key, expected in rows("value"):
            raw = zelto_cbf.read_cbf(os.path.join(FILES, name), use_numpy=False).header.raw
            self.assertEqual(raw[key][1] if key in raw else None,
                             None if expected == "None" else unescaped(expected), (name, key))

    def test_writes(self):
        for name, block, padding, convention in rows("write"):
            with open(os.path.join(FILES, name), "rb") as f:
                data = f.read()
            image = zelto_cbf.from_cbf_bytes(data, use_numpy=False)
            header = parse_header("\r\n".join("# " + line for line in image.header.lines))
            self.assertEqual(zelto_cbf.to_cbf_bytes(
                image.frame, image.width, image.height, header, name=block, padding=int(padding),
                convention=None if convention == "auto" else convention), data, name)


if __name__ == "__main__":
    unittest.main()
