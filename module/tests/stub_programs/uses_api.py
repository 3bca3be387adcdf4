# Calls the stubs must accept, type-checked with mypy --strict and never run.
import array
import mmap

import zelto


def use_every_name(frame: bytes, mapped: mmap.mmap) -> None:
    stream: bytes = zelto.encode_cbf(2, frame)
    zelto.encode_cbf(2, bytearray(frame))
    zelto.encode_cbf(2, memoryview(frame))
    zelto.encode_cbf(2, array.array("i", [1, 2]))
    zelto.encode_cbf(2, mapped)
    numbers: bytes = zelto.decode_cbf(2, stream)
    zelto.decode_cbf(2, memoryview(stream)[1:])
    zelto.decode_cbf(2, mapped)
    out = bytearray(len(numbers))
    used: int = zelto.decode_cbf_into(1, stream, out)
    used += zelto.decode_cbf_into(1, memoryview(stream)[used:], memoryview(out)[4:])
    zelto.decode_cbf_into(2, bytearray(stream), array.array("i", [0, 0]))
    zelto.decode_cbf_into(2, stream, mapped)
    version: str = zelto.__version__
    try:
        zelto.decode_cbf(3, b"")
    except zelto.Error as e:
        message: str = str(e)
    raise zelto.Error(version, message)
