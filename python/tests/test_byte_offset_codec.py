"""ByteOffset, the numcodecs codec: exact on every element type, strict on every fault."""
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys
import textwrap
import unittest

import zelto
import zelto_cbf

from cbf_fixtures import TemporaryFolder, run_python, write_file
from store_fixtures import STORES, needs_stores, write_run

if STORES:
    import numpy
    import numcodecs
    import zarr
    from zelto_cbf.stores.byte_offset_codec import PIECE, UNSTATED_MAX_VALUES, ByteOffsetError

DTYPES = ["<i1", "<u1", "<i2", "<u2", "<i4", "<u4"]
ENTROPY = [None, "zstd", "lz4"]


def zstd_frame_stating(size):
    """A zstd frame header that states ``size`` bytes (8 bytes wide, single segment),
    and some bytes after it."""
    return b"\x28\xb5\x2f\xfd\xe0" + size.to_bytes(8, "little") + b"\0" * 8


def bomb(entropy, size=1 << 24):
    """``size`` zero bytes through the second stage ``entropy``: a stream of as many
    1-byte records, in a few KB."""
    stage = numcodecs.Zstd(19) if entropy == "zstd" else numcodecs.LZ4()
    return stage.encode(bytes(size))


def extreme_values(dtype, count=257, seed=3):
    """Values across the whole range of ``dtype``, the extremes next to each other."""
    info = numpy.iinfo(dtype)
    values = numpy.random.default_rng(seed).integers(
        int(info.min), int(info.max) + 1, size=count, dtype="i8")
    values[:4] = [info.min, info.max, info.min, 0][:count]
    return values.astype(dtype)


@needs_stores
class RoundTripTest(unittest.TestCase):

    def test_every_type_shape_and_stage_decodes_exactly_with_and_without_out(self):
        # Longer than a piece: narrow values are decoded a piece at a time.
        for dtype in DTYPES:
            for shape in [(0,), (1,), (7, 5), (3, 1, 64), (2, PIECE + 3)]:
                size = int(numpy.prod(shape))
                values = extreme_values(dtype, size).reshape(shape)
                for entropy, stated in [(e, s) for e in ENTROPY for s in (None, size)]:
                    codec = zelto_cbf.ByteOffset(dtype, entropy=entropy, values=stated)
                    label = (dtype, shape, entropy, stated)
                    chunk = codec.encode(values)
                    decoded = codec.decode(chunk)
                    self.assertEqual(decoded.dtype, numpy.dtype(dtype), label)
                    numpy.testing.assert_array_equal(decoded.reshape(shape), values,
                                                     str(label))
                    out = numpy.full(shape, 9, dtype)
                    self.assertIs(codec.decode(chunk, out=out), out)
                    numpy.testing.assert_array_equal(out, values, str(label))
                    # A fresh codec has no count to guess from.
                    again = zelto_cbf.ByteOffset(dtype, entropy=entropy).decode(chunk)
                    numpy.testing.assert_array_equal(again.reshape(shape), values)

    def test_bare_chunk_is_the_stream_a_cbf_section_holds(self):
        values = extreme_values("<i4", 100)
        self.assertEqual(zelto_cbf.ByteOffset().encode(values),
                         zelto.encode_cbf(values.size, values))
        unsigned = values.view("<u4")
        self.assertEqual(zelto_cbf.ByteOffset("<u4").encode(unsigned),
                         zelto.encode_cbf(values.size, values))

    def test_count_is_found_when_records_of_every_form_meet(self):
        # 0x80 bytes inside the payloads of medium and long records.
        values = numpy.array([0, 128, -128, 32768, -32768, 2 ** 31 - 1, -2 ** 31, 0x8080,
                              0x80808080 - 2 ** 32, 5], "<i4")
        for repeat in (1, 2, 1000):
            chunk = zelto_cbf.ByteOffset().encode(numpy.tile(values, repeat))
            self.assertEqual(zelto_cbf.ByteOffset().decode(chunk).size, values.size * repeat)

    def test_config_round_trips_through_the_registry(self):
        for entropy in ENTROPY:
            for values in (None, 0, 12):
                codec = zelto_cbf.ByteOffset("<u2", entropy=entropy, level=3, values=values)
                again = numcodecs.get_codec(codec.get_config())
                self.assertIsInstance(again, zelto_cbf.ByteOffset)
                self.assertEqual(again.get_config(), codec.get_config())
                self.assertEqual(again.values, values)
        self.assertEqual(codec.get_config()["id"], "zelto_byte_offset")
        # As stores and reference sets written before 'values' hold it.
        old = {"id": "zelto_byte_offset", "dtype": "<i4", "entropy": "zstd", "level": 1}
        self.assertEqual(numcodecs.get_codec(dict(old)).get_config(), old)

    def test_values_is_a_count_every_chunk_holds(self):
        for values in (-1, 2 ** 31, 2.5, "12"):
            with self.assertRaisesRegex(ValueError, "ByteOffset values is", msg=values):
                zelto_cbf.ByteOffset(values=values)
        codec = zelto_cbf.ByteOffset(entropy="zstd", values=12)
        with self.assertRaisesRegex(ValueError, "11 values, where this codec's chunks hold 12"):
            codec.encode(numpy.zeros(11, "<i4"))
        for count in (11, 13):
            chunk = codec.encode_stream(zelto_cbf.ByteOffset().encode(numpy.arange(count)))
            with self.assertRaises(ByteOffsetError, msg=count):
                codec.decode(chunk)

    def test_bytes_are_read_as_values_of_the_dtype(self):
        values = extreme_values("<i2", 50)
        codec = zelto_cbf.ByteOffset("<i2")
        self.assertEqual(codec.encode(values.tobytes()), codec.encode(values))


