"""The WebAssembly module shipped in zelto_cbf/viewer is built from the sources as they are.

zelto.sources holds the hash of what zelto.wasm was built from
(wasm/sources_hash.py): a change to the codec, the CBF library or the
module's build without a rebuild (bash wasm/build.sh) fails here.
wasm/tests/run.sh rebuilds it where emscripten is and compares the bytes.
"""
from __future__ import absolute_import, division, print_function

import os
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
VIEWER = os.path.join(ROOT, "python", "zelto_cbf", "viewer")
HASHER = os.path.join(ROOT, "wasm", "sources_hash.py")


@unittest.skipUnless(os.path.exists(HASHER), "no wasm/ folder (not a clone)")
class ViewerModuleTest(unittest.TestCase):
    def test_module_is_built_from_these_sources(self):
        # Its own namespace, kept: Python 2's run_path clears the module's.
        namespace = {"__file__": HASHER, "__name__": "sources_hash"}
        with open(HASHER) as f:
            exec(compile(f.read(), HASHER, "exec"), namespace)
        sources_hash = namespace["sources_hash"]
        with open(os.path.join(VIEWER, "zelto.sources")) as f:
            recorded = f.read().split()
        self.assertEqual(recorded[:2], ["sources", "sha256"])
        self.assertEqual(recorded[2], sources_hash(), "rebuild it: bash wasm/build.sh")
