"""What interactive use and notebooks see of an image and of the package."""
from __future__ import absolute_import, division, print_function

import io
import os
import sys
import unittest

import zelto
import zelto_cbf

from cbf_fixtures import (HEIGHT, READERS, VALUES, WIDTH, TemporaryFolder, good_file, numpy,
                          write_file)


class InteractiveTest(unittest.TestCase):

    def test_repr_array_and_png_of_an_image(self):
        with TemporaryFolder() as folder:
            path = write_file(folder, "a.cbf", good_file())
            for use_numpy in READERS:
                image = zelto_cbf.read_cbf(path, use_numpy=use_numpy)
                text = repr(image)
                for words in ["'frame_1'", "6 x 3", "signed 32-bit", repr(path)]:
                    self.assertIn(words, text, use_numpy)
                self.assertIn("numpy int32 (3, 6)" if use_numpy else "array.array", text)
                self.assertTrue(image._repr_png_().startswith(b"\x89PNG\r\n\x1a\n"))
                if numpy is not None:
                    frame = numpy.asarray(image)
                    self.assertEqual((frame.shape, frame.ravel().tolist()),
                                     ((HEIGHT, WIDTH), VALUES), use_numpy)
        self.assertIn("from bytes", repr(zelto_cbf.from_cbf_bytes(good_file())))

    def test_package_names(self):
        self.assertEqual(zelto_cbf.__version__, zelto.__version__)
        self.assertIs(zelto_cbf.read_cbf_into, zelto_cbf.reader.read_cbf_into)
        for name in zelto_cbf.__all__:
            self.assertTrue(hasattr(zelto_cbf, name), name)
        self.assertNotIn("absolute_import", dir(zelto_cbf))

    def test_type_stub_declares_every_public_name(self):
        import ast
        if sys.version_info[0] < 3:
            self.skipTest("the stub's annotations are Python 3")
        stub = os.path.join(os.path.dirname(zelto_cbf.__file__), "__init__.pyi")
        with open(stub) as f:
            tree = ast.parse(f.read())
        declared = set()
        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                declared.add(node.name)
            elif isinstance(node, ast.Assign):
                declared.update(t.id for t in node.targets if isinstance(t, ast.Name))
            elif type(node).__name__ == "AnnAssign":
                declared.add(node.target.id)
        self.assertEqual(set(zelto_cbf.__all__) - declared, set())
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(stub), "py.typed")))

    def test_text_mode_file_is_a_type_error(self):
        if sys.version_info[0] < 3:
            self.skipTest("Python 2's text files read bytes")
        with TemporaryFolder() as folder:
            path = write_file(folder, "a.cbf", good_file())
            with io.open(path, "r", encoding="latin-1") as f:
                with self.assertRaises(TypeError) as caught:
                    zelto_cbf.read_cbf(f)
            self.assertIn("'rb'", str(caught.exception))

    def test_progress_bar_on_request_and_the_same_images(self):
        with TemporaryFolder() as folder:
            paths = [write_file(folder, "%d.cbf" % i, good_file()) for i in range(3)]
            for progress in (False, True):
                images = zelto_cbf.read_many(paths, workers=2, progress=progress)
                streamed = list(zelto_cbf.iter_many(paths, workers=2, progress=progress))
                self.assertEqual([i.source for i in images + streamed], paths * 2)
            # Closed early, the reading threads stop.
            run = zelto_cbf.iter_many(paths * 10, workers=2, progress=True)
            next(run)
            run.close()


if __name__ == "__main__":
    unittest.main()
