from __future__ import absolute_import, division, print_function

import array
import os
import shutil
import struct
import tempfile
import unittest
import zlib

from zelto_cbf.png import encode_png
from zelto_cbf.preview import LOWEST_GREY, preview_levels, write_preview
from zelto_cbf.synthetic import make_frame

try:
    import numpy
except ImportError:
    numpy = None


def read_png(data):
    """Returns (IHDR fields, rows of levels) after checking every chunk's CRC."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("bad signature %r" % data[:8])
    chunks, at = [], 8
    while at < len(data):
        length, = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise AssertionError("CRC of %r chunk does not match" % kind)
        chunks.append((kind, body))
        at += 12 + length
    kinds = [kind for kind, _ in chunks]
    if kinds[0] != b"IHDR" or kinds[-1] != b"IEND" or b"IDAT" not in kinds:
        raise AssertionError("chunks in order %r" % kinds)
    ihdr = struct.unpack(">IIBBBBB", chunks[0][1])
    width, height = ihdr[:2]
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    if len(raw) != height * (width + 1):
        raise AssertionError("IDAT holds %d bytes for %d x %d" % (len(raw), width, height))
    rows = []
    for y in range(height):
        line = bytearray(raw[y * (width + 1):(y + 1) * (width + 1)])
        if line[0] != 0:
            raise AssertionError("row %d has filter %d" % (y, line[0]))
        rows.append(list(line[1:]))
    return ihdr, rows


class EncodePngTest(unittest.TestCase):

    def test_valid_greyscale_png(self):
        rows = [bytearray([0, 128, 255]), bytearray([1, 2, 3])]
        ihdr, read = read_png(encode_png(3, 2, rows))
        # width, height, 8-bit, greyscale, deflate, filter method 0, no interlace
        self.assertEqual(ihdr, (3, 2, 8, 0, 0, 0, 0))
        self.assertEqual(read, [[0, 128, 255], [1, 2, 3]])

    def test_rows_must_match_the_size(self):
        self.assertRaises(ValueError, encode_png, 3, 2, [bytearray(3)])
        self.assertRaises(ValueError, encode_png, 3, 1, [bytearray(2)])


class PreviewTest(unittest.TestCase):
    # 7 x 4 frame: one spot of 1000, a gap column, a dead pixel.
    WIDTH, HEIGHT = 7, 4
    VALUES = [3, 3, -1, 0, 0, 0, 0,
              3, 1000, -1, 0, 0, 0, 0,
              3, 3, -1, 0, -2, 0, 9,
              3, 3, -1, 0, 0, 0, 0]

    def frames(self, offset=0):
        values = [v + offset if v >= 0 else v for v in self.VALUES]
        yield "array", array.array("i", values)
        if numpy is not None:
            yield "numpy", numpy.array(values, numpy.int32).reshape(self.HEIGHT, self.WIDTH)

    def preview(self, frame, max_side, width=WIDTH, height=HEIGHT):
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "p.png")
            size = write_preview(path, [(frame, width, height)], max_side)
            with open(path, "rb") as f:
                ihdr, rows = read_png(f.read())
        finally:
            shutil.rmtree(folder)
        self.assertEqual(size, ihdr[:2])
        return rows

    def test_full_size_levels(self):
        low = LOWEST_GREY
        for label, frame in self.frames():
            rows = self.preview(frame, 1024)
            self.assertEqual(len(rows), self.HEIGHT, label)
            self.assertEqual(rows[1][1], 255, label)        # the largest count
            self.assertEqual([r[2] for r in rows], [0] * 4, label)  # the gap
            self.assertEqual(rows[2][4], 0, label)          # the dead pixel
            self.assertEqual(rows[0][3], low, label)        # the lowest count
            # 3 and 9 lie in order between 0 and the top.
            self.assertTrue(low < rows[0][0] < rows[2][6] < 255, (label, rows))

    def test_scale_starts_at_the_lowest_count(self):
        expected = self.preview(next(self.frames())[1], 1024)
        for label, frame in self.frames(offset=8000):
            self.assertEqual(self.preview(frame, 1024), expected, label)

    def test_shrunk_blocks_show_their_largest_count(self):
        for label, frame in self.frames():
            # 7 x 4 into at most 3 pixels a side: blocks of 3 x 3, the edge
            # blocks cut short.
            rows = self.preview(frame, 3)
            self.assertEqual((len(rows[0]), len(rows)), (3, 2), label)
            low = LOWEST_GREY
            self.assertEqual(rows[0][0], 255, label)
            # Gap and dead pixel lose to the counts of their blocks.
            self.assertEqual([rows[0][1], rows[1][2]], [low, low], label)
            self.assertTrue(low < rows[1][0] < rows[0][2] < 255, (label, rows))

    def test_both_paths_give_the_same_levels(self):
        for max_side in (1024, 3):
            for contrast, top in [("log", None), ("linear", None), ("log", 500)]:
                previews = [preview_levels(frame, self.WIDTH, self.HEIGHT, max_side,
                                           contrast, top)
                            for _, frame in self.frames()]
                self.assertEqual(len(set(repr(p) for p in previews)), 1, previews)

    def test_dark_frame_shows_background_and_spots(self):
        # Background of 1-5 counts under spots of up to 1e5: a stretch over
        # the whole range would leave the background black.
        frame = make_frame(300, 200, seed=4)
        flat_frame = frame.ravel().tolist() if hasattr(frame, "ravel") else frame
        rows = self.preview(frame, 1024, 300, 200)
        levels = [level for row in rows for level in row]
        background = sorted(level for level, count in zip(levels, flat_frame)
                            if 0 <= count < 20)
        self.assertTrue(LOWEST_GREY + 10 < background[len(background) // 2] < 128,
                        background[len(background) // 2])
        brightest = max(range(len(flat_frame)), key=flat_frame.__getitem__)
        self.assertEqual(levels[brightest], 255)

    def test_weak_and_bright_frames_show_their_spots_not_their_photons(self):
        # Fine-sliced frames: most pixels 0 or 1 count, with spots and a hot
        # pixel; and the same on a background of 9000. A stretch to the
        # 99.5th percentile makes every photon as white as a spot.
        width, height = 300, 200
        weak = [1 if (index * 7919) % 5 == 0 else 0 for index in range(width * height)]
        strong, faint = range(10, 60000, 2000), range(1010, 60000, 2000)
        for at in strong:
            weak[at] = 1000
        for at in faint:
            weak[at] = 30
        weak[99], weak[1], weak[2] = 10 ** 6, -1, 1
        bright = [value + 9000 if value >= 0 else value for value in weak]
        for label, values in [("weak", weak), ("bright", bright)]:
            frames = [array.array("i", values)]
            if numpy is not None:
                frames.append(numpy.array(values, numpy.int32).reshape(height, width))
            for frame in frames:
                levels = [level for row in preview_levels(frame, width, height)[2]
                          for level in row]
                self.assertEqual(levels[1], 0, label)
                self.assertEqual(set(levels[at] for at in strong), set([255]), label)
                dimmest_spot = min(levels[at] for at in faint)
                self.assertTrue(LOWEST_GREY < levels[2] < 100 < dimmest_spot < 255,
                                (label, levels[2], dimmest_spot))
                linear = [level for row in preview_levels(frame, width, height,
                                                          contrast="linear")[2]
                          for level in row]
                self.assertEqual(linear[2], 255, label)

    def test_top_of_the_scale_and_contrast_chosen(self):
        for label, frame in self.frames():
            for contrast in ("log", "linear"):
                rows = preview_levels(frame, self.WIDTH, self.HEIGHT, contrast=contrast,
                                      top=9)[2]
                # 9 and 1000 both white, 3 between the lowest and them.
                self.assertEqual((rows[2][6], rows[1][1]), (255, 255), (label, contrast))
                self.assertTrue(LOWEST_GREY < rows[0][0] < 255, (label, contrast))
            # A top below the lowest count still gives a scale of one count.
            rows = preview_levels(frame, self.WIDTH, self.HEIGHT, top=-5)[2]
            self.assertEqual((rows[0][3], rows[2][6]), (LOWEST_GREY, 255), label)
            with self.assertRaises(ValueError):
                preview_levels(frame, self.WIDTH, self.HEIGHT, contrast="gamma")

    def test_contact_sheet_tiles_each_frame(self):
        frame = next(self.frames())[1]
        rows = self.preview_sheet([(frame, self.WIDTH, self.HEIGHT)] * 3)
        # A 2 x 2 grid, a gap of 4 between tiles, the last tile empty.
        self.assertEqual((len(rows[0]), len(rows)), (2 * 7 + 4, 2 * 4 + 4))
        single = self.preview(frame, 1024)
        self.assertEqual([row[11:18] for row in rows[:4]], single)
        self.assertEqual([row[:7] for row in rows[8:]], single)
        self.assertEqual(set(rows[5]) | set(rows[10][11:]), set([0]))

    def preview_sheet(self, frames):
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "sheet.png")
            write_preview(path, frames, 40)
            with open(path, "rb") as f:
                return read_png(f.read())[1]
        finally:
            shutil.rmtree(folder)

    def test_all_negative_block_is_black(self):
        rows = self.preview(array.array("i", [-1, -1, -2, -1]), 1, width=2, height=2)
        self.assertEqual(rows, [[0]])


if __name__ == "__main__":
    unittest.main()
