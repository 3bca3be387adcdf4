// Decoding speed in Node: the module's scalar and SIMD128 decoders on a
// weak detector frame, and the native scalar kernel in the same run (the
// zelto extension on Debian's python3, ZELTO_KERNEL=scalar).
//   PYTHONPATH=BUILD/python/3.11.2 node wasm/bench.mjs [VALUES]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { loadModule } from "../python/zelto_cbf/viewer/zelto.mjs";
import { encode, weakFrame } from "./tests/byte_offset.mjs";

const count = Number(process.argv[2] ?? 2463 * 2527);
const stream = encode(weakFrame(count, 12345));
const rounds = 30;

// The stream and the output in the module's memory, as the native run has
// them in its own: the decoders alone are timed.
const z = await loadModule();
const streamAt = z.malloc(stream.length);
const numbersAt = z.malloc(4 * count);
new Uint8Array(z.memory.buffer).set(stream, streamAt);

function best(simd) {
  let fastest = Infinity;
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    if (z.zelto_wasm_decode(simd, count, streamAt, stream.length, numbersAt) !== count) {
      throw new Error("the stream is short");
    }
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return count / fastest / 1e9;
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelto-bench-"));
const streamPath = path.join(folder, "stream");
fs.writeFileSync(streamPath, stream);
const native = Number(execFileSync("python3", ["-c", `
import sys, time, zelto
data = open(sys.argv[1], "rb").read(); count = int(sys.argv[2]); out = bytearray(4 * count)
best = min((lambda t: (zelto.decode_cbf_into(count, data, out), time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(${rounds}))
print(count / best / 1e9)`, streamPath, String(count)], { env: { ...process.env, ZELTO_KERNEL: "scalar" } }));
fs.rmSync(folder, { recursive: true });

const scalar = best(0);
const simd = best(1);
console.log(`${count} values, ${stream.length} stream bytes; G values/s, best of ${rounds}:`);
console.log(`native scalar ${native.toFixed(2)}, wasm scalar ${scalar.toFixed(2)} ` +
            `(${(scalar / native).toFixed(2)}x), wasm simd128 ${simd.toFixed(2)} ` +
            `(${(simd / scalar).toFixed(2)}x the wasm scalar)`);
