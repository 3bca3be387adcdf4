# Calls the stubs must refuse: each marked line gives an error containing the
# text after "E:", and no other line gives one.
import zelto

zelto.decode_cbf("3", b"\x01\x02\x03")  # E: Argument 1 to "decode_cbf" has incompatible type "str"; expected "SupportsIndex"
zelto.encode_cbf(2.0, b"\x01\x00\x00\x00")  # E: Argument 1 to "encode_cbf" has incompatible type "float"; expected "SupportsIndex"
zelto.encode_cbf(1, u"\x01\x00\x00\x00")  # E: Argument 2 to "encode_cbf" has incompatible type "str"
zelto.decode_cbf_into(1, b"\x01", b"\x00" * 4)  # E: Argument 3 to "decode_cbf_into" has incompatible type "bytes"
zelto.decode_cbf_into(1, b"\x01")  # E: Too few arguments for "decode_cbf_into"
zelto.encode_cbf(count=1, data=b"\x01\x00\x00\x00")  # E: Unexpected keyword argument "count" for "encode_cbf"
numbers: int = zelto.decode_cbf(1, b"\x01")  # E: Incompatible types in assignment (expression has type "bytes", variable has type "int")
stream: str = zelto.encode_cbf(1, b"\x01\x00\x00\x00")  # E: (expression has type "bytes", variable has type "str")
used: bytes = zelto.decode_cbf_into(1, b"\x01", bytearray(4))  # E: (expression has type "int", variable has type "bytes")
version: int = zelto.__version__  # E: (expression has type "str", variable has type "int")
zelto.decode  # E: Module has no attribute "decode"
