// Reads over HTTP, each failure an OpenError with a message for the page:
// the URL, and the status, or why the browser got no answer.

export class OpenError extends Error {
  constructor(message) {
    super(message);
    this.name = "OpenError";
  }
}

// A fetch() that fails with a TypeError got no response the page may read.
// On another origin the usual cause is a server that does not allow
// cross-origin reads (no Access-Control-Allow-Origin); the browser hides
// which it was, so the message says both.
function unreachable(url, error) {
  const target = new URL(url, document.baseURI);
  if (target.origin !== window.location.origin) {
    return new OpenError(`${url}: the server at ${target.origin} refuses cross-origin reads ` +
                         `from this page (it sends no Access-Control-Allow-Origin for ` +
                         `${window.location.origin}), or cannot be reached`);
  }
  return new OpenError(`${url}: no answer from the server (connection refused or ` +
                       `network down: ${error.message})`);
}

export async function fetchChecked(url, init) {
  let response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    if (error instanceof TypeError) throw unreachable(url, error);
    throw error;
  }
  if (!response.ok) {
    throw new OpenError(`${url}: ${response.status} ${response.statusText || "error"}`.trim());
  }
  return response;
}

export async function fetchBytes(url) {
  const response = await fetchChecked(url);
  return new Uint8Array(await response.arrayBuffer());
}

export async function fetchJSON(url) {
  const response = await fetchChecked(url);
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new OpenError(`${url}: not JSON (${error.message})`);
  }
}

// Bytes [offset, offset + length) of the file at `url`, in one request.
// A server that ignores Range answers 200 with the whole file, from which
// the bytes are cut; any other length is an error.
export async function fetchRange(url, offset, length) {
  const last = offset + length - 1;
  const response = await fetchChecked(url, { headers: { Range: `bytes=${offset}-${last}` } });
  const body = new Uint8Array(await response.arrayBuffer());
  if (response.status === 206 && body.length === length) return body;
  if (response.status === 200 && body.length >= offset + length) {
    return body.subarray(offset, offset + length);
  }
  throw new OpenError(`${url}: asked for bytes ${offset}-${last}, got ${body.length} bytes ` +
                      `(status ${response.status})`);
}
