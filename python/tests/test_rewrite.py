"""Files read and written again keep their identity: text, name, convention, header."""
from __future__ import absolute_import, division, print_function

import unittest

import zelto_cbf
from zelto_cbf.header import header_lines

from cbf_fixtures import (BOUNDARY, HEIGHT, TEMPLATE_HEADER_FIELD, TEMPLATE_TEXT, VALUES,
                          WIDTH, flat_values, little_endian, text_of, with_text)

# The text part a detector writes, CRLF and all, with an item beside the header.
DETECTOR_TEXT = b"\r\n".join([
    b"###CBF: VERSION 1.5, written by a detector", b"", b"data_lys_0001", b"",
    b'_array_data.header_convention "PILATUS_1.2"', b"_array_data.header_contents", b";",
    b"# Detector: PILATUS 2M, S/N 24-0107", b"# 2016-03-05T09:01:45.613",
    b"# Pixel_size 172e-6 m x 172e-6 m", b"# Silicon sensor, thickness 0.000450 m",
    b"# Exposure_time 0.0990000 s", b"# FIXME: template note", b"# Tau = 0 s", b";", b"",
    b"_diffrn.id DS1", b"", b"_array_data.data", b";", b""])


def detector_file(values=VALUES, width=WIDTH, height=HEIGHT):
    return with_text(DETECTOR_TEXT, values, width, height)


def rewritten(text, edit):
    """The text part written from the file of text part ``text`` once ``edit(header)``
    ran, checked to read back as the header edited."""
    image = zelto_cbf.from_cbf_bytes(with_text(text))
    edit(image.header)
    written = zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header)
    again = zelto_cbf.from_cbf_bytes(written).header
    if (again, again.lines) != (image.header, [line[2:] for line in header_lines(image.header)]):
        raise AssertionError("%r reads back as %r" % (text_of(written), again))
    return text_of(written)


class RewriteTest(unittest.TestCase):

    def test_unchanged_image_writes_the_same_bytes(self):
        data = detector_file()
        image = zelto_cbf.from_cbf_bytes(data)
        self.assertEqual(zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header), data)

    def test_changes_touch_only_what_changed(self):
        image = zelto_cbf.from_cbf_bytes(detector_file())
        image.header["Exposure_time"] = 0.5
        image.header["Flux"] = 2.5e12
        values = list(range(12))
        data = zelto_cbf.to_cbf_bytes(little_endian(values), 4, 3, image.header)
        self.assertEqual(text_of(data), DETECTOR_TEXT.replace(
            b"# Exposure_time 0.0990000 s",
            b"# Exposure_time 0.5000000 s").replace(
            b"# Tau = 0 s", b"# Tau = 0 s\r\n# Flux 2500000000000.0"))
        again = zelto_cbf.from_cbf_bytes(data)
        self.assertEqual((again.width, again.height, flat_values(again.frame)), (4, 3, values))
        self.assertEqual(again.header, image.header)
        self.assertEqual(again.header.timestamp, image.header.timestamp)

    def test_changes_stay_in_the_header_field_and_other_text_keeps_its_bytes(self):
        # A comment before the data block is a header line to the reader, and
        # a form feed or a latin-1 0x85 in another item ends a line there.
        cases = [
            ("a comment before the block", b"###CBF: VERSION 1.5",
             b"###CBF: VERSION 1.5\r\n# written by a beamline script"),
            ("a form feed in an item", b"_diffrn.id DS1", b"_diffrn.id 'DS\x0c1'"),
            ("a latin-1 0x85 in an item", b"_diffrn.id DS1", b"_diffrn.details 'dose\x85 Gy'"),
            ("LF line ends", b"\r\n", b"\n"),
        ]
        for label, old, new in cases:
            text = DETECTOR_TEXT.replace(old, new)
            data = text + detector_file()[len(DETECTOR_TEXT):]
            image = zelto_cbf.from_cbf_bytes(data)
            image.header["Exposure_time"] = 0.5
            del image.header["Tau"]
            image.header["Flux"] = 2.5e12
            end = b"\n" if label == "LF line ends" else b"\r\n"
            expected = text.replace(b"# Exposure_time 0.0990000 s",
                                    b"# Exposure_time 0.5000000 s").replace(
                b"# Tau = 0 s" + end, b"# Flux 2500000000000.0" + end)
            written = zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header)
            self.assertEqual(text_of(written), expected, label)
            self.assertEqual(zelto_cbf.from_cbf_bytes(written).header, image.header, label)

    def test_name_and_convention_given_replace_those_read(self):
        image = zelto_cbf.from_cbf_bytes(detector_file())
        cases = [(dict(name="other"), [b"data_other"], [b"data_lys"]),
                 (dict(convention="MINE_1"), [b'_array_data.header_convention "MINE_1"'],
                  [b"PILATUS_1.2"]),
                 (dict(convention=""), [b"_array_data.header_contents"],
                  [b"header_convention"])]
        for options, present, absent in cases:
            text = text_of(zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header,
                                                  **options))
            for words in present:
                self.assertIn(words, text, options)
            for words in absent:
                self.assertNotIn(words, text, options)

    def test_new_headers_state_the_convention_when_they_use_it(self):
        cases = [({"Exposure_time": 0.1}, b'_array_data.header_convention "PILATUS_1.2"'),
                 ({"My_key": 1}, None),
                 ({"My_key": 1}, b'_array_data.header_convention "MINE"', "MINE")]
        for case in cases:
            header, line = case[:2]
            options = dict(convention=case[2]) if len(case) > 2 else {}
            text = text_of(zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT,
                                                  header, **options))
            if line is None:
                self.assertNotIn(b"header_convention", text)
            else:
                self.assertIn(line, text)
            self.assertIn(b"data_image", text)

    def test_keys_given_to_a_file_written_without_a_header_state_the_convention(self):
        bare = zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT)
        for keys, stated in [({"Exposure_time": 0.1}, True), ({"My_key": 1}, False)]:
            header = zelto_cbf.from_cbf_bytes(bare).header
            header.update(keys)
            data = zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT, header)
            self.assertEqual(b'_array_data.header_convention "PILATUS_1.2"' in text_of(data),
                             stated)
            self.assertEqual(set(zelto_cbf.from_cbf_bytes(data).header), set(keys))

    def test_edited_source_text_cannot_add_structure(self):
        image = zelto_cbf.from_cbf_bytes(detector_file())
        for extra in [BOUNDARY.decode("ascii"), u"\x0c\x1a\x04\xd5"]:
            image.header.source_text = DETECTOR_TEXT.decode("latin-1").replace(
                u"_diffrn.id DS1", u"_diffrn.id " + extra)
            with self.assertRaises(ValueError):
                zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header)
        with self.assertRaises(ValueError):
            zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header, convention='a"b')


