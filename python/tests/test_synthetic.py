from __future__ import absolute_import, division, print_function

import array
import unittest

import zelto

from zelto_cbf.synthetic import make_frame, gap_columns, gap_rows

try:
    import numpy
except ImportError:
    numpy = None

# One gap each way, the last modules cut by the edges.
WIDTH, HEIGHT = 600, 260
PATHS = [False] + ([True] if numpy is not None else [])


def flat(frame):
    return array.array("i", frame.ravel().tolist()) if hasattr(frame, "ravel") else frame


class GeometryTest(unittest.TestCase):

    def test_full_size_frame_is_whole_modules(self):
        self.assertEqual(gap_columns(2463), [(487 + 494 * i, 494 + 494 * i) for i in range(4)])
        self.assertEqual(gap_rows(2527), [(195 + 212 * i, 212 + 212 * i) for i in range(11)])
        gap_pixels = 2463 * 2527 - (2463 - 4 * 7) * (2527 - 11 * 17)
        self.assertAlmostEqual(gap_pixels / (2463 * 2527), 0.0845, places=3)

    def test_gaps_cut_by_the_edge(self):
        self.assertEqual(gap_rows(420), [(195, 212), (407, 420)])
        self.assertEqual(gap_columns(490), [(487, 490)])
        self.assertEqual(gap_columns(487), [])


class FrameTest(unittest.TestCase):

    def check_frame(self, frame, kind):
        self.assertEqual(len(frame), WIDTH * HEIGHT)
        gap_x = set(x for a, b in gap_columns(WIDTH) for x in range(a, b))
        gap_y = set(y for a, b in gap_rows(HEIGHT) for y in range(a, b))
        low, high = {"detector": (0, 60), "bright": (7000, 10000)}[kind]
        module_values = []
        for y in range(HEIGHT):
            row = frame[y * WIDTH:(y + 1) * WIDTH]
            if y in gap_y:
                self.assertEqual(set(row), set([-1]), y)
                continue
            self.assertEqual(set(row[x] for x in gap_x), set([-1]), y)
            module_values.extend(v for x, v in enumerate(row) if x not in gap_x)
        dead = module_values.count(-2)
        # A few hundred on a full-size frame.
        self.assertTrue(4 <= dead <= 20, dead)
        counts = [v for v in module_values if v != -2]
        self.assertGreaterEqual(min(counts), low)
        self.assertLess(max(counts), 2 * 10 ** 5)
        self.assertGreater(max(counts), high)
        # Spots cover a small part of the modules.
        self.assertGreater(sum(1 for v in counts if v < high), 0.98 * len(counts))

    def test_each_kind_on_each_path(self):
        for kind in ("detector", "bright"):
            for use_numpy in PATHS:
                frame = make_frame(WIDTH, HEIGHT, 3, kind, use_numpy)
                if use_numpy:
                    self.assertEqual(frame.shape, (HEIGHT, WIDTH))
                    self.assertEqual(frame.dtype, numpy.int32)
                else:
                    self.assertIsInstance(frame, array.array)
                self.check_frame(flat(frame), kind)

    def test_background_mean_falls_off_from_five_at_the_centre(self):
        for use_numpy in PATHS:
            frame = flat(make_frame(WIDTH, HEIGHT, 3, "detector", use_numpy))

            def background_mean(x0, y0):
                block = [frame[y * WIDTH + x] for y in range(y0, y0 + 20)
                         for x in range(x0, x0 + 20)]
                counts = [v for v in block if 0 <= v < 60]
                return sum(counts) / len(counts)
            # The beam centre lies near (312, 125).
            centre, corner = background_mean(302, 115), background_mean(0, 0)
            self.assertTrue(4.6 <= centre <= 5.4 and 1.0 <= corner <= 1.8,
                            (use_numpy, centre, corner))

    def test_seed_decides_the_frame(self):
        for use_numpy in PATHS:
            first = flat(make_frame(300, 200, 7, "detector", use_numpy))
            self.assertEqual(first, flat(make_frame(300, 200, 7, "detector", use_numpy)))
            self.assertNotEqual(first, flat(make_frame(300, 200, 8, "detector", use_numpy)))

    def test_paths_share_gaps_and_dead_pixels(self):
        if numpy is None:
            self.skipTest("needs numpy")
        fast = flat(make_frame(WIDTH, HEIGHT, 5, "detector", True))
        pure = make_frame(WIDTH, HEIGHT, 5, "detector", False)
        self.assertEqual([i for i, v in enumerate(fast) if v < 0],
                         [i for i, v in enumerate(pure) if v < 0])

    def test_bright_frame_needs_three_byte_records(self):
        # A frame of 1-byte and 3-byte records only: size = n + 2 * three-byte records.
        for kind, low, high in (("detector", 0.0, 0.02), ("bright", 0.25, 0.40)):
            frame = flat(make_frame(WIDTH, HEIGHT, 2, kind))
            stream = zelto.encode_cbf(len(frame), frame)
            share = (len(stream) - len(frame)) / 2 / len(frame)
            self.assertTrue(low <= share <= high, (kind, share))

    def test_bad_arguments(self):
        for arguments in (dict(kind="dark"), dict(width=0), dict(height=-1)):
            self.assertRaises(ValueError, make_frame, **arguments)


if __name__ == "__main__":
    unittest.main()
