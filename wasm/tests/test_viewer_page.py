"""The viewer page (python/zelto_cbf/viewer/index.html) in headless Chromium.

The page and fixture files written by zelto_cbf are served by
wasm/browser/page_server.py, with a second origin beside it; Chromium is
driven over WebDriver (wasm/browser/webdriver.py). Needs Debian's
chromium and chromium-driver, and zelto_cbf with numpy (Debian's python3).
"""
from __future__ import absolute_import, division, print_function

import bz2
import gzip
import json
import math
import os
import re
import struct
import sys
import zlib

import numpy
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "browser"))

import webdriver  # noqa: E402
from page_server import PageServer  # noqa: E402

import zelto_cbf  # noqa: E402
from zelto_cbf import preview  # noqa: E402
from zelto_cbf.content_md5 import md5_base64  # noqa: E402
from zelto_cbf.synthetic import make_frame  # noqa: E402

if webdriver.missing():
    pytest.skip(webdriver.missing(), allow_module_level=True)

GEOMETRY = {"Wavelength": 0.9763, "Detector_distance": 0.1502, "Beam_xy": (96.5, 71.25),
            "Pixel_size": (0.000172, 0.000172)}
SPOTS = [(20, 15), (150, 30), (97, 72), (40, 120), (170, 130)]
MASKED = [(60, 60), (61, 60), (130, 100)]
ELEMENT_TYPES = ["int8", "uint8", "int16", "uint16", "int32", "uint32"]
MASK_COLOUR = (255, 0, 255)


def typed_frame(dtype, seed):
    """A 29 x 17 frame over the whole span of ``dtype``: extremes, -1, 0, and noise."""
    info = numpy.iinfo(dtype)
    rng = numpy.random.default_rng(seed)
    frame = rng.integers(info.min, info.max, size=(17, 29), endpoint=True, dtype=numpy.int64)
    frame.flat[:4] = [info.min, info.max, 0, min(info.max, 1)]
    frame[5] = rng.integers(0, 20, size=29)  # a row of small steps
    return frame.astype(dtype)


def spot_frame():
    """200 x 150 of Poisson background, bright spots and masked pixels."""
    rng = numpy.random.default_rng(7)
    frame = rng.poisson(4.0, size=(150, 200)).astype(numpy.int32)
    for x, y in SPOTS:
        frame[y, x] = 20000
    for x, y in MASKED:
        frame[y, x] = -1
    return frame


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("files"))
    written = {}

    def write(name, frame, header=None):
        path = os.path.join(folder, name)
        zelto_cbf.write_cbf(path, frame, header=header or {})
        written[name] = path
        return path

    for i, dtype in enumerate(ELEMENT_TYPES):
        write("type_%d_%s.cbf" % (i, dtype), typed_frame(dtype, i))
    spots = write("spots.cbf", spot_frame(), GEOMETRY)
    with open(spots, "rb") as f:
        data = f.read()
    with open(os.path.join(folder, "spots.cbf.gz"), "wb") as f:
        f.write(gzip.compress(data))
    no_wavelength = dict(GEOMETRY)
    del no_wavelength["Wavelength"]
    write("no_wavelength.cbf", spot_frame(), no_wavelength)
    for i in range(3):
        write("run_%d.cbf" % i, spot_frame() + i, GEOMETRY)
    write("synthetic.cbf", make_frame(300, 220, seed=5))
    saturated = numpy.clip(make_frame(300, 220, seed=6) * 3, 0, 65535).astype(numpy.uint16)
    saturated[::7, ::5] = 65535
    write("saturated.cbf", saturated)
    return folder


@pytest.fixture(scope="module")
def server(files):
    with PageServer(files) as page_server:
        yield page_server


@pytest.fixture(scope="module")
def browser():
    with webdriver.Browser(width=1200, height=800) as b:
        yield b


def open_page(browser, server, query):
    browser.get(server.url("viewer/index.html?" + query))
    return browser.wait_for("['shown', 'error'].includes(document.body.dataset.state) && "
                            "document.body.dataset.state")


