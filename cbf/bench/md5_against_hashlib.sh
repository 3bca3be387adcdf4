#!/usr/bin/env bash
# The library's MD5 against Python's hashlib on the same bytes, by turns, on
# one CPU: the stream of the benchmark's detector frame; then many streams
# at once in each form this CPU runs (ZELTO_MD5_KERNEL).
#   cbf/bench/md5_against_hashlib.sh BUILD [CPU, default 3] [ROUNDS, default 3]
set -euo pipefail
build=$1 cpu=${2:-3} rounds=${3:-3}
stream=$(mktemp)
trap 'rm -f "$stream"' EXIT
"$build/cbf/bench/bench_native" --dump-stream="$stream"
for ((round = 1; round <= rounds; ++round)); do
  taskset -c "$cpu" python3 -c "
import hashlib, sys, timeit
data = open(sys.argv[1], 'rb').read()
t = sorted(timeit.repeat(lambda: hashlib.md5(data).digest(), number=1, repeat=15))[7]
print('hashlib.md5     median %.2f ms, %.0f MB/s' % (t * 1e3, len(data) / t / 1e6))" "$stream"
  taskset -c "$cpu" "$build/cbf/bench/bench_native" --benchmark_filter=Md5OfTheStream \
    --benchmark_repetitions=15 --benchmark_report_aggregates_only=true 2>/dev/null | grep median
  for kernel in avx512 avx2 single; do
    ZELTO_MD5_KERNEL=$kernel taskset -c "$cpu" "$build/cbf/bench/bench_native" \
      --benchmark_filter=Md5OfManyStreams --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true 2>/dev/null | grep median
  done
done
