#!/usr/bin/env bash
# One kernel of a revision against the working tree's, by turns in one
# process (codec/bench/ab_kernels.cpp): for a change to a kernel, where runs
# of two benchmark binaries on a shared machine differ by more than the
# change does. Pinned to one core like the benchmark (ZELTO_BENCH_CPU).
#
#   tools/bench-ab.sh [--kernel NAME] [REV] [-- HARNESS ARGUMENTS]
#
# NAME defaults to avx2, REV to HEAD; the harness takes --encode, --offset
# BYTES, --memory (the whole frame) and frame names. Both revisions are
# compiled as the codec's build settings say, with the first
# gcc-compatible compiler (CXX).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kernel=avx2
rev=HEAD
while [ $# -gt 0 ]; do
  case $1 in
    --kernel) kernel=$2; shift 2 ;;
    --) shift; break ;;
    *) rev=$1; shift ;;
  esac
done
cxx=${CXX:-c++}
cpu=${ZELTO_BENCH_CPU:-$(($(nproc) - 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

setting() { sed -n "s/^$1 = //p" "$root/codec/build_settings.txt"; }
# The assembler's spelling of the branch alignment, which gcc passes on.
flags="-std=c++$(setting standard) $(setting optimize) $(setting flags) $(setting branch_alignment | cut -d' ' -f1)"

mkdir "$work/old"
git -C "$root" archive "$rev" codec | tar -x -C "$work/old"
for side in old:"$work/old" new:"$root"; do
  name=${side%%:*}
  tree=${side#*:}
  for source in "$kernel" scalar; do
    # the vector kernels lie in src/x86/, or in src/ in revisions before it
    file=$tree/codec/src/$source.cpp
    [ -f "$tree/codec/src/x86/$source.cpp" ] && file=$tree/codec/src/x86/$source.cpp
    # shellcheck disable=SC2086
    "$cxx" $flags -Dzelto="z$name" -I"$tree/codec/include" -I"$tree/codec/src" \
      -c "$file" -o "$work/$name-$source.o"
  done
done
# The working tree's whole codec makes the frames' streams.
codec=()
for source in $(setting sources); do
  object="$work/codec-$(basename "$source" .cpp).o"
  # shellcheck disable=SC2086
  "$cxx" $flags -I"$root/codec/include" -c "$root/codec/$source" -o "$object"
  codec+=("$object")
done
"$cxx" -std=c++17 -O2 -DZELTO_AB_KERNEL="$kernel" -I"$root/codec/include" -I"$root/codec/bench" \
  "$root/codec/bench/ab_kernels.cpp" "$root/codec/bench/frames.cpp" \
  "$work"/old-*.o "$work"/new-*.o "${codec[@]}" -o "$work/ab_kernels"
echo "$kernel kernel, $rev against the working tree, core $cpu"
taskset -c "$cpu" "$work/ab_kernels" "$@"
