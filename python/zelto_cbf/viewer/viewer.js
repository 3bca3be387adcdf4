// The viewer page: opens runs (runs.js), shows a frame on the canvas, and
// keeps the controls, the readout and the URL's frame= in step with it.
//
// window.zeltoViewer exposes what the page shows (for tests and scripts):
// the frame's values, its range, the view, the playback rate reached;
// document.body's data-state (empty, loading, shown, error), data-frame
// and data-fps say the same.

import { localRun, urlRun, runList, referenceRun } from "./runs.js";
import { FrameCache } from "./frame_cache.js";
import { View } from "./view.js";
import { Playback } from "./playback.js";
import { rankCounts, automaticRange, maskedMaximum, shade } from "./scale.js";
import { palette, hexColour } from "./colour_maps.js";
import { paintFrame } from "./paint.js";
import { blockFactor, blockMaxima } from "./block_maxima.js";
import { logHistogram, drawHistogram, countAt } from "./histogram.js";
import { geometryOf, resolutionAt, ringRadii, spacingsOf } from "./geometry.js";

// Frames held at once: the one shown and those fetched ahead in playback.
const CACHED_FRAMES = 6;
const WHEEL_ZOOM = 0.0015;  // per wheel pixel
const KEY_PAN = 64;         // device pixels
const MEBIBYTE = 1 << 20;

const $ = (id) => document.getElementById(id);
const canvas = $("frame");
const context = canvas.getContext("2d");
const body = document.body;

const state = {
  run: null, cache: null, index: 0, frame: null, ranks: null, range: [0, 1],
  histogram: null, geometry: null, spacings: [], pixels: null, image: null, factor: 1, blocks: null,
  loads: 0, fps: null, played: 0, error: null, fitted: false,
};
const view = new View();
const offscreen = document.createElement("canvas");
const playback = new Playback(stepPlayback, (rate, drawn) => {
  state.fps = rate;
  state.played = drawn;
  body.dataset.fps = rate.toFixed(2);
  $("reached").textContent = `${rate.toFixed(1)} reached`;
}, () => {
  $("play").textContent = playback.running ? "Pause" : "Play";
});

function showError(error) {
  state.error = error.message || String(error);
  $("error").textContent = state.error;
  $("error").hidden = false;
  body.dataset.state = "error";
}

function clearError() {
  state.error = null;
  $("error").hidden = true;
}

// Opening --------------------------------------------------------------

async function open(makeRun, frame = 0) {
  playback.stop();
  clearError();
  body.dataset.state = "loading";
  let run;
  try {
    run = await makeRun();
  } catch (error) {
    showError(error);
    return;
  }
  state.run = run;
  state.cache = new FrameCache((i) => run.load(i), CACHED_FRAMES);
  state.fitted = false;
  $("title").textContent = run.title;
  $("slider").max = String(run.count - 1);
  await show(Math.min(Math.max(frame, 0), run.count - 1));
}

function openFiles(files) {
  const cbf = [...files];
  if (cbf.length) open(() => localRun(cbf));
}

function openURL(kind, url) {
  if (kind === "run") open(() => runList(url));
  else if (kind === "refs") open(() => referenceRun(url));
  else open(() => urlRun([url]));
}

// The frame shown --------------------------------------------------------

async function show(index) {
  const run = state.run;
  if (!run) return false;
  const load = ++state.loads;
  state.index = index;
  body.dataset.state = "loading";
  updatePosition();
  let frame;
  try {
    frame = await state.cache.get(index);
  } catch (error) {
    if (load === state.loads) showError(error);
    return false;
  }
  if (load !== state.loads) return false;  // another frame was asked for since
  clearError();
  setFrame(frame);
  body.dataset.state = "shown";
  return true;
}

function setFrame(frame) {
  state.frame = frame;
  state.maximum = maskedMaximum(frame.elementType);
  state.ranks = rankCounts(frame.values, state.maximum);
  state.geometry = geometryOf(frame.header);
  if ($("range-auto").checked) state.range = automaticRange(state.ranks, $("scale").value);
  if (!state.fitted) {
    view.fit(canvas.width, canvas.height, frame.columns, frame.rows);
    state.fitted = true;
  }
  paint();
  showFileInfo(frame);
}

