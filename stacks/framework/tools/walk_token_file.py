#!/usr/bin/env python3
"""Walks a token file on its own: checks the 14-byte magic, then finds every
pool block header (big-endian magic 0x12D42F02) in the image and validates
its CRC-32 and its trailer's (zlib.crc32 over magic, size, id and 0 as
little-endian words, then the 16 name bytes).

Prints one line per block: "<name> <id hex> <data size> <header offset>",
then "size <image bytes>". Exits 1 at the first damaged frame."""
import struct
import sys
import zlib

HEADER_MAGIC = 0x12D42F02
TRAILER_MAGIC = 0x84A7E128
FILE_MAGIC = b"J9_MEMPOOL_V1\x00"


def frame(image, offset, magic):
    if offset + 32 > len(image):
        return None
    stored_magic, size, block_id = struct.unpack_from(">III", image, offset)
    name = image[offset + 12:offset + 28]
    (crc,) = struct.unpack_from(">I", image, offset + 28)
    if stored_magic != magic:
        return None
    sequence = struct.pack("<IIII", magic, size, block_id, 0) + name
    return size, block_id, name, zlib.crc32(sequence) == crc


def main(path):
    data = open(path, "rb").read()
    if data[:14] != FILE_MAGIC:
        print("bad magic")
        return 1
    image = data[14:]
    offset = 0
    while True:
        offset = image.find(struct.pack(">I", HEADER_MAGIC), offset)
        if offset < 0:
            break
        header = frame(image, offset, HEADER_MAGIC)
        if header is None or not header[3]:
            offset += 1
            continue
        size, block_id, name, _ = header
        trailer = frame(image, offset + 32 + size, TRAILER_MAGIC)
        if trailer is None or not trailer[3] or trailer[:3] != header[:3]:
            print("bad trailer of block at", offset)
            return 1
        print(name.rstrip(b"\x00").decode("ascii"), "%08X" % block_id, size, offset)
        offset += 64 + size
    print("size", len(image))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
