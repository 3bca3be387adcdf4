#!/usr/bin/env bash
# Builds the module for one Python (PYTHON, default /usr/bin/python3) and
# runs a benchmark script with it: python-bench.sh SCRIPT [ARGUMENTS...].
# The bench-*.sh scripts go through here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=${PYTHON:-/usr/bin/python3}
build=${ZELTO_BUILD_DIR:-$root/build}/bench-module
script=$1
shift

bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF \
  -DZELTO_BENCHMARKS=OFF -DZELTO_PYTHON=ON -DZELTO_PYTHONS="$python" >/dev/null
cmake --build "$build" >/dev/null
PYTHONPATH="$(cut -f2 "$build/python/interpreters.tsv" | head -n 1)" \
  exec "$python" "$script" "$@"
