// zelto in WebAssembly: CBF frames read in a browser or in Node 18 and
// later. zelto.wasm, beside this file, is the codec and the native CBF
// reader (wasm/build.sh); gzip files are expanded by the engine's
// DecompressionStream and held to the native reader's expansion limit.
//
//   import { readCBF, decodeByteOffset } from "./zelto.mjs";
//   const frame = await readCBF(bytes);   // {columns, rows, elementType, values, ...}
//
// Errors are CBFError, with the library's one-line message.

export class CBFError extends Error {
  constructor(message, code) {
    super(message);
    this.name = "CBFError";
    this.code = code;
  }
}

const OUT_OF_MEMORY = 5;

let loading = null;

async function wasmBytes() {
  const url = new URL("./zelto.wasm", import.meta.url);
  // Node's fetch() refuses file: URLs.
  if (url.protocol === "file:" && typeof process !== "undefined" && process.versions?.node) {
    const fs = await import("node:fs/promises");
    return fs.readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new CBFError(`${url}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

// The module's imports. It reads files from memory only, so the file
// system calls of the C library it links (open, fstat, fsync...) fail as a
// system without one fails them; its environment is empty, and it never
// exits.
const NO_SYSTEM_CALL = 52;  // ENOSYS

function imports(module, ref) {
  const provided = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      environ_sizes_get(count, size) {
        const view = new DataView(ref.memory.buffer);
        view.setUint32(count, 0, true);
        view.setUint32(size, 0, true);
        return 0;
      },
      environ_get() { return 0; },
      proc_exit(code) { throw new CBFError(`zelto.wasm exited with ${code}`); },
    },
  };
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== "function" || provided[from]?.[name]) continue;
    provided[from] ??= {};
    // emscripten's system calls return -errno, WASI's return errno.
    provided[from][name] = from === "env" ? () => -NO_SYSTEM_CALL : () => NO_SYSTEM_CALL;
  }
  return provided;
}

async function load() {
  const ref = {};
  const module = await WebAssembly.compile(await wasmBytes());
  const instance = await WebAssembly.instantiate(module, imports(module, ref));
  ref.memory = instance.exports.memory;
  instance.exports._initialize();
  return instance.exports;
}

function library() {
  if (loading === null) loading = load();
  return loading;
}

// The module's exports themselves (its memory, malloc and free, the C API
// of zelto/cbf.h and wasm/bindings.cpp's calls), for a caller that keeps
// its data in the module's memory: the benchmark times the decoders so.
export const loadModule = library;

const TYPES = {
  "signed 8-bit integer": Int8Array,
  "unsigned 8-bit integer": Uint8Array,
  "signed 16-bit integer": Int16Array,
  "unsigned 16-bit integer": Uint16Array,
  "signed 32-bit integer": Int32Array,
  "unsigned 32-bit integer": Uint32Array,
};

function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(data);
}

function cString(z, pointer, length) {
  const memory = new Uint8Array(z.memory.buffer);
  let end = pointer;
  if (length === undefined) {
    while (memory[end] !== 0) end++;
  } else {
    end = pointer + length;
  }
  let text = "";
  for (let i = pointer; i < end; i += 8192) {
    text += String.fromCharCode.apply(null, memory.subarray(i, Math.min(end, i + 8192)));
  }
  return text;  // latin-1, as the library stores text
}

function allocate(z, size) {
  const pointer = z.malloc(size === 0 ? 1 : size);
  if (pointer === 0) throw new CBFError("out of memory", OUT_OF_MEMORY);
  return pointer;
}

function copyIn(z, bytes) {
  const pointer = allocate(z, bytes.length);
  new Uint8Array(z.memory.buffer).set(bytes, pointer);
  return pointer;
}

// A gzip file expanded into the module's memory, checked by the native
// expansion limit after every piece: [pointer, size]. The caller frees it.
async function gunzip(z, bytes) {
  const limit = z.zelto_wasm_expansion_new();
  if (limit === 0) throw new CBFError("out of memory", OUT_OF_MEMORY);
  let capacity = 1 << 20;
  let pointer = allocate(z, capacity);
  let size = 0;
  try {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
    const reader = stream.getReader();
    try {
      for (;;) {
        let piece;
        try {
          piece = await reader.read();
        } catch (error) {
          throw new CBFError(`the file is gzip-compressed but does not decompress: ${error.message}`, 1);
        }
        if (piece.done) break;
        const chunk = piece.value;
        if (size + chunk.length > capacity) {
          while (size + chunk.length > capacity) capacity *= 2;
          const grown = allocate(z, capacity);
          new Uint8Array(z.memory.buffer).copyWithin(grown, pointer, pointer + size);
          z.free(pointer);
          pointer = grown;
        }
        new Uint8Array(z.memory.buffer).set(chunk, pointer + size);
        size += chunk.length;
        const code = z.zelto_wasm_expansion_check(limit, pointer, size);
        if (code !== 0) throw new CBFError(cString(z, z.zelto_wasm_message()), code);
      }
    } finally {
      reader.releaseLock();
    }
  } catch (error) {
    z.free(pointer);
    throw error;
  } finally {
    z.zelto_wasm_expansion_free(limit);
  }
  return [pointer, size];
}

// The typed value of a header line's text, as zelto_cbf's header.parse_value
// reads it: a number with its unit, a pair '(x, y) unit' or 'x u x y u', or
// the text itself.
const NUMBER = String.raw`[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?`;
const UNIT = String.raw`[^\s\d.+\-(][^\s]*`;
const ONE = new RegExp(String.raw`^(${NUMBER})(?:\s+(${UNIT}))?$`);
const PAIR_PARENTHESISED = new RegExp(
  String.raw`^\(\s*(${NUMBER})\s*,\s*(${NUMBER})\s*\)(?:\s+(${UNIT}))?$`);
const PAIR_TIMES = new RegExp(String.raw`^(${NUMBER})\s+(${UNIT})\s+x\s+(${NUMBER})\s+(${UNIT})$`);
const INTEGER = /^[-+]?\d+$/;

export function parseHeaderValue(text) {
  text = text.trim();
  let match = ONE.exec(text);
  if (match && !(INTEGER.test(match[1]) && match[1].replace(/^[-+]?0*/, "").length > 100)) {
    return { value: Number(match[1]), unit: match[2] ?? null };
  }
  match = PAIR_PARENTHESISED.exec(text);
  if (match) return { value: [Number(match[1]), Number(match[2])], unit: match[3] ?? null };
  match = PAIR_TIMES.exec(text);
  if (match && match[2] === match[4]) {
    return { value: [Number(match[1]), Number(match[3])], unit: match[2] };
  }
  return { value: text, unit: null };
}

// The header keys a viewer shows.
export const HEADER_KEYS = ["Beam_xy", "Detector_distance", "Wavelength", "Pixel_size",
                            "Exposure_time", "Exposure_period"];

function headerOf(z, image) {
  const header = {};
  const lengthAt = allocate(z, 4);
  try {
    for (const key of HEADER_KEYS) {
      const keyAt = copyIn(z, new TextEncoder().encode(key + "\0"));
      const text = z.zelto_cbf_header_value(image, keyAt, lengthAt);
      z.free(keyAt);
      if (text === 0) continue;
      const length = new DataView(z.memory.buffer).getUint32(lengthAt, true);
      header[key] = parseHeaderValue(cString(z, text, length));
    }
  } finally {
    z.free(lengthAt);
  }
  return header;
}

// zelto_cbf_read of the `size` bytes at `pointer`, with the default
// options (Content-MD5 checked): the image, or the CBFError.
function readMemory(z, pointer, size, message) {
  // zelto_cbf_source in wasm32: five 4-byte fields, then the image's place.
  const sourceAt = allocate(z, 24);
  try {
    const view = new DataView(z.memory.buffer);
    view.setInt32(sourceAt, 2, true);  // ZELTO_CBF_FROM_MEMORY
    view.setUint32(sourceAt + 4, 0, true);
    view.setInt32(sourceAt + 8, -1, true);
    view.setUint32(sourceAt + 12, pointer, true);
    view.setUint32(sourceAt + 16, size, true);
    const code = z.zelto_cbf_read(sourceAt, 0, sourceAt + 20, message, z.zelto_wasm_message_size());
    if (code !== 0) throw new CBFError(cString(z, message), code);
    return new DataView(z.memory.buffer).getUint32(sourceAt + 20, true);
  } finally {
    z.free(sourceAt);
  }
}

function startsWith(bytes, magic) {
  return magic.every((b, i) => bytes[i] === b);
}

// Reads a CBF file's bytes (plain or gzip; bzip2 and xz are refused):
// {columns, rows, elementType, values, headerContents, header}, section 0's,
// values a typed array of the element type.
export async function readCBF(data) {
  const z = await library();
  const bytes = bytesOf(data);
  let pointer, size;
  if (startsWith(bytes, [0x1f, 0x8b])) {
    [pointer, size] = await gunzip(z, bytes);
  } else {
    pointer = copyIn(z, bytes);
    size = bytes.length;
  }
  const message = z.zelto_wasm_message();
  let image = 0;
  try {
    image = readMemory(z, pointer, size, message);
    const columns = z.zelto_cbf_columns(image);
    const rows = z.zelto_cbf_rows(image);
    const elementType = cString(z, z.zelto_cbf_element_type(image));
    const Type = TYPES[elementType];
    const valuesAt = z.zelto_cbf_values(image);
    const values = new Type(z.memory.buffer, valuesAt, columns * rows).slice();
    const lengthAt = allocate(z, 4);
    const contentsAt = z.zelto_cbf_header_contents(image, lengthAt);
    const length = new DataView(z.memory.buffer).getUint32(lengthAt, true);
    z.free(lengthAt);
    const headerContents = contentsAt === 0 ? "" : cString(z, contentsAt, length);
    return { columns, rows, elementType, values, headerContents, header: headerOf(z, image) };
  } finally {
    if (image !== 0) z.zelto_cbf_free(image);
    z.free(pointer);
  }
}

// Decodes `count` signed 32-bit values from a byte-offset stream: an
// Int32Array. A stream that ends first is a CBFError saying how far it got.
// `kernel` "scalar" chooses the portable decoder (for comparisons).
export async function decodeByteOffset(count, stream, kernel = "simd128") {
  const z = await library();
  const bytes = bytesOf(stream);
  if (!Number.isSafeInteger(count) || count < 0 || count > 0x7fffffff) {
    throw new CBFError(`count is ${count}, not a number of values 0..2147483647`, 4);
  }
  const streamAt = copyIn(z, bytes);
  let numbersAt = 0;
  try {
    numbersAt = allocate(z, 4 * count);
    const decoded = z.zelto_wasm_decode(kernel === "scalar" ? 0 : 1, count, streamAt,
                                        bytes.length, numbersAt);
    if (decoded !== count) {
      throw new CBFError(`stream ended after ${decoded} of ${count} values`, 7);
    }
    return new Int32Array(z.memory.buffer, numbersAt, count).slice();
  } finally {
    z.free(streamAt);
    if (numbersAt !== 0) z.free(numbersAt);
  }
}
