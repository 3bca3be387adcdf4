"""What `zelto-cbf view` offers the viewer page: a run's files, files.json and run.json.

A run is the FILES named, the CBF files directly in a DIR, or the local
files a reference set (run.json) names. File i of the run is served as
files/<i>/<its name>, a URL relative to the page, and files.json lists them
in order: {"files": [{"name", "url", "size"}, ...]}. A reference set is
served as run.json with each local source rewritten to that URL; http(s)
sources stay as they are, for the page reads them itself.

Every file is kept by its real path, every link resolved, and is to be
opened without following a link (see view_server): what is served is
decided here, once, and a link put in a file's place later is refused.
"""
from __future__ import absolute_import, division, print_function

import json
import os
import re
import stat
from collections import namedtuple

from .errors import CBFError
from .sources import COMPRESSED_SUFFIXES
from .stores.reference_format import checked_refs, decoded_set, is_reference

CBF_SUFFIXES = (".cbf",) + tuple(".cbf" + suffix for suffix in COMPRESSED_SUFFIXES)
REFERENCE_SUFFIX = ".json"
FILES_JSON = "files.json"
RUN_JSON = "run.json"
HTTP_SCHEMES = ("http://", "https://")
LOCAL_SCHEME = "file://"

# One file of the run: its name as listed, where it really is, its size then.
RunFile = namedtuple("RunFile", "name path size")


class ServedRun(object):
    """The files of a run, its documents ({name: JSON bytes}) and the page's query.

    ``what`` says in a few words what is served, for the command's status line.
    """

    def __init__(self, files, documents, query, what):
        self.files = files
        self.documents = documents
        self.query = query
        self.what = what


def file_url(index, name):
    """File ``index``'s URL, relative to the page, its name percent-encoded."""
    from urllib.parse import quote
    return "files/%d/%s" % (index, quote(os.fsencode(name), safe=""))


def served_run(arguments, warn=None):
    """The ServedRun of view's arguments: one DIR, one reference set (.json), or FILES.

    CBFError naming the path for a file that is not there or is no regular
    file, a folder among others, or a set that is not one. ``warn`` is told
    of each file of a DIR left out (see folder_run).
    """
    if len(arguments) == 1 and os.path.isdir(arguments[0]):
        return folder_run(arguments[0], warn)
    for path in arguments:
        if path.lower().endswith(REFERENCE_SUFFIX):
            if len(arguments) > 1:
                raise CBFError("%s: a reference set is viewed alone, not with other files"
                               % path)
            return reference_run(path)
    files = [run_file(path) for path in arguments]
    return ServedRun(files, {FILES_JSON: files_json(files)}, "run=" + FILES_JSON,
                     "%d file%s" % (len(files), "" if len(files) == 1 else "s"))


def run_file(path, named_by=None):
    """The RunFile of the file at ``path``, links resolved; CBFError unless it is one."""
    where = " (named by %s)" % named_by if named_by else ""
    try:
        status = os.stat(path)
    except OSError:
        raise CBFError("no such file: %s%s" % (path, where))
    if stat.S_ISDIR(status.st_mode):
        raise CBFError("%s%s is a folder: give one folder alone, or files" % (path, where))
    if not stat.S_ISREG(status.st_mode):
        raise CBFError("%s%s is no regular file" % (path, where))
    return RunFile(os.path.basename(path), os.path.realpath(path), status.st_size)


def folder_run(folder, warn=None):
    """The CBF files directly in ``folder``, by name; a link is taken where it leads to a
    file inside the folder, else left out, and ``warn`` (a function of a line) told why."""
    real_folder = os.path.realpath(folder)
    files = []
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith(CBF_SUFFIXES):
            continue
        path = os.path.join(folder, name)
        real = os.path.realpath(path)
        if os.path.commonpath([real_folder, real]) != real_folder:
            if warn:
                warn("%s leads out of %s, to %s: not served" % (path, folder, real))
            continue
        try:
            status = os.stat(real)
        except OSError:
            continue
        if stat.S_ISREG(status.st_mode):
            files.append(RunFile(name, real, status.st_size))
    if not files:
        raise CBFError("%s: no CBF files in it (names ending %s)"
                       % (folder, ", ".join(CBF_SUFFIXES)))
    return ServedRun(files, {FILES_JSON: files_json(files)}, "run=" + FILES_JSON,
                     "%d CBF file%s of %s" % (len(files), "" if len(files) == 1 else "s",
                                             folder))


def files_json(files):
    return json_bytes({"files": [{"name": f.name, "url": file_url(index, f.name),
                                  "size": f.size} for index, f in enumerate(files)]})


def json_bytes(value):
    return json.dumps(value, indent=1).encode("utf-8") + b"\n"


def reference_run(path):
    """A reference set's local files, and the set with their paths rewritten to URLs."""
    with open(run_file(path).path, "rb") as f:
        found = decoded_set(f.read(), path)
    refs = checked_refs(found, path)
    urls = _SourceURLs(path)
    rewritten = dict(refs)
    for key in sorted(refs, key=_natural_order):
        if is_reference(refs[key]):
            rewritten[key] = [urls.of(refs[key][0])] + refs[key][1:]
    for key, value in refs.items():
        if key.endswith(".zattrs") and isinstance(value, str):
            rewritten[key] = _attributes_rewritten(value, urls)
    documents = {FILES_JSON: files_json(urls.files),
                 RUN_JSON: json_bytes(dict(found, refs=rewritten))}
    local = len(urls.files)
    return ServedRun(urls.files, documents, "refs=" + RUN_JSON,
                     "%s (%d local file%s)" % (path, local, "" if local == 1 else "s"))


class _SourceURLs(object):
    """The URL each source of a set is served at, the local files numbered as first met."""

    def __init__(self, set_path):
        self.set_path = set_path
        self.files = []
        self.index = {}

    def of(self, source):
        if source.lower().startswith(HTTP_SCHEMES):
            return source
        path = source[len(LOCAL_SCHEME):] if source.startswith(LOCAL_SCHEME) else source
        if "://" in path:
            raise CBFError("%s: source %s is neither a local file nor an http(s) URL"
                           % (self.set_path, source))
        found = run_file(path, self.set_path)
        if found.path not in self.index:
            self.index[found.path] = len(self.files)
            self.files.append(found)
        return file_url(self.index[found.path], found.name)


def _attributes_rewritten(text, urls):
    """A .zattrs text whose "sources" list (references() keeps one) names the served URLs."""
    try:
        attributes = json.loads(text)
    except ValueError:
        return text
    if not isinstance(attributes, dict) or not isinstance(attributes.get("sources"), list):
        return text
    attributes["sources"] = [urls.of(source) if isinstance(source, str) else source
                             for source in attributes["sources"]]
    return json.dumps(attributes)


def _natural_order(key):
    """data/2.0.0 before data/10.0.0: numbers in a key compared as numbers."""
    return [(0, int(part), "") if part.isdigit() else (1, 0, part)
            for part in re.split(r"(\d+)", key)]
