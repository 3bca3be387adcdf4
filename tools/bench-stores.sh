#!/usr/bin/env bash
# The array stores' benchmark: a frame from zarr through ByteOffset against
# blosc, a run through references against read_many, convert to zarr
# against copying the files. Arguments go to cbf/bench/bench_stores.py; run
# it under taskset for the one-thread figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=${PYTHON:-/usr/bin/python3}
build=${ZELTO_BUILD_DIR:-$root/build}/bench-module

bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF \
  -DZELTO_BENCHMARKS=OFF -DZELTO_PYTHON=ON -DZELTO_PYTHONS="$python" >/dev/null
cmake --build "$build" >/dev/null
PYTHONPATH="$(cut -f2 "$build/python/interpreters.tsv" | head -n 1)" \
  exec "$python" "$root/cbf/bench/bench_stores.py" "$@"
