#!/usr/bin/env bash
# The Python benchmark: the module on detector frames against copying and
# the general-purpose codecs Debian packages (installed here if missing),
# threads, first calls, a frame above the allocator's mapping threshold,
# and small calls. Arguments go to module/bench/bench_module.py
# (--repeat N, --part single|threads|first|large|small). On a shared
# machine pin it: one core for the single-thread parts, as many as the
# largest thread count for the threads part, e.g.
#   taskset -c 12 bash tools/bench-module.sh --part single --part small
#   taskset -c 8-15 bash tools/bench-module.sh --part threads
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=${PYTHON:-/usr/bin/python3}

bash "$root/tools/install-deps.sh"
if [ "$(id -u)" -eq 0 ] && ! "$python" -c "import lz4.frame, zstandard, blosc" 2>/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-lz4 python3-zstandard python3-blosc
fi
exec bash "$root/tools/python-bench.sh" "$root/module/bench/bench_module.py" "$@"
