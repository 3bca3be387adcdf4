#!/usr/bin/env bash
# Builds the native reader's fuzz target with clang++ in the fuzz build
# folder codec/fuzz/run.sh configures, and runs it for a bounded time on
# the shared table's files as seeds.
#
#   cbf/fuzz/run.sh [SECONDS, default 60] [BUILD folder, default /tmp/zelto-fuzz-build]
#
# Exits non-zero if the target crashes or fails a property; the input that
# did it is left in BUILD/fuzz-artifacts.
set -euo pipefail
seconds=${1:-60}
build=${2:-/tmp/zelto-fuzz-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DZELTO_SANITIZE=address,undefined -DZELTO_FUZZ=ON \
    -DZELTO_TESTS=OFF -DZELTO_BENCHMARKS=OFF -DZELTO_PYTHON=OFF >/dev/null
fi
cmake --build "$build" --target fuzz_read
corpus=$build/fuzz-corpus/fuzz_read
mkdir -p "$corpus" "$build/fuzz-artifacts" "$build/fuzz-logs"
# The table's files less the few over 1 MB, which libFuzzer would cut.
find "$root/cbf/tests/files" -name '*.cbf' -size -1M -exec cp {} "$corpus/" \;
log=$build/fuzz-logs/fuzz_read.log
echo "== fuzz_read for ${seconds}s (log: $log)"
if UBSAN_OPTIONS=print_stacktrace=1 "$build/cbf/fuzz/fuzz_read" -max_total_time="$seconds" \
    -timeout=60 -rss_limit_mb=4096 -max_len=1048576 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/fuzz_read-" "$corpus" >"$log" 2>&1; then
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done' "$log" || true
  echo "fuzzing passed: fuzz_read"
else
  tail -n 60 "$log"
  echo "fuzzing failed: fuzz_read (inputs in $build/fuzz-artifacts)" >&2
  exit 1
fi
