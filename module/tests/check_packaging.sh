#!/bin/bash
# Builds the module and the CBF library the ways a user would and runs their
# Python suites against each result. Every leg starts from one source
# distribution made from the tree (so a file that MANIFEST.in leaves out
# fails them all):
#   - setup.py-V: python setup.py build, for every interpreter that has
#     setuptools (3.12 and later get it in a venv, from the wheel in their
#     own test suite); Python 2.7 and at least one 3.x are required;
#   - setup.py-install-V: python setup.py install into a prefix of its own,
#     as a Python 2.7 user would (required); its zelto-cbf script must run;
#   - readme-route-V: the README's install route for Debian's python3 (a
#     venv that sees Debian's packages), its lines taken from the README and
#     run as written in a throwaway HOME; then zelto-cbf must be on PATH,
#     and zelto_cbf must import from the venv beside Debian's numpy, dask,
#     zarr, numcodecs and h5py (required); its installed type stubs are
#     checked with Debian's mypy (check_stubs.py);
#   - pip-install-V: the README's offline install lines for other
#     interpreters, in a fresh venv, for every other Python 3; pyenv 3.11's
#     installed type stubs are checked too;
#   - pip-wheel-V: `pip wheel` in a venv set up the same way, for every
#     Python 3 that has a wheel package offline (3.7 and later); the wheel's
#     metadata must say what pyproject.toml says, and the wheel, installed
#     into a fresh venv with nothing else, must pass the suite.
# Every install leg also runs the zelto-cbf console script it installed.
# Works offline from a clean clone and leaves nothing in the repo. The legs
# run in parallel, ZELTO_PACKAGING_JOBS at a time (default: the CPU count).
# Exits non-zero if any leg fails or a required one cannot run.
#
#   module/tests/check_packaging.sh          (every interpreter tools/pythons.sh names)
#   ZELTO_PACKAGING_PYTHONS="/path/python2.7 /path/python3.11" module/tests/check_packaging.sh
# The suites run through tests/run.py, which reads ZELTO_PYTEST_PATH.

# The leg functions are called through `start`, which shellcheck does not follow.
# shellcheck disable=SC2317
set -u

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
system_python=/usr/bin/python3
jobs=${ZELTO_PACKAGING_JOBS:-$(nproc)}
skipped=77

