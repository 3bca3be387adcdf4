# Types of zelto_cbf's public names. A frame is a numpy array where numpy
# imports, else a flat array.array of the counts, row by row.
import array
import datetime
import mmap
import os
from collections import OrderedDict
from typing import (Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional,
                    Sequence, Tuple, Union)

__version__: str

Frame = Any  # numpy.ndarray, or array.array without numpy
Value = Union[int, float, str, Tuple[float, float]]
Source = Union[str, bytes, bytearray, memoryview, mmap.mmap, "os.PathLike[str]", Any]
HeaderLike = Union["CBFHeader", Mapping[str, Any], Iterable[Tuple[str, Any]]]
Timeout = Union[float, Tuple[float, float]]  # seconds, or (to connect, between bytes)


class CBFError(ValueError): ...


class ElementType:
    name: str
    bits: int
    signed: bool
    dtype: str
    typecode: str
    low: int
    high: int


ELEMENT_TYPES: Tuple[ElementType, ...]


class CBFHeader(OrderedDict[str, Value]):
    units: Dict[str, str]
    timestamp: Optional[datetime.datetime]
    lines: List[str]
    raw: Dict[str, Tuple[str, str]]
    layout: List[Tuple[str, Any]]
    source_text: Optional[str]
    def __init__(self, items: Iterable[Tuple[str, Value]] = ...,
                 units: Optional[Mapping[str, str]] = ...,
                 timestamp: Optional[datetime.datetime] = ...) -> None: ...


class CBFImage:
    frames: List[Frame]
    name: Optional[str]
    sections: List[Any]
    source: Optional[Any]
    header: CBFHeader
    def __init__(self, frames: List[Frame], name: Optional[str], header: Optional[CBFHeader],
                 sections: List[Any], source: Optional[Any] = ...) -> None: ...
    @property
    def frame(self) -> Frame: ...
    @property
    def mime(self) -> Dict[str, str]: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def element_type(self) -> str: ...
    @property
    def stream_offset(self) -> int: ...
    @property
    def stream_size(self) -> int: ...
    def __array__(self, dtype: Any = ..., copy: Optional[bool] = ...) -> Any: ...
    def _repr_png_(self) -> bytes: ...


def read_cbf(source: Source, verify: bool = ..., use_numpy: Optional[bool] = ...) -> CBFImage: ...
def read_cbf_into(source: Source, frames_for: Callable[[List[Any]], List[Any]],
                  verify: bool = ...) -> CBFImage: ...
def from_cbf_bytes(data: Any, verify: bool = ..., use_numpy: Optional[bool] = ...) -> CBFImage: ...
def read_many(paths: Iterable[Any], workers: Optional[int] = ..., verify: bool = ...,
              use_numpy: Optional[bool] = ..., on_done: Optional[Callable[[], None]] = ...,
              progress: bool = ...) -> List[CBFImage]: ...
def iter_many(paths: Iterable[Any], workers: Optional[int] = ..., verify: bool = ...,
              use_numpy: Optional[bool] = ..., progress: bool = ...) -> Iterator[CBFImage]: ...
def to_cbf_bytes(frame: Any, width: Optional[int] = ..., height: Optional[int] = ...,
                 header: HeaderLike = ..., name: Optional[str] = ..., padding: int = ...,
                 convention: Optional[str] = ..., compression: Optional[str] = ...,
                 compression_level: Optional[int] = ...) -> bytes: ...
def write_cbf(path: Any, frame: Any, width: Optional[int] = ..., height: Optional[int] = ...,
              header: HeaderLike = ..., name: Optional[str] = ..., padding: int = ...,
              convention: Optional[str] = ..., compression: Optional[str] = ...,
              compression_level: Optional[int] = ...) -> int: ...
def open_series(paths_or_pattern: Union[str, Sequence[Any]], verify: bool = ...,
                frames_per_chunk: Optional[int] = ...) -> Any: ...
def references(paths_or_glob_or_urls: Union[str, "os.PathLike[str]", Sequence[Any]],
               workers: Optional[int] = ..., timeout: Optional[Timeout] = ...,
               retries: Optional[int] = ...) -> Dict[str, Any]: ...
def open_references(refs_or_path: Union[Dict[str, Any], str, "os.PathLike[str]"],
                    verify: bool = ..., timeout: Optional[Timeout] = ...,
                    retries: Optional[int] = ...) -> Any: ...
ByteOffset: Any
