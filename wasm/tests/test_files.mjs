// zelto.mjs on the CBF library's shared table of test files
// (cbf/tests/files/cases.txt): the outcome the native library records, for
// files read from memory.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import test from "node:test";

import { CBFError, readCBF } from "../../python/zelto_cbf/viewer/zelto.mjs";

const files = new URL("../../cbf/tests/files/", import.meta.url);

function readRows() {
  return fs.readFileSync(new URL("cases.txt", files), "latin1").split("\n")
    .filter((line) => line.startsWith("read\t"))
    .map((line) => line.split("\t"))
    .filter(([, , source]) => source !== "path")
    .map(([, name, , expected]) => ({ name, expected }));
}

async function outcome(name) {
  try {
    const frame = await readCBF(fs.readFileSync(new URL(name, files)));
    const bytes = new Uint8Array(frame.values.buffer, frame.values.byteOffset,
                                 frame.values.byteLength);
    const md5 = crypto.createHash("md5").update(bytes).digest("hex");
    return `ok ${frame.elementType.replace(/ /g, "_")}/${frame.columns}x${frame.rows}/${md5}`;
  } catch (error) {
    assert.ok(error instanceof CBFError, `${name}: ${error}`);
    // zelto_cbf_code: a fault in the file, or a compression not built in.
    assert.ok(error.code === 1 || error.code === 3, `${name}: code ${error.code}`);
    return `error ${error.message}`;
  }
}

// Section 0's outcome in a row: "ok A*2 B" holds each section's.
function sectionZero(expected) {
  return expected.startsWith("ok ") ? `ok ${expected.split(" ")[1].split("*")[0]}` : expected;
}

const GZIP_FAULT = "error the file is gzip-compressed but does not decompress: ";
// Bytes after the last member that are neither zeros within the native
// limit nor a member: Node's inflater stops at them with the members
// before, where the native reader refuses the file. Either is allowed, and
// the members' values must then be right.
const AFTER_LAST_MEMBER = {
  "gzip_then_garbage.cbf": "ok signed_32-bit_integer/6x3/db50078b73b37b62182fe67e43e6ef1a",
  "gzip_padding_too_long.cbf": "ok signed_32-bit_integer/6x3/db50078b73b37b62182fe67e43e6ef1a",
};

test("every file of the table, as the native library reads it", async () => {
  for (const { name, expected } of readRows()) {
    const magic = fs.readFileSync(new URL(name, files)).subarray(0, 6);
    const got = await outcome(name);
    if (magic[0] === 0x42 && magic[1] === 0x5a) {
      assert.equal(got, "error the file is bzip2-compressed, and this library was built without bzip2 support", name);
    } else if (magic[0] === 0xfd && magic[1] === 0x37) {
      assert.equal(got, "error the file is xz-compressed, and this library was built without xz support", name);
    } else if (name in AFTER_LAST_MEMBER && !got.startsWith(GZIP_FAULT)) {
      assert.equal(got, AFTER_LAST_MEMBER[name], name);
    } else if (expected.startsWith(GZIP_FAULT)) {
      // The engine's inflater words its faults its own way.
      assert.ok(got.startsWith(GZIP_FAULT), `${name}: ${got}`);
    } else {
      // Section 0's outcome: the first of the sections'.
      assert.equal(got, sectionZero(expected), name);
    }
  }
});
