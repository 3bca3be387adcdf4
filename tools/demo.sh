#!/usr/bin/env bash
# The main job, from a fresh clone: builds the module for one Python and
# runs the CBF demonstration with it. Arguments go to examples/cbf_demo.py
# (none: write, read back and preview a synthetic frame; a path: do the
# same for that CBF file). PYTHON picks the interpreter.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}
build=${ZELTO_BUILD_DIR:-$root/build}/demo

bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF \
  -DZELTO_BENCHMARKS=OFF -DZELTO_PYTHONS="$python" >/dev/null
cmake --build "$build" >/dev/null
module_dir=$(cut -f2 "$build/python/interpreters.tsv" | head -n 1)
PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}" exec "$python" "$root/examples/cbf_demo.py" "$@"
