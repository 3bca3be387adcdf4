#!/usr/bin/env bash
# The CBF library's benchmark: read_cbf against reading bytes and decoding,
# and read_many on threads. Arguments go to python/bench/bench_cbf.py; run it
# under taskset for the one-thread figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec bash "$root/tools/python-bench.sh" "$root/python/bench/bench_cbf.py" "$@"
