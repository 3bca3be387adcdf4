#!/usr/bin/env bash
# Checked reads of a run of 6-Mpixel frames against unchecked ones and
# against cp -r: read_many, zelto-cbf verify and convert. Arguments go to
# python/bench/bench_checks.py; pin it to one core with taskset.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec bash "$root/tools/python-bench.sh" "$root/python/bench/bench_checks.py" "$@"
