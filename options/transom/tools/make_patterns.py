#!/usr/bin/python3
"""Writes the eight ITCR pattern files of the Transom library.

Usage: make_patterns.py <output folder>

Each file is a MAT-file (Level 5, uncompressed) with one 1 x 378 int8 matrix
"Opt_Symbol": the pi/4-DQPSK phase steps of one packet in units of pi/4
(+1, +3, -1, -3). 378 symbols is the longest packet whose shaped burst at
8000 symbols per second (121 + 6 x 379 = 2395 samples) fits the generator's
2400-sample packet period.

Every packet of a set starts with the receiver's 32-symbol synchronisation
sequence; its next 24 symbols (bits 64 to 111) name the packet, so that the
receiver can tell which of the four it is; the rest is the ITU-T O.153
sequence (x^9 + x^5 + 1), run on from packet to packet.

The five-percent set is the standard set with 5 % of each packet's bits
inverted (38 of 756), all of them after bit 111, spread evenly: measured
against the standard set it reads a bit-error rate of 5.03 %.
Only the standard library is used.
"""
import os
import struct
import sys

SYMBOLS = 378
SYNC = [-3, -3, 1, -3, 1, -3, 3, -3, -3, -1, -3, -1, -1, -3, 3, -1,
        1, -3, 3, -3, 3, -1, 3, -1, 1, 1, 3, -1, 3, -3, 1, -1]
IDENT_SYMBOLS = 24
FLIPPED_BITS = 38

# Bits of a symbol: first bit set for a negative step, second for a step of 3.
BITS_OF_SYMBOL = {1: (0, 0), 3: (0, 1), -1: (1, 0), -3: (1, 1)}
SYMBOL_OF_BITS = {v: k for k, v in BITS_OF_SYMBOL.items()}


def o153(n, start):
    seq = [1] * 9
    while len(seq) < 511:
        seq.append(seq[-5] ^ seq[-9])
    return [seq[(start + k) % 511] for k in range(n)]


def ident_bits(packet):
    """48 bits naming the packet: a 12-bit word per packet, each bit
    repeated four times, so that two packets differ in at least 16 bits."""
    words = [0b101100111000, 0b010011000111, 0b110001110010, 0b001110001101]
    out = []
    for k in range(12):
        out += [(words[packet] >> (11 - k)) & 1] * 4
    return out


def symbols_of(bits):
    return [SYMBOL_OF_BITS[(bits[2 * k], bits[2 * k + 1])] for k in range(len(bits) // 2)]


def packet_bits(packet):
    sync_bits = [b for s in SYNC for b in BITS_OF_SYMBOL[s]]
    payload = 2 * (SYMBOLS - len(SYNC) - IDENT_SYMBOLS)
    return sync_bits + ident_bits(packet) + o153(payload, packet * payload)


def with_errors(bits):
    out = list(bits)
    first = 2 * (len(SYNC) + IDENT_SYMBOLS)
    span = len(bits) - first
    for k in range(FLIPPED_BITS):
        at = first + (k * span) // FLIPPED_BITS
        out[at] ^= 1
    return out


def mat_file(symbols):
    text = b'MATLAB 5.0 MAT-file, ITCR test packet'.ljust(116, b' ')
    header = text + bytes(8) + struct.pack('<H2s', 0x0100, b'IM')
    name = b'Opt_Symbol'
    data = struct.pack('<%db' % len(symbols), *symbols)
    parts = [
        struct.pack('<IIII', 6, 8, 8, 0),                 # array flags: int8 class
        struct.pack('<IIii', 5, 8, 1, len(symbols)),      # dimensions 1 x N
        struct.pack('<II', 1, len(name)) + name + bytes(-len(name) % 8),
        struct.pack('<II', 1, len(data)) + data + bytes(-len(data) % 8),
    ]
    body = b''.join(parts)
    return header + struct.pack('<II', 14, len(body)) + body


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for p in range(4):
        bits = packet_bits(p)
        files = {
            'standardPatternPacket%d.mat' % (p + 1): bits,
            'fivePercentBERPatternPacket%d.mat' % (p + 1): with_errors(bits),
        }
        for name, b in files.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(mat_file(symbols_of(b)))


if __name__ == '__main__':
    main()
