#!/bin/bash
# Builds python/zelto_cbf/viewer/zelto.wasm with Debian's emscripten (the
# codec and the CBF reader, no threads, no compression libraries: gzip is
# the JavaScript engine's) and writes the hash of what went into it beside,
# zelto.sources. zelto.mjs, which loads it, is written by hand there.
#   bash wasm/build.sh [OUTPUT_DIR]    (default python/zelto_cbf/viewer)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/python/zelto_cbf/viewer}
# emscripten's optimizer imports acorn from Debian's node-acorn.
export NODE_PATH=/usr/share/nodejs
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
flags=$(sed -n 's/^flags = //p' "$here/flags.txt")
link=$(sed -n 's/^link = //p' "$here/flags.txt")
# Relative source paths and a build folder mapped away: nothing of this
# machine's file system ends up in the module.
cd "$root"
# shellcheck disable=SC2086
emcmake cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZELTO_TESTS=OFF -DZELTO_BENCHMARKS=OFF -DZELTO_PYTHON=OFF -DZELTO_INSTALL=OFF \
  -DZELTO_CBF_GZIP=OFF -DZELTO_CBF_BZIP2=OFF -DZELTO_CBF_XZ=OFF -DZELTO_CBF_THREADS=OFF \
  "-DCMAKE_CXX_FLAGS=$flags -ffile-prefix-map=$root/= -ffile-prefix-map=$build/="
cmake --build "$build" -j 4 --target zelto_cbf
mkdir -p "$out"
# shellcheck disable=SC2086
em++ $flags $link -ffile-prefix-map="$root/"= -Icbf/src -Icodec/src -Icbf/include \
  wasm/bindings.cpp "$build/cbf/libzelto-cbf.a" "$build/codec/libzelto.a" -o "$build/zelto.wasm"
cp "$build/zelto.wasm" "$out/zelto.wasm"
python3 wasm/sources_hash.py > "$out/zelto.sources"
