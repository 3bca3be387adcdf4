"""ByteOffset: the byte-offset stream as a numcodecs codec, for zarr and the like.

    import zarr, zelto_cbf
    z = zarr.open("run.zarr", mode="w", shape=(100, 2527, 2463), chunks=(1, 2527, 2463),
                  dtype="<i4", compressor=zelto_cbf.ByteOffset(entropy="zstd",
                                                               values=2527 * 2463))

A chunk encodes to the bare stream of its values, the bytes a CBF binary
section holds, optionally followed by a second stage (zstd or lz4) inside the
codec. Python 3 only: it needs numpy and numcodecs.
"""
from __future__ import absolute_import, division, print_function

import operator
import threading

import numcodecs
import numpy
import zelto
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray

from ..sections import LONGEST_RECORD, MAX_ELEMENTS

CODEC_ID = "zelto_byte_offset"
ENTROPY_STAGES = (None, "zstd", "lz4")
DTYPES = ("<i1", "<u1", "<i2", "<u2", "<i4", "<u4")
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
# The largest second-stage output kept for the next chunk, a thread.
MAX_SCRATCH = 1 << 28
# The most values a chunk may hold when its codec's configuration does not
# state ``values``, as stores and reference sets written before the field
# came do not: more than a whole frame of any detector, and it bounds what
# a stage there may expand to at 7 bytes a value.
UNSTATED_MAX_VALUES = 1 << 25
# Values decoded at a time where they pass through scratch space on their
# way: narrow types, range checks and counts.
PIECE = 1 << 18


class ByteOffsetError(ValueError):
    """A chunk that is no whole byte-offset stream of the values asked for."""


class ByteOffset(Codec):
    """Byte-offset compression of 8-, 16- and 32-bit integers, signed or unsigned.

    ``dtype``: the element type of the values. ``entropy``: None, "zstd" or
    "lz4", a second stage over the stream; ``level`` is zstd's level, or
    lz4's acceleration. ``values``: the number of values every chunk holds
    (zarr v2 pads edge chunks to the whole chunk shape), kept in the
    configuration. Every value is stored as its difference from the one
    before, in 1, 3 or 7 bytes; the stream carries no count, so decode()
    without ``out`` takes ``values``, or without it finds the count from
    where the records end, up to UNSTATED_MAX_VALUES.
    """

    codec_id = CODEC_ID

    def __init__(self, dtype="<i4", entropy=None, level=1, values=None):
        self.dtype = _element_dtype(dtype)
        if entropy not in ENTROPY_STAGES:
            raise ValueError("ByteOffset entropy is %r, not one of %s"
                             % (entropy, ", ".join(repr(e) for e in ENTROPY_STAGES)))
        self.entropy = entropy
        self.level = int(level)
        self._second_stage = _second_stage(entropy, self.level)
        self.values = None if values is None else _value_count(values)
        # The count of the last chunk decoded without ``out``: a store's chunks
        # all hold the same count, and a stream of whole records holds exactly
        # one count, so a guess that consumes the stream exactly is right.
        self._last_count = None

    def get_config(self):
        config = {"id": self.codec_id, "dtype": self.dtype.str, "entropy": self.entropy,
                  "level": self.level}
        # Left out when unset, so that a codec made as before configures as before.
        if self.values is not None:
            config["values"] = self.values
        return config

    def __repr__(self):
        return "ByteOffset(dtype=%r, entropy=%r, level=%d%s)" % (
            self.dtype.str, self.entropy, self.level,
            "" if self.values is None else ", values=%d" % self.values)

    def encode(self, buf):
        numbers = _int32_values(buf, self.dtype)
        if numbers.size > MAX_ELEMENTS:
            raise ValueError("a chunk of %d values is more than a stream holds (%d)"
                             % (numbers.size, MAX_ELEMENTS))
        if self.values is not None and numbers.size != self.values:
            raise ValueError("a chunk of %d values, where this codec's chunks hold %d"
                             % (numbers.size, self.values))
        return self.encode_stream(zelto.encode_cbf(numbers.size, numbers))

    def encode_stream(self, stream):
        """The chunk that holds the byte-offset stream ``stream`` as it stands."""
        # numcodecs' zstd cannot read back the frame it makes of nothing.
        if self._second_stage is None or not len(stream):
            return stream
        return self._second_stage.encode(stream)

    def decode_stream(self, buf, count=None):
        """The byte-offset stream a chunk holds, as a uint8 array.

        A chunk whose second stage states more bytes than ``count`` values
        can take (``values`` when None; without it, UNSTATED_MAX_VALUES), or
        states no size, is refused before it is expanded.
        """
        chunk = ensure_contiguous_ndarray(buf).view("u1")
        if self._second_stage is None or not chunk.size:
            return chunk
        self._stated_size_within(chunk, count)
        return ensure_contiguous_ndarray(self._run_stage(chunk)).view("u1")

    def _stated_size_within(self, chunk, count):
        """The stream size the stage of ``chunk`` states, within what ``count`` values take.

        The stage writes no more than the size its header states (numcodecs
        sizes its output so), so this check bounds the expansion.
        """
        count = self.values if count is None else count
        most = UNSTATED_MAX_VALUES if count is None else count
        stated = _stated_size(self.entropy, chunk)
        if stated is None:
            raise ByteOffsetError("the chunk's %s stage states no size, which %d values "
                                  "must bound%s" % (self.entropy, most, _unstated(count)))
        if stated > LONGEST_RECORD * most:
            raise ByteOffsetError("the chunk's %s stage holds %d bytes, more than %d values "
                                  "can take%s" % (self.entropy, stated, most, _unstated(count)))
        return stated

    def _run_stage(self, chunk, out=None):
        """The second stage's decode of ``chunk``, its faults as ByteOffsetError."""
        try:
            return self._second_stage.decode(chunk, out=out)
        except (RuntimeError, ValueError) as e:
            raise ByteOffsetError("the chunk is no %s frame: %s" % (self.entropy, e))

    def decode(self, buf, out=None):
        if out is not None:
            _refuse_big_endian(out, "output")
            values = ensure_contiguous_ndarray(out).view(self.dtype)
            self._decode_into(values, self._stream_in_scratch(buf, values.size))
            return out
        stream = self._stream_in_scratch(buf, None)
        if self.values is not None:
            values = numpy.empty(self.values, self.dtype)
            self._decode_into(values, stream)
            return values
        guess = self._last_count
        if guess is not None and guess <= stream.size:
            values = numpy.empty(guess, self.dtype)
            try:
                self._decode_into(values, stream)
                return values
            except ByteOffsetError:
                # Gone before the right count's array is made.
                del values
        count = record_count(stream)
        self._last_count = count
        values = numpy.empty(count, self.dtype)
        self._decode_into(values, stream)
        return values

    def _stream_in_scratch(self, buf, count):
        """The chunk's stream, in this thread's scratch space when it has a stage.

        Fresh memory costs a page fault every 4 KiB, as much as the stage
        itself, so the stage's output goes where the last chunk's went. A
        chunk whose stage states more bytes than ``count`` values can take
        (as decode_stream bounds them), or no size, is refused before
        anything is allocated.
        """
        chunk = ensure_contiguous_ndarray(buf).view("u1")
        if self._second_stage is None or not chunk.size:
            return chunk
        stated = self._stated_size_within(chunk, count)
        if stated > MAX_SCRATCH:
            return ensure_contiguous_ndarray(self._run_stage(chunk)).view("u1")
        scratch = _scratch(stated, "u1")
        self._run_stage(chunk, out=scratch)
        return scratch

    def _decode_into(self, values, stream):
        """Decodes exactly values.size values, the whole of ``stream``, into ``values``."""
        _decode_exactly(values.size, stream, self.dtype, values)


