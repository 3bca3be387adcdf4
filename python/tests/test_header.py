from __future__ import absolute_import, division, print_function

import datetime
import unittest

import zelto_cbf
from zelto_cbf.header import block_name, header_lines, parse_header

from cbf_fixtures import (HEIGHT, TEMPLATE_HEADER_FIELD, TEMPLATE_TEXT, VALUES, WIDTH,
                          good_file, little_endian, with_text)

DETECTOR_LINES = """\
# Detector: test detector 2M, S/N 00-0000
# 2011-06-06T16:24:23.580
# Pixel_size 172e-6 m x 172e-6 m
# Silicon sensor, thickness 0.000320 m
# Exposure_time 0.0964000 s
# Count_cutoff 388705 counts
# Threshold_setting: 6342 eV
# N_excluded_pixels = 0
# Start_angle -145.0000 deg.
# Beam_xy (730.00, 865.00) pixels
# Flat_field: (nil)
# Polarization 0.990
"""


class HeaderTest(unittest.TestCase):

    def test_values_units_and_lines(self):
        header = parse_header(DETECTOR_LINES)
        self.assertEqual(list(header.items()), [
            ("Detector", "test detector 2M, S/N 00-0000"),
            ("Pixel_size", (0.000172, 0.000172)),
            ("Silicon sensor, thickness", 0.00032),
            ("Exposure_time", 0.0964),
            ("Count_cutoff", 388705),
            ("Threshold_setting", 6342),
            ("N_excluded_pixels", 0),
            ("Start_angle", -145.0),
            ("Beam_xy", (730.0, 865.0)),
            ("Flat_field", "(nil)"),
            ("Polarization", 0.99)])
        self.assertIsInstance(header["Count_cutoff"], int)
        self.assertIsInstance(header["Start_angle"], float)
        self.assertEqual(header.timestamp, datetime.datetime(2011, 6, 6, 16, 24, 23, 580000))
        self.assertEqual(header.units, {
            "Pixel_size": "m", "Silicon sensor, thickness": "m", "Exposure_time": "s", "Count_cutoff": "counts",
            "Threshold_setting": "eV", "Start_angle": "deg.", "Beam_xy": "pixels"})
        self.assertEqual(header.lines[2], "Pixel_size 172e-6 m x 172e-6 m")

    def test_white_space_and_letters_beyond_ascii_read_alike_on_every_python(self):
        # Latin-1 text: a no-break space separates, an accented letter is a letter.
        cases = [(u"# Exposure_time 0.1\xa0s", u"Exposure_time", 0.1, u"s"),
                 (u"# Gain\xa0high", u"Gain", u"high", None),
                 (u"# Cd\xe9 sensor, thickness 0.000320 m", u"Cd\xe9 sensor, thickness",
                  0.00032, u"m"),
                 (u"# Beam_xy (1,\xa02) pixels", u"Beam_xy", (1.0, 2.0), u"pixels")]
        for line, key, value, unit in cases:
            header = parse_header(line)
            self.assertEqual(list(header.items()), [(key, value)], line)
            self.assertEqual(header.units.get(key), unit, line)

    def test_long_numbers_read_as_text_in_time_linear_in_their_length(self):
        # A run of digits that does not end a number could once be matched
        # in as many ways as it has digits: minutes for these lines.
        digits = "1" * 100000
        lines = ["# Run %s!" % digits, "# Pair %s m x 1 m!" % digits,
                 "# Count %s counts" % digits[:5000], "# Small %s" % digits[:100]]
        header = parse_header("\n".join(lines))
        self.assertEqual(list(header.values()), [digits + "!", digits + " m x 1 m!",
                                                 digits[:5000] + " counts",
                                                 int(digits[:100])])
        self.assertEqual(header_lines(header), lines)

    def test_read_header_writes_back_as_it_was(self):
        header = parse_header(DETECTOR_LINES)
        self.assertEqual("\n".join(header_lines(header)) + "\n", DETECTOR_LINES)

    def test_changed_values_keep_their_form(self):
        header = parse_header(DETECTOR_LINES)
        header["Pixel_size"] = (0.000075, 0.000075)
        header["Beam_xy"] = (1.5, 2)
        header["Exposure_time"] = 0.5
        header["Count_cutoff"] = 7
        header["New_key"] = (1, 2)
        lines = header_lines(header)
        for line in ["# Pixel_size 75e-6 m x 75e-6 m", "# Beam_xy (1.50, 2.00) pixels",
                     "# Exposure_time 0.5000000 s", "# Count_cutoff 7 counts",
                     "# New_key (1, 2)", "# Start_angle -145.0000 deg."]:
            self.assertIn(line, lines)
        self.assertEqual(parse_header("\n".join(lines)), header)

    def test_dict_through_a_file(self):
        header = zelto_cbf.CBFHeader([("Exposure_time", 0.1), ("Beam_xy", (730.0, 865.0)),
                                      ("Detector", "test")], units={"Exposure_time": "s"})
        data = zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT, header)
        image = zelto_cbf.from_cbf_bytes(data)
        self.assertEqual(image.header, header)
        # A key of the convention given no unit is written with its own.
        self.assertEqual(image.header.units, {"Exposure_time": "s", "Beam_xy": "pixels"})
        self.assertEqual(list(image.header), ["Exposure_time", "Beam_xy", "Detector"])
        again = zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header)
        self.assertEqual(again, data)
        # The text part is latin-1, as it is read.
        header = zelto_cbf.CBFHeader([("Wavelength", 1.5)], units={"Wavelength": u"\xc5"})
        data = zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT, header)
        image = zelto_cbf.from_cbf_bytes(data)
        self.assertEqual((image.header, image.header.units), (header, header.units))


