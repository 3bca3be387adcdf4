#!/usr/bin/env bash
# The block bodies of the vector kernels (codec/bench/mca_blocks.cpp)
# through llvm-mca's models of CPUs that are not at hand: instructions and
# cycles a block, each the kernel's way and the AVX-512BW kernel's. A
# model, not a measurement: it knows the pipes and latencies, not the
# caches, the branch predictor or loads that wait for stores.
#
#   tools/mca-blocks.sh [REV]
#
# REV (default: the working tree) is a revision whose codec, and whose
# harness, are compiled instead. Each kernel goes through the models of the CPUs that select it
# or that it must keep up with: Zen 3's too, to set the model against this
# machine's measurements. LLVM 19 (Debian: llvm-19) has models of Zen 4
# and Sapphire Rapids of their own; its Zen 5 gives Zen 4's figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rev=${1:-}
mca=$(command -v llvm-mca-19) || {
  echo "llvm-mca-19 not found (Debian: apt-get install llvm-19)" >&2
  exit 1
}
"$mca" --version | sed -n 's/.*\(LLVM version [0-9.]*\).*/llvm-mca, \1/p'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$root
if [ -n "$rev" ]; then
  tree=$work/tree
  mkdir "$tree"
  git -C "$root" archive "$rev" codec | tar -x -C "$tree"
fi
setting() { sed -n "s/^$1 = //p" "$tree/codec/build_settings.txt"; }
models=(
  sse41:"znver3 cascadelake znver4 sapphirerapids"
  avx2:"znver3 cascadelake znver4 sapphirerapids"
  avx512vbmi2:"znver4 sapphirerapids icelake-server"
)
for kernel in "${models[@]}"; do
  name=${kernel%%:*}
  # shellcheck disable=SC2046
  g++ -std=c++$(setting standard) $(setting optimize) $(setting flags) -I"$tree/codec/include" \
    -I"$tree/codec/src" -DMCA_KERNEL="$name" -S "$tree/codec/bench/mca_blocks.cpp" \
    -o "$work/$name.s"
  for region in $(sed -n 's/.*LLVM-MCA-BEGIN \([a-z0-9_]*\).*/\1/p' "$work/$name.s"); do
    # A region the compiler laid out twice would be counted twice.
    if [ "$(grep -c "LLVM-MCA-BEGIN $region\$" "$work/$name.s")" -ne 1 ]; then
      echo "$name: the region $region is not there exactly once" >&2
      exit 1
    fi
    awk "/LLVM-MCA-BEGIN $region\$/,/LLVM-MCA-END $region\$/" "$work/$name.s" >"$work/region.s"
    for cpu in ${kernel#*:}; do
      "$mca" -mcpu="$cpu" -iterations=200 "$work/region.s" >"$work/report.txt"
      awk -v r="$name $region" -v c="$cpu" '/^Instructions:/ { n = $2 } /^Total Cycles:/ { t = $3 }
        END { if (n == 0) exit 1
              printf "%-38s %-14s %4d instructions, %5.1f cycles a block\n", r, c, n / 200, t / 200 }' \
        "$work/report.txt" || { echo "llvm-mca read no instructions of $region" >&2; exit 1; }
    done
  done
done
