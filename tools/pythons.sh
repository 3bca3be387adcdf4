#!/usr/bin/env bash
# Prints the Python interpreters of this machine, one a line: every pyenv
# version, then the system's python2.7 and python3 where they exist. The
# test scripts build and test for each; the build itself takes its list
# from them (ZELTO_PYTHONS) and looks for none.
set -euo pipefail

pyenv_root=
if command -v pyenv >/dev/null 2>&1; then
  pyenv_root=$(pyenv root)
elif [ -d "${PYENV_ROOT:-$HOME/.pyenv}/versions" ]; then
  pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
fi
if [ -n "$pyenv_root" ]; then
  for python in "$pyenv_root"/versions/*/bin/python; do
    if [ -x "$python" ]; then echo "$python"; fi
  done | sort -V
fi
for python in /usr/bin/python2.7 /usr/bin/python3; do
  if [ -x "$python" ]; then echo "$python"; fi
done