def console_errors(browser):
    return [entry for entry in browser.console() if entry.get("level") == "SEVERE"]


def read(path):
    return zelto_cbf.read_cbf(path, use_numpy=True)


def test_picked_files_decode_as_zelto_cbf_reads_them(browser, server, files):
    browser.get(server.url("viewer/index.html"))
    browser.wait_for("window.zeltoViewer")
    names = sorted(n for n in os.listdir(files) if n.startswith("type_"))
    # Picked in reverse: the run is sorted by name.
    browser.send_keys("#file-picker", "\n".join(os.path.join(files, n) for n in reversed(names)))
    for index, name in enumerate(names):
        browser.execute("document.getElementById('slider').value = arguments[0];"
                        "document.getElementById('slider').dispatchEvent(new Event('input'))",
                        index)
        browser.wait_for("document.body.dataset.state === 'shown' && "
                         "window.zeltoViewer.state.index === %d" % index)
        state = browser.execute("return window.zeltoViewer.state")
        image = read(os.path.join(files, name))
        assert (state["name"], state["elementType"]) == (name, image.element_type)
        assert browser.execute("return window.zeltoViewer.values()") == \
            image.frame.ravel().tolist(), name
    assert console_errors(browser) == []


def test_dropped_files_and_a_typed_url_open(browser, server, files):
    browser.get(server.url("viewer/index.html"))
    browser.wait_for("window.zeltoViewer")
    # Files dropped on the page, named out of order: a run sorted by name.
    browser.execute_async("""
        const [names, done] = arguments;
        Promise.all(names.map(async (name) => new File(
            [await (await fetch("../files/run_" + name.slice(-5, -4) + ".cbf")).arrayBuffer()], name)))
          .then((dropped) => {
            const transfer = new DataTransfer();
            dropped.forEach((file) => transfer.items.add(file));
            document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
            done(true);
          });""", ["b_2.cbf", "a_1.cbf"])
    browser.wait_for("document.body.dataset.state === 'shown'")
    state = browser.execute("return window.zeltoViewer.state")
    assert (state["count"], state["name"]) == (2, "a_1.cbf")
    assert browser.execute("return window.zeltoViewer.values()") == \
        read(os.path.join(files, "run_1.cbf")).frame.ravel().tolist()
    browser.execute("document.getElementById('url-kind').value = 'file';"
                    "document.getElementById('url').value = '../files/run_2.cbf';"
                    "document.querySelector('#url-form button').click()")
    browser.wait_for("document.body.dataset.state === 'shown' && "
                     "window.zeltoViewer.state.name === 'run_2.cbf'")
    assert browser.execute("return window.zeltoViewer.values()") == \
        read(os.path.join(files, "run_2.cbf")).frame.ravel().tolist()
    assert console_errors(browser) == []


def test_gzip_file_by_url_and_its_panels(browser, server, files):
    assert open_page(browser, server, "file=../files/spots.cbf.gz") == "shown"
    values = browser.execute("return window.zeltoViewer.values()")
    image = read(os.path.join(files, "spots.cbf"))
    assert values == image.frame.ravel().tolist()
    size = os.path.getsize(os.path.join(files, "spots.cbf.gz"))
    info = browser.execute("return document.getElementById('file-info').textContent")
    assert "%d bytes, compression ratio %.2f" % (size, image.frame.nbytes / size) in info
    lines = browser.execute("return document.getElementById('header-lines').textContent")
    assert "# Wavelength 0.9763" in lines and "# Beam_xy (96.50, 71.25)" in lines, lines
    assert console_errors(browser) == []


def preview_range(frame, contrast):
    """[low, top] of zelto-cbf preview's scale at full size, masked pixels left out."""
    info = numpy.iinfo(frame.dtype)
    values = numpy.sort(frame[(frame >= 0) & (frame != info.max)].astype(numpy.float64))

    def above_at(background):
        start = int(numpy.searchsorted(values, background, side="right"))
        return values.size - start, lambda rank: values[start + rank]

    scale = preview._scale(values.__getitem__, values.size, above_at, contrast, None)
    return [scale.low, scale.top]


