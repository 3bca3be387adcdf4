"""Prints the hash of what zelto.wasm is built from, as zelto.sources holds it.

The sources are every file of the codec and the CBF library, the keywords
table the library is generated from, and wasm/'s build files and flags.
"""
from __future__ import print_function

import hashlib
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREES = ("codec/include", "codec/src", "cbf/include", "cbf/src")
FILES = ("CMakeLists.txt", "VERSION", "codec/CMakeLists.txt", "codec/build_settings.txt",
         "cbf/CMakeLists.txt", "python/zelto_cbf/pilatus.py", "wasm/bindings.cpp",
         "wasm/build.sh", "wasm/flags.txt")


def source_paths():
    paths = list(FILES)
    for tree in TREES:
        for folder, _, names in os.walk(os.path.join(ROOT, tree)):
            relative = os.path.relpath(folder, ROOT)
            paths.extend(os.path.join(relative, name).replace(os.sep, "/") for name in names)
    return sorted(paths)


def sources_hash():
    digest = hashlib.sha256()
    for path in source_paths():
        with open(os.path.join(ROOT, path), "rb") as f:
            data = f.read()
        digest.update(path.encode("ascii") + b"\0" + str(len(data)).encode("ascii") + b"\0")
        digest.update(data)
    return digest.hexdigest()


if __name__ == "__main__":
    sys.stdout.write("sources sha256 %s\n" % sources_hash())
