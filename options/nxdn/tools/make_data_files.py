#!/usr/bin/python3
"""Writes the pattern data files of the NXDN and dPMR option libraries.

    python3 options/nxdn/tools/make_data_files.py FOLDER [NXDN|DPMR]

writes the 9 NXDN files (or the 5 dPMR files) into FOLDER: MAT-file Level 5, uncompressed, each one int8 row matrix
"Opt_Symbol" of 4FSK symbols (-3, -1, +1, +3). Standard library only.

The patterns:
- *_O_153: the ITU-T O.153 pseudo-random sequence of length 2^9 - 1 from
  x^9 + x^5 + 1 (all-ones seed), two periods (1022 bits, 511 symbols), each
  bit pair a symbol by the 4FSK dibit mapping (00 +1, 01 +3, 10 -1, 11 -3).
- NXDN_O_153_Framed: 16 NXDN traffic frames (frame sync, LICH, SACCH with
  RAN 0) whose 288 payload bits carry the O.153 sequence without a break.
- NXDN_1031_HRL, NXDN_1031_HRH: 16 NXDN voice frames (4 superframes) whose
  payload repeats the half-rate 1031 Hz test-tone codeword
  CE A8 FE 83 AC C4 58 20 0A four times; NXDN_1011_FRH the same with the
  full-rate test-tone codeword. The SACCH carries RAN 0; the libraries
  rewrite it with the configured RAN when they load these three files.
- *_CAL: the four levels in turn (+3, +1, -1, -3), 2400 symbols.
- *_Max_dev: +3, +3, -3, -3 repeated, 2400 symbols (outer deviation).
- *_3rd_dev: +1, +1, -1, -1 repeated, 2400 symbols (a third of it).
- *_Interference: O.153 as above from the middle of its period, 2400 symbols,
  the modulation of an interfering signal.
"""
import os
import struct
import sys

DIBIT = {(0, 0): 1, (0, 1): 3, (1, 0): -1, (1, 1): -3}


def o153(n, skip=0):
    """O.153 bits: x^9 + x^5 + 1, register seeded with ones."""
    reg = [1] * 9
    out = []
    for _ in range(skip + n):
        bit = reg[8] ^ reg[4]
        out.append(reg[8])
        reg = [bit] + reg[:8]
    return out[skip:]


def to_symbols(bits):
    return [DIBIT[(bits[i], bits[i + 1])] for i in range(0, len(bits) - 1, 2)]


def bits_of(value, count):
    return [(value >> (count - 1 - k)) & 1 for k in range(count)]


def bytes_to_bits(data):
    return [b for byte in data for b in bits_of(byte, 8)]


# ---- NXDN traffic frame (the air interface's channel coding) ----

def crc6(bits):
    reg = 0x3F
    for x in bits:
        f = x ^ (reg >> 5)
        reg = (reg << 1) & 0x3F
        if f:
            reg ^= 0x27
    return bits_of(reg, 6)


def conv_encode(bits):
    d = [0, 0, 0, 0]  # D1 (newest) .. D4
    out = []
    for b in bits:
        out.append(b ^ d[2] ^ d[3])
        out.append(b ^ d[0] ^ d[1] ^ d[3])
        d = [b] + d[:3]
    return out


def sacch(info26):
    block = info26 + crc6(info26) + [0, 0, 0, 0]
    code = conv_encode(block)
    keep = [1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0]
    kept = [c for i, c in enumerate(code) if keep[i % 12]]
    rows, cols = 5, 12
    out = [0] * 60
    for r in range(rows):
        for c in range(cols):
            out[c * rows + r] = kept[r * cols + c]
    return out


def scramble(symbols):
    seq = [0, 0, 1, 0, 0, 1, 1, 1, 0]
    while len(seq) < 182:
        seq.append(seq[-9] ^ seq[-5])
    return [(-s if i >= 10 and seq[i - 10] else s) for i, s in enumerate(symbols)]


