// Decoding speed in Node: the module's scalar and SIMD128 decoders and the
// native scalar kernel (the zelto extension on Debian's python3,
// ZELTO_KERNEL=scalar) in the same run, on a weak detector frame (about 2 %
// medium records, 0.2 % long), a frame of short records only, a bright
// frame (a third medium), and the SIMD128 kernel's worst cases: long and
// short records by turns, and full-range values (long records alone).
//   PYTHONPATH=BUILD/python/3.11.2 node wasm/bench.mjs [VALUES]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { loadModule } from "../python/zelto_cbf/viewer/zelto.mjs";
import { brightFrame, encode, generator, quietFrame, weakFrame } from "./tests/byte_offset.mjs";

const count = Number(process.argv[2] ?? 2463 * 2527);
const rounds = 30;
const inputs = [
  ["weak frame", weakFrame(count, 12345)],
  ["short records only", quietFrame(count, 12345)],
  ["bright frame", brightFrame(count, 12345)],
  ["long and short by turns", Int32Array.from({ length: count }, (_, i) => (i >> 1) * 100003 + (i & 1))],
  ["full range", Int32Array.from({ length: count }, generator(12345))],
];

// The stream and the output in the module's memory, as the native run has
// them in its own: the decoders alone are timed.
const z = await loadModule();
const numbersAt = z.malloc(4 * count);

function seconds(simd, streamAt, size) {
  const start = process.hrtime.bigint();
  if (z.zelto_wasm_decode(simd, count, streamAt, size, numbersAt) !== count) {
    throw new Error("the stream is short");
  }
  return Number(process.hrtime.bigint() - start) / 1e9;
}

function native(stream) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelto-bench-"));
  const streamPath = path.join(folder, "stream");
  fs.writeFileSync(streamPath, stream);
  const rate = Number(execFileSync("python3", ["-c", `
import sys, time, zelto
data = open(sys.argv[1], "rb").read(); count = int(sys.argv[2]); out = bytearray(4 * count)
best = min((lambda t: (zelto.decode_cbf_into(count, data, out), time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(${rounds}))
print(count / best / 1e9)`, streamPath, String(count)], { env: { ...process.env, ZELTO_KERNEL: "scalar" } }));
  fs.rmSync(folder, { recursive: true });
  return rate;
}

console.log(`${count} values; G values/s, best of ${rounds}, the two decoders taking turns:`);
for (const [name, values] of inputs) {
  const stream = encode(values);
  const streamAt = z.malloc(stream.length);
  new Uint8Array(z.memory.buffer).set(stream, streamAt);
  let scalar = Infinity;
  let simd = Infinity;
  for (let i = 0; i < rounds; i++) {
    scalar = Math.min(scalar, seconds(0, streamAt, stream.length));
    simd = Math.min(simd, seconds(1, streamAt, stream.length));
  }
  z.free(streamAt);
  const nativeRate = native(stream);
  const scalarRate = count / scalar / 1e9;
  const simdRate = count / simd / 1e9;
  console.log(`${name} (${(stream.length / count).toFixed(3)} bytes a value): native scalar ` +
              `${nativeRate.toFixed(2)}, wasm scalar ${scalarRate.toFixed(2)} ` +
              `(${(scalarRate / nativeRate).toFixed(2)}x native), wasm simd128 ` +
              `${simdRate.toFixed(2)} (${(simdRate / scalarRate).toFixed(2)}x the wasm scalar)`);
}
