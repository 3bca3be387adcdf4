"""A reference set read in place as a zarr array, every chunk checked: open_references().

    frames = zelto_cbf.open_references("run.json")      # or the set itself, or its URL
    frames[12]                                          # numpy (rows, columns)
    lazy = dask.array.from_zarr(frames)                 # one frame a chunk

ReferenceStore is a read-only zarr store over the set. It reads a chunk
with one ranged read (ranged_reads: the length checked, and over http(s)
a timeout and retries) and, with ``verify``, checks it against the
Content-MD5 the set keeps for it. Any fault is a CBFError naming the frame
and its URL: zarr turns a chunk's KeyError into its fill value, so a store
that gave one for a missing file or a failed read would give frames of
zeros, or of whatever memory held, with no error. Chunks are read one at a
time, each as its own read, so memory holds one chunk's bytes at a time;
dask reads them in parallel.
"""
from __future__ import absolute_import, division, print_function

import base64
import re
import warnings

import zarr

from ..content_md5 import check_md5, md5_base64
from ..errors import CBFError
from .ranged_reads import RangeReader, retry_count, timeouts
from .reference_format import checked_refs, is_reference, decoded_set
from .store_frames import side_array
from .zarr_store import ARRAY, CONTENT_MD5

FRAME_CHUNK = re.compile(r"%s/(\d+)\.0\.0$" % ARRAY)


def open_references(refs_or_path, verify=True, timeout=None, retries=None):
    """The zarr array ``data`` (frames, rows, columns) of a reference set, read-only.

    ``refs_or_path`` is the set (the dict references() gives), or the path or
    URL of its JSON file. ``verify`` checks each frame's stream against the
    Content-MD5 the set keeps for it, where it keeps one (sets made before
    they kept them, and files that state none, are read unchecked: a
    warning says so for a set that keeps none). ``timeout`` (seconds, or a
    (connect, read) pair; by default 30 to connect and 60 between bytes) and
    ``retries`` (by default 2) hold for every http(s) read. A missing file,
    a failed or cut read, a timeout or a wrong MD5 is a CBFError naming the
    frame and its URL, raised from zarr's read.
    """
    timeout, retries = timeouts(timeout), retry_count(retries)
    refs, name = _loaded(refs_or_path, timeout, retries)
    store = ReferenceStore(refs, name, timeout=timeout, retries=retries)
    try:
        root = zarr.open_group(store, mode="r")
        data = root[ARRAY]
        if not isinstance(data, zarr.Array) or data.ndim != 3:
            raise CBFError("%s: %s is no array of (frames, rows, columns)" % (name, ARRAY))
        keeps_checksums = CONTENT_MD5 in root
        if verify and keeps_checksums:
            store.checksums = side_array(root, CONTENT_MD5, len(data), name)[...]
    except CBFError:
        raise
    # A codec configuration with keys or values ByteOffset does not take is
    # a TypeError.
    except (KeyError, ValueError, TypeError, zarr.errors.GroupNotFoundError) as e:
        raise CBFError("%s: not a reference set of CBF frames (%s)" % (name, e))
    if verify and not keeps_checksums:
        # Past open_references and the name zelto_cbf gives it: the caller's line.
        warnings.warn("%s keeps no %s: its frames are read unchecked (a set that "
                      "references() makes now keeps them)" % (name, CONTENT_MD5),
                      stacklevel=3)
    return data


def _loaded(refs_or_path, timeout, retries):
    """(the set's refs, a name for it in errors), checked to be a set of version 1."""
    if isinstance(refs_or_path, dict):
        name = "the reference set"
        return checked_refs(refs_or_path, name), name
    name = str(refs_or_path)
    try:
        reader = RangeReader(name, timeout, retries)
        text = reader.read(0, reader.size)
    except CBFError as e:
        raise CBFError("%s: %s" % (name, e))
    return checked_refs(decoded_set(text, name), name), name


class ReferenceStore(zarr.storage.BaseStore):
    """The keys of a reference set as a read-only zarr store whose faults are CBFErrors.

    ``refs`` maps keys to data held in the set (text, or "base64:" and its
    bytes) or to [url] or [url, offset, length]. ``checksums``, when set,
    holds each frame's stated Content-MD5 (or "" for none).
    """

    _writeable = False
    _erasable = False

    def __init__(self, refs, name, timeout=None, retries=None):
        self.refs = refs
        self.name = name
        self.timeout = timeout
        self.retries = retries
        self.checksums = None

    def __getitem__(self, key):
        frame = FRAME_CHUNK.match(key)
        where = "frame %s" % frame.group(1) if frame else key
        try:
            ref = self.refs[key]
        except KeyError:
            if frame:
                raise CBFError("%s: %s has no reference" % (self.name, where))
            raise
        if isinstance(ref, str):
            ref = ref.encode("utf-8")
        if isinstance(ref, bytes):
            return base64.b64decode(ref[len(b"base64:"):]) if ref.startswith(b"base64:") \
                else ref
        if not is_reference(ref):
            raise CBFError("%s: %s is referred to as %r, not as [url] or [url, offset, "
                           "length]" % (self.name, where, ref))
        url = ref[0]
        try:
            reader = RangeReader(url, self.timeout, self.retries)
            start, length = (ref[1], ref[2]) if len(ref) == 3 else (0, reader.size)
            chunk = reader.read(start, start + length)
            stated = self._stated_md5(int(frame.group(1))) if frame else ""
            if stated:
                check_md5(stated, md5_base64(chunk))
        except CBFError as e:
            raise CBFError("%s: %s (%s): %s" % (self.name, where, url, e))
        return chunk

    def _stated_md5(self, index):
        """The Content-MD5 kept for frame ``index``, or "" where none is."""
        if self.checksums is None or index >= len(self.checksums):
            return ""
        return self.checksums[index]

    def __contains__(self, key):
        return key in self.refs

    def __iter__(self):
        return iter(self.refs)

    def __len__(self):
        return len(self.refs)

    def __setitem__(self, key, value):
        raise zarr.errors.ReadOnlyError()

    def __delitem__(self, key):
        raise zarr.errors.ReadOnlyError()
