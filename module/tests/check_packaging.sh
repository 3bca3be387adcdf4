#!/bin/bash
# Builds the module and the CBF library the ways a user would and runs their
# Python suites against each result:
#   - python setup.py build, for every interpreter that has setuptools
#     (3.12 and later get it in a venv, from the wheel in their own test
#     suite), with Python 2.7 and at least one 3.x required;
#   - python setup.py install under Python 2.7, whose zelto-cbf script must
#     run (required);
#   - pip install . --no-index --no-build-isolation into fresh venvs of
#     Debian's python3 (required) and pyenv's 3.11, each also checked with
#     Debian's mypy against the type stubs it installed (check_stubs.py),
#     and its zelto-cbf console script run.
# Works offline from a clean clone. Everything happens in a temporary copy
# of the sources, so nothing is left in the repo. Exits non-zero if any leg
# fails or a required one cannot run.
#
#   module/tests/check_packaging.sh
#   ZELTO_PACKAGING_PYTHONS="/path/python2.7 /path/python3.11" module/tests/check_packaging.sh

# The leg functions are called through `leg`, which shellcheck does not follow.
# shellcheck disable=SC2317
set -u

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
system_python=/usr/bin/python3
wheel_dir=/usr/share/python-wheels

work=$(mktemp -d "${TMPDIR:-/tmp}/zelto-packaging.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"

# The legs must see only what they built, and mypy only the installed stubs.
unset PYTHONPATH PYTHONHOME MYPYPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

failed=0
py2_passed=0
py3_passed=0
py2_install_passed=0
pip_system_passed=0

# Copies the files a build needs into a new folder: each build gets its own,
# so no leg reuses another's objects.
fresh_copy() {
    local dest=$work/src-$1
    mkdir "$dest" &&
        tar -C "$repo" --exclude=__pycache__ --exclude='*.pyc' --exclude='*.so' \
            -cf - VERSION setup.py pyproject.toml codec module cbf | tar -C "$dest" -xf - &&
        echo "$dest"
}

# leg NAME COMMAND...: runs the command with its output in a log, reports.
leg() {
    local name=$1 log=$work/logs/$1.log
    shift
    if "$@" >"$log" 2>&1; then
        echo "PASS  $name"
        return 0
    fi
    echo "FAIL  $name (last lines of its output follow)"
    tail -n 40 "$log" | sed 's/^/      /'
    failed=1
    return 1
}

# The suites, run from outside the sources against whatever `python` imports.
run_suite() {
    local python=$1 src=$2
    (cd "$work" && "$python" "$src/module/tests/run.py" &&
        "$python" "$src/module/tests/run.py" "$src/cbf/tests")
}

# check_cbf_script SCRIPT PYTHON: the installed console script reads, verifies
# and describes a file, and zelto_cbf was imported from where it was installed.
check_cbf_script() {
    local script=$1 python=$2 file=$work/script-check-$RANDOM.cbf
    "$python" -c 'import sys, zelto_cbf
sys.exit(not zelto_cbf.__file__.startswith(sys.argv[1]))' "$3" &&
        "$python" -c 'import sys, zelto_cbf
zelto_cbf.write_cbf(sys.argv[1], b"\1\0\0\0\2\0\0\0", 2, 1, {"Exposure_time": 0.5})' "$file" &&
        "$script" verify "$file" | grep -q "^OK" &&
        "$script" info "$file" | grep -q "Exposure_time: 0.5"
}

setup_py_leg() {
    local python=$1 tag=$2 src
    src=$(fresh_copy "setup-$tag") || return 1
    (cd "$src" && "$python" setup.py build \
        --build-lib "$work/lib-$tag" --build-temp "$work/tmp-$tag") &&
        PYTHONPATH="$work/lib-$tag" run_suite "$python" "$src"
}

# setup.py install into a prefix of its own, as a Python 2.7 user would.
setup_py_install_leg() {
    local python=$1 tag=$2 src prefix=$work/prefix-$2 site
    src=$(fresh_copy "install-$tag") || return 1
    site=$("$python" -c 'import sys; print("%s/lib/python%d.%d/site-packages" % ((sys.argv[1],) + sys.version_info[:2]))' "$prefix") &&
        mkdir -p "$site" &&
        (cd "$src" && PYTHONPATH="$site" "$python" setup.py install --prefix "$prefix") &&
        PYTHONPATH="$site" run_suite "$python" "$src" &&
        PYTHONPATH="$site" check_cbf_script "$prefix/bin/zelto-cbf" "$python" "$prefix"
}

# For 3.12+: a venv holding the setuptools wheel from the stdlib's tests.
setuptools_venv() {
    local python=$1 venv=$2 stdlib wheel
    stdlib=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])') || return 1
    wheel=$(find "$stdlib/test" -name 'setuptools-*.whl' 2>/dev/null | sort | tail -n 1)
    [ -n "$wheel" ] || return 1
    "$python" -m venv "$venv" &&
        "$venv/bin/python" -m pip install -q --no-index "$wheel"
}

