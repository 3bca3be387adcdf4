#!/usr/bin/env bash
# Installs, from Debian's registry, whatever the build and the tests need
# and this machine lacks. Does nothing when everything is there.
#   install-deps.sh [bench]   bench: also what the benchmark scripts need
set -euo pipefail

packages=(
  g++ clang cmake ninja-build binutils
  libgtest-dev libbenchmark-dev libclang-rt-14-dev
  # portable AVX-512 intrinsics, for the tests' emulation of those kernels
  libsimde-dev
  # The native CBF library's gzip, bzip2 and xz (each optional).
  zlib1g-dev libbz2-dev liblzma-dev
  python3-dev python3-venv python3-setuptools python3-wheel python3-wheel-whl pkgconf
  python3-pytest python3-numpy python3-exceptiongroup python3-tomli
  mypy
  # The CBF library's optional companions, for Debian's python3: progress
  # bars, HDF5 stacks, and frame series on dask.
  python3-tqdm python3-h5py python3-dask python3-distributed
  # The array stores: the ByteOffset codec in zarr, reference sets read
  # through fsspec (over HTTP with aiohttp).
  python3-zarr python3-numcodecs python3-fsspec python3-aiohttp python3-hdf5plugin
  # HDF5's filters that bit-shuffle before lz4 (and zstd): convert's default
  # for HDF5 stacks, found by HDF5 in its plugin folder.
  bitshuffle hdf5-filter-plugin-blosc-serial
  # The WebAssembly module: emscripten, whose optimizer needs acorn, and
  # Node for its tests; the viewer page's tests drive Chromium.
  emscripten node-acorn nodejs chromium chromium-driver
)
# The codec benchmark's chart; no test needs it.
[ "${1:-}" = bench ] && packages+=(python3-matplotlib)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: install these packages, then run again" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
