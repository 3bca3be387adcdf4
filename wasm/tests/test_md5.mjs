// The viewer page's MD5 (python/zelto_cbf/viewer/md5.js) against Node's,
// at the lengths where its padding changes and on a frame-sized input.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { test } from "node:test";

import { md5Base64 } from "../../python/zelto_cbf/viewer/md5.js";

test("md5Base64 agrees with node:crypto", () => {
  let seed = 12345;
  const random = (n) => Uint8Array.from({ length: n }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24);
  for (const length of [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 6242707]) {
    const bytes = random(length);
    assert.equal(md5Base64(bytes), crypto.createHash("md5").update(bytes).digest("base64"), `${length} bytes`);
  }
});