def choose(browser, control, value):
    browser.execute("const c = document.getElementById(arguments[0]); c.value = arguments[1];"
                    "c.dispatchEvent(new Event('change'))", control, value)


def test_automatic_range_follows_the_preview_rule(browser, server, files):
    for name in ("synthetic.cbf", "saturated.cbf"):
        frame = read(os.path.join(files, name)).frame
        assert open_page(browser, server, "file=../files/" + name) == "shown"
        for scale, contrast in (("log", "log"), ("sqrt", "log"), ("linear", "linear")):
            choose(browser, "scale", scale)
            assert browser.execute("return window.zeltoViewer.state.range") == \
                preview_range(frame, contrast), (name, scale)
    # A drag across the histogram sets the range by hand.
    box = browser.execute("const b = document.getElementById('histogram')"
                          ".getBoundingClientRect(); return [b.left, b.top, b.width, b.height]")
    y = int(box[1] + box[3] / 2)
    browser.drag(int(box[0] + box[2] * 0.3), y, int(box[0] + box[2] * 0.7), y)
    low, high = browser.execute("return window.zeltoViewer.state.range")
    assert browser.execute("return document.getElementById('range-auto').checked") is False
    assert 0 < low < high < frame.max()
    assert console_errors(browser) == []


def test_wheel_drag_and_keys_move_the_view(browser, server):
    assert open_page(browser, server, "file=../files/run_0.cbf&file=../files/run_1.cbf"
                                      "&file=../files/run_2.cbf") == "shown"
    browser.execute("window.zeltoViewer.actualSize()")
    view = lambda: browser.execute("return window.zeltoViewer.state.view")  # noqa: E731
    x, y = whole_point(browser.execute("return window.zeltoViewer.clientPoint(50, 40)"))
    before = view()
    browser.wheel(x, y, -200)
    after = view()
    assert after["scale"] > before["scale"]
    # The pixel under the pointer stays there.
    assert abs((x - after["x"]) / after["scale"] - (x - before["x"]) / before["scale"]) < 0.5
    browser.drag(x, y, x + 30, y + 20)
    dragged = view()
    assert (dragged["x"] - after["x"], dragged["y"] - after["y"]) == (30, 20)
    browser.press((webdriver.SHIFT, webdriver.LEFT))
    assert view()["x"] == dragged["x"] + 64
    browser.press("1")
    assert view()["scale"] == 1
    browser.press("+")
    assert view()["scale"] == 1.25
    browser.press("f")
    canvas = browser.execute("const c = document.getElementById('frame'); return [c.width, c.height]")
    assert view()["scale"] == min(canvas[0] / 200, canvas[1] / 150)
    browser.execute("document.getElementById('stride').value = 2")
    browser.press(webdriver.RIGHT)
    browser.wait_for("document.body.dataset.state === 'shown' && window.zeltoViewer.state.index === 2")
    browser.press(webdriver.RIGHT)  # past the end: stays
    browser.execute("document.getElementById('previous').click()")
    browser.wait_for("document.body.dataset.state === 'shown' && window.zeltoViewer.state.index === 0")
    assert console_errors(browser) == []


def test_run_list_urls_are_relative_to_it(browser, server, files):
    os.makedirs(os.path.join(files, "lists"))
    with open(os.path.join(files, "lists", "run.json"), "w") as f:
        json.dump({"files": [{"name": n, "url": "../" + n, "size": os.path.getsize(
            os.path.join(files, n))} for n in ("run_0.cbf", "run_2.cbf")]}, f)
    assert open_page(browser, server, "run=../files/lists/run.json&frame=1") == "shown"
    state = browser.execute("return window.zeltoViewer.state")
    assert (state["index"], state["count"], state["name"]) == (1, 2, "run_2.cbf")
    assert browser.execute("return window.zeltoViewer.values()") == \
        read(os.path.join(files, "run_2.cbf")).frame.ravel().tolist()
    assert console_errors(browser) == []


