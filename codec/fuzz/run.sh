#!/usr/bin/env bash
# Builds the fuzz targets with clang++ and runs each for a bounded time on a
# seed corpus made here from the shared format table.
#
#   codec/fuzz/run.sh [SECONDS per target, default 60] [BUILD folder]
#
# Exits non-zero if a target crashes or fails a property; the input that did
# it is left in BUILD/fuzz-artifacts.
set -euo pipefail

seconds=${1:-60}
build=${2:-/tmp/zelto-fuzz-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
targets=(fuzz_decode fuzz_records fuzz_roundtrip)

# The targets run every kernel the CPU offers; on a CPU without the
# AVX-512 kernels, those are emulated on AVX2 (ZELTO_EMULATE_AVX512), so
# that they are fuzzed too.
emulate=OFF
grep -qw avx512vbmi2 /proc/cpuinfo 2>/dev/null || emulate=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DZELTO_SANITIZE=address,undefined -DZELTO_FUZZ=ON -DZELTO_EMULATE_AVX512=$emulate \
  -DZELTO_TESTS=OFF -DZELTO_BENCHMARKS=OFF -DZELTO_PYTHON=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

# One seed per table row for each target: the row's count and stream for
# fuzz_decode, its values as a number array for fuzz_roundtrip.
seed_dir() { echo "$build/fuzz-corpus/$1"; }
for t in "${targets[@]}"; do mkdir -p "$(seed_dir "$t")"; done
row=0
while IFS='|' read -r head values stream; do
  [[ $head =~ ^[[:space:]]*(#|$) ]] && continue
  row=$((row + 1))
  count=$(wc -w <<<"$values")
  escapes=$(printf '\\x%02x\\x%02x' $((count & 255)) $((count >> 8)))
  for b in $stream; do escapes+="\\x$b"; done
  printf "$escapes" >"$(seed_dir fuzz_decode)/table_$row"
  escapes=
  for v in $values; do
    u=$((v & 0xFFFFFFFF))
    escapes+=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' \
      $((u & 255)) $((u >> 8 & 255)) $((u >> 16 & 255)) $((u >> 24)))
  done
  printf "$escapes" >"$(seed_dir fuzz_roundtrip)/table_$row"
done <"$root/codec/tests/format_cases.txt"
# Runs longer than a vector, so the wide paths start from the first input.
head -c 300 /dev/zero | tr '\0' '\001' >"$(seed_dir fuzz_decode)/short_run"
printf '\x2c\x01' | cat - "$(seed_dir fuzz_decode)/short_run" >"$(seed_dir fuzz_decode)/short_run_count_300"
head -c 1024 /dev/zero >"$(seed_dir fuzz_roundtrip)/zeros"
# Recipes of a bright frame's records for fuzz_records: short and medium
# ones at random, a few of the awkward kinds among them.
for seed in 1 2 3 4; do
  x=$seed escapes='\x80\x80'
  for ((i = 0; i < 400; ++i)); do
    x=$(((x * 1103515245 + 12345) & 0x7fffffff))
    escapes+=$(printf '\\x%02x\\x%02x\\x%02x' $(((x >> 8) & 255)) $(((x >> 16) & 255)) $(((x >> 24) & 127)))
  done
  printf "$escapes" >"$(seed_dir fuzz_records)/bright_$seed"
done

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
failed=()
for t in "${targets[@]}"; do
  echo "== $t for ${seconds}s (log: $build/fuzz-logs/$t.log)"
  # libFuzzer reports every new input; the log keeps that, the console
  # gets the totals, or the end of the log when a target fails.
  if UBSAN_OPTIONS=print_stacktrace=1 "$build/codec/fuzz/$t" \
      -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$t-" "$(seed_dir "$t")" \
      >"$build/fuzz-logs/$t.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done' "$build/fuzz-logs/$t.log" || true
  else
    tail -n 60 "$build/fuzz-logs/$t.log"
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]} (inputs in $build/fuzz-artifacts)" >&2
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
# The native CBF reader's target, in the same build.
bash "$root/cbf/fuzz/run.sh" "$seconds" "$build"
