from __future__ import absolute_import, division, print_function

import unittest

import zelto_cbf
from zelto_cbf.header import header_lines, parse_header

from cbf_fixtures import HEIGHT, VALUES, WIDTH, little_endian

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
            ("2011-06-06T16:24:23.580", ""),
            ("Pixel_size", (0.000172, 0.000172)),
            ("Silicon", "sensor, thickness 0.000320 m"),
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
        self.assertEqual(header.units, {
            "Pixel_size": "m", "Exposure_time": "s", "Count_cutoff": "counts",
            "Threshold_setting": "eV", "Start_angle": "deg.", "Beam_xy": "pixels"})
        self.assertEqual(header.lines[2], "Pixel_size 172e-6 m x 172e-6 m")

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
        for line in ["# Pixel_size 7.5e-05 m x 7.5e-05 m", "# Beam_xy (1.5, 2) pixels",
                     "# Exposure_time 0.5 s", "# Count_cutoff 7 counts",
                     "# New_key (1, 2)", "# Start_angle -145.0000 deg."]:
            self.assertIn(line, lines)
        self.assertEqual(parse_header("\n".join(lines)), header)

    def test_dict_through_a_file(self):
        header = zelto_cbf.CBFHeader([("Exposure_time", 0.1), ("Beam_xy", (730.0, 865.0)),
                                      ("Detector", "test")], units={"Exposure_time": "s"})
        data = zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT, header)
        image = zelto_cbf.from_cbf_bytes(data)
        self.assertEqual(image.header, header)
        self.assertEqual(image.header.units, {"Exposure_time": "s"})
        self.assertEqual(list(image.header), ["Exposure_time", "Beam_xy", "Detector"])
        again = zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header)
        self.assertEqual(again, data)
        # The text part is latin-1, as it is read.
        header = zelto_cbf.CBFHeader([("Wavelength", 1.5)], units={"Wavelength": u"\xc5"})
        data = zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT, header)
        image = zelto_cbf.from_cbf_bytes(data)
        self.assertEqual((image.header, image.header.units), (header, header.units))


if __name__ == "__main__":
    unittest.main()
