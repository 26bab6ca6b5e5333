#!/usr/bin/python3
"""Writes the nine DMR pattern files of the Bollard generator.

Usage: make_patterns.py <output folder>

Each file is a MAT-file (Level 5, uncompressed) holding one 1 x 1728 int8
matrix "Opt_Symbol": one 360 ms cycle of 12 slots of 144 symbols, each slot
the 12 symbols of the CACH followed by the 132 symbols of the burst, from the
burst definitions of ETSI TS 102 361-1:

  MS_1031  mobile voice superframe A-F, every vocoder frame the 1031 Hz test
           tone frame, group voice link control
  MS_1BER  the same tone superframe with unit-to-unit link control
  MS_O153  mobile voice superframe whose 6 x 216 payload bits run through the
           ITU-T O.153 sequence (x^9 + x^5 + 1, nine ones first) from its start
  MS_SLNT  mobile voice superframe of AMBE+2 silence frames
  BS_BUSY  base station, 12 idle bursts, CACH access type busy
  BS_IDLE  base station, 12 idle bursts, CACH access type idle
  MS_WAKE  mobile data burst (CSBK data type) in slot 0, the repeater wake-up
  MS_PN9   as MS_O153; the generator runs the sequence on across cycles

Eight files serve the generator's nine table entries: MS_O153 is both the
selectable O.153 pattern and the single-burst probe of the duplex procedure.

The CACH of the base-station patterns carries the TACT (access type, TDMA
channel, LCSS, Hamming (7,4) parity) and a short LC with system parameters
(model 1, net 5, site 3) spread over four CACH bursts. Idle and wake-up
payloads are O.153 fill; the generator rewrites colour codes, slot types,
EMBs and the embedded LC, so those fields here only have to be well formed.
Only the standard library is used.
"""
import os
import struct
import sys

SYMBOLS_PER_CYCLE = 1728
SLOTS = 12

# Sync patterns, TS 102 361-1 9.1.1, as 48 bits.
SYNC_BS_VOICE = 0x755FD7DF75F7
SYNC_BS_DATA = 0xDFF57D75DF5D
SYNC_MS_VOICE = 0x7F7D5DD57DFD
SYNC_MS_DATA = 0xD5D7F77FD757

# Vocoder frames of 72 bits (after the AMBE+2 FEC).
FRAME_1031 = bytes.fromhex('CEA8FE83ACC458200A')
FRAME_SILENCE = bytes.fromhex('B9E881526173002A6B')

DATA_TYPE_CSBK = 3
DATA_TYPE_IDLE = 9
DEFAULT_COLOUR_CODE = 1

# Dibit of each symbol: +3 = 01, +1 = 00, -1 = 10, -3 = 11.
SYMBOL_OF_DIBIT = {0b00: 1, 0b01: 3, 0b10: -1, 0b11: -3}


def bits_of(value, n):
    return [(value >> (n - 1 - k)) & 1 for k in range(n)]


def bits_of_bytes(data):
    out = []
    for b in data:
        out += bits_of(b, 8)
    return out


def value_of(bits):
    v = 0
    for b in bits:
        v = (v << 1) | b
    return v


def o153(n, start=0):
    """ITU-T O.153: b[k] = b[k-5] xor b[k-9], nine ones first, period 511."""
    seq = [1] * 9
    while len(seq) < 511:
        seq.append(seq[-5] ^ seq[-9])
    return [seq[(start + k) % 511] for k in range(n)]


def golay_20_8_parity(data):
    """Golay (20,8): the (23,12) code of g(x) = x^11+x^10+x^6+x^5+x^4+x^2+1,
    extended by an even parity bit and shortened by four (TS 102 361-1 B.3.1)."""
    rem = data << 11
    for bit in range(18, 10, -1):
        if rem & (1 << bit):
            rem ^= 0xC75 << (bit - 11)
    parity = (rem & 0x7FF) << 1
    weight = bin(data).count('1') + bin(rem & 0x7FF).count('1')
    return parity | (weight & 1)


def qr_16_7_parity(data):
    """Quadratic residue (16,7,6): (17,9) with g(x) = x^8+x^5+x^4+x^3+1,
    shortened by two and extended by an even parity bit (TS 102 361-1 B.3.2)."""
    rem = data << 8
    for bit in range(14, 7, -1):
        if rem & (1 << bit):
            rem ^= 0x139 << (bit - 8)
    weight = bin(data).count('1') + bin(rem & 0xFF).count('1')
    return ((rem & 0xFF) << 1) | (weight & 1)


