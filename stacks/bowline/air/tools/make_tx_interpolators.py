#!/usr/bin/python3
"""Writes tx_interpolators.h: the transmit interpolators that raise the DMR
4FSK modulator's 81600 samples/s (17 samples a symbol) to the sample rates of
physical modes 1 and 2.

- Mode 1: up 3 to 244800 samples/s, 61 taps, DC gain 3 (the modulator's
  amplitude kept).
- Mode 2: up 5 to 408000 samples/s, 88 taps, DC gain 3.05 (0.61 of the
  modulator's amplitude).

Design: symmetric low-pass FIR by the window method (scipy.signal.firwin,
Kaiser window, beta 6), the cut-off chosen so that the response is 3 dB down
at 22.7 kHz, scaled to the DC gain. The images of the 81600/s signal (from
81600 - 3000 Hz up) are then more than 40 dB down.

Run: /usr/bin/python3 stacks/bowline/air/tools/make_tx_interpolators.py > stacks/bowline/air/tx_interpolators.h
"""
import numpy as np
from scipy.optimize import brentq
from scipy.signal import firwin, freqz

from tap_table import print_float_table, print_footer, print_header

BETA = 6.0
F3DB = 22700.0
INPUT_RATE = 81600.0


def gain_at(taps, f, fs):
    _, h = freqz(taps, worN=[f], fs=fs)
    return abs(h[0])


def design(taps, up, dc_gain):
    fs = INPUT_RATE * up

    def shortfall(cutoff):
        h = firwin(taps, cutoff, window=("kaiser", BETA), fs=fs)
        return gain_at(h, F3DB, fs) / gain_at(h, 0.0, fs) - 10 ** (-3.0 / 20)

    cutoff = brentq(shortfall, 15000.0, 40000.0, xtol=1e-6)
    h = firwin(taps, cutoff, window=("kaiser", BETA), fs=fs)
    return h * dc_gain / h.sum(), fs


def print_table(name, comment, taps, fs):
    checks = [0.0, 3000.0, 22700.0, 78600.0, 81600.0]
    gains = [20 * np.log10(gain_at(taps, f, fs) / gain_at(taps, 0.0, fs)) for f in checks]
    print("// %s" % comment)
    print("// Response at %s Hz: %s dB." % (", ".join("%.0f" % f for f in checks),
                                          ", ".join("%.1f" % g for g in gains)))
    print_float_table(name, taps)


def main():
    print_header("make_tx_interpolators.py", [
        "Transmit interpolators of physical modes 1 and 2: symmetric low-pass FIR,",
        "Kaiser window (beta %.0f), 3 dB down at %.0f Hz." % (BETA, F3DB)])
    h3, fs3 = design(61, 3, 3.0)
    print_table("kTxInterpolator3", "Up 3, 81600 -> 244800 samples/s, 61 taps, DC gain 3.", h3, fs3)
    print()
    h5, fs5 = design(88, 5, 3.05)
    print_table("kTxInterpolator5", "Up 5, 81600 -> 408000 samples/s, 88 taps, DC gain 3.05.", h5, fs5)
    print()
    print_footer()


if __name__ == "__main__":
    main()
