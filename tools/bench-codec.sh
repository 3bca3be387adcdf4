#!/usr/bin/env bash
# The codec benchmark: every kernel this CPU has, on the seeded frames,
# beside memcpy and memset; prints a table of the medians of 5 and draws
# them into BUILD/bench/codec.png. Pinned to one core (ZELTO_BENCH_CPU,
# default the last), away from builds and tests on the others.
# Extra arguments go to the benchmark (e.g. --benchmark_filter=detector).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELTO_BUILD_DIR:-$root/build}/bench

cpu=${ZELTO_BENCH_CPU:-$(($(nproc) - 1))}

bash "$root/tools/install-deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF \
  -DZELTO_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target bench_codec >/dev/null
# Repetitions of all rows are interleaved in a random order, so that the
# kernels and memcpy and memset, whose ratios are the figures to read, see
# the same states of a shared machine.
taskset -c "$cpu" "$build/codec/bench/bench_codec" --benchmark_repetitions=5 --benchmark_min_time=0.5 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$build/codec.json" \
  --benchmark_out_format=json "$@"
python3 "$root/codec/bench/summarize.py" "$build/codec.json"
cpu_name=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
# Debian's matplotlib serves its own interpreter.
/usr/bin/python3 "$root/codec/bench/chart.py" "$build/codec.json" "$build/codec.png" \
  "zelto codec on ${cpu_name:-this CPU}, one core, medians of 5"
echo "chart: $build/codec.png"
