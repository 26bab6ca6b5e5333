#!/usr/bin/python3
"""Writes the P25 library's eight pattern files into a folder: MAT-file
Level 5 files, each holding one 1 x N int8 matrix "Opt_Symbol" of 4FSK
symbols (+1, +3, -1, -3; 0 marks a symbol the bit-error rate does not count).

Patterns, after the test patterns of the P25 transceiver measurement
methods (the common air interface's bits become symbols two at a time, most
significant first: 00 +1, 01 +3, 10 -1, 11 -3):

  p25tone.mat                  one superframe half (an LDU1 and an LDU2, 1728
                               symbols) of the standard tone pattern: frame
                               syncs, NID, link control, encryption sync,
                               low-speed data and status symbols coded from the
                               library's default parameters. The vocoder
                               frames of the 1011 Hz tone are not reproduced:
                               the voice fields carry the O.153 sequence
                               (x^9 + x^5 + 1) instead, a documented stand-in.
  p25calibration.mat           the tone pattern with every 20th bit inverted
                               (172 errors in 3456 bits, 4.98 %).
  p25standard_transmitter.mat  the O.153 511-bit sequence, twice (511 symbols).
  p25silence.mat               as the tone pattern, its voice fields carrying
                               the inverted O.153 sequence (stand-in for the
                               vocoder's silence frames).
  p25st_sym_rate.mat           +3 +3 -3 -3 repeated (1024 symbols).
  p25st_low_dev.mat            +1 +1 -1 -1 repeated (1024 symbols).
  p25st_mod_fid.mat            +3 +3 -3 +1 +1 +3 -1 +3 -3 -1 -3 -3 repeated
                               (1020 symbols).
  p25_modified_1011.mat        the tone pattern with the fields the library
                               builds (NID, link control, encryption sync,
                               low-speed data, status) set to 0: the bit-error
                               rate counts its syncs and voice fields, 2688
                               bits of 3456.

Only the standard library: /usr/bin/python3 make_data_files.py OUTPUT_FOLDER
"""
import os
import struct
import sys

LDU = 864
SYNC = [3, 3, 3, 3, 3, -3, 3, 3, -3, -3, 3, 3, -3, -3, -3, -3, 3, -3, 3, -3, -3, -3, -3, -3]
SYMBOL_OF_DIBIT = [1, 3, -1, -3]

# Symbol runs of the fields in an LDU (both ends included).
NID_RUNS = [(24, 34), (36, 56)]
HEX_WORD_RUNS = [(205, 214), (216, 225), (300, 319), (394, 394), (396, 414),
                 (489, 502), (504, 509), (584, 603), (678, 682), (684, 698)]
LSD_RUNS = [(773, 780), (781, 788)]
STATUS = list(range(35, LDU, 36))

# Default parameters: NAC, link control, status, low-speed data, key, algorithm,
# message indicator.
NAC = "293"
LINK_CONTROL = "000000000001000001"
STATUS_DIGIT = 0
LOW_SPEED = "00000000"
ENCRYPTION_SYNC = "000000000000000000" + "80" + "0000"

# Network identifier: check bit k is the parity of the word AND mask k.
NID_MASKS = [
    0xEC47, 0x9A64, 0x4D32, 0x2699, 0xFF0B, 0x93C2, 0x49E1, 0xC8B7, 0x881C, 0x440E, 0x2207, 0xFD44,
    0x7EA2, 0x3F51, 0xF3EF, 0x95B0, 0x4AD8, 0x256C, 0x12B6, 0x095B, 0xE8EA, 0x7475, 0xD67D, 0x8779,
    0xAFFB, 0xBBBA, 0x5DDD, 0xC2A9, 0x8D13, 0xAACE, 0x5567, 0xC6F4, 0x637A, 0x31BD, 0xF499, 0x960B,
    0xA742, 0x53A1, 0xC597, 0x8E8C, 0x4746, 0x23A3, 0xFD96, 0x7ECB, 0xD322, 0x6991, 0xD88F, 0x0003]
HAMMING_ROWS = [0b1110, 0b1101, 0b1011, 0b0111, 0b0011, 0b1100]
LSD_ROWS = [0x4E, 0x27, 0x8F, 0xDB, 0xF1, 0xE4, 0x72, 0x39]


def gf64():
    exp, log = [0] * 63, [0] * 64
    x = 1
    for k in range(63):
        exp[k], log[x] = x, k
        x <<= 1
        if x & 64:
            x ^= 0x43
    return exp, log


EXP, LOG = gf64()


def gf_mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[(LOG[a] + LOG[b]) % 63]


def rs_encode(data, roots):
    """Systematic Reed-Solomon over GF(64) with roots alpha^1 .. alpha^roots."""
    g = [1]
    for i in range(1, roots + 1):
        nxt = g + [0]
        for k in range(len(g)):
            nxt[k + 1] ^= gf_mul(g[k], EXP[i % 63])
        g = nxt
    rem = list(data) + [0] * roots
    for k in range(len(data)):
        lead = rem[k]
        if lead:
            for j in range(len(g)):
                rem[k + j] ^= gf_mul(lead, g[j])
    return list(data) + rem[len(data):]


def bits_of(value, count):
    return [(value >> (count - 1 - k)) & 1 for k in range(count)]


