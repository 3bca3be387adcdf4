#!/bin/bash
# The module's tests: rebuilt where emscripten is, the bytes compared with
# those committed (the build is reproducible), then its Node tests, the
# comparison with zelto_cbf, and the viewer page in headless Chromium.
#   bash wasm/tests/run.sh PYTHON MODULE_DIR   (Debian's python3, with numpy)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=$1
module_dir=$2
viewer=$root/python/zelto_cbf/viewer
if command -v emcc >/dev/null; then
  rebuilt=$(mktemp -d)
  trap 'rm -rf "$rebuilt"' EXIT
  bash "$root/wasm/build.sh" "$rebuilt" >/dev/null
  for file in zelto.wasm zelto.sources; do
    if ! cmp "$viewer/$file" "$rebuilt/$file"; then
      echo "python/zelto_cbf/viewer/$file is not what wasm/build.sh builds: rebuild it" >&2
      exit 1
    fi
  done
  echo "rebuilt: the same bytes"
fi
node --test "$here"/test_*.mjs
PYTHONPATH=$module_dir:$root/python PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m pytest -q -p no:cacheprovider "$here/test_against_python.py" \
  "$here/test_viewer_page.py"
