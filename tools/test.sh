#!/usr/bin/env bash
# Every test, from a fresh clone, in legs that can also run one by one:
#
#   tools/test.sh                  every leg, in the order --list gives (what CI runs)
#   tools/test.sh LEG...           the named legs, in that order
#   tools/test.sh ^LEG...          every leg but those
#   tools/test.sh --list           the legs and what each runs
#   tools/test.sh -j N ...         N jobs for builds and tests (default: every CPU)
#
# A leg run alone builds what it needs. Every build asks for its tests
# (ZELTO_TESTS=ON), so that a missing package fails the run instead of
# leaving tests out. ZELTO_BUILD_DIR (default build/) holds the builds;
# ZELTO_FUZZ_SECONDS (default 60) bounds each codec fuzz target,
# ZELTO_CBF_FUZZ_CASES (default 3000) the CBF mutation fuzzer on each Python.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELTO_BUILD_DIR:-$root/build}
fuzz_seconds=${ZELTO_FUZZ_SECONDS:-60}
cbf_fuzz_cases=${ZELTO_CBF_FUZZ_CASES:-3000}
jobs=$(nproc)

# name, then what it runs; the order of the full run.
legs=(
  "sanitize: C++ tests built with clang++ under AddressSanitizer and UBSan"
  "emulated-avx512: the same with the AVX-512 kernels emulated on AVX2 (ZELTO_EMULATE_AVX512), so that every CPU here runs their tests"
  "scalar-only: C++ tests of a build with the scalar kernel alone, as hosts without the vector kernels build it"
  "shared: C++ tests and the benchmark of a shared library build (BUILD_SHARED_LIBS=ON)"
  "fuzz: the codec's fuzz targets, ZELTO_FUZZ_SECONDS each"
  "packaging: the install routes: setup.py on every Python, pip install and pip wheel on every Python 3, the type stubs under mypy"
  "release: the release build with g++ (warnings as errors): C++ tests, a C++ consumer by every route, the Python suites on every interpreter"
  "kernels: the module's suite once more for every other kernel this CPU has (ZELTO_KERNEL), on the system's Python 3 and on 2.7"
  "wasm: the WebAssembly module (wasm/): rebuilt with emscripten and compared byte for byte with the one committed, its Node tests, its reads against zelto_cbf's, and the viewer page in headless Chromium"
  "cbf-fuzz: the CBF library's mutation fuzzer (python/fuzz/mutate_cbf.py), ZELTO_CBF_FUZZ_CASES cases on the system's Python 3 and on 2.7"
)
leg_names=()
for leg in "${legs[@]}"; do leg_names+=("${leg%%:*}"); done

usage() { sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; }
known() {
  local name
  for name in "${leg_names[@]}"; do [[ $name == "$1" ]] && return 0; done
  echo "tools/test.sh: no leg '$1' (tools/test.sh --list names them)" >&2
  exit 2
}

chosen=()
left_out=()
while (($#)); do
  case $1 in
    --list) printf '%s\n' "${legs[@]}"; exit 0 ;;
    -h | --help) usage; exit 0 ;;
    -j) jobs=${2:?-j needs a number}; shift ;;
    -j*) jobs=${1#-j} ;;
    ^*) known "${1#^}"; left_out+=("${1#^}") ;;
    -*) echo "tools/test.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) known "$1"; chosen+=("$1") ;;
  esac
  shift