def nid_bits(word):
    return bits_of(word, 16) + [bin(word & m).count("1") & 1 for m in NID_MASKS]


def hex_words(digits):
    words = []
    for k in range(0, len(digits), 3):
        d0, d1, d2 = (int(c, 16) for c in digits[k:k + 3])
        words += [d0 * 4 + (d1 >> 2), (d1 & 3) * 16 + d2]
    return words


def hamming(word):
    check = 0
    for b in range(6):
        if (word >> (5 - b)) & 1:
            check ^= HAMMING_ROWS[b]
    return bits_of(word, 6) + bits_of(check, 4)


def hex_word_bits(digits, roots):
    bits = []
    for word in rs_encode(hex_words(digits), roots):
        bits += hamming(word)
    return bits


def lsd_bits(byte):
    check = 0
    for b in range(8):
        if (byte >> (7 - b)) & 1:
            check ^= LSD_ROWS[b]
    return bits_of(byte, 8) + bits_of(check, 8)


def write_runs(ldu, runs, bits):
    k = 0
    for first, last in runs:
        for s in range(first, last + 1):
            ldu[s] = SYMBOL_OF_DIBIT[bits[k] * 2 + bits[k + 1]]
            k += 2


def field_positions(runs):
    return [s for first, last in runs for s in range(first, last + 1)]


BUILT = set(field_positions(NID_RUNS) + field_positions(HEX_WORD_RUNS) + field_positions(LSD_RUNS) + STATUS)
VOICE = [s for s in range(24, LDU) if s not in BUILT]


def pn9(count, invert=False):
    """ITU-T O.153 sequence x^9 + x^5 + 1, register all ones at the start."""
    reg, out = 0x1FF, []
    for _ in range(count):
        bit = ((reg >> 8) ^ (reg >> 4)) & 1
        out.append(bit ^ (1 if invert else 0))
        reg = ((reg << 1) | bit) & 0x1FF
    return out


def framed_pattern(voice_bits, with_fields=True):
    pattern = []
    voice = iter(voice_bits)
    for duid, lsd in (("5", LOW_SPEED[:4]), ("A", LOW_SPEED[4:])):
        ldu = [0] * LDU
        ldu[:24] = SYNC
        for s in VOICE:
            ldu[s] = SYMBOL_OF_DIBIT[next(voice) * 2 + next(voice)]
        if with_fields:
            write_runs(ldu, NID_RUNS, nid_bits(int(NAC + duid, 16)))
            coded = hex_word_bits(LINK_CONTROL, 12) if duid == "5" else hex_word_bits(ENCRYPTION_SYNC, 8)
            write_runs(ldu, HEX_WORD_RUNS, coded)
            write_runs(ldu, LSD_RUNS[:1], lsd_bits(int(lsd[:2], 16)))
            write_runs(ldu, LSD_RUNS[1:], lsd_bits(int(lsd[2:], 16)))
            for s in STATUS:
                ldu[s] = SYMBOL_OF_DIBIT[STATUS_DIGIT]
        pattern += ldu
    return pattern


def symbols_to_bits(symbols):
    return [b for s in symbols for b in bits_of(SYMBOL_OF_DIBIT.index(s), 2)]


def bits_to_symbols(bits):
    return [SYMBOL_OF_DIBIT[bits[k] * 2 + bits[k + 1]] for k in range(0, len(bits), 2)]


def mat_file(symbols):
    def element(data_type, payload):
        pad = (-len(payload)) % 8
        return struct.pack("<II", data_type, len(payload)) + payload + b"\0" * pad

    header = b"MATLAB 5.0 MAT-file, P25 test pattern".ljust(116, b" ") + b"\0" * 8
    header += struct.pack("<H", 0x0100) + b"IM"
    body = element(6, struct.pack("<II", 8, 0))            # array flags: int8 class
    body += element(5, struct.pack("<ii", 1, len(symbols)))  # 1 x N
    body += element(1, b"Opt_Symbol")
    body += element(1, struct.pack("<%db" % len(symbols), *symbols))
    return header + struct.pack("<II", 14, len(body)) + body


def patterns():
    voice_bits = 2 * 2 * len(VOICE)
    tone = framed_pattern(pn9(voice_bits))
    calibration_bits = symbols_to_bits(tone)
    for k in range(19, len(calibration_bits), 20):
        calibration_bits[k] ^= 1
    modified = framed_pattern(pn9(voice_bits), with_fields=False)
    for s in range(len(modified)):
        if s % LDU in BUILT:
            modified[s] = 0
    return {
        "p25tone.mat": tone,
        "p25calibration.mat": bits_to_symbols(calibration_bits),
        "p25standard_transmitter.mat": bits_to_symbols(pn9(511) + pn9(511)),
        "p25silence.mat": framed_pattern(pn9(voice_bits, invert=True)),
        "p25st_sym_rate.mat": [3, 3, -3, -3] * 256,
        "p25st_low_dev.mat": [1, 1, -1, -1] * 256,
        "p25st_mod_fid.mat": [3, 3, -3, 1, 1, 3, -1, 3, -3, -1, -3, -3] * 85,
        "p25_modified_1011.mat": modified,
    }


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, symbols in patterns().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(mat_file(symbols))


if __name__ == "__main__":
    main()