def hamming_16_11_parity(d):
    """Hamming (16,11,4) of TS 102 361-1 B.3.4, d a list of 11 bits."""
    return [
        d[0] ^ d[1] ^ d[2] ^ d[3] ^ d[5] ^ d[7] ^ d[8],
        d[1] ^ d[2] ^ d[3] ^ d[4] ^ d[6] ^ d[8] ^ d[9],
        d[2] ^ d[3] ^ d[4] ^ d[5] ^ d[7] ^ d[9] ^ d[10],
        d[0] ^ d[1] ^ d[2] ^ d[4] ^ d[6] ^ d[7] ^ d[10],
        d[0] ^ d[2] ^ d[5] ^ d[6] ^ d[8] ^ d[9] ^ d[10],
    ]


def hamming_17_12_parity(d):
    """Hamming (17,12,3) of TS 102 361-1 B.3.3, d a list of 12 bits."""
    return [
        d[0] ^ d[1] ^ d[2] ^ d[3] ^ d[6] ^ d[7] ^ d[9],
        d[0] ^ d[1] ^ d[2] ^ d[3] ^ d[4] ^ d[7] ^ d[8] ^ d[10],
        d[1] ^ d[2] ^ d[3] ^ d[4] ^ d[5] ^ d[8] ^ d[9] ^ d[11],
        d[0] ^ d[1] ^ d[4] ^ d[5] ^ d[7] ^ d[10],
        d[0] ^ d[4] ^ d[5] ^ d[6] ^ d[8] ^ d[11],
    ]


def tact_bits(at, tc, lcss):
    """TACT with its Hamming (7,4) parity: syndrome columns 5, 7, 6, 3 for
    AT, TC, LCSS high, LCSS low and 4, 2, 1 for the parity bits."""
    data = [at, tc, lcss >> 1, lcss & 1]
    syndrome = 0
    for bit, column in zip(data, (5, 7, 6, 3)):
        if bit:
            syndrome ^= column
    return data + [(syndrome >> 2) & 1, (syndrome >> 1) & 1, syndrome & 1]


def crc8(bits):
    """CRC-8 of the short LC, g(x) = x^8 + x^2 + x + 1 (TS 102 361-1 B.3.7)."""
    reg = 0
    for b in bits:
        fb = ((reg >> 7) & 1) ^ b
        reg = (reg << 1) & 0xFF
        if fb:
            reg ^= 0x07
    return bits_of(reg, 8)


def short_lc_fragments(model, net, site):
    """C_SYS_Parms short LC (SLCO 2) coded into four 17-bit CACH fragments:
    3 rows of Hamming (17,12,3), a row of column parity, interleaved by
    (4 i) mod 67 with bit 67 in place (TS 102 361-1 B.2.1)."""
    widths = {0: (9, 3), 1: (7, 5), 2: (4, 8), 3: (2, 10)}[model]
    info = bits_of(2, 4) + bits_of(model, 2) + bits_of(net, widths[0]) + bits_of(site, widths[1])
    info += [0] + bits_of(0, 9)  # Reg, common slot counter
    info += crc8(info)
    rows = []
    for r in range(3):
        d = info[12 * r:12 * r + 12]
        rows.append(d + hamming_17_12_parity(d))
    rows.append([rows[0][c] ^ rows[1][c] ^ rows[2][c] for c in range(17)])
    plain = [b for row in rows for b in row]
    raw = [0] * 68
    for i in range(67):
        raw[(4 * i) % 67] = plain[i]
    raw[67] = plain[67]
    return [raw[17 * k:17 * k + 17] for k in range(4)]


def cach(at, tc, lcss, fragment):
    """24 CACH bits: TACT at 0, 4, 8, 12, 14, 18, 22, the fragment elsewhere."""
    tact_pos = (0, 4, 8, 12, 14, 18, 22)
    out = [0] * 24
    tact = tact_bits(at, tc, lcss)
    for p, b in zip(tact_pos, tact):
        out[p] = b
    rest = [p for p in range(24) if p not in tact_pos]
    for p, b in zip(rest, fragment):
        out[p] = b
    return out


def emb(colour_code, lcss):
    data = (colour_code << 3) | lcss  # PI = 0
    return bits_of((data << 9) | qr_16_7_parity(data), 16)


def slot_type(colour_code, data_type):
    data = (colour_code << 4) | data_type
    return bits_of((data << 12) | golay_20_8_parity(data), 20)


