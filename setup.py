# Builds the zelto extension module, and installs its type stubs beside it:
#   pip install .                      (offline: see the README)
#   python setup.py build_ext --inplace
# The codec's sources and compiler flags come from codec/build_settings.txt,
# which CMake reads too. The package's metadata is pyproject.toml's
# [project] table: setuptools 61 and later read it themselves, and this
# file passes the same as setup() keywords for older ones (Python 2.7's 41
# among them), which read no [project] table. Packages, their folders and
# entry points are declared in setup() below, for every setuptools.
import ast
import io
import os
import platform
import re
import shutil
import sys
import tempfile

from distutils.errors import CompileError
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# The sources are named relative to this folder, which is also where the
# object files' paths under the build folder start.
os.chdir(os.path.dirname(os.path.abspath(__file__)))

CODEC = "codec"


def read_settings(path):
    """The "name = words" lines of a settings file, as lists of words."""
    settings = {}
    # Plain str on Python 2 too, which distutils wants for file names.
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, words = line.partition("=")
                settings[name.strip()] = words.split()
    return settings


TABLE_HEADER = re.compile(r"^\[\[?\s*([A-Za-z0-9_.-]+)\s*\]\]?\s*$")
INLINE_TABLE_KEY = re.compile(r"([{,]\s*)([A-Za-z0-9_-]+)\s*=")


def read_toml_tables(path, names):
    """The tables `names` of a TOML file as dicts, for the forms the
    [project] table keeps to: strings, arrays of strings over any number of
    lines, one-line tables of strings. Python 2.7 comes with no TOML reader,
    and these forms are also Python literals."""
    tables, table, key, text = {}, None, None, ""
    with io.open(path, encoding="utf-8") as f:
        for line in f:
            if key is None:
                header = TABLE_HEADER.match(line)
                if header:
                    table = header.group(1)
                    continue
                if table not in names or not line.strip() or line.lstrip().startswith("#"):
                    continue
                key, _, text = line.partition("=")
                key = key.strip()
            else:
                text += line
            if text.strip().startswith("{"):
                literal = INLINE_TABLE_KEY.sub(r'\1"\2":', text.strip())
            else:
                literal = text.strip()
            try:
                value = ast.literal_eval(literal)
            except SyntaxError:
                continue  # an array that goes on in the next lines
            except ValueError:
                sys.exit("setup.py: %s: cannot read %s.%s" % (path, table, key))
            tables.setdefault(table, {})[key] = value
            key = None
    if key is not None:
        sys.exit("setup.py: %s: %s.%s does not end" % (path, table, key))
    return [tables.get(name, {}) for name in names]


def sources_in(folder):
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if name.endswith(".cpp"))


def metadata_keywords(project, urls, extras):
    with io.open(project["readme"], encoding="utf-8") as f:
        readme = f.read()
    return dict(
        name=project["name"],
        description=project["description"],
        long_description=readme,
        long_description_content_type="text/markdown",
        python_requires=project["requires-python"],
        license=project["license"]["text"],
        classifiers=project["classifiers"],
        project_urls=urls,
        # Python 2.7's reader gives unicode keys, which its setuptools takes badly.
        extras_require=dict((str(name), needs) for name, needs in extras.items()),
    )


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


def compiles(compiler, text):
    """Whether the compiler takes the C++ source ``text``: a header's presence."""
    folder = tempfile.mkdtemp()
    try:
        source = os.path.join(folder, "probe.cpp")
        with open(source, "w") as f:
            f.write(text)
        try:
            compiler.compile([source], output_dir=folder)
            return True
        except CompileError:
            return False
    finally:
        shutil.rmtree(folder)


# The native CBF library's companions, each used where its -dev headers are
# found (tools/install-deps.sh installs them; without one, files of that
# compression are a clear error): macro, header, library.
COMPANIONS = [("ZELTO_CBF_WITH_ZLIB", "zlib.h", "z"),
              ("ZELTO_CBF_WITH_BZIP2", "bzlib.h", "bz2"),
              ("ZELTO_CBF_WITH_XZ", "lzma.h", "lzma")]
PILATUS_KEYWORD = re.compile(r'^    "([A-Za-z0-9_]+)": ')


def write_pilatus_keywords(folder):
    """The header the native library takes the PILATUS 1.2 keywords from, made
    from zelto_cbf/pilatus.py's table as cbf/CMakeLists.txt makes it."""
    with io.open(os.path.join("python", "zelto_cbf", "pilatus.py"), encoding="utf-8") as f:
        keywords = [m.group(1) for m in map(PILATUS_KEYWORD.match, f) if m]
    if len(keywords) < 30:
        sys.exit("setup.py: found %d keywords in zelto_cbf/pilatus.py" % len(keywords))
    if not os.path.isdir(folder):
        os.makedirs(folder)
    with io.open(os.path.join(folder, "pilatus_keywords.h"), "w", encoding="ascii") as f:
        f.write(u"#ifndef ZELTO_CBF_PILATUS_KEYWORDS_H\n#define ZELTO_CBF_PILATUS_KEYWORDS_H\n"
                u"namespace zelto::cbf {\ninline constexpr const char* pilatus_keywords[] = {\n"
                + u"".join(u'    "%s",\n' % k for k in keywords)
                + u"};\n}  // namespace zelto::cbf\n#endif\n")


