// The module's two decoders (SIMD128 and scalar) against the codec's format
// table and random streams: the same values, and the same place a cut
// stream ends.
import assert from "node:assert/strict";
import fs from "node:fs";
import test from "node:test";

import { CBFError, decodeByteOffset } from "../../python/zelto_cbf/viewer/zelto.mjs";
import { decode, encode, generator, weakFrame } from "./byte_offset.mjs";

const root = new URL("../../", import.meta.url);

function formatCases() {
  const text = fs.readFileSync(new URL("codec/tests/format_cases.txt", root), "latin1");
  return text.split("\n").filter((l) => l.trim() && !l.startsWith("#")).map((line) => {
    const [head, values, stream] = line.split("|").map((s) => s.trim());
    return {
      name: head.split(/\s+/)[1],
      values: values ? values.split(/\s+/).map(Number) : [],
      stream: Uint8Array.from(stream ? stream.split(/\s+/).map((h) => parseInt(h, 16)) : []),
    };
  });
}

// What each kernel gives: the values, or the error's message.
async function outcome(count, stream, kernel) {
  try {
    return Array.from(await decodeByteOffset(count, stream, kernel));
  } catch (error) {
    assert.ok(error instanceof CBFError, String(error));
    return error.message;
  }
}

// Both kernels and the plain rules agree; `expected`, when given, too.
async function sameOnBoth(count, stream, expected) {
  const simd = await outcome(count, stream, "simd128");
  assert.deepEqual(await outcome(count, stream, "scalar"), simd);
  assert.deepEqual(decode(count, stream), simd);
  if (expected !== undefined) assert.deepEqual(simd, expected);
  return simd;
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

test("format cases, alone and inside runs of short records", async () => {
  // 37 short records before: the case's records fall across a 16-byte
  // block, and more follow.
  const ones = new Uint8Array(37).fill(1);
  for (const c of formatCases()) {
    await sameOnBoth(c.values.length, c.stream, c.values);
    const inside = concat(ones, c.stream, ones);
    await sameOnBoth(37 + c.values.length, inside);
    await sameOnBoth(inside.length, inside);
  }
});

test("format cases cut at every byte end where both kernels say", async () => {
  for (const c of formatCases()) {
    const padded = concat(new Uint8Array(30).fill(2), c.stream);
    for (let cut = 0; cut <= padded.length; cut++) {
      const result = await sameOnBoth(30 + c.values.length, padded.subarray(0, cut));
      if (cut < 30) assert.equal(result, `stream ended after ${cut} of ${30 + c.values.length} values`);
    }
  }
});

test("random weak frames and random bytes", async () => {
  for (let seed = 1; seed <= 40; seed++) {
    const count = 1 + (generator(seed)() % 5000);
    const values = weakFrame(count, seed);
    await sameOnBoth(count, encode(values), Array.from(values));
    // Any bytes at all: markers, long records, cuts, anywhere.
    const next = generator(seed * 7919);
    const bytes = Uint8Array.from({ length: count }, () => {
      const r = next();
      return r % 11 === 0 ? 0x80 : r % 13 === 0 ? 0x00 : r & 0xff;
    });
    await sameOnBoth(Math.floor(count / 2), bytes);
    await sameOnBoth(count, bytes);
  }
});

test("a count the module cannot hold is refused", async () => {
  await assert.rejects(decodeByteOffset(-1, new Uint8Array(0)), CBFError);
  await assert.rejects(decodeByteOffset(2 ** 31, new Uint8Array(0)), CBFError);
});
