"""A 5 x 7 pixel font, for the labels of contact sheets.

Each glyph is seven rows of five bits, the leftmost pixel the highest bit.
A character the font lacks is drawn as "?".
"""
from __future__ import absolute_import, division, print_function

GLYPH_WIDTH, GLYPH_HEIGHT = 5, 7
# Pixels from one character's start to the next's.
ADVANCE = GLYPH_WIDTH + 1

_ROWS = {
    "0": "0E11131519110E", "1": "040C040404040E", "2": "0E11010204081F",
    "3": "1F02040201110E", "4": "02060A121F0202", "5": "1F101E0101110E",
    "6": "0608101E11110E", "7": "1F010204080808", "8": "0E11110E11110E",
    "9": "0E11110F01020C",
    "A": "0E1111111F1111", "B": "1E11111E11111E", "C": "0E11101010110E",
    "D": "1C12111111121C", "E": "1F10101E10101F",
    "F": "1F10101E101010", "G": "0E11101711110F",
    "H": "1111111F111111", "I": "0E04040404040E", "J": "0702020202120C",
    "K": "11121418141211", "L": "1010101010101F", "M": "111B1515111111",
    "N": "11111915131111", "O": "0E11111111110E", "P": "1E11111E101010",
    "Q": "0E11111115120D", "R": "1E11111E141211", "S": "0F10100E01011E",
    "T": "1F040404040404", "U": "1111111111110E", "V": "11111111110A04",
    "W": "1111111515150A", "X": "11110A040A1111", "Y": "1111110A040404",
    "Z": "1F01020408101F",
    "a": "00000E010F110F", "b": "1010161911111E",
    "c": "00000E1010110E", "d": "01010D1311110F", "e": "00000E111F100E",
    "f": "0609081C080808", "g": "000F11110F010E", "h": "10101619111111",
    "i": "04000C0404040E", "j": "0200060202120C", "k": "10101214181412",
    "l": "0C04040404040E", "m": "00001A15151111", "n": "00001619111111",
    "o": "00000E1111110E", "p": "00001E111E1010", "q": "00000D130F0101",
    "r": "00001619101010", "s": "00000E100E011E", "t": "08081C08080906",
    "u": "0000111111130D", "v": "00001111110A04", "w": "0000111115150A",
    "x": "0000110A040A11", "y": "000011110F010E",
    "z": "00001F0204081F",
    " ": "00000000000000", ".": "00000000000C0C", "_": "0000000000001F",
    "-": "0000001F000000", "+": "0004041F040400", "(": "02040808080402",
    ")": "08040202020408", "[": "0E08080808080E", "]": "0E02020202020E",
    ",": "000000000C0408", "=": "00001F001F0000", "#": "0A0A1F0A1F0A0A",
    "~": "00000815020000", "'": "0C040800000000", "!": "04040404040004",
    "%": "18190204081303", "&": "0C12140815120D",
    "@": "0E11010D15150E", "?": "0E110102040004", ":": "000C0C000C0C00",
    "/": "00010204081000",
}
GLYPHS = dict((character, [int(rows[i:i + 2], 16) for i in range(0, 14, 2)])
              for character, rows in _ROWS.items())


def text_width(text, scale=1):
    """The pixels ``text`` takes, its last character's spacing left out."""
    return max(0, len(text) * ADVANCE - 1) * scale


def fitted(text, width, scale=1):
    """``text``, or its end after "..", in at most ``width`` pixels.

    The end is what tells the frames of a run apart (frame_0001.cbf).
    """
    if text_width(text, scale) <= width:
        return text
    keep = (width // scale + 1) // ADVANCE - 2
    return ".." + text[len(text) - keep:] if keep > 0 else ""


def draw_text(rows, left, top, text, scale=1, level=255):
    """Draws ``text`` into ``rows`` (bytearrays) from (left, top), clipped to them."""
    for index, character in enumerate(text):
        glyph = GLYPHS.get(character, GLYPHS["?"])
        x0 = left + index * ADVANCE * scale
        for gy, bits in enumerate(glyph):
            for gx in range(GLYPH_WIDTH):
                if not bits & (1 << (GLYPH_WIDTH - 1 - gx)):
                    continue
                for y in range(top + gy * scale, top + (gy + 1) * scale):
                    if 0 <= y < len(rows):
                        row = rows[y]
                        start = max(0, x0 + gx * scale)
                        stop = min(len(row), x0 + (gx + 1) * scale)
                        if start < stop:
                            row[start:stop] = bytearray([level]) * (stop - start)