pip_leg() {
    local python=$1 tag=$2 venv_args=$3 src venv=$work/venv-pip-$2
    src=$(fresh_copy "pip-$tag") || return 1
    # shellcheck disable=SC2086 # venv_args is zero or one word
    "$python" -m venv $venv_args "$venv" || return 1
    if ! "$venv/bin/python" -c 'import wheel' 2>/dev/null; then
        "$venv/bin/python" -m pip install -q --no-index "$wheel_dir"/wheel-*.whl || return 1
    fi
    "$venv/bin/python" -m pip install --no-index --no-build-isolation "$src" &&
        "$venv/bin/python" -c 'import sys, zelto; sys.exit(not zelto.__file__.startswith(sys.prefix))' &&
        run_suite "$venv/bin/python" "$src" &&
        "$system_python" "$src/module/tests/check_stubs.py" "$venv/bin/python" &&
        check_cbf_script "$venv/bin/zelto-cbf" "$venv/bin/python" "$venv"
}

if [ -n "${ZELTO_PACKAGING_PYTHONS:-}" ]; then
    read -r -a pythons <<<"$ZELTO_PACKAGING_PYTHONS"
else
    pythons=()
    for python in "$pyenv_root"/versions/*/bin/python; do
        [ -x "$python" ] && pythons+=("$python")
    done
    [ -x "$system_python" ] && pythons+=("$system_python")
fi

for python in "${pythons[@]}"; do
    version=$("$python" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])' 2>/dev/null) || {
        echo "SKIP  $python: does not run"
        continue
    }
    tag=$version
    case $python in /usr/*) tag=$version-system ;; esac
    builder=$python
    if ! "$python" -c 'import setuptools' 2>/dev/null; then
        if setuptools_venv "$python" "$work/venv-setuptools-$tag" >"$work/logs/venv-$tag.log" 2>&1; then
            builder=$work/venv-setuptools-$tag/bin/python
        else
            echo "SKIP  setup.py $tag: no setuptools"
            continue
        fi
    fi
    if leg "setup.py-$tag" setup_py_leg "$builder" "$tag"; then
        case $version in 2.*) py2_passed=1 ;; *) py3_passed=1 ;; esac
    fi
    case $version in
        2.*) leg "setup.py-install-$tag" setup_py_install_leg "$builder" "$tag" &&
            py2_install_passed=1 ;;
    esac
done

if [ -x "$system_python" ]; then
    leg "pip-system-$("$system_python" -c 'import platform; print(platform.python_version())')" \
        pip_leg "$system_python" system --system-site-packages && pip_system_passed=1
fi
pyenv_311=
for python in "$pyenv_root"/versions/3.11*/bin/python; do
    [ -x "$python" ] && pyenv_311=$python
done
if [ -n "$pyenv_311" ] && compgen -G "$wheel_dir/wheel-*.whl" >/dev/null; then
    leg "pip-pyenv-$("$pyenv_311" -c 'import platform; print(platform.python_version())')" \
        pip_leg "$pyenv_311" pyenv-3.11 ""
else
    echo "SKIP  pip with pyenv 3.11: no interpreter or no wheel under $wheel_dir"
fi

# require FLAG WHAT: a leg that must have run and passed.
require() {
    if [ "$1" != 1 ]; then
        echo "MISSING  $2: it did not pass"
        failed=1
    fi
}
require "$py2_passed" "setup.py under Python 2.7"
require "$py3_passed" "setup.py under a Python 3"
require "$py2_install_passed" "setup.py install under Python 2.7"
require "$pip_system_passed" "pip install with Debian's python3"

exit "$failed"