def embedded_lc_fragments(lc):
    """Nine LC bytes with the mod-31 checksum into four 32-bit fragments."""
    checksum = bits_of(sum(lc) % 31, 5)
    lc_bits = bits_of_bytes(lc)
    m = [[0] * 16 for _ in range(8)]
    k = 0
    for r in range(7):
        for c in range(11 if r < 2 else 10):
            m[r][c] = lc_bits[k]
            k += 1
    for r in range(2, 7):
        m[r][10] = checksum[r - 2]
    for r in range(7):
        m[r][11:16] = hamming_16_11_parity(m[r][0:11])
    for c in range(16):
        m[7][c] = 0
        for r in range(7):
            m[7][c] ^= m[r][c]
    column_wise = [m[k % 8][k // 8] for k in range(128)]
    return [column_wise[32 * f:32 * f + 32] for f in range(4)]


def voice_burst(payload, middle):
    return payload[:108] + middle + payload[108:]


def data_burst(payload, colour_code, data_type, sync):
    st = slot_type(colour_code, data_type)
    assert len(payload) == 196
    return payload[:98] + st[:10] + bits_of(sync, 48) + st[10:] + payload[98:]


def group_lc(flco, destination=1, source=1):
    return bytes([flco, 0, 0]) + destination.to_bytes(3, 'big') + source.to_bytes(3, 'big')


def voice_superframe(payloads, lc):
    """Six voice bursts A-F in the even slots; odd slots and CACHs all zero."""
    fragments = embedded_lc_fragments(lc)
    lcss_of_burst = [None, 1, 3, 3, 2, 0]
    slots = []
    for k in range(SLOTS):
        if k % 2:
            slots.append([0] * 288)
            continue
        j = k // 2
        if j == 0:
            middle = bits_of(SYNC_MS_VOICE, 48)
        else:
            e = emb(DEFAULT_COLOUR_CODE, lcss_of_burst[j])
            signalling = fragments[j - 1] if j <= 4 else [0] * 32
            middle = e[:8] + signalling + e[8:]
        slots.append([0] * 24 + voice_burst(payloads[j], middle))
    return slots


def base_station_idle(access_type):
    fragments = short_lc_fragments(1, 5, 3)
    lcss_cycle = [1, 3, 3, 2]
    fill = o153(SLOTS * 196)
    slots = []
    for k in range(SLOTS):
        c = cach(access_type, k % 2, lcss_cycle[k % 4], fragments[k % 4])
        payload = fill[196 * k:196 * k + 196]
        slots.append(c + data_burst(payload, DEFAULT_COLOUR_CODE, DATA_TYPE_IDLE, SYNC_BS_DATA))
    return slots


def wake_up():
    slots = [[0] * 288 for _ in range(SLOTS)]
    slots[0] = [0] * 24 + data_burst(o153(196), DEFAULT_COLOUR_CODE, DATA_TYPE_CSBK, SYNC_MS_DATA)
    return slots


def to_symbols(slots):
    bits = [b for slot in slots for b in slot]
    assert len(bits) == 2 * SYMBOLS_PER_CYCLE
    return [SYMBOL_OF_DIBIT[(bits[2 * i] << 1) | bits[2 * i + 1]] for i in range(SYMBOLS_PER_CYCLE)]


def mat_file(symbols):
    """Level 5 MAT-file with the 1 x N int8 matrix "Opt_Symbol"."""
    header = b'MATLAB 5.0 MAT-file, DMR test pattern'.ljust(116, b' ')
    header += b'\0' * 8 + struct.pack('<H', 0x0100) + b'IM'
    name = b'Opt_Symbol'
    body = struct.pack('<II', 6, 8) + struct.pack('<II', 8, 0)  # flags: int8 class
    body += struct.pack('<II', 5, 8) + struct.pack('<ii', 1, len(symbols))
    body += struct.pack('<II', 1, len(name)) + name.ljust(16, b'\0')
    data = struct.pack('<%db' % len(symbols), *symbols)
    body += struct.pack('<II', 1, len(data)) + data + b'\0' * (-len(data) % 8)
    return header + struct.pack('<II', 14, len(body)) + body


def patterns():
    tone = bits_of_bytes(FRAME_1031) * 3
    silence = bits_of_bytes(FRAME_SILENCE) * 3
    o153_payloads = [o153(216, 216 * j) for j in range(6)]
    return {
        'MS_1031.MAT': voice_superframe([tone] * 6, group_lc(0)),
        'MS_1BER.MAT': voice_superframe([tone] * 6, group_lc(3)),
        'MS_O153.MAT': voice_superframe(o153_payloads, group_lc(0)),
        'MS_SLNT.MAT': voice_superframe([silence] * 6, group_lc(0)),
        'BS_BUSY.MAT': base_station_idle(1),
        'BS_IDLE.MAT': base_station_idle(0),
        'MS_WAKE.MAT': wake_up(),
        'MS_PN9.MAT': voice_superframe(o153_payloads, group_lc(0)),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, slots in patterns().items():
        data = mat_file(to_symbols(slots))
        path = os.path.join(out, name)
        tmp = path + '.tmp'
        with open(tmp, 'wb') as f:
            f.write(data)
        os.replace(tmp, path)


if __name__ == '__main__':
    main()
