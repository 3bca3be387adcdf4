"""ByteOffset: the byte-offset stream as a numcodecs codec, for zarr and the like.

    import zarr, zelto_cbf
    z = zarr.open("run.zarr", mode="w", shape=(100, 2527, 2463), chunks=(1, 2527, 2463),
                  dtype="<i4", compressor=zelto_cbf.ByteOffset(entropy="zstd"))

A chunk encodes to the bare stream of its values, the bytes a CBF binary
section holds, optionally followed by a second stage (zstd or lz4) inside the
codec. Python 3 only: it needs numpy and numcodecs.
"""
from __future__ import absolute_import, division, print_function

import threading

import numcodecs
import numpy
import zelto
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray

from .sections import LONGEST_RECORD, MAX_ELEMENTS

CODEC_ID = "zelto_byte_offset"
ENTROPY_STAGES = (None, "zstd", "lz4")
DTYPES = ("<i1", "<u1", "<i2", "<u2", "<i4", "<u4")
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
# The largest second-stage output kept for the next chunk, a thread.
MAX_SCRATCH = 1 << 28


class ByteOffsetError(ValueError):
    """A chunk that is no whole byte-offset stream of the values asked for."""


class ByteOffset(Codec):
    """Byte-offset compression of 8-, 16- and 32-bit integers, signed or unsigned.

    ``dtype``: the element type of the values. ``entropy``: None, "zstd" or
    "lz4", a second stage over the stream; ``level`` is zstd's level, or
    lz4's acceleration. Every value is stored as its difference from the one
    before, in 1, 3 or 7 bytes; the stream carries no count, so decode()
    without ``out`` finds it from where the records end.
    """

    codec_id = CODEC_ID

    def __init__(self, dtype="<i4", entropy=None, level=1):
        self.dtype = _element_dtype(dtype)
        if entropy not in ENTROPY_STAGES:
            raise ValueError("ByteOffset entropy is %r, not one of %s"
                             % (entropy, ", ".join(repr(e) for e in ENTROPY_STAGES)))
        self.entropy = entropy
        self.level = int(level)
        self._second_stage = _second_stage(entropy, self.level)
        # The count of the last chunk decoded without ``out``: a store's chunks
        # all hold the same count, and a stream of whole records holds exactly
        # one count, so a guess that consumes the stream exactly is right.
        self._last_count = None

    def get_config(self):
        return {"id": self.codec_id, "dtype": self.dtype.str, "entropy": self.entropy,
                "level": self.level}

    def __repr__(self):
        return "ByteOffset(dtype=%r, entropy=%r, level=%d)" % (
            self.dtype.str, self.entropy, self.level)

    def encode(self, buf):
        numbers = _int32_values(buf, self.dtype)
        if numbers.size > MAX_ELEMENTS:
            raise ValueError("a chunk of %d values is more than a stream holds (%d)"
                             % (numbers.size, MAX_ELEMENTS))
        return self.encode_stream(zelto.encode_cbf(numbers.size, numbers))

    def encode_stream(self, stream):
        """The chunk that holds the byte-offset stream ``stream`` as it stands."""
        # numcodecs' zstd cannot read back the frame it makes of nothing.
        if self._second_stage is None or not len(stream):
            return stream
        return self._second_stage.encode(stream)

    def decode_stream(self, buf, count=None):
        """The byte-offset stream a chunk holds, as a uint8 array.

        With ``count``, the number of values the chunk must hold, a chunk
        whose second stage states more bytes than they can take, or states
        no size, is refused before it is expanded.
        """
        chunk = ensure_contiguous_ndarray(buf).view("u1")
        if self._second_stage is None or not chunk.size:
            return chunk
        self._stated_size_within(chunk, count)
        return ensure_contiguous_ndarray(self._run_stage(chunk)).view("u1")

    def _stated_size_within(self, chunk, count):
        """The stream size the stage of ``chunk`` states (or None), checked against ``count``."""
        stated = _stated_size(self.entropy, chunk)
        if count is None:
            return stated
        if stated is None:
            raise ByteOffsetError("the chunk's %s stage states no size, which %d values "
                                  "must bound" % (self.entropy, count))
        if stated > LONGEST_RECORD * count:
            raise ByteOffsetError("the chunk's %s stage holds %d bytes, more than %d "
                                  "values can take" % (self.entropy, stated, count))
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
        guess = self._last_count
        stream = self._stream_in_scratch(buf, None)
        if guess is not None and guess <= stream.size:
            values = numpy.empty(guess, self.dtype)
            try:
                self._decode_into(values, stream)
                return values
            except ByteOffsetError:
                pass
        count = record_count(stream)
        self._last_count = count
        values = numpy.empty(count, self.dtype)
        self._decode_into(values, stream)
        return values

    def _stream_in_scratch(self, buf, count):
        """The chunk's stream, in this thread's scratch space when it has a stage.

        Fresh memory costs a page fault every 4 KiB, as much as the stage
        itself, so the stage's output goes where the last chunk's went. When
        ``count`` is known, a chunk whose stage states more bytes than
        ``count`` values can take, or no size, is refused before anything
        is allocated.
        """
        chunk = ensure_contiguous_ndarray(buf).view("u1")
        if self._second_stage is None or not chunk.size:
            return chunk
        stated = self._stated_size_within(chunk, count)
        if stated is None or stated > MAX_SCRATCH:
            return self.decode_stream(chunk)
        scratch = _scratch(stated, "u1")
        self._run_stage(chunk, out=scratch)
        return scratch

    def _decode_into(self, values, stream):
        """Decodes exactly values.size values, the whole of ``stream``, into ``values``."""
        if self.dtype.itemsize == 4:
            _decode_exactly(values.size, stream, values.view("<i4"))
            return
        decoded = numpy.empty(values.size, "<i4")
        _decode_exactly(values.size, stream, decoded)
        _check_range(decoded, self.dtype, "the stream")
        values[...] = decoded


