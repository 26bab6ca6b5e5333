#!/usr/bin/python3
"""Writes receive_tables.h: the filter tables of the DMR 4FSK receiver, of
the burst measurement. The receive resamplers of the physical modes are in
rx_resamplers.h (make_rx_resamplers.py).

- Receive filter, 200 taps at 10 samples per symbol: tap i = h((i - 100) / 10) / 10,
  h the root-raised-cosine response of ETSI TS 102 361-1 10.2 (roll-off 0.2),
  h(x) = [sin(pi x (1 - a)) + 4 a x cos(pi x (1 + a))] / [pi x (1 - (4 a x)^2)],
  h(0) = 1 - a + 4 a / pi. Matched to the transmit shaping, so the cascade is
  a raised cosine without intersymbol interference at the symbol centres.
- Measurement interpolator, 32 phases, 1536 taps at 32 x 48000 samples/s: a
  Kaiser-windowed low-pass (scipy.signal.firwin, 1535 taps, cut-off 6550 Hz,
  beta 7.0), about 3 dB down at 6.1 kHz and 40 dB down at 8.4 kHz, placed at
  taps 1 to 1535 so that phase p shifts by exactly p / 32 of a sample; each
  phase scaled to a DC gain of 1.

Run: /usr/bin/python3 stacks/bowline/air/tools/make_receive_tables.py > stacks/bowline/air/receive_tables.h
"""
import os
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # no cache written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_shaping_tables import rrc  # noqa: E402  the modulator's pulse
from tap_table import print_float_table, print_footer, print_header  # noqa: E402

PHASES = 32
INTERPOLATOR_TAPS = 1536
INTERPOLATOR_CUTOFF_HZ = 6550.0
INTERPOLATOR_BETA = 7.0
RATE = 48000.0


def receive_filter():
    return rrc((np.arange(200) - 100) / 10.0) / 10.0


def interpolator():
    taps = np.zeros(INTERPOLATOR_TAPS)
    taps[1:] = signal.firwin(INTERPOLATOR_TAPS - 1, INTERPOLATOR_CUTOFF_HZ,
                             window=("kaiser", INTERPOLATOR_BETA), fs=RATE * PHASES)
    for p in range(PHASES):
        taps[p::PHASES] /= taps[p::PHASES].sum()
    return taps



def main():
    print_header("make_receive_tables.py", [])
    print("// Root-raised-cosine receive filter, roll-off 0.2, 10 samples per symbol,")
    print("// tap 100 = %.7f, sum %.4f." % (receive_filter()[100], receive_filter().sum()))
    print_float_table("kReceiveFilterTaps", receive_filter())
    print()
    print("// Low-pass interpolator of 32 phases at 48000 samples/s, DC gain 1 per phase.")
    print_float_table("kMeasInterpolatorTaps", interpolator())
    print()
    print_footer()


if __name__ == "__main__":
    main()
