# Decodes one LZO block (u32 uncompressed size, u32 compressed size, LZO1X bytes) with the
# system's LZO binding and writes the plain bytes: lzo_decode.py <block file> <output file>
import struct
import sys

import lzo

with open(sys.argv[1], "rb") as f:
    block = f.read()
size, packed = struct.unpack_from("<II", block)
if len(block) != 8 + packed:
    sys.exit("block length does not match its header")
with open(sys.argv[2], "wb") as f:
    f.write(lzo.decompress(block[8:], False, max(size, 1)))
