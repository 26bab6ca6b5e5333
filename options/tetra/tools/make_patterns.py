#!/usr/bin/env python3
"""Writes the TETRA option's two pattern files into the folder given.

Each holds one 1 x 18360 complex double matrix "tetra_dbl_iq": pi/4-DQPSK
symbols at 18000 per second (18 TDMA frames of 1020 symbols), which the
library shapes with its root-raised-cosine interpolator.

- tetra_tone.mat: every dibit 00, which the modulation maps to a phase step
  of +pi/4 per symbol: a steady tone 18000 / 8 = 2250 Hz above the carrier.
- tetra_silence.mat: no signal (all symbols zero).

The amplitude is that of the generator's idle carrier (14745).
"""
import math
import os
import struct
import sys

SYMBOLS = 18360
AMPLITUDE = 14745.0
VARIABLE = b"tetra_dbl_iq"

# pi/4-DQPSK: the phase step of each dibit (b1, b2).
PHASE_STEP = {(1, 1): -3 * math.pi / 4, (0, 1): 3 * math.pi / 4,
              (0, 0): math.pi / 4, (1, 0): -math.pi / 4}

MI_INT8, MI_INT32, MI_UINT32, MI_DOUBLE, MI_MATRIX = 1, 5, 6, 9, 14
MX_DOUBLE_CLASS = 6
COMPLEX_FLAG = 0x0800


def element(data_type, payload):
    pad = (-len(payload)) % 8
    return struct.pack("<ii", data_type, len(payload)) + payload + b"\0" * pad


def mat_file(re, im):
    header = b"MATLAB 5.0 MAT-file, TETRA pattern".ljust(116, b" ")
    header += b"\0" * 8 + struct.pack("<H", 0x0100) + b"IM"
    body = element(MI_UINT32, struct.pack("<II", MX_DOUBLE_CLASS | COMPLEX_FLAG, 0))
    body += element(MI_INT32, struct.pack("<ii", 1, len(re)))
    body += element(MI_INT8, VARIABLE)
    body += element(MI_DOUBLE, struct.pack("<%dd" % len(re), *re))
    body += element(MI_DOUBLE, struct.pack("<%dd" % len(im), *im))
    return header + element(MI_MATRIX, body)


def modulate(dibits):
    phase, re, im = 0.0, [], []
    for dibit in dibits:
        phase = math.remainder(phase + PHASE_STEP[dibit], 2 * math.pi)
        re.append(AMPLITUDE * math.cos(phase))
        im.append(AMPLITUDE * math.sin(phase))
    return re, im


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    tone = modulate([(0, 0)] * SYMBOLS)
    silence = ([0.0] * SYMBOLS, [0.0] * SYMBOLS)
    for name, (re, im) in (("tetra_tone.mat", tone), ("tetra_silence.mat", silence)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(mat_file(re, im))


if __name__ == "__main__":
    main()
