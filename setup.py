# Builds the zelto extension module, and installs its type stubs beside it:
#   python setup.py build_ext --inplace
#   pip install . --no-index --no-build-isolation
# Every setup() keyword is here: Python 2.7's setuptools reads no
# [project] table.
import glob
import os
import platform
import shutil
import sys
import tempfile

from distutils.errors import CompileError
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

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

# Skylake-family cores, with the microcode fix for their jump erratum, lose
# the decoded-instruction cache on a jump that crosses or ends at a 32-byte
# boundary: the codec's loops ran at half speed when they happened to sit
# so. The assembler can keep jumps clear of those boundaries; gcc passes
# the first spelling to it, clang takes the second. The compiler's likely
# spelling is probed first, so that the other's complaint is rarely shown.
BRANCH_ALIGNMENT_FLAGS = ["-Wa,-mbranches-within-32B-boundaries",
                          "-mbranches-within-32B-boundaries"]


def first_accepted_flag(compiler, flags):
    folder = tempfile.mkdtemp()
    try:
        source = os.path.join(folder, "probe.cpp")
        with open(source, "w") as f:
            f.write("int probe() { return 0; }\n")
        for flag in flags:
            try:
                compiler.compile([source], output_dir=folder,
                                 extra_postargs=[flag, "-Werror"])
                return flag
            except CompileError:
                pass
        return None
    finally:
        shutil.rmtree(folder)


class build_ext_aligning_branches(build_ext):
    def build_extensions(self):
        if platform.machine() in ("x86_64", "AMD64"):
            compiler_name = os.path.basename(self.compiler.compiler_so[0])
            flags = BRANCH_ALIGNMENT_FLAGS[::-1 if "clang" in compiler_name else 1]
            flag = first_accepted_flag(self.compiler, flags)
            if flag:
                for extension in self.extensions:
                    extension.extra_compile_args.append(flag)
        build_ext.build_extensions(self)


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
    packages=["zelto-stubs", "zelto_cbf"],
    package_dir={"zelto-stubs": os.path.join("module", "zelto-stubs"),
                 # The CBF file library, pure Python, beside the extension.
                 "zelto_cbf": os.path.join("cbf", "zelto_cbf")},
    package_data={"zelto-stubs": ["__init__.pyi"]},
    entry_points={"console_scripts": ["zelto-cbf = zelto_cbf.cli:main"]},
    cmdclass={"build_ext": build_ext_aligning_branches},
    zip_safe=False,
)
