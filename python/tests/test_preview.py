from __future__ import absolute_import, division, print_function

import array
import math
import os
import random
import shutil
import struct
import tempfile
import unittest
import zlib

from zelto_cbf.contact_sheet import contact_sheet, sheet_layout
from zelto_cbf.glyphs import draw_text, fitted, text_width
from zelto_cbf.png import encode_png
from zelto_cbf.preview import BACKGROUND_GREY, LOWEST_GREY, preview_levels, write_preview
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


def level_rows(levels):
    """The rows of preview_levels' (width, height, rows) as lists of levels."""
    return [list(row) for row in levels[2]]


class PreviewTest(unittest.TestCase):
    # 7 x 4 frame: one spot of 1000, a gap column, a dead pixel.
    WIDTH, HEIGHT = 7, 4
    VALUES = [3, 3, -1, 0, 0, 0, 0,
              3, 1000, -1, 0, 0, 0, 0,
              3, 3, -1, 0, -2, 0, 9,
              3, 3, -1, 0, 0, 0, 0]

    def frames(self, offset=0, values=VALUES, width=WIDTH, height=HEIGHT):
        values = [v + offset if v >= 0 else v for v in values]
        yield "array", array.array("i", values)
        if numpy is not None:
            yield "numpy", numpy.array(values, numpy.int32).reshape(height, width)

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
            rows = self.preview(frame, 7)
            self.assertEqual(len(rows), self.HEIGHT, label)
            self.assertEqual(rows[1][1], 255, label)        # the largest count
            self.assertEqual([r[2] for r in rows], [0] * 4, label)  # the gap
            self.assertEqual(rows[2][4], 0, label)          # the dead pixel
            self.assertEqual(rows[0][3], low, label)        # the lowest count
            # 3 and 9 lie in order between 0 and the top.
            self.assertTrue(low < rows[0][0] < rows[2][6] < 255, (label, rows))

    def test_scale_starts_at_the_lowest_count(self):
        expected = self.preview(next(self.frames())[1], 7)
        for label, frame in self.frames(offset=8000):
            self.assertEqual(self.preview(frame, 7), expected, label)

    def test_the_longer_side_is_the_size_asked_for(self):
        # (frame width, height, size, the preview's width and height)
        cases = [(7, 4, 1024, (1024, 585)), (7, 4, 3, (3, 2)), (4, 7, 5, (3, 5)),
                 (2463, 2527, 1000, (975, 1000)), (1000, 1, 10, (10, 1)), (5, 5, 5, (5, 5))]
        for width, height, size, expected in cases:
            values = [(index * 7) % 11 for index in range(width * height)]
            for label, frame in self.frames(values=values, width=width, height=height):
                levels = preview_levels(frame, width, height, size)
                self.assertEqual(levels[:2], expected, (label, width, height, size))
                self.assertEqual(len(levels[2]), expected[1])
                self.assertEqual(set(len(row) for row in levels[2]), set([expected[0]]))

    def test_resampled_blocks_show_their_largest_count(self):
        for label, frame in self.frames():
            # 7 x 4 into 3 x 2: columns 0-1, 2-3 and 4-6, rows 0-1 and 2-3.
            rows = self.preview(frame, 3)
            self.assertEqual((len(rows[0]), len(rows)), (3, 2), label)
            low = LOWEST_GREY
            self.assertEqual(rows[0][0], 255, label)
            # Gap and dead pixel lose to the counts of their blocks.
            self.assertEqual([rows[0][1], rows[0][2], rows[1][1]], [low] * 3, label)
            self.assertTrue(low < rows[1][0] < rows[1][2] < 255, (label, rows))
            # Enlarged, each pixel repeated: 7 x 4 into 14 x 8.
            big = self.preview(frame, 14)
            self.assertEqual([row[::2] for row in big[::2]], self.preview(frame, 7), label)
            self.assertEqual(big[::2], big[1::2], label)

    def test_both_paths_give_the_same_levels(self):
        for max_side in (7, 3, 20):
            for contrast, top in [("log", None), ("linear", None), ("log", 500), ("log", 2)]:
                previews = [preview_levels(frame, self.WIDTH, self.HEIGHT, max_side,
                                           contrast, top)
                            for _, frame in self.frames()]
                self.assertEqual(len(set(repr(p) for p in previews)), 1, previews)
        fine = fine_sliced_frame(120, 80)[0]
        previews = [preview_levels(frame, 120, 80, 120)
                    for _, frame in self.frames(values=fine, width=120, height=80)]
        self.assertEqual(len(set(repr(p) for p in previews)), 1)

    def test_fine_sliced_frame_shows_spots_not_photons(self):
        # Photons one in thirty pixels, a few small spots of 25-90 counts: the
        # 99.99th percentile of all pixels is a few counts, and a scale to it
        # draws every photon near white.
        width, height = 400, 300
        values, spots = fine_sliced_frame(width, height)
        in_spots = set(at for spot in spots for at in spot)
        for label, frame in self.frames(values=values, width=width, height=height):
            levels = [level for row in preview_levels(frame, width, height, width)[2]
                      for level in row]
            photons = [levels[at] for at, value in enumerate(values)
                       if value == 1 and at not in in_spots]
            self.assertTrue(photons and max(photons) <= 64, (label, max(photons)))
            peaks = [levels[max(spot, key=values.__getitem__)] for spot in spots]
            self.assertTrue(min(peaks) >= 200, (label, peaks))
            self.assertEqual(min(levels[at] for at, value in enumerate(values) if value == 0),
                             LOWEST_GREY, label)

    def test_detector_frames_saturate_no_more_than_a_percent(self):
        kinds = ["detector", "bright", "fine-sliced"]
        sizes = [(300, 200)] + ([(2463, 2527), (1475, 1679)] if numpy is not None else [])
        for kind in kinds:
            for width, height in sizes:
                frame = make_frame(width, height, seed=3, kind=kind,
                                   use_numpy=numpy is not None and width > 300)
                levels = [level for row in preview_levels(frame, width, height,
                                                          max(width, height))[2]
                          for level in row]
                counts = frame.ravel().tolist() if hasattr(frame, "ravel") else frame
                shown = [level for level, count in zip(levels, counts) if count >= 0]
                white = sum(1 for level in shown if level == 255)
                self.assertTrue(0 < white <= len(shown) // 100, (kind, width, white))
                # The background stays in its band of dark greys.
                background = sorted(shown)[len(shown) // 2]
                self.assertTrue(LOWEST_GREY <= background <= BACKGROUND_GREY,
                                (kind, width, background))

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
                levels = [level for row in preview_levels(frame, width, height, width)[2]
                          for level in row]
                self.assertEqual(levels[1], 0, label)
                self.assertEqual(set(levels[at] for at in strong), set([255]), label)
                dimmest_spot = min(levels[at] for at in faint)
                self.assertTrue(LOWEST_GREY < levels[2] <= BACKGROUND_GREY < 150 < dimmest_spot,
                                (label, levels[2], dimmest_spot))
                linear = [level for row in preview_levels(frame, width, height, width,
                                                          contrast="linear")[2]
                          for level in row]
                self.assertEqual(linear[2], 255, label)

    def test_top_of_the_scale_and_contrast_chosen(self):
        for label, frame in self.frames():
            for contrast in ("log", "linear"):
                rows = preview_levels(frame, self.WIDTH, self.HEIGHT, 7, contrast=contrast,
                                      top=9)[2]
                # 9 and 1000 both white, 3 between the lowest and them.
                self.assertEqual((rows[2][6], rows[1][1]), (255, 255), (label, contrast))
                self.assertTrue(LOWEST_GREY < rows[0][0] < 255, (label, contrast))
            # A top below the lowest count still gives a scale of one count.
            rows = preview_levels(frame, self.WIDTH, self.HEIGHT, 7, top=-5)[2]
            self.assertEqual((rows[0][3], rows[2][6]), (LOWEST_GREY, 255), label)
            with self.assertRaises(ValueError):
                preview_levels(frame, self.WIDTH, self.HEIGHT, contrast="gamma")

    def test_all_negative_block_is_black(self):
        rows = self.preview(array.array("i", [-1, -1, -2, -1]), 1, width=2, height=2)
        self.assertEqual(rows, [[0]])


def fine_sliced_frame(width, height):
    """(values, spots): photons in one pixel of thirty, and six spots of 25-90 counts,
    each a list of the indices of its pixels."""
    rng = random.Random(7)
    values = [1 if rng.random() < 1 / 30 else 0 for _ in range(width * height)]
    spots = []
    for number, peak in enumerate([25, 40, 55, 70, 80, 90]):
        cx, cy = (number + 1) * width // 7, (1 + number % 3) * height // 4
        pixels = []
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                at = (cy + dy) * width + cx + dx
                values[at] += int(peak * math.exp(-(dx * dx + dy * dy) / 1.2))
                pixels.append(at)
        spots.append(pixels)
    return values, spots


class ContactSheetTest(unittest.TestCase):

    def test_sheet_longer_side_is_the_size_and_each_tile_is_labelled(self):
        frame = array.array("i", PreviewTest.VALUES)
        # (tiles, size): grids of 2 x 1, 2 x 2 (the last cell empty), 3 x 3.
        for count, size in [(2, 200), (3, 300), (9, 1000), (3, 41)]:
            names = ["frame_%04d.cbf" % (index + 1) for index in range(count)]
            width, height, rows = contact_sheet([(frame, 7, 4)] * count, size, names=names)
            self.assertEqual(max(width, height), size, (count, size))
            self.assertEqual((len(rows), set(len(row) for row in rows)), (height, set([width])))
            layout = sheet_layout(count, 7, 4, size)
            for index, name in enumerate(names):
                left = layout.left + (index % layout.columns) * (layout.tile_width + 4)
                top = layout.top + (index // layout.columns) * (
                    layout.tile_height + layout.label_height + 4)
                tile = [row[left:left + layout.tile_width]
                        for row in rows[top:top + layout.tile_height]]
                self.assertEqual(max(max(row) for row in tile), 255, (count, size, index))
                label = [row[left:left + layout.tile_width]
                         for row in rows[top + layout.tile_height:
                                         top + layout.tile_height + layout.label_height]]
                expected = [bytearray(layout.tile_width) for _ in label]
                text = fitted(name, layout.tile_width, layout.label_scale)
                draw_text(expected, (layout.tile_width - text_width(text, layout.label_scale))
                          // 2, 2 * layout.label_scale, text, layout.label_scale)
                self.assertEqual(label, expected, (count, size, index))
                # The whole name where it fits, else its end.
                self.assertTrue(name.endswith(text.lstrip(".")), text)
                if size >= 300:
                    self.assertEqual(text, name)
        with self.assertRaises(ValueError):
            contact_sheet([(frame, 7, 4)] * 9, 10)

    def test_a_long_name_keeps_its_end(self):
        self.assertEqual(fitted("frame_000123.cbf", 60), "..0123.cbf")
        self.assertEqual(fitted("frame_000123.cbf", 600), "frame_000123.cbf")
        self.assertEqual(fitted("frame_000123.cbf", 4), "")
        self.assertEqual(text_width(fitted("a" * 50, 100, 2), 2) <= 100, True)


if __name__ == "__main__":
    unittest.main()
