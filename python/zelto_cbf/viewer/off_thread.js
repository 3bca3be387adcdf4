// readCBF on a worker (read_worker.js): the same result, or an Error with
// readCBF's message; the bytes are handed over to the worker.

let worker = null;
let next = 0;
const waiting = new Map();  // id -> [resolve, reject]

function started() {
  if (worker === null) {
    worker = new Worker(new URL("./read_worker.js", import.meta.url), { type: "module" });
    worker.onmessage = (event) => {
      const { id, frame, message } = event.data;
      const [resolve, reject] = waiting.get(id);
      waiting.delete(id);
      if (frame) resolve(frame); else reject(new Error(message));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      const failure = new Error(`the reading worker failed: ${event.message || "it did not load"}`);
      for (const [, reject] of waiting.values()) reject(failure);
      waiting.clear();
      worker = null;
    };
  }
  return worker;
}

export function readOffThread(bytes) {
  return new Promise((resolve, reject) => {
    const id = next++;
    waiting.set(id, [resolve, reject]);
    const buffer = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
      ? bytes.buffer : bytes.slice().buffer;
    started().postMessage({ id, bytes: buffer }, [buffer]);
  });
}
