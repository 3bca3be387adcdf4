// Prints, one JSON line a file, what zelto.mjs reads from each file named:
// section 0's size, type and values' MD5, and the viewer's header values;
// {"error": message} for a file it refuses.
import crypto from "node:crypto";
import fs from "node:fs";

import { readCBF } from "../../python/zelto_cbf/viewer/zelto.mjs";

for (const path of process.argv.slice(2)) {
  let line;
  try {
    const frame = await readCBF(fs.readFileSync(path));
    const bytes = new Uint8Array(frame.values.buffer, frame.values.byteOffset,
                                 frame.values.byteLength);
    line = {
      columns: frame.columns,
      rows: frame.rows,
      elementType: frame.elementType,
      valuesMD5: crypto.createHash("md5").update(bytes).digest("hex"),
      valuesType: frame.values.constructor.name,
      header: frame.header,
    };
  } catch (error) {
    line = { error: error.message };
  }
  process.stdout.write(JSON.stringify(line) + "\n");
}
