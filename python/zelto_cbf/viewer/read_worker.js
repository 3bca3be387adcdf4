// A worker that reads CBF files with zelto.mjs, so that a run's next
// frames are read while the page draws the one shown. Each message
// {id, bytes} (the file's ArrayBuffer) is answered {id, frame} (readCBF's
// result, its values' buffer handed over) or {id, message}.

import { readCBF } from "./zelto.mjs";

self.onmessage = async (event) => {
  const { id, bytes } = event.data;
  try {
    const frame = await readCBF(bytes);
    self.postMessage({ id, frame }, [frame.values.buffer]);
  } catch (error) {
    self.postMessage({ id, message: error.message });
  }
};