function paint() {
  const frame = state.frame;
  if (!frame) return;
  const [low, high] = state.range;
  $("range-low").value = String(low);
  $("range-high").value = String(high);
  state.factor = blockFactor(view.scale);
  const shown = state.factor === 1 ? frame
    : blockMaxima(frame.values, frame.columns, frame.rows, state.factor, state.blocks);
  state.blocks = state.factor === 1 ? state.blocks : shown.values;
  if (!state.image || state.image.width !== shown.columns || state.image.height !== shown.rows) {
    offscreen.width = shown.columns;
    offscreen.height = shown.rows;
    state.image = offscreen.getContext("2d").createImageData(shown.columns, shown.rows);
    state.pixels = new Int32Array(state.image.data.buffer);
  }
  paintFrame(state.pixels, shown.values, state.maximum, low, high, shade($("scale").value, low, high),
             palette($("colour-map").value), hexColour($("mask-colour").value));
  offscreen.getContext("2d").putImageData(state.image, 0, 0);
  const lowest = state.ranks.shown ? state.ranks.valueAt(0) : 0;
  const highest = state.ranks.shown ? state.ranks.valueAt(state.ranks.shown - 1) : 1;
  state.histogram = logHistogram(state.ranks, lowest, highest);
  drawHistogram($("histogram"), state.histogram, low, high);
  draw();
}

function draw() {
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.fillStyle = "#000";
  context.fillRect(0, 0, canvas.width, canvas.height);
  const frame = state.frame;
  if (!frame) return;
  if (blockFactor(view.scale) !== state.factor) {
    paint();  // which draws
    return;
  }
  context.imageSmoothingEnabled = false;
  // The last block may reach past the frame's edge.
  const across = state.factor * view.scale;
  context.drawImage(offscreen, view.x, view.y, offscreen.width * across, offscreen.height * across);
  drawRings();
  $("zoom").textContent = `${(view.scale * 100).toPrecision(3)} %`;
}

function drawRings() {
  const geometry = state.geometry;
  $("rings-note").textContent = state.spacings.length && geometry.missing
    ? `no rings: ${geometry.missing}` : "";
  if (!state.spacings.length || geometry.missing) return;
  const [cx, cy] = view.pointOf(geometry.beamX, geometry.beamY);
  context.strokeStyle = "rgba(255, 200, 60, 0.9)";
  context.fillStyle = "rgba(255, 200, 60, 0.9)";
  context.lineWidth = Math.max(1, window.devicePixelRatio);
  context.font = `${12 * window.devicePixelRatio}px system-ui, sans-serif`;
  for (const d of state.spacings) {
    const radii = ringRadii(geometry, d);
    if (!radii) continue;
    const [rx, ry] = [radii[0] * view.scale, radii[1] * view.scale];
    context.beginPath();
    context.ellipse(cx, cy, rx, ry, 0, 0, 2 * Math.PI);
    context.stroke();
    context.fillText(`${d} \u212b`, cx + rx * Math.SQRT1_2 + 3, cy - ry * Math.SQRT1_2 - 3);
  }
}

function showFileInfo(frame) {
  const ratio = frame.decodedBytes / Math.max(frame.fileSize, 1);
  const size = frame.fileSize >= MEBIBYTE ? `${(frame.fileSize / MEBIBYTE).toFixed(2)} MiB`
                                          : `${frame.fileSize} bytes`;
  $("file-info").textContent =
    `${frame.name}\n${frame.columns} x ${frame.rows}, ${frame.elementType}\n` +
    `${size}, compression ratio ${ratio.toFixed(2)} (${frame.decodedBytes} bytes decoded)`;
  $("file-info").style.whiteSpace = "pre-wrap";
  $("header-lines").textContent = frame.headerContents;
}

function updatePosition() {
  const run = state.run;
  $("slider").value = String(state.index);
  $("position").textContent = `${state.index + 1} / ${run.count}: ${run.name(state.index)}`;
  body.dataset.frame = String(state.index);
  const parameters = new URLSearchParams(window.location.search);
  parameters.set("frame", String(state.index));
  history.replaceState(null, "", `${window.location.pathname}?${parameters}`);
}

// Navigation -------------------------------------------------------------

function stride() {
  return Math.max(1, Math.floor(Number($("stride").value)) || 1);
}

