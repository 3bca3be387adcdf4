// A reference set as `zelto-cbf refs` writes it (kerchunk format version 1):
// one zarr array "data" (frames, rows, columns) whose chunk i.0.0 is
// [url, offset, length] of file i's byte-offset stream, and beside it the
// string array "content_md5" (each stream's, or "" where its file states
// none). The set holds no header lines; where one holds "header_lines"
// (as a converted zarr store does), they are shown.

import { OpenError } from "./fetching.js";

const ARRAY = "data";
const CODEC = "zelto_byte_offset";
const ELEMENT_TYPES = {
  "|i1": "signed 8-bit integer", "|u1": "unsigned 8-bit integer",
  "<i2": "signed 16-bit integer", "<u2": "unsigned 16-bit integer",
  "<i4": "signed 32-bit integer", "<u4": "unsigned 32-bit integer",
};

function metadata(refs, key, where) {
  const entry = refs[key];
  if (entry === undefined) throw new OpenError(`${where}: the reference set has no ${key}`);
  try {
    return typeof entry === "string" ? JSON.parse(entry) : entry;
  } catch (error) {
    throw new OpenError(`${where}: ${key} is not JSON (${error.message})`);
  }
}

// The strings of an inline one-chunk VLenUTF8 array, or null where the set
// has no such array: a count, then each string's length and UTF-8 bytes.
function inlineStrings(refs, name) {
  const chunk = refs[`${name}/0`];
  if (typeof chunk !== "string" || !chunk.startsWith("base64:")) return null;
  const bytes = Uint8Array.from(atob(chunk.slice(7)), (c) => c.charCodeAt(0));
  const view = new DataView(bytes.buffer);
  const decoder = new TextDecoder();
  const strings = [];
  let at = 4;
  const count = bytes.length >= 4 ? view.getUint32(0, true) : 0;
  for (let i = 0; i < count && at + 4 <= bytes.length; i++) {
    const length = view.getUint32(at, true);
    strings.push(decoder.decode(bytes.subarray(at + 4, at + 4 + length)));
    at += 4 + length;
  }
  return strings.length === count ? strings : null;
}

// {count, rows, columns, elementType, chunk(i) -> {url, offset, length},
// md5(i), headerLines(i)}; an OpenError naming the set for what the page
// cannot read.
export function parseReferenceSet(set, where) {
  if (!set || set.version !== 1 || typeof set.refs !== "object") {
    throw new OpenError(`${where}: not a reference set of version 1 ({"version": 1, "refs": ...})`);
  }
  const refs = set.refs;
  const array = metadata(refs, `${ARRAY}/.zarray`, where);
  const shape = array.shape;
  if (!Array.isArray(shape) || shape.length !== 3) {
    throw new OpenError(`${where}: ${ARRAY} has shape ${JSON.stringify(shape)}, not (frames, rows, columns)`);
  }
  const compressor = array.compressor || {};
  if (compressor.id !== CODEC || compressor.entropy) {
    throw new OpenError(`${where}: ${ARRAY}'s compressor is ${JSON.stringify(compressor)}, ` +
                        `not the bare byte-offset stream the page decodes`);
  }
  const elementType = ELEMENT_TYPES[array.dtype];
  if (!elementType) throw new OpenError(`${where}: ${ARRAY} has dtype ${array.dtype}, not a CBF element type`);
  const md5s = inlineStrings(refs, "content_md5");
  const lines = inlineStrings(refs, "header_lines");
  return {
    count: shape[0], rows: shape[1], columns: shape[2], elementType,
    chunk(i) {
      const key = `${ARRAY}/${i}.0.0`;
      const entry = refs[key];
      if (!Array.isArray(entry) || entry.length !== 3) {
        throw new OpenError(`${where}: ${key} is not [url, offset, length]`);
      }
      const [url, offset, length] = entry;
      if (typeof url !== "string" || !Number.isSafeInteger(offset) || offset < 0 ||
          !Number.isSafeInteger(length) || length < 1) {
        throw new OpenError(`${where}: ${key} is ${JSON.stringify(entry)}, not [url, offset, length]`);
      }
      if (/^file:/i.test(url)) {
        throw new OpenError(`${where}: ${key} names a file on disk (${url}), which a browser ` +
                            `reads only through a server (zelto-cbf view)`);
      }
      return { url: new URL(url, new URL(where, document.baseURI)).href, offset, length };
    },
    md5: (i) => (md5s ? md5s[i] : ""),
    headerLines: (i) => (lines ? lines[i] : null),
  };
}