def changed(header):
    header["Exposure_time"] = 0.5
    del header["Tau"]
    header["Flux"] = 1


def added(header):
    header["Flux"] = 1


class TemplateRewriteTest(unittest.TestCase):
    """A file written from a header template: comments and items beside the header field."""

    def test_edits_rewrite_the_header_field_and_nothing_else(self):
        image = zelto_cbf.from_cbf_bytes(with_text(TEMPLATE_TEXT))
        self.assertEqual(zelto_cbf.to_cbf_bytes(image.frame, WIDTH, HEIGHT, image.header),
                         with_text(TEMPLATE_TEXT))
        for comment in ("This", "Template", "category"):
            self.assertNotIn(comment, image.header)
        field = TEMPLATE_HEADER_FIELD.replace(b"0.0990000", b"0.5000000").replace(
            b"# Tau = 0 s\r\n", b"").replace(b"template.cif", b"template.cif\r\n# Flux 1")
        self.assertEqual(rewritten(TEMPLATE_TEXT, changed),
                         TEMPLATE_TEXT.replace(TEMPLATE_HEADER_FIELD, field))

    def test_new_keys_go_into_the_field_whatever_its_form(self):
        item = b"_array_data.header_contents\r\n" + TEMPLATE_HEADER_FIELD
        name = b"_array_data.header_contents"
        # (label, the item, edit, what it becomes)
        cases = [
            ("an empty text field", name + b"\r\n;\r\n;", added,
             name + b"\r\n;\r\n# Flux 1\r\n;"),
            ("a changed quoted value stays quoted", name + b' "# Exposure_time 0.1 s" # note',
             lambda header: header.update(Exposure_time=0.5),
             name + b' "# Exposure_time 0.5000000 s" # note'),
            ("a value gone", name + b" '# Tau = 0 s'", lambda header: header.pop("Tau"),
             name + b" ''"),
            ("a quoted value of two lines", name + b' "# Tau = 0 s" # note', added,
             name + b"\r\n;\r\n# Tau = 0 s\r\n# Flux 1\r\n; # note"),
            ("on a line of its own", name + b"\r\n  '# Tau = 0 s'", added,
             name + b"\r\n;\r\n# Tau = 0 s\r\n# Flux 1\r\n;"),
            ("a value its quotes cannot hold", name + b" '# Tau = 0 s'",
             lambda header: header.update(Tau="it' s"),
             name + b"\r\n;\r\n# Tau = it' s\r\n;"),
            ("no value", name + b" ?", added, name + b"\r\n;\r\n# Flux 1\r\n;"),
        ]
        for label, new_item, edit, expected in cases:
            text = TEMPLATE_TEXT.replace(item, new_item)
            self.assertEqual(rewritten(text, edit), text.replace(new_item, expected), label)


if __name__ == "__main__":
    unittest.main()
