"""The quick ways through a file laid out as usual give what the careful ones give, on any input."""
from __future__ import absolute_import, division, print_function

import array
import unittest

import zelto_cbf
from zelto_cbf import CBFError, sections
from zelto_cbf.element_types import ELEMENT_TYPES
from zelto_cbf.header import block_name

from cbf_fixtures import good_file

MARKER = b"\x0c\x1a\x04\xd5"


def section_header(data):
    """The bytes of the first section's MIME header in ``data``, as the finder hands them on."""
    start = data.index(b"--CIF-BINARY-FORMAT-SECTION--") + len(b"--CIF-BINARY-FORMAT-SECTION--")
    return data[start:data.index(MARKER, start)]


def outcome(read):
    """What read() gives, for comparing: every field and type of a Section, or the error."""
    try:
        section = read()
    except CBFError as e:
        return "error", str(e)
    items = list(section.mime.items())
    return (type(section.mime), items, [(type(k), type(v)) for k, v in items], section[1:])


def with_value(text, field, value):
    """The MIME header ``text`` with the value of ``field`` made ``value``."""
    start = text.index(field + b": ") + len(field) + 2
    return text[:start] + value + text[text.index(b"\r\n", start):]


class SectionHeaderTest(unittest.TestCase):

    def cases(self):
        """(label, header bytes, whether it is laid out as the quick path reads)."""
        usual = section_header(good_file())
        found = []
        for element_type in ELEMENT_TYPES:
            found.append((element_type.name, with_value(usual, b"X-Binary-Element-Type", (
                '"%s"' % element_type.name).encode("ascii")), True))
        quick = [("count not width x height", b"X-Binary-Number-of-Elements", b"17"),
                 ("no columns", b"X-Binary-Size-Fastest-Dimension", b"0"),
                 ("leading zeros", b"X-Binary-Size-Second-Dimension", b"0" * 17 + b"3"),
                 ("leading zeros in the size", b"X-Binary-Size", b"0" * 10 + b"54"),
                 ("18 digits", b"X-Binary-Size", b"9" * 18),
                 ("stream too short", b"X-Binary-Size", b"17"),
                 ("stream too long", b"X-Binary-Size", b"127"),
                 ("any identifier", b"X-Binary-ID", b"a:b"),
                 ("a checksum of another form", b"Content-MD5", b"=~")]
        careful = [("19 digits", b"X-Binary-Size", b"9" * 19),
                   ("leading zeros past 18 digits", b"X-Binary-Size", b"0" * 30 + b"54"),
                   ("a sign", b"X-Binary-Size-Fastest-Dimension", b"+6"),
                   ("space after a value", b"X-Binary-ID", b"1 "),
                   ("space after a fixed value", b"Content-Transfer-Encoding", b"BINARY "),
                   ("space inside a value", b"Content-MD5", b"a b"),
                   ("no value", b"X-Binary-Size-Padding", b""),
                   ("a line break splitlines sees", b"X-Binary-ID", b"1\x85a: b"),
                   ("white space only str.strip sees", b"X-Binary-ID", b"1\xa0"),
                   ("a value across two lines", b"X-Binary-ID", b"1\r\n 2"),
                   ("big-endian", b"X-Binary-Element-Byte-Order", b"BIG_ENDIAN"),
                   ("64-bit", b"X-Binary-Element-Type", b'"signed 64-bit integer"')]
        for flag, table in [(True, quick), (False, careful)]:
            for label, field, value in table:
                found.append((label, with_value(usual, field, value), flag))
        edits = [("no MD5", b"Content-MD5: ", b"X-Content-MD5: "),
                 ("tab before a value", b"X-Binary-ID: ", b"X-Binary-ID:\t"),
                 ("line feeds alone", b"\r\n", b"\n"),
                 ("name in lower case", b"X-Binary-Size-Padding", b"x-binary-size-padding"),
                 ("another field", b"X-Binary-Size-Padding",
                  b"X-Binary-Size-Third-Dimension: 2\r\nX-Binary-Size-Padding"),
                 ("a field twice", b"X-Binary-ID: 1\r\n", b"X-Binary-ID: 1\r\nX-Binary-ID: 2\r\n"),
                 ("no compression", b"x-CBF_BYTE_OFFSET", b"x-CBF_NONE"),
                 ("no blank line before the marker", b"\r\n\r\n", b"\r\n")]
        for label, old, new in edits:
            if old not in usual:
                raise AssertionError("%r is not in the header" % old)
            found.append((label, usual.replace(old, new), False))
        found.append(("a field after the blank line",
                      usual + b"X-Binary-Size-Third-Dimension: 2\r\n", False))
        return found

    def test_every_header_reads_as_the_careful_parse_reads_it(self):
        for label, text, laid_out_as_usual in self.cases():
            # The table must reach both ways, or it compares the careful one with itself.
            self.assertEqual(sections._USUAL_HEADER.match(text.decode("latin-1")) is not None,
                             laid_out_as_usual, label)
            for available in (0, 1 << 10, 1 << 40):
                self.assertEqual(
                    outcome(lambda: sections.header_section(text, 1000, available)),
                    outcome(lambda: sections.checked_section(sections.parse_mime(text), 1000,
                                                             available)),
                    (label, available))

    def test_the_writer_lays_out_every_header_as_usual(self):
        for typecode in "bBhHiI":
            data = zelto_cbf.to_cbf_bytes(array.array(typecode, [1, 2, 3, 4, 5, 6]), 3, 2)
            self.assertIsNotNone(
                sections._USUAL_HEADER.match(section_header(data).decode("latin-1")), typecode)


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
