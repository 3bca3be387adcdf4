# Checks the type stubs installed for an interpreter, with the mypy of the
# interpreter that runs this script (Debian's python3):
#   - stub_programs/uses_api.py, and uses_numpy.py where the target has
#     numpy, type-check clean under --strict;
#   - in stub_programs/misuses_api.py each line marked "# E: text" gives an
#     error containing that text, and no other line gives one;
#   - where the target imports mypy itself, stubtest finds that the stubs
#     match the module the target imports.
# MYPYPATH and PYTHONPATH are dropped: the stubs can only come from the
# target's installed packages. Exits non-zero on any failure.
#
#   /usr/bin/python3 module/tests/check_stubs.py /path/to/venv/bin/python
from __future__ import print_function

import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stub_programs")
ERROR_LINE = re.compile(r"^[^:]+:(\d+): error: (.*)$")
EXPECTED = re.compile(r"#\s*E:\s*(.*)$")


def clean_env():
    env = dict(os.environ)
    env.pop("MYPYPATH", None)
    env.pop("PYTHONPATH", None)
    return env


def imports(python, module):
    return subprocess.call([python, "-c", "import " + module], env=clean_env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0


def mypy(target, program, work):
    """mypy's exit status and its error lines as {line: [messages]}."""
    # Run from an empty folder, so nothing there is taken for the module.
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--python-executable", target,
         "--cache-dir", os.path.join(work, "cache"), "--no-color-output",
         "--no-error-summary", "--hide-error-context", os.path.join(PROGRAMS, program)],
        cwd=work, env=clean_env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        universal_newlines=True)
    errors = {}
    for line in run.stdout.splitlines():
        match = ERROR_LINE.match(line)
        if match:
            errors.setdefault(int(match.group(1)), []).append(match.group(2))
    return run.returncode, errors, run.stdout


def check_clean(target, program, work):
    status, _, output = mypy(target, program, work)
    if status != 0:
        return ["%s: mypy exited %d:\n%s" % (program, status, output)]
    return []


def check_refused(target, program, work):
    expected = {}
    with open(os.path.join(PROGRAMS, program)) as source:
        for number, line in enumerate(source, 1):
            match = EXPECTED.search(line)
            if match:
                expected[number] = match.group(1).strip()
    status, errors, output = mypy(target, program, work)
    problems = []
    if status == 0:
        problems.append("%s: mypy passed it" % program)
    for number, text in sorted(expected.items()):
        if not any(text in message for message in errors.get(number, [])):
            problems.append("%s:%d: no error containing %r" % (program, number, text))
    for number in sorted(set(errors) - set(expected)):
        problems.append("%s:%d: unexpected error: %s" % (program, number, errors[number]))
    if problems:
        problems.append("mypy's output:\n" + output)
    return problems


def check_stubtest(target, work):
    run = subprocess.run([target, "-m", "mypy.stubtest", "zelto"], cwd=work,
                         env=clean_env(), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True)
    if run.returncode != 0:
        return ["stubtest exited %d:\n%s" % (run.returncode, run.stdout)]
    return []


def main():
    if len(sys.argv) != 2:
        print("usage: check_stubs.py TARGET_PYTHON", file=sys.stderr)
        return 2
    target = sys.argv[1]
    work = tempfile.mkdtemp(prefix="zelto-stubs.")
    try:
        checks = [("uses_api.py", check_clean(target, "uses_api.py", work)),
                  ("misuses_api.py", check_refused(target, "misuses_api.py", work))]
        if imports(target, "numpy"):
            checks.append(("uses_numpy.py", check_clean(target, "uses_numpy.py", work)))
        else:
            print("SKIP  uses_numpy.py: the target has no numpy")
        if imports(target, "mypy.stubtest"):
            checks.append(("stubtest", check_stubtest(target, work)))
        else:
            print("SKIP  stubtest: the target has no mypy")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    failed = False
    for name, problems in checks:
        print("%s  %s" % ("FAIL" if problems else "PASS", name))
        for problem in problems:
            print("      " + problem.replace("\n", "\n      "))
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
