"""Makes the shared table of test files, cases.txt, and the files it names.

    PYTHONPATH=BUILD/python/VERSION:python python3 cbf/tests/files/make_cases.py

Each file is read by zelto_cbf (Python 3) as the table records: its values
or its error message, and the text its header gives for a few keys. The
C++ library's tests (cbf/tests/shared_cases_test.cpp) and the Python suite
(python/tests/test_shared_cases.py) both read the table and check that their
reader gives exactly that. The "write" rows name files written by
zelto_cbf.to_cbf_bytes from the frame and header lines they hold, which
the C++ writer must write again byte for byte.

Rows, tab-separated:
  read   FILE  HOW  OUTCOME   HOW: both, memory (from_cbf_bytes) or path (read_cbf
                              of the path; the message less its 'PATH: ')
  value  FILE  KEY  TEXT      the header value's text for KEY, escaped; None: no such key
  write  FILE  NAME  PADDING  CONVENTION   CONVENTION "auto": chosen from the lines
OUTCOME: "ok" then, for each section, TYPE/COLUMNSxROWS/MD5 (the hex MD5 of
its values, little-endian, in its type), or "error" and the message.
"""
from __future__ import print_function

import bz2
import lzma
import os
import random
import struct
import sys
import zlib

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.path.join(HERE, "..", "..", "..", "python")
sys.path.insert(0, os.path.join(PYTHON, "fuzz"))
sys.path.insert(0, os.path.join(PYTHON, "tests"))

import zelto  # noqa: E402
import zelto_cbf  # noqa: E402
from zelto_cbf import CBFError  # noqa: E402
from zelto_cbf.header import parse_header  # noqa: E402

import mutate_cbf  # noqa: E402
from cbf_fixtures import VALUES, good_file, little_endian  # noqa: E402
from test_shared_cases import outcome  # noqa: E402
from test_hostile_files import gzip_member, padded_with_zeros, with_size, ZEROS  # noqa: E402

MARKER = b"\x0c\x1a\x04\xd5"
MEGABYTE = 1 << 20


