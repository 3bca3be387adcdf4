#!/usr/bin/env bash
# The main job, from a fresh clone: builds the module for one Python, then
# with the CBF library and its zelto-cbf command (run from the sources, as
# `python -m zelto_cbf`): writes a seeded synthetic frame as a CBF file,
# reads it back and checks it (examples/cbf_demo.py), then shows what the
# file holds, verifies it and writes its preview. Give a CBF file instead
# (`bash tools/demo.sh image.cbf`) to do the same for it; other arguments
# go to examples/cbf_demo.py. PYTHON picks the interpreter.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}
build=${ZELTO_BUILD_DIR:-$root/build}/demo
out=zelto-demo

bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF \
  -DZELTO_BENCHMARKS=OFF -DZELTO_PYTHON=ON -DZELTO_PYTHONS="$python" >/dev/null
cmake --build "$build" >/dev/null
module_dir=$(cut -f2 "$build/python/interpreters.tsv" | head -n 1)
export PYTHONPATH="$module_dir:$root/python${PYTHONPATH:+:$PYTHONPATH}"

"$python" "$root/examples/cbf_demo.py" --out "$out" "$@"
# The file given, else the one the demonstration just wrote.
file=
for argument in "$@"; do
  [ -f "$argument" ] && file=$argument
done
[ -n "$file" ] || file=$(ls -t "$out"/*.cbf | head -n 1)
echo
echo "\$ zelto-cbf info $file"
"$python" -m zelto_cbf info "$file"
echo "\$ zelto-cbf verify $file"
"$python" -m zelto_cbf verify "$file"
preview=$out/$(basename "${file%%.cbf*}")-512.png
echo "\$ zelto-cbf preview $file -o $preview --size 512"
"$python" -m zelto_cbf preview "$file" -o "$preview" --size 512
