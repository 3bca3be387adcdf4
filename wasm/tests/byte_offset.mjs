// The byte-offset record rules written out plainly in JavaScript, for
// checking the module's kernels against, and a seeded generator.
export function encode(values) {
  const out = [];
  let previous = 0;
  for (const v of values) {
    const d = (v - previous) | 0;
    previous = v;
    if (d >= -127 && d <= 127) {
      out.push(d & 0xff);
    } else if (d >= -32767 && d <= 32767) {
      out.push(0x80, d & 0xff, (d >> 8) & 0xff);
    } else {
      out.push(0x80, 0x00, 0x80, d & 0xff, (d >> 8) & 0xff, (d >> 16) & 0xff, (d >>> 24) & 0xff);
    }
  }
  return Uint8Array.from(out);
}

// xorshift32: the same stream for a seed on every engine.
export function generator(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s;
  };
}

// A weak detector frame: mostly zero or a few photons, a bright spot now
// and then, and a rare masked pixel at the top of the range.
export function weakFrame(count, seed) {
  const next = generator(seed);
  const values = new Int32Array(count);
  for (let i = 0; i < count; i++) {
    const r = next();
    const photons = r % 97 === 0 ? r % 5000 : r % 1000 === 1 ? 1 << 20 : (r >>> 8) % 3;
    values[i] = r % 100003 === 7 ? -1 : photons;
  }
  return values;
}

// A frame of low counts with no spot: every difference short.
export function quietFrame(count, seed) {
  const next = generator(seed);
  return Int32Array.from({ length: count }, () => next() % 40);
}

// A bright frame's differences: one in three medium (half of them with a
// field that holds 0x80 or lies at the form's edge), one in 1500 long.
export function brightFrame(count, seed) {
  const next = generator(seed);
  const awkward = [128, -128, 129, -129, 255, -255, 256, -256, 32767, -32767, 384, 32640,
                   -32513, -32640];
  const values = new Int32Array(count);
  let running = 0;
  for (let i = 0; i < count; i++) {
    const r = next();
    const roll = r % 1500;
    const d = roll === 0 ? next() | 0
      : roll < 250 ? awkward[next() % awkward.length]
      : roll < 500 ? (128 + (next() % 32640)) * (r & 0x10000 ? 1 : -1)
      : (next() % 255) - 127;
    running = (running + d) | 0;
    values[i] = running;
  }
  return values;
}

// Decodes `count` values as the record rules say: the values, or the
// module's message for a stream that ends first.
export function decode(count, bytes) {
  const values = [];
  let running = 0;
  let at = 0;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  while (values.length < count) {
    const left = bytes.length - at;
    if (left < 1) break;
    if (bytes[at] !== 0x80) {
      running = (running + view.getInt8(at)) | 0;
      at += 1;
    } else if (left >= 3 && view.getUint16(at + 1, true) !== 0x8000) {
      running = (running + view.getInt16(at + 1, true)) | 0;
      at += 3;
    } else if (left >= 7 && view.getUint16(at + 1, true) === 0x8000) {
      running = (running + view.getInt32(at + 3, true)) | 0;
      at += 7;
    } else {
      break;
    }
    values.push(running);
  }
  return values.length === count ? values : `stream ended after ${values.length} of ${count} values`;
}
