# numpy arrays as data and as out: numpy's stubs give them no buffer method.
import numpy

import zelto


def use_arrays(stream: bytes) -> int:
    out = numpy.zeros(2, dtype=numpy.int32)
    zelto.encode_cbf(2, out)
    zelto.decode_cbf(numpy.int64(2), numpy.frombuffer(stream, dtype=numpy.uint8))
    return zelto.decode_cbf_into(2, stream, out)
