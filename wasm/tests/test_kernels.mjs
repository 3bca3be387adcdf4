// The module's two decoders (SIMD128 and scalar) against the codec's format
// table and random streams: the same values, and the same place a cut
// stream ends. The SIMD128 one also with the stream, then the output, ending
// where the module's memory ends, so that a read or a write past either
// traps.
import assert from "node:assert/strict";
import fs from "node:fs";
import test from "node:test";

import { CBFError, decodeByteOffset } from "../../python/zelto_cbf/viewer/zelto.mjs";
import { brightFrame, decode, encode, generator, weakFrame } from "./byte_offset.mjs";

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

// An instance of the module of its own (the query makes it another module
// record), which allocates nothing after its memory has grown by `tail`
// bytes: those are past the allocator's end, and the last of them is the
// memory's last byte.
const tail = 1 << 22;
const bounded = await (await import("../../python/zelto_cbf/viewer/zelto.mjs?memory-end")).loadModule();
const tailStart = bounded.memory.buffer.byteLength;
bounded.memory.grow(tail / 65536);
const tailEnd = bounded.memory.buffer.byteLength;
const guard = 64;

// The SIMD128 kernel on `stream` with the stream's end, then the output's,
// at the memory's end; the output's other side has guard bytes that must
// stay. Both runs decode the same values, which the plain rules give.
function atMemoryEnd(count, stream) {
  assert.ok(stream.length + 4 * count + 2 * guard <= tail);
  const runs = [
    { streamAt: tailEnd - stream.length, numbersAt: tailStart + guard },
    { streamAt: tailStart, numbersAt: tailEnd - 4 * count },
  ];
  const results = runs.map(({ streamAt, numbersAt }) => {
    const memory = new Uint8Array(bounded.memory.buffer);
    memory.fill(0xa5, tailStart, tailEnd);
    memory.set(stream, streamAt);
    const decoded = bounded.zelto_wasm_decode(1, count, streamAt, stream.length, numbersAt);
    const guardBytes = Array.from(memory.subarray(numbersAt - guard, numbersAt));
    assert.deepEqual(guardBytes, new Array(guard).fill(0xa5), "a byte before the output changed");
    if (numbersAt + 4 * count < tailEnd) {
      const after = Array.from(memory.subarray(numbersAt + 4 * count, numbersAt + 4 * count + guard));
      assert.deepEqual(after, new Array(guard).fill(0xa5), "a byte after the output changed");
    }
    return Array.from(new Int32Array(bounded.memory.buffer, numbersAt, decoded));
  });
  const expected = decode(count, stream);
  for (const values of results) {
    if (typeof expected === "string") {
      assert.equal(`stream ended after ${values.length} of ${count} values`, expected);
      assert.deepEqual(values, decode(values.length, stream));
    } else {
      assert.deepEqual(values, expected);
    }
  }
}

// sameOnBoth, and atMemoryEnd.
async function checked(count, stream, expected) {
  const result = await sameOnBoth(count, stream, expected);
  atMemoryEnd(count, stream);
  return result;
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
    await checked(c.values.length, c.stream, c.values);
    const inside = concat(ones, c.stream, ones);
    await checked(37 + c.values.length, inside);
    await checked(inside.length, inside);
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

test("random weak and bright frames and random bytes", async () => {
  for (let seed = 1; seed <= 40; seed++) {
    const count = 1 + (generator(seed)() % 5000);
    for (const frame of [weakFrame, brightFrame]) {
      const values = frame(count, seed);
      await checked(count, encode(values), Array.from(values));
    }
    // Any bytes at all: markers, long records, cuts, anywhere; and runs of
    // 0x80 bytes, which the blocks' two rounds leave in question.
    const next = generator(seed * 7919);
    const eighties = seed % 2 === 0 ? 3 : 11;
    const bytes = Uint8Array.from({ length: count }, () => {
      const r = next();
      return r % eighties === 0 ? 0x80 : r % 13 === 0 ? 0x00 : r & 0xff;
    });
    await checked(Math.floor(count / 2), bytes);
    await checked(count, bytes);
  }
});

// Records that a block of 64 stream bytes may get wrong: medium ones with
// 0x80 in their field (-128: 80 80 FF, 384: 80 80 01, -32513: 80 FF 80,
// -32640: 80 80 80), long ones (00 80 in the field after the marker), one
// after another, at every byte of three blocks, so that they straddle each
// block end and come before, at and after the block's last two bytes.
test("medium and long records at every byte of a block and across its end", async () => {
  const records = [
    [300], [-128], [384], [-32513], [-32640], [32767, -32767], [100000], [-2147483647 - 1],
    [0x00808000], [300, -128], [-32640, 384], [100000, -32513], [-128, 100000, 300],
  ];
  const next = generator(5);
  for (const differences of records) {
    for (let before = 0; before < 3 * 64; before++) {
      const values = [];
      let running = 0;
      const add = (d) => values.push((running = (running + d) | 0));
      for (let i = 0; i < before; i++) add((next() % 255) - 127);
      for (const d of differences) add(d);
      for (let i = 0; i < 150; i++) add((next() % 7) - 3);
      const stream = encode(values);
      await checked(values.length, stream, values);
    }
  }
});

// A stream of every kind of record, cut at every byte (the stream ends
// inside a record, anywhere in a block) and decoded with room for every
// count of values (the output ends inside a block).
test("a mixed stream cut at every byte and given room for every count", async () => {
  const values = Array.from(brightFrame(300, 9));
  values.splice(100, 0, ...Array.from(weakFrame(200, 9), (v) => v + values[99]));
  const stream = encode(values);
  for (let cut = 0; cut <= stream.length; cut++) {
    await checked(values.length, stream.subarray(0, cut));
  }
  for (let count = 0; count <= values.length; count++) {
    await checked(count, stream, values.slice(0, count));
  }
});

// Long records between short ones, which hand the blocks to the scalar
// rules at every other record and then in stretches: cut at every byte and
// given room for every count, so that both ends fall inside a stretch.
test("long and short records by turns, cut and given room anywhere", async () => {
  const values = [];
  let running = 0;
  for (let i = 0; i < 700; i++) values.push((running = (running + (i % 2 ? 3 : 100000)) | 0));
  for (let i = 0; i < 200; i++) values.push((running = (running + (i % 5) - 2) | 0));
  const stream = encode(values);
  for (let cut = 0; cut <= stream.length; cut++) {
    await checked(values.length, stream.subarray(0, cut));
  }
  for (let count = 0; count <= values.length; count++) {
    await checked(count, stream, values.slice(0, count));
  }
});

// Values that wrap at int32, with short, medium and long steps: sums in
// the windows' 32-bit lanes and the running value wrap as the scalar rules'.
test("values wrapping at int32", async () => {
  const next = generator(77);
  const steps = [1, 100, 30000, -30000, 1 << 30, -(1 << 30), 2147483647];
  const values = new Int32Array(4000);
  let running = 2147483647 - 5000;
  for (let i = 0; i < values.length; i++) {
    const r = next();
    running = (running + (r % 5 === 0 ? steps[r % steps.length] : 7 + (r % 50))) | 0;
    values[i] = running;
  }
  await checked(values.length, encode(values), Array.from(values));
});

test("a count the module cannot hold is refused", async () => {
  await assert.rejects(decodeByteOffset(-1, new Uint8Array(0)), CBFError);
  await assert.rejects(decodeByteOffset(2 ** 31, new Uint8Array(0)), CBFError);
});