class PilatusConventionTest(unittest.TestCase):
    """Lines as detectors and their header templates write them."""

    def test_timestamps_notes_and_separators(self):
        moment = datetime.datetime(2016, 3, 5, 9, 1, 45, 613000)
        # (line, key and value it gives or None for none, timestamp it gives)
        cases = [("# 2016-03-05T09:01:45.613", None, moment),
                 ("# 2007/Jun/17 15:12:36.928", None,
                  datetime.datetime(2007, 6, 17, 15, 12, 36, 928000)),
                 ("# 2016-03-05T09:01:45", None, moment.replace(microsecond=0)),
                 ("# 2016-13-05T09:01:45.613", None, None),
                 ("# 2016/Foo/05 09:01:45.613", None, None),
                 ("# 2016-03-05T09:01:45.6131234", None, None),
                 ("# FIXME put the real value here", None, None),
                 ("# TODO: Beam_xy", None, None),
                 ("# the following items are written by the template", None, None),
                 ("# (nil)", None, None),
                 ("# wavelength 1.5 A", ("wavelength", 1.5), None),
                 ("# note: two words", ("note", "two words"), None),
                 ("# Key=value", ("Key", "value"), None),
                 ("# Key : 7 s", ("Key", 7), None),
                 ("# Beam_xy(1.5, 2) pixels", ("Beam_xy", (1.5, 2.0)), None),
                 ("# CdTe sensor, thickness 0.001000 m", ("CdTe sensor, thickness", 0.001), None),
                 ("# Detector: 12", ("Detector", "12"), None),
                 ("# Oscillation_axis X, CW", ("Oscillation_axis", "X, CW"), None),
                 ("# Tau = 383.8e-09 s", ("Tau", 3.838e-07), None),
                 # A keyword read without its usual unit keeps none.
                 ("# Start_angle 12.5", ("Start_angle", 12.5), None)]
        for line, item, timestamp in cases:
            header = parse_header(line)
            self.assertEqual(list(header.items()), [item] if item else [], line)
            self.assertEqual(header.timestamp, timestamp, line)
            self.assertEqual(header.lines, [line[2:]], line)
            self.assertEqual(header_lines(header), [line], line)

    def test_new_values_take_the_convention_s_forms(self):
        header = zelto_cbf.CBFHeader(
            [("Pixel_size", (0.000172, 0.000172)), ("Exposure_time", 0.1),
             ("Silicon sensor, thickness", 0.00032), ("Tau", 3.838e-07),
             ("Beam_xy", (730, 865.5)), ("Start_angle", 0), ("Count_cutoff", 1048500),
             ("Threshold_setting", 6342.5), ("Exposure_period", 1.0 / 3),
             ("Detector", "PILATUS 2M, S/N 24-0107"), ("Wavelength", 1.0), ("Odd", "a b")],
            units={"Wavelength": "nm"},
            timestamp=datetime.datetime(2016, 3, 5, 9, 1, 45, 613999))
        lines = header_lines(header)
        self.assertEqual(lines, [
            "# Pixel_size 172e-6 m x 172e-6 m", "# Exposure_time 0.1000000 s",
            "# Silicon sensor, thickness 0.000320 m", "# Tau = 383.8e-09 s",
            "# Beam_xy (730.00, 865.50) pixels", "# Start_angle 0.0000 deg.",
            "# Count_cutoff 1048500 counts", "# Threshold_setting: 6342.5 eV",
            "# Exposure_period 0.3333333333333333 s", "# Detector: PILATUS 2M, S/N 24-0107",
            "# 2016-03-05T09:01:45.613", "# Wavelength 1.00000 nm", "# Odd a b"])
        again = parse_header("\n".join(lines))
        self.assertEqual(again, header)
        self.assertEqual(again.timestamp, datetime.datetime(2016, 3, 5, 9, 1, 45, 613000))
        # A plain dict gives the timestamp as a datetime under any key.
        lines = header_lines({"timestamp": datetime.datetime(1899, 1, 2, 3, 4, 5),
                              "Detector:": "x"})
        self.assertEqual(lines, ["# Detector: x", "# 1899-01-02T03:04:05.000"])

    def test_read_header_changed_keeps_its_notes_and_timestamp_in_place(self):
        text = "\n".join(["# Detector: PILATUS 2M", "# 2007/Jun/17 15:12:36.928",
                          "# FIXME check this", "# Exposure_time 0.1 s", ""])
        header = parse_header(text)
        self.assertEqual("\n".join(header_lines(header)) + "\n", text)
        header["Exposure_time"] = 0.2
        header.timestamp = datetime.datetime(2020, 1, 2, 3, 4, 5, 600000)
        self.assertEqual(header_lines(header), [
            "# Detector: PILATUS 2M", "# 2020-01-02T03:04:05.600", "# FIXME check this",
            "# Exposure_time 0.2000000 s"])
        header.timestamp = None
        self.assertNotIn("2007", "".join(header_lines(header)))
        header = parse_header("# Start_angle 12.5\n# Key=value")
        header["Start_angle"] = 5
        self.assertEqual(header_lines(header), ["# Start_angle 5.0000", "# Key=value"])

    def test_a_timestamp_that_would_not_read_back_is_refused(self):
        from zelto_cbf.header import TIMESTAMP
        header = parse_header("# Detector: x\n# 2016-03-05T09:01:45.613\n")
        header.timestamp = "2016-03-05"
        with self.assertRaises(TypeError):
            header_lines(header)
        header = parse_header("# Detector: x\n# 2016-03-05T09:01:45.613\n")
        header.layout = [(TIMESTAMP, ("2016-03-05T09:01:45.613\r\n# Injected 1",
                                      header.timestamp))]
        with self.assertRaises(ValueError):
            header_lines(header)

    def test_keys_that_would_not_read_back_are_refused_or_written_as_keys(self):
        for key in ["Odd,key", "a=b", "(x)", "FIXME", "2016-03-05T09:01:45.613", ""]:
            with self.assertRaises(ValueError, msg=key):
                header_lines({key: 1})
        # Prose-like keys, and text that starts like a separator, are written
        # with ':' and read back as they were: keys new, or read and changed.
        cases = [("note", "two words"), ("the", "following items"), ("Comment", "=="),
                 ("Comment", ": x"), ("Comment", "= 1"), ("wavelength", "not measured"),
                 ("Silicon sensor, thickness", "=e")]
        for key, value in cases:
            for header in ({key: value}, parse_header("# %s 1.5" % key)):
                header[key] = value
                lines = header_lines(header)
                self.assertEqual(dict(parse_header("\n".join(lines))), {key: value}, lines)

    def test_hostile_header_text_reads_in_linear_time(self):
        digits = "1" * 100000
        lines = ["# " + digits, "# 2016-03-05T09:01:45." + digits, "# 2016/" + digits,
                 "# " + "(" * 100000, "# Key" + "=" * 100000, "# a" + " b" * 50000,
                 "# Silicon sensor, thickness " + digits,
                 "# Tau = " + digits + "e-09 s"]
        header = parse_header("\n".join(lines))
        self.assertIsNone(header.timestamp)
        self.assertEqual(header_lines(header), lines)


