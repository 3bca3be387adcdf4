#!/usr/bin/env bash
# The codec benchmark: every kernel this CPU has, on the seeded frames,
# beside memcpy and memset; prints the README's table (medians of 5).
# Extra arguments go to the benchmark (e.g. --benchmark_filter=detector).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELTO_BUILD_DIR:-$root/build}/bench

bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF \
  -DZELTO_PYTHON=OFF >/dev/null
cmake --build "$build" --target bench_codec >/dev/null
"$build/codec/bench/bench_codec" --benchmark_repetitions=5 --benchmark_min_time=0.5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$build/codec.json" \
  --benchmark_out_format=json "$@"
python3 "$root/codec/bench/summarize.py" "$build/codec.json"
