"""Makes section_headers.txt: MIME headers of binary sections and what reading each gives.

    git archive b7ccdf7 python | tar -x -C OLD
    PYTHONPATH=OLD/python:OLD/python/tests:BUILD/python/VERSION python3 \
        cbf/tests/files/make_section_headers.py > cbf/tests/files/section_headers.txt

The headers are the cases zelto_cbf's tests compared its two Python parses
on (a quick one for the usual layout and a careful one), and the outcomes
are the careful parse's, as zelto_cbf stood before the native library took
the parse over (commit b7ccdf7, the last with it): the C++ tests
(section_headers_test.cpp) check that the native parse gives the same.

Rows, tab-separated: LABEL, AVAILABLE (bytes after the marker), HEADER (the
bytes from the boundary line's end to the marker), then "ok TYPE/WIDTHxHEIGHT/
COUNT/STREAM_SIZE" and a column NAME=VALUE for each field in order, or
"error" and the message. Text is escaped as make_cases.py escapes it, and
'=' as well.
"""
from __future__ import print_function

import zelto_cbf.sections as sections
from zelto_cbf import CBFError

import test_usual_layouts


def escaped(text):
    return "".join("\\x%02x" % ord(c) if c in "\\=" or not 0x20 <= ord(c) < 0x7f else c
                   for c in text)


def main():
    print("# Made by make_section_headers.py, which says what each row holds.")
    cases = test_usual_layouts.SectionHeaderTest("test_every_header_reads_as_the_careful_parse_"
                                                 "reads_it").cases()
    for label, text, _ in cases:
        for available in (0, 1 << 10, 1 << 40):
            try:
                section = sections.checked_section(sections.parse_mime(text), 1000, available)
            except CBFError as e:
                said = ["error " + escaped(str(e))]
            else:
                said = ["ok %s/%dx%d/%d/%d" % (section.element_type.name.replace(" ", "_"),
                                               section.width, section.height, section.count,
                                               section.stream_size)]
                said += ["%s=%s" % (escaped(name), escaped(value))
                         for name, value in section.mime.items()]
            print("\t".join([label, str(available), escaped(text.decode("latin-1"))] + said))


if __name__ == "__main__":
    main()
