"""What the module's tests share: numbers and streams built without the
module, the shared table of cases, and a TestCase with subtests on every
Python. In syntax that Python 2.7 and every Python 3 from 3.6 on accept;
zelto is imported from sys.path (the build's folder on PYTHONPATH, or an
installed copy)."""
from __future__ import absolute_import, division, print_function

import array
import contextlib
import mmap
import os
import pickle
import random
import struct
import subprocess
import sys
import threading
import unittest

import zelto

try:
    import numpy
except ImportError:
    numpy = None

PY2 = sys.version_info[0] == 2
HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT_CASES = os.path.join(HERE, os.pardir, os.pardir, "codec", "tests",
                            "format_cases.txt")
VERSION_FILE = os.path.join(HERE, os.pardir, os.pardir, "VERSION")
INT32_MIN = -2 ** 31
INT32_MAX = 2 ** 31 - 1
FUNCTIONS = (zelto.decode_cbf, zelto.encode_cbf)
PUBLIC_FUNCTIONS = FUNCTIONS + (zelto.decode_cbf_into,)


# --- numbers and streams, built without the module --------------------------

def wrap32(value):
    return (value - INT32_MIN) % 2 ** 32 + INT32_MIN


def pack(values):
    """The number array of `values`: int32, least significant byte first."""
    return struct.pack("<%di" % len(values), *values)


def unpack(data):
    return list(struct.unpack("<%di" % (len(data) // 4), data))


def reference_records(values, previous=0):
    """Each value's record, in the shortest form, as the encoder writes it."""
    records = []
    for value in values:
        diff = wrap32(value - previous)
        if -127 <= diff <= 127:
            records.append(struct.pack("<b", diff))
        elif -32767 <= diff <= 32767:
            records.append(struct.pack("<Bh", 0x80, diff))
        else:
            records.append(struct.pack("<BHi", 0x80, 0x8000, diff))
        previous = value
    return records


def records_length(count, stream):
    """The bytes the first `count` records of `stream` take, read by hand."""
    stream = bytearray(stream)
    end = 0
    for _ in range(count):
        if stream[end] != 0x80:
            end += 1
        elif stream[end + 1:end + 3] != b"\x00\x80":
            end += 3
        else:
            end += 7
    return end


def decode_into_bytearray(count, stream):
    """decode_cbf_into's values, returned as decode_cbf returns them."""
    out = bytearray(4 * count)
    zelto.decode_cbf_into(count, stream, out)
    return bytes(out)


def array_of(code, data):
    """An array.array of type `code` holding the bytes `data`."""
    items = array.array(code)
    if PY2:
        items.fromstring(data)
    else:
        items.frombytes(data)
    return items


def array_bytes(items):
    return items.tostring() if PY2 else items.tobytes()


def buffer_bytes(items):
    """The bytes of any buffer, array.array of Python 2.7 included."""
    if isinstance(items, array.array):
        return array_bytes(items)
    return bytes(bytearray(memoryview(items)))


def picklers():
    """(name, dumps, loads) for each pickle implementation here."""
    kinds = [("pickle", pickle.dumps, pickle.loads)]
    if PY2:
        import cPickle
        kinds.append(("cPickle", cPickle.dumps, cPickle.loads))
    else:
        kinds.append(("pure-Python pickle", pickle._dumps, pickle._loads))
    return kinds


def mixed_values(count, seed):
    """Values whose differences take every record form and wrap around."""
    rng = random.Random(seed)
    values = []
    value = 0
    for _ in range(count):
        pick = rng.random()
        if pick < 0.5:
            value += rng.randint(-127, 127)
        elif pick < 0.8:
            value += rng.randint(-32767, 32767)
        else:
            value = rng.randint(INT32_MIN, INT32_MAX)
        value = wrap32(value)
        values.append(value)
    return values


def detector_block(count, seed):
    """Pixel counts like a detector's: a low background, a few hot pixels,
    runs of -1 (masked) and -2 (gaps between modules)."""
    rng = random.Random(seed)
    values = []
    while len(values) < count:
        pick = rng.random()
        if pick < 0.002:
            values.extend([-2] * rng.randint(1, 40))
        elif pick < 0.003:
            values.append(-1)
        elif pick < 0.004:
            values.append(rng.randint(1000, 1 << 20))
        else:
            values.append(rng.randint(0, 40))
    return values[:count]


def read_format_cases():
    """The shared table: (kind, name, values, stream) per row."""
    cases = []
    with open(FORMAT_CASES) as table:
        for line in table:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            head, values, stream = [part.strip() for part in line.split("|")]
            kind, name = head.split()
            if kind not in ("both", "decode"):
                raise ValueError("unknown kind in %s: %r" % (FORMAT_CASES, line))
            cases.append((kind, name, [int(v) for v in values.split()],
                          bytes(bytearray(int(b, 16) for b in stream.split()))))
    return cases


def find_program(name):
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def fresh_interpreter_output(source, timeout=300):
    """The lines `source` prints in a new interpreter that imports this
    zelto; a crash, an exit status other than 0 or a run of more than
    `timeout` seconds raises."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(zelto.__file__))] +
        [p for p in [env.get("PYTHONPATH")] if p])
    # Folders the runner appended for a borrowed pytest (and the numpy
    # beside it) are appended in the child too, so that it imports what
    # the test that starts it saw.
    borrowed = [p for p in os.environ.get("ZELTO_PYTEST_PATH", "").split(os.pathsep)
                if p and p in sys.path]
    source = "import sys; sys.path.extend(%r)\n%s" % (borrowed, source)
    child = subprocess.Popen([sys.executable, "-c", source], env=env, stdout=subprocess.PIPE)
    killed = []

    def kill():
        killed.append(timeout)
        child.kill()

    timer = threading.Timer(timeout, kill)  # check_output has no timeout on 2.7
    timer.start()
    try:
        output = child.communicate()[0]
    finally:
        timer.cancel()
    if killed:
        raise AssertionError("the child still ran after %d s" % timeout)
    if child.returncode != 0:
        raise AssertionError("the child exited with status %d" % child.returncode)
    return output.decode().splitlines()


def resident_bytes():
    try:
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * mmap.PAGESIZE
    except (IOError, OSError):
        import resource
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


@contextlib.contextmanager
def no_subtest():
    yield


class TestCase(unittest.TestCase):
    def case(self, **params):
        """A subtest where unittest has them (not on 2.7)."""
        if hasattr(self, "subTest"):
            return self.subTest(**params)
        return no_subtest()

    def assertRaisesMessage(self, exception, text, function, *args):
        try:
            function(*args)
        except exception as e:
            self.assertIn(text, str(e))
        else:
            self.fail("%s%r raised nothing" % (function.__name__, args))
