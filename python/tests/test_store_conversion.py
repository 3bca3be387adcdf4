"""convert to and from zarr and HDF5 stores: streams kept as they stand, every header kept."""
from __future__ import absolute_import, division, print_function

import ast
import hashlib
import os
import unittest

import zelto_cbf
from zelto_cbf.stores.convert import cbf_to_hdf5
from zelto_cbf.stores.hdf5_filters import (BITSHUFFLE_FILTER, BLOSC_FILTER, ROUTES, Route,
                                           hdf5_filters)

from cbf_fixtures import TemporaryFolder, run_cli, run_python, snapshot, write_file
from store_fixtures import STORES, needs_stores, write_run

if STORES:
    import numpy
    import zarr

try:
    import h5py
except ImportError:
    h5py = None

needs_h5py = unittest.skipIf(h5py is None or not STORES, "needs h5py and numpy "
                             "(Debian's python3-h5py serves the system python3)")


def convert(*arguments):
    status, out, err = run_cli("convert", *arguments)
    if status:
        raise AssertionError("convert %s: status %d: %s" % (" ".join(arguments), status, err))
    return out


class StoreChecks(object):
    """What every store must keep of a run: frames, header values, units, names."""

    def setUp(self):
        folder = TemporaryFolder()
        self.folder = folder.__enter__()
        self.addCleanup(folder.__exit__)

    def assert_round_trip(self, folder, paths, frames, store):
        back = os.path.join(folder, "back")
        convert(store, "-o", back)
        for path, frame in zip(paths, frames):
            original = zelto_cbf.read_cbf(path)
            again = zelto_cbf.read_cbf(os.path.join(back, os.path.basename(path)))
            numpy.testing.assert_array_equal(again.frame, frame)
            self.assertEqual(again.frame.dtype, frame.dtype)
            self.assertEqual(dict(again.header), dict(original.header))
            self.assertEqual(again.header.units, original.header.units)
            self.assertEqual(again.header.lines, original.header.lines)
            self.assertEqual(again.name, original.name)

    def assert_refused(self, store, fault, label):
        """Converting ``store`` back fails in one line that says ``fault``, writing nothing."""
        back = os.path.join(self.folder, "back")
        before = sorted(os.listdir(self.folder))
        status, out, err = run_cli("convert", store, "-o", back)
        self.assertEqual(status, 1, label)
        self.assertIn(fault, err, label)
        self.assertEqual(len(err.strip().splitlines()), 1, (label, err))
        self.assertEqual(sorted(os.listdir(self.folder)), before, label)

    def assert_header_arrays(self, root, paths):
        headers = [zelto_cbf.read_cbf(path).header for path in paths]
        group = root["header"]
        exposure = group["Exposure_time"]
        self.assertEqual(exposure.dtype.kind, "f")
        self.assertEqual(list(exposure[...]), [h["Exposure_time"] for h in headers])
        self.assertEqual(exposure.attrs["units"], "s")
        self.assertEqual(group["Count_cutoff"].dtype.kind, "i")
        self.assertEqual(group["Pixel_size"].shape, (len(paths), 2))
        self.assertEqual(group["Pixel_size"].attrs["units"], "m")
        detector = [v.decode() if isinstance(v, bytes) else v for v in group["Detector"][...]]
        self.assertEqual(detector, [h["Detector"] for h in headers])
        # Only the first frame has this key.
        threshold = group["Threshold_setting"]
        self.assertEqual(list(threshold.attrs["missing"]), list(range(1, len(paths))))
        self.assertTrue(numpy.isnan(threshold[1]))