def record_count(stream):
    """How many whole records the stream ``stream`` (a uint8 array) holds.

    ByteOffsetError if its last record is cut, or past UNSTATED_MAX_VALUES
    records, the most a chunk of unstated count may hold. The
    decoder itself walks the records: each round decodes as many as the
    bytes left must hold at least (a seventh of them), up to a piece, into
    scratch space, so the rounds together decode every record once.
    """
    size = stream.size
    scratch = _scratch(min(-(-size // LONGEST_RECORD), PIECE), "<i4")
    count = position = 0
    while position < size:
        least = min(-(-(size - position) // LONGEST_RECORD), scratch.size)
        try:
            position += zelto.decode_cbf_into(least, stream[position:], scratch[:least])
        except zelto.Error:
            raise ByteOffsetError("the stream's last record is cut: %d bytes after "
                                  "the %d whole records before it"
                                  % (size - position, count))
        count += least
        if count > UNSTATED_MAX_VALUES:
            raise ByteOffsetError("the stream holds more than %d values%s"
                                  % (UNSTATED_MAX_VALUES, _unstated(None)))
    return count


def _decode_exactly(count, stream, dtype, out=None):
    """Decodes exactly ``count`` values of ``dtype``, the whole of ``stream``, into ``out``.

    32-bit values go straight into ``out``. Narrow ones, and every check
    without ``out``, pass a piece at a time through this thread's scratch
    space, to be checked against ``dtype``'s range: the scratch stays small
    and is kept for the next stream, and no int32 copy of the chunk is
    made. A piece's records start from 0, so the value before it is added
    back, modulo 2^32 as the differences wrap.
    """
    try:
        if out is not None and dtype.itemsize == 4:
            consumed = zelto.decode_cbf_into(count, stream, out.view("<i4"))
        else:
            consumed = before = 0
            piece = _scratch(min(count, PIECE), "<i4")
            for start in range(0, count, PIECE):
                values = piece[:min(PIECE, count - start)]
                consumed += zelto.decode_cbf_into(values.size, stream[consumed:], values)
                if before:
                    values += before
                before = values[-1]
                # 32-bit unsigned values keep their bits in the stream's int32.
                if dtype.itemsize < 4:
                    _check_range(values, dtype, "the stream")
                if out is not None:
                    out[start:start + values.size] = values
    except zelto.Error:
        raise ByteOffsetError("the stream of %d bytes holds fewer than the %d values "
                              "asked for" % (stream.size, count))
    if consumed != stream.size:
        raise ByteOffsetError("the stream holds %d values in %d bytes, and %d bytes more"
                              % (count, consumed, stream.size - consumed))


def _unstated(count):
    """What a fault's text adds when the count it names is UNSTATED_MAX_VALUES."""
    if count is not None:
        return ""
    return (", the most a chunk holds when its codec's configuration states no 'values' "
            "(give the codec values=<values a chunk>)")


class _ThreadScratch(threading.local):
    def __init__(self):
        self.spaces = {}


_THREAD_SCRATCH = _ThreadScratch()


def _scratch(size, dtype):
    """``size`` items of ``dtype`` of this thread's scratch space, grown when too small.

    One space a dtype: the second stage's bytes and the check's values.
    """
    space = _THREAD_SCRATCH.spaces.get(dtype)
    if space is None or space.size < size:
        space = _THREAD_SCRATCH.spaces[dtype] = numpy.empty(size, dtype)
    return space[:size]


def _stated_size(entropy, chunk):
    """The stream size a zstd or lz4 chunk's header states, or None."""
    if entropy == "lz4" and chunk.size >= 4:
        return int.from_bytes(chunk[:4].tobytes(), "little")
    if entropy != "zstd" or chunk.size < 6 or chunk[:4].tobytes() != ZSTD_MAGIC:
        return None
    descriptor = int(chunk[4])
    single_segment = descriptor >> 5 & 1
    start = 5 + (0 if single_segment else 1) + (0, 1, 2, 4)[descriptor & 3]
    width = (single_segment, 2, 4, 8)[descriptor >> 6]
    if not width or chunk.size < start + width:
        return None
    size = int.from_bytes(chunk[start:start + width].tobytes(), "little")
    return size + 256 if width == 2 else size


def _value_count(values):
    try:
        count = operator.index(values)
    except TypeError:
        count = None
    if count is None or not 0 <= count <= MAX_ELEMENTS:
        raise ValueError("ByteOffset values is %r, not a count of values from 0 to %d"
                         % (values, MAX_ELEMENTS))
    return count


def _element_dtype(dtype):
    try:
        found = numpy.dtype(dtype)
    except TypeError:
        found = None
    if (found is None or found.kind not in "iu" or found.itemsize not in (1, 2, 4)
            or found.newbyteorder("<") != found):
        raise ValueError("ByteOffset dtype is %r, not a signed or unsigned 8-, 16- or "
                         "32-bit little-endian integer type (%s)" % (dtype, ", ".join(DTYPES)))
    return found.newbyteorder("<")


def _second_stage(entropy, level):
    if entropy == "zstd":
        return numcodecs.Zstd(level=level)
    if entropy == "lz4":
        return numcodecs.LZ4(acceleration=level)
    return None


def _int32_values(buf, dtype):
    """The values of ``buf`` as contiguous little-endian int32, ready to encode.

    An integer array is taken as values, checked against ``dtype``'s range;
    bytes and other untyped buffers are read as values of ``dtype``.
    """
    if isinstance(buf, numpy.ndarray) and buf.dtype.kind not in "iuSV":
        raise TypeError("ByteOffset encodes integers, not %s values" % buf.dtype)
    _refuse_big_endian(buf, "chunk")
    if isinstance(buf, numpy.ndarray) and buf.dtype.kind in "iu" and (
            buf.dtype.itemsize > 1 or dtype.itemsize == 1):
        values = buf
        if values.dtype != dtype:
            _check_range(values, dtype, "the chunk")
    else:
        values = ensure_contiguous_ndarray(buf).view(dtype)
    little = numpy.dtype("<%s%d" % (dtype.kind, dtype.itemsize))
    # In memory order, as decode() fills its output: a Fortran-order chunk
    # read in C order would come back transposed.
    values = numpy.ascontiguousarray(values.reshape(-1, order="A"), little)
    # Unsigned 32-bit values keep their bits, as the stream does.
    return values.view("<i4") if dtype.itemsize == 4 else values.astype("<i4")


def _refuse_big_endian(array, what):
    """ValueError for a big-endian integer array.

    Its store reads back the bytes a chunk decodes to as values of its own
    byte order, and a stream decodes to little-endian ones: such a store
    would read every value byte-swapped.
    """
    if isinstance(array, numpy.ndarray) and array.dtype.kind in "iu" \
            and array.dtype.str[0] == ">":
        raise ValueError("ByteOffset takes little-endian arrays, and this %s is %s: "
                         "give the array dtype %r" % (what, array.dtype.str,
                                                      array.dtype.newbyteorder("<").str))


def _check_range(values, dtype, what):
    if values.size == 0:
        return
    info = numpy.iinfo(dtype)
    low, high = int(values.min()), int(values.max())
    if low < info.min or high > info.max:
        raise ByteOffsetError("%s holds values %d..%d, beyond %s (%d..%d)"
                              % (what, low, high, dtype.str, info.min, info.max))
