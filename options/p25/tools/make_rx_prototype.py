#!/usr/bin/python3
"""Writes rx_prototype.h: the 883-tap low-pass prototype of the P25 receive
resampler (interpolate by 3 to 624000 samples/s, keep one in 10 for
62400 samples/s).

Kaiser-window design, cut-off 12.5 kHz at 624 kHz, beta 8: flat over the
C4FM and CQPSK channel (about +/-6 kHz plus carrier offset) and at least
80 dB down from 31.2 kHz, where the 62.4 kHz output folds. Scaled so that
the taps sum to 3.0 (unity gain after interpolation by 3). Symmetric.

Run: /usr/bin/python3 options/p25/tools/make_rx_prototype.py > options/p25/rx_prototype.h
"""
import numpy as np
from scipy import signal

from tap_header import print_tap_header

TAPS = 883
FS = 624000.0
CUTOFF = 12500.0
BETA = 8.0

h = signal.firwin(TAPS, CUTOFF, window=("kaiser", BETA), fs=FS)
h *= 3.0 / h.sum()
w, resp = signal.freqz(h / 3.0, worN=[0.0, 6000.0, 9000.0, 31200.0, 40000.0], fs=FS)
gains_db = 20 * np.log10(np.abs(resp))

print_tap_header("make_rx_prototype.py", [
    "Receive resampler prototype: %d taps at %.0f samples/s, Kaiser window" % (TAPS, FS),
    "(beta %.1f), cut-off %.0f Hz, taps summing to 3.0." % (BETA, CUTOFF),
    "Gain (dB) at 0, 6, 9, 31.2 and 40 kHz: %s" % ", ".join("%.3f" % g for g in gains_db),
], "kRxPrototype", h)