work=$(mktemp -d "${TMPDIR:-/tmp}/zelto-packaging.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"

# The legs must see only what they built, and mypy only the installed stubs.
unset PYTHONPATH PYTHONHOME MYPYPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

# The source distribution, made by Debian's python3 from a copy of the tree.
make_sdist() {
    mkdir "$work/tree" &&
        tar -C "$repo" --exclude=./.git --exclude='./build*' --exclude=./dist \
            --exclude=./zelto-demo --exclude='*.egg-info' --exclude=__pycache__ \
            --exclude='*.pyc' --exclude='*.so' -cf - . | tar -C "$work/tree" -xf - &&
        (cd "$work/tree" && "$system_python" setup.py -q sdist -d "$work/dist") &&
        sdist=$(echo "$work"/dist/zelto-*.tar.gz) && [ -f "$sdist" ]
}

# Unpacks the source distribution into a folder of the leg's own, so that
# no leg reuses another's objects; prints the sources' folder.
fresh_sources() {
    local dest=$work/src-$1
    mkdir "$dest" && tar -C "$dest" -xzf "$sdist" && echo "$dest"/zelto-*
}

# The suites, run from outside the sources against whatever `python` imports.
run_suite() {
    (cd "$work" && "$1" "$repo/tests/run.py" "$repo/module/tests" &&
        "$1" "$repo/tests/run.py" "$repo/python/tests")
}

# check_cbf_script SCRIPT PYTHON PREFIX: zelto_cbf was imported from PREFIX,
# where it was installed with every file of the viewer page, its metadata
# declares the ByteOffset codec to numcodecs, and the installed console
# script reads, verifies and describes a file.
check_cbf_script() {
    local script=$1 python=$2 file=$work/script-check-$RANDOM.cbf
    "$python" -c 'import sys, zelto_cbf
sys.exit(not zelto_cbf.__file__.startswith(sys.argv[1]))' "$3" &&
        "$python" -c 'import os, sys, zelto_cbf
installed = os.path.join(os.path.dirname(zelto_cbf.__file__), "viewer")
if sorted(os.listdir(installed)) != sorted(os.listdir(sys.argv[1])):
    sys.exit("the viewer installed holds %s, the sources %s"
             % (sorted(os.listdir(installed)), sorted(os.listdir(sys.argv[1]))))' \
            "$repo/python/zelto_cbf/viewer" &&
        "$python" -c 'import sys
if sys.version_info >= (3, 8):
    from importlib.metadata import distribution
    points = distribution("zelto").entry_points
    sys.exit(not any(p.group == "numcodecs.codecs" and p.name == "zelto_byte_offset"
                     and p.value == "zelto_cbf.stores.byte_offset_codec:ByteOffset" for p in points))' &&
        "$python" -c 'import sys, zelto_cbf
zelto_cbf.write_cbf(sys.argv[1], b"\1\0\0\0\2\0\0\0", 2, 1, {"Exposure_time": 0.5})' "$file" &&
        "$script" verify "$file" | grep -q "^OK" &&
        "$script" info "$file" | grep -q "Exposure_time: 0.5"
}

# The README's offline install, line for line, in the venv whose python is
# first on PATH: what pip would fetch online comes from Debian (the wheel
# package, for 3.7 and later) and from the interpreter's own test suite
# (setuptools, for 3.12 and later).
readme_prerequisites() {
    local minor
    minor=$(python -c 'import sys; print(sys.version_info[1])') || return 1
    if [ "$minor" -ge 7 ]; then
        python -m pip install --no-index /usr/share/python-wheels/wheel-*.whl || return 1
    fi
    if [ "$minor" -ge 12 ]; then
        # shellcheck disable=SC2046 # the README's line: one wheel file
        python -m pip install --no-index $(find "$(python -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')/test" -name 'setuptools-*.whl') || return 1
    fi
}

# venv_with_prerequisites PYTHON VENV [VENV OPTIONS]
venv_with_prerequisites() {
    local python=$1 venv=$2
    shift 2
    "$python" -m venv "$@" "$venv" && (PATH=$venv/bin:$PATH readme_prerequisites)
}

installed_in_venv() {
    "$1" -c 'import sys, zelto; sys.exit(not zelto.__file__.startswith(sys.prefix))'
}

setup_py_leg() {
    local python=$1 tag=$2 src
    if ! "$python" -c 'import setuptools' 2>/dev/null; then
        if ! venv_with_prerequisites "$python" "$work/venv-setuptools-$tag"; then
            echo "no setuptools"
            return "$skipped"
        fi
        python=$work/venv-setuptools-$tag/bin/python
    fi
    src=$(fresh_sources "setup-$tag") || return 1
    (cd "$src" && "$python" setup.py build \
        --build-lib "$work/lib-$tag" --build-temp "$work/tmp-$tag") &&
        PYTHONPATH="$work/lib-$tag" run_suite "$python"
}

# setup.py install into a prefix of its own, as a Python 2.7 user would.
setup_py_install_leg() {
    local python=$1 tag=$2 src prefix=$work/prefix-$2 site
    src=$(fresh_sources "setup-install-$tag") || return 1
    site=$("$python" -c 'import sys; print("%s/lib/python%d.%d/site-packages" % ((sys.argv[1],) + sys.version_info[:2]))' "$prefix") &&
        mkdir -p "$site" &&
        (cd "$src" && PYTHONPATH="$site" "$python" setup.py install --prefix "$prefix") &&
        PYTHONPATH="$site" run_suite "$python" &&
        PYTHONPATH="$site" check_cbf_script "$prefix/bin/zelto-cbf" "$python" "$prefix"
}

# pip_install_leg PYTHON TAG STUBS: STUBS=1 checks the stubs.
pip_install_leg() {
    local python=$1 tag=$2 stubs=$3 venv=$work/venv-install-$2 src
    src=$(fresh_sources "install-$tag") || return 1
    venv_with_prerequisites "$python" "$venv" &&
        (cd "$src" && PATH=$venv/bin:$PATH python -m pip install --no-index --no-build-isolation .) &&
        installed_in_venv "$venv/bin/python" &&
        run_suite "$venv/bin/python" &&
        check_cbf_script "$venv/bin/zelto-cbf" "$venv/bin/python" "$venv" || return 1
    if [ "$stubs" = 1 ]; then
        "$system_python" "$repo/module/tests/check_stubs.py" "$venv/bin/python"
    fi
}

# The lines of the README's install route: the sh block after its marker.
readme_route() {
    awk '/<!-- install route:/ { marked = 1; next }
         marked && /^```sh/ { inside = 1; next }
         inside && /^```/ { exit }
         inside { print }' "$repo/README.md"
}

# readme_route_leg TAG: the route as written, in a shell of a user whose
# HOME is new and whose PATH is the system's, from the sources' folder as
# the README's clone; what it leaves must then work as the README says.
readme_route_leg() {
    local tag=$1 home=$work/home-$1 src lines python
    lines=$(readme_route)
    if [ -z "$lines" ]; then
        echo "no install route marked in the README"
        return 1
    fi
    src=$(fresh_sources "readme-$tag") || return 1
    mkdir "$home" || return 1
    # shellcheck disable=SC2016 # expanded by the shell of the route, not this one
    (cd "$src" && env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PYTHONDONTWRITEBYTECODE=1 \
        bash -euxc "$lines"'
        command -v zelto-cbf >"$HOME/zelto-cbf-found"
        command -v python >"$HOME/python-found"
        case $(command -v zelto-cbf) in "$HOME"/*) ;; *) echo "zelto-cbf is not the one installed"; exit 1 ;; esac
        zelto-cbf --version
        python -c "if 1:
            import sys, numpy, dask, zarr, numcodecs, h5py, zelto_cbf
            from zelto_cbf import series
            assert zelto_cbf.__file__.startswith(sys.prefix), zelto_cbf.__file__
            assert series.dask_available()
            frame = zelto_cbf.from_cbf_bytes(zelto_cbf.to_cbf_bytes(numpy.ones((2, 3), \"i4\"))).frame
            assert isinstance(frame, numpy.ndarray), type(frame)"') || return 1
    python=$(cat "$home/python-found") &&
        run_suite "$python" &&
        check_cbf_script "$(cat "$home/zelto-cbf-found")" "$python" "$home" &&
        "$system_python" "$repo/module/tests/check_stubs.py" "$python"
}

# The wheel's METADATA against pyproject.toml's [project] table, and its
# LICENSE file, read by Debian's python3 (which has tomllib).
check_wheel_metadata() {
    "$system_python" - "$1" "$repo/pyproject.toml" "$repo/VERSION" <<'EOF'
import email.parser, os, sys, tomllib, zipfile

wheel = zipfile.ZipFile(sys.argv[1])
info = {name.split("/")[-1]: name for name in wheel.namelist() if ".dist-info/" in name}
meta = email.parser.Parser().parsestr(wheel.read(info["METADATA"]).decode("utf-8"))
with open(sys.argv[2], "rb") as f:
    project = tomllib.load(f)["project"]
with open(sys.argv[3]) as f:
    version = f.read().strip()
with open(os.path.join(os.path.dirname(sys.argv[2]), project["readme"]), encoding="utf-8") as f:
    readme = f.read()
expected = {"Name": project["name"], "Version": version, "Summary": project["description"],
            "Requires-Python": project["requires-python"], "License": project["license"]["text"],
            "Description-Content-Type": "text/markdown"}
wrong = ["%s: %r, not %r" % (key, meta[key], value)
         for key, value in expected.items() if meta[key] != value]
if meta.get_all("Classifier") != project["classifiers"]:
    wrong.append("the classifiers differ")
if meta.get_payload().strip() != readme.strip():
    wrong.append("the description is not the README")
if "LICENSE" not in info:
    wrong.append("no LICENSE in the .dist-info")
print("\n".join(wrong) or "metadata as pyproject.toml says")
sys.exit(bool(wrong))
EOF
}

pip_wheel_leg() {
    local python=$1 tag=$2 build=$work/venv-wheel-build-$2 use=$work/venv-wheel-use-$2 src wheel
    if [ "$("$python" -c 'import sys; print(sys.version_info >= (3, 7))')" != True ]; then
        echo "no wheel package offline for this Python"
        return "$skipped"
    fi
    src=$(fresh_sources "wheel-$tag") || return 1
    venv_with_prerequisites "$python" "$build" &&
        (cd "$src" && "$build/bin/python" -m pip wheel --no-index --no-build-isolation --no-deps \
            -w "$work/wheels-$tag" .) &&
        wheel=$(echo "$work/wheels-$tag"/zelto-*.whl) && [ -f "$wheel" ] &&
        check_wheel_metadata "$wheel" &&
        "$python" -m venv "$use" &&
        "$use/bin/python" -m pip install --no-index "$wheel" &&
        installed_in_venv "$use/bin/python" &&
        run_suite "$use/bin/python" &&
        check_cbf_script "$use/bin/zelto-cbf" "$use/bin/python" "$use"
}

# start NAME COMMAND...: runs the command in the background, at most `jobs`
# at a time, with its output and exit status kept under logs/ and a pip
# cache of its own.
legs=()
start() {
    local name=$1
    shift
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n
    done
    legs+=("$name")
    (
        export PIP_CACHE_DIR=$work/pip-cache-$name
        "$@" >"$work/logs/$name.log" 2>&1
        echo $? >"$work/logs/$name.status"
    ) &
}

# passed NAME: whether that leg ran and passed.
passed() {
    [ "$(cat "$work/logs/$1.status" 2>/dev/null)" = 0 ]
}

if [ -n "${ZELTO_PACKAGING_PYTHONS:-}" ]; then
    read -r -a pythons <<<"$ZELTO_PACKAGING_PYTHONS"
else
    mapfile -t pythons < <(bash "$repo/tools/pythons.sh")
fi

if ! make_sdist >"$work/logs/sdist.log" 2>&1; then
    echo "FAIL  sdist (last lines of its output follow)"
    tail -n 40 "$work/logs/sdist.log" | sed 's/^/      /'
    exit 1
fi
echo "PASS  sdist $(basename "$sdist")"

py2_tags=()
py3_tags=()
system_tag=
for python in "${pythons[@]}"; do
    version=$("$python" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])' 2>/dev/null) || {
        echo "SKIP  $python: does not run"
        continue
    }
    tag=$version
    case $python in /usr/*) tag=$version-system ;; esac
    start "setup.py-$tag" setup_py_leg "$python" "$tag"
    case $version in
    2.*)
        py2_tags+=("$tag")
        start "setup.py-install-$tag" setup_py_install_leg "$python" "$tag"
        continue
        ;;
    esac
    py3_tags+=("$tag")
    case $tag in
    *-system)
        # The README's route is for /usr/bin/python3 by that name.
        system_tag=$tag
        start "readme-route-$tag" readme_route_leg "$tag"
        ;;
    3.11.*) start "pip-install-$tag" pip_install_leg "$python" "$tag" 1 ;;
    *) start "pip-install-$tag" pip_install_leg "$python" "$tag" 0 ;;
    esac
    start "pip-wheel-$tag" pip_wheel_leg "$python" "$tag"
done
wait

failed=0
for name in "${legs[@]}"; do
    status=$(cat "$work/logs/$name.status" 2>/dev/null)
    if [ "$status" = 0 ]; then
        echo "PASS  $name"
    elif [ "$status" = "$skipped" ]; then
        echo "SKIP  $name: $(tail -n 1 "$work/logs/$name.log")"
    else
        echo "FAIL  $name (last lines of its output follow)"
        tail -n 40 "$work/logs/$name.log" | sed 's/^/      /'
        failed=1
    fi
done

# require WHAT TAG...: one of those legs must have run and passed.
require() {
    local what=$1 name
    shift
    for name in "$@"; do
        passed "$name" && return 0
    done
    echo "MISSING  $what: it did not pass"
    failed=1
}
require "setup.py under Python 2.7" "${py2_tags[@]/#/setup.py-}"
require "setup.py under a Python 3" "${py3_tags[@]/#/setup.py-}"
require "setup.py install under Python 2.7" "${py2_tags[@]/#/setup.py-install-}"
require "the README's install route with Debian's python3" "readme-route-$system_tag"

exit "$failed"