@needs_stores
class ZarrConversionTest(StoreChecks, unittest.TestCase):

    def test_every_compression_keeps_streams_headers_and_frames(self):
        for compression in ("zstd", "lz4", "none"):
            with TemporaryFolder() as folder:
                paths, frames = write_run(folder, frames=3)
                store = os.path.join(folder, "run.zarr")
                convert(*(paths + ["-o", store, "--compression", compression]))
                root = zarr.open_group(store, mode="r")
                data = root["data"]
                self.assertEqual(data.chunks, (1, 30, 40))
                numpy.testing.assert_array_equal(data[...], numpy.stack(frames))
                codec = data.compressor
                self.assertEqual(codec.entropy, None if compression == "none" else compression)
                for index, path in enumerate(paths):
                    image = zelto_cbf.read_cbf(path)
                    with open(path, "rb") as f:
                        f.seek(image.stream_offset)
                        stream = f.read(image.stream_size)
                    chunk = zarr.DirectoryStore(store)["data/%d.0.0" % index]
                    self.assertEqual(bytes(codec.decode_stream(chunk)), stream)
                self.assert_header_arrays(root, paths)
                self.assert_round_trip(folder, paths, frames, store)

    def test_narrow_types_and_compressed_inputs(self):
        import gzip
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2, dtype="<u2")
            packed = []
            for path in paths:
                with open(path, "rb") as f:
                    packed.append(write_file(folder, os.path.basename(path) + ".gz",
                                             gzip.compress(f.read())))
            store = os.path.join(folder, "run.zarr")
            convert(*(packed + ["-o", store]))
            data = zarr.open_group(store, mode="r")["data"]
            self.assertEqual(data.dtype, numpy.dtype("<u2"))
            numpy.testing.assert_array_equal(data[...], numpy.stack(frames))

    def test_a_bad_file_leaves_no_store_and_no_temporary(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=3)
            zelto_cbf.write_cbf(paths[2], numpy.zeros((30, 41), "<i4"))
            store = os.path.join(folder, "run.zarr")
            status, out, err = run_cli(*(["convert"] + paths + ["-o", store]))
            self.assertEqual(status, 1)
            self.assertIn(paths[2], err)
            self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p)
                                                              for p in paths))

    def test_a_full_disk_is_one_line_naming_the_store_and_leaves_nothing(self):
        with TemporaryFolder() as folder:
            paths, _ = write_run(folder, frames=3, width=64, height=64, kind="bright")
            store = os.path.join(folder, "run.zarr")
            status, out, err = run_cli(*(["convert"] + paths + ["-o", store, "--compression",
                                                                "none"]), file_size=3000)
            self.assertEqual(status, 1, err)
            self.assertEqual(len(err.strip().splitlines()), 1, err)
            self.assertIn(store, err)
            self.assertIn("File too large", err)
            self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p)
                                                              for p in paths))

    def test_a_stream_of_more_records_than_its_frame_is_refused_md5_or_not(self):
        from zelto_cbf.content_md5 import md5_base64
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2)
            image = zelto_cbf.read_cbf(paths[1])
            with open(paths[1], "rb") as f:
                data = f.read()
            end = image.stream_offset + image.stream_size
            stream = data[image.stream_offset:end] + b"\1"
            text = data[:image.stream_offset].replace(
                b"X-Binary-Size: %d" % image.stream_size,
                b"X-Binary-Size: %d" % len(stream)).replace(
                image.mime["content-md5"].encode(), md5_base64(stream).encode())
            write_file(folder, os.path.basename(paths[1]), text + stream + data[end:])
            store = os.path.join(folder, "run.zarr")
            status, out, err = run_cli(*(["convert"] + paths + ["-o", store]))
            self.assertEqual(status, 1, err)
            self.assertIn(paths[1], err)
            self.assertFalse(os.path.exists(store))

    def test_keys_zarr_would_take_for_paths_and_the_text_part_come_back(self):
        with TemporaryFolder() as folder:
            header = [("Gain\\x", "1"), ("Gain", "2"), ("Odd\\..\\up", "3")]
            path = os.path.join(folder, "odd.cbf")
            zelto_cbf.write_cbf(path, numpy.arange(12, dtype="<i4").reshape(3, 4),
                                header=header, convention="SLS_1.0")
            store = os.path.join(folder, "run.zarr")
            convert(path, "-o", store)
            back = os.path.join(folder, "back")
            convert(store, "-o", back)
            original = zelto_cbf.read_cbf(path)
            again = zelto_cbf.read_cbf(os.path.join(back, "odd.cbf"))
            self.assertEqual(dict(again.header), dict(original.header))
            self.assertEqual(again.header.source_text, original.header.source_text)
            self.assertIn("SLS_1.0", again.header.source_text)

    def test_store_inputs_and_outputs_it_refuses_leave_nothing(self):
        with TemporaryFolder() as folder:
            paths, _ = write_run(folder, frames=1)
            store = os.path.join(folder, "run.zarr")
            convert(paths[0], "-o", store)
            before = sorted(os.listdir(folder))
            for arguments in ([store, "-o", os.path.join(folder, "one.npy")],
                              [store, store, "-o", os.path.join(folder, "out")]):
                status, out, err = run_cli(*(["convert"] + arguments))
                self.assertEqual(status, 1, arguments)
                self.assertEqual(sorted(os.listdir(folder)), before, arguments)

    def test_no_verify_reads_back_a_store_whose_files_stated_a_wrong_md5(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=1)
            image = zelto_cbf.read_cbf(paths[0])
            with open(paths[0], "rb") as f:
                data = f.read()
            write_file(folder, os.path.basename(paths[0]), data.replace(
                image.mime["content-md5"].encode(), b"A" * 22 + b"=="))
            store = os.path.join(folder, "run.zarr")
            convert("--no-verify", paths[0], "-o", store)
            self.assertEqual(run_cli("convert", store, "-o", os.path.join(folder, "a"))[0], 1)
            convert("--no-verify", store, "-o", os.path.join(folder, "b"))
            numpy.testing.assert_array_equal(zelto_cbf.read_cbf(os.path.join(
                folder, "b", os.path.basename(paths[0]))).frame, frames[0])

    def test_an_existing_store_is_not_replaced(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=1)
            store = os.path.join(folder, "run.zarr")
            os.mkdir(store)
            status, out, err = run_cli("convert", paths[0], "-o", store)
            self.assertEqual(status, 1)
            self.assertIn("exists", err)

    def test_a_damaged_chunk_is_an_error_naming_it_and_leaves_no_frame_written(self):
        # The chunk of the second of three frames: the first was read and
        # written before it, and must not be left in the folder.
        paths, frames = write_run(self.folder, frames=3)
        kept = os.path.join(self.folder, "kept")
        os.mkdir(kept)
        write_file(kept, "notes.txt", b"mine")
        old = os.path.join(self.folder, "old")
        convert(paths[0], "-o", os.path.join(self.folder, "one.zarr"))
        convert(os.path.join(self.folder, "one.zarr"), "-o", old)
        # Where a flipped bit changes values without breaking the chunk's form.
        for codec, flip_at in [(["--compression", "none"], 10),
                               (["--codec", "blosc", "--compression", "zstd"], -40)]:
            store = os.path.join(self.folder, "run-%s.zarr" % codec[1])
            convert(*(paths + ["-o", store] + codec))
            chunks = os.path.join(store, "data")
            chunk = os.path.join(chunks, "1.0.0")
            with open(chunk, "rb") as f:
                stream = bytearray(f.read())
            flipped = stream[:]
            flipped[flip_at] ^= 1
            outside = write_file(self.folder, "outside", bytes(stream))
            damages = [("cut", lambda: write_file(chunks, "1.0.0", bytes(stream[:-1]))),
                       ("extended", lambda: write_file(chunks, "1.0.0", bytes(stream) + b"\1")),
                       ("a bit flipped", lambda: write_file(chunks, "1.0.0", bytes(flipped))),
                       ("linked out of the store", lambda: os.symlink(outside, chunk)),
                       ("gone", lambda: None)]
            for name, damage in damages:
                label = (codec, name)
                os.remove(chunk)
                damage()
                before = snapshot(self.folder)
                # Worker processes, each reading frames: the failure of one
                # leaves nothing either.
                workers = [[os.path.join(self.folder, "back"), "-j", "3"]] \
                    if name in ("a bit flipped", "gone") else []
                for arguments in [[os.path.join(self.folder, "back")], [kept],
                                  [old, "--force"]] + workers:
                    status, out, err = run_cli("convert", store, "-o", *arguments)
                    self.assertEqual(status, 1, (label, arguments))
                    self.assertEqual(len(err.strip().splitlines()), 1, (label, err))
                    self.assertIn("data/1.0.0", err, label)
                    if name == "a bit flipped":
                        self.assertIn("Content-MD5", err, label)
                    self.assertEqual(snapshot(self.folder), before, (label, arguments))
            os.remove(outside)

    def test_worker_processes_write_the_files_one_process_writes(self):
        paths, frames = write_run(self.folder, frames=7)
        stores = [os.path.join(self.folder, "run.zarr")]
        if h5py is not None:
            stores.append(os.path.join(self.folder, "run.h5"))
        for store in stores:
            convert(*(paths + ["-o", store]))
            written = []
            for jobs in ("1", "3"):
                back = os.path.join(self.folder, "back-%s-%s" % (store[-2:], jobs))
                out = convert(store, "-o", back, "-j", jobs)
                self.assertEqual(out.strip(), "%s -> %s: 7 frames" % (store, back))
                written.append(dict((os.path.relpath(path, back), contents)
                                    for path, contents in snapshot(back).items()))
            self.assertEqual(written[0], written[1], store)
            self.assertEqual(sorted(written[0]), [os.path.basename(p) for p in paths])
            # With -j 3 this process writes no frame itself: its workers do.
            program = """if 1:
                import sys
                from zelto_cbf.stores import store_frames
                def refused(writer, index, target):
                    raise SystemExit("frame %d written by the command's own process" % index)
                store_frames.RunWriter.write = refused
                from zelto_cbf import cli
                sys.exit(cli.main(sys.argv[1:]))
                """
            for jobs, status in (("3", 0), ("1", 1)):
                back = os.path.join(self.folder, "by-workers-%s-%s" % (store[-2:], jobs))
                result = run_python("-c", program, "convert", store, "-o", back, "-j", jobs,
                                    timeout=120)
                self.assertEqual(result[0], status, (store, jobs, result))

    def test_back_to_compressed_cbf_files_in_this_process_or_workers(self):
        if not zelto_cbf._native.has_compression(2):
            self.skipTest("this library was built without bzip2 support")
        paths, frames = write_run(self.folder, frames=5)
        store = os.path.join(self.folder, "run.zarr")
        convert(*(paths + ["-o", store]))
        written = []
        for jobs in ("1", "3"):
            back = os.path.join(self.folder, "back-%s" % jobs)
            convert(store, "-o", back, "-j", jobs, "--cbf-compression", "bzip2", "--level", "1")
            written.append(dict((os.path.relpath(path, back), contents)
                                for path, contents in snapshot(back).items()))
        self.assertEqual(written[0], written[1])
        self.assertEqual(sorted(written[0]), [os.path.basename(p) + ".bz2" for p in paths])
        for path, frame in zip(paths, frames):
            packed = written[0][os.path.basename(path) + ".bz2"]
            self.assertEqual(packed[:4], b"BZh1")
            again = zelto_cbf.from_cbf_bytes(packed)
            numpy.testing.assert_array_equal(again.frame, frame)
            self.assertEqual(dict(again.header), dict(zelto_cbf.read_cbf(path).header))

    def test_blosc_keeps_values_that_zarr_alone_reads_and_back_to_cbf(self):
        for options, dtype, stage in [([], "<i4", "lz4"), (["--compression", "zstd"], "<u2",
                                                            "zstd")]:
            with TemporaryFolder() as folder:
                paths, frames = write_run(folder, frames=3, dtype=dtype)
                store = os.path.join(folder, "run.zarr")
                convert(*(paths + ["-o", store, "--codec", "blosc"] + options))
                # zarr and numcodecs alone, as a colleague has them.
                status, out, err = run_python("-c", """if 1:
                    import hashlib, sys, zarr
                    data = zarr.open_group(sys.argv[1], mode="r")["data"]
                    print(data.compressor.get_config())
                    print(data.dtype.str, hashlib.md5(data[...].tobytes()).hexdigest())
                    assert not [m for m in sys.modules if m.startswith("zelto")]
                    """, store)
                self.assertEqual(status, 0, err)
                config, digest = out.splitlines()
                self.assertEqual(ast.literal_eval(config), {
                    "id": "blosc", "cname": stage, "clevel": 5 if stage == "lz4" else 1,
                    "shuffle": 2, "blocksize": 0})
                self.assertEqual(digest, "%s %s" % (numpy.dtype(dtype).str, hashlib.md5(
                    numpy.stack(frames).tobytes()).hexdigest()))
                root = zarr.open_group(store, mode="r")
                self.assert_header_arrays(root, paths)
                self.assert_round_trip(folder, paths, frames, store)
                # The frames are encoded anew: each MD5 is the new stream's, kept
                # in the store, and here the files' own.
                stated = [zelto_cbf.read_cbf(p).mime["content-md5"] for p in paths]
                self.assertEqual(list(root["content_md5"][...]), stated)
                back = [zelto_cbf.read_cbf(os.path.join(folder, "back", os.path.basename(p)))
                        for p in paths]
                self.assertEqual([image.mime["content-md5"] for image in back], stated)

    def test_codec_and_compression_go_with_the_outputs_that_take_them(self):
        paths, frames = write_run(self.folder, frames=1)
        cases = [  # (-o, options, None where it is written, else what the fault says)
            ("run.zarr", ["--codec", "byte-offset", "--compression", "lz4"], None),
            ("run.zarr", ["--codec", "blosc", "--compression", "none"],
             "with the blosc codec is 'none'"),
            ("run.zarr", ["--compression", "gzip"], "not one of zstd, lz4, none"),
            ("run.zarr", ["--codec", "bzip2"], "invalid choice"),
            ("run.h5", ["--codec", "blosc"], "--codec is for a zarr store"),
            ("run.h5", ["--compression", "bzip2"], "not one of lz4, zstd, gzip, none"),
            ("one.npy", ["--codec", "blosc"], "--codec is for writing a store"),
            ("one.npy", ["--compression", "lz4"], "--compression is for writing a store"),
            ("folder", ["--compression", "lz4"], "--compression is for writing a store"),
        ]
        for index, (output, options, fault) in enumerate(cases):
            label = (output, options)
            stem, suffix = os.path.splitext(output)
            target = os.path.join(self.folder, "%s-%d%s" % (stem, index, suffix))
            status, out, err = run_cli(*(["convert"] + paths + ["-o", target] + options))
            if fault is None:
                self.assertEqual(status, 0, (label, err))
                continue
            self.assertEqual(status, 2 if "invalid choice" in fault else 1, label)
            self.assertIn(fault, err, label)
            self.assertFalse(os.path.exists(target), label)
        store = os.path.join(self.folder, "run-0.zarr")
        status, out, err = run_cli("convert", store, "-o", os.path.join(self.folder, "back"),
                                   "--codec", "blosc")
        self.assertEqual(status, 1)
        self.assertIn("--codec is for writing a store", err)

    def test_force_replaces_a_store_or_a_folder_of_frames_whole_or_not_at_all(self):
        paths, frames = write_run(self.folder, frames=3)
        bad = os.path.join(self.folder, "bad.cbf")
        zelto_cbf.write_cbf(bad, numpy.zeros((30, 41), "<i4"))
        store = os.path.join(self.folder, "run.zarr")
        convert(paths[0], "-o", store)
        before = snapshot(self.folder)
        status, out, err = run_cli("convert", paths[1], bad, "-o", store, "--force")
        self.assertEqual(status, 1, err)
        self.assertIn(bad, err)
        self.assertEqual(snapshot(self.folder), before)
        convert(*(paths + ["-o", store, "--force"]))
        numpy.testing.assert_array_equal(zarr.open_group(store, mode="r")["data"][...],
                                         numpy.stack(frames))
        back = os.path.join(self.folder, "back")
        os.mkdir(back)
        zelto_cbf.write_cbf(os.path.join(back, "stale.cbf"), frames[0])
        convert(store, "-o", back, "--force")
        self.assertEqual(sorted(os.listdir(back)), [os.path.basename(p) for p in paths])
        self.assertEqual(sorted(n for n in os.listdir(self.folder) if n.startswith(".")), [])

    def test_stores_laid_out_otherwise_than_convert_lays_them_are_refused(self):
        import json
        import numcodecs

        def foreign(store, **layout):
            options = dict(shape=(1, 3, 4), chunks=(1, 3, 4), dtype="<i4",
                           compressor=zelto_cbf.ByteOffset(entropy="zstd"))
            options.update(layout)
            root = zarr.open_group(store, mode="w")
            root.create_dataset("data", **options)[...] = 7
            return root

        def edit_codec(store, **config):
            meta = os.path.join(store, "data", ".zarray")
            with open(meta) as f:
                metadata = json.load(f)
            metadata["compressor"].update(config)
            with open(meta, "w") as f:
                json.dump(metadata, f)

        outside = os.path.join(self.folder, "outside.txt")
        write_file(self.folder, "outside.txt", b"not the store's own" * 4)
        cases = [
            ("Fortran order", lambda s: foreign(s, order="F"), "F order"),
            ("a filter", lambda s: foreign(s, filters=[numcodecs.Delta("<i4")]), "filters"),
            ("its own dtype", lambda s: foreign(s, dtype="<i2"), "its codec's values"),
            ("two frames a chunk", lambda s: foreign(s, shape=(2, 3, 4), chunks=(2, 3, 4)),
             "chunks"),
            ("data a group", lambda s: zarr.open_group(s, mode="w").create_group("data"),
             "no array"),
            ("names a group", lambda s: foreign(s).create_group("names"), "names is no array"),
            ("sources a number", lambda s: foreign(s)["data"].attrs.put({"sources": 5}),
             "sources"),
            ("a codec setting it does not take",
             lambda s: (foreign(s), edit_codec(s, comment=1)), "comment"),
            ("a checksum array of 300 M entries", lambda s: foreign(s).create_dataset(
                "content_md5", shape=(3 * 10 ** 8,), chunks=(10 ** 8,), dtype=object,
                object_codec=numcodecs.VLenUTF8()), "300000000 entries for 1 frames"),
            ("a chunk linked out of the store",
             lambda s: (foreign(s), os.remove(os.path.join(s, "data", "0.0.0")),
                        os.symlink(outside, os.path.join(s, "data", "0.0.0"))),
             "links out of the store"),
            ("a chunk that states more than its frame takes",
             lambda s: (foreign(s), write_file(os.path.join(s, "data"), "0.0.0",
                                               b"\x28\xb5\x2f\xfd\xe0" + b"\xff" * 7
                                               + b"\x0f" + b"\0" * 8)),
             "more than 12 values can take"),
        ]
        for name, make, fault in cases:
            store = os.path.join(self.folder, "%s.zarr" % name.replace(" ", "-"))
            make(store)
            self.assert_refused(store, fault, name)

    def test_narrow_values_beyond_their_type_are_refused(self):
        # The frame's stream is right for int32 and beyond what the file states.
        path = os.path.join(self.folder, "wide.cbf")
        zelto_cbf.write_cbf(path, numpy.array([[1, 40000]], "<i4"))
        with open(path, "rb") as f:
            data = f.read()
        write_file(self.folder, "wide.cbf", data.replace(b'"signed 32-bit integer"',
                                                         b'"signed 16-bit integer"'))
        store = os.path.join(self.folder, "run.zarr")
        status, out, err = run_cli("convert", path, "-o", store)
        self.assertEqual(status, 1, err)
        # As read_cbf says of the file.
        self.assertIn("wide.cbf: X-Binary-Element-Type is 'signed 16-bit integer', whose "
                      "values are -32768..32767, but the stream holds values 1..40000", err)
        self.assertFalse(os.path.exists(store))


