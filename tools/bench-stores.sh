#!/usr/bin/env bash
# The array stores' benchmark: a frame from zarr through ByteOffset against
# blosc, a run through references against read_many, convert to zarr
# against copying the files. Arguments go to python/bench/bench_stores.py; run
# it under taskset for the one-thread figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec bash "$root/tools/python-bench.sh" "$root/python/bench/bench_stores.py" "$@"