FIELD_KEYS = ["Detector", "Pixel_size", "Exposure_time", "Tau", "CBF_template_file"]
FIELD_LINES = [line[2:].decode("latin-1") for line in TEMPLATE_HEADER_FIELD.split(b"\r\n")[1:-1]]
ITEM = b"_array_data.header_contents\r\n" + TEMPLATE_HEADER_FIELD


class HeaderFieldTest(unittest.TestCase):
    """A file's header is its _array_data.header_contents item, not the comments beside it."""

    def test_the_header_is_the_first_header_contents_item_s_value(self):
        # (label, old, new text in the template file, keys, lines)
        cases = [
            ("a text field", b"", b"", FIELD_KEYS, FIELD_LINES),
            ("a quoted value on the item's line", ITEM,
             b'_array_data.header_contents "# Exposure_time 0.5 s"', ["Exposure_time"],
             ["Exposure_time 0.5 s"]),
            ("a quote not followed by a blank stays in the value", ITEM,
             b"_array_data.header_contents\r\n\r\n  '# Detector: it's 2M'  \r\n",
             ["Detector"], ["Detector: it's 2M"]),
            ("a value that stands for none", ITEM, b"_array_data.header_contents .", [], []),
            ("the name in capitals, a comment after it", b"_array_data.header_contents\r\n",
             b"_ARRAY_DATA.Header_Contents  # the detector's lines\r\n", FIELD_KEYS,
             FIELD_LINES),
            ("a comment between the name and the field", b"_array_data.header_contents\r\n",
             b"_array_data.header_contents\r\n# Wavelength 1.0 A\r\n", FIELD_KEYS, FIELD_LINES),
            ("the name inside an earlier text field", b"_array_data.header_contents",
             b"_diffrn.details\r\n;\r\n_array_data.header_contents\r\n# Wavelength 1.0 A\r\n"
             b";\r\n_array_data.header_contents", FIELD_KEYS, FIELD_LINES),
            # With no such item, every '# ' line counts, as it always has.
            ("no header_contents item", b"header_contents", b"header_text",
             FIELD_KEYS + ["This", "Template", "category"],
             FIELD_LINES + ["This and all subsequent lines will appear in the header",
                            "Template modified 09:00 22/OCT/2015",
                            "the following items will be fixed by the beamline",
                            "FIXME need to verify the distance", "category DIFFRN_DETECTOR"]),
            ("a value that does not read", ITEM, b"_array_data.header_contents '# Tau 1",
             ["This", "Template", "category"], None),
        ]
        for label, old, new, keys, lines in cases:
            self.assertIn(old, TEMPLATE_TEXT, label)
            image = zelto_cbf.from_cbf_bytes(with_text(TEMPLATE_TEXT.replace(old, new, 1)))
            self.assertEqual(list(image.header), keys, label)
            if lines is not None:
                self.assertEqual(image.header.lines, lines, label)


class BlockNameTest(unittest.TestCase):

    def test_the_name_is_on_the_first_line_that_starts_with_data_(self):
        texts = [u"###CBF\r\ndata_frame_1\r\n", u"data_first\ndata_second\n",
                 u"x data_no\r\ndata_  spaced  \r\n", u"a\x85data_after_nel\n",
                 u"a\rdata_after_cr", u"a\x1cdata_after_separator\x0bnext",
                 u"adata_inside\r\n", u"data_", u"", u"\r\n\r\n", u"\u2028data_u"]
        for text in texts:
            expected = next((line[len("data_"):].strip() for line in text.splitlines()
                             if line.startswith("data_")), None)
            self.assertEqual(block_name(text), expected, repr(text))

    def test_the_name_is_found_when_asked_and_can_be_set(self):
        image = zelto_cbf.from_cbf_bytes(good_file())
        self.assertEqual(image.name, "frame_1")
        image.name = None
        self.assertIsNone(image.name)
        header = image.header
        image.header = None
        self.assertEqual((image.header, image.name), (None, None))
        self.assertIn("Exposure_time", header)


if __name__ == "__main__":
    unittest.main()