function step(direction) {
  if (!state.run) return;
  const next = state.index + direction * stride();
  if (next >= 0 && next < state.run.count) show(next);
}

function ahead(from, count) {
  const indices = [];
  for (let i = 1; i <= count && state.run; i++) {
    indices.push((from + i * stride()) % state.run.count);
  }
  return indices;
}

// The next frame of playback, wrapping at the run's end; frames after it
// are fetched meanwhile. show() asks the cache for its frame first, so
// that the frames fetched ahead push out the one shown before, not it.
async function stepPlayback() {
  if (!state.run || state.run.count < 2) return false;
  const next = (state.index + stride()) % state.run.count;
  const showing = show(next);
  state.cache.prefetch(ahead(next, CACHED_FRAMES - 1));
  return (await showing) || state.error === null;
}

function togglePlayback() {
  if (playback.running) {
    playback.stop();
  } else if (state.run) {
    state.played = 0;
    playback.start(Math.max(Number($("rate").value) || 10, 0.1));
  }
}

function resize() {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(canvas.clientWidth * ratio);
  const height = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    draw();
  }
}

function fit() {
  if (!state.frame) return;
  view.fit(canvas.width, canvas.height, state.frame.columns, state.frame.rows);
  draw();
}

function actualSize() {
  if (!state.frame) return;
  view.actualSize(canvas.width, canvas.height, state.frame.columns, state.frame.rows);
  draw();
}

function canvasPoint(event) {
  const box = canvas.getBoundingClientRect();
  const ratio = canvas.width / box.width;
  return [(event.clientX - box.left) * ratio, (event.clientY - box.top) * ratio];
}

// The readout ------------------------------------------------------------

function readout(x, y) {
  const frame = state.frame;
  if (!frame || x < 0 || y < 0 || x >= frame.columns || y >= frame.rows) return "-";
  const value = frame.values[y * frame.columns + x];
  const masked = value < 0 || value === state.maximum ? " (masked)" : "";
  let resolution;
  if (state.geometry.missing) {
    resolution = `no resolution: ${state.geometry.missing}`;
  } else {
    const d = resolutionAt(state.geometry, x, y);
    resolution = Number.isFinite(d) ? `d ${d.toFixed(3)} \u212b` : "d \u221e (the beam)";
  }
  return `x ${x}, y ${y}: ${value}${masked}\n${resolution}`;
}

// The controls -----------------------------------------------------------

function setRange(low, high) {
  if (!(high > low)) return;
  $("range-auto").checked = false;
  state.range = [low, high];
  paint();
}

