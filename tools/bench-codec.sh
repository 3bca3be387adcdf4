#!/usr/bin/env bash
# The codec benchmark: every kernel this CPU has, on the seeded frames,
# beside memcpy and memset; writes BUILD/bench/codec.json, prints the
# results page's section for it (codec/bench/summarize.py) and draws the
# medians into BUILD/bench/codec.png. Pinned to one core (ZELTO_BENCH_CPU,
# default the last), away from builds and tests on the others; the JSON
# records the commit, the CPU, the compiler, the core and the load before
# and after. Extra arguments go to the benchmark (e.g.
# --benchmark_filter=detector).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELTO_BUILD_DIR:-$root/build}/bench

cpu=${ZELTO_BENCH_CPU:-$(($(nproc) - 1))}

bash "$root/tools/install-deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF \
  -DZELTO_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target bench_codec >/dev/null
echo "before: $(uptime)"
# Repetitions of all rows are interleaved in a random order, so that the
# kernels and memcpy and memset, whose ratios are the figures to read, see
# the same states of a shared machine.
taskset -c "$cpu" "$build/codec/bench/bench_codec" --benchmark_repetitions=5 --benchmark_min_time=0.5 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$build/codec.json" \
  --benchmark_out_format=json "$@"
echo "after: $(uptime)"

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ] || commit+=" with changes"
cpu_info() { sed -n "s/^$1[[:space:]]*: //p" /proc/cpuinfo | head -n 1; }
cpu_model="$(cpu_info 'model name') (family $(cpu_info 'cpu family') model $(cpu_info model))"
compiler=$("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")" --version | head -n 1)
python3 - "$build/codec.json" "$commit" "$cpu_model" "$compiler" "$cpu" \
  "$(cut -d' ' -f1 /proc/loadavg)" <<'PYTHON'
import json, sys
path, commit, cpu_model, compiler, core, load_end = sys.argv[1:]
with open(path) as f:
    run = json.load(f)
run["context"].update(commit=commit, cpu_model=cpu_model, compiler=compiler, core=core,
                      load_avg_end=load_end)
with open(path, "w") as f:
    json.dump(run, f, indent=2)
    f.write("\n")
PYTHON
echo
python3 "$root/codec/bench/summarize.py" "$build/codec.json"
# Debian's matplotlib serves its own interpreter.
/usr/bin/python3 "$root/codec/bench/chart.py" "$build/codec.json" "$build/codec.png" \
  "zelto codec on ${cpu_model}, one core, medians of 5"
echo "chart: $build/codec.png; for docs/results/: cp $build/codec.json $build/codec.png"