@needs_h5py
class HDF5ConversionTest(StoreChecks, unittest.TestCase):

    def test_compressed_by_default_with_every_header_and_back(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=3)
            store = os.path.join(folder, "run.h5")
            convert(*(paths + ["-o", store]))
            with h5py.File(store, "r") as f:
                data = f["data"]
                self.assertTrue(data.compression or data._filters, "not compressed")
                numpy.testing.assert_array_equal(data[...], numpy.stack(frames))
                self.assert_header_arrays(f, paths)
            self.assert_round_trip(folder, paths, frames, store)

    def test_stacks_that_keep_frames_elsewhere_or_lack_them_are_refused(self):
        values = os.path.join(self.folder, "values.bin")
        write_file(self.folder, "values.bin", numpy.arange(12, dtype="<i4").tobytes())
        other = os.path.join(self.folder, "other.h5")
        with h5py.File(other, "w") as f:
            f["d"] = numpy.ones((1, 3, 4), "<i4")

        def virtual(f):
            layout = h5py.VirtualLayout((1, 3, 4), "<i4")
            layout[...] = h5py.VirtualSource(other, "d", shape=(1, 3, 4))
            f.create_virtual_dataset("data", layout)

        def never_written(f):
            f.create_dataset("data", shape=(2, 3, 4), dtype="<i4", chunks=(1, 3, 4))[1] = 1

        cases = [
            ("external storage", lambda f: f.create_dataset(
                "data", shape=(1, 3, 4), dtype="<i4", external=[(values, 0, 48)]),
             "keeps its values in other files"),
            ("an external link", lambda f: f.__setitem__("data", h5py.ExternalLink(other, "d")),
             "links to another place"),
            ("a virtual dataset", virtual, "keeps its values in other files"),
            ("an external text array", lambda f: (
                f.__setitem__("data", numpy.ones((1, 3, 4), "<i4")),
                f.create_dataset("text_parts", shape=(1,), dtype="S48",
                                 external=[(values, 0, 48)])), "text_parts keeps"),
            ("data a group", lambda f: f.create_group("data"), "no dataset"),
            ("sources a number", lambda f: f.create_dataset(
                "data", data=numpy.ones((1, 3, 4), "<i4")).attrs.create("sources", 5),
             "sources"),
            ("a frame never written", never_written, "frame 0 of data was never written"),
        ]
        for name, make, fault in cases:
            store = os.path.join(self.folder, "%s.h5" % name.replace(" ", "-"))
            with h5py.File(store, "w") as f:
                make(f)
            self.assert_refused(store, fault, name)

    def test_a_run_of_thousands_of_frames_keeps_every_source_name(self):
        # HDF5's older format holds no attribute over 64 KiB: 4,000 names.
        paths, _ = write_run(self.folder, frames=1, width=2, height=2)
        store = os.path.join(self.folder, "run.h5")
        cbf_to_hdf5(paths * 4100, store)
        with h5py.File(store, "r") as f:
            self.assertEqual(len(f["data"].attrs["sources"]), 4100)

    def test_each_filter_route_reads_back_with_h5py_and_the_plugin_alone(self):
        # HDF5 loads filters from HDF5_PLUGIN_PATH: a folder holding some of
        # this machine's plugins stands for a machine that has only those.
        installed = h5py.h5pl.get(0).decode() if h5py.h5pl.size() else ""
        plugins = {"bitshuffle": "libh5bshuf.so", "blosc": "libH5Zblosc.so"}
        cases = [  # (plugins there, --compression, the filter written, or the fault)
            (["bitshuffle", "blosc"], [], {str(BITSHUFFLE_FILTER): (0, 2)}),
            (["blosc"], [], {str(BLOSC_FILTER): (5, 2, 1)}),
            (["blosc"], ["--compression", "zstd"], {str(BLOSC_FILTER): (1, 2, 5)}),
            ([], [], {"gzip": None, "shuffle": None}),
            ([], ["--compression", "lz4"], "neither filter that does one runs here"),
        ]
        paths, frames = write_run(self.folder, frames=2)
        for index, (there, options, expected) in enumerate(cases):
            label = (there, options)
            if any(not os.path.exists(os.path.join(installed, plugins[p])) for p in there):
                continue  # not on this machine: Debian's bitshuffle, hdf5-filter-plugin-blosc-serial
            folder = os.path.join(self.folder, "plugins-%d" % index)
            os.mkdir(folder)
            for name in there:
                os.symlink(os.path.join(installed, plugins[name]),
                           os.path.join(folder, plugins[name]))
            store = os.path.join(self.folder, "run-%d.h5" % index)
            status, out, err = run_cli(*(["convert"] + paths + ["-o", store] + options),
                                       HDF5_PLUGIN_PATH=folder)
            if isinstance(expected, str):
                self.assertEqual(status, 1, label)
                self.assertIn(expected, err, label)
                self.assertFalse(os.path.exists(store), label)
                continue
            self.assertEqual(status, 0, (label, err))
            # h5py alone, without zelto_cbf or hdf5plugin.
            status, out, err = run_python("-c", """if 1:
                import hashlib, sys, h5py
                with h5py.File(sys.argv[1], "r") as f:
                    print(f["data"]._filters)
                    print(hashlib.md5(f["data"][...].tobytes()).hexdigest())
                """, store, HDF5_PLUGIN_PATH=folder)
            self.assertEqual(status, 0, (label, err))
            filters, digest = out.splitlines()
            filters = ast.literal_eval(filters)
            self.assertEqual(sorted(filters), sorted(expected), label)
            for name, options in expected.items():
                if options:  # the options the filter was given, after those it set
                    self.assertEqual(tuple(filters[name][-len(options):]), options, label)
            self.assertEqual(digest, hashlib.md5(numpy.stack(frames).tobytes()).hexdigest(),
                             label)

    def test_none_gives_a_raw_dataset(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2, dtype="<i2")
            store = os.path.join(folder, "run.h5")
            convert(*(paths + ["-o", store, "--compression", "none"]))
            with h5py.File(store, "r") as f:
                self.assertEqual(f["data"].compression, None)
                self.assertEqual(f["data"].dtype, numpy.dtype("<i2"))
            self.assert_round_trip(folder, paths, frames, store)