@needs_stores
class FaultTest(unittest.TestCase):

    def setUp(self):
        self.values = (numpy.arange(40, dtype="<i4") * 1000).reshape(4, 10)

    def test_a_stream_that_does_not_hold_the_values_asked_for_raises(self):
        for entropy in ENTROPY:
            codec = zelto_cbf.ByteOffset(entropy=entropy)
            stream = zelto_cbf.ByteOffset().encode(self.values)
            stage = codec.encode_stream
            cases = {"cut in its last record": stage(stream[:-1]),
                     "one record short": stage(stream[:-3]),
                     "a byte left over": stage(stream + b"\0"),
                     "empty": stage(b"")}
            for name, chunk in cases.items():
                with self.assertRaises(ValueError, msg=(entropy, name)):
                    codec.decode(chunk, out=numpy.empty_like(self.values))
            with self.assertRaises(ByteOffsetError):
                codec.decode(cases["cut in its last record"])

    def test_a_damaged_second_stage_raises(self):
        for entropy in ("zstd", "lz4"):
            chunk = bytearray(zelto_cbf.ByteOffset(entropy=entropy).encode(self.values))
            chunk[len(chunk) // 2:] = b"\xff" * (len(chunk) - len(chunk) // 2)
            with self.assertRaises(ValueError, msg=entropy):
                zelto_cbf.ByteOffset(entropy=entropy).decode(bytes(chunk))

    def test_a_stage_that_states_more_than_the_values_can_take_allocates_nothing(self):
        out = numpy.empty(10, "<i4")
        # lz4: a 4-byte size first; zstd: the frame header's content size,
        # 8 bytes wide after the descriptor E0 (single segment).
        # A zstd frame need not state its size (descriptor 00), and one that
        # does not could expand to anything.
        chunks = [("lz4", b"\xff\xff\xff\x7f" + b"\0" * 16, "more than 10 values can take"),
                  ("zstd", zstd_frame_stating(0x0fffffffffffffff),
                   "more than 10 values can take"),
                  ("zstd", b"\x28\xb5\x2f\xfd\x00\x58" + b"\0" * 16, "states no size")]
        for entropy, chunk, fault in chunks:
            codec = zelto_cbf.ByteOffset(entropy=entropy)
            with self.assertRaisesRegex(ValueError, fault):
                codec.decode(chunk, out=out)
            with self.assertRaisesRegex(ValueError, fault):
                codec.decode_stream(chunk, out.size)

    def test_a_stage_never_expands_past_what_the_chunk_holds(self):
        # The records of 2^30, 0, 2^30 ... take 7 bytes each: the longest
        # stream 12 values make.
        longest = zelto_cbf.ByteOffset().encode(numpy.tile(numpy.array([1 << 30, 0], "<i4"), 6))
        self.assertEqual(len(longest), 7 * 12)
        for entropy in ("zstd", "lz4"):
            codec = zelto_cbf.ByteOffset(entropy=entropy, values=12)
            chunk = codec.encode_stream(longest)
            numpy.testing.assert_array_equal(codec.decode(chunk), [1 << 30, 0] * 6)
            cases = [(bomb(entropy), "holds 16777216 bytes, more than 12 values can take"),
                     (codec.encode_stream(longest + b"\0"),
                      "holds 85 bytes, more than 12 values can take")]
            for bad, fault in cases:
                with self.assertRaisesRegex(ByteOffsetError, fault, msg=entropy):
                    codec.decode(bad)
                with self.assertRaisesRegex(ByteOffsetError, fault, msg=entropy):
                    codec.decode_stream(bad)

    def test_a_codec_that_states_no_values_takes_chunks_up_to_the_cap(self):
        # Stores written before 'values' still read, up to UNSTATED_MAX_VALUES.
        for entropy in ENTROPY:
            codec = zelto_cbf.ByteOffset("<u1", entropy=entropy)
            stage = codec.encode_stream
            self.assertEqual(codec.decode(stage(bytes(UNSTATED_MAX_VALUES))).size,
                             UNSTATED_MAX_VALUES)
            with self.assertRaisesRegex(ByteOffsetError, "more than %d values, the most a "
                                        "chunk holds" % UNSTATED_MAX_VALUES, msg=entropy):
                zelto_cbf.ByteOffset("<u1", entropy=entropy).decode(
                    stage(bytes(UNSTATED_MAX_VALUES + 1)))
        too_big = zstd_frame_stating(7 * UNSTATED_MAX_VALUES + 1)
        for decode in (zelto_cbf.ByteOffset(entropy="zstd").decode,
                       zelto_cbf.ByteOffset(entropy="zstd").decode_stream):
            with self.assertRaisesRegex(ByteOffsetError, "holds %d bytes, more than %d values "
                                        "can take, the most a chunk holds"
                                        % (7 * UNSTATED_MAX_VALUES + 1, UNSTATED_MAX_VALUES)):
                decode(too_big)

    def test_values_beyond_the_dtype_raise_both_ways(self):
        with self.assertRaises(ValueError):
            zelto_cbf.ByteOffset("<i2").encode(numpy.array([1, 40000], "<i4"))
        with self.assertRaises(ValueError):
            zelto_cbf.ByteOffset("<u4").encode(numpy.array([-1], "<i8"))
        wide = zelto_cbf.ByteOffset().encode(numpy.array([0, 300, -1], "<i4"))
        for dtype in ("<u1", "<i1", "<u2"):
            with self.assertRaises(ValueError, msg=dtype):
                zelto_cbf.ByteOffset(dtype).decode(wide)

    def test_big_endian_arrays_are_refused_not_read_byte_swapped(self):
        # Their store takes a decoded chunk's bytes as big-endian values.
        codec = zelto_cbf.ByteOffset()
        z = zarr.zeros((1, 4, 10), chunks=(1, 4, 10), dtype=">i4", compressor=codec,
                       store=zarr.MemoryStore())
        with self.assertRaisesRegex(ValueError, "little-endian"):
            z[0] = self.values
        chunk = codec.encode(self.values)
        with self.assertRaisesRegex(ValueError, "little-endian"):
            codec.decode(chunk, out=numpy.empty(40, ">i4"))

    def test_a_type_it_does_not_encode_is_refused(self):
        for dtype in ("<f4", "<i8", ">i4", "S4", "no such type"):
            with self.assertRaises(ValueError, msg=dtype):
                zelto_cbf.ByteOffset(dtype)
        with self.assertRaises(ValueError):
            zelto_cbf.ByteOffset(entropy="gzip")
        with self.assertRaises(TypeError):
            zelto_cbf.ByteOffset().encode(numpy.zeros(4, "<f8"))


@needs_stores
class ZarrTest(unittest.TestCase):

    def test_compressor_and_filter_give_back_every_selection(self):
        values = extreme_values("<i2", 23 * 17).reshape(23, 17)
        for compressor, filters in [(zelto_cbf.ByteOffset("<i2", "zstd"), None),
                                    (numcodecs.Zstd(1), [zelto_cbf.ByteOffset("<i2")]),
                                    (numcodecs.LZ4(), [zelto_cbf.ByteOffset("<i2")])]:
            array = zarr.array(values, chunks=(5, 4), compressor=compressor,
                               filters=filters)
            numpy.testing.assert_array_equal(array[...], values)
            numpy.testing.assert_array_equal(array[3:21, 2:15], values[3:21, 2:15])
            numpy.testing.assert_array_equal(array[22], values[22])

    def test_fortran_order_chunks_come_back_in_place(self):
        values = extreme_values("<i4", 6 * 5 * 4).reshape(6, 5, 4)
        for compressor, filters in [(zelto_cbf.ByteOffset(entropy="zstd"), None),
                                    (numcodecs.Zstd(1), [zelto_cbf.ByteOffset()])]:
            array = zarr.zeros(values.shape, chunks=(3, 5, 4), dtype="<i4", order="F",
                               compressor=compressor, filters=filters)
            array[...] = values
            numpy.testing.assert_array_equal(array[...], values)
            numpy.testing.assert_array_equal(array[1:3, 2], values[1:3, 2])

    def test_store_opens_in_an_interpreter_that_never_imported_zelto_cbf(self):
        # zelto_cbf found as an installed package, through its entry point.
        with TemporaryFolder() as folder:
            store = os.path.join(folder, "frames.zarr")
            values = extreme_values("<u4", 60).reshape(6, 10)
            zarr.open(store, mode="w", shape=values.shape, chunks=(3, 10), dtype="<u4",
                      compressor=zelto_cbf.ByteOffset("<u4", "lz4"))[...] = values
            metadata = os.path.join(folder, "zelto-9.dist-info")
            os.mkdir(metadata)
            with open(os.path.join(metadata, "METADATA"), "w") as f:
                f.write("Metadata-Version: 2.1\nName: zelto\nVersion: 9\n")
            with open(os.path.join(metadata, "entry_points.txt"), "w") as f:
                f.write("[numcodecs.codecs]\n"
                        "zelto_byte_offset = zelto_cbf.stores.byte_offset_codec:ByteOffset\n")
            program = textwrap.dedent("""
                import sys, zarr
                assert "zelto_cbf" not in sys.modules
                print(zarr.open(sys.argv[1], mode="r")[...].tolist())
                assert "zelto_cbf" in sys.modules
                """)
            paths = [folder] + [os.path.dirname(os.path.dirname(m.__file__))
                                for m in (zelto_cbf, numpy, zarr)] + [
                os.path.dirname(zelto.__file__)]
            environment = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
            out = subprocess.check_output([sys.executable, "-c", program, store],
                                          env=environment)
            self.assertEqual(out.decode("ascii").strip(), str(values.tolist()))

    def test_stores_and_sets_written_here_bound_the_chunks_zarr_reads_in_part(self):
        # zarr decodes a chunk without out for part of it, as here, and for
        # a frame read as z[i].
        import fsspec
        from zelto_cbf.stores.zarr_store import cbf_to_zarr
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2)
            store = os.path.join(folder, "run.zarr")
            cbf_to_zarr(paths, store)
            mapper = fsspec.get_mapper("reference://", fo=zelto_cbf.references(paths))
            for array in (zarr.open(store, mode="r")["data"], zarr.open(mapper, mode="r")["data"]):
                self.assertEqual(array.compressor.values, 30 * 40)
                numpy.testing.assert_array_equal(array[1, :2, 3:5], frames[1][:2, 3:5])
            write_file(os.path.join(store, "data"), "0.0.0", bomb("zstd"))
            with self.assertRaisesRegex(ByteOffsetError, "more than 1200 values can take"):
                zarr.open(store, mode="r")["data"][0, :2, :2]

    def test_a_store_naming_an_unknown_dtype_is_a_clear_error(self):
        with TemporaryFolder() as folder:
            store = os.path.join(folder, "bad.zarr")
            zarr.open(store, mode="w", shape=(4,), chunks=(4,), dtype="<i4",
                      compressor=zelto_cbf.ByteOffset())[...] = [1, 2, 3, 4]
            metadata = os.path.join(store, ".zarray")
            with open(metadata) as f:
                text = f.read()
            with open(metadata, "w") as f:
                f.write(text.replace('"dtype": "<i4",\n        "entropy"',
                                     '"dtype": "<f8",\n        "entropy"'))
            with self.assertRaisesRegex(ValueError, "ByteOffset dtype is '<f8'"):
                zarr.open(store, mode="r")[...]