class build_ext_aligning_branches(build_ext):
    """Adds the first branch alignment flag the compiler takes, on x86-64, and
    the native library's companions and generated header to its extension."""

    def build_extensions(self):
        if platform.machine() in ("x86_64", "AMD64"):
            flag = first_accepted_flag(self.compiler, codec["branch_alignment"])
            if flag:
                for extension in self.extensions:
                    extension.extra_compile_args.append(flag)
        generated = os.path.join(self.build_temp, "zelto_cbf_generated")
        write_pilatus_keywords(generated)
        for extension in self.extensions:
            if extension.name != NATIVE:
                continue
            extension.include_dirs.append(generated)
            for macro, header, library in COMPANIONS:
                if compiles(self.compiler, "#include <%s>\nint probe() { return 0; }\n" % header):
                    extension.define_macros.append((macro, None))
                    extension.libraries.append(library)
            if os.name == "posix":
                extension.define_macros.append(("ZELTO_CBF_WITH_THREADS", None))
                extension.extra_compile_args.append("-pthread")
                extension.extra_link_args.append("-pthread")
        build_ext.build_extensions(self)


# Shared with CMake; the module reports it as zelto.__version__.
with open("VERSION") as version_file:
    version = version_file.read().strip()

codec = read_settings(os.path.join(CODEC, "build_settings.txt"))
# Python 2.7's headers use `register`, which C++17 removed (clang refuses
# it; g++ only warns).
python_header_flags = ["-Wno-register"] if sys.version_info[0] == 2 else []
standard_flag = "-std=c++" + codec["standard"][0]
compile_args = [standard_flag] + codec["flags"] + codec["optimize"] + python_header_flags

# zelto_cbf's private extension over the native CBF library: the library's
# own C++ (which throws inside, behind its C API, so it takes the C++
# runtime the zelto module does without), the codec, and the module's
# buffer rule, arguments.cpp, built into both extensions.
NATIVE = "zelto_cbf._native"
native_sources = (
    sources_in(os.path.join("python", "native")) + [os.path.join("module", "arguments.cpp")] +
    sources_in(os.path.join("cbf", "src")) + sources_in(os.path.join("cbf", "src", "x86")) +
    [os.path.join(CODEC, source) for source in codec["sources"]])
native_compile_args = [standard_flag, "-fvisibility=hidden"] + codec["optimize"] + python_header_flags

project, project_urls, extras = read_toml_tables(
    "pyproject.toml", ["project", "project.urls", "project.optional-dependencies"])

setup(
    version=version,
    ext_modules=[
        Extension(
            "zelto",
            sources=[os.path.join("module", source) for source in ("zelto.cpp", "arguments.cpp")] +
                    [os.path.join(CODEC, source) for source in codec["sources"]],
            # cbf/src for huge_pages.h, the huge-page advice both extensions take.
            include_dirs=[os.path.join(CODEC, "include"), os.path.join("cbf", "src")],
            define_macros=[("ZELTO_VERSION", '"%s"' % version)],
            extra_compile_args=compile_args,
            language="c++",
        ),
        Extension(
            NATIVE,
            sources=native_sources,
            # The codec's src for x86/target.h, the per-function instruction sets.
            include_dirs=[os.path.join("cbf", "include"), os.path.join("cbf", "src"), "module",
                          os.path.join(CODEC, "include"), os.path.join(CODEC, "src")],
            extra_compile_args=native_compile_args,
            libraries=[],
            language="c++",
        ),
    ],
    # Type checkers read no .pyi beside an extension module: the types go in
    # a stub-only package, which they look for under this name.
    packages=["zelto-stubs", "zelto_cbf", "zelto_cbf.stores"],
    package_dir={"zelto-stubs": os.path.join("module", "zelto-stubs"),
                 # The CBF file library, pure Python, beside the extension.
                 "zelto_cbf": os.path.join("python", "zelto_cbf")},
    # The WebAssembly module (wasm/build.sh), committed built: no emscripten
    # is needed to install it.
    package_data={"zelto-stubs": ["__init__.pyi"],
                  "zelto_cbf": ["py.typed", "*.pyi", "viewer/zelto.mjs", "viewer/zelto.wasm",
                                "viewer/zelto.sources", "viewer/index.html", "viewer/*.js",
                                "viewer/viewer.css"]},
    # Every setuptools takes entry points from here: pyproject.toml marks
    # them dynamic, and setuptools 61 and later want them given when so.
    # numcodecs finds the ByteOffset codec here, so that zarr opens a store
    # that uses it in an interpreter that never imported zelto_cbf.
    entry_points={"console_scripts": ["zelto-cbf = zelto_cbf.cli:main"],
                  "numcodecs.codecs": [
                      "zelto_byte_offset = zelto_cbf.stores.byte_offset_codec:ByteOffset"]},
    cmdclass={"build_ext": build_ext_aligning_branches},
    zip_safe=False,
    **metadata_keywords(project, project_urls, extras)
)