def record_count(stream):
    """How many whole records the stream ``stream`` (a uint8 array) holds.

    ByteOffsetError if its last record is cut. The decoder itself walks the
    records: each round decodes as many as the bytes left must hold at
    least (a seventh of them), into scratch space, so the rounds together
    decode every record once and their number grows with the log of the
    stream's length.
    """
    size = stream.size
    scratch = numpy.empty(-(-size // LONGEST_RECORD), "<i4")
    count = position = 0
    while position < size:
        least = -(-(size - position) // LONGEST_RECORD)
        try:
            position += zelto.decode_cbf_into(least, stream[position:], scratch[:least])
        except zelto.Error:
            raise ByteOffsetError("the stream's last record is cut: %d bytes after "
                                  "the %d whole records before it"
                                  % (size - position, count))
        count += least
    return count


def record_count_is(count, stream, dtype="<i4"):
    """ByteOffsetError unless the bytes-like ``stream`` is exactly ``count`` records
    whose values fit ``dtype``.

    Decodes into this thread's scratch space, which it keeps for the next
    stream: checking a run of frames allocates once.
    """
    values = _scratch(count, "<i4")
    _decode_exactly(count, ensure_contiguous_ndarray(stream).view("u1"), values)
    dtype = numpy.dtype(dtype)
    # 32-bit unsigned values keep their bits in the stream's int32.
    if dtype.itemsize < 4:
        _check_range(values, dtype, "the stream")


def _decode_exactly(count, stream, out):
    try:
        consumed = zelto.decode_cbf_into(count, stream, out)
    except zelto.Error:
        raise ByteOffsetError("the stream of %d bytes holds fewer than the %d values "
                              "asked for" % (stream.size, count))
    if consumed != stream.size:
        raise ByteOffsetError("the stream holds %d values in %d bytes, and %d bytes more"
                              % (count, consumed, stream.size - consumed))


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