done
((${#chosen[@]})) || chosen=("${leg_names[@]}")
run=()
for name in "${chosen[@]}"; do
  [[ " ${left_out[*]} " == *" $name "* ]] || run+=("$name")
done
if ((${#run[@]} == 0)); then
  echo "tools/test.sh: every leg named is left out" >&2
  exit 2
fi
export ZELTO_PACKAGING_JOBS=${ZELTO_PACKAGING_JOBS:-$jobs}

bash "$root/tools/install-deps.sh"

# Every interpreter here gets the module and the suites. Those without a
# pytest of their own borrow the first one found among them (Debian's,
# for pyenv's 3.8 and later; tests/run.py says which).
mapfile -t pythons < <(bash "$root/tools/pythons.sh")
ZELTO_PYTEST_PATH=
for python in "${pythons[@]}"; do
  if ZELTO_PYTEST_PATH=$("$python" -c 'import os, pytest
print(os.path.dirname(os.path.dirname(os.path.abspath(pytest.__file__))))' 2>/dev/null); then
    break
  fi
done
export ZELTO_PYTEST_PATH
export ZELTO_PACKAGING_PYTHONS="${pythons[*]}"

# configure_and_build NAME CMAKE-OPTIONS...: $build/NAME configured and
# built; build_and_test NAME ... then runs its tests.
configure_and_build() {
  local dir=$build/$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DZELTO_TESTS=ON -DZELTO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_ctest() { ctest --test-dir "$build/$1" --output-on-failure --no-tests=error -j "$jobs"; }
build_and_test() {
  configure_and_build "$@"
  run_ctest "$1"
}

# The release build, which the legs after it also take their module from.
build_release() {
  configure_and_build release -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCHMARKS=ON \
    -DZELTO_PYTHON=ON "-DZELTO_PYTHONS=$(IFS=';'; echo "${pythons[*]}")" \
    "-DZELTO_PYTEST_PATH=$ZELTO_PYTEST_PATH"
}

# Each line the system's Python 3 and 2.7 with the release build's module
# folder for them, tab-separated: the two that the legs after the release
# run on. The module's code differs between Python lines, not between
# kernels or inputs, so these two stand for the rest: the system's Python 3
# (with numpy, the fullest suite) and 2.7 (the oldest).
two_pythons() {
  local python module_dir
  while IFS=$'\t' read -r python module_dir; do
    case $("$python" -c 'import sys; print(sys.version_info[0])') in
      3) [[ $python == /usr/bin/python3 ]] || continue ;;
      2) ;;
      *) continue ;;
    esac
    printf '%s\t%s\n' "$python" "$module_dir"
  done <"$build/release/python/interpreters.tsv"
}

leg_sanitize() {
  build_and_test sanitize -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZELTO_SANITIZE=address,undefined -DZELTO_BENCHMARKS=OFF
}

leg_emulated-avx512() {
  configure_and_build emulated-avx512 -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_SANITIZE=address,undefined \
    -DZELTO_EMULATE_AVX512=ON -DZELTO_BENCHMARKS=OFF
  if grep -qw avx2 /proc/cpuinfo &&
      ! "$build/emulated-avx512/codec/tests/list_kernels" | grep -qx avx512vbmi2; then
    echo "the emulated AVX-512 kernels are not offered on this AVX2 CPU" >&2
    return 1
  fi
  run_ctest emulated-avx512
}

leg_scalar-only() {
  build_and_test scalar-only -DZELTO_VECTOR_KERNELS=OFF -DZELTO_BENCHMARKS=OFF
}

leg_shared() {
  build_and_test shared -DBUILD_SHARED_LIBS=ON -DZELTO_BENCHMARKS=ON
}

leg_fuzz() {
  bash "$root/codec/fuzz/run.sh" "$fuzz_seconds" "$build/fuzz"
}

leg_packaging() {
  bash "$root/module/tests/check_packaging.sh"
}

leg_release() {
  build_release
  run_ctest release
}

# The interpreters of the release leg ran the kernel the CPU gets by
# default; these run the others.
leg_kernels() {
  build_release
  local list_kernels=$build/release/codec/tests/list_kernels
  local default_kernel python module_dir kernel log
  default_kernel=$("$list_kernels" --selected)
  while IFS=$'\t' read -r python module_dir; do
    for kernel in $("$list_kernels"); do
      [[ $kernel == "$default_kernel" ]] && continue
      if [[ $(ZELTO_KERNEL=$kernel "$list_kernels" --selected) != "$kernel" ]]; then
        echo "ZELTO_KERNEL=$kernel did not select it" >&2
        return 1
      fi
      echo "== $python, ZELTO_KERNEL=$kernel"
      log=$build/release/python-$(basename "$module_dir")-$kernel.log
      if ! ZELTO_KERNEL=$kernel PYTHONPATH=$module_dir PYTHONDONTWRITEBYTECODE=1 \
          "$python" "$root/tests/run.py" "$root/module/tests" >"$log" 2>&1; then
        tail -n 60 "$log"
        return 1
      fi
      tail -n 1 "$log"
    done
  done < <(two_pythons)
}

leg_wasm() {
  build_release
  local python module_dir
  while IFS=$'\t' read -r python module_dir; do
    if [[ $python == /usr/bin/python3 ]]; then
      bash "$root/wasm/tests/run.sh" "$python" "$module_dir"
    fi
  done < <(two_pythons)
}

# From a first case that changes from run to run: a failure names its
# case's seed, which alone reproduces it (mutate_cbf.py 1 SEED), and saves
# its input in $build/cbf-fuzz.
leg_cbf-fuzz() {
  build_release
  local first=$((RANDOM * 32768 + RANDOM)) python module_dir
  mkdir -p "$build/cbf-fuzz"
  echo "cases $first to $((first + cbf_fuzz_cases - 1))"
  while IFS=$'\t' read -r python module_dir; do
    (cd "$build/cbf-fuzz" && PYTHONPATH=$module_dir:$root/python PYTHONDONTWRITEBYTECODE=1 \
      "$python" "$root/python/fuzz/mutate_cbf.py" "$cbf_fuzz_cases" "$first")
  done < <(two_pythons)
}

for name in "${run[@]}"; do
  printf '\n==== %s: %s\n' "$name" "$(printf '%s\n' "${legs[@]}" | sed -n "s/^$name: //p")"
  "leg_$name"
done
printf '\n==== passed: %s\n' "${run[*]}"