# Decodes one chunk read from a file, by the codec of a configuration, as a
# store holds it, without out, under an address-space limit of what the
# process maps once the chunk is read, and ``room`` more; prints the MD5 of
# the values.
MEASURED_DECODE = textwrap.dedent("""
    import hashlib, json, resource, signal, sys
    import numcodecs, zelto_cbf
    signal.alarm(120)
    config, path, room = sys.argv[1:]
    codec = numcodecs.get_codec(json.loads(config))
    with open(path, "rb") as f:
        chunk = f.read()
    with open("/proc/self/status") as f:
        mapped = [int(line.split()[1]) << 10 for line in f if line.startswith("VmSize:")][0]
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + int(room), hard))
    decoded = codec.decode(chunk)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(hashlib.md5(decoded).hexdigest())
    """)


@needs_stores
@unittest.skipUnless(os.path.exists("/proc/self/status"), "reads the mapped size from /proc")
class MemoryTest(unittest.TestCase):

    def test_decode_without_out_maps_its_values_and_its_stream_only(self):
        # Beside the chunk it is given: the values, the stream a second
        # stage gives, a piece of scratch space (PIECE int32 values) and a
        # MiB for the interpreter. An int32 copy of narrow values, or a
        # second array, is more.
        import hashlib
        import json
        count = 1 << 23
        room_beyond = 4 * PIECE + (1 << 20)
        values = numpy.random.default_rng(5).integers(0, 100, count)
        cases = [("<u2", None, None), ("<u2", "zstd", count), ("<i1", "lz4", None),
                 ("<u1", None, count), ("<i4", "zstd", count), ("<i4", "lz4", None)]
        with TemporaryFolder() as folder:
            for dtype, entropy, stated in cases:
                label = (dtype, entropy, stated)
                config = {"id": "zelto_byte_offset", "dtype": dtype, "entropy": entropy,
                          "level": 1}
                if stated is not None:
                    config["values"] = stated
                typed = values.astype(dtype)
                stream = zelto_cbf.ByteOffset(dtype).encode(typed)
                path = write_file(folder, "chunk", numcodecs.get_codec(config).encode(typed))
                room = typed.nbytes + (len(stream) if entropy else 0) + room_beyond
                status, out, err = run_python("-c", MEASURED_DECODE, json.dumps(config), path,
                                              str(room))
                self.assertEqual(status, 0, "%s: %s" % (label, err))
                self.assertEqual(out.strip(), hashlib.md5(typed).hexdigest(), label)


@unittest.skipIf(STORES, "the stand-ins are for Pythons without the array stores")
class WithoutStoresTest(unittest.TestCase):

    def test_the_names_exist_and_say_what_they_need(self):
        for name in ("ByteOffset", "references", "open_references"):
            with self.assertRaises(ImportError) as raised:
                getattr(zelto_cbf, name)("<i4" if name == "ByteOffset" else "run/*.cbf")
            self.assertIn("needs", str(raised.exception))
