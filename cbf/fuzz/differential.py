"""Differential fuzz of the native reader against zelto_cbf, run by hand:

    PYTHONPATH=BUILD/python/VERSION:python python3 cbf/fuzz/differential.py BUILD [FIRST LAST]

Makes files as mutate_cbf.py does (one to three mutations of its seeds,
seeds FIRST to LAST, default 0 to 2000), reads each with zelto_cbf from
memory and with BUILD/cbf/tests/read_outcomes, and prints every file whose
outcomes differ: other values, or another message. Exit status 1 if any
does; the files are kept in the folder it names.
"""
from __future__ import print_function

import os
import random
import subprocess
import sys
import tempfile

PYTHON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")
sys.path.insert(0, os.path.join(PYTHON, "fuzz"))
sys.path.insert(0, os.path.join(PYTHON, "tests"))

import zelto_cbf  # noqa: E402

import mutate_cbf  # noqa: E402
from test_shared_cases import outcome  # noqa: E402


def mutated(seed):
    generator = random.Random(seed)
    data = generator.choice(mutate_cbf.seeds(generator))
    for _ in range(generator.randint(1, 3)):
        try:
            data = mutate_cbf.mutate(data, generator)[1]
        except ValueError:
            pass  # a mutation that found nothing to change
    return data


def main():
    build = sys.argv[1]
    first, last = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (0, 2000)
    folder = tempfile.mkdtemp(prefix="zelto-differential-")
    expected = {}
    for seed in range(first, last):
        data = mutated(seed)
        path = os.path.join(folder, "case_%06d.cbf" % seed)
        with open(path, "wb") as f:
            f.write(data)
        expected[path] = outcome(lambda: zelto_cbf.from_cbf_bytes(data, use_numpy=False))
    reader = subprocess.Popen([os.path.join(build, "cbf", "tests", "read_outcomes")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = reader.communicate("".join(path + "\n" for path in sorted(expected)).encode())[0]
    differ = 0
    for line in out.decode("utf-8").splitlines():
        path, native = line.split("\t", 1)
        if native != expected[path]:
            differ += 1
            print("%s\n  Python: %s\n  native: %s" % (path, expected[path][:300], native[:300]))
    print("%d of %d files read differently (in %s)" % (differ, len(expected), folder))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