class HDF5FilterChoiceTest(unittest.TestCase):

    def test_the_filter_taken_for_each_compression_from_those_that_run(self):
        bitshuffle_lz4, blosc_lz4, bitshuffle_zstd, blosc_zstd = ROUTES
        gzip = {"compression": "gzip", "shuffle": True}
        debian_bitshuffle = [bitshuffle_lz4]
        debian_both = [bitshuffle_lz4, blosc_lz4, blosc_zstd]
        everything = list(ROUTES)
        cases = [  # (routes that run, --compression, the filter and its options, or an error)
            (everything, None, (BITSHUFFLE_FILTER, (0, 2))),
            (debian_bitshuffle, None, (BITSHUFFLE_FILTER, (0, 2))),
            ([blosc_lz4, blosc_zstd], None, (BLOSC_FILTER, (0, 0, 0, 0, 5, 2, 1))),
            ([bitshuffle_zstd], None, gzip),
            ([], None, gzip),
            (everything, "lz4", (BITSHUFFLE_FILTER, (0, 2))),
            ([blosc_lz4], "lz4", (BLOSC_FILTER, (0, 0, 0, 0, 5, 2, 1))),
            ([], "lz4", ImportError),
            ([blosc_zstd, bitshuffle_lz4], "zstd", (BLOSC_FILTER, (0, 0, 0, 0, 1, 2, 5))),
            (debian_both, "zstd", (BLOSC_FILTER, (0, 0, 0, 0, 1, 2, 5))),
            (everything, "zstd", (BITSHUFFLE_FILTER, (0, 3, 1))),
            (debian_bitshuffle, "zstd", ImportError),
            (everything, "gzip", gzip),
            ([], "gzip", gzip),
            (everything, "none", {}),
            (everything, "bzip2", ValueError),
        ]
        for running, compression, expected in cases:
            label = ([tuple(route) for route in running], compression)
            works = running.__contains__
            if isinstance(expected, type):
                with self.assertRaises(expected) as caught:
                    hdf5_filters(compression, works)
                self.assertIn(compression, str(caught.exception), label)
                continue
            if isinstance(expected, tuple):
                expected = {"compression": expected[0], "compression_opts": expected[1]}
            self.assertEqual(hdf5_filters(compression, works), expected, label)


class StoreNamesTest(unittest.TestCase):

    @needs_stores
    def test_a_store_cannot_place_a_file_outside_the_folder(self):
        from zelto_cbf.stores.store_frames import StoredRun
        run = StoredRun("s", (8, 1, 1), "<i4", None, {},
                        ["../../escape.cbf", "/etc/x.cbf", "fine.cbf", "..", 1, "a.cbf.gz",
                         "FINE.cbf", "b"])
        self.assertEqual(run.file_names(), ["frame_000001.cbf", "frame_000002.cbf",
                                            "fine.cbf", "frame_000004.cbf",
                                            "frame_000005.cbf", "a.cbf", "frame_000007.cbf",
                                            "b.cbf"])
        # A fallback name that a source's own name took already.
        run = StoredRun("s", (3, 1, 1), "<i4", None, {},
                        ["frame_000002.cbf", "x/frame_000002.cbf", "frame_000003.cbf"])
        self.assertEqual(run.file_names(), ["frame_000002.cbf", "frame_000003.cbf",
                                            "frame_000004.cbf"])
