#!/usr/bin/python3
"""Writes the ten P25 Phase 2 pattern files of the Ratline library.

Usage: make_patterns.py <output folder>

Each file is a MAT-file (Level 5, uncompressed) holding one 1 x N int8 matrix
"Opt_Symbol" of symbols +1, +3, -1, -3 (dibit 00 = +1, 01 = +3, 10 = -1,
11 = -3). Every pattern is a whole number of superframes of 12 slots of 180
symbols (2160 symbols per superframe), so the generator shapes inbound
patterns into bursts and plays outbound ones from their superframe sync.

Slot layout, the same in every file:
  symbols 0-9 and 170-179   the two halves of the inter-slot channel; the
                            outbound superframe sync (S-ISCH, 40 bits
                            0x575D57F7FF) sits across the boundary from slot
                            11 into slot 0 of the next superframe, the other
                            boundaries carry fill
  symbols 10, 47, 132, 169  inbound: the four DUID symbols (8,4,4 codeword;
                            the receiver numbers the code's 15 non-zero
                            words 0 to 14, nibble 1 to 15, and reads the
                            all-zero word of nibble 0 as no DUID, 15)
  symbols 46, 83, 132, 169  outbound: the four DUID symbols
  inbound symbols 79-99     the inbound sync word (21 symbols) between fixed
                            guards (+1 -1 +1 -1 before, -1 +1 -1 +1 after) in
                            slots 2, 6 and 10 (one every 7200 receive
                            samples); slot 2 also carries a 60-symbol
                            superframe marker (+3 and -3 after ITU-T O.152)
                            from symbol 15
  inbound pair numbers      the receiver takes slots two by two from a sync
                            slot (pairs 0 to 5 start at slots 0, 2, ..., 10);
                            the pair's number (0 to 23) sits in 10 symbols
                            from symbol 170: of the slot after the sync slot
                            for pairs 1, 3, 5 (opened by a sync), of the
                            pair's first slot for pairs 0, 2, 4
  other symbols             payload: the ITU-T O.153 sequence (x^9 + x^5 + 1,
                            nine ones first), running on from slot to slot
                            (outbound: the same in every slot)

The public 1031 Hz tone test patterns carry vocoder frames that only a
vocoder can build; these files carry the O.153 payload in their place, which
the bit-error measurement compares the same way.

  OB_STTP_1031, OB_STTP_CAL, OB_STP     outbound, 4 superframes of voice
                                        slots (nibble 0: the receiver's
                                        DUID 15), the same 180 O.153
                                        symbols in every slot
  IB_STTP_1031, IB_STTP_CAL, IB_STP     inbound, 1 superframe
  IB_SYMM_STTP_1031                     inbound, symmetric: same content in
                                        every slot pair
  HI_DEVIATION                          +3/-3 only (largest deviation)
  LO_DEVIATION                          +1/-1 only (smallest deviation)
  INTERFERENCE                          O.153 symbols throughout
Only the standard library is used.
"""
import os
import struct
import sys

SLOT = 180
SLOTS = 12
SUPERFRAME = SLOT * SLOTS

SYMBOL_OF_DIBIT = {0b00: 1, 0b01: 3, 0b10: -1, 0b11: -3}

# Outbound superframe sync, 20 symbols.
OUTBOUND_SYNC = 0x575D57F7FF
# Inbound sync word of this library's patterns, 21 symbols (42 bits).
INBOUND_SYNC = 0x3DF57F5DD75
# DUID codewords by nibble value 0 to 15 ((8,4,4) code); the receiver's
# DUID number is the nibble less one, and 15 for nibble 0.
DUID = [0x00, 0x17, 0x2E, 0x39, 0x4B, 0x5C, 0x65, 0x72,
        0x8D, 0x9A, 0xA3, 0xB4, 0xC6, 0xD1, 0xE8, 0xFF]
INBOUND_DUID_SYMBOLS = (10, 47, 132, 169)
OUTBOUND_DUID_SYMBOLS = (46, 83, 132, 169)
INBOUND_SYNC_AT = 79
MARKER_AT = 15
SYNC_SLOTS = (2, 6, 10)
MARKER_SYMBOLS = 60


def symbols_of(value, n_symbols):
    return [SYMBOL_OF_DIBIT[(value >> (2 * (n_symbols - 1 - k))) & 3] for k in range(n_symbols)]


def o153():
    seq = [1] * 9
    while len(seq) < 511:
        seq.append(seq[-5] ^ seq[-9])
    k = 0
    while True:
        yield seq[k % 511]
        k += 1


def superframe_marker():
    """60 symbols of +3 or -3, the signs the first 60 bits of ITU-T O.152
    (x^11 + x^9 + 1, eleven ones first): another sequence than the payload's,
    so that no stretch of payload resembles the marker."""
    seq = [1] * 11
    while len(seq) < MARKER_SYMBOLS:
        seq.append(seq[-9] ^ seq[-11])
    return [-3 if b else 3 for b in seq[:MARKER_SYMBOLS]]


def payload(n, bits):
    return [SYMBOL_OF_DIBIT[(next(bits) << 1) | next(bits)] for _ in range(n)]


def place_duid(slot, nibble, where):
    # Per symbol the sign bit, then the magnitude bit: +1 = 00, +3 = 01,
    # -1 = 10, -3 = 11.
    code = DUID[nibble]
    for k, s in enumerate(where):
        slot[s] = SYMBOL_OF_DIBIT[(code >> (6 - 2 * k)) & 3]


