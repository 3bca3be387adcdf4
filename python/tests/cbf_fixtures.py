"""Small crafted frames and files the CBF tests share."""
from __future__ import absolute_import, division, print_function

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

import zelto

import zelto_cbf

try:
    import numpy
except ImportError:
    numpy = None

# Every record form and both int32 extremes, next to each other so that the
# differences wrap.
VALUES = [0, 1, -1, 127, -127, 128, -128, 32767, -32767, 32768, -32768,
          2 ** 31 - 1, -2 ** 31, 2 ** 31 - 1, 0, -2 ** 31, -2, 5]
WIDTH, HEIGHT = 6, 3
HEADER = [("Exposure_time", "0.1 s"), ("Detector:", "test, S/N 0"), ("Flag", "")]
READERS = [False] + ([True] if numpy is not None else [])
BOUNDARY = b"--CIF-BINARY-FORMAT-SECTION--"
# The text part of a beamline file written from a header template, CRLF and
# all: CIF comments and items after the header field, '# ...' lines among them.
TEMPLATE_HEADER_FIELD = b"\r\n".join([
    b";", b"# Detector: PILATUS 2M, S/N 00-0000", b"# 2015-10-22T09:12:44.371",
    b"# Pixel_size 172e-6 m x 172e-6 m", b"# Exposure_time 0.0990000 s", b"# Tau = 0 s",
    b"# CBF_template_file: /path/to/template.cif", b";"])
TEMPLATE_TEXT = b"\r\n".join([
    b"###CBF: VERSION 1.5, written from a header template", b"", b"data_template_0001", b"",
    b'_array_data.header_convention "PILATUS_1.2"', b"_array_data.header_contents",
    TEMPLATE_HEADER_FIELD, b"",
    b"# This and all subsequent lines will appear in the header",
    b"# Template modified 09:00 22/OCT/2015",
    b"# the following items will be fixed by the beamline",
    b"# FIXME need to verify the distance", b"",
    b"_diffrn.id BEAMLINE", b"_diffrn_radiation_wavelength.wavelength 1.0", b"",
    b"# category DIFFRN_DETECTOR", b"loop_", b"_diffrn_detector.diffrn_id",
    b"_diffrn_detector.id", b"_diffrn_detector.type", b"BEAMLINE PILATUS_2M 'PILATUS 2M'", b"",
    b"_array_data.data", b";", b""])


def little_endian(values):
    return struct.pack("<%di" % len(values), *values)


def good_file(**options):
    return zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT, HEADER,
                                  "frame_1", **options)


def with_text(text, values=VALUES, width=WIDTH, height=HEIGHT):
    """The bytes of a file whose text part is ``text``, of a frame written here."""
    written = zelto_cbf.to_cbf_bytes(little_endian(values), width, height)
    return text + written[written.index(BOUNDARY):]


def text_of(data):
    """The text part of the file ``data``: all before its binary section."""
    return data[:data.index(BOUNDARY)]


def flat_values(frame):
    return [int(v) for v in (frame.ravel() if hasattr(frame, "ravel") else frame)]


class TemporaryFolder(object):
    def __enter__(self):
        self.path = tempfile.mkdtemp()
        return self.path

    def __exit__(self, *exc_info):
        shutil.rmtree(self.path)


def write_file(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def snapshot(folder):
    """Every name under ``folder``: a file's bytes, a link's target, or what else it is."""
    found = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                found[path] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[path] = "folder"
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[path] = f.read()
            else:
                found[path] = "other"
    return found


def run_cli(*arguments, **variables):
    """(exit status, stdout, stderr) of python -m zelto_cbf, stderr not a terminal.

    ``variables`` are set in the command's environment, but for
    address_space: the bytes of memory the command may map, at most,
    file_size: the bytes a file it writes may hold, at most (a write past
    them fails as on a full disk), cpus: the CPUs it may run on, and
    timeout: the seconds after which a command that has not ended is
    killed and the test fails (Python 3).

    The command sees the packages this test process imported, from where it
    found them (the test runner may have added a folder for pytest, which
    holds numpy and dask).
    """
    return run_python("-m", "zelto_cbf", *arguments, **variables)


def run_python(*arguments, **variables):
    """(exit status, stdout, stderr) of this Python run with ``arguments``, as run_cli runs it."""
    timeout = variables.pop("timeout", None)
    process = start_python(*arguments, **variables)
    killed = []
    if timeout is not None:
        # A timer, as Python 2.7's communicate takes no timeout.
        timer = threading.Timer(timeout, lambda: killed.append(process.kill()))
        timer.start()
    try:
        out, err = process.communicate()
    finally:
        if timeout is not None:
            timer.cancel()
    if killed:
        raise AssertionError("%s had not ended after %g s; its output: %s %s"
                             % (" ".join(arguments), timeout, out, err))
    return process.returncode, out.decode("utf-8"), err.decode("utf-8")


def start_python(*arguments, **variables):
    """The running process of this Python with ``arguments``, stdout and stderr piped, as
    run_cli runs it (``variables`` the same but for timeout)."""
    found = [zelto, zelto_cbf] + [sys.modules[name] for name in ("numpy", "h5py", "dask")
                                  if sys.modules.get(name) is not None]
    folders = [os.path.dirname(os.path.dirname(os.path.abspath(m.__file__)))
               if os.path.basename(m.__file__).startswith("__init__.")
               else os.path.dirname(os.path.abspath(m.__file__)) for m in found]
    limits = dict((name, variables.pop(name)) for name in ("address_space", "file_size", "cpus")
                  if name in variables)
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        [p for p in [environment.get("PYTHONPATH")] if p] + folders)
    environment.update(variables)
    return subprocess.Popen([sys.executable] + list(arguments),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment,
                            preexec_fn=(lambda: set_limits(**limits)) if limits else None)


def set_limits(address_space=None, file_size=None, cpus=None):
    import resource
    if address_space is not None:
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    if file_size is not None:
        import signal
        # A write past the limit then fails with EFBIG instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    if cpus is not None:
        os.sched_setaffinity(0, cpus)
