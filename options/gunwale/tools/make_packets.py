#!/usr/bin/python3
"""Writes the five data files of the Gunwale ACSES generator and receiver.

Usage: make_packets.py <output folder>

Each file is a MAT-file (Level 5, uncompressed) holding one uint8 matrix:

  ACSES_test_packets.mat            "canned_packets", 148 x 48: one packet per
                                    slot of the six-second cycle
  ACSES_test_packets_even_odd.mat   the same set for the even/odd arrangement
  ACSES_test_packets_w_5pct_ber.mat the set with 5 % of the test-payload bits
                                    inverted after the CRCs were computed
  ACSES_test_packets_w_5pct_ber_even_odd.mat  both
  ACSES_BER_sequence.mat            "ber_sequence", 1 x 90: the test payload

A packet (148 bytes, sent most significant bit first): byte 0 and the
preamble bytes 1..8 are 0xCC (a tone of a quarter of the bit rate); byte 9
0xF5 (upper four bits ones); byte 10 the slot number; bytes 12..14 a fixed
header; byte 15 the type 2 (sequence numbers counted modulo 24); bytes 16, 19
and 22 the slot number and 17..18, 20..21, 23..24 the sequence number (slot
mod 24), big-endian; bytes 25..31 the level tones (0x00 0x00 0xFF 0xFF 0xFF
0x00 0x00: a run of zeros, of ones and of zeros that the receiver measures the
deviation on); bytes 32..36 zero; bytes 37..126 the test payload, the
O.153-style sequence x^9 + x^5 + 1 (nine ones first); bytes 127..128 the
CRC-16 of bytes 12..126 and 129..130 that of bytes 9..128 (polynomial 0x1021,
register 0xFFFF, result inverted, in the register form
r = (r << 8) ^ T[r >> 8] ^ b); the rest zero.

Only the standard library is used.
"""
import os
import random
import struct
import sys

PACKET = 148
SLOTS = 48
PAYLOAD = 90


def crc16_table():
    table = []
    for i in range(256):
        r = i << 8
        for _ in range(8):
            r = ((r << 1) ^ 0x1021) if r & 0x8000 else (r << 1)
        table.append(r & 0xFFFF)
    return table


TABLE = crc16_table()


def crc16(data):
    r = 0xFFFF
    for b in data:
        r = ((r << 8) & 0xFFFF) ^ TABLE[r >> 8] ^ b
    return r ^ 0xFFFF


def test_payload():
    state = [1] * 9
    bits = []
    for _ in range(PAYLOAD * 8):
        out = state[8] ^ state[4]
        bits.append(state[8])
        state = [out] + state[:8]
    return bytes(int("".join(str(b) for b in bits[i:i + 8]), 2) for i in range(0, len(bits), 8))


def packet(slot, payload):
    p = bytearray(PACKET)
    p[0:9] = b"\xCC" * 9
    p[9] = 0xF5
    p[10] = slot
    p[12:15] = b"\x41\x43\x53"
    p[15] = 2
    seq = slot % 24
    for at in (16, 19, 22):
        p[at] = slot
        p[at + 1:at + 3] = struct.pack(">H", seq)
    p[25:32] = b"\x00\x00\xFF\xFF\xFF\x00\x00"
    p[37:37 + PAYLOAD] = payload
    p[127:129] = struct.pack(">H", crc16(p[12:127]))
    p[129:131] = struct.pack(">H", crc16(p[9:129]))
    return p


def with_errors(p, rng):
    """Inverts 5 % of the test payload's bits (36 of 720)."""
    p = bytearray(p)
    for bit in rng.sample(range(PAYLOAD * 8), PAYLOAD * 8 // 20):
        p[37 + bit // 8] ^= 0x80 >> (bit % 8)
    return p


def mat_uint8(name, rows, columns, data):
    def element(tag, payload):
        pad = (-len(payload)) % 8
        return struct.pack("<II", tag, len(payload)) + payload + b"\0" * pad
    body = element(6, struct.pack("<II", 9, 0))           # array flags, uint8 class
    body += element(5, struct.pack("<ii", rows, columns))  # dimensions
    body += element(1, name.encode())                      # name
    body += element(2, bytes(data))                        # real part, column by column
    text = b"MATLAB 5.0 MAT-file, ACSES test data".ljust(116, b" ")
    header = text + b"\0" * 8 + struct.pack("<H", 0x0100) + b"IM"
    return header + struct.pack("<II", 14, len(body)) + body


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    payload = test_payload()
    clean = [packet(s, payload) for s in range(SLOTS)]
    rng = random.Random(9615)
    errored = [with_errors(p, rng) for p in clean]
    sets = {
        "ACSES_test_packets.mat": clean,
        "ACSES_test_packets_even_odd.mat": clean,
        "ACSES_test_packets_w_5pct_ber.mat": errored,
        "ACSES_test_packets_w_5pct_ber_even_odd.mat": errored,
    }
    for name, packets in sets.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(mat_uint8("canned_packets", PACKET, SLOTS, b"".join(packets)))
    with open(os.path.join(folder, "ACSES_BER_sequence.mat"), "wb") as f:
        f.write(mat_uint8("ber_sequence", 1, PAYLOAD, payload))


if __name__ == "__main__":
    main()