def traffic_frame(structure, ran, payload18, raw288):
    info = bits_of(structure, 2) + bits_of(ran, 6) + payload18
    lich = 0x62 | (3 << 2)  # voice traffic, channel flag set, option 3 (raw payload)
    lich_bits = [b for k in range(8) for b in ((lich >> (7 - k)) & 1, 1)]
    bits = bits_of(0xCDF59, 20) + lich_bits + sacch(info) + raw288
    return scramble(to_symbols(bits))


def voice_frames(codeword36, frames=16):
    # Voice call SACCH: structure 3, 2, 1, 0 over the superframe and the call
    # message in four 18-bit parts.
    message = bytes_to_bits(bytes([0x01, 0x00, 0x20, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00]))
    out = []
    for f in range(frames):
        pos = f % 4
        out += traffic_frame(3 - pos, 0, message[18 * pos:18 * pos + 18], bytes_to_bits(codeword36))
    return out


def framed_prbs(frames=16):
    prbs = o153(288 * frames)
    idle = bytes_to_bits(bytes([0x10, 0x00, 0x00]))[:18]
    return [s for f in range(frames)
            for s in traffic_frame(3, 0, idle, prbs[288 * f:288 * f + 288])]


HALF_RATE_TONE = bytes.fromhex('CEA8FE83ACC458200A') * 4
FULL_RATE_TONE_18 = bytes.fromhex('38 92 84 90 D4 33 C0 BE 1B 91 84 4F F0 58 A5 89 D8 39')
FULL_RATE_TONE = FULL_RATE_TONE_18 + FULL_RATE_TONE_18[:17] + b'\x3b'


def repeat(cycle, n=2400):
    return [cycle[i % len(cycle)] for i in range(n)]


def write_mat(path, symbols):
    """MAT-file Level 5: 128-byte header, one miMATRIX of class int8."""
    def element(dtype, payload):
        pad = (-len(payload)) % 8
        return struct.pack('<II', dtype, len(payload)) + payload + b'\0' * pad

    mi_int8, mi_int32, mi_uint32, mi_matrix = 1, 5, 6, 14
    mx_int8_class = 8
    body = (element(mi_uint32, struct.pack('<II', mx_int8_class, 0))
            + element(mi_int32, struct.pack('<ii', 1, len(symbols)))
            + element(mi_int8, b'Opt_Symbol')
            + element(mi_int8, struct.pack('<%db' % len(symbols), *symbols)))
    text = b'MATLAB 5.0 MAT-file, Q4700 pattern data'.ljust(116, b' ')
    header = text + b'\0' * 8 + struct.pack('<H', 0x0100) + b'IM'
    with open(path, 'wb') as f:
        f.write(header + struct.pack('<II', mi_matrix, len(body)) + body)


def main(folder, option):
    common = {
        'CAL': repeat([3, 1, -1, -3]),
        'O_153': to_symbols(o153(1022)),
        'Interference': to_symbols(o153(4800, skip=255)),
        'Max_dev': repeat([3, 3, -3, -3]),
        '3rd_dev': repeat([1, 1, -1, -1]),
    }
    nxdn = {
        'NXDN_1031_HRL': voice_frames(HALF_RATE_TONE),
        'NXDN_1031_HRH': voice_frames(HALF_RATE_TONE),
        'NXDN_1011_FRH': voice_frames(FULL_RATE_TONE),
        'NXDN_O_153_Framed': framed_prbs(),
    }
    nxdn.update({'NXDN_' + k: v for k, v in common.items()})
    dpmr = {'DPMR_' + k: v for k, v in common.items()}
    files = {'NXDN': nxdn, 'DPMR': dpmr}[option]
    os.makedirs(folder, exist_ok=True)
    for name, symbols in files.items():
        write_mat(os.path.join(folder, name + '.mat'), symbols)


if __name__ == '__main__':
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ['NXDN'], ['DPMR']):
        sys.exit('usage: make_data_files.py FOLDER [NXDN|DPMR]')
    main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else 'NXDN')