def gzip(data, level=1):
    compressor = zlib.compressobj(level, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return compressor.compress(data) + compressor.flush()


COMPRESSIONS = [("gz", gzip), ("bz2", lambda d: bz2.compress(d, 1)),
                ("xz", lambda d: lzma.compress(d, preset=0))]


def escaped(text):
    """The latin-1 text with backslashes and every byte outside 0x20-0x7e as \\xNN."""
    return "".join("\\x%02x" % ord(c) if c == "\\" or not 0x20 <= ord(c) < 0x7f else c
                   for c in text)


def read_outcomes(path):
    """(HOW, OUTCOME) rows of the file at ``path``."""
    with open(path, "rb") as f:
        data = f.read()
    memory = outcome(lambda: zelto_cbf.from_cbf_bytes(data, use_numpy=False))
    by_path = outcome(lambda: zelto_cbf.read_cbf(path, use_numpy=False))
    prefix = "error %s: " % path
    if by_path.startswith(prefix):
        by_path = "error " + by_path[len(prefix):]
    if memory == by_path:
        return [("both", memory)]
    return [("memory", memory), ("path", by_path)]


def edit(data, old, new):
    assert old in data, old
    return data.replace(old, new, 1)


def without_md5(data):
    start = data.index(b"Content-MD5: ")
    return data[:start] + data[data.index(b"\r\n", start) + 2:]


def damaged_files():
    """(name, bytes) of the broken and hostile files of test_broken_files and
    test_hostile_files."""
    good = good_file()
    stream = zelto.encode_cbf(len(VALUES), little_endian(VALUES))
    start = good.index(MARKER) + 4
    size = b"X-Binary-Size: %d" % len(stream)
    small = zelto_cbf.to_cbf_bytes(little_endian([1, 2, 300, 4]), 2, 2)
    flipped = bytearray(good)
    flipped[start + 2] ^= 0x01
    md5 = good[good.index(b"Content-MD5: ") + 13:].split(b"\r\n", 1)[0]
    huge = edit(edit(edit(small, b"X-Binary-Size: 8", b"X-Binary-Size: 2147483647"),
                     b"Dimension: 2\r\nX-Binary-Size-Second-Dimension: 2",
                     b"Dimension: 1\r\nX-Binary-Size-Second-Dimension: 2147483647"),
                b"Number-of-Elements: 4", b"Number-of-Elements: 2147483647")
    section = good[good.index(b"_array_data.data"):]
    files = [
        ("good", good),
        ("stream_byte_flipped", bytes(flipped)),
        ("md5_changed", edit(good, md5, b"AAAAAAAAAAAAAAAAAAAAAA==")),
        ("cut_in_stream", good[:start + len(stream) - 1]),
        ("cut_at_marker", good[:start]),
        ("cut_in_mime_header", good[:good.index(b"X-Binary-ID")]),
        ("claims_2g_elements", huge),
        ("too_many_elements", edit(edit(small, b"Second-Dimension: 2",
                                        b"Second-Dimension: 2147483648"),
                                   b"Number-of-Elements: 4", b"Number-of-Elements: 4294967296")),
        ("element_count", edit(good, b"Number-of-Elements: 18", b"Number-of-Elements: 17")),
        ("dimensions", edit(good, b"Second-Dimension: 3", b"Second-Dimension: 4")),
        ("third_dimension", edit(good, b"X-Binary-Size-Padding",
                                 b"X-Binary-Size-Third-Dimension: 2\r\nX-Binary-Size-Padding")),
        ("third_dimension_one", edit(good, b"X-Binary-Size-Padding",
                                     b"X-Binary-Size-Third-Dimension: 001\r\n"
                                     b"X-Binary-Size-Padding")),
        ("fewer_bytes_than_elements", edit(without_md5(good), size, b"X-Binary-Size: 17")),
        ("more_than_7_bytes_each", edit(without_md5(good), size, b"X-Binary-Size: 127") +
         b"\0" * 200),
        ("no_marker", good.replace(MARKER, b"\x0c\x1a\x04\xd4")),
        ("no_boundary", good.replace(b"--CIF-BINARY-FORMAT-SECTION--\r\n", b"")),
        ("conversion", edit(good, b"x-CBF_BYTE_OFFSET", b"x-CBF_PACKED")),
        ("no_conversion", edit(good, b'     conversions="x-CBF_BYTE_OFFSET"\r\n', b"")),
        ("element_type_64", edit(good, b"signed 32-bit", b"signed 64-bit")),
        ("element_type_missing", edit(good, b'X-Binary-Element-Type: "signed 32-bit integer"\r\n',
                                      b"")),
        ("element_type_spaced", edit(good, b'"signed 32-bit integer"',
                                     b'"  Signed   32-BIT integer "')),
        ("values_beyond_type", edit(small, b"signed 32-bit", b"signed 8-bit")),
        ("byte_order", edit(good, b"LITTLE_ENDIAN", b"BIG_ENDIAN")),
        ("transfer_encoding", edit(good, b"Encoding: BINARY", b"Encoding: BASE64")),
        ("size_beyond_stream", edit(without_md5(good), size,
                                    b"X-Binary-Size: %d" % (len(stream) + 1))),
        ("size_short_of_stream", edit(without_md5(good), size,
                                      b"X-Binary-Size: %d" % (len(stream) - 1))),
        ("size_not_a_number", edit(good, size, b"X-Binary-Size: 12a")),
        ("size_5000_digits", edit(good, size, b"X-Binary-Size: " + b"9" * 5000)),
        ("size_zeros_then_19_digits", edit(good, size, b"X-Binary-Size: " + b"0" * 5000 +
                                           b"9" * 19)),
        ("negative_dimension", edit(good, b"Second-Dimension: 3", b"Second-Dimension: -3")),
        ("no_pixels", edit(edit(good, b"Fastest-Dimension: 6", b"Fastest-Dimension: 0"),
                           b"Number-of-Elements: 18", b"Number-of-Elements: 0")),
        ("size_stated_twice", edit(good, b"X-Binary-ID: 1", b"X-Binary-Size: 3")),
        ("no_width", edit(good, b"X-Binary-Size-Fastest-Dimension: 6\r\n", b"")),
        ("line_without_colon", edit(good, b"X-Binary-ID: 1", b"X-Binary-ID 1")),
        ("continuation_lines", edit(good, b"X-Binary-ID: 1", b"X-Binary-ID: 1\r\n  2\r\n\t3")),
        ("second_section_cut", good + section[:section.index(b"X-Binary-ID")]),
        ("second_boundary_damaged", good + section.replace(
            b"--CIF-BINARY-FORMAT-SECTION--\r\n", b"--CIF-BINARY-FORMAT-SECTION-\r\n")),
        ("two_sections", good + section),
        ("damaged_gzip", b"\x1f\x8b\x08\x00" + b"\xff" * 40),
        ("gzip_cut_in_header", gzip(good)[:7]),
        ("gzip_cut_in_trailer", gzip(good)[:-3]),
        ("gzip_then_garbage", gzip(good) + b"\0\0garbage"),
        ("bzip2_then_garbage", bz2.compress(good) + b"garbage"),
        ("xz_then_zeros", lzma.compress(good) + b"\0" * 8),
        ("xz_flipped", edit(lzma.compress(good), lzma.compress(good)[40:41],
                            bytes([lzma.compress(good)[40] ^ 4]))),
        # Cut inside the last block: the cut is the error, not the broken
        # header the output so far holds, which a whole piece would reveal.
        ("bzip2_cut_after_bad_header", bz2.compress(edit(good, b"X-Binary-ID: 1", b"X-Binary-ID 1")) +
         bz2.compress(b"more")[:-10]),
        ("xz_cut_of_bad_header", lzma.compress(edit(good, b"X-Binary-ID: 1", b"X-Binary-ID 1"))[:-20]),
        ("gzip_cut_of_bad_header", gzip(edit(good, b"X-Binary-ID: 1", b"X-Binary-ID 1"))[:-20]),
        ("not_cbf", b"P6\n1 1\n255\n\0\0\0"),
        ("empty", b""),
        # Files of other kinds, named by their first bytes; a CIF text is not.
        ("png_image", b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"),
        ("text_file", b"frame 1\tcounts\r\n" * 3),
        ("cif_text", b"  data_image\n_array_data.data\n"),
        ("short_bzip2", b"BZh9"),
        ("short_xz", b"\xfd7zXZ\x00"),
        ("leading_zeros_size_in_xz", lzma.compress(padded_with_zeros(good, "X-Binary-Size"))),
        ("too_many_digits_gz", gzip(with_size(good, ZEROS + "9" * 19))),
        ("zeros_after_stream_gz", gzip(good + b"\0" * (12 * MEGABYTE))[:-12]),
        ("zeros_after_stream_bz2", bz2.compress(good + b"\0" * (12 * MEGABYTE), 1)[:-12]),
        ("zeros_after_stream_xz", lzma.compress(good + b"\0" * (12 * MEGABYTE), preset=0)[:-12]),
        ("text_no_section_xz", lzma.compress(b"###CBF: VERSION 1.5\r\n" +
                                             b"#" * (12 * MEGABYTE), preset=0)),
        ("sections_with_text_gz", gzip(good + (b"\0" * MEGABYTE + section) * 12)[:-12]),
        ("plain_text_no_section", b"###CBF: VERSION 1.5\r\n" + b"#" * (4 * MEGABYTE)),
        ("plain_zeros_after_stream", good + b"\0" * (4 * MEGABYTE + 10000)),
        ("gzip_padding_too_long", gzip(good) + b"\0" * (4 * MEGABYTE + 1)),
    ]
    for flags in (2, 4 | 8 | 16):
        header, deflated, trailer = gzip_member(good, flags)
        whole = header + deflated + trailer
        files.append(("gzip_flags_%d" % flags, whole + b"\0" * 3 + whole + b"\0"))
        files.append(("gzip_flags_%d_cut_header" % flags, whole[:len(header) - 1]))
    one = zelto_cbf.to_cbf_bytes(b"\0\0\0\0", 1, 1, padding=0)
    boundary = b"--CIF-BINARY-FORMAT-SECTION--"
    first = one.index(boundary)
    one_section = one[first:one.index(boundary + b"--")]
    for count in (4096, 4097):
        data = one[:first] + one_section * count + one[one.index(boundary + b"--"):]
        files.append(("sections_%d_xz" % count, lzma.compress(data)))
    # The hash of a large stream beside its decode, kept small as gzip.
    values = [1000 * (i % 2) for i in range(100000)]
    large = zelto_cbf.to_cbf_bytes(little_endian(values), 400, 250)
    large_start = large.index(MARKER) + 4
    large_flipped = bytearray(large)
    large_flipped[large_start + 1000] ^= 0x01
    files.append(("large_gz", gzip(large, 9)))
    files.append(("large_flipped_gz", gzip(bytes(large_flipped), 9)))
    # Every element type.
    generator = numpy.random.RandomState(7)
    for dtype in ("<i1", "<i2", "<i4", "<u1", "<u2", "<u4"):
        info = numpy.iinfo(dtype)
        frame = generator.randint(info.min, info.max, size=(5, 7), dtype="<i8").astype(dtype)
        frame[0, 0], frame[0, 1] = info.min, info.max
        files.append(("type_" + dtype[1:], zelto_cbf.to_cbf_bytes(frame)))
    # Mutations as the Python fuzzer makes them, of fixed seeds.
    for seed in range(60):
        generator = random.Random(seed)
        base = generator.choice(mutate_cbf.seeds(generator))
        kind, data = mutate_cbf.mutate(base, generator)
        files.append(("mutated_%02d_%s" % (seed, kind.replace("-", "_")), data))
    return files


HEADER_TEXT = (b"###CBF: VERSION 1.5\r\n# CBF file written by a detector\r\ndata_run7_00012\r\n\r\n"
               b"_array_data.header_convention \"PILATUS_1.2\"\r\n"
               b"_array_data.header_contents\r\n;\r\n"
               b"# Detector: PILATUS3 6M, S/N 60-0100\r\n"
               b"# 2016-03-05T09:01:45.613\r\n"
               b"# Pixel_size 172e-6 m x 172e-6 m\r\n"
               b"# Silicon sensor, thickness 0.000320 m\r\n"
               b"# Exposure_time 0.0964000 s\r\n"
               b"#Count_cutoff 388705 counts\r\n"
               b"# Tau = 199.1e-09 s\r\n"
               b"# Threshold_setting: 6330 eV\r\n"
               b"# Beam_xy (730.00, 865.00) pixels\r\n"
               b"# the following items are prose\r\n"
               b"# a_lower 12 mm\r\n"
               b"# FIXME: a note\r\n"
               b"# Exposure_time 0.5 s\r\n"
               b"#\r\n"
               b";\r\n\r\n_array_data.data\r\n;\r\n")
HEADER_KEYS = ["CBF", "Detector", "Pixel_size", "Silicon sensor, thickness", "Exposure_time",
               "Count_cutoff", "Tau", "Threshold_setting", "Beam_xy", "the", "a_lower",
               "FIXME", "Missing"]


def header_files():
    """(name, bytes, keys) of files whose header text the table records."""
    good = good_file()
    body = good[good.index(b"--CIF-BINARY-FORMAT-SECTION--"):]
    one_line = (b"###CBF: VERSION 1.5\r\ndata_x\r\n_array_data.header_contents "
                b"'# Exposure_time 1.5 s'\r\n_array_data.data\r\n;\r\n")
    no_item = b"###CBF: VERSION 1.5\r\ndata_x\n  # Wavelength 1.0 A\r\n# Flux 3\n###not\r\n"
    return [("header_pilatus", HEADER_TEXT + body, HEADER_KEYS),
            ("header_one_line", one_line + body, ["Exposure_time"]),
            ("header_no_item", no_item + body, ["Wavelength", "Flux"])]


# Frames and header lines written by to_cbf_bytes: (name, frame, lines,
# block name, padding, convention).
def write_cases():
    generator = numpy.random.RandomState(11)
    detector = generator.poisson(3, size=(37, 53)).astype("<i4")
    detector[5, 7], detector[6, 8] = -1, -2
    pilatus = ["# Detector: PILATUS3 6M, S/N 60-0100", "# 2016-03-05T09:01:45.613",
               "# Pixel_size 172e-6 m x 172e-6 m", "# Exposure_time 0.0964000 s",
               "# Count_cutoff 388705 counts", "# Beam_xy (730.00, 865.00) pixels"]
    plain = ["# Note written by hand", "# Flag"]
    u16 = generator.randint(0, 65535, size=(9, 4)).astype("<u2")
    i8 = generator.randint(-128, 127, size=(3, 3)).astype("<i1")
    u32 = generator.randint(0, 2 ** 32 - 1, size=(4, 6), dtype="<i8").astype("<u4")
    return [("write_pilatus", detector, pilatus, None, 4095, None),
            ("write_plain_lines", detector, plain, None, 4095, None),
            ("write_no_header", detector, [], None, 4095, None),
            ("write_timestamp_only", i8, ["# 2007/Jun/17 15:12:36.928"], None, 4095, None),
            ("write_named_unpadded", u16, pilatus[:2], "frame_7", 0, None),
            ("write_convention_given", u32, plain, "run", 17, "MY_CONVENTION_2"),
            ("write_convention_none", detector, pilatus, None, 4095, ""),
            ("write_one_pixel", numpy.array([[2 ** 31 - 1]], "<i4"), plain, None, 1, None)]


def written(frame, lines, name, padding, convention):
    return zelto_cbf.to_cbf_bytes(frame, header=parse_header("\r\n".join(lines)), name=name,
                                  padding=padding, convention=convention)


def main():
    rows = []
    for name, data in damaged_files():
        path = os.path.join(HERE, name + ".cbf")
        with open(path, "wb") as f:
            f.write(data)
        rows += [("read", name + ".cbf", how, result) for how, result in read_outcomes(path)]
    for name, data, keys in header_files():
        path = os.path.join(HERE, name + ".cbf")
        with open(path, "wb") as f:
            f.write(data)
        rows += [("read", name + ".cbf", how, result) for how, result in read_outcomes(path)]
        raw = zelto_cbf.read_cbf(path).header.raw
        for key in keys:
            rows.append(("value", name + ".cbf", key,
                         escaped(raw[key][1]) if key in raw else "None"))
    for name, frame, lines, block, padding, convention in write_cases():
        with open(os.path.join(HERE, name + ".cbf"), "wb") as f:
            f.write(written(frame, lines, block, padding, convention))
        rows.append(("write", name + ".cbf", block or "image", str(padding),
                     "auto" if convention is None else convention))
    with open(os.path.join(HERE, "cases.txt"), "w") as f:
        f.write("# Made by make_cases.py, which says what each row holds.\n")
        for row in rows:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
