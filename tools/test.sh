#!/usr/bin/env bash
# Every test, from a fresh clone: installs what is missing, then
#   1. the C++ tests built with clang++ under AddressSanitizer and UBSan,
#   2. the same with the AVX-512 kernels emulated on AVX2
#      (ZELTO_EMULATE_AVX512), so that every CPU here runs their tests,
#   3. the C++ tests of a build with the scalar kernel alone,
#   4. the C++ tests and the benchmark of a shared library build
#      (BUILD_SHARED_LIBS=ON),
#   5. the fuzz targets for a bounded time (ZELTO_FUZZ_SECONDS, default 60),
#   6. the install routes: setup.py on every Python, pip install and
#      pip wheel on every Python 3, the type stubs under mypy,
#   7. the release build with g++ (warnings as errors): C++ tests, a C++
#      consumer by every route (installed package, static and shared,
#      add_subdirectory, FetchContent, pkg-config), and the Python suites
#      on every interpreter that tools/pythons.sh finds,
#   8. the Python suite once more for every other kernel this CPU has,
#      forced with ZELTO_KERNEL, on the system's Python 3 and on 2.7.
# Every build asks for its tests (ZELTO_TESTS=ON), so that a missing
# package fails the run instead of leaving tests out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELTO_BUILD_DIR:-$root/build}
fuzz_seconds=${ZELTO_FUZZ_SECONDS:-60}
jobs=$(nproc)

leg() { printf '\n==== %s\n' "$*"; }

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

leg "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$build/sanitize" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_SANITIZE=address,undefined \
  -DZELTO_TESTS=ON -DZELTO_BENCHMARKS=OFF -DZELTO_WERROR=ON >/dev/null
cmake --build "$build/sanitize" -j "$jobs"
ctest --test-dir "$build/sanitize" --output-on-failure --no-tests=error -j "$jobs"

leg "C++ tests with the AVX-512 kernels emulated on AVX2, under the same sanitizers"
cmake -S "$root" -B "$build/emulated-avx512" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_SANITIZE=address,undefined \
  -DZELTO_EMULATE_AVX512=ON -DZELTO_TESTS=ON -DZELTO_BENCHMARKS=OFF -DZELTO_WERROR=ON >/dev/null
cmake --build "$build/emulated-avx512" -j "$jobs"
if grep -qw avx2 /proc/cpuinfo && ! "$build/emulated-avx512/codec/tests/list_kernels" | grep -qx avx512vbmi2; then
  echo "the emulated AVX-512 kernels are not offered on this AVX2 CPU" >&2
  exit 1
fi
ctest --test-dir "$build/emulated-avx512" --output-on-failure --no-tests=error -j "$jobs"

leg "C++ tests of the scalar kernel alone, as hosts without the vector kernels build it"
cmake -S "$root" -B "$build/scalar-only" -G Ninja -DZELTO_VECTOR_KERNELS=OFF \
  -DZELTO_TESTS=ON -DZELTO_BENCHMARKS=OFF -DZELTO_WERROR=ON >/dev/null
cmake --build "$build/scalar-only" -j "$jobs"
ctest --test-dir "$build/scalar-only" --output-on-failure --no-tests=error -j "$jobs"

leg "C++ tests and benchmark of the shared library, as BUILD_SHARED_LIBS=ON builds them"
cmake -S "$root" -B "$build/shared" -G Ninja -DBUILD_SHARED_LIBS=ON \
  -DZELTO_TESTS=ON -DZELTO_BENCHMARKS=ON -DZELTO_WERROR=ON >/dev/null
cmake --build "$build/shared" -j "$jobs"
ctest --test-dir "$build/shared" --output-on-failure --no-tests=error -j "$jobs"

leg "fuzzing, ${fuzz_seconds} s a target"
bash "$root/codec/fuzz/run.sh" "$fuzz_seconds" "$build/fuzz"

leg "install routes: setup.py, pip install, pip wheel, type stubs"
bash "$root/module/tests/check_packaging.sh"

leg "release build: C++ tests, C++ consumers, Python suites on every interpreter"
cmake -S "$root" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZELTO_WERROR=ON -DZELTO_TESTS=ON -DZELTO_BENCHMARKS=ON -DZELTO_PYTHON=ON \
  "-DZELTO_PYTHONS=$(IFS=';'; echo "${pythons[*]}")" \
  "-DZELTO_PYTEST_PATH=$ZELTO_PYTEST_PATH" >/dev/null
cmake --build "$build/release" -j "$jobs"
ctest --test-dir "$build/release" --output-on-failure --no-tests=error -j "$jobs"

# The interpreters above ran the kernel the CPU gets by default. The
# module's code differs between Python lines, not between kernels, so the
# other kernels run on two interpreters only: the system's Python 3 (with
# numpy, the fullest suite) and 2.7 (the oldest).
leg "Python suite with each other kernel: system Python 3 and 2.7"
list_kernels=$build/release/codec/tests/list_kernels
default_kernel=$("$list_kernels" --selected)
while IFS=$'\t' read -r python module_dir; do
  case $("$python" -c 'import sys; print(sys.version_info[0])') in
    3) [[ $python == /usr/bin/python3 ]] || continue ;;
    2) ;;
    *) continue ;;
  esac
  for kernel in $("$list_kernels"); do
    [[ $kernel == "$default_kernel" ]] && continue
    if [[ $(ZELTO_KERNEL=$kernel "$list_kernels" --selected) != "$kernel" ]]; then
      echo "ZELTO_KERNEL=$kernel did not select it" >&2
      exit 1
    fi
    echo "== $python, ZELTO_KERNEL=$kernel"
    log=$build/release/python-$(basename "$module_dir")-$kernel.log
    if ! ZELTO_KERNEL=$kernel PYTHONPATH=$module_dir PYTHONDONTWRITEBYTECODE=1 \
        "$python" "$root/tests/run.py" "$root/module/tests" >"$log" 2>&1; then
      tail -n 60 "$log"
      exit 1
    fi
    tail -n 1 "$log"
  done
done <"$build/release/python/interpreters.tsv"