def outbound(superframes):
    bits = o153()
    # One payload and DUID in every slot, as the public tone patterns repeat
    # their voice frames: the bit-error measurement compares a slot with the
    # reference slot its burst index names, which in either slot placement
    # may lie one or two slots from the slot itself.
    voice = payload(SLOT, bits)
    out = []
    sync = symbols_of(OUTBOUND_SYNC, 20)
    for _ in range(superframes):
        for s in range(SLOTS):
            slot = list(voice)
            place_duid(slot, 0, OUTBOUND_DUID_SYMBOLS)
            # Slot 0 opens with the sync's second half; slot 11 closes with
            # its first half.
            if s == 0:
                slot[0:10] = sync[10:20]
            if s == SLOTS - 1:
                slot[170:180] = sync[0:10]
            out += slot
    return out


def slot_information(pair, second):
    # Bits 5 to 10 of 20: b6 b7 count pairs of bursts within six, b9 b10
    # groups of six; b9 travels inverted. A pair opened by a sync counts
    # odd, the other one even.
    value = (pair + (0 if second else 1)) % 24
    step, group = (value % 6) // 2, value // 6
    bits = [0] * 20
    bits[6], bits[7] = step >> 1, step & 1
    bits[9], bits[10] = (group >> 1) ^ 1, group & 1
    return [SYMBOL_OF_DIBIT[(bits[2 * k] << 1) | bits[2 * k + 1]] for k in range(10)]


def inbound(symmetric=False):
    bits = o153()
    sync = symbols_of(INBOUND_SYNC, 21)
    marker = superframe_marker()
    first_slot = None
    out = []
    for s in range(SLOTS):
        if symmetric and first_slot is not None:
            slot = list(first_slot)
        else:
            slot = payload(SLOT, bits)
            first_slot = slot if symmetric else None
        if s == SYNC_SLOTS[0]:
            slot[MARKER_AT:MARKER_AT + MARKER_SYMBOLS] = marker
        # The DUID over the marker's symbol 32: the marker's search bears
        # one symbol amiss. Nibble 6 (the receiver's DUID 5) in the sync
        # slots, nibble 0 (its DUID 15) in the others.
        place_duid(slot, 6 if s in SYNC_SLOTS else 0, INBOUND_DUID_SYMBOLS)
        if s in SYNC_SLOTS:
            # The sync word between fixed guards, so that it looks the same
            # in every slot that carries it.
            slot[INBOUND_SYNC_AT - 4:INBOUND_SYNC_AT] = [1, -1, 1, -1]
            slot[INBOUND_SYNC_AT:INBOUND_SYNC_AT + 21] = sync
            slot[INBOUND_SYNC_AT + 21:INBOUND_SYNC_AT + 25] = [-1, 1, -1, 1]
        out += slot
    # Each burst pair's number in the last 10 symbols of a slot: for the
    # pair opened by a sync slot at the end of the slot after it, for the
    # other pair at the end of its own first slot.
    for s in range(0, SLOTS, 2):
        first = s in SYNC_SLOTS
        at = (s + 1 if first else s) * SLOT + 170
        out[at:at + 10] = slot_information(s // 2, second=not first)
    return out


def levels(choices):
    bits = o153()
    return [choices[(next(bits) << 1 | next(bits)) % len(choices)] for _ in range(SUPERFRAME)]


def mat_file(symbols):
    """Level 5 MAT-file with the 1 x N int8 matrix "Opt_Symbol"."""
    header = b'MATLAB 5.0 MAT-file, P25 Phase 2 test pattern'.ljust(116, b' ')
    header += b'\0' * 8 + struct.pack('<H', 0x0100) + b'IM'
    name = b'Opt_Symbol'
    body = struct.pack('<II', 6, 8) + struct.pack('<II', 8, 0)
    body += struct.pack('<II', 5, 8) + struct.pack('<ii', 1, len(symbols))
    body += struct.pack('<II', 1, len(name)) + name.ljust(16, b'\0')
    data = struct.pack('<%db' % len(symbols), *symbols)
    body += struct.pack('<II', 1, len(data)) + data + b'\0' * (-len(data) % 8)
    return header + struct.pack('<II', 14, len(body)) + body


def patterns():
    ob = outbound(4)
    ib = inbound()
    return {
        'Ratline_OB_STTP_1031.MAT': ob,
        'Ratline_OB_STTP_CAL.MAT': ob,
        'Ratline_OB_STP.MAT': ob,
        'Ratline_IB_STTP_1031.MAT': ib,
        'Ratline_IB_SYMM_STTP_1031.MAT': inbound(symmetric=True),
        'Ratline_IB_STTP_CAL.MAT': ib,
        'Ratline_IB_STP.MAT': ib,
        'Ratline_HI_DEVIATION.MAT': levels([3, -3]),
        'Ratline_LO_DEVIATION.MAT': levels([1, -1]),
        'Ratline_INTERFERENCE.MAT': levels([1, 3, -1, -3]),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, symbols in patterns().items():
        assert len(symbols) % SUPERFRAME == 0 and len(symbols) <= 8640
        assert all(s in (1, 3, -1, -3) for s in symbols)
        with open(os.path.join(out, name), 'wb') as f:
            f.write(mat_file(symbols))


if __name__ == '__main__':
    main()
