# Builds the zelto extension module, and installs its type stubs beside it:
#   python setup.py build_ext --inplace
#   pip install . --no-index --no-build-isolation
# Every setup() keyword is here: Python 2.7's setuptools reads no
# [project] table.
import glob
import os
import sys

from setuptools import Extension, setup

# The sources are named relative to this folder, which is also where the
# object files' paths under the build folder start.
os.chdir(os.path.dirname(os.path.abspath(__file__)))

# Shared with CMake; the module reports it as zelto.__version__.
with open("VERSION") as version_file:
    version = version_file.read().strip()

# The codec's kernel files are picked up as they are added.
codec_sources = sorted(glob.glob(os.path.join("codec", "src", "*.cpp")))
if not codec_sources:
    sys.exit("setup.py: no codec sources under codec/src")

compile_args = [
    "-std=c++17",
    "-fvisibility=hidden",
    "-O2",
    # Some interpreters link extensions with the C compiler, which leaves
    # the C++ runtime out: nothing may need it.
    "-fno-exceptions",
    "-fno-rtti",
]
if sys.version_info[0] == 2:
    # Python 2.7's headers use `register`, which C++17 removed (clang
    # refuses it; g++ only warns).
    compile_args.append("-Wno-register")

setup(
    name="zelto",
    version=version,
    description="Byte-offset compression of 32-bit detector image pixels",
    license="MIT",
    ext_modules=[
        Extension(
            "zelto",
            sources=[os.path.join("module", "zelto.cpp")] + codec_sources,
            include_dirs=[os.path.join("codec", "include")],
            define_macros=[("ZELTO_VERSION", '"%s"' % version)],
            extra_compile_args=compile_args,
            language="c++",
        )
    ],
    # Type checkers read no .pyi beside an extension module: the types go in
    # a stub-only package, which they look for under this name.
    packages=["zelto-stubs"],
    package_dir={"zelto-stubs": os.path.join("module", "zelto-stubs")},
    package_data={"zelto-stubs": ["__init__.pyi"]},
    zip_safe=False,
)
