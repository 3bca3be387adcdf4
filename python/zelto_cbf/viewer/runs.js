// The runs the page opens, each {title, count, name(i), load(i)}: load
// resolves to a frame {name, columns, rows, elementType, values,
// headerContents, header, fileSize, decodedBytes, source}, or rejects with
// an error whose message names the file.

import { decodeByteOffset, parseHeaderValue, HEADER_KEYS } from "./zelto.mjs";
import { readOffThread } from "./off_thread.js";
import { OpenError, fetchBytes, fetchJSON, fetchRange } from "./fetching.js";
import { parseReferenceSet } from "./reference_set.js";
import { md5Base64 } from "./md5.js";

const ELEMENT_BYTES = { 8: 1, 16: 2, 32: 4 };

function elementBytes(elementType) {
  return ELEMENT_BYTES[/(\d+)-bit/.exec(elementType)[1]];
}

// The frame of a file's bytes, which go to the reading worker; errors name
// `source` (its URL or name).
async function frameOf(name, bytes, source) {
  const fileSize = bytes.length;
  let image;
  try {
    image = await readOffThread(bytes);
  } catch (error) {
    throw new OpenError(`${source}: ${error.message}`);
  }
  return {
    name, source, ...image, fileSize,
    decodedBytes: image.columns * image.rows * elementBytes(image.elementType),
  };
}

function baseName(url) {
  const last = new URL(url, document.baseURI).pathname.split("/").pop();
  try {
    return decodeURIComponent(last) || url;
  } catch (error) {
    return last || url;  // a stray % in the URL
  }
}

// Files picked or dropped: a run sorted by name.
export function localRun(files) {
  const sorted = [...files].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return {
    title: sorted.length === 1 ? sorted[0].name : `${sorted.length} local files`,
    count: sorted.length,
    name: (i) => sorted[i].name,
    async load(i) {
      const file = sorted[i];
      let bytes;
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch (error) {
        throw new OpenError(`${file.name}: cannot be read (${error.message})`);
      }
      return frameOf(file.name, bytes, file.name);
    },
  };
}

// Files by URL, in the order given.
export function urlRun(urls) {
  return {
    title: urls.length === 1 ? urls[0] : `${urls.length} files`,
    count: urls.length,
    name: (i) => baseName(urls[i]),
    async load(i) {
      return frameOf(baseName(urls[i]), await fetchBytes(urls[i]), urls[i]);
    },
  };
}

// A run list {"files": [{name, url, size}, ...]}; its URLs are relative to it.
export async function runList(url) {
  const list = await fetchJSON(url);
  if (!list || !Array.isArray(list.files) || list.files.length === 0 ||
      !list.files.every((f) => f && typeof f.url === "string")) {
    throw new OpenError(`${url}: not a run list ({"files": [{"name", "url", "size"}, ...]}, at least one)`);
  }
  const base = new URL(url, document.baseURI);
  const files = list.files.map((f) => ({ name: f.name || baseName(f.url), url: new URL(f.url, base).href }));
  return {
    title: url,
    count: files.length,
    name: (i) => files[i].name,
    async load(i) {
      return frameOf(files[i].name, await fetchBytes(files[i].url), files[i].url);
    },
  };
}

// Header lines "# Key value": the viewer's keys parsed as zelto.mjs parses them.
function headerOfLines(text) {
  const header = {};
  for (const line of text.split(/\r?\n/)) {
    const match = /^#\s*(\S+)\s+(.*)$/.exec(line);
    if (match && HEADER_KEYS.includes(match[1])) header[match[1]] = parseHeaderValue(match[2]);
  }
  return header;
}

// A reference set: each frame one ranged read, decoded in the page.
export async function referenceRun(url) {
  const set = parseReferenceSet(await fetchJSON(url), url);
  const values = set.rows * set.columns;
  return {
    title: url,
    count: set.count,
    name(i) {
      try {
        return baseName(set.chunk(i).url);
      } catch (error) {
        return `frame ${i}`;  // load(i) reports what is wrong
      }
    },
    async load(i) {
      const { url: fileURL, offset, length } = set.chunk(i);
      const where = `${fileURL}: bytes ${offset}-${offset + length - 1}`;
      const stream = await fetchRange(fileURL, offset, length);
      const md5 = set.md5(i);
      if (md5) {
        const actual = md5Base64(stream);
        if (actual !== md5) throw new OpenError(`${where}: Content-MD5 is "${md5}" but the stream's is ${actual}`);
      }
      let decoded;
      try {
        decoded = await decodeByteOffset(values, stream);
      } catch (error) {
        throw new OpenError(`${where}: ${error.message}`);
      }
      const lines = set.headerLines(i);
      const entry = `reference ${i}: ${where}` + (md5 ? `, Content-MD5 ${md5} (checked)` : ", no Content-MD5");
      return {
        name: baseName(fileURL), source: fileURL, columns: set.columns, rows: set.rows,
        elementType: set.elementType,
        values: set.elementType === "unsigned 32-bit integer" ? new Uint32Array(decoded.buffer) : decoded,
        headerContents: lines === null
          ? `${entry}\n\nThe reference set holds only the stream's place: no header lines.`
          : `${entry}\n\n${lines}`,
        header: lines === null ? {} : headerOfLines(lines),
        fileSize: length, decodedBytes: values * elementBytes(set.elementType),
      };
    },
  };
}