function wireControls() {
  $("file-picker").addEventListener("change", (event) => {
    openFiles(event.target.files);
    event.target.value = "";
  });
  $("url-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const url = $("url").value.trim();
    if (url) openURL($("url-kind").value, url);
  });
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => body.classList.remove("dragging"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    body.classList.remove("dragging");
    openFiles(event.dataTransfer.files);
  });

  $("slider").addEventListener("input", () => show(Number($("slider").value)));
  $("previous").addEventListener("click", () => step(-1));
  $("next").addEventListener("click", () => step(1));
  $("play").addEventListener("click", togglePlayback);
  $("rate").addEventListener("change", () => {
    if (playback.running) playback.start(Math.max(Number($("rate").value) || 10, 0.1));
  });

  $("scale").addEventListener("change", () => {
    if (state.frame && $("range-auto").checked) state.range = automaticRange(state.ranks, $("scale").value);
    paint();
  });
  $("colour-map").addEventListener("change", paint);
  $("mask-colour").addEventListener("input", paint);
  $("range-auto").addEventListener("change", () => {
    if (state.frame && $("range-auto").checked) {
      state.range = automaticRange(state.ranks, $("scale").value);
      paint();
    }
  });
  for (const id of ["range-low", "range-high"]) {
    $(id).addEventListener("change", () => setRange(Number($("range-low").value), Number($("range-high").value)));
  }
  const histogram = $("histogram");
  histogram.addEventListener("pointerdown", (event) => {
    if (!state.histogram) return;
    histogram.setPointerCapture(event.pointerId);
    const from = countAt(histogram, state.histogram, event.clientX);
    const move = (e) => {
      const to = countAt(histogram, state.histogram, e.clientX);
      if (to !== from) setRange(Math.min(from, to), Math.max(from, to));
    };
    histogram.addEventListener("pointermove", move);
    histogram.addEventListener("pointerup", () => histogram.removeEventListener("pointermove", move),
                               { once: true });
  });
  $("rings").addEventListener("change", () => {
    try {
      state.spacings = spacingsOf($("rings").value);
      clearError();
      if (state.frame) body.dataset.state = "shown";
    } catch (error) {
      state.spacings = [];
      showError(error);
    }
    draw();
  });
  $("fit").addEventListener("click", fit);
  $("actual-size").addEventListener("click", actualSize);

  canvas.addEventListener("wheel", (event) => {
    event.preventDefault();
    const [px, py] = canvasPoint(event);
    view.zoom(Math.exp(-event.deltaY * WHEEL_ZOOM), px, py);
    draw();
  }, { passive: false });
  canvas.addEventListener("pointerdown", (event) => {
    canvas.setPointerCapture(event.pointerId);
    let [lastX, lastY] = canvasPoint(event);
    const move = (e) => {
      const [x, y] = canvasPoint(e);
      view.pan(x - lastX, y - lastY);
      [lastX, lastY] = [x, y];
      draw();
    };
    canvas.addEventListener("pointermove", move);
    canvas.addEventListener("pointerup", () => canvas.removeEventListener("pointermove", move),
                            { once: true });
  });
  canvas.addEventListener("pointermove", (event) => {
    const [x, y] = view.pixelAt(...canvasPoint(event));
    $("readout").textContent = readout(x, y);
    $("readout").style.whiteSpace = "pre-wrap";
  });

  document.addEventListener("keydown", (event) => {
    if (event.target.closest("input, select, textarea") || event.ctrlKey || event.metaKey || event.altKey) return;
    const pans = { ArrowLeft: [1, 0], ArrowRight: [-1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    if (event.shiftKey && pans[event.key]) {
      view.pan(pans[event.key][0] * KEY_PAN, pans[event.key][1] * KEY_PAN);
      draw();
    } else if (event.key === "ArrowLeft") {
      step(-1);
    } else if (event.key === "ArrowRight") {
      step(1);
    } else if (event.key === "+" || event.key === "=") {
      view.zoom(1.25, canvas.width / 2, canvas.height / 2);
      draw();
    } else if (event.key === "-") {
      view.zoom(0.8, canvas.width / 2, canvas.height / 2);
      draw();
    } else if (event.key === "f") {
      fit();
    } else if (event.key === "1") {
      actualSize();
    } else if (event.key === " ") {
      togglePlayback();
    } else {
      return;
    }
    event.preventDefault();
  });

  new ResizeObserver(resize).observe(canvas);
  window.addEventListener("unhandledrejection", (event) => {
    event.preventDefault();
    showError(event.reason || new Error("an unknown failure"));
  });
}

// What the page shows, for tests and scripts.
window.zeltoViewer = {
  get state() {
    const frame = state.frame;
    return {
      index: state.index, count: state.run ? state.run.count : 0, error: state.error,
      name: frame && frame.name, columns: frame && frame.columns, rows: frame && frame.rows,
      elementType: frame && frame.elementType, range: state.range, fps: state.fps,
      played: state.played,
      view: { scale: view.scale, x: view.x, y: view.y }, readout: $("readout").textContent,
      maskColour: $("mask-colour").value, playing: playback.running,
    };
  },
  values: () => (state.frame ? Array.from(state.frame.values) : null),
  // The client (CSS pixel) point of frame pixel (x, y)'s centre.
  clientPoint(x, y) {
    const box = canvas.getBoundingClientRect();
    const ratio = box.width / canvas.width;
    const [px, py] = view.pointOf(x + 0.5, y + 0.5);
    return [box.left + px * ratio, box.top + py * ratio];
  },
  fit, actualSize, togglePlayback,
};

function openFromAddress() {
  const parameters = new URLSearchParams(window.location.search);
  const frame = Math.max(0, Math.floor(Number(parameters.get("frame"))) || 0);
  const files = parameters.getAll("file");
  if (parameters.get("run")) open(() => runList(parameters.get("run")), frame);
  else if (parameters.get("refs")) open(() => referenceRun(parameters.get("refs")), frame);
  else if (files.length) open(() => urlRun(files), frame);
}

wireControls();
resize();
openFromAddress();