def png_pixels(data):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


# The colour of the top of the range in each map, and whether a spot is lighter than
# the background's median.
COLOUR_MAPS = [("grey", (255, 255, 255), True), ("inverted grey", (0, 0, 0), False),
               ("perceptual", (253, 231, 37), True)]


def test_spots_stand_out_and_masked_pixels_take_the_mask_colour(browser, server):
    for scale, (colour_map, top, lighter) in zip(("log", "sqrt", "linear"), COLOUR_MAPS):
        assert open_page(browser, server, "file=../files/spots.cbf") == "shown"
        choose(browser, "scale", scale)
        choose(browser, "colour-map", colour_map)
        browser.execute("window.zeltoViewer.actualSize()")
        assert browser.execute("return window.zeltoViewer.state.view.scale") == 1
        points = browser.execute("return arguments[0].map(([x, y]) => "
                                 "window.zeltoViewer.clientPoint(x, y))", SPOTS + MASKED)
        corner = browser.execute("return window.zeltoViewer.clientPoint(0, 0)")
        _, _, rows = png_pixels(browser.screenshot())
        x0, y0 = whole_point(corner)
        frame = [row[x0:x0 + 200] for row in rows[y0:y0 + 150]]
        lightness = lambda pixel: sum(pixel) if lighter else -sum(pixel)  # noqa: E731
        levels = sorted(lightness(pixel) for row in frame for pixel in row if pixel != MASK_COLOUR)
        median = levels[len(levels) // 2]
        shown = [rows[y][x] for x, y in map(whole_point, points)]
        spots, masked = shown[:len(SPOTS)], shown[len(SPOTS):]
        assert spots == [top] * len(SPOTS), (scale, colour_map, spots)
        assert all(lightness(spot) >= median + 150 for spot in spots), (scale, median)
        assert masked == [MASK_COLOUR] * len(MASKED), scale
    assert console_errors(browser) == []


def test_single_pixel_spots_stay_in_sight_when_fitted(browser, server, files):
    rng = numpy.random.default_rng(11)
    frame = rng.poisson(3.0, size=(1500, 2100)).astype(numpy.int32)
    spots = [(int(x), int(y)) for x, y in zip(rng.integers(5, 2095, 40), rng.integers(5, 1495, 40))]
    for x, y in spots:
        frame[y, x] = 50000
    zelto_cbf.write_cbf(os.path.join(files, "wide.cbf"), frame)
    assert open_page(browser, server, "file=../files/wide.cbf") == "shown"
    assert browser.execute("return window.zeltoViewer.state.view.scale") < 0.5
    points = browser.execute("return arguments[0].map(([x, y]) => "
                             "window.zeltoViewer.clientPoint(x, y))", spots)
    _, _, rows = png_pixels(browser.screenshot())
    x0, y0 = whole_point(browser.execute("return window.zeltoViewer.clientPoint(0, 0)"))
    greys = sorted(pixel[0] for row in rows[y0:y0 + 200] for pixel in row[x0:x0 + 200])
    median = greys[len(greys) // 2]
    # Within a screen pixel of where the spot falls.
    brightest = [max(rows[int(y) + dy][int(x) + dx][0] for dx in (-1, 0, 1) for dy in (-1, 0, 1))
                 for x, y in points]
    assert min(brightest) >= median + 80, (median, brightest)
    assert console_errors(browser) == []


def expected_resolution(x, y):
    bx, by = GEOMETRY["Beam_xy"]
    px, py = GEOMETRY["Pixel_size"]
    r = math.hypot((x - bx) * px, (y - by) * py)
    return GEOMETRY["Wavelength"] / (2 * math.sin(math.atan(r / GEOMETRY["Detector_distance"]) / 2))


def whole_point(centre):
    """The whole CSS pixel point inside the frame pixel around ``centre``, at 1:1."""
    return [int(math.ceil(c - 0.5)) for c in centre]


def readout_at(browser, x, y):
    browser.move_pointer(*whole_point(browser.execute(
        "return window.zeltoViewer.clientPoint(arguments[0], arguments[1])", x, y)))
    return browser.wait_for("window.zeltoViewer.state.readout.startsWith('x %d, y %d:') && "
                            "window.zeltoViewer.state.readout" % (x, y))


def test_readout_gives_the_resolution_from_the_header(browser, server):
    assert open_page(browser, server, "file=../files/spots.cbf") == "shown"
    browser.execute("window.zeltoViewer.actualSize()")
    for x, y in [(150, 30), (3, 140), (97, 72)]:
        text = readout_at(browser, x, y)
        assert text.startswith("x %d, y %d: %d\n" % (x, y, spot_frame()[y, x]))
        d = float(re.search(r"d ([0-9.]+) ", text).group(1))
        assert abs(d - expected_resolution(x, y)) < 0.01, text
    assert console_errors(browser) == []
    assert open_page(browser, server, "file=../files/no_wavelength.cbf") == "shown"
    browser.execute("window.zeltoViewer.actualSize()")
    assert readout_at(browser, 10, 10).endswith("no resolution: the header has no Wavelength")


def ring_points(browser, d):
    """Screen points on the ring of spacing d, every 30 degrees, at 1:1."""
    wavelength, distance = GEOMETRY["Wavelength"], GEOMETRY["Detector_distance"]
    radius = distance * math.tan(2 * math.asin(wavelength / (2 * d))) / GEOMETRY["Pixel_size"][0]
    bx, by = browser.execute("return window.zeltoViewer.clientPoint(arguments[0], arguments[1])",
                             GEOMETRY["Beam_xy"][0] - 0.5, GEOMETRY["Beam_xy"][1] - 0.5)
    return [(bx + radius * math.cos(math.radians(a)), by + radius * math.sin(math.radians(a)))
            for a in range(0, 360, 30)]


def test_rings_lie_at_their_spacings(browser, server):
    assert open_page(browser, server, "file=../files/spots.cbf") == "shown"
    browser.execute("window.zeltoViewer.actualSize()")

    # The ring's yellow, even half blended into grey or black, has red well above blue,
    # which no grey and not the mask colour has.
    def yellow_near(rows, x, y):
        return any(r - b > 50 for r, _, b in (rows[int(round(y)) + dy][int(round(x)) + dx]
                                                       for dx in (-1, 0, 1) for dy in (-1, 0, 1)))

    for rings in ("", "6.0 4.0"):
        browser.execute("const r = document.getElementById('rings'); r.value = arguments[0];"
                        "r.dispatchEvent(new Event('change'))", rings)
        _, _, rows = png_pixels(browser.screenshot())
        for d in (6.0, 4.0):
            found = [yellow_near(rows, x, y) for x, y in ring_points(browser, d)]
            assert found == [bool(rings)] * len(found), (rings, d, found)
    assert console_errors(browser) == []
    assert open_page(browser, server, "file=../files/no_wavelength.cbf") == "shown"
    browser.execute("const r = document.getElementById('rings'); r.value = '3';"
                    "r.dispatchEvent(new Event('change'))")
    assert browser.execute("return document.getElementById('rings-note').textContent") == \
        "no rings: the header has no Wavelength"


def test_reference_set_takes_one_range_request_a_frame(browser, server, files):
    names = ["run_%d.cbf" % i for i in range(3)]
    refs = zelto_cbf.references([os.path.join(files, n) for n in names])
    for i, name in enumerate(names):
        refs["refs"]["data/%d.0.0" % i][0] = name  # relative to the set
    with open(os.path.join(files, "run.json"), "w") as f:
        json.dump(refs, f)
    server.reset_counts()
    assert open_page(browser, server, "refs=../files/run.json&frame=2") == "shown"
    for index in (2, 0, 1):
        if index != 2:
            browser.execute("document.getElementById('slider').value = arguments[0];"
                            "document.getElementById('slider').dispatchEvent(new Event('input'))",
                            index)
            browser.wait_for("document.body.dataset.state === 'shown' && "
                             "window.zeltoViewer.state.index === %d" % index)
        values = browser.execute("return window.zeltoViewer.values()")
        assert values == read(os.path.join(files, names[index])).frame.ravel().tolist()
    assert [server.requests("/files/" + n) for n in names] == [1, 1, 1]
    assert sorted(path for _, path, _ in server.ranges) == ["/files/" + n for n in names]
    assert console_errors(browser) == []
    # A stream changed since the set was made: its Content-MD5 differs.
    url, offset, length = refs["refs"]["data/1.0.0"]
    with open(os.path.join(files, names[1]), "rb") as f:
        data = bytearray(f.read())
    stated = md5_base64(bytes(data[offset:offset + length]))
    data[offset + length // 2] ^= 0x11
    with open(os.path.join(files, "changed.cbf"), "wb") as f:
        f.write(data)
    refs["refs"]["data/1.0.0"][0] = "changed.cbf"
    with open(os.path.join(files, "changed.json"), "w") as f:
        json.dump(refs, f)
    assert open_page(browser, server, "refs=../files/changed.json&frame=1") == "error"
    shown = browser.execute("return document.getElementById('error').textContent")
    assert shown == '%s: bytes %d-%d: Content-MD5 is "%s" but the stream\'s is %s' % (
        server.url("files/changed.cbf"), offset, offset + length - 1, stated,
        md5_base64(bytes(data[offset:offset + length])))


def test_playback_loads_each_frame_once_and_reports_its_rate(browser, server, files):
    # A run far longer than the page's cache of frames fetched ahead, which
    # playback leaves before wrapping round.
    names = ["lap_%02d.cbf" % i for i in range(24)]
    for name in names:
        os.link(os.path.join(files, "run_0.cbf"), os.path.join(files, name))
    server.reset_counts()
    assert open_page(browser, server, "&".join("file=../files/" + n for n in names)) == "shown"
    play = "document.getElementById('play').textContent"
    browser.execute("document.getElementById('play').click()")
    assert browser.execute("return " + play) == "Pause"
    browser.wait_for("document.body.dataset.fps && window.zeltoViewer.state.index >= 4")
    browser.execute("document.getElementById('play').click()")
    assert browser.execute("return " + play) == "Play"
    counts = [server.requests("/files/" + n) for n in names]
    assert counts[:5] == [1] * 5 and max(counts) == 1, counts
    state = browser.execute("return window.zeltoViewer.state")
    assert state["fps"] > 0 and not state["playing"]
    index = browser.execute("return window.zeltoViewer.state.index")
    assert browser.execute("return new URLSearchParams(location.search).get('frame')") == str(index)
    assert console_errors(browser) == []
    # A frame that fails ends playback, with its error.
    assert open_page(browser, server, "file=../files/run_0.cbf&file=../files/gone.cbf"
                                      "&file=../files/run_1.cbf") == "shown"
    browser.execute("document.getElementById('play').click()")
    browser.wait_for("document.body.dataset.state === 'error' && "
                     "!window.zeltoViewer.state.playing && %s === 'Play'" % play)
    assert browser.execute("return window.zeltoViewer.state.error") == \
        "../files/gone.cbf: 404 Not Found"


def damaged(files, name, change):
    """Writes spots.cbf changed as ``name``; zelto_cbf's message about it."""
    with open(os.path.join(files, "spots.cbf"), "rb") as f:
        data = change(f.read())
    with open(os.path.join(files, name), "wb") as f:
        f.write(data)
    try:
        zelto_cbf.read_cbf(data)
    except zelto_cbf.CBFError as e:
        return str(e)
    return None


def flip_stream_byte(data):
    at = data.index(b"\x0c\x1a\x04\xd5") + 4 + 1000
    return data[:at] + bytes([data[at] ^ 0x55]) + data[at + 1:]


def test_errors_show_in_the_page(browser, server, files):
    # The message zelto_cbf gives, or the module's where zelto_cbf reads the file.
    cases = [
        ("cut.cbf", lambda d: d[:len(d) // 2], None),
        ("flipped.cbf", flip_stream_byte, None),
        ("spots.cbf.bz2", bz2.compress,
         "the file is bzip2-compressed, and this library was built without bzip2 support"),
    ]
    for name, change, module_message in cases:
        message = damaged(files, name, change) or module_message
        assert open_page(browser, server, "file=../files/" + name) == "error"
        shown = browser.execute("return document.getElementById('error').textContent")
        assert shown == "../files/%s: %s" % (name, message)
    # Reference sets the page cannot read.
    good = zelto_cbf.references([os.path.join(files, "run_0.cbf")])
    zarray = json.loads(good["refs"]["data/.zarray"])
    zarray["compressor"]["entropy"] = "zstd"
    sets = [
        ({"files": []}, "not a reference set of version 1"),
        (dict(good, refs=dict(good["refs"], **{"data/0.0.0": ["run_0.cbf", -1, 10]})),
         'data/0.0.0 is ["run_0.cbf",-1,10], not [url, offset, length]'),
        (dict(good, refs=dict(good["refs"], **{"data/0.0.0": ["file:///tmp/run_0.cbf", 0, 10]})),
         "data/0.0.0 names a file on disk (file:///tmp/run_0.cbf)"),
        (dict(good, refs=dict(good["refs"], **{"data/.zarray": json.dumps(zarray)})),
         "not the bare byte-offset stream the page decodes"),
    ]
    for i, (refs, text) in enumerate(sets):
        with open(os.path.join(files, "bad_%d.json" % i), "w") as f:
            json.dump(refs, f)
        assert open_page(browser, server, "refs=../files/bad_%d.json" % i) == "error"
        shown = browser.execute("return document.getElementById('error').textContent")
        assert shown.startswith("../files/bad_%d.json: " % i) and text in shown, shown
    refused = webdriver.free_port()
    wanted = [
        ("file=../files/missing.cbf", "../files/missing.cbf: 404 Not Found"),
        ("run=../files/missing.json", "../files/missing.json: 404 Not Found"),
        ("file=" + server.other_url("refused/spots.cbf"), "refuses cross-origin reads"),
        ("file=http://127.0.0.1:%d/spots.cbf" % refused, "or cannot be reached"),
    ]
    for query, text in wanted:
        assert open_page(browser, server, query) == "error", query
        assert text in browser.execute("return document.getElementById('error').textContent")
        assert browser.execute("return document.getElementById('error').hidden") is False
    assert open_page(browser, server, "file=" + server.other_url("allowed/spots.cbf")) == "shown"
    assert browser.execute("return document.getElementById('error').hidden") is True


def test_the_page_served_by_zelto_cbf_view_shows_a_folder_and_a_reference_set(browser, files):
    # The command's own server, as a user runs it: its URL, then the run.
    import signal
    import subprocess
    names = ["run_%d.cbf" % i for i in range(3)]
    folder = os.path.join(files, "served")
    os.makedirs(folder)
    for name in names:
        os.link(os.path.join(files, name), os.path.join(folder, name))
    with open(os.path.join(files, "served.json"), "w") as f:
        json.dump(zelto_cbf.references([os.path.join(folder, n) for n in names]), f)
    browser.console()  # what the tests before this one left in the log
    for target, shown in ((folder, 2), (os.path.join(files, "served.json"), 1)):
        process = subprocess.Popen([sys.executable, "-m", "zelto_cbf", "view", "--no-open", target],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            url = process.stdout.readline().decode().strip()
            browser.get("%s&frame=%d" % (url, shown))
            assert browser.wait_for("['shown', 'error'].includes(document.body.dataset.state) "
                                    "&& document.body.dataset.state") == "shown"
            state = browser.execute("return window.zeltoViewer.state")
            assert (state["index"], state["count"], state["name"]) == (shown, 3, names[shown])
            assert browser.execute("return window.zeltoViewer.values()") == \
                read(os.path.join(folder, names[shown])).frame.ravel().tolist()
            assert console_errors(browser) == []
        finally:
            process.send_signal(signal.SIGINT)
            process.communicate(timeout=30)
