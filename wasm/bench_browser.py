"""Decoding and playback speed in headless Chromium.

    PYTHONPATH=BUILD/python/3.11.2:python /usr/bin/python3 wasm/bench_browser.py [FRAMES]

In one run, on a synthetic 2463 x 2527 detector frame (zelto_cbf.synthetic):
the native scalar kernel (the zelto module with ZELTO_KERNEL=scalar), the
WebAssembly scalar and SIMD128 decoders in the browser, each the best of
ROUNDS over the stream in the module's memory, as wasm/bench.mjs times them
in Node; then the viewer page playing FRAMES such frames (default 12) picked
as local files, at 10 frames/s and as fast as it can, the rate the page
itself reports. Needs Debian's chromium and chromium-driver, and numpy.
"""
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "browser"))

import webdriver  # noqa: E402
from page_server import PageServer  # noqa: E402

import zelto  # noqa: E402
import zelto_cbf  # noqa: E402
from zelto_cbf.synthetic import make_frame  # noqa: E402

WIDTH, HEIGHT = 2463, 2527
ROUNDS = 30
# Frames drawn in each playback measurement, after the first lap's loads.
PLAYED = 36

NATIVE = """
import sys, time, zelto
data = open(sys.argv[1], "rb").read(); count = int(sys.argv[2]); out = bytearray(4 * count)
best = min((lambda t: (zelto.decode_cbf_into(count, data, out), time.perf_counter() - t)[1])(
    time.perf_counter()) for _ in range(int(sys.argv[3])))
print(count / best / 1e9)
"""

# In the page: the stream fetched into the module's memory, each decoder
# timed alone; G values/s of the best round of each.
IN_BROWSER = """
const [streamURL, count, rounds, done] = arguments;
(async () => {
  const { loadModule } = await import(new URL("zelto.mjs", document.baseURI).href);
  const z = await loadModule();
  const stream = new Uint8Array(await (await fetch(streamURL)).arrayBuffer());
  const streamAt = z.malloc(stream.length);
  const numbersAt = z.malloc(4 * count);
  new Uint8Array(z.memory.buffer).set(stream, streamAt);
  const best = (simd) => {
    let fastest = Infinity;
    for (let i = 0; i < rounds; i++) {
      const start = performance.now();
      if (z.zelto_wasm_decode(simd, count, streamAt, stream.length, numbersAt) !== count) {
        throw new Error("the stream is short");
      }
      fastest = Math.min(fastest, (performance.now() - start) / 1000);
    }
    return count / fastest / 1e9;
  };
  const result = { scalar: best(0), simd128: best(1) };
  z.free(streamAt);
  z.free(numbersAt);
  return result;
})().then(done, (error) => done({ error: String(error) }));
"""


def write_run(folder, frames):
    paths = []
    for i in range(frames):
        path = os.path.join(folder, "frame_%04d.cbf" % (i + 1))
        zelto_cbf.write_cbf(path, make_frame(WIDTH, HEIGHT, seed=i + 1, kind="detector"))
        paths.append(path)
    return paths


def native_scalar(stream_path, count):
    environment = dict(os.environ, ZELTO_KERNEL="scalar")
    output = subprocess.check_output([sys.executable, "-c", NATIVE, stream_path, str(count),
                                      str(ROUNDS)], env=environment, timeout=600)
    return float(output)


def playback_rate(browser, rate):
    """The rate the page reports after drawing PLAYED frames played at ``rate`` a second."""
    browser.execute("const r = document.getElementById('rate'); r.value = arguments[0];"
                    "window.zeltoViewer.togglePlayback()", rate)
    browser.wait_for("window.zeltoViewer.state.played >= %d" % PLAYED, 240)
    fps = browser.execute("return window.zeltoViewer.state.fps")
    browser.execute("window.zeltoViewer.togglePlayback()")
    return fps


def main():
    if webdriver.missing():
        sys.exit(webdriver.missing())
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 12
    count = WIDTH * HEIGHT
    with tempfile.TemporaryDirectory(prefix="zelto-bench-browser-") as folder:
        frame = make_frame(WIDTH, HEIGHT, seed=12345, kind="detector")
        stream = zelto.encode_cbf(count, frame)
        stream_path = os.path.join(folder, "stream")
        with open(stream_path, "wb") as f:
            f.write(stream)
        native = native_scalar(stream_path, count)
        paths = write_run(folder, frames)
        with PageServer(folder) as server, webdriver.Browser(width=1600, height=1000,
                                                              timeout=300) as browser:
            browser.get(server.url("viewer/index.html"))
            browser.wait_for("window.zeltoViewer")
            speeds = browser.execute_async(IN_BROWSER, server.url("files/stream"), count, ROUNDS)
            if "error" in speeds:
                sys.exit(speeds["error"])
            browser.send_keys("#file-picker", "\n".join(paths))
            browser.wait_for("document.body.dataset.state === 'shown'", 120)
            at_ten = playback_rate(browser, 10)
            fastest = playback_rate(browser, 1000)
            errors = [e for e in browser.console() if e.get("level") == "SEVERE"]
    print("%d values, %d stream bytes; G values/s, best of %d:" % (count, len(stream), ROUNDS))
    print("native scalar %.2f, wasm scalar %.2f (%.2fx), wasm simd128 %.2f (%.2fx the wasm scalar)"
          % (native, speeds["scalar"], speeds["scalar"] / native, speeds["simd128"],
             speeds["simd128"] / speeds["scalar"]))
    print("playback of %d local %d x %d frames, %d drawn each: %.1f frames/s asked 10, "
          "%.1f as fast as it goes" % (frames, WIDTH, HEIGHT, PLAYED, at_ten, fastest))
    if errors:
        sys.exit("console errors: %s" % errors)


if __name__ == "__main__":
    main()
